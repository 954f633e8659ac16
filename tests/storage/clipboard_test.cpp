// Clipboard texts of carts and pictures, and base64.
#include "storage/clipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/gfx.h"
#include "tests/storage/storage_support.h"

// Runs each file to text and back. The first case gives its length explicitly, since its last byte
// is a zero that a plain literal would lose.
TEST(ClipboardText, CartFilesAsHex) {
  storage_env env;
  const struct {
    std::string bytes, text;
  } cases[] = {
      {std::string("\x01\xab\x00", 3), "[cart]01ab00[/cart]"},
      {"", "[cart][/cart]"},
  };
  for (const auto &c : cases) {
    write_file(env.path("in"), c.bytes);
    ASSERT_EQ(convert_binary_file_to_hex(env.path("in").c_str(), env.path("out").c_str()), 0);
    EXPECT_EQ(read_file(env.path("out")), c.text);
    ASSERT_EQ(convert_hex_to_binary_file(c.text.c_str(), env.path("back").c_str()), 0);
    EXPECT_EQ(read_file(env.path("back")), c.bytes) << "the text decodes to the file";
  }
  // Result 1 means the input could not be read, and 2 that the output could not be created. For
  // the second the input still exists from the loop, so the missing folder is what fails.
  EXPECT_EQ(convert_binary_file_to_hex(env.path("missing").c_str(), env.path("none").c_str()), 1);
  EXPECT_EQ(read_file(env.path("none")), "") << "nothing written";
  EXPECT_EQ(convert_binary_file_to_hex(env.path("in").c_str(), env.path("no/folder/x").c_str()), 2);
  // Five digits make the two bytes 0a and 0b; the fifth has no partner.
  ASSERT_EQ(convert_hex_to_binary_file("[cart]0a0b0[/cart]", env.path("odd").c_str()), 0);
  EXPECT_EQ(read_file(env.path("odd")), "\x0a\x0b") << "a lone last digit is dropped";
}

TEST(ClipboardText, PicturesAsHex) {
  cbitmap *picture = brel_create_bitmap(3, 2, 8);
  const uint8_t colours[6] = {0, 1, 15, 16, 130, 7};
  // Fills row by row: i = 4 lands in row 1, column 1, with colour 130.
  for (int i = 0; i < 6; i++) picture->rows[i / 3][i % 3] = colours[i];
  char text[64];
  // The length is 5 for the marker, 4 for width and height, 6 pixels and 6 for the end marker. The
  // second row 16, 130, 7 becomes 027, as 130 & 15 is 2.
  EXPECT_EQ(convert_bmp_to_bbs_code(picture, text, 0), 21);
  EXPECT_STREQ(text, "[gfx]030201f027[/gfx]") << "colour & 15, row by row";
  cbitmap *back = convert_bbs_code_to_bmp(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->rows[1][2], 7);
  EXPECT_EQ(back->rows[0][2], 15);
  brel_destroy_bitmap(back);
  brel_destroy_bitmap(picture);
  // A 2 by 2 picture with one pixel given and no end marker is still accepted.
  cbitmap *short_text = convert_bbs_code_to_bmp("[gfx]0202f");
  ASSERT_NE(short_text, nullptr);
  EXPECT_EQ(short_text->rows[0][0], 15);
  EXPECT_EQ(short_text->rows[1][1], 0) << "pixels the text lacks stay 0";
  brel_destroy_bitmap(short_text);
  // Without a marker, a full width and height, or a size above zero, there is no picture to
  // return.
  for (const char *bad : {"no marker", "[gfx]00", "[gfx]0", "[gfx]0000"})
    EXPECT_EQ(convert_bbs_code_to_bmp(bad), nullptr) << bad;
}

TEST(Base64, PaddingAndBlocksSplitAnywhere) {
  const struct {
    std::string plain, coded;
  } cases[] = {{"", ""},
               {"a", "YQ=="},
               {"ab", "YWI="},
               {"abc", "YWJj"},
               {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto &c : cases) {
    // Tries each cut, including an empty first or second block, because the state must carry bits
    // left over from one block into the next. The result may not depend on where the input was
    // cut.
    for (size_t split = 0; split <= c.plain.size(); split++) {
      base64_encodestate e;
      base64_init_encodestate(&e);
      char out[32];
      int n = base64_encode_block(reinterpret_cast<const uint8_t *>(c.plain.data()), int32_t(split), out, &e);
      n += base64_encode_block(reinterpret_cast<const uint8_t *>(c.plain.data()) + split,
                               int32_t(c.plain.size() - split), out + n, &e);
      // Writes out the leftover bits and the padding: the 8 bits of "a" fill one character and
      // part of a second, so two = signs follow.
      n += base64_encode_blockend(out + n, &e);
      EXPECT_EQ(std::string(out, size_t(n)), c.coded) << split;
    }
    // Decoding skips padding and anything outside the alphabet, in pieces.
    const std::string noisy = "\n" + c.coded + " \r\n";
    base64_decodestate d;
    base64_init_decodestate(&d);
    uint8_t plain[32];
    // The cut may fall inside a group of four: for "YQ==" the first piece ends after one = sign,
    // and for "YWJj" after three letters, so the decoder has to keep its partial group.
    const size_t half = noisy.size() / 2;
    int n = base64_decode_block(noisy.data(), int32_t(half), plain, &d);
    n += base64_decode_block(noisy.data() + half, int32_t(noisy.size() - half), plain + n, &d);
    // Built from the returned count, because the decoded bytes may include a zero.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), size_t(n)), c.plain) << c.coded;
  }
}
