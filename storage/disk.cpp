// Cart images, ROM files and cart hashes; reading a cart file of any format;
// the shared half, the sandbox patch name and the migration of old carts.
#include "storage/disk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/audio.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/sha1.h"
#include "storage/cart.h"
#include "storage/charset.h"
#include "storage/compress.h"
#include "storage/hooks.h"
#include "storage/image.h"

namespace {

// Blocks of the guarded allocator released at scope end.
struct scoped_block {
  void *p;
  explicit scoped_block(uint32_t n) : p(brel_calloc(n)) {}
  ~scoped_block() { brel_free(p); }
  scoped_block(const scoped_block &) = delete;
  scoped_block &operator=(const scoped_block &) = delete;
  uint8_t *bytes() const { return static_cast<uint8_t *>(p); }
  char *chars() const { return static_cast<char *>(p); }
};

bool contains_nocase(const char *text, const char *part) {
  const size_t n = std::strlen(part);
  for (; *text; text++) {
    size_t i = 0;
    while (i < n && std::tolower(static_cast<unsigned char>(text[i])) ==
                        std::tolower(static_cast<unsigned char>(part[i])))
      i++;
    if (i == n) return true;
  }
  return false;
}

// ROM bytes 0x0000-0x42FF of the cart. The sfx and music bytes come from
// records the mixer reads on the audio thread.
void read_rom_bytes(kirna_cart *cart, uint8_t *image) {
  brel_lock_audio();
  for (int32_t a = 0; a < CART_ROM_SIZE; a++) image[a] = uint8_t(cart_peek(cart, a));
  brel_unlock_audio();
}

}  // namespace

// ---- Cart images ------------------------------------------------------------

int save_kirna_cart_32k_text(kirna_cart *cart, uint8_t *image, const char *code) {
  std::memset(image, 0, CART_IMAGE_SIZE);
  if (!cart) return 0;
  read_rom_bytes(cart, image);
  const char *text = code ? code : cart->code ? cart->code : "";
  // The block goes straight into the code area, which stays zero when it
  // does not fit (a text too long for a block comes back unchanged, and so
  // too large).
  int n = compress_mini(text, image + CART_ROM_SIZE, int(std::strlen(text)), CODE_AREA_SIZE);
  return n < 0 ? 1 : 0;
}

int save_kirna_cart_32k(kirna_cart *cart, uint8_t *image) {
  return save_kirna_cart_32k_text(cart, image, nullptr);
}

int load_kirna_cart_32k(kirna_cart *cart, const uint8_t *image) {
  if (!cart) return 1;
  for (int32_t a = 0; a < CART_ROM_SIZE; a++) cart_poke(cart, a, image[a]);
  if (!cart->code) cart->code = static_cast<char *>(brel_calloc(KIRNA_CODE_CAPACITY));
  if (!cart->code) return 1;
  std::memset(cart->code, 0, KIRNA_CODE_CAPACITY);
  const uint8_t *area = image + CART_ROM_SIZE;
  if (is_compressed_format_header(area))
    return decompress_mini(area, CODE_AREA_SIZE, cart->code, DECOMPRESS_SIZE) < 0 ? 1 : 0;
  // Plain text fills the area and need not end with a zero byte.
  std::memcpy(cart->code, area, CODE_AREA_SIZE);
  return 0;
}

namespace {

// The ROM image from an open file: only the image's bytes are read, however
// long the file is (or whether it ends at all).
kirna_cart *rom_from(cbuffer *file) {
  scoped_block image(CART_IMAGE_SIZE);
  errno = 0;
  if (image.p) brel_fread(image.p, 1, CART_IMAGE_SIZE, file);
  const bool unreadable = brel_ferror(file) != 0;
  if (unreadable) note_cart_refusal(std::strerror(errno ? errno : EIO));
  if (!image.p || unreadable) return nullptr;
  kirna_cart *cart = brel_create_kirna_cart();
  if (cart && load_kirna_cart_32k(cart, image.bytes())) {
    note_cart_refusal("cartridge data is corrupted: its code does not decode");
    brel_destroy_kirna_cart(cart);
    return nullptr;
  }
  if (cart) cart->version = KIRNA_CART_VERSION;
  return cart;
}

}  // namespace

