// The cart record: construction and destruction; the text cart format.
#include "storage/cart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/audio.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/undo.h"
#include "storage/charset.h"
#include "storage/hooks.h"

kirna_cart *pitem[KIRNA_CART_SLOTS];
int32_t pitems;
int32_t cart_load_status;

kirna_cart *brel_create_kirna_cart() {
  kirna_cart *cart = static_cast<kirna_cart *>(brel_calloc(sizeof(kirna_cart)));
  if (!cart) return nullptr;
  cart->code = static_cast<char *>(brel_calloc(KIRNA_CODE_CAPACITY));
  cart->gfx_bitmap = brel_create_bitmap(128, 128, 8);
  cart->map = brel_create_bitmap(128, 64, 8);
  bool made = cart->code && cart->gfx_bitmap && cart->map;
  for (cundo_stack *&stack : cart->undo) {
    stack = brel_create_undo_stack();
    made = made && stack;
  }
  if (!made) {
    brel_destroy_kirna_cart(cart);
    return nullptr;
  }
  cart->current_gfx_bitmap = cart->gfx_bitmap;
  for (int i = 0; i < KIRNA_SFX; i++) cart->sfx[i].speed = i == 0 ? 1 : 16;
  for (kirna_pattern &p : cart->pattern)
    for (int c = 0; c < 4; c++) p.channel[c] = KIRNA_SILENT_CHANNEL + 1 + c;
  std::memset(cart->change_mask, 0xFF, sizeof cart->change_mask);
  return cart;
}

void brel_destroy_kirna_cart(kirna_cart *cart) {
  if (!cart) return;
  storage_hooks.cart_destroyed(cart);
  brel_destroy_bitmap(cart->gfx_bitmap);
  brel_destroy_bitmap(cart->map);
  brel_destroy_bitmap(cart->label);
  brel_free(cart->code);
  for (cundo_stack *stack : cart->undo) brel_destroy_undo_stack(stack);
  brel_free(cart);
}

// ---- Text carts -------------------------------------------------------------

const char *const KIRNA_CART_HEADER = "kirna cartridge // www.kirna.example";

int int2base32char(int v) {
  int n = (v & 15) + (v > 127 ? 16 : 0);
  return n < 10 ? '0' + n : 'a' + n - 10;
}

int base32char2int(int ch) {
  int n;
  if (ch >= '0' && ch <= '9') n = ch - '0';
  else if (ch >= 'a' && ch <= 'v') n = ch - 'a' + 10;
  else if (ch >= 'A' && ch <= 'V') n = ch - 'A' + 10;
  else return 0;
  return n < 16 ? n : n - 16 + 128;
}

int hexchar2int(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return 0;
}

int brel_determine_cart_version(const char *code) {
  if (!code) return 8;
  for (const char *p = std::strstr(code, "[["); p; p = std::strstr(p + 1, "[["))
    if (p == code || p[-1] != '-') return 9;
  for (const char *p = std::strstr(code, "printh"); p; p = std::strstr(p + 1, "printh")) {
    const char *q = p + 6;
    while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r') q++;
    if (!*q) continue;
    if (*q != '(') return 10;
    int depth = 1;
    for (q++; *q && depth > 0; q++) {
      if (*q == '(') depth++;
      else if (*q == ')') depth--;
      else if (*q == ',' && depth == 1) return 10;
    }
  }
  return 8;
}

