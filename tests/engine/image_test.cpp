// Picture files: PNG, TGA and BMP, and a fuzz run over broken files.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/video.h"
#include "fake_app.h"
#include "tests/engine/crafted_png.h"

namespace {

using bytes = std::vector<uint8_t>;

struct bitmap_ptr {
  cbitmap *b;
  explicit bitmap_ptr(cbitmap *bmp) : b(bmp) {}
  ~bitmap_ptr() { brel_destroy_bitmap(b); }
  cbitmap *operator->() const { return b; }
  operator cbitmap *() const { return b; }
};

uint32_t &px32(cbitmap *b, int x, int y) { return reinterpret_cast<uint32_t *>(b->rows[y])[x]; }

// An RGBA PNG made by the library itself.
bytes encode_png(const bytes &rgba, unsigned w, unsigned h) {
  unsigned char *out = nullptr;
  size_t size = 0;
  EXPECT_EQ(lodepng_encode32(&out, &size, rgba.data(), w, h), 0u);
  bytes png(out, out + size);
  std::free(out);
  return png;
}

bytes read_bytes(const std::string &path) {
  bytes b;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return b;
}

void write_bytes(const std::string &path, const bytes &b) {
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// Stores bytes as a file of the virtual disk.
void put_on_vdisk(const char *name, const bytes &b) {
  cbuffer *f = brel_fopen_vdisk(name, "wb");
  ASSERT_NE(f, nullptr);
  brel_fwrite(b.data(), 1, static_cast<int32_t>(b.size()), f);
}

cbitmap *load_png_bytes(const bytes &b) {
  cbuffer *h = brel_fopen_memory(const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size()));
  cbitmap *bmp = brel_load_png_from_file(h);
  brel_fclose(h);
  return bmp;
}

// Recomputes the CRC of every whole chunk, so that a mutated PNG reaches the
// decoder's later stages instead of failing its checksums.
void fix_crcs(bytes &png) {
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    uint32_t length = png[pos] << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
    if (length > png.size() - pos - 12) break;
    uint32_t crc = lodepng_crc32(&png[pos + 4], length + 4);
    for (int i = 0; i < 4; i++) png[pos + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    pos += 12 + length;
  }
}

class Image : public ::testing::Test {
 protected:
  temp_folder scratch;
  std::string dir = scratch.path;
  void SetUp() override { brel_video_init(); }
  void TearDown() override { brel_video_exit(); }
  std::string path(const char *name) { return dir + "/" + name; }
};

TEST_F(Image, PngLoadsAsEngineColours) {
  bytes png = encode_png({255, 0, 0, 255, 0, 0, 255, 128}, 2, 1);
  bitmap_ptr b(load_png_bytes(png));
  ASSERT_NE(b.b, nullptr);
  EXPECT_EQ(b->bpp, 32);
  EXPECT_EQ(px32(b, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(px32(b, 1, 0), 0x800000FFu);

  // From a stdio file, read from its start whatever its position, and by name.
  write_bytes(path("a.png"), png);
  cbuffer *f = brel_fopen(path("a.png").c_str(), "rb");
  brel_fgetc(f);
  bitmap_ptr c(brel_load_png_from_file(f));
  brel_fclose(f);
  ASSERT_NE(c.b, nullptr);
  EXPECT_EQ(px32(c, 1, 0), 0x800000FFu);
  bitmap_ptr d(brel_load_png(path("a.png").c_str()));
  ASSERT_NE(d.b, nullptr);
  EXPECT_EQ(px32(d, 0, 0), 0xFFFF0000u);
}

TEST_F(Image, PngFromTheVirtualDisk) {
  put_on_vdisk("only_here.png", encode_png({1, 2, 3, 4}, 1, 1));
  bitmap_ptr b(brel_load_png("carts/only_here.png"));
  ASSERT_NE(b.b, nullptr);
  EXPECT_EQ(px32(b, 0, 0), 0x04010203u);
  EXPECT_NE(brel_fopen_vdisk("only_here.png", "rb"), nullptr) << "the disk keeps its file";
  EXPECT_EQ(brel_load_png(path("missing.png").c_str()), nullptr);
}

TEST_F(Image, PngSizeLimitsAndErrorCodes) {
  unsigned char *pixels = reinterpret_cast<unsigned char *>(1);
  unsigned w = 1, h = 1;
  EXPECT_EQ(LodePNG_decode32_brel_file(&pixels, &w, &h, nullptr), 100u);
  EXPECT_EQ(pixels, nullptr);

  // 16385 x 1 is one column too wide; 16384 x 1 loads.
  EXPECT_EQ(load_png_bytes(encode_png(bytes(16385 * 4, 7), 16385, 1)), nullptr);
  bitmap_ptr ok(load_png_bytes(encode_png(bytes(16384 * 4, 7), 16384, 1)));
  EXPECT_NE(ok.b, nullptr);

  // A header claiming 16385 x 16385 is refused before any decoding.
  bytes big = encode_png({0, 0, 0, 0}, 1, 1);
  for (int i : {16, 20}) big[i] = 0, big[i + 1] = 0, big[i + 2] = 0x40, big[i + 3] = 0x01;
  fix_crcs(big);
  cbuffer *m = brel_fopen_memory(big.data(), static_cast<int32_t>(big.size()));
  EXPECT_EQ(LodePNG_decode32_brel_file(&pixels, &w, &h, m), static_cast<unsigned>(BREL_PNG_BAD_SIZE));
  brel_fclose(m);

  // A stdio file over 256 MiB (sparse) is refused without being read.
  std::string huge = path("huge.png");
  write_bytes(huge, encode_png({0, 0, 0, 0}, 1, 1));
  ASSERT_EQ(truncate(huge.c_str(), 0x10000001), 0);
  cbuffer *f = brel_fopen(huge.c_str(), "rb");
  EXPECT_EQ(LodePNG_decode32_brel_file(&pixels, &w, &h, f), 333u);
  brel_fclose(f);
  EXPECT_EQ(brel_load_png(huge.c_str()), nullptr);
}

// Decoding with a wanted size: a header of any other width or height is
// refused with BREL_PNG_BAD_SIZE and no pixels; without one any size within
// the limits decodes.
TEST_F(Image, PngDecodesOnlyAtTheSizeItIsWanted) {
  struct wanted_case {
    const char *name;
    unsigned width, height, want_width, want_height;
    unsigned error;
  };
  const wanted_case cases[] = {
      {"the wanted size", 128, 128, 128, 128, 0},
      {"half the wanted height", 128, 64, 128, 128, BREL_PNG_BAD_SIZE},
      {"one row more than wanted", 128, 129, 128, 128, BREL_PNG_BAD_SIZE},
      {"half the wanted width", 64, 128, 128, 128, BREL_PNG_BAD_SIZE},
      {"width and height exchanged", 64, 32, 32, 64, BREL_PNG_BAD_SIZE},
      {"no size wanted", 128, 64, 0, 0, 0},
  };
  for (const wanted_case &c : cases) {
    bytes rgba(size_t(c.width) * c.height * 4);
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i * 7);
    const bytes png = encode_png(rgba, c.width, c.height);
    unsigned char *pixels = reinterpret_cast<unsigned char *>(1);
    unsigned w = 0, h = 0;
    EXPECT_EQ(brel_decode_png_memory(&pixels, &w, &h, png.data(), png.size(), LCT_RGBA, 8, c.want_width,
                                     c.want_height),
              c.error)
        << c.name;
    if (c.error) {
      EXPECT_EQ(pixels, nullptr) << c.name;
    } else {
      ASSERT_NE(pixels, nullptr) << c.name;
      EXPECT_EQ(w, c.width) << c.name;
      EXPECT_EQ(h, c.height) << c.name;
      EXPECT_EQ(bytes(pixels, pixels + rgba.size()), rgba) << c.name;
    }
    std::free(pixels);
  }
}

// Text and colour-profile chunks are never inflated: a picture carrying
// ones that inflate far past what any reader keeps loads as its pixels
// alone. A critical chunk the decoder does not know still refuses it.
TEST_F(Image, PngReadsOnlyItsPictureChunks) {
  const bytes pixels = {255, 0, 0, 255, 0, 0, 255, 128};
  const bytes plain = encode_png(pixels, 2, 1);
  const std::string png(plain.begin(), plain.end());
  struct chunk_case {
    const char *what;
    std::string chunks;
    bool loads;
  };
  const chunk_case cases[] = {
      {"a text inflating to 17 MiB", crafted::ztxt(17 << 20), true},
      {"three texts of 6 MiB each", crafted::ztxt(6 << 20) + crafted::ztxt(6 << 20) + crafted::ztxt(6 << 20),
       true},
      {"a colour profile inflating to 17 MiB", crafted::iccp(17 << 20), true},
      {"a plain text", crafted::chunk("tEXt", std::string("Title\0x", 7)), true},
      {"an unknown critical chunk", crafted::chunk("QUUX", "x"), false},
  };
  for (const chunk_case &c : cases) {
    const std::string file = crafted::with_chunks_after_header(png, c.chunks);
    bitmap_ptr b(load_png_bytes(bytes(file.begin(), file.end())));
    ASSERT_EQ(b.b != nullptr, c.loads) << c.what;
    if (!b.b) continue;
    EXPECT_EQ(px32(b, 0, 0), 0xFFFF0000u) << c.what;
    EXPECT_EQ(px32(b, 1, 0), 0x800000FFu) << c.what;
  }
}

// The image data may inflate to what the header implies and no further:
// the inflater gives up once it passes that (LodePNG's 109), instead of
// inflating everything and only then finding the size wrong (91). Every
// layout the limit is computed for still loads whole.
TEST_F(Image, PngImageDataInflatesNoFurtherThanItsHeaderImplies) {
  const std::string bomb = crafted::idat_bomb(1024, 544, uint64_t(256) << 20);
  unsigned char *pixels = nullptr;
  unsigned w = 0, h = 0;
  cbuffer *m = brel_fopen_memory(const_cast<char *>(bomb.data()), static_cast<int32_t>(bomb.size()));
  EXPECT_EQ(LodePNG_decode32_brel_file(&pixels, &w, &h, m), 109u);
  brel_fclose(m);
  EXPECT_EQ(pixels, nullptr);

  struct layout {
    unsigned w, h;
    LodePNGColorType type;
    unsigned depth, interlace;
  };
  const layout layouts[] = {
      {13, 7, LCT_RGBA, 8, 1}, {5, 3, LCT_PALETTE, 4, 1}, {9, 9, LCT_GREY, 1, 1},
      {3, 5, LCT_RGB, 16, 0},  {1, 1, LCT_GREY, 2, 1},    {17, 2, LCT_GREY_ALPHA, 8, 0},
  };
  for (const layout &l : layouts) {
    bytes rgba(size_t(l.w) * l.h * 4);
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = static_cast<uint8_t>(i * 53 % 255);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i + 3] = 255;
    if (l.type == LCT_PALETTE || l.type == LCT_GREY)
      for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = (i / 4) % 2 ? 255 : 0;
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = l.type;
    state.info_png.color.bitdepth = l.depth;
    state.info_png.interlace_method = l.interlace;
    state.encoder.auto_convert = 0;
    if (l.type == LCT_PALETTE) {
      lodepng_palette_add(&state.info_png.color, 0, 0, 0, 255);
      lodepng_palette_add(&state.info_png.color, 255, 255, 255, 255);
    }
    unsigned char *out = nullptr;
    size_t size = 0;
    ASSERT_EQ(lodepng_encode(&out, &size, rgba.data(), l.w, l.h, &state), 0u) << l.w << "x" << l.h;
    lodepng_state_cleanup(&state);
    const bytes png(out, out + size);
    std::free(out);
    unsigned char *want = nullptr, *got = nullptr;
    unsigned ww = 0, wh = 0, gw = 0, gh = 0;
    ASSERT_EQ(lodepng_decode32(&want, &ww, &wh, png.data(), png.size()), 0u);
    m = brel_fopen_memory(const_cast<uint8_t *>(png.data()), static_cast<int32_t>(png.size()));
    EXPECT_EQ(LodePNG_decode32_brel_file(&got, &gw, &gh, m), 0u) << l.w << "x" << l.h << " type " << l.type;
    brel_fclose(m);
    if (got) {
      EXPECT_EQ(std::memcmp(want, got, size_t(ww) * wh * 4), 0) << l.w << "x" << l.h;
    }
    std::free(want);
    std::free(got);
  }
}

TEST_F(Image, PngSaveAndRoundTrip) {
  // Entry i = (i, 9, i) over the grey ramp.
  for (int i = 0; i < 256; i++) brel_palette->rgb[3 * i + 1] = 9;
  // 8-bit: index 0 becomes transparent with entry 0's colour, others opaque.
  bitmap_ptr b8(brel_create_bitmap(2, 1, 8));
  b8->rows[0][1] = 3;
  ASSERT_EQ(brel_save_png(path("p8.png").c_str(), b8), 0);
  unsigned char *rgba = nullptr;
  unsigned w, h;
  ASSERT_EQ(lodepng_decode32_file(&rgba, &w, &h, path("p8.png").c_str()), 0u);
  EXPECT_EQ(bytes(rgba, rgba + 8), (bytes{0, 9, 0, 0, 3, 9, 3, 255}));
  std::free(rgba);
  bitmap_ptr back8(brel_load_png(path("p8.png").c_str()));
  ASSERT_NE(back8.b, nullptr);
  EXPECT_EQ(px32(back8, 1, 0), 0xFF030903u);

  // 32-bit: every value comes back, alpha included.
  bitmap_ptr b32(brel_create_bitmap(3, 2, 32));
  const uint32_t values[6] = {0xFF102030, 0x00000000, 0x80FFFFFF, 0x01020304, 0xFEDCBA98, 0x7F00FF00};
  for (int i = 0; i < 6; i++) px32(b32, i % 3, i / 3) = values[i];
  ASSERT_EQ(brel_save_png(path("p32.png").c_str(), b32), 0);
  bitmap_ptr back32(brel_load_png(path("p32.png").c_str()));
  ASSERT_NE(back32.b, nullptr);
  for (int i = 0; i < 6; i++) EXPECT_EQ(px32(back32, i % 3, i / 3), values[i]) << i;

  EXPECT_NE(brel_save_png(path("no/such/folder/x.png").c_str(), b32), 0) << "a failed write is reported";
  EXPECT_NE(brel_save_png("/dev/full", b32), 0) << "bytes that never reach the disk too";
  EXPECT_EQ(brel_save_tga("/dev/full", b32), 1);
  EXPECT_EQ(brel_save_bmp("/dev/full", b32), 1);
  EXPECT_NE(brel_save_png(path("n.png").c_str(), nullptr), 0);
}

TEST_F(Image, BmpRowsArePaddedAndReadBackWithoutAlpha) {
  bitmap_ptr b(brel_create_bitmap(3, 2, 32));
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) px32(b, x, y) = 0xFF000000u | (x * 40 + y) << 16 | (x + 7) << 8 | (y * 99);
  ASSERT_EQ(brel_save_bmp(path("a.bmp").c_str(), b), 0);
  bytes file = read_bytes(path("a.bmp"));
  ASSERT_EQ(file.size(), 54u + 2 * 12);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[10], 54);
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(file[34], 24) << "image size: row size x height";
  EXPECT_EQ(bytes(file.begin() + 54 + 9, file.begin() + 54 + 12), (bytes{0, 0, 0})) << "padding";
  EXPECT_EQ(file[54 + 2], 1) << "bottom row first: red of (0, 1)";

  bitmap_ptr back(brel_load_bmp(path("a.bmp").c_str()));
  ASSERT_NE(back.b, nullptr);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(px32(back, x, y), px32(b, x, y) & 0x00FFFFFF) << x << "," << y;
  bitmap_ptr any(brel_load_image(path("a.bmp").c_str()));
  EXPECT_NE(any.b, nullptr);

  // A longer header: the pixels start at the data offset.
  bytes longer(file.begin(), file.begin() + 54);
  longer.insert(longer.end(), 84, 0xEE);
  longer.insert(longer.end(), file.begin() + 54, file.end());
  longer[10] = 138;
  write_bytes(path("long.bmp"), longer);
  bitmap_ptr shifted(brel_load_bmp(path("long.bmp").c_str()));
  ASSERT_NE(shifted.b, nullptr);
  EXPECT_EQ(px32(shifted, 2, 1), px32(b, 2, 1) & 0x00FFFFFF);

  // Clipped pixels are written as 0; 8-bit bitmaps are refused.
  brel_set_clip(b, 1, 0, 3, 2);
  ASSERT_EQ(brel_save_bmp(path("c.bmp").c_str(), b), 0);
  EXPECT_EQ(read_bytes(path("c.bmp"))[54 + 2], 0);
  bitmap_ptr b8(brel_create_bitmap(2, 2, 8));
  EXPECT_EQ(brel_save_bmp(path("e.bmp").c_str(), b8), 1);
  EXPECT_EQ(brel_save_bmp(path("no/such/e.bmp").c_str(), b), 1);
}

