// PNG carts: the payload in the low bits round trip, every error code from a
// crafted file, the captions and the label, and a mutation loop over the
// reader under the sanitizers.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "engine/video.h"
#include "storage/disk.h"
#include "storage/hooks.h"
#include "tests/engine/crafted_png.h"
#include "tests/storage/storage_support.h"

namespace {

// A palette whose 32 console colours lie far apart, and a font of solid
// 3 x 5 glyphs, so the writer draws labels and captions.
struct picture_env : storage_env {
  cpod *font = brel_create_pod(256);
  picture_env() {
    brel_palette = brel_create_palette();
    for (int k = 0; k < 32; k++) {
      uint8_t *rgb = brel_palette->rgb + 3 * (k < 16 ? k : k + 112);
      rgb[0] = uint8_t(k * 8), rgb[1] = uint8_t(255 - k * 8), rgb[2] = uint8_t(k * 37);
    }
    for (int c = 0; c < 256; c++) {
      cbitmap *glyph = brel_create_bitmap(3, 5, 8);
      std::memset(glyph->pixels, 7, 15);
      cpod_add_item(font, CPOD_BITMAP, glyph);
    }
    active_font = font;
    storage_hooks.png_cart_font = [] { return static_cast<const cpod *>(active_font); };
  }
  ~picture_env() {
    storage_hooks.png_cart_font = [] { return static_cast<const cpod *>(nullptr); };
    active_font = nullptr;
    brel_destroy_pod(font);
    brel_destroy_palette(brel_palette);
    brel_palette = nullptr;
  }
  static cpod *active_font;
};
cpod *picture_env::active_font = nullptr;

struct rgba_picture {
  std::vector<uint8_t> px;
  unsigned w = 0, h = 0;
};

rgba_picture decode(const std::string &png) {
  rgba_picture p;
  unsigned char *out = nullptr;
  EXPECT_EQ(lodepng_decode32(&out, &p.w, &p.h, reinterpret_cast<const uint8_t *>(png.data()), png.size()),
            0u);
  if (out) p.px.assign(out, out + size_t(p.w) * p.h * 4);
  std::free(out);
  return p;
}

std::string encode(const rgba_picture &p) {
  unsigned char *out = nullptr;
  size_t size = 0;
  EXPECT_EQ(lodepng_encode32(&out, &size, p.px.data(), p.w, p.h), 0u);
  std::string png(reinterpret_cast<char *>(out), size);
  std::free(out);
  return png;
}

// The PNG file of a cart as the writer makes it.
std::string png_of(kirna_cart *cart) {
  std::vector<uint8_t> image(CART_IMAGE_SIZE);
  EXPECT_EQ(save_kirna_cart_32k(cart, image.data()), 0);
  uint8_t *png = nullptr;
  int32_t length = 0;
  EXPECT_EQ(encode_kirna_cart_png(cart, image.data(), &png, &length), 0);
  std::string bytes(reinterpret_cast<char *>(png), size_t(length));
  brel_free(png);
  return bytes;
}

kirna_cart *read_png(const std::string &bytes, cbitmap **label = nullptr) {
  return read_kirna_cart_png(reinterpret_cast<const uint8_t *>(bytes.data()), int32_t(bytes.size()), label);
}

// Payload byte k of a decoded cart picture.
int payload_byte(const rgba_picture &p, int k) {
  const uint8_t *c = &p.px[size_t(k) * 4];
  return (c[2] & 3) | (c[1] & 3) << 2 | (c[0] & 3) << 4 | (c[3] & 3) << 6;
}

bool same_label(const cbitmap *a, const cbitmap *b) {
  return a && b && a->width == b->width && a->height == b->height &&
         !std::memcmp(a->pixels, b->pixels, size_t(a->width) * a->height);
}

}  // namespace

TEST(PngCart, WrittenAndReadBackBitForBit) {
  picture_env env;
  cart_ptr cart(full_cart());
  const std::string png = png_of(cart.get());
  const rgba_picture picture = decode(png);
  ASSERT_EQ(picture.w, 160u);
  ASSERT_EQ(picture.h, 205u);
  EXPECT_EQ(payload_byte(picture, 0x8000), 35) << "format version";
  EXPECT_EQ(payload_byte(picture, 0x8004), 'r') << "platform character";
  for (size_t i = 3; i < picture.px.size(); i += 4) ASSERT_GE(picture.px[i], 0xFC) << "opaque everywhere";

  cbitmap *label = nullptr;
  cart_ptr back(read_png(png, &label));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(cart_load_error, 0);
  EXPECT_EQ(back->version, 35);
  EXPECT_STREQ(back->code, cart->code);
  EXPECT_EQ(first_difference(rom_bytes(back.get()), rom_bytes(cart.get())), "same");
  EXPECT_TRUE(same_label(label, cart->label)) << "the label comes back through the palette";
  brel_destroy_bitmap(label);

  // Through a file, by content, whatever its name: the label comes with it.
  write_file(env.path("shared"), png);
  cart_ptr by_name(load_kirna_cart_any_format(env.path("shared").c_str()));
  ASSERT_NE(by_name.get(), nullptr);
  EXPECT_TRUE(same_label(by_name->label, cart->label));
  cbitmap *cut = create_label_from_file(env.path("shared").c_str());
  EXPECT_TRUE(same_label(cut, cart->label));
  brel_destroy_bitmap(cut);
  EXPECT_EQ(png_of(by_name.get()), png) << "writing the read cart again gives the same file";
}