namespace {

// Zero bytes kept behind the longest line a file can hold: the section
// parsers read their fixed columns (at most the change mask's 4,288 digits)
// past a short line's end.
constexpr int LINE_PADDING = 4352;
// No text cart comes near this size (its code is at most 64 KiB of
// characters, seven bytes each at most, and its data sections are fixed): a
// larger file, or one that never ends, is not read as a cart. It also bounds
// the line buffer, which holds the longest line the file can have.
constexpr int32_t TEXT_CART_FILE_MAX = 16 << 20;

enum cart_section {
  SEC_NONE,
  SEC_LUA,
  SEC_GFX,
  SEC_GFF,
  SEC_MAP,
  SEC_SFX,
  SEC_MUSIC,
  SEC_LABEL,
  SEC_CHANGE_MASK
};

struct section_marker {
  const char *text;
  cart_section section;
};
constexpr section_marker kMarkers[] = {
    {"__lua__", SEC_LUA},     {"__gfx__", SEC_GFX},
    {"__gff__", SEC_GFF},     {"__map__", SEC_MAP},
    {"__sfx__", SEC_SFX},     {"__music__", SEC_MUSIC},
    {"__label__", SEC_LABEL}, {"__change_mask__", SEC_CHANGE_MASK},
};

// A pair of digits, upper first, in the form the writer uses ('0'..'9',
// 'a'..'f'; anything else counts as 0).
int hex_pair(const char *p) { return hexchar2int(p[0]) * 16 + hexchar2int(p[1]); }

// Scans fixed-width fields of hexadecimal digits (either case) in order, as a
// scanf of "%02x%02x..." would: a field takes the digits before the first
// other character; a field that starts without a digit ends the scan, and it
// and the fields after it are not assigned (they keep their values). So an
// empty line changes nothing.
struct hex_scan {
  const char *p;
  bool going = true;
  bool field(int width, int32_t *out) {
    if (!going || !std::isxdigit(static_cast<unsigned char>(p[0]))) return going = false;
    int v = 0, i = 0;
    for (; i < width && std::isxdigit(static_cast<unsigned char>(p[i])); i++)
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(p[i])) ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
    p += width;
    *out = v;
    return true;
  }
};

