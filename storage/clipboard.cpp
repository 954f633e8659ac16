// Clipboard text forms of carts and pictures, and base64.
#include "storage/clipboard.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/sdl2.h"

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The terminating zero also gives -1, which is what stops the parsing loops at the end of a text.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- Carts --------------------------------------------------------------------

int convert_binary_file_to_hex(const char *in_path, const char *out_path) {
  FILE *in = in_path ? std::fopen(in_path, "rb") : nullptr;
  if (!in) return 1;
  // Whatever lies beyond CLIP_FILE_MAX is left out without an error.
  std::vector<uint8_t> bytes(CLIP_FILE_MAX);
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  std::vector<char> text;
  // The two markers take 6 + 7 = 13 characters, so the reserved space holds the whole text.
  text.reserve(2 * n + 16);
  for (char c : std::string_view("[cart]")) text.push_back(c);
  for (size_t i = 0; i < n; i++) {
    text.push_back(HEX[bytes[i] >> 4]);
    text.push_back(HEX[bytes[i] & 15]);
  }
  for (char c : std::string_view("[/cart]")) text.push_back(c);
  // Tested only after the reading, so an input that cannot be opened is reported as 1 even when
  // out_path is null.
  if (!out_path) return 2;
  return brel_replace_file(out_path, text.data(), int32_t(text.size())) ? 2 : 0;
}

int convert_hex_to_binary_file(const char *text, const char *path) {
  if (!text || !path) return 1;
  std::vector<uint8_t> bytes;
  const size_t length = std::strlen(text);
  // The first six characters are skipped without being compared. A shorter text starts at its end,
  // decodes to nothing and still goes on to the replacement with length 0.
  for (size_t i = length >= 6 ? 6 : length; i + 1 < length; i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    // The '[' of the closing marker is no hex digit and ends the data here.
    if (hi < 0 || lo < 0) break;
    bytes.push_back(uint8_t(hi << 4 | lo));
  }
  return brel_replace_file(path, bytes.data(), int32_t(bytes.size())) ? 1 : 0;
}

// ---- Pictures -----------------------------------------------------------------

int32_t convert_bmp_to_bbs_code(const cbitmap *bitmap, char *out, int32_t preemptive) {
  // 255 is the largest size that two hex digits can state.
  if (!bitmap || bitmap->bpp != 8 || bitmap->width > 255 || bitmap->height > 255) return 0;
  // Nine header characters, six for the end marker and the terminating zero make 16. The largest
  // picture needs 65,041 bytes, which fits CLIP_TEXT_SIZE.
  const size_t need = 16 + size_t(bitmap->width) * size_t(bitmap->height);
  std::vector<char> own;
  char *text = out;
  if (!text) {
    own.resize(need > size_t(CLIP_TEXT_SIZE) ? need : size_t(CLIP_TEXT_SIZE));
    text = own.data();
  }
  int32_t n = std::snprintf(text, 16, "[gfx]%02x%02x", bitmap->width, bitmap->height);
  for (int32_t y = 0; y < bitmap->height; y++)
    for (int32_t x = 0; x < bitmap->width; x++) text[n++] = HEX[bitmap->rows[y][x] & 15];
  // Copies seven bytes to include the zero, but n grows by six since the returned length leaves it
  // out.
  std::memcpy(text + n, "[/gfx]", 7);
  n += 6;
  if (!out) {
    if (preemptive) brel_set_clipboard_text_preemptive(text);
    else if (brel_set_clipboard_text(text) != 0) return 0;
  }
  return n;
}

