// Picture files: PNG, TGA and BMP.
#include "engine/image.h"

#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/disk.h"
#include "engine/log.h"
#include "engine/video.h"

namespace {

cpalette tga_palette_0;

constexpr unsigned LODEPNG_CANNOT_WRITE = 79;  // LodePNG's own code for a file it cannot write
constexpr unsigned LODEPNG_ALLOC_FAILED = 83;

bool side_ok(int64_t v) { return v >= 1 && v <= BREL_IMAGE_MAX_SIDE; }

uint16_t u16_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32_at(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Swaps bytes 0 and 2 of every pixel: PNG's R, G, B, A <-> the engine's B, G, R, A.
void swap_red_blue(uint8_t *p, size_t pixels) {
  for (size_t i = 0; i < pixels; i++, p += 4) {
    uint8_t t = p[0];
    p[0] = p[2];
    p[2] = t;
  }
}

uint32_t be32_at(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The chunks a picture is made of: header, palette, transparency, image
// data and end. Any other critical chunk (upper-case first letter) is kept
// too, so that the decoder refuses the file as it must; every other
// ancillary chunk (texts, compressed texts, colour profiles) is dropped
// unread, so that none of them can cost time or memory.
bool picture_chunk(const uint8_t *type) {
  if (!(type[0] & 0x20)) return true;
  return !std::memcmp(type, "tRNS", 4);
}

// The PNG with only its picture chunks, in their order. A chunk that runs
// past the end of the data is copied as it stands (the decoder then refuses
// it as it would the whole file); nothing after the end chunk is kept.
std::vector<uint8_t> picture_chunks(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out;
  if (size < 8) return std::vector<uint8_t>(data, data + size);
  out.reserve(size);
  out.insert(out.end(), data, data + 8);
  size_t at = 8;
  while (at < size) {
    if (size - at < 12) {
      out.insert(out.end(), data + at, data + size);
      break;
    }
    const size_t length = be32_at(data + at);
    const uint8_t *type = data + at + 4;
    if (length > size - at - 12) {
      out.insert(out.end(), data + at, data + size);
      break;
    }
    if (picture_chunk(type)) out.insert(out.end(), data + at, data + at + 12 + length);
    at += 12 + length;
    if (!std::memcmp(type, "IEND", 4)) break;
  }
  return out;
}

// The bytes the image data of a w x h picture inflates to: each row of each
// pass (one pass, or Adam7's seven) is a filter byte and its packed pixels.
uint64_t inflated_size(uint64_t w, uint64_t h, uint64_t bits_per_pixel, bool interlaced) {
  auto rows = [&](uint64_t pw, uint64_t ph) {
    return pw && ph ? ph * (1 + (pw * bits_per_pixel + 7) / 8) : 0;
  };
  if (!interlaced) return rows(w, h);
  static const uint64_t ix[7] = {0, 4, 0, 2, 0, 1, 0}, iy[7] = {0, 0, 4, 0, 2, 0, 1};
  static const uint64_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int i = 0; i < 7; i++) total += rows((w + dx[i] - ix[i] - 1) / dx[i], (h + dy[i] - iy[i] - 1) / dy[i]);
  return total;
}

// Decodes a PNG in memory after checking the size in its header.
unsigned decode_memory(unsigned char **pixels, unsigned *width, unsigned *height, const uint8_t *data,
                       size_t size, int colour_type, unsigned bit_depth, unsigned want_width = 0,
                       unsigned want_height = 0) {
  *pixels = nullptr;
  const std::vector<uint8_t> png = picture_chunks(data, size);
  LodePNGState state;
  lodepng_state_init(&state);
  state.decoder.read_text_chunks = 0;
  state.decoder.remember_unknown_chunks = 0;
  unsigned w = 0, h = 0;
  unsigned error = lodepng_inspect(&w, &h, &state, png.data(), png.size());
  if (!error && (!side_ok(w) || !side_ok(h))) error = BREL_PNG_BAD_SIZE;
  if (!error && want_width && (w != want_width || h != want_height)) error = BREL_PNG_BAD_SIZE;
  if (!error) {
    // The inflater stops as soon as the image data outgrows what the
    // header implies, so a small file that inflates to gigabytes is
    // refused after a few of them.
    const uint64_t expected =
        inflated_size(w, h, lodepng_get_bpp(&state.info_png.color), state.info_png.interlace_method != 0);
    state.decoder.zlibsettings.max_output_size = static_cast<size_t>(expected);
    state.info_raw.colortype = static_cast<LodePNGColorType>(colour_type);
    state.info_raw.bitdepth = bit_depth;
    error = lodepng_decode(pixels, width, height, &state, png.data(), png.size());
  }
  lodepng_state_cleanup(&state);
  if (error) {
    std::free(*pixels);
    *pixels = nullptr;
  }
  return error;
}

// Reads exactly n bytes; false when the file ends first.
bool read_exact(void *dst, int32_t n, cbuffer *handle) {
  return n <= 0 || brel_fread(dst, 1, n, handle) == n;
}
bool write_exact(const void *src, int32_t n, cbuffer *handle) {
  return n <= 0 || brel_fwrite(src, 1, n, handle) == n;
}

// Skips n bytes by reading them (a stdio handle seeks only relative to the
// position anyway, and reading also tells whether the bytes are there).
bool skip_exact(int64_t n, cbuffer *handle) {
  uint8_t scratch[256];
  while (n > 0) {
    int32_t k = n < 256 ? static_cast<int32_t>(n) : 256;
    if (!read_exact(scratch, k, handle)) return false;
    n -= k;
  }
  return true;
}

// Closes a file that was written: false when some of its bytes did not reach
// the file (a full disk shows only when the stream's buffer is flushed).
bool close_written(cbuffer *file) {
  bool ok = file && !(file->mode == CBUFFER_STDIO && file->file &&
                      (std::fflush(file->file) != 0 || std::ferror(file->file)));
  brel_fclose(file);
  return ok;
}

// The shared ending of a refused picture file.
cbitmap *refuse(cbuffer *handle, cbitmap *bmp) {
  brel_debug("failed\n");
  brel_destroy_bitmap(bmp);
  brel_fclose(handle);
  return nullptr;
}

}  // namespace

// ---- PNG -------------------------------------------------------------------

unsigned LodePNG_decode_brel_file(unsigned char **pixels, unsigned *width, unsigned *height, cbuffer *handle,
                                  int colour_type, unsigned bit_depth) {
  *pixels = nullptr;
  *width = *height = 0;
  if (!handle) return BREL_PNG_NO_HANDLE;
  if (handle->mode == CBUFFER_MEMORY) {
    handle->position = 0;
    return decode_memory(pixels, width, height, handle->data, handle->data ? handle->length : 0, colour_type,
                         bit_depth);
  }
  if (handle->mode != CBUFFER_STDIO || !handle->file) return BREL_PNG_NO_HANDLE;
  long size = std::fseek(handle->file, 0, SEEK_END) == 0 ? std::ftell(handle->file) : 0;
  if (size > BREL_PNG_MAX_FILE) return BREL_PNG_FILE_TOO_LARGE;
  if (size < 0) size = 0;
  std::rewind(handle->file);
  uint8_t *data = static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(size)));
  if (!data) return LODEPNG_ALLOC_FAILED;
  int32_t got = brel_fread(data, 1, static_cast<int32_t>(size), handle);
  unsigned error = decode_memory(pixels, width, height, data, got > 0 ? got : 0, colour_type, bit_depth);
  brel_free(data);
  return error;
}

