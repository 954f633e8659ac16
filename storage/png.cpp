// PNG carts: the cart image and its trailer in the two low bits of every
// colour byte of a 160 x 205 picture of a cartridge.
#include <lodepng.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/sha1.h"
#include "engine/text.h"
#include "engine/video.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/hooks.h"

int32_t cart_load_error;

namespace {

constexpr int32_t PICTURE_BYTES = PNG_CART_WIDTH * PNG_CART_HEIGHT * 4;
constexpr int32_t LABEL_X = 16, LABEL_Y = 24, LABEL_SIDE = 128;
constexpr uint32_t GROUND = 0xFF18171E;          // the picture without a template
constexpr uint32_t CAPTION_COLOUR = 0xFFFFF8F0;  // the cart's two comment lines
constexpr uint32_t MAKER_COLOUR = 0xFFA0A0A0;    // "kirna cartridge"

// Payload byte k sits in pixel k; its bits 0-1, 2-3, 4-5 and 6-7 in the low
// bits of the pixel's red, green, blue and alpha bytes as PNG orders them
// (the engine's B, G, R, A order holds them in its bytes 0, 1, 2, 3).
constexpr int PAYLOAD_SHIFT_OF_RGBA[4] = {4, 2, 0, 6};

struct freed_by_free {
  unsigned char *p = nullptr;
  ~freed_by_free() { std::free(p); }
};

struct scoped_bitmap {
  cbitmap *b;
  explicit scoped_bitmap(cbitmap *bitmap) : b(bitmap) {}
  ~scoped_bitmap() { brel_destroy_bitmap(b); }
  scoped_bitmap(const scoped_bitmap &) = delete;
  scoped_bitmap &operator=(const scoped_bitmap &) = delete;
};

uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void payload_digest(const uint8_t *payload, uint8_t digest[SHA1_HASH_SIZE]) {
  SHA1Context sha;
  SHA1Reset(&sha);
  SHA1Input(&sha, payload, CART_IMAGE_SIZE);
  SHA1Result(&sha, digest);
}

// The colour of a console colour index through the current palette.
uint32_t palette_colour(int32_t index) {
  const uint8_t *rgb = brel_palette ? brel_palette->rgb + 3 * (index & 255) : nullptr;
  return rgb ? 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2] : 0xFF000000u;
}

// The console colour (0-15, 128-143) nearest to the RGB colour in squared
// distance through the current palette; the first of equals wins.
uint8_t nearest_console_colour(int r, int g, int b) {
  int best = 0, best_distance = 1 << 30;
  for (int k = 0; k < 32; k++) {
    const int index = k < 16 ? k : k + 112;
    const uint32_t c = palette_colour(index);
    const int dr = int(c >> 16 & 255) - r, dg = int(c >> 8 & 255) - g, db = int(c & 255) - b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) best_distance = distance, best = index;
  }
  return uint8_t(best);
}

// The label area of a decoded cart picture (RGBA bytes) as console colours.
cbitmap *label_from_rgba(const uint8_t *rgba) {
  cbitmap *label = brel_create_bitmap(LABEL_SIDE, LABEL_SIDE, 8);
  if (!label) return nullptr;
  // Neighbouring pixels mostly repeat a colour: remember the last match.
  uint32_t last_key = 0xFFFFFFFF;
  uint8_t last = 0;
  for (int32_t y = 0; y < LABEL_SIDE; y++) {
    const uint8_t *p = rgba + (size_t(LABEL_Y + y) * PNG_CART_WIDTH + LABEL_X) * 4;
    for (int32_t x = 0; x < LABEL_SIDE; x++, p += 4) {
      const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (key != last_key) last = nearest_console_colour(p[0], p[1], p[2]), last_key = key;
      label->rows[y][x] = last;
    }
  }
  return label;
}

// The first line (which 0) or the second line (which 1) of the code when it
// is a comment: the text after "--" and one space, at most 31 characters.
void caption_line(const char *code, int which, char *out) {
  out[0] = 0;
  const char *line = code;
  if (which == 1) {
    line = std::strchr(code, '\n');
    if (!line) return;
    line++;
  }
  if (std::strncmp(line, "--", 2)) return;
  line += 2;
  if (*line == ' ') line++;
  int n = 0;
  while (n < 31 && line[n] && line[n] != '\n') {
    out[n] = line[n];
    n++;
  }
  out[n] = 0;
}