cbitmap *convert_bbs_code_to_bmp(const char *text) {
  const char *p = text ? std::strstr(text, "[gfx]") : nullptr;
  if (!p) return nullptr;
  p += 5;
  int size[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    // The second digit is read only after a valid first one, so a text ending here is not read
    // past its zero.
    const int hi = hex_value(p[0]), lo = hi < 0 ? -1 : hex_value(p[1]);
    if (lo < 0) return nullptr;
    size[k] = hi << 4 | lo;
    p += 2;
  }
  // Also keeps the division and remainder by size[0] below from dividing by zero.
  if (!size[0] || !size[1]) return nullptr;
  cbitmap *bitmap = brel_create_bitmap(size[0], size[1], 8);
  if (!bitmap) return nullptr;
  for (int32_t i = 0; i < size[0] * size[1]; i++) {
    const int v = hex_value(p[i]);
    if (v < 0) break;
    // With a width of 8, digit 19 lands in row 2, column 3.
    bitmap->rows[i / size[0]][i % size[0]] = uint8_t(v);
  }
  return bitmap;
}

// ---- Base64 -------------------------------------------------------------------

void base64_init_encodestate(base64_encodestate *state) { *state = {}; }

char base64_encode_value(int32_t value) { return value >= 0 && value < 64 ? BASE64[value] : '='; }

// Three bytes become four characters, and step remembers the position across calls. "Man" (4D 61
// 6E) gives the values 19, 22, 5, 46, that is "TWFu". No terminator is written; the caller goes by
// the returned length.
int32_t base64_encode_block(const uint8_t *in, int32_t n, char *out, base64_encodestate *state) {
  char *o = out;
  for (int32_t i = 0; i < n; i++) {
    const uint8_t b = in[i];
    switch (state->step) {
      case 0:
        *o++ = base64_encode_value(b >> 2);
        // The leftover bits are stored already shifted, so the next byte only has to be ORed in.
        state->result = uint8_t((b & 3) << 4);
        state->step = 1;
        break;
      case 1:
        *o++ = base64_encode_value(state->result | b >> 4);
        state->result = uint8_t((b & 15) << 2);
        state->step = 2;
        break;
      default:
        *o++ = base64_encode_value(state->result | b >> 6);
        *o++ = base64_encode_value(b & 63);
        state->step = 0;
        break;
    }
  }
  return int32_t(o - out);
}

// Call once after the last block. A lone 4D leaves 16 in result and ends as "TQ=="; at step 0
// nothing is written.
int32_t base64_encode_blockend(char *out, base64_encodestate *state) {
  char *o = out;
  if (state->step == 1) {
    *o++ = base64_encode_value(state->result);
    *o++ = '=';
    *o++ = '=';
  } else if (state->step == 2) {
    *o++ = base64_encode_value(state->result);
    *o++ = '=';
  }
  state->step = 0;
  return int32_t(o - out);
}

void base64_init_decodestate(base64_decodestate *state) { *state = {}; }

int32_t base64_decode_value(char c) {
  // strchr would find the terminator of BASE64 for a zero character and yield 64, hence the test
  // of c.
  const char *at = c ? std::strchr(BASE64, c) : nullptr;
  return at ? int32_t(at - BASE64) : -1;
}

int32_t base64_decode_block(const char *in, int32_t n, uint8_t *out, base64_decodestate *state) {
  uint8_t *o = out;
  for (int32_t i = 0; i < n; i++) {
    const int32_t v = base64_decode_value(in[i]);
    // Skipping leaves step alone, so line breaks inside a group do no harm to the phase.
    if (v < 0) continue;
    switch (state->step) {
      // The first character completes no byte; the next three complete one each. 'T' (19) stores
      // 76, then 'W' (22) gives 76 | 1 = 77 and keeps 96 for the next byte.
      case 0: state->plainchar = uint8_t(v << 2); break;
      case 1:
        *o++ = uint8_t(state->plainchar | v >> 4);
        state->plainchar = uint8_t((v & 15) << 4);
        break;
      case 2:
        *o++ = uint8_t(state->plainchar | v >> 2);
        state->plainchar = uint8_t((v & 3) << 6);
        break;
      default: *o++ = uint8_t(state->plainchar | v); break;
    }
    state->step = (state->step + 1) & 3;
  }
  return int32_t(o - out);
}