TEST(PngCart, EachErrorCodeFromACraftedFile) {
  picture_env env;
  cart_ptr cart(brel_create_kirna_cart());
  std::strcpy(cart->code, "print(1)");
  const rgba_picture good = decode(png_of(cart.get()));

  auto with_payload_byte = [&](int k, int value, const rgba_picture &base) {
    rgba_picture p = base;
    uint8_t *c = &p.px[size_t(k) * 4];
    c[2] = uint8_t((c[2] & 0xFC) | (value & 3));
    c[1] = uint8_t((c[1] & 0xFC) | (value >> 2 & 3));
    c[0] = uint8_t((c[0] & 0xFC) | (value >> 4 & 3));
    c[3] = uint8_t((c[3] & 0xFC) | (value >> 6 & 3));
    return encode(p);
  };
  rgba_picture flipped = good;
  flipped.px[4 * 1234 + 2] ^= 1;
  rgba_picture high_bits = good;
  for (size_t i = 0; i < high_bits.px.size(); i++) high_bits.px[i] ^= 0xF0;
  rgba_picture small;
  small.w = 160, small.h = 204;
  small.px.assign(size_t(small.w) * small.h * 4, 0);
  rgba_picture blank;
  blank.w = 160, blank.h = 205;
  blank.px.assign(size_t(blank.w) * blank.h * 4, 0);

  const struct {
    const char *name;
    std::string bytes;
    bool read;
    int error;
    const char *line;  // console line, or null
    const char *why;   // what the file's refusal says, or null
  } cases[] = {
      {"not a PNG", "kirna cartridge // x\nversion 35\n", false, 1, nullptr, "not a PNG file"},
      {"a PNG signature and nothing else", std::string("\x89PNG\r\n\x1a\n", 8), false, 1, nullptr,
       "a PNG file without its header"},
      {"160 x 204", encode(small), false, 5, nullptr, "a picture of 160 x 204, not a cart's 160 x 205"},
      {"a future version", with_payload_byte(0x8000, 36, good), false, 3, "future version: 36",
       "a cart of version 36, later than the 35 this player reads"},
      {"one payload bit of the image changed", encode(flipped), false, 4, "cartridge data is corrupted",
       "cartridge data is corrupted: its digest does not match its data"},
      {"a reserved trailer byte changed", with_payload_byte(0x801A, 0x55, good), true, 0, nullptr, nullptr},
      {"the visible colours changed", encode(high_bits), true, 0, nullptr, nullptr},
      {"every low bit 0: an empty cart of version 0", encode(blank), true, 0, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    console_lines.clear();
    cart_ptr read(read_png(c.bytes));
    EXPECT_EQ(read.get() != nullptr, c.read);
    EXPECT_EQ(cart_load_error, c.error);
    ASSERT_EQ(console_lines.size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(console_lines[0].text, c.line);
    }
    if (!c.why) continue;
    // The file's reader says the same in its refusal.
    write_file(env.path("c.png"), c.bytes);
    EXPECT_EQ(cart_ptr(load_kirna_cart_png(env.path("c.png").c_str())).get(), nullptr);
    EXPECT_EQ(cart_refusal(env.path("c.png").c_str(), "otherwise"), c.why);
  }
  cart_ptr empty(read_png(encode(blank)));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty->version, 0);
  EXPECT_STREQ(empty->code, "");

  // No file at all; a future version with accept_future set loads with a status message.
  EXPECT_EQ(load_kirna_cart_png(env.path("missing.png").c_str()), nullptr);
  EXPECT_EQ(cart_load_error, 2);
  cconfig.accept_future = 1;
  status_messages.clear();
  cart_ptr future(read_png(with_payload_byte(0x8000, 36, good)));
  cconfig.accept_future = 0;
  ASSERT_NE(future.get(), nullptr);
  EXPECT_EQ(future->version, 36);
  EXPECT_EQ(status_messages, std::vector<std::string>{"loading future cart version @1500"});
  // An accepted future version is announced before its content is checked.
  cconfig.accept_future = 1;
  status_messages.clear();
  console_lines.clear();
  cart_ptr damaged(read_png(with_payload_byte(0x8000, 36, flipped)));
  cconfig.accept_future = 0;
  EXPECT_EQ(damaged.get(), nullptr);
  EXPECT_EQ(cart_load_error, 4);
  EXPECT_EQ(status_messages, std::vector<std::string>{"loading future cart version @1500"});
  ASSERT_EQ(console_lines.size(), 1u);
  EXPECT_EQ(console_lines[0].text, "cartridge data is corrupted");
}

