// The sfx and song text forms of the clipboard: the exact text of a known
// effect, the song form's order of carried sfx, and the reader's round trip
// and damaged texts.
#include "storage/bbs_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/cart.h"
#include "tests/storage/cart_support.h"

namespace {

// Returns the text up to its terminator and drops the rest of the buffer, after checking that the
// reported length leaves the terminator out. The check is an EXPECT because gtest's ASSERT macros
// return without a value, which does not compile in a function that returns one.
std::string sfx_text(const kirna_cart *cart, int32_t n) {
  std::vector<char> out(BBS_CODE_MAX);
  const int32_t length = convert_sfxes_to_bbs_code(cart, n, out.data(), 0);
  EXPECT_EQ(length, int32_t(std::strlen(out.data())));
  return out.data();
}

std::string song_text(const kirna_cart *cart, int32_t n) {
  std::vector<char> out(BBS_CODE_MAX);
  const int32_t length = convert_patterns_to_bbs_code(cart, n, out.data(), 0);
  EXPECT_EQ(length, int32_t(std::strlen(out.data())));
  return out.data();
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Compares the whole record, so flags, loop points and all 32 notes count as well as the speed.
bool same_sfx(const kirna_sfx &a, const kirna_sfx &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SfxText, HoldsTheIndexAndImageBytesOfEachEffect) {
  cart_ptr cart(brel_create_kirna_cart());
  // The first byte is the pitch with the low two waveform bits above it: 24 | 3 << 6 = d8. The
  // second holds the waveform's third bit, then volume, effect and the custom bit: 0 | 5 << 1 | 2
  // << 4 | 0 = 2a.
  cart->sfx[0].notes[0] = {24, 3, 5, 2, 0};    // d8 2a
  cart->sfx[0].notes[1] = {63, 5, 7, 7, 128};  // every bit of both bytes: 7f ff
  cart->sfx[1].filter_flags = 0x10;
  // Shares a byte with the filter flags: 0x10 | 1 is the 11 that follows the notes of sfx 1.
  cart->sfx[1].editor_mode = 1;
  cart->sfx[1].loop_start = 4;
  cart->sfx[1].loop_end = 9;
  const std::string sfx0 =
      "00"
      "d82a"
      "7fff" +
      repeat("0000", 30) +
      "00"
      "01"
      "00"
      "00";
  const std::string sfx1 = "01" + repeat("0000", 32) +
                           "11"
                           "10"
                           "04"
                           "09";
  // The header is two hex pairs, the number of sfx and the number of patterns, so 0200 means two
  // sfx and no pattern. The speed of sfx 1 is the default 16, written 10.
  EXPECT_EQ(sfx_text(cart.get(), 2), "[sfx]0200" + sfx0 + sfx1 + "[/sfx]");
  EXPECT_EQ(sfx_text(cart.get(), 0), "[sfx]0000[/sfx]");
  EXPECT_EQ(sfx_text(cart.get(), -3), "[sfx]0000[/sfx]");
  // An sfx takes 138 digits: 2 for its index, 32 * 4 for the notes and 8 for the last four bytes.
  EXPECT_EQ(sfx_text(cart.get(), 70).size(), 5 + 4 + 64 * 138 + 6u) << "at most 64 sfx";
}

TEST(SongText, CarriesInstrumentsFirstThenChannelSfxOnceEach) {
  cart_ptr cart(brel_create_kirna_cart());
  // Channel values of 64 and up name no sfx to carry. Sfx 3 stands in both patterns to show that a
  // repeat is not written twice.
  cart->pattern[0] = {{5, 3, 65, 66}};
  cart->pattern[1] = {{3, 7, 64, 64}};
  cart->pattern_flags[1] = 5;
  cart->pattern[2] = {{9, 9, 9, 9}};           // past the patterns asked for
  // With custom at 128 the waveform is the number of another sfx, which has to travel with the
  // song or the note would lose its instrument.
  cart->sfx[5].notes[4] = {12, 2, 5, 0, 128};  // instrument: sfx 2
  cart->sfx[3].notes[0] = {12, 6, 5, 0, 0};    // waveform 6, no instrument
  cart->sfx[7].notes[0] = {1, 1, 1, 1, 128};   // instrument: sfx 1
  // A different speed for each carried sfx makes one that lands in the wrong slot fail the
  // comparison below.
  for (int i : {1, 2, 3, 5, 7}) cart->sfx[i].speed = 10 + i;

  const std::string text = song_text(cart.get(), 2);
  // Stops here on a wrong size, because substr throws when its start lies past the end of a
  // shorter text.
  ASSERT_EQ(text.size(), 5 + 4 + 5 * 138 + 2 * 9 + 6u) << text;
  EXPECT_EQ(text.substr(0, 9), "[sfx]0502");
  std::string order;
  for (int k = 0; k < 5; k++) order += text.substr(9 + 138 * k, 2) + " ";
  EXPECT_EQ(order, "02 01 05 03 07 ");
  // A pattern is four channel pairs and one flag digit: 5, 3, 65, 66 with flags 0 becomes 05 03 41
  // 42 0.
  EXPECT_EQ(text.substr(9 + 5 * 138),
            "050341420"
            "030740405"
            "[/sfx]");

  cart_ptr back(convert_bbs_code_to_song(text.c_str()));
  ASSERT_NE(back.get(), nullptr);
  for (int i : {1, 2, 3, 5, 7}) EXPECT_TRUE(same_sfx(back->sfx[i], cart->sfx[i])) << "sfx " << i;
  EXPECT_EQ(back->sfx[9].speed, 16) << "not carried";
  for (int p = 0; p < 2; p++) {
    for (int c = 0; c < 4; c++) EXPECT_EQ(back->pattern[p].channel[c], cart->pattern[p].channel[c]);
    EXPECT_EQ(back->pattern_flags[p], cart->pattern_flags[p]);
  }
  EXPECT_EQ(back->pattern[2].channel[0], 65) << "not carried";
  // The reader leaves its counts in the first two sprite flags. Once a text holds patterns the
  // first is 64, not the five sfx carried; the second is the number of patterns read.
  EXPECT_EQ(back->sprite_flags[0], 64);
  EXPECT_EQ(back->sprite_flags[1], 2);
}

TEST(SongText, ReaderKeepsWhatADamagedTextHolds) {
  cart_ptr source(brel_create_kirna_cart());
  source->sfx[3].speed = 0x21;
  source->sfx[3].notes[0] = {24, 3, 5, 2, 0};
  const std::string whole = sfx_text(source.get(), 4);
  // sfx 3 starts at 9 + 3 * 138; its first note's two bytes follow its index.
  const size_t sfx3 = 9 + 3 * 138;
  struct case_t {
    const char *name;
    std::string text;
    bool read;
    // Pitch and speed are those of sfx 3, where 16 is the speed of a slot the text never filled.
    // flag0 and flag1 are the counts of complete sfx and patterns; the wrapped index works out as
    // 0x43 = 67, and 67 - 64 = 3.
    int32_t note_pitch, speed, flag0, flag1;
  };
  // clang-format off
  const std::vector<case_t> cases = {
      {"whole", whole, true, 24, 0x21, 4, 0},
      {"text before the marker", "abc" + whole, true, 24, 0x21, 4, 0},
      {"no marker", whole.substr(5), false, 0, 0, 0, 0},
      // A cut sfx keeps the bytes read but is not counted.
      {"cut inside sfx 3's notes", whole.substr(0, sfx3 + 6), true, 24, 16, 3, 0},
      {"cut inside a byte", whole.substr(0, sfx3 + 3), true, 0, 16, 3, 0},
      {"cut in the header", "[sfx]0", true, 0, 16, 0, 0},
      {"a header promising more", "[sfx]ff00" + whole.substr(9), true, 24, 0x21, 4, 0},
      {"index past 63 wraps", "[sfx]010043d82a" + repeat("0000", 31) + "00050000", true, 24, 5, 1, 0},
      {"a stray character ends it", "[sfx]0200" + whole.substr(9, 138) + "x" + whole.substr(9 + 138),
       true, 0, 16, 1, 0},
      {"pattern count held to 64", "[sfx]00ff" + repeat("010203040", 70), true, 0, 16, 64, 64},
      {"patterns cut short", "[sfx]00030102030400102", true, 0, 16, 64, 1},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cart_ptr cart(convert_bbs_code_to_song(c.text.c_str()));
    ASSERT_EQ(cart.get() != nullptr, c.read);
    // A text without the marker yields no cart, so there is nothing to look into.
    if (!c.read) continue;
    EXPECT_EQ(cart->sfx[3].notes[0].pitch, c.note_pitch);
    EXPECT_EQ(cart->sfx[3].speed, c.speed);
    EXPECT_EQ(cart->sprite_flags[0], c.flag0);
    EXPECT_EQ(cart->sprite_flags[1], c.flag1);
  }
  EXPECT_EQ(convert_bbs_code_to_song(nullptr), nullptr);
}

}  // namespace