unsigned brel_decode_png_memory(unsigned char **pixels, unsigned *width, unsigned *height,
                                const uint8_t *data, size_t size, int colour_type, unsigned bit_depth,
                                unsigned want_width, unsigned want_height) {
  *width = *height = 0;
  return decode_memory(pixels, width, height, data, data ? size : 0, colour_type, bit_depth, want_width,
                       want_height);
}

unsigned LodePNG_decode32_brel_file(unsigned char **pixels, unsigned *width, unsigned *height,
                                    cbuffer *handle) {
  return LodePNG_decode_brel_file(pixels, width, height, handle, LCT_RGBA, 8);
}

cbitmap *brel_load_png_from_file(cbuffer *handle) {
  if (!handle) return nullptr;
  unsigned char *pixels = nullptr;
  unsigned w = 0, h = 0;
  if (LodePNG_decode32_brel_file(&pixels, &w, &h, handle) != 0) return nullptr;
  cbitmap *bmp = side_ok(w) && side_ok(h)
                     ? brel_create_bitmap(static_cast<int32_t>(w), static_cast<int32_t>(h), 32)
                     : nullptr;
  if (bmp) {
    std::memcpy(bmp->pixels, pixels, size_t{w} * h * 4);
    swap_red_blue(bmp->pixels, size_t{w} * h);
  }
  std::free(pixels);
  return bmp;
}