// The first two code lines are the captions when they are comments: "--"
// and one space are skipped, at most 31 characters are drawn.
// A cart costs what its pixels cost: compressed text and colour-profile
// chunks are skipped unread, so a cart carrying ones that inflate past any
// reader's limit loads as the same cart, and a cart whose image data
// inflates past its picture is refused as undecodable.
TEST(PngCart, ChunksBesideThePictureCostNothing) {
  picture_env env;
  cart_ptr cart(full_cart());
  const std::string png = png_of(cart.get());
  const std::string texts = crafted::ztxt(17 << 20) + crafted::ztxt(17 << 20) + crafted::iccp(17 << 20);
  const std::string heavy = crafted::with_chunks_after_header(png, texts);
  ASSERT_LT(heavy.size(), png.size() + 80000) << "the crafted chunks are small";
  cart_ptr back(read_png(heavy));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(cart_load_error, 0);
  EXPECT_STREQ(back->code, cart->code);
  EXPECT_EQ(first_difference(rom_bytes(back.get()), rom_bytes(cart.get())), "same");
  write_file(env.path("heavy.kn.png"), heavy);
  cbitmap *label = create_label_from_file(env.path("heavy.kn.png").c_str());
  EXPECT_TRUE(same_label(label, cart->label)) << "the label is cut from the same file";
  brel_destroy_bitmap(label);

  EXPECT_EQ(read_png(crafted::idat_bomb(160, 205, uint64_t(64) << 20)), nullptr);
  EXPECT_EQ(cart_load_error, 1);
}

TEST(PngCart, CaptionsFromTheFirstTwoCodeLines) {
  picture_env env;
  // Caption row y: lit pixels in columns 18.. of the first caption line's rows.
  auto caption_width = [&](const char *code, int line) {
    cart_ptr cart(brel_create_kirna_cart());
    std::strcpy(cart->code, code);
    const rgba_picture p = decode(png_of(cart.get()));
    int right = 0;
    const int y = line ? 177 : 169;
    for (int x = 0; x < 160; x++) {
      const uint8_t *c = &p.px[(size_t(y) * 160 + x) * 4];
      if ((c[0] & 0xFC) == 0xFC && (c[1] & 0xFC) == 0xF8 && (c[2] & 0xFC) == 0xF0) right = x + 1;
    }
    return right > 0 ? right - 18 : 0;
  };
  const struct {
    const char *code;
    int line, width;  // 4 pixels a character, less the last gap
  } cases[] = {
      {"-- title\nx=1", 0, 5 * 4 - 1},
      {"--title", 0, 5 * 4 - 1},
      {"title", 0, 0},
      {"x=1\n-- second", 1, 6 * 4 - 1},
      {"-- 0123456789012345678901234567890123456789", 0, 31 * 4 - 1},
  };
  for (const auto &c : cases) EXPECT_EQ(caption_width(c.code, c.line), c.width) << c.code;
}

TEST(PngCart, LabelsFromFiles) {
  picture_env env;
  cart_ptr cart(full_cart());
  ASSERT_EQ(brel_save_kirna_cart(cart.get(), env.path("text.kn").c_str()), 0);
  cbitmap *copy = create_label_from_file(env.path("text.kn").c_str());
  EXPECT_TRUE(same_label(copy, cart->label)) << "a text cart's own label";
  brel_destroy_bitmap(copy);
  rgba_picture other;
  other.w = 16, other.h = 16;
  other.px.assign(16 * 16 * 4, 255);
  write_file(env.path("icon.png"), encode(other));
  EXPECT_EQ(create_label_from_file(env.path("icon.png").c_str()), nullptr) << "not a cart's picture";
  EXPECT_EQ(create_label_from_file(env.path("missing.png").c_str()), nullptr);
}