kirna_cart *load_kirna_cart_rom(const char *path) {
  clear_cart_refusal();
  cbuffer *file = path ? brel_fopen_regular(path) : nullptr;
  // A ROM file is read from the disk alone.
  if (!file || vdisk_file_owned(file)) return nullptr;
  kirna_cart *cart = rom_from(file);
  brel_fclose(file);
  return cart;
}

int write_cart_image_file(const uint8_t *image, const char *path) {
  if (!image || !path) return 1;
  return brel_replace_file(path, image, CART_IMAGE_SIZE) ? 1 : 0;
}

void hash_cart(kirna_cart *cart, char *out) {
  std::memset(out, '0', 40);
  out[40] = 0;
  if (!cart) return;
  const char *code = cart->code ? cart->code : "";
  char code_hash[SHA1_TEXT_SIZE];
  brel_sha1(code, int32_t(std::strlen(code)), code_hash);
  scoped_block image(CART_IMAGE_SIZE);
  if (!image.p) return;
  read_rom_bytes(cart, image.bytes());
  compress_mini(code_hash, image.bytes() + CART_ROM_SIZE, 40, CODE_AREA_SIZE);
  brel_sha1(image.p, CART_IMAGE_SIZE, out);
}

namespace {

// The whole file (disk, else virtual disk) as a zero-terminated block of at
// least min_size bytes; NULL when it cannot be opened.
char *read_whole_file(const char *path, int32_t limit, int32_t min_size, int32_t *length) {
  cbuffer *file = path ? brel_fopen_regular(path) : nullptr;
  if (!file) return nullptr;
  int32_t capacity = std::max(min_size, 65536), n = 0;
  char *data = static_cast<char *>(brel_calloc(uint32_t(capacity) + 1));
  while (data && n < limit) {
    if (n == capacity) {
      int32_t grown = std::min(capacity * 2, limit);
      char *more = static_cast<char *>(brel_realloc(data, uint32_t(grown) + 1));
      if (!more) break;
      data = more;
      std::memset(data + capacity, 0, size_t(grown - capacity) + 1);
      capacity = grown;
    }
    int32_t got = brel_fread(data + n, 1, std::min(capacity, limit) - n, file);
    if (got <= 0) break;
    n += got;
  }
  brel_fclose(file);
  if (data) data[n] = 0;
  if (length) *length = n;
  return data;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

kirna_cart *load_kirna_cart_hex(const char *path) {
  // 17,152 characters give the first 8,576 values; the rest read as 0.
  constexpr int32_t kChars = CART_ROM_SIZE;
  char *text = read_whole_file(path, kChars, 2 * kChars, nullptr);
  if (!text) return nullptr;
  kirna_cart *cart = brel_create_kirna_cart();
  for (int32_t a = 0; cart && a < CART_ROM_SIZE; a++) {
    const char *p = text + 2 * a;
    int v = 0;
    for (int i = 0; i < 2 && hex_value(p[i]) >= 0; i++) v = v * 16 + hex_value(p[i]);
    cart_poke(cart, a, v);
  }
  brel_free(text);
  return cart;
}

kirna_cart *load_kirna_cart_js(const char *path) {
  int32_t length = 0;
  char *text = read_whole_file(path, 0x1000000, 0, &length);
  if (!text) return nullptr;
  const char *p = std::strstr(text, "_cartdat=[");
  if (!p) {
    brel_free(text);
    return nullptr;
  }
  p += 10;
  scoped_block image(CART_IMAGE_SIZE);
  for (int32_t i = 0; image.p && i < CART_IMAGE_SIZE && *p; i++) {
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) p++;
    int v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) v = (v * 10 + (*p++ - '0')) & 0xFFFF;
    image.bytes()[i] = uint8_t(v);
  }
  brel_free(text);
  kirna_cart *cart = image.p ? brel_create_kirna_cart() : nullptr;
  if (cart && load_kirna_cart_32k(cart, image.bytes())) {
    brel_destroy_kirna_cart(cart);
    return nullptr;
  }
  if (cart) cart->version = KIRNA_CART_VERSION;
  return cart;
}

