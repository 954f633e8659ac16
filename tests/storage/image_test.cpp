// Cart images, ROM files and the cart hash.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/sha1.h"
#include "storage/cart.h"
#include "storage/compress.h"
#include "storage/disk.h"
#include "tests/storage/storage_support.h"

namespace {

std::vector<uint8_t> image_of(kirna_cart *cart, int *result = nullptr) {
  std::vector<uint8_t> image(CART_IMAGE_SIZE, 0xEE);
  int r = save_kirna_cart_32k(cart, image.data());
  if (result) *result = r;
  return image;
}

std::string code_area(const std::vector<uint8_t> &image) {
  return std::string(image.begin() + CART_ROM_SIZE, image.end());
}

// Text of n console bytes 1..255 that no compressor can shorten.
std::string incompressible(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += char(1 + rng() % 255);
  return s;
}

TEST(CartImage, TextToImageToTextIsTheIdentity) {
  storage_env env;
  // Everything but the label and the change mask, which the image has no room for.
  cart_ptr cart(full_cart());
  brel_destroy_bitmap(cart->label);
  cart->label = nullptr;
  cart->change_mask[3] = 0xFF;
  // Long enough to be stored compressed.
  for (int i = 0; i < 50; i++) std::strcat(cart->code, "\nfor i=1,10 do print(i) end");
  const std::string text = cart_text(cart.get());
  cart_ptr read(cart_from_text(text));
  int r = -1;
  std::vector<uint8_t> image = image_of(read.get(), &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(is_compressed_format_header(image.data() + CART_ROM_SIZE), 2);
  EXPECT_EQ(
      first_difference(std::string(image.begin(), image.begin() + CART_ROM_SIZE), rom_bytes(read.get())),
      "same");

  cart_ptr back(brel_create_kirna_cart());
  ASSERT_EQ(load_kirna_cart_32k(back.get(), image.data()), 0);
  EXPECT_EQ(back->version, 0);  // left to the caller
  EXPECT_EQ(first_difference(cart_text(back.get()), text), "same");
}

TEST(CartImage, CodeAreaLimits) {
  storage_env env;
  cart_ptr cart(brel_create_kirna_cart());
  int r = -1;

  // Short code that a block would lengthen is stored as it stands.
  std::strcpy(cart->code, "aaaaaaaaaa");
  std::vector<uint8_t> image = image_of(cart.get(), &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(code_area(image), "aaaaaaaaaa" + std::string(CODE_AREA_SIZE - 10, '\0'));

  // Code that stays 15,616 bytes fills the area exactly and reads back whole,
  // with no zero byte after it; one byte more is refused.
  const std::string full = incompressible(CODE_AREA_SIZE, 1);
  std::strcpy(cart->code, full.c_str());
  image = image_of(cart.get(), &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(code_area(image), full);
  cart_ptr back(brel_create_kirna_cart());
  ASSERT_EQ(load_kirna_cart_32k(back.get(), image.data()), 0);
  EXPECT_EQ(std::string(back->code), full);

  std::strcpy(cart->code, incompressible(CODE_AREA_SIZE + 1, 2).c_str());
  image = image_of(cart.get(), &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(code_area(image), std::string(CODE_AREA_SIZE, '\0'));

  // Texts longer than a block holds are refused, however well they compress.
  std::memset(cart->code, 'a', KIRNA_CODE_MAX);
  cart->code[KIRNA_CODE_MAX] = 0;
  image_of(cart.get(), &r);
  EXPECT_EQ(r, 1);
  cart->code[65535] = 0;
  image_of(cart.get(), &r);
  EXPECT_EQ(r, 0);
}

TEST(CartImage, GivenCodeTakesThePlaceOfTheCartsCode) {
  cart_ptr cart(full_cart());
  std::vector<uint8_t> image(CART_IMAGE_SIZE, 0xEE);
  ASSERT_EQ(save_kirna_cart_32k_text(cart.get(), image.data(), "given=1"), 0);
  cart_ptr back(brel_create_kirna_cart());
  ASSERT_EQ(load_kirna_cart_32k(back.get(), image.data()), 0);
  EXPECT_STREQ(back->code, "given=1");
  EXPECT_EQ(first_difference(rom_bytes(back.get()), rom_bytes(cart.get())), "same");
}

TEST(CartImage, CodeAreaForms) {
  storage_env env;
  std::string typical;
  for (int i = 0; typical.size() < 30000; i++)
    typical += "function f" + std::to_string(i) + "(x) return x*" + std::to_string(i) + " end\n";
  std::vector<uint8_t> wox(COMPRESS_OUT_SIZE);
  int n = compress_mini(typical.c_str(), wox.data(), int(typical.size()), COMPRESS_OUT_SIZE);
  ASSERT_GT(n, 8);
  ASSERT_LE(n, CODE_AREA_SIZE);
  wox.resize(size_t(n));

  struct form {
    const char *name;
    std::vector<uint8_t> area;
    int result;
    std::string code;
  };
  const form forms[] = {
      {"plain", {'p', 'r', 'i', 'n', 't', '(', '1', ')'}, 0, "print(1)"},
      {"current format", wox, 0, typical},
      // 'a', 'b', then a copy of 2 characters from 2 back.
      {"older format", {':', 'c', ':', 0, 0, 4, 0, 0, 13, 14, 60, 0x02}, 0, "abab"},
      // A back reference 101 characters before the start of the output.
      {"corrupt block", {0, 'w', 'o', 'x', 0, 5, 0, 12, 0x90, 0x01, 0, 0}, 1, ""},
  };
  for (const form &f : forms) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> image(CART_IMAGE_SIZE, 0);
    image[0x3000] = 0x42;  // sprite flag 0
    std::copy(f.area.begin(), f.area.end(), image.begin() + CART_ROM_SIZE);
    cart_ptr cart(brel_create_kirna_cart());
    std::strcpy(cart->code, "old code that must go");
    EXPECT_EQ(load_kirna_cart_32k(cart.get(), image.data()), f.result);
    EXPECT_EQ(cart->sprite_flags[0], 0x42);
    if (f.result == 0) {
      EXPECT_EQ(std::string(cart->code), f.code);
    }
  }
}

TEST(RomFile, ReadsAnyLengthAndWritesTheImage) {
  storage_env env;
  // 100 bytes: the rest of the ROM and the code are zero.
  write_file(env.path("short.rom"), std::string(100, '\x11'));
  cart_ptr short_cart(load_kirna_cart_rom(env.path("short.rom").c_str()));
  ASSERT_NE(short_cart.get(), nullptr);
  EXPECT_EQ(short_cart->version, 35);
  EXPECT_EQ(rom_bytes(short_cart.get()), std::string(100, '\x11') + std::string(CART_ROM_SIZE - 100, '\0'));
  EXPECT_STREQ(short_cart->code, "");

  // 40,000 bytes: only the first 32,768 count.
  std::string long_file(40000, '\x7a');
  std::memset(&long_file[CART_ROM_SIZE], 0, CODE_AREA_SIZE);
  std::memcpy(&long_file[CART_ROM_SIZE], "hi", 2);
  write_file(env.path("long.rom"), long_file);
  cart_ptr long_cart(load_kirna_cart_rom(env.path("long.rom").c_str()));
  ASSERT_NE(long_cart.get(), nullptr);
  EXPECT_STREQ(long_cart->code, "hi");

  EXPECT_EQ(load_kirna_cart_rom(env.path("missing.rom").c_str()), nullptr);

  // Written and read back: the same cart; the file is the image itself.
  cart_ptr cart(full_cart());
  std::vector<uint8_t> image = image_of(cart.get());
  ASSERT_EQ(write_cart_image_file(image.data(), env.path("full.rom").c_str()), 0);
  EXPECT_EQ(read_file(env.path("full.rom")), std::string(image.begin(), image.end()));
  cart_ptr back(load_kirna_cart_rom(env.path("full.rom").c_str()));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_STREQ(back->code, cart->code);
  EXPECT_EQ(first_difference(rom_bytes(back.get()), rom_bytes(cart.get())), "same");
}

TEST(RomFile, WriteFailures) {
  storage_env env;
  std::vector<uint8_t> image(CART_IMAGE_SIZE, 0);
  EXPECT_EQ(write_cart_image_file(image.data(), env.path("no/folder/x.rom").c_str()), 1);
  EXPECT_EQ(write_cart_image_file(image.data(), "/dev/full"), 1);
  EXPECT_EQ(write_cart_image_file(image.data(), nullptr), 1);
}

TEST(CartHash, NamesTheContent) {
  storage_env env;
  char hash[CART_HASH_SIZE], other[CART_HASH_SIZE];
  hash_cart(nullptr, hash);
  EXPECT_STREQ(hash, std::string(40, '0').c_str());

  cart_ptr cart(full_cart());
  hash_cart(cart.get(), hash);
  // The SHA-1 of the image whose code area holds the code's SHA-1 text.
  std::vector<uint8_t> image = image_of(cart.get());
  std::fill(image.begin() + CART_ROM_SIZE, image.end(), 0);
  char code_hash[SHA1_TEXT_SIZE];
  brel_sha1(cart->code, int32_t(std::strlen(cart->code)), code_hash);
  std::memcpy(image.data() + CART_ROM_SIZE, code_hash, 40);
  brel_sha1(image.data(), CART_IMAGE_SIZE, other);
  EXPECT_STREQ(hash, other);

  // The same content under another name and format version: the same hash.
  ASSERT_EQ(brel_save_kirna_cart(cart.get(), env.path("a.kn").c_str()), 0);
  cart_ptr copy(brel_load_kirna_cart(env.path("a.kn").c_str()));
  copy->version = 7;
  hash_cart(copy.get(), other);
  EXPECT_STREQ(hash, other);
  EXPECT_STREQ(copy->code, cart->code);  // hashing leaves the code alone

  copy->code[0] ^= 1;
  hash_cart(copy.get(), other);
  EXPECT_STRNE(hash, other);
  copy->code[0] ^= 1;
  copy->sprite_flags[9] ^= 1;
  hash_cart(copy.get(), other);
  EXPECT_STRNE(hash, other);
}

TEST(OldForms, HexAndScriptImages) {
  storage_env env;
  // Hex: values two characters apart; only the first 17,152 characters count.
  std::string hex;
  for (int i = 0; i < 9000; i++) hex += "a5";
  write_file(env.path("cart.hex"), hex);
  cart_ptr from_hex(load_kirna_cart_hex(env.path("cart.hex").c_str()));
  ASSERT_NE(from_hex.get(), nullptr);
  std::string rom = rom_bytes(from_hex.get());
  EXPECT_EQ(rom.substr(0, 0x2180), std::string(0x2180, '\xa5'));
  EXPECT_EQ(rom.substr(0x2180), std::string(CART_ROM_SIZE - 0x2180, '\0'));

  // Script: decimal numbers after the marker, separated by anything.
  std::string js = "var x=1;_cartdat=[";
  for (int i = 0; i < 0x4302; i++)
    js += std::to_string(i == 0x3000 ? 200 : i >= 0x4300 ? 'h' + (i - 0x4300) : 0) + ", ";
  js += "];";
  write_file(env.path("cart.js"), js);
  cart_ptr from_js(load_kirna_cart_js(env.path("cart.js").c_str()));
  ASSERT_NE(from_js.get(), nullptr);
  EXPECT_EQ(from_js->sprite_flags[0], 200);
  EXPECT_STREQ(from_js->code, "hi");
  EXPECT_EQ(from_js->version, 35);
  write_file(env.path("other.js"), "var y=[1,2,3];");
  EXPECT_EQ(load_kirna_cart_js(env.path("other.js").c_str()), nullptr);
}

TEST(CartImage, ReaderSurvivesRandomImages) {
  storage_env env;
  std::mt19937 rng(11);
  std::string typical;
  for (int i = 0; typical.size() < 20000; i++)
    typical += "x" + std::to_string(i % 97) + "=y+" + std::to_string(i) + "\n";
  std::vector<uint8_t> block(COMPRESS_OUT_SIZE);
  int n = compress_mini(typical.c_str(), block.data(), int(typical.size()), COMPRESS_OUT_SIZE);
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> image(CART_IMAGE_SIZE);
    for (uint8_t &b : image) b = uint8_t(rng());
    // Valid headers with damaged bodies reach deep into the decoders.
    if (round % 2) {
      std::copy(block.begin(), block.begin() + n, image.begin() + CART_ROM_SIZE);
      for (int e = 0; e < 4; e++)
        image[size_t(CART_ROM_SIZE + 8 + int(rng() % uint32_t(n - 8)))] = uint8_t(rng());
    } else if (round % 4 == 0) {
      std::memcpy(&image[CART_ROM_SIZE], ":c:\0", 4);
    }
    cart_ptr cart(brel_create_kirna_cart());
    load_kirna_cart_32k(cart.get(), image.data());
    EXPECT_LE(std::strlen(cart->code), size_t(DECOMPRESS_SIZE));
  }
}

}  // namespace