// Truncated and mutated pictures, wrong sizes, huge headers and a picture
// whose data inflates far beyond any cart: the reader refuses or reads them,
// never reads or writes out of bounds, and never holds much memory.
TEST(PngCart, MutatedFilesNeverHurtTheReader) {
  picture_env env;
  cart_ptr cart(full_cart());
  const std::string png = png_of(cart.get());
  std::mt19937 random(25);
  int read = 0;
  for (int round = 0; round < 600; round++) {
    std::string bytes = png;
    switch (round % 4) {
      case 0: bytes.resize(random() % bytes.size()); break;
      case 1:
        for (int k = 0, n = 1 + int(random() % 8); k < n; k++)
          bytes[random() % bytes.size()] = char(random());
        break;
      case 2: bytes[16 + random() % 8] = char(random()); break;  // the size in the header
      default: bytes.insert(random() % bytes.size(), std::string(1 + random() % 64, char(random()))); break;
    }
    cart_ptr c(read_png(bytes));
    read += c.get() != nullptr;
    if (c.get()) {
      EXPECT_LE(std::strlen(c->code), size_t(KIRNA_CODE_MAX));
    }
  }
  EXPECT_LT(read, 600) << "damage is noticed";

  // A 160 x 205 header whose data inflates to 64 MiB of zeros: refused
  // while inflating.
  rgba_picture big;
  big.w = 160, big.h = 205;
  big.px.assign(size_t(big.w) * big.h * 4, 0);
  std::string header = encode(big).substr(0, 33);  // signature and IHDR
  std::vector<uint8_t> zeros(64 << 20, 0);
  unsigned char *deflated = nullptr;
  size_t deflated_size = 0;
  LodePNGCompressSettings settings;
  lodepng_compress_settings_init(&settings);
  ASSERT_EQ(lodepng_zlib_compress(&deflated, &deflated_size, zeros.data(), zeros.size(), &settings), 0u);
  std::string idat(4, '\0');
  for (int i = 0; i < 4; i++) idat[size_t(i)] = char(deflated_size >> (24 - 8 * i));
  idat += "IDAT" + std::string(reinterpret_cast<char *>(deflated), deflated_size) + std::string(4, '\0');
  std::free(deflated);
  cart_ptr bomb(read_png(header + idat + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12)));
  EXPECT_EQ(bomb.get(), nullptr);
  EXPECT_EQ(cart_load_error, 1);

  // A file larger than any cart's picture is not read at all.
  write_file(env.path("huge.png"), png + std::string(PNG_CART_FILE_MAX, '\0'));
  EXPECT_EQ(load_kirna_cart_png(env.path("huge.png").c_str()), nullptr);
  EXPECT_EQ(cart_load_error, 1);
}

// The fixture tool's command line of any other shape gets its usage and
// status 2, as the other tools' do.
TEST(PngCart, TheLibraryFixtureToolGivesItsUsage) {
  storage_env env;
  const std::string tool = "'" KIRNA_BINARY_DIR "/tools/kirna-bbs'";
  for (const std::string args : {"", " cart", " cart a.kn b.kn.png", " label a.kn b.kn.png palette.txt"}) {
    SCOPED_TRACE(args);
    const int status = std::system((tool + args + " 2>'" + env.path("said") + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(read_file(env.path("said")), "usage: kirna-bbs cart IN.kn OUT.kn.png PALETTE.txt\n");
  }
}

// The tool that makes the library's fixtures draws a cart's label in the
// colours of the palette source: the fixture's blue rows show the palette's
// blue (to the six bits a picture keeps beside its payload), the rows below
// them its black.
TEST(PngCart, TheLibraryFixtureToolDrawsLabelsInThePalettesColours) {
  storage_env env;
  const std::string palette = KIRNA_SOURCE_DIR "/data/palette.txt";
  const std::string out = env.path("hello-1.kn.png");
  const std::string command = "'" KIRNA_BINARY_DIR "/tools/kirna-bbs' cart '" KIRNA_SOURCE_DIR
                              "/tests/e2e/bbs/hello.kn' '" +
                              out + "' '" + palette + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Entry k of the palette source: a line "k RRGGBB name".
  auto colour = [&](int k) {
    std::istringstream lines(read_file(palette));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      int index = -1;
      std::string hex;
      if (fields >> index >> hex && index == k) return uint32_t(std::stoul(hex, nullptr, 16));
    }
    return 0xFFFFFFFFu;
  };
  const rgba_picture p = decode(read_file(out));
  ASSERT_EQ(p.w, 160u);
  const struct {
    int x, y, index;  // a label pixel and its colour in the fixture
  } pixels[] = {{0, 0, 12}, {127, 7, 12}, {0, 8, 0}, {127, 127, 0}};
  for (const auto &px : pixels) {
    const uint8_t *c = &p.px[(size_t(24 + px.y) * 160 + size_t(16 + px.x)) * 4];
    const uint32_t rgb = uint32_t(c[0] & 0xFC) << 16 | uint32_t(c[1] & 0xFC) << 8 | (c[2] & 0xFC);
    EXPECT_EQ(rgb, colour(px.index) & 0xFCFCFC) << "label pixel (" << px.x << ", " << px.y << ")";
  }
}