TEST_F(Image, TgaRoundTripsAndLayout) {
  for (int i = 0; i < 256; i++)
    brel_palette->rgb[3 * i] = static_cast<uint8_t>(i),
                          brel_palette->rgb[3 * i + 2] = static_cast<uint8_t>(255 - i);
  bitmap_ptr b8(brel_create_bitmap(3, 2, 8));
  b8->rows[0][0] = 1;
  b8->rows[1][2] = 200;
  ASSERT_EQ(brel_save_tga(path("a.tga").c_str(), b8), 0);
  bytes file = read_bytes(path("a.tga"));
  ASSERT_EQ(file.size(), 18u + 768 + 6);
  EXPECT_EQ(bytes(file.begin(), file.begin() + 18),
            (bytes{0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0}));
  EXPECT_EQ(bytes(file.begin() + 18 + 3, file.begin() + 18 + 6), (bytes{254, 1, 1})) << "entry 1 as B, G, R";
  EXPECT_EQ(file[18 + 768 + 2], 200) << "bottom row first";
  std::memset(get_tga_palette(), 0, sizeof(cpalette));
  bitmap_ptr back8(brel_load_tga(path("a.tga").c_str()));
  ASSERT_NE(back8.b, nullptr);
  EXPECT_EQ(back8->bpp, 8);
  EXPECT_EQ(back8->rows[0][0], 1);
  EXPECT_EQ(back8->rows[1][2], 200);
  EXPECT_EQ(get_tga_palette()->rgb[3], 1);
  EXPECT_EQ(get_tga_palette()->rgb[5], 254);

  bitmap_ptr b32(brel_create_bitmap(2, 2, 32));
  px32(b32, 0, 0) = 0x80112233;
  px32(b32, 1, 1) = 0xFF445566;
  ASSERT_EQ(brel_save_tga(path("b.tga").c_str(), b32), 0);
  bitmap_ptr back32(brel_load_image(path("b.tga").c_str()));  // not a BMP: read as a TGA
  ASSERT_NE(back32.b, nullptr);
  EXPECT_EQ(px32(back32, 0, 0), 0x80112233u);
  EXPECT_EQ(px32(back32, 1, 1), 0xFF445566u);

  // Top row first when the descriptor says so.
  bytes top = read_bytes(path("b.tga"));
  top[17] = 0x20;
  write_bytes(path("top.tga"), top);
  bitmap_ptr flipped(brel_load_tga(path("top.tga").c_str()));
  ASSERT_NE(flipped.b, nullptr);
  EXPECT_EQ(px32(flipped, 0, 1), 0x80112233u);

  bitmap_ptr b16(brel_create_bitmap(2, 2, 16));
  EXPECT_EQ(brel_save_tga(path("c.tga").c_str(), b16), 1);
  EXPECT_EQ(brel_save_tga(path("c.tga").c_str(), nullptr), 1);
}