// The whole file (disk, else virtual disk) into a guarded block; NULL when
// it cannot be read or holds more than limit bytes (*too_large set).
uint8_t *read_file_bytes(cbuffer *file, int32_t limit, int32_t *length, bool *too_large) {
  *length = 0;
  *too_large = false;
  int32_t size = -1;
  if (file->mode == CBUFFER_MEMORY) {
    size = file->length - file->position;
  } else if (file->mode == CBUFFER_STDIO && file->file) {
    struct stat st;
    const long at = std::ftell(file->file);
    if (at >= 0 && fstat(fileno(file->file), &st) == 0)
      size = int32_t(std::clamp<long long>((long long)st.st_size - at, 0, (long long)limit + 1));
  }
  if (size < 0) return nullptr;
  if (size > limit) {
    *too_large = true;
    return nullptr;
  }
  uint8_t *data = static_cast<uint8_t *>(brel_malloc(uint32_t(std::max(size, 1))));
  if (!data) return nullptr;
  *length = std::max(0, brel_fread(data, 1, size, file));
  return data;
}

// Decodes a picture of the cart's size as RGBA bytes. Only the picture's
// own chunks are read (a text chunk costs nothing), and the inflater stops
// once the data would outgrow a picture of that size, so a small file that
// inflates to gigabytes is refused early.
bool decode_cart_picture(const uint8_t *bytes, int32_t length, freed_by_free *rgba) {
  unsigned width = 0, height = 0;
  const unsigned error = brel_decode_png_memory(&rgba->p, &width, &height, bytes, size_t(length), LCT_RGBA, 8,
                                                unsigned(PNG_CART_WIDTH), unsigned(PNG_CART_HEIGHT));
  return !error && width == unsigned(PNG_CART_WIDTH) && height == unsigned(PNG_CART_HEIGHT);
}

// The PNG picture of a cart (RGBA bytes, rows top first) with the payload
// in its low bits.
bool draw_cart_picture(kirna_cart *cart, const uint8_t *payload, uint8_t *rgba) {
  scoped_bitmap picture(brel_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32));
  cbitmap *bmp = picture.b;
  if (!bmp) return false;
  const cbitmap *art = storage_hooks.png_cart_template();
  uint32_t *px = reinterpret_cast<uint32_t *>(bmp->pixels);
  if (art && art->bpp == 32 && art->width == PNG_CART_WIDTH && art->height == PNG_CART_HEIGHT)
    std::memcpy(bmp->pixels, art->pixels, size_t(PICTURE_BYTES));
  else std::fill(px, px + PNG_CART_WIDTH * PNG_CART_HEIGHT, GROUND);

  const cbitmap *label = cart->label;
  if (label && label->bpp == 8 && label->width == LABEL_SIDE && label->height == LABEL_SIDE)
    for (int32_t y = 0; y < LABEL_SIDE; y++)
      for (int32_t x = 0; x < LABEL_SIDE; x++)
        px[(LABEL_Y + y) * PNG_CART_WIDTH + LABEL_X + x] = palette_colour(label->rows[y][x]);

  if (const cpod *font = storage_hooks.png_cart_font()) {
    char line[32];
    const char *code = cart->code ? cart->code : "";
    for (int which = 0; which < 2; which++) {
      caption_line(code, which, line);
      if (line[0]) draw_cart_comment(bmp, line, 18, which ? 175 : 167);
    }
    brel_draw_text_ex(bmp, "kirna cartridge", font, 18, 187, BREL_TEXT_COLOUR, MAKER_COLOUR);
  }

  // Engine order B, G, R, A to PNG order R, G, B, A, and the payload bits.
  const uint8_t *from = bmp->pixels;
  for (int32_t k = 0; k < PNG_CART_PAYLOAD; k++, from += 4, rgba += 4) {
    const uint8_t bgra_as_rgba[4] = {from[2], from[1], from[0], from[3]};
    for (int c = 0; c < 4; c++)
      rgba[c] = uint8_t((bgra_as_rgba[c] & 0xFC) | ((payload[k] >> PAYLOAD_SHIFT_OF_RGBA[c]) & 3));
  }
  return true;
}

}  // namespace

// ---- Reading ------------------------------------------------------------------

int is_png_data(const uint8_t *bytes, int32_t n) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes && n >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