// ---- Reading a cart file of any format ----------------------------------------

namespace {

kirna_cart *lua_from(cbuffer *file);

// Puts an open file back at its start, for the next reader to try.
void rewind_file(cbuffer *file) {
  if (file->mode == CBUFFER_STDIO && file->file) std::rewind(file->file);
  else file->position = 0;
}

// A cart file of any format from the file open at its start: each reader
// tries the same open file in turn. path gives the name ".rom" or ".lua".
kirna_cart *any_format_from(cbuffer *file, const char *path) {
  // PNG carts first, recognised by content. A PNG is no other kind of cart,
  // whatever its name says.
  uint8_t head[8] = {};
  const int32_t n = brel_fread(head, 1, 8, file);
  rewind_file(file);
  if (is_png_data(head, n)) return load_kirna_cart_png_from_file(file);
  cart_load_error = 1;
  kirna_cart *cart = brel_load_kirna_cart_from_file(file, 0);
  if (!cart && contains_nocase(path, ".rom")) {
    rewind_file(file);
    clear_cart_refusal();
    cart = rom_from(file);
  }
  if (!cart && contains_nocase(path, ".lua")) {
    rewind_file(file);
    clear_cart_refusal();
    cart = lua_from(file);
  }
  return cart;
}

}  // namespace

kirna_cart *load_kirna_cart_any_format(const char *path) {
  clear_cart_refusal();
  if (!path) return nullptr;
  // Only a regular file is read as a cart: a FIFO would hold the reader until
  // something writes into it, and a device may never end.
  if (brel_is_special_file(path)) {
    cart_load_error = 1;
    return nullptr;
  }
  cbuffer *file = brel_fopen_regular(path);
  cart_load_error = 2;
  if (!file) return nullptr;
  kirna_cart *cart = any_format_from(file, path);
  brel_fclose(file);
  return cart;
}

kirna_cart *load_kirna_cart_kept(const char *path, std::string *reason) {
  clear_cart_refusal();
  cart_load_error = 2;
  cbuffer *file = brel_fopen_kept(path, reason);
  if (!file) return nullptr;
  kirna_cart *cart = any_format_from(file, path);
  brel_fclose(file);
  return cart;
}

char *inject_kn_extention(const char *name, char *out) {
  out[0] = 0;
  if (!name) return out;
  if (std::strlen(name) >= size_t(BREL_PATH_MAX)) return out;
  if (contains_nocase(name, ".kn")) {
    std::snprintf(out, BREL_PATH_MAX, "%s", name);
    return out;
  }
  char folder[BREL_PATH_MAX], base[BREL_PATH_MAX], extension[BREL_PATH_MAX];
  brel_split_filename(name, folder, base, extension);
  const bool before = contains_nocase(extension, ".png") || contains_nocase(extension, ".rom");
  const char *parts[4] = {folder, base, before ? ".kn" : extension, before ? extension : ".kn"};
  size_t n = 0;
  for (const char *part : parts)
    for (const char *c = part; *c; c++) {
      // A longer result is none: cut, it would name another file.
      if (n == size_t(BREL_PATH_MAX) - 1) {
        out[0] = 0;
        return out;
      }
      out[n++] = *c;
    }
  out[n] = 0;
  return out;
}

// ---- Plain source -----------------------------------------------------------