// The version line: "version", optional blanks, a decimal number; 0 when the
// line does not have that form. Out-of-range numbers are held at the int limits.
int parse_version_line(const char *line) {
  if (std::strncmp(line, "version", 7) != 0) return 0;
  char *end = nullptr;
  long v = std::strtol(line + 7, &end, 10);
  if (end == line + 7) return 0;
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

// Reads lines one by one, each whole whatever its length, into a zeroed
// buffer: the bytes after a line's end are always 0, so the section parsers
// may read fixed columns past it.
struct line_source {
  cbuffer *file = nullptr;
  cbuffer *owned = nullptr;  // a stdio file's content, read whole
  char *line = nullptr;      // `size` bytes
  // What is left to read, with its terminator and the padding: no line of
  // the file can be longer, so every line arrives whole.
  int32_t size = 0;
  int32_t dirty = 0;      // bytes of line that may be non-zero
  bool too_long = false;  // the file holds more than TEXT_CART_FILE_MAX bytes

  // A stdio file is read whole first and its lines taken from memory: the
  // stdio line reader reports one extra empty line at the end of a file that
  // ends with a line break, which must not reach the cart. A file (or what
  // is left of a memory one) longer than TEXT_CART_FILE_MAX gives no lines.
  explicit line_source(cbuffer *f) : file(f) {
    if (f && f->mode == CBUFFER_STDIO) {
      owned = brel_create_buffer(65536);
      while (owned) {
        too_long = owned->length > TEXT_CART_FILE_MAX;
        if (too_long || brel_allocate_buffer_size(owned, owned->length + 65536)) {
          brel_destroy_buffer(owned);
          owned = nullptr;
          break;
        }
        int32_t n = brel_fread(owned->data + owned->length, 1, 65536, f);
        if (n <= 0) break;
        owned->length += n;
      }
      file = owned;
    }
    if (file && file->mode == CBUFFER_MEMORY) {
      const int64_t rest = std::max<int64_t>(int64_t(file->length) - file->position, 0);
      if (rest <= TEXT_CART_FILE_MAX) {
        size = int32_t(rest + 1 + LINE_PADDING);
        line = static_cast<char *>(brel_calloc(uint32_t(size)));
      } else {
        too_long = true;
      }
    }
  }
  ~line_source() {
    brel_free(line);
    brel_destroy_buffer(owned);
  }
  bool ok() const { return file && line; }

  bool next() {
    std::memset(line, 0, size_t(std::min(dirty + 1, size)));
    int32_t before = file->position;
    if (!brel_fgets_sensitive(line, size, file)) return false;
    // The line may hold zero bytes: everything consumed may have been stored.
    dirty = file->position - before;
    return true;
  }
};

// The reader's progress through the sections; row counters run across the
// whole file, so a repeated marker continues where its section left off.
struct cart_parse {
  kirna_cart *cart;
  int version;
  cart_section section = SEC_NONE;
  int32_t code_length = 0;
  int32_t code_lines = 0;
  int gfx_row = 0, gff_line = 0, map_row = 0, sfx_index = 0, music_index = 0, label_row = 0;
};

// false when the code would reach KIRNA_CODE_MAX characters. The line is
// converted in place: the console form is never longer than the UTF-8 form.
bool read_code_line(cart_parse &p, char *line) {
  char *work = convert_escaped_to_glyphs(line, line);
  int32_t n = int32_t(std::strlen(work));
  // The code as it would stand with this line, its line break included:
  // a program of up to KIRNA_CODE_MAX characters reads, as it runs, in one
  // line or in many.
  if (p.code_length + (p.code_lines > 0 ? 1 : 0) + n > KIRNA_CODE_MAX) return false;
  char *code = p.cart->code;
  if (p.code_lines++ > 0) code[p.code_length++] = '\n';
  std::memcpy(code + p.code_length, work, size_t(n));
  p.code_length += n;
  code[p.code_length] = 0;
  return true;
}

void read_sfx_line(kirna_sfx &s, const char *line) {
  hex_scan head{line};
  int32_t flags;
  if (head.field(2, &flags)) {
    s.filter_flags = flags & 0xFE;
    s.editor_mode = flags & 1;
  }
  head.field(2, &s.speed) && head.field(2, &s.loop_start) && head.field(2, &s.loop_end);
  for (int k = 0; k < KIRNA_SFX_NOTES; k++) {
    hex_scan f{line + 8 + 5 * k};
    sfx_note &n = s.notes[k];
    int32_t pitch, waveform = 0, volume, effect = 0;
    if (f.field(2, &pitch)) n.pitch = pitch & 63;
    if (f.field(1, &waveform)) n.waveform = waveform & 7;
    if (f.field(1, &volume)) n.volume = volume & 7;
    if (f.field(1, &effect)) n.effect = effect & 7;
    // A waveform or effect digit with bit 3 set names a custom instrument.
    if (f.p > line + 8 + 5 * k + 2) n.custom = (waveform & 8) || (effect & 8) ? 128 : 0;
  }
}

// One content line of the current section; false when the code is too long.
bool read_section_line(cart_parse &p, line_source &src) {
  char *line = src.line;
  kirna_cart *cart = p.cart;
  switch (p.section) {
    case SEC_NONE: break;
    case SEC_LUA: return read_code_line(p, line);
    case SEC_GFX:
      if (p.gfx_row < 128) {
        uint8_t *row = cart->gfx_bitmap->rows[p.gfx_row++];
        for (int x = 0; x < 128; x++) row[x] = uint8_t(hexchar2int(line[x]));
      }
      break;
    case SEC_GFF:
      if (p.gff_line < 2) {
        int32_t *flags = cart->sprite_flags + 128 * p.gff_line++;
        for (int i = 0; i < 128; i++)
          flags[i] = p.version < 3 ? hexchar2int(line[i]) : hex_pair(line + 2 * i);
      }
      break;
    case SEC_MAP:
      if (p.map_row < 64) {
        uint8_t *row = cart->map->rows[p.map_row++];
        for (int x = 0; x < 128; x++) row[x] = uint8_t(hex_pair(line + 2 * x));
      }
      break;
    case SEC_SFX:
      if (p.sfx_index < KIRNA_SFX) read_sfx_line(cart->sfx[p.sfx_index++], line);
      break;
    case SEC_MUSIC:
      if (p.music_index < KIRNA_PATTERNS) {
        int i = p.music_index++;
        const char *ids = line;
        if (p.version >= 3) {
          hex_scan flags{line};
          flags.field(2, &cart->pattern_flags[i]);
          ids = line + 3;
        }
        hex_scan scan{ids};
        for (int c = 0; c < 4; c++) {
          int32_t id;
          if (!scan.field(2, &id)) break;
          // Old versions marked a silent channel with 0.
          cart->pattern[i].channel[c] = p.version <= 3 && id == 0 ? KIRNA_SILENT_CHANNEL + 1 : id;
        }
      }
      break;
    case SEC_LABEL:
      if (p.label_row < 128) {
        if (!cart->label) cart->label = brel_create_bitmap(128, 128, 8);
        if (!cart->label) break;
        uint8_t *row = cart->label->rows[p.label_row++];
        for (int x = 0; x < 128; x++) row[x] = uint8_t(base32char2int(line[x]));
      }
      break;
    case SEC_CHANGE_MASK:
      for (int i = 0; i < KIRNA_CHANGE_MASK; i++) cart->change_mask[i] = uint8_t(hex_pair(line + 2 * i));
      p.section = SEC_NONE;
      break;
  }
  return true;
}

// Handles one line after the version line: a marker switches the section,
// anything else belongs to the current one. Returns 0 to go on, 1 at the end
// marker, -1 when the code is too long.
int read_line(cart_parse &p, line_source &src) {
  const char *line = src.line;
  if (std::strncmp(line, "##end_kn", 8) == 0) return 1;
  if (line[0] == '_' && line[1] == '_') {
    for (const section_marker &m : kMarkers) {
      if (std::strncmp(line, m.text, std::strlen(m.text)) == 0) {
        p.section = m.section;
        return 0;
      }
    }
  }
  return read_section_line(p, src) ? 0 : -1;
}

}  // namespace