kirna_cart *read_kirna_cart_png(const uint8_t *bytes, int32_t length, cbitmap **label) {
  if (label) *label = nullptr;
  cart_load_error = 1;
  // The size comes from the header (the first chunk, IHDR) before anything
  // is decoded.
  if (!bytes || length < 24 || !is_png_data(bytes, length) || std::memcmp(bytes + 12, "IHDR", 4)) {
    note_cart_refusal(is_png_data(bytes, length) ? "a PNG file without its header" : "not a PNG file");
    return nullptr;
  }
  if (be32(bytes + 16) != uint32_t(PNG_CART_WIDTH) || be32(bytes + 20) != uint32_t(PNG_CART_HEIGHT)) {
    cart_load_error = 5;
    note_cart_refusal("a picture of " + std::to_string(be32(bytes + 16)) + " x " +
                      std::to_string(be32(bytes + 20)) + ", not a cart's " + std::to_string(PNG_CART_WIDTH) +
                      " x " + std::to_string(PNG_CART_HEIGHT));
    return nullptr;
  }
  freed_by_free rgba;
  if (!decode_cart_picture(bytes, length, &rgba)) {
    note_cart_refusal("a PNG picture that does not decode");
    return nullptr;
  }

  uint8_t *payload = static_cast<uint8_t *>(brel_calloc(PNG_CART_PAYLOAD));
  if (!payload) return nullptr;
  const uint8_t *p = rgba.p;
  for (int32_t k = 0; k < PNG_CART_PAYLOAD; k++, p += 4) {
    int v = 0;
    for (int c = 0; c < 4; c++) v |= (p[c] & 3) << PAYLOAD_SHIFT_OF_RGBA[c];
    payload[k] = uint8_t(v);
  }

  kirna_cart *cart = nullptr;
  const int version = payload[PNG_TRAILER_VERSION];
  uint8_t digest[SHA1_HASH_SIZE];
  payload_digest(payload, digest);
  const uint8_t *stored = payload + PNG_TRAILER_DIGEST;
  const bool unsigned_cart = std::all_of(stored, stored + SHA1_HASH_SIZE, [](uint8_t b) { return b == 0; });
  const bool future = version > KIRNA_CART_VERSION;
  if (future && !cconfig.accept_future) {
    char line[64];
    std::snprintf(line, sizeof line, "future version: %d", version);
    kirna_print(line);
    cart_load_error = 3;
    note_cart_refusal(cart_version_refusal(version));
    brel_free(payload);
    return nullptr;
  }
  // A future version that is accepted is announced before its content is
  // checked.
  if (future) show_message("loading future cart version", 1500);
  if (!unsigned_cart && std::memcmp(stored, digest, SHA1_HASH_SIZE)) {
    kirna_print("cartridge data is corrupted");
    cart_load_error = 4;
    note_cart_refusal("cartridge data is corrupted: its digest does not match its data");
  } else {
    cart = brel_create_kirna_cart();
    if (cart && load_kirna_cart_32k(cart, payload)) {
      // A code block that does not decode is damage the digest did not see.
      kirna_print("cartridge data is corrupted");
      cart_load_error = 4;
      note_cart_refusal("cartridge data is corrupted: its code does not decode");
      brel_destroy_kirna_cart(cart);
      cart = nullptr;
    }
    if (cart) {
      cart->version = version;
      cart_load_error = 0;
      if (label) *label = label_from_rgba(rgba.p);
    }
  }
  brel_free(payload);
  return cart;
}

kirna_cart *load_kirna_cart_png_from_file(cbuffer *file) {
  cart_load_error = 2;
  if (!file) return nullptr;
  int32_t length = 0;
  bool too_large = false;
  uint8_t *bytes = read_file_bytes(file, PNG_CART_FILE_MAX, &length, &too_large);
  cart_load_error = 1;
  if (too_large)
    note_cart_refusal("larger than a PNG cart can be (" + std::to_string(PNG_CART_FILE_MAX >> 20) + " MiB)");
  cbitmap *label = nullptr;
  kirna_cart *cart = bytes ? read_kirna_cart_png(bytes, length, &label) : nullptr;
  brel_free(bytes);
  // The label is cut out of the picture that was just decoded.
  if (cart) cart->label = label;
  return cart;
}

kirna_cart *load_kirna_cart_png(const char *path) {
  clear_cart_refusal();
  cbuffer *file = path ? brel_fopen_regular(path) : nullptr;
  kirna_cart *cart = load_kirna_cart_png_from_file(file);
  brel_fclose(file);
  return cart;
}