cbitmap *brel_load_png(const char *path) {
  cbuffer *handle = brel_fopen(path, "rb");
  if (!handle) return nullptr;
  cbitmap *bmp = brel_load_png_from_file(handle);
  brel_fclose(handle);  // leaves a file of the virtual disk open
  return bmp;
}

unsigned brel_encode_png(const cbitmap *bmp, unsigned char **png, size_t *size) {
  *png = nullptr;
  *size = 0;
  if (!bmp) return LODEPNG_CANNOT_WRITE;
  cbitmap *copy = brel_create_bitmap(bmp->width, bmp->height, 32);
  if (!copy) return LODEPNG_ALLOC_FAILED;
  if (bmp->bpp == 32) brel_blit(bmp, copy, 0, 0, 0, 0, bmp->width, bmp->height);
  else if (bmp->bpp == 8) brel_convert_bitmap(bmp, copy, brel_palette);
  swap_red_blue(copy->pixels, size_t(copy->width) * copy->height);
  const unsigned result = lodepng_encode32(png, size, copy->pixels, copy->width, copy->height);
  brel_destroy_bitmap(copy);
  if (result) {
    std::free(*png);
    *png = nullptr;
    *size = 0;
  }
  return result;
}

namespace {

// Encodes the bitmap, hands the PNG's bytes to write (true when they reached
// the file whole) and logs the result line of every PNG the player writes.
template <typename Write>
int save_png_with(const char *path, const cbitmap *bmp, Write write) {
  unsigned char *png = nullptr;
  size_t size = 0;
  unsigned result = path ? brel_encode_png(bmp, &png, &size) : LODEPNG_CANNOT_WRITE;
  if (!result && (size > INT32_MAX || !write(png, static_cast<int32_t>(size)))) result = LODEPNG_CANNOT_WRITE;
  std::free(png);
  brel_debugf("brel_save_png result: %d  file: %s\n", static_cast<int>(result), path ? path : "");
  return static_cast<int>(result);
}

}  // namespace

int brel_save_png(const char *path, const cbitmap *bmp) {
  return save_png_with(path, bmp, [path](const unsigned char *png, int32_t size) {
    cbuffer *file = brel_fopen(path, "wb");
    bool written = file && write_exact(png, size, file);
    return close_written(file) && written;
  });
}

int brel_replace_png(const char *path, const cbitmap *bmp) {
  return save_png_with(path, bmp, [path](const unsigned char *png, int32_t size) {
    return brel_replace_file(path, png, size) == 0;
  });
}

// ---- TGA -------------------------------------------------------------------

cpalette *get_tga_palette() { return &tga_palette_0; }

