// Screenshots and cart labels, and the capture files. A capture goes to the
// desktop or to the cart's output folder, named after the embedded cart's
// title and numbered (base_0.png, base_1.png, ..), or by the name a cart set
// with extcmd("set_filename"). A capture never replaces a file the player
// did not write: a set name replaces only the file this run wrote under it,
// and otherwise takes the next free numbered name (name_0.png, name_1.png,
// ..). Every new capture file is made with O_CREAT | O_EXCL, so that a link
// planted at a free-looking name is a taken name, never a way out.
//
// Main thread only.
#include "shell/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "console/api.h"
#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/video.h"
#include "shell/start.h"
#include "storage/cart.h"

namespace {

constexpr int32_t MAX_SCREENSHOT_SCALE = 32;
// Numbered names stop here: a folder this full takes no more captures.
constexpr int32_t MAX_CAPTURE_NUMBER = 100000;
// The set name itself, before its numbered names.
constexpr int32_t PLAIN_NAME = -1;

// The folder captures go to, ending in '/': the cart's output folder (false
// when its path does not fit), or the desktop, made when missing as it may be
// on a fresh system (empty without one: the names stand alone).
bool capture_folder(int32_t to_output_folder, std::string &folder) {
  char out[BREL_PATH_MAX];
  if (to_output_folder) {
    folder = prefix_with_file_output_path("", out);
    return !folder.empty();
  }
  folder = brel_prefix_with_desktop_path("", out);
  brel_make_desktop_folder();
  return true;
}

// The files this run wrote as captures, each as it was when written; only
// these may be replaced. A file the user has since replaced or changed no
// longer matches and is left alone.
struct written_file {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
};
std::map<std::string, written_file> written_captures;

bool same_file(const written_file &a, const struct stat &st) {
  return S_ISREG(st.st_mode) && a.device == st.st_dev && a.inode == st.st_ino && a.size == st.st_size &&
         a.modified.tv_sec == st.st_mtim.tv_sec && a.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool written_by_this_run(const std::string &path) {
  const auto found = written_captures.find(path);
  struct stat st;
  return found != written_captures.end() && lstat(path.c_str(), &st) == 0 && same_file(found->second, st);
}

// Where the numbers of a name went on to: the capture last made under it and
// the number after it. While that capture is there, every name before it
// was taken when it was made, and the search goes on from there.
struct numbering {
  std::string last;
  int32_t next = 0;
};
std::map<std::string, numbering> numberings;

bool entry_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int make_new_file(const std::string &path) {
  // Made with the mode any file the user makes gets (0666 less the umask).
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Opens this run's own capture at path to be written again: only the file
// that was written, a regular file reached without a link, emptied.
int reopen_own_file(const std::string &path) {
  const auto found = written_captures.find(path);
  if (found == written_captures.end()) return -1;
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && same_file(found->second, st) && ftruncate(fd, 0) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool budget_counts(const capture_budget *budget, const std::string &path) {
  return budget && std::find(budget->files.begin(), budget->files.end(), path) != budget->files.end();
}

// No capture can be made under the budget: its bytes are spent, or its files
// are and no set name may lead to a file it counts already.
bool budget_spent(const capture_budget *budget) {
  return budget && (budget->bytes >= CAPTURE_BYTES_MAX ||
                    (budget->files.size() >= CAPTURE_FILES_MAX && !pstate.capture_name[0]));
}

}  // namespace

std::string get_output_file_name_base() {
  const std::string base = plain_capture_name(get_embedded_cart_title(), 64);
  return base.empty() ? "kirna" : base;
}

capture_file open_capture(const char *extension, int32_t to_output_folder, const capture_budget *budget) {
  capture_file file;
  if (budget) file.room = std::max<int64_t>(CAPTURE_BYTES_MAX - budget->bytes, 0);
  const bool set_name = pstate.capture_name[0] != 0;
  const std::string stem = set_name ? std::string(pstate.capture_name) : get_output_file_name_base();
  std::string folder;
  if (!capture_folder(to_output_folder, folder)) return file;
  auto path_of = [&](int32_t n) {
    const std::string path = folder + stem + (n == PLAIN_NAME ? "" : "_" + std::to_string(n)) + extension;
    // A path cut short would name another file.
    return path.size() < size_t(BREL_PATH_MAX) - 1 ? path : std::string();
  };
  const bool room_for_a_file = !budget || budget->files.size() < CAPTURE_FILES_MAX;
  numbering &numbers = numberings[folder + stem + extension];
  int32_t n = set_name ? PLAIN_NAME : 0;
  if (!numbers.last.empty() && entry_exists(numbers.last)) {
    if (set_name && (room_for_a_file || budget_counts(budget, numbers.last))) {
      file.fd = reopen_own_file(numbers.last);
      if (file.fd >= 0) {
        file.path = numbers.last;
        return file;
      }
    }
    n = numbers.next;
  }
  for (; n < MAX_CAPTURE_NUMBER; n++) {
    const std::string path = path_of(n);
    if (path.empty()) break;
    if (set_name && written_by_this_run(path)) {
      if (!room_for_a_file && !budget_counts(budget, path)) break;
      file.fd = reopen_own_file(path);
    } else {
      if (!room_for_a_file) break;
      file.fd = make_new_file(path);
      if (file.fd < 0 && errno != EEXIST) break;
    }
    if (file.fd >= 0) {
      file.path = path;
      numbers = {path, n + 1};
      return file;
    }
  }
  return file;
}

bool write_capture(const capture_file &file, const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    const ssize_t written = write(file.fd, p, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    n -= size_t(written);
  }
  return true;
}

bool close_capture(capture_file &file, bool written, int64_t bytes, capture_budget *budget) {
  if (file.fd < 0) return false;
  struct stat st {};
  const bool described = fstat(file.fd, &st) == 0;
  const written_file record = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  if (close(file.fd) != 0) written = false;
  file.fd = -1;
  if (budget) budget->bytes = std::min(budget->bytes + bytes, CAPTURE_BYTES_MAX);
  if (written && described) {
    written_captures[file.path] = record;
    if (budget && !budget_counts(budget, file.path)) budget->files.push_back(file.path);
    return true;
  }
  // No half-written capture is left behind, and nothing that took its name
  // since is removed.
  struct stat now;
  if (described && lstat(file.path.c_str(), &now) == 0 && now.st_dev == record.device &&
      now.st_ino == record.inode)
    unlink(file.path.c_str());
  written_captures.erase(file.path);
  return false;
}

cbitmap *scaled_rgba(const cbitmap *src, int32_t s) {
  if (!src || src->bpp != 8 || s < 1) return nullptr;
  cbitmap *out = brel_create_bitmap(src->width * s, src->height * s, 32);
  if (!out) return nullptr;
  for (int32_t y = 0; y < out->height; y++) {
    const uint8_t *from = src->rows[y / s];
    uint32_t *to = reinterpret_cast<uint32_t *>(out->rows[y]);
    for (int32_t x = 0; x < out->width; x++) {
      const uint8_t *rgb = brel_palette ? brel_palette->rgb + 3 * from[x / s] : nullptr;
      // Opaque 0xAARRGGBB: the console's black is a colour, not a hole.
      to[x] = rgb ? 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2] : 0xFF000000u;
    }
  }
  return out;
}

int32_t shell_save_png_screenshot(cbitmap *bitmap, int32_t scale, int32_t to_output_folder,
                                  capture_budget *budget) {
  // A spent budget fails at once, before any picture is made.
  if (!bitmap || bitmap->bpp != 8 || budget_spent(budget)) return 1;
  const int32_t s = scale >= 1 ? std::min(scale, MAX_SCREENSHOT_SCALE)
                               : std::clamp(app.screenshot_scale, 1, MAX_SCREENSHOT_SCALE);
  cbitmap *picture = scaled_rgba(bitmap, s);
  if (!picture) return 1;
  unsigned char *png = nullptr;
  size_t size = 0;
  const unsigned encoded = brel_encode_png(picture, &png, &size);
  brel_destroy_bitmap(picture);
  // A picture the budget has no room for is not begun.
  const bool fits = !budget || int64_t(size) <= CAPTURE_BYTES_MAX - budget->bytes;
  capture_file file = encoded == 0 && fits ? open_capture(".png", to_output_folder, budget) : capture_file{};
  if (file.fd >= 0) brel_debugf("saving screenshot to: %s\n", file.path.c_str());
  const bool written = file.fd >= 0 && write_capture(file, png, size);
  std::free(png);
  return close_capture(file, written, int64_t(size), budget) ? 0 : 1;
}

int32_t shell_set_cart_label(cbitmap *screen) {
  kirna_cart *cart = pitem[0];
  if (!cart || !screen || screen->bpp != 8) return 0;
  cbitmap *label = brel_create_bitmap(128, 128, 8);
  if (!label) return 0;
  brel_blit(screen, label, 0, 0, 0, 0, 128, 128);
  brel_destroy_bitmap(cart->label);
  cart->label = label;
  return 0;
}

// The shell keeps no activity log.
void log_activity() {}
void flush_activity_log_buffer() {}