cbitmap *create_label_from_file(const char *path) {
  cbuffer *file = path ? brel_fopen_regular(path) : nullptr;
  if (!file) return nullptr;
  uint8_t head[24] = {};
  const int32_t n = brel_fread(head, 1, sizeof head, file);
  brel_fclose(file);
  if (is_png_data(head, n)) {
    // Only a picture of a cart's size is decoded.
    if (n < 24 || std::memcmp(head + 12, "IHDR", 4) || be32(head + 16) != uint32_t(PNG_CART_WIDTH) ||
        be32(head + 20) != uint32_t(PNG_CART_HEIGHT))
      return nullptr;
    file = brel_fopen_regular(path);
    if (!file) return nullptr;
    int32_t length = 0;
    bool too_large = false;
    uint8_t *bytes = read_file_bytes(file, PNG_CART_FILE_MAX, &length, &too_large);
    brel_fclose(file);
    freed_by_free rgba;
    const bool decoded = bytes && decode_cart_picture(bytes, length, &rgba);
    brel_free(bytes);
    return decoded ? label_from_rgba(rgba.p) : nullptr;
  }
  // A text cart: a copy of its label.
  kirna_cart *cart = brel_load_kirna_cart(path);
  cbitmap *label = nullptr;
  if (cart && cart->label) {
    label = brel_create_bitmap(cart->label->width, cart->label->height, 8);
    if (label) brel_blit(cart->label, label, 0, 0, 0, 0, label->width, label->height);
  }
  brel_destroy_kirna_cart(cart);
  return label;
}

// ---- Writing ------------------------------------------------------------------

void draw_cart_comment(cbitmap *bitmap, const char *text, int32_t x, int32_t y) {
  brel_draw_text_ex(bitmap, text, storage_hooks.png_cart_font(), x, y, BREL_TEXT_COLOUR, CAPTION_COLOUR);
}

int encode_kirna_cart_png(kirna_cart *cart, const uint8_t *image, uint8_t **png, int32_t *length) {
  *png = nullptr;
  *length = 0;
  if (!cart || !image) return 1;
  uint8_t *payload = static_cast<uint8_t *>(brel_calloc(PNG_CART_PAYLOAD));
  uint8_t *rgba = static_cast<uint8_t *>(brel_malloc(PICTURE_BYTES));
  bool ok = payload && rgba;
  if (ok) {
    std::memcpy(payload, image, CART_IMAGE_SIZE);
    static const uint8_t kTrailer[6] = {uint8_t(KIRNA_CART_VERSION),  0, 2, 4,
                                        uint8_t(KIRNA_PLATFORM_CHAR), 1};
    std::memcpy(payload + PNG_TRAILER_VERSION, kTrailer, sizeof kTrailer);
    payload_digest(payload, payload + PNG_TRAILER_DIGEST);
    ok = draw_cart_picture(cart, payload, rgba);
  }
  freed_by_free encoded;
  size_t size = 0;
  if (ok) {
    // Always 8-bit RGBA, never a palette the encoder might pick for a
    // picture of few colours: an image editor keeps every colour byte's
    // low bits only in a true-colour picture.
    LodePNGState state;
    lodepng_state_init(&state);
    state.encoder.auto_convert = 0;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    ok = !lodepng_encode(&encoded.p, &size, rgba, PNG_CART_WIDTH, PNG_CART_HEIGHT, &state) &&
         size <= 0x7FFFFFFF;
    lodepng_state_cleanup(&state);
  }
  uint8_t *out = ok ? static_cast<uint8_t *>(brel_malloc(uint32_t(size))) : nullptr;
  if (out) {
    std::memcpy(out, encoded.p, size);
    *png = out;
    *length = int32_t(size);
  }
  brel_free(payload);
  brel_free(rgba);
  return out ? 0 : 1;
}

int write_kirna_cart_png(kirna_cart *cart, const uint8_t *image, const char *path) {
  if (!path) return 1;
  uint8_t *png = nullptr;
  int32_t length = 0;
  int result = encode_kirna_cart_png(cart, image, &png, &length);
  if (!result) result = brel_replace_file(path, png, length) ? 1 : 0;
  brel_free(png);
  brel_debugf("write_kirna_cart_png: %s %s\n", path, result ? "failed" : "ok");
  return result;
}