int brel_save_tga(const char *path, const cbitmap *bmp) {
  brel_debugf("brel_save_tga %s\n", path ? path : "");
  if (!bmp || !bmp->rows || (bmp->bpp != 8 && bmp->bpp != 32)) return 1;
  if (bmp->width > 0xFFFF || bmp->height > 0xFFFF) return 1;  // beyond the header's 16-bit sides
  cbuffer *file = path ? brel_fopen(path, "wb") : nullptr;
  if (!file) return 1;
  const bool mapped = bmp->bpp == 8;
  uint8_t header[18] = {};
  header[1] = mapped ? 1 : 0;
  header[2] = mapped ? 1 : 2;
  put16(header + 5, mapped ? 256 : 0);
  header[7] = mapped ? 24 : 0;
  put16(header + 12, bmp->width);
  put16(header + 14, bmp->height);
  header[16] = static_cast<uint8_t>(bmp->bpp);
  bool ok = write_exact(header, 18, file);
  if (mapped) {
    uint8_t map[768] = {};
    if (brel_palette)
      for (int i = 0; i < 256; i++) {
        map[3 * i] = brel_palette->rgb[3 * i + 2];
        map[3 * i + 1] = brel_palette->rgb[3 * i + 1];
        map[3 * i + 2] = brel_palette->rgb[3 * i];
      }
    ok = ok && write_exact(map, 768, file);
  }
  // Bottom row first; a 32-bit pixel's bytes in memory are B, G, R, A.
  const int32_t row_bytes = bmp->width * (bmp->bpp / 8);
  for (int32_t y = bmp->height - 1; ok && y >= 0; y--) ok = write_exact(bmp->rows[y], row_bytes, file);
  if (!close_written(file) || !ok) return 1;
  brel_debugf("saved %s\n", path);
  return 0;
}

cbitmap *brel_load_tga(const char *path) {
  brel_debugf("brel_load_tga %s ", path ? path : "");
  cbuffer *file = path ? brel_fopen(path, "rb") : nullptr;
  if (!file) {
    brel_debug("not found\n");
    return nullptr;
  }
  uint8_t header[18] = {};
  bool complete = read_exact(header, 18, file);
  const int image_type = header[2], map_type = header[1];
  brel_debugf("[%d %d]", image_type, map_type);
  // Only uncompressed colour-mapped (1) and true-colour (2) pictures.
  if (!complete || image_type == 0 || image_type > 2) return refuse(file, nullptr);
  const int32_t map_length = u16_at(header + 5), entry_bits = header[7];
  const int32_t width = u16_at(header + 12), height = u16_at(header + 14), depth = header[16];
  const bool top_first = header[17] & 0x20;
  if (!skip_exact(header[0], file)) return refuse(file, nullptr);
  if (depth != 8 && depth != 32) return refuse(file, nullptr);
  if (width == 0 || height == 0) return refuse(file, nullptr);
  // A header whose colour map and pixels are not in the file is refused
  // before a bitmap of its size is made.
  const int64_t map_bytes = int64_t{map_length} * ((entry_bits + 7) / 8);
  if (brel_bytes_left(file) < map_bytes + int64_t{width} * height * (depth / 8)) return refuse(file, nullptr);
  cbitmap *bmp = brel_create_bitmap(width, height, depth);
  if (!bmp) return refuse(file, nullptr);

  // 24-bit entries fill the TGA palette (256 fit; the rest are read past).
  // Entries of other sizes are skipped so that the pixels are read from
  // where they are.
  for (int32_t i = 0; i < map_length; i++) {
    if (entry_bits != 24) {
      if (!skip_exact(int64_t{map_length} * ((entry_bits + 7) / 8), file)) return refuse(file, bmp);
      break;
    }
    uint8_t bgr[3];
    if (!read_exact(bgr, 3, file)) return refuse(file, bmp);
    if (i < 256) {
      tga_palette_0.rgb[3 * i] = bgr[2];
      tga_palette_0.rgb[3 * i + 1] = bgr[1];
      tga_palette_0.rgb[3 * i + 2] = bgr[0];
    }
  }
  // 32-bit pixels are stored B, G, R, A: the bitmap's own byte order.
  const int32_t row_bytes = width * (depth / 8);
  for (int32_t r = 0; r < height; r++) {
    int32_t y = top_first ? r : height - 1 - r;
    if (!read_exact(bmp->rows[y], row_bytes, file)) return refuse(file, bmp);
  }
  brel_fclose(file);
  brel_debug("ok\n");
  return bmp;
}

// ---- BMP -------------------------------------------------------------------