kirna_cart *brel_load_kirna_cart_from_file(cbuffer *file, int allow_headerless) {
  cart_load_status = 0;
  line_source src(file);
  if (src.too_long)
    note_cart_refusal("larger than a cart can be (" + std::to_string(TEXT_CART_FILE_MAX >> 20) + " MiB)");
  if (!src.ok() || !src.next()) return nullptr;

  // Header: anything before the first 'k' (a byte-order mark) is skipped.
  const char *k = std::strchr(src.line, 'k');
  const bool header = k && std::strncmp(k, "kirna cartridge", 15) == 0;
  int version = 0;
  bool line1_is_content = false;
  if (!header) {
    if (!allow_headerless || std::strstr(src.line, "kirna cartridge")) return nullptr;
    version = KIRNA_CART_VERSION;
    line1_is_content = true;
  } else if (src.next()) {
    version = parse_version_line(src.line);
  }
  if (version > KIRNA_CART_VERSION && !cconfig.accept_future) {
    cart_load_status = 1;
    note_cart_refusal(cart_version_refusal(version));
    return nullptr;
  }

  kirna_cart *cart = brel_create_kirna_cart();
  if (!cart) return nullptr;
  cart->version = version;
  cart_parse p{cart, version};
  int r = line1_is_content ? read_line(p, src) : 0;
  while (r == 0 && src.next()) r = read_line(p, src);
  if (r < 0) {
    cart_load_status = 2;
    note_cart_refusal("larger than a cart can be: its code holds more than " +
                      std::to_string(KIRNA_CODE_MAX) + " characters");
    brel_destroy_kirna_cart(cart);
    return nullptr;
  }
  return cart;
}

kirna_cart *brel_load_kirna_cart(const char *path) {
  clear_cart_refusal();
  if (!path) return nullptr;
  cbuffer *file = brel_fopen_regular(path);
  if (!file) return nullptr;
  kirna_cart *cart = brel_load_kirna_cart_from_file(file, 0);
  brel_fclose(file);
  return cart;
}

namespace {
std::string cart_refusal_noted;
}  // namespace

void clear_cart_refusal() { cart_refusal_noted.clear(); }

void note_cart_refusal(const std::string &why) { cart_refusal_noted = why; }