namespace {

// Whether a unit of a plain source holds a line feed or a carriage return
// (or, with zero_too, a zero): no program text. low is the place of its
// lowest-order byte.
bool blank_unit(const uint8_t *u, int unit, int low, bool zero_too) {
  for (int k = 0; k < unit; k++)
    if (k != low && u[k]) return false;
  return u[low] == '\n' || u[low] == '\r' || (zero_too && u[low] == 0);
}

// Whether every whole unit from the partial one at the end of what was
// read (held bytes at tail) to the end of the file is a line feed or a
// carriage return. A part of a unit left at the file's end is no unit. Any
// other unit, a zero too, ends the reading at once: a sparse file's hole
// of zeros could take hours to read.
bool rest_is_blank(cbuffer *file, const uint8_t *tail, int32_t held, int unit, int low) {
  uint8_t chunk[4096];  // a whole number of units of every size
  std::memcpy(chunk, tail, size_t(held));
  for (int32_t got; (got = brel_fread(chunk + held, 1, int32_t(sizeof chunk) - held, file)) > 0;) {
    held += got;
    int32_t i = 0;
    for (; i + unit <= held; i += unit)
      if (!blank_unit(chunk + i, unit, low, false)) return false;
    std::memmove(chunk, chunk + i, size_t(held - i));
    held -= i;
  }
  return true;
}

// Plain source from an open file, as load_kirna_cart_lua says; the file
// stays open.
kirna_cart *lua_from(cbuffer *file) {
  // The program area takes 131,071 bytes of a file and 65,534 characters
  // of its text, and a zero ends the text. A file that would lose program
  // text to either is refused whole: cut, it would run part of a program
  // as if it were all of it. Line feeds and carriage returns at the file's
  // end, and zeros after the one that ends the text, are no program text:
  // a file that loses only those is read.
  constexpr int32_t kMaxBytes = 131071;
  constexpr size_t kMaxChars = size_t(KIRNA_CODE_MAX) - 2;
  scoped_block raw(kMaxBytes + 1);
  int32_t length = 0;
  for (int32_t got; raw.p && length < kMaxBytes &&
                    (got = brel_fread(raw.bytes() + length, 1, kMaxBytes - length, file)) > 0;)
    length += got;
  kirna_cart *cart = raw.p ? brel_create_kirna_cart() : nullptr;
  // Each unit becomes at most "_x" and two digits per byte.
  char *text = cart ? static_cast<char *>(brel_calloc(uint32_t(length) * 3 + 4)) : nullptr;
  if (!text) {
    brel_destroy_kirna_cart(cart);
    return nullptr;
  }

  const uint8_t *b = raw.bytes();
  int unit = 1, skip = 0;
  bool big_endian = false;
  if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    skip = 3;
  } else if (length >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) {
    unit = 4, skip = 4;
  } else if (length >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    unit = 2, skip = 2;
  } else if (length >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) {
    unit = 4, skip = 4, big_endian = true;
  } else if (length >= 2 && b[0] == 0xFE && b[1] == 0xFF && !(length >= 4 && b[2] == 0 && b[3] == 0)) {
    unit = 2, skip = 2, big_endian = true;
  }
  const int low = big_endian ? unit - 1 : 0;

  // What lies past the bytes read is lost.
  const int32_t held = (length - skip) % unit;
  bool cut = length == kMaxBytes && !rest_is_blank(file, b + length - held, held, unit, low);

  char *o = text;
  bool ended = false;      // a zero unit came, which ends the text
  bool cut_short = false;  // and program text came after it
  for (int32_t i = skip; i + unit <= length && !cut_short; i += unit) {
    const uint8_t *u = b + i;
    if (ended) {
      cut_short = !blank_unit(u, unit, low, true);
      continue;
    }
    bool one_byte = true;
    for (int k = 0; k < unit; k++)
      if (k != low && u[k]) one_byte = false;
    if (one_byte) {
      if (u[low] != '\r') *o++ = char(u[low]);
      ended = u[low] == 0;
    } else {
      *o++ = '_';
      *o++ = 'x';
      for (int k = 0; k < unit; k++) o += std::snprintf(o, 3, "%02x", u[k]);
    }
  }
  *o++ = '\n';
  *o = 0;