TEST_F(Image, TgaColourMapsOfOtherShapes) {
  // 300 entries of 24 bits: 256 are kept, the rest read past.
  bytes t = {0, 1, 1, 0, 0, 0x2C, 0x01, 24, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0};
  for (int i = 0; i < 300; i++) t.insert(t.end(), {static_cast<uint8_t>(i), 0, 0});
  t.push_back(42);
  write_bytes(path("many.tga"), t);
  bitmap_ptr many(brel_load_tga(path("many.tga").c_str()));
  ASSERT_NE(many.b, nullptr);
  EXPECT_EQ(many->rows[0][0], 42);
  EXPECT_EQ(get_tga_palette()->rgb[3 * 255 + 2], 255);
  // Entries of 32 bits are skipped, not read as pixels.
  bytes s = {0, 1, 1, 0, 0, 2, 0, 32, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, 1, 1, 1, 1, 2, 2, 2, 2, 43};
  write_bytes(path("wide.tga"), s);
  bitmap_ptr wide(brel_load_tga(path("wide.tga").c_str()));
  ASSERT_NE(wide.b, nullptr);
  EXPECT_EQ(wide->rows[0][0], 43);
}

TEST_F(Image, RefusedFilesAreLogged) {
  std::string log_path = path("log.txt");
  FILE *log = std::fopen(log_path.c_str(), "w");
  FILE *saved = brel_state.log[0];
  brel_state.log[0] = log;
  bytes rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0, 1, 2, 3, 4, 5};
  write_bytes(path("rle.tga"), rle);
  EXPECT_EQ(brel_load_tga(path("rle.tga").c_str()), nullptr);
  EXPECT_EQ(brel_load_tga(path("none.tga").c_str()), nullptr);
  brel_state.log[0] = saved;
  std::fclose(log);
  std::string text;
  for (uint8_t c : read_bytes(log_path)) text += static_cast<char>(c);
  EXPECT_NE(text.find("rle.tga [10 0]failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("none.tga not found\n"), std::string::npos) << text;
}

// Writes bytes where each loader will find them and loads them.
cbitmap *load_as(int format, const bytes &b) {
  if (format == 0) return load_png_bytes(b);
  const char *name = format == 1 ? "fuzz.tga" : "fuzz.bmp";
  cbuffer *f = brel_fopen_vdisk(name, "wb");
  brel_fwrite(b.data(), 1, static_cast<int32_t>(b.size()), f);
  return format == 1 ? brel_load_tga(name) : brel_load_bmp(name);
}

// Valid files of each format to start from.
std::vector<bytes> seed_files(const std::string &dir) {
  bytes rgba;
  for (int i = 0; i < 5 * 4 * 4; i++) rgba.push_back(static_cast<uint8_t>(i * 37));
  bytes png = encode_png(rgba, 5, 4);
  bitmap_ptr b32(brel_create_bitmap(5, 4, 32)), b8(brel_create_bitmap(5, 4, 8));
  for (int i = 0; i < 20; i++) px32(b32, i % 5, i / 5) = 0x01000000u * i + i * 0x10203, b8->pixels[i] = i;
  brel_save_tga((dir + "/s32.tga").c_str(), b32);
  brel_save_tga((dir + "/s8.tga").c_str(), b8);
  brel_save_bmp((dir + "/s.bmp").c_str(), b32);
  return {png, read_bytes(dir + "/s32.tga"), read_bytes(dir + "/s8.tga"), read_bytes(dir + "/s.bmp")};
}

TEST_F(Image, TruncatedFilesAreRefused) {
  std::vector<bytes> seeds = seed_files(dir);
  const int formats[] = {0, 1, 1, 2};
  for (size_t s = 0; s < seeds.size(); s++) {
    cbitmap *whole = load_as(formats[s], seeds[s]);
    ASSERT_NE(whole, nullptr) << "seed " << s;
    brel_destroy_bitmap(whole);
    // A BMP whose last row lacks only its padding byte still loads.
    const size_t end = formats[s] == 2 ? seeds[s].size() - 1 : seeds[s].size();
    for (size_t n = 0; n < end; n++) {
      bytes cut(seeds[s].begin(), seeds[s].begin() + n);
      cbitmap *b = load_as(formats[s], cut);
      EXPECT_EQ(b, nullptr) << "seed " << s << " cut to " << n << " bytes";
      brel_destroy_bitmap(b);
    }
  }
}

TEST_F(Image, HeadersPromisingMissingPixelsAreRefused) {
  // 16000 x 16000 pictures (a gigabyte as a bitmap) in files that hold a
  // header and a few bytes: refused from the header and the file's length.
  bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 32, 0, 1, 2, 3, 4};
  EXPECT_EQ(load_as(1, tga), nullptr);
  bytes bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[26] = 1, bmp[28] = 24;
  bmp[18] = 0x80, bmp[19] = 0x3E, bmp[22] = 0x80, bmp[23] = 0x3E;
  bmp.insert(bmp.end(), {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(load_as(2, bmp), nullptr);
  // The largest sides a BMP header holds: the bytes they need are past
  // what 64 bits hold, and still refused.
  bytes huge = bmp;
  huge[18] = huge[19] = huge[20] = huge[22] = huge[23] = huge[24] = 0xFF;
  huge[21] = huge[25] = 0x7F;
  EXPECT_EQ(load_as(2, huge), nullptr);
  // The same headers over a 2 x 1 picture load.
  tga[12] = 2, tga[13] = 0, tga[14] = 1, tga[15] = 0;
  tga.insert(tga.end(), {5, 6, 7, 8});
  bitmap_ptr t(load_as(1, tga));
  ASSERT_NE(t.b, nullptr);
  EXPECT_EQ(px32(t, 1, 0), 0x08070605u);
  bmp[18] = 2, bmp[19] = 0, bmp[22] = 1, bmp[23] = 0;
  bitmap_ptr b(load_as(2, bmp));
  ASSERT_NE(b.b, nullptr);
  EXPECT_EQ(px32(b, 1, 0), 0x00060504u);
  // The side limit is a PNG's: a TGA or BMP one column wider, its pixels
  // there, loads.
  tga[12] = 0x01, tga[13] = 0x40;  // 16385
  tga.resize(18 + 16385 * 4, 9);
  bitmap_ptr wide_tga(load_as(1, tga));
  ASSERT_NE(wide_tga.b, nullptr);
  EXPECT_EQ(px32(wide_tga, 16384, 0), 0x09090909u);
  bmp[18] = 0x01, bmp[19] = 0x40;
  bmp.resize(54 + 16385 * 3, 9);
  bitmap_ptr wide_bmp(load_as(2, bmp));
  ASSERT_NE(wide_bmp.b, nullptr);
  EXPECT_EQ(px32(wide_bmp, 16384, 0), 0x00090909u);
}

TEST_F(Image, MutatedFilesNeverCrash) {
  // A few thousand mutations of each seed: flipped and replaced bytes, cut
  // and repeated tails, big header values; PNG chunks get fresh CRCs half the
  // time so that the decoder's later stages are reached. Whatever loads must
  // be a sane bitmap.
  std::vector<bytes> seeds = seed_files(dir);
  const int formats[] = {0, 1, 1, 2};
  std::mt19937 rng(1234);
  int loaded = 0;
  for (int round = 0; round < 30000; round++) {
    size_t s = round % seeds.size();
    bytes b = seeds[s];
    int edits = 1 + rng() % 4;
    for (int e = 0; e < edits && !b.empty(); e++) {
      size_t at = rng() % b.size();
      switch (rng() % 5) {
        case 0: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: b[at] = static_cast<uint8_t>(rng()); break;
        case 2: b.resize(at); break;
        case 3:
          b.insert(b.begin() + at, b.begin() + at, b.begin() + std::min(b.size(), at + 1 + rng() % 16));
          break;
        case 4:
          b[at] = 0xFF;
          if (at + 1 < b.size()) b[at + 1] = 0x7F;
          break;
      }
    }
    if (formats[s] == 0 && rng() % 2) fix_crcs(b);
    cbitmap *bmp = load_as(formats[s], b);
    if (bmp) {
      loaded++;
      ASSERT_TRUE(bmp->width >= 1 && bmp->width <= 16384 && bmp->height >= 1 && bmp->height <= 16384);
      ASSERT_TRUE(bmp->bpp == 8 || bmp->bpp == 32);
    }
    brel_destroy_bitmap(bmp);
  }
  EXPECT_GT(loaded, 0) << "some mutations still load";
}

}  // namespace