std::string cart_version_refusal(int version) {
  return "a cart of version " + std::to_string(version) + ", later than the " +
         std::to_string(KIRNA_CART_VERSION) + " this player reads";
}

std::string cart_refusal(const char *path, const char *otherwise) {
  struct stat st;
  const bool found = path && stat(path, &st) == 0;
  // The readers fall back to the virtual disk's file of that name.
  if (cbuffer *virtual_file = !found && path && errno == ENOENT ? brel_fopen_vdisk(path, "rb") : nullptr) {
    brel_fclose(virtual_file);
    return cart_refusal_noted.empty() ? otherwise : cart_refusal_noted;
  }
  const std::string problem = brel_input_problem(path);
  if (!problem.empty()) return problem;
  if (!found) return otherwise;
  // Only a regular file is read as a cart.
  if (S_ISFIFO(st.st_mode)) return "not a regular file (a pipe)";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "not a regular file (a device)";
  if (S_ISSOCK(st.st_mode)) return "not a regular file (a socket)";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (!cart_refusal_noted.empty()) return cart_refusal_noted;
  return st.st_size == 0 ? "an empty file" : otherwise;
}

namespace {

void put_text(cbuffer *file, const char *text) { brel_fwrite(text, 1, int32_t(std::strlen(text)), file); }
void put_bytes(cbuffer *file, const char *bytes, int n) { brel_fwrite(bytes, 1, n, file); }

const char kHexDigits[] = "0123456789abcdef";

// Writes v (0..255) as two digits at out.
void hex2(char *out, int v) {
  out[0] = kHexDigits[(v >> 4) & 15];
  out[1] = kHexDigits[v & 15];
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool sfx_used(const kirna_sfx &s, int index) {
  if (s.editor_mode || s.speed != (index == 0 ? 1 : 16) || s.loop_start || s.loop_end) return true;
  for (const sfx_note &n : s.notes)
    if (n.pitch || n.waveform || n.volume || n.effect || n.custom) return true;
  return false;
}

bool pattern_used(const kirna_cart *cart, int i) {
  const kirna_pattern &p = cart->pattern[i];
  for (int c = 0; c < 4; c++)
    if (p.channel[c] != KIRNA_SILENT_CHANNEL + 1 + c) return true;
  return cart->pattern_flags[i] != 0;
}

// The last row of an 8-bit bitmap (among the first `rows`) with a non-zero
// pixel; -1 when there is none.
int last_used_row(const cbitmap *bmp, int rows) {
  if (!bmp) return -1;
  rows = std::min(rows, bmp->height);
  for (int y = rows - 1; y >= 0; y--)
    for (int x = 0; x < bmp->width; x++)
      if (bmp->rows[y][x]) return y;
  return -1;
}

}  // namespace

int brel_save_kirna_cart_to_file(kirna_cart *cart, cbuffer *file, int no_header) {
  if (!cart || !file) return 0;
  char row[2 * KIRNA_CHANGE_MASK + 2];

  if (!no_header) {
    put_text(file, KIRNA_CART_HEADER);
    put_text(file, "\n");
  }
  brel_fprintf_1d(file, "version %d\n", KIRNA_CART_VERSION);

  if (cart->code && cart->code[0]) {
    put_text(file, "__lua__\n");
    char *text = convert_glyphs_to_escaped(cart->code, nullptr);
    if (text) put_text(file, text);
    brel_free(text);
    put_text(file, "\n");
  }

  int last = last_used_row(cart->gfx_bitmap, 128);
  if (last >= 0) {
    put_text(file, "__gfx__\n");
    for (int y = 0; y <= last; y++) {
      const uint8_t *px = cart->gfx_bitmap->rows[y];
      for (int x = 0; x < 128; x++) row[x] = kHexDigits[std::min<int>(px[x], 15)];
      row[128] = '\n';
      put_bytes(file, row, 129);
    }
  }

  const cbitmap *label = cart->label;
  if (label && label->width == 128 && label->height == 128 && label->bpp == 8 &&
      last_used_row(label, 128) >= 0) {
    put_text(file, "__label__\n");
    for (int y = 0; y < 128; y++) {
      for (int x = 0; x < 128; x++) row[x] = char(int2base32char(label->rows[y][x]));
      row[128] = '\n';
      put_bytes(file, row, 129);
    }
    put_text(file, "\n");
  }

  if (std::any_of(cart->sprite_flags, cart->sprite_flags + KIRNA_SPRITE_FLAGS,
                  [](int32_t f) { return f != 0; })) {
    put_text(file, "__gff__\n");
    for (int line = 0; line < 2; line++) {
      for (int i = 0; i < 128; i++) hex2(row + 2 * i, cart->sprite_flags[128 * line + i] & 255);
      row[256] = '\n';
      put_bytes(file, row, 257);
    }
  }

  // Rows 32-63 are the shared half: the sprite sheet carries them.
  put_text(file, "__map__\n");
  last = last_used_row(cart->map, 32);
  for (int y = 0; y <= last; y++) {
    for (int x = 0; x < 128; x++) hex2(row + 2 * x, cart->map->rows[y][x]);
    row[256] = '\n';
    put_bytes(file, row, 257);
  }

  // The mixer reads the sfx and patterns on the audio thread.
  brel_lock_audio();
  put_text(file, "__sfx__\n");
  last = -1;
  for (int i = 0; i < KIRNA_SFX; i++)
    if (sfx_used(cart->sfx[i], i)) last = i;
  for (int i = 0; i <= last; i++) {
    const kirna_sfx &s = cart->sfx[i];
    hex2(row, (s.filter_flags & 0xFE) | (s.editor_mode ? 1 : 0));
    hex2(row + 2, clamp(s.speed, 0, 255));
    hex2(row + 4, clamp(s.loop_start, 0, 255));
    hex2(row + 6, clamp(s.loop_end, 0, 255));
    for (int k = 0; k < KIRNA_SFX_NOTES; k++) {
      const sfx_note &n = s.notes[k];
      char *f = row + 8 + 5 * k;
      hex2(f, clamp(n.pitch, 0, 63));
      f[2] = kHexDigits[(n.custom ? 8 : 0) + clamp(n.waveform, 0, 7)];
      f[3] = kHexDigits[clamp(n.volume, 0, 7)];
      f[4] = kHexDigits[clamp(n.effect, 0, 7)];
    }
    row[168] = '\n';
    put_bytes(file, row, 169);
  }

  put_text(file, "__music__\n");
  last = -1;
  for (int i = 0; i < KIRNA_PATTERNS; i++)
    if (pattern_used(cart, i)) last = i;
  for (int i = 0; i <= last; i++) {
    hex2(row, cart->pattern_flags[i] & 255);
    row[2] = ' ';
    for (int c = 0; c < 4; c++) hex2(row + 3 + 2 * c, cart->pattern[i].channel[c] & 255);
    row[11] = '\n';
    put_bytes(file, row, 12);
  }
  put_text(file, "\n");
  brel_unlock_audio();

  if (std::any_of(cart->change_mask, cart->change_mask + KIRNA_CHANGE_MASK,
                  [](uint8_t b) { return b != 255; })) {
    put_text(file, "__change_mask__\n");
    for (int i = 0; i < KIRNA_CHANGE_MASK; i++) hex2(row + 2 * i, cart->change_mask[i]);
    row[2 * KIRNA_CHANGE_MASK] = '\n';
    put_bytes(file, row, 2 * KIRNA_CHANGE_MASK + 1);
  }
  return 0;
}

int brel_save_kirna_cart(kirna_cart *cart, const char *path) {
  if (!path) return 1;
  // The text is made in memory and replaces the file whole, so a write that
  // fails leaves the old file as it was.
  cbuffer *text = brel_create_buffer(65536);
  if (!text) return 1;
  brel_save_kirna_cart_to_file(cart, text, 0);
  const int error = brel_replace_file(path, text->data, text->length);
  brel_destroy_buffer(text);
  return error ? 1 : 0;
}
