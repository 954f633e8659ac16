// Persistent cart data.
#include "console/cdata.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/mem.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "storage/hooks.h"

namespace {

bool cart_program_runs() { return pstate.machine_state == MACHINE_RUNNING && pstate.running_is_cart; }

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int is_legal_cdata_cart_label_char(int ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

char *cdata_file_name(const char *id, char *out) {
  char folder[BREL_PATH_MAX];
  if (pstate.cdata_path[0]) std::snprintf(folder, sizeof folder, "%s", pstate.cdata_path);
  else brel_prefix_with_appdata_path("cdata/", folder);
  // A name that does not fit is left empty, so that no other file is opened;
  // so is one without a folder (the application data's path did not fit,
  // or the folder is not the player's), never a name in the current one.
  const int n = std::snprintf(out, BREL_PATH_MAX, "%s%s.knd.txt", folder, id);
  if (!folder[0] || n < 0 || n >= BREL_PATH_MAX) out[0] = 0;
  return out;
}

int load_cdata(const char *id, const char **error) {
  if (!id) return 3;
  if (!cart_program_runs()) return 1;
  const char *refusal = nullptr;
  const size_t n = std::strlen(id);
  if (pstate.cdata_id[0]) refusal = "cartdata() can only be called once";
  else if (n == 0 || n > CDATA_ID_MAX) refusal = "cart data id too long";
  else
    for (const char *p = id; *p; p++)
      if (!is_legal_cdata_cart_label_char(uint8_t(*p))) refusal = "cart data id: bad char";
  if (refusal) {
    if (error) *error = refusal;
    return 2;
  }

  std::snprintf(pstate.cdata_id, sizeof pstate.cdata_id, "%s", id);
  std::memset(pstate.cart_data, 0, sizeof pstate.cart_data);
  pstate.cdata_unreadable = 0;
  char path[BREL_PATH_MAX];
  std::string reason;
  cbuffer *file = brel_fopen_kept(cdata_file_name(id, path), &reason);
  char text[1024];
  errno = 0;
  const int32_t got = file ? brel_fread(text, 1, sizeof text, file) : 0;
  if (file && brel_ferror(file)) reason = std::strerror(errno ? errno : EIO);
  brel_fclose(file);
  // Only a missing file opens empty cart data that may be written. One
  // that is there but cannot be read (or that another user's link stands
  // for) holds words the cart never saw: the cart runs on zeros, and its
  // saves never write over that file.
  if (!reason.empty()) {
    brel_debugf("** could not read cart data %s: %s\n", path, reason.c_str());
    pstate.cdata_unreadable = 1;
    return 1;
  }
  if (!file) return 1;

  // Hex digits only, at most 512 of the first 1,023 bytes: line breaks and
  // spacing do not matter. Word k is digits 8k..8k+7; a short last word
  // takes the digits it has, as a scan would.
  char digits[512];
  int count = 0;
  for (int32_t i = 0; i < got && i < 1023 && count < 512; i++)
    if (hex_digit(text[i]) >= 0) digits[count++] = text[i];
  for (int k = 0; k < KIRNA_CART_DATA_WORDS && 8 * k < count; k++) {
    uint32_t word = 0;
    for (int d = 8 * k; d < 8 * k + 8 && d < count; d++) word = word * 16 + uint32_t(hex_digit(digits[d]));
    pstate.cart_data[k] = int32_t(word);
  }
  return 0;
}

int save_cdata() {
  pstate.cart_data_dirty = 0;
  const size_t n = std::strlen(pstate.cdata_id);
  if (!cart_program_runs() || n == 0 || n > CDATA_ID_MAX) return 0;
  // Eight lines of eight words.
  char out[CDATA_FILE_SIZE];
  int at = 0;
  for (int k = 0; k < KIRNA_CART_DATA_WORDS; k++) {
    char word[16];
    std::snprintf(word, sizeof word, "%08x", uint32_t(pstate.cart_data[k]));
    std::memcpy(out + at, word, 8);
    at += 8;
    if (k % 8 == 7) out[at++] = '\n';
  }
  char path[BREL_PATH_MAX];
  cdata_file_name(pstate.cdata_id, path);
  // The file that could not be read when the cart opened its data is left
  // alone while anything is at its name; once it is gone nothing is lost,
  // and the file written then is the cart's.
  struct stat st;
  const bool kept = pstate.cdata_unreadable && (lstat(path, &st) == 0 || errno != ENOENT);
  // Written whole or not at all: the old file stays as it was when the new
  // one cannot be written.
  const int error = kept ? 0 : path[0] ? brel_replace_file(path, out, sizeof out) : ENAMETOOLONG;
  if (!kept && !error) {
    pstate.cdata_unreadable = 0;
    pstate.cdata_save_failing = 0;
    return 0;
  }
  if (kept)
    brel_debugf("** cart data %s left as it is: it could not be read when the cart opened it\n", path);
  else brel_debugf("** could not write cart data %s: %s\n", path, std::strerror(error));
  pstate.cdata_save_failed = 1;
  // One report for a run of failures: a cart changing its data every frame
  // would otherwise repeat it every second.
  if (!pstate.cdata_save_failing) {
    pstate.cdata_save_failing = 1;
    char text[CDATA_ID_MAX + 64];
    std::snprintf(text, sizeof text, "** could not save cart data: %s", pstate.cdata_id);
    if (pstate.exec_mode) {
      std::printf("%s\n", text);
      brel_flush_stdout();
    } else {
      show_message(text, 3000);
    }
  }
  return 1;
}