int brel_save_bmp(const char *path, const cbitmap *bmp) {
  brel_debugf("brel_save_bmp %s\n", path ? path : "");
  if (!bmp || !bmp->rows || bmp->bpp != 32) return 1;
  cbuffer *file = path ? brel_fopen(path, "wb") : nullptr;
  if (!file) return 1;
  const uint32_t row_size = (static_cast<uint32_t>(bmp->width) * 3 + 3) & ~3u;
  const uint32_t image_size = row_size * static_cast<uint32_t>(bmp->height);
  uint8_t header[54] = {'B', 'M'};
  put32(header + 2, 54 + image_size);
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, bmp->width);
  put32(header + 22, bmp->height);
  put16(header + 26, 1);
  put16(header + 28, 24);
  put32(header + 34, image_size);
  put32(header + 38, 2834);
  put32(header + 42, 2834);
  bool ok = write_exact(header, 54, file);
  uint8_t *row = static_cast<uint8_t *>(brel_malloc(row_size));
  ok = ok && row;
  for (int32_t y = bmp->height - 1; ok && y >= 0; y--) {
    for (int32_t x = 0; x < bmp->width; x++) {
      uint32_t v = static_cast<uint32_t>(brel_getpixel(bmp, x, y));
      row[3 * x] = static_cast<uint8_t>(v);
      row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
    }
    ok = write_exact(row, static_cast<int32_t>(row_size), file);
  }
  brel_free(row);
  return close_written(file) && ok ? 0 : 1;
}

cbitmap *brel_load_bmp(const char *path) {
  brel_debugf("brel_load_bmp %s ", path ? path : "");
  cbuffer *file = path ? brel_fopen(path, "rb") : nullptr;
  if (!file) {
    brel_debug("not found\n");
    return nullptr;
  }
  uint8_t header[54];
  if (!read_exact(header, 54, file) || header[0] != 'B' || header[1] != 'M') return refuse(file, nullptr);
  const uint32_t data_offset = u32_at(header + 10);
  const int32_t width = static_cast<int32_t>(u32_at(header + 18)),
                height = static_cast<int32_t>(u32_at(header + 22));
  if (u16_at(header + 28) != 24 || u32_at(header + 30) != 0 || u32_at(header + 46) != 0)
    return refuse(file, nullptr);
  // Positive heights only: rows are stored bottom row first.
  if (width <= 0 || height <= 0) return refuse(file, nullptr);
  // Pixels start at the data offset (54 behind the plain 40-byte header;
  // further behind a longer header).
  if (data_offset > 54 && !skip_exact(data_offset - 54, file)) return refuse(file, nullptr);
  // Every row but the last needs its padding; pixels that are not in the file
  // are refused before a bitmap of that size is made.
  // Compared by division: the bytes that the largest sides need are past
  // what 64 bits hold.
  const int64_t row_bytes = (int64_t{width} * 3 + 3) & ~int64_t{3};
  const int64_t left = brel_bytes_left(file), last_row = int64_t{width} * 3;
  if (left < last_row || (left - last_row) / row_bytes < height - 1) return refuse(file, nullptr);
  // A bitmap the allocator gives has rows of at most a gigabyte, so that its
  // file rows fit 32 bits.
  cbitmap *bmp = brel_create_bitmap(width, height, 32);
  uint8_t *row = bmp ? static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(row_bytes))) : nullptr;
  if (!row) return refuse(file, bmp);
  const int32_t row_size = static_cast<int32_t>(row_bytes);
  for (int32_t r = 0; r < height; r++) {
    // The last row's padding may be missing at the end of the file.
    if (brel_fread(row, 1, row_size, file) < width * 3) {
      brel_free(row);
      return refuse(file, bmp);
    }
    uint32_t *dst = reinterpret_cast<uint32_t *>(bmp->rows[height - 1 - r]);
    for (int32_t x = 0; x < width; x++) dst[x] = row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x];
  }
  brel_free(row);
  brel_fclose(file);
  brel_debug("ok\n");
  return bmp;
}

cbitmap *brel_load_image(const char *path) {
  cbitmap *bmp = brel_load_bmp(path);
  return bmp ? bmp : brel_load_tga(path);
}