  // The line feeds the text ends with (the one appended among them, unless
  // a zero ended the text first) are the last characters of the converted
  // text too: each is one character, and no longer sequence takes one in.
  size_t blank_end = std::strlen(text);
  while (blank_end > 0 && text[blank_end - 1] == '\n') blank_end--;
  const size_t line_feeds = std::strlen(text) - blank_end;
  convert_escaped_to_glyphs(text, text);
  const size_t chars = std::strlen(text);
  cut = cut || chars > kMaxChars + line_feeds;
  if (cut || cut_short) {
    brel_free(text);
    brel_destroy_kirna_cart(cart);
    // A program too long says so; a zero is said as any other fault is.
    cart_load_status = cut ? 2 : 0;
    note_cart_refusal(cut ? "larger than a cart can be: more program text than " + std::to_string(kMaxBytes) +
                                " bytes or " + std::to_string(kMaxChars) + " characters"
                          : std::string("a zero byte with program text after it"));
    return nullptr;
  }
  const size_t n = std::min(chars, kMaxChars);
  std::memcpy(cart->code, text, n);
  cart->code[n] = '\n';
  cart->code[n + 1] = 0;
  brel_free(text);
  return cart;
}

}  // namespace

kirna_cart *load_kirna_cart_lua(const char *path) {
  clear_cart_refusal();
  cbuffer *file = path ? brel_fopen_regular(path) : nullptr;
  if (!file) return nullptr;
  kirna_cart *cart = lua_from(file);
  brel_fclose(file);
  return cart;
}

// ---- The shared half and the sandbox patch name -------------------------------

const char *get_sandboxed_cstore_filename(const char *hash) {
  static char gscf_buffer[BREL_PATH_MAX];
  char name[BREL_PATH_MAX];
  std::snprintf(name, sizeof name, "cstore/__%s.kn", hash ? hash : "");
  brel_prefix_with_appdata_path(name, gscf_buffer);
  return gscf_buffer;
}

void sync_shared_data_on_load(kirna_cart *cart) {
  if (!cart || !cart->map) return;
  const uint8_t *shared = cart->map->pixels + 32 * 128;
  if (std::any_of(shared, shared + 32 * 128, [](uint8_t c) { return c != 0; })) sync_shared_map_to_gfx(cart);
  else sync_shared_gfx_to_map(cart);
}

// ---- Migration of old versions ----------------------------------------------

const char *const KIRNA_LEGACY_TRIGGER = "print(\"legacy api 0.1.1\")";

const char *const KIRNA_LEGACY_API =
    "--------------------------------\n"
    "-- legacy 0.1.1 api injected\n"
    "-- tables keep their element count (_num), highest index (_max),\n"
    "-- lowest free index (_min) and iteration cursor (_ci).\n"
    "function _validate(t)\n"
    " if t._num then return end\n"
    " local n,m=0,#t\n"
    " for i=1,m do\n"
    "  if t[i]~=nil then n=n+1 end\n"
    " end\n"
    " local f=1\n"
    " while t[f]~=nil do f=f+1 end\n"
    " t._num=n t._max=m t._min=f t._ci=0\n"
    "end\n"
    "function add(t,v)\n"
    " if t==nil then return end\n"
    " _validate(t)\n"
    " local i=t._min\n"
    " t[i]=v\n"
    " t._num=t._num+1\n"
    " if i>t._max then t._max=i end\n"
    " i=i+1\n"
    " while t[i]~=nil do i=i+1 end\n"
    " t._min=i\n"
    " return v\n"
    "end\n"
    "function del(t,v)\n"
    " if t==nil then return end\n"
    " _validate(t)\n"
    " for i=1,t._max do\n"
    "  if t[i]==v then\n"
    "   t[i]=nil\n"
    "   t._num=t._num-1\n"
    "   if i<t._min then t._min=i end\n"
    "   while t._max>0 and t[t._max]==nil do t._max=t._max-1 end\n"
    "   return v\n"
    "  end\n"
    " end\n"
    "end\n"
    "function count(t)\n"
    " if t==nil then return 0 end\n"
    " _validate(t)\n"
    " return t._num\n"
    "end\n"
    "function all(t)\n"
    " if t==nil then return function() end end\n"
    " _validate(t)\n"
    " t._ci=0\n"
    " return function()\n"
    "  while t._ci<t._max do\n"
    "   t._ci=t._ci+1\n"
    "   local v=t[t._ci]\n"
    "   if v~=nil then return v end\n"
    "  end\n"
    " end\n"
    "end\n"
    "function foreach(t,f)\n"
    " if t==nil then return end\n"
    " _validate(t)\n"
    " for i=1,t._max do\n"
    "  local v=t[i]\n"
    "  if v~=nil then f(v) end\n"
    " end\n"
    "end\n"
    "nd=0\n"
    "--------------------------------\n";

namespace {

int sfx_duration(const kirna_sfx &s) { return std::max(s.speed, 1) * 32; }
bool sfx_loops(const kirna_sfx &s) { return s.loop_end > s.loop_start; }

// Old players ended a pattern with its longest one-shot channel; now the
// first one-shot channel decides, so the longest one moves to channel 0.
void swap_pattern_channels(kirna_cart *cart) {
  for (int p = 0; p < KIRNA_PATTERNS; p++) {
    int32_t *ch = cart->pattern[p].channel;
    auto playing = [&](int c) { return ch[c] >= 0 && ch[c] < KIRNA_SFX; };
    int longest = 0, first_one_shot = -1;
    for (int c = 0; c < 4; c++) {
      if (!playing(c)) continue;
      longest = std::max(longest, sfx_duration(cart->sfx[ch[c]]));
      if (first_one_shot < 0 && !sfx_loops(cart->sfx[ch[c]])) first_one_shot = c;
    }
    if (first_one_shot < 0 || sfx_duration(cart->sfx[ch[first_one_shot]]) >= longest) continue;
    for (int c = 1; c < 4; c++) {
      if (!playing(c)) continue;
      const kirna_sfx &s = cart->sfx[ch[c]];
      if (sfx_loops(s) || sfx_duration(s) != longest) continue;
      std::swap(ch[0], ch[c]);
      char line[64];
      std::snprintf(line, sizeof line, "legacy: pat %d swap chan: %d %d", p, 0, c);
      kirna_print(line);
      break;
    }
  }
}

void inject_legacy_api(kirna_cart *cart) {
  const size_t block = std::strlen(KIRNA_LEGACY_API);
  const size_t code = std::strlen(cart->code);
  // The code buffer holds at most KIRNA_CODE_MAX characters: a program that
  // leaves no room for the block keeps its code whole, without it, rather
  // than lose its last lines.
  if (code + block > size_t(KIRNA_CODE_MAX)) return;
  std::memmove(cart->code + block, cart->code, code);
  std::memcpy(cart->code, KIRNA_LEGACY_API, block);
  cart->code[block + code] = 0;
  kirna_print("legacy: 0.1.1 api injected");
}

}  // namespace

void apply_legacy_changes(kirna_cart *cart) {
  if (!cart) return;
  cart->legacy_applied = 1;
  const int v = cart->version;
  if (v >= 19 && v <= 23) {
    if (cart->code && std::strstr(cart->code, "@@")) show_message("warning: possible deprecated @@", 3000);
    return;
  }
  if (v <= 4) {
    swap_pattern_channels(cart);
    for (kirna_sfx &s : cart->sfx)
      for (sfx_note &n : s.notes)
        if (n.waveform == 6 && (n.volume == 6 || n.volume == 7)) n.volume = 5;
    if (cart->code && std::strstr(cart->code, KIRNA_LEGACY_TRIGGER)) inject_legacy_api(cart);
  }
  if (v <= 10) {
    // Carts that use newer sound features keep their effect-1 notes.
    bool newer = false;
    for (const kirna_sfx &s : cart->sfx) {
      if (s.editor_mode >= 2 || s.loop_start >= 64 || s.loop_end >= 64) newer = true;
      for (const sfx_note &n : s.notes)
        if (n.custom) newer = true;
    }
    if (!newer)
      for (kirna_sfx &s : cart->sfx)
        for (sfx_note &n : s.notes)
          if (n.effect == 1 && n.volume == 0) n.effect = 0;
  }
}
