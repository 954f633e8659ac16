// Text carts: exact writer output, round trips through memory, disk and the
// virtual disk, the reader's tolerance of damaged files, the code limit, and
// the digit helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "storage/cart.h"
#include "tests/storage/storage_support.h"

namespace {

// Ends with its line break, so a test can append the version line directly.
const std::string HEADER = "kirna cartridge // www.kirna.example\n";

// An ASSERT that fails in here leaves only this function, so the calling test goes on to its next
// statement.
void expect_same_cart(kirna_cart *a, kirna_cart *b) {
  EXPECT_STREQ(a->code, b->code);
  EXPECT_EQ(first_difference(rom_bytes(a), rom_bytes(b)), "same");
  for (int i = 0; i < 64; i++) {
    ASSERT_EQ(a->sfx[i].filter_flags, b->sfx[i].filter_flags) << i;
    ASSERT_EQ(a->pattern_flags[i], b->pattern_flags[i]) << i;
  }
  // Compares just the upper 32 map rows. The lower half is shared storage that the writer leaves
  // out of the map section, so it can't be expected to survive there.
  EXPECT_EQ(std::memcmp(a->map->pixels, b->map->pixels, 128 * 32), 0);
  // Must be an ASSERT: if only one cart had a label, the comparison below would read through a
  // null pointer.
  ASSERT_EQ(a->label != nullptr, b->label != nullptr);
  if (a->label) {
    EXPECT_EQ(std::memcmp(a->label->pixels, b->label->pixels, 128 * 128), 0);
  }
  EXPECT_EQ(std::memcmp(a->change_mask, b->change_mask, KIRNA_CHANGE_MASK), 0);
}

// Sets values at or beyond the limits of their fields and compares the whole text, so a change in
// section order, padding or blank lines fails as well.
TEST(TextCart, WriterOutputIsExact) {
  storage_env env;
  cart_ptr cart(brel_create_kirna_cart());
  std::strcpy(cart->code, "a=1\nB\x80");
  // Row 1 is the last row in use, so the section has two lines: row 0 in full as zeros, then row
  // 1. The 126 empty rows below are left out.
  cart->gfx_bitmap->rows[1][2] = 200;  // above 15: written as "f"
  cart->label = brel_create_bitmap(128, 128, 8);
  cart->label->rows[0][0] = 135;    // 7 + 16: "n"
  // A line holds 128 flags of two digits, so flag 129 is the second on the second line: 0x1F3 is
  // cut to f3, giving "00f3" and 252 zeros.
  cart->sprite_flags[129] = 0x1F3;  // written as its low byte
  cart->map->rows[0][127] = 0xAB;
  cart->map->rows[40][0] = 9;  // shared half: never written
  cart->sfx[1].speed = 300;    // clamped
  cart->sfx[1].editor_mode = 1;
  cart->sfx[1].filter_flags = 0x0A;
  cart->sfx[1].notes[0] = {70, 3, 9, 1, 128};  // pitch and volume clamped, custom adds 8
  cart->sfx[2].filter_flags = 0x40;            // filter flags alone do not make an sfx used
  cart->pattern[1].channel[2] = 5;
  cart->pattern_flags[1] = 4;

  // One row of 128 single-digit pixels; sprite rows and label rows have the same width.
  std::string zeros(128, '0');
  std::string expected = HEADER + "version 35\n__lua__\na=1\nB\xe2\x96\x88\n__gfx__\n" + zeros + "\n" +
                         "00f" + std::string(125, '0') + "\n__label__\nn" + std::string(127, '0') + "\n";
  // Starts at 1 because row 0 is already in the text above. Unlike the sprite section, the label
  // keeps its empty rows, and a blank line follows it.
  for (int y = 1; y < 128; y++) expected += zeros + "\n";
  expected += "\n__gff__\n" + std::string(256, '0') + "\n00f3" + std::string(252, '0') + "\n";
  expected += "__map__\n" + std::string(254, '0') + "ab\n__sfx__\n";
  std::string silent_note = "00000";
  // This sfx is unused but must be written to keep sfx 1 in its place. Its speed digits are 01
  // although the test sets no speed for it.
  std::string sfx0 = "00010000";
  for (int k = 0; k < 32; k++) sfx0 += silent_note;
  // 0b joins editor mode 1 with filter flags 0x0A, and speed 300 becomes ff. In the note, pitch 70
  // becomes 3f, waveform 3 plus 8 for custom gives b, volume 9 becomes 7, and effect 1 stays.
  std::string sfx1 = "0bff0000" + std::string("3fb71");
  for (int k = 1; k < 32; k++) sfx1 += silent_note;
  // An untouched pattern has the silent channel ids 0x41 to 0x44. In the second pattern only
  // channel 2 changes, to 05, and its flags come first as 04.
  expected += sfx0 + "\n" + sfx1 + "\n__music__\n00 41424344\n04 41420544\n\n";
  EXPECT_EQ(first_difference(cart_text(cart.get()), expected), "same");
}

TEST(TextCart, EmptyCartHasOnlyTheFixedSections) {
  storage_env env;
  cart_ptr cart(brel_create_kirna_cart());
  // The map, sfx and music markers are written even with nothing under them, while the code,
  // sprite, label and flag sections disappear entirely.
  EXPECT_EQ(cart_text(cart.get()), HEADER + "version 35\n__map__\n__sfx__\n__music__\n\n");
  cart_ptr back(cart_from_text(cart_text(cart.get())));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_STREQ(back->code, "");
  EXPECT_EQ(back->version, 35);
  expect_same_cart(cart.get(), back.get());
}

// The writer leaves out the unused sfx and patterns at the end of their
// tables. Any one field that makes an sfx or a pattern used, set alone on the
// last of its table, gets it written, and so kept by a save and a reload.
TEST(TextCart, EachUseAloneKeepsTheLastSfxAndPattern) {
  storage_env env;
  constexpr int last = KIRNA_SFX - 1, last_pattern = KIRNA_PATTERNS - 1;
  // The note cases use note 31, so a check for use that stops before the last note fails. Channel
  // 1 is set to 0 because sfx 0 is a valid id and must count as use.
  const struct {
    const char *name;
    std::function<void(kirna_cart *)> set;
  } cases[] = {
      {"sfx editor mode", [](kirna_cart *c) { c->sfx[last].editor_mode = 1; }},
      {"sfx speed", [](kirna_cart *c) { c->sfx[last].speed = 1; }},
      {"sfx loop start", [](kirna_cart *c) { c->sfx[last].loop_start = 5; }},
      {"sfx loop end", [](kirna_cart *c) { c->sfx[last].loop_end = 9; }},
      {"note pitch", [](kirna_cart *c) { c->sfx[last].notes[31].pitch = 1; }},
      {"note waveform", [](kirna_cart *c) { c->sfx[last].notes[31].waveform = 1; }},
      {"note volume", [](kirna_cart *c) { c->sfx[last].notes[31].volume = 1; }},
      {"note effect", [](kirna_cart *c) { c->sfx[last].notes[31].effect = 1; }},
      {"note custom", [](kirna_cart *c) { c->sfx[last].notes[31].custom = 128; }},
      {"pattern channel 0", [](kirna_cart *c) { c->pattern[last_pattern].channel[0] = 5; }},
      {"pattern channel 1", [](kirna_cart *c) { c->pattern[last_pattern].channel[1] = 0; }},
      {"pattern channel 2", [](kirna_cart *c) { c->pattern[last_pattern].channel[2] = 63; }},
      {"pattern channel 3", [](kirna_cart *c) { c->pattern[last_pattern].channel[3] = 7; }},
      {"pattern loop start flag", [](kirna_cart *c) { c->pattern_flags[last_pattern] = 1; }},
      {"pattern loop back flag", [](kirna_cart *c) { c->pattern_flags[last_pattern] = 2; }},
      {"pattern stop flag", [](kirna_cart *c) { c->pattern_flags[last_pattern] = 4; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cart_ptr cart(brel_create_kirna_cart());
    // Taken from the same cart before the change, so a difference can only come from the one field
    // that the case sets.
    const std::string unchanged = cart_text(cart.get());
    c.set(cart.get());
    const std::string text = cart_text(cart.get());
    EXPECT_NE(text, unchanged) << "the change is not written";
    ASSERT_EQ(brel_save_kirna_cart(cart.get(), env.path("last.kn").c_str()), 0);
    cart_ptr back(brel_load_kirna_cart(env.path("last.kn").c_str()));
    ASSERT_NE(back.get(), nullptr);
    expect_same_cart(cart.get(), back.get());
    const kirna_sfx &a = cart->sfx[last], &b = back->sfx[last];
    EXPECT_EQ(std::vector<int>({b.editor_mode, b.speed, b.loop_start, b.loop_end}),
              std::vector<int>({a.editor_mode, a.speed, a.loop_start, a.loop_end}));
    EXPECT_EQ(std::memcmp(a.notes, b.notes, sizeof a.notes), 0);
    EXPECT_EQ(std::memcmp(&cart->pattern[last_pattern], &back->pattern[last_pattern], sizeof(kirna_pattern)),
              0);
    EXPECT_EQ(back->pattern_flags[last_pattern], cart->pattern_flags[last_pattern]);
    // Writing the loaded cart again must give the same text, which also shows that nothing else
    // was picked up on the way.
    EXPECT_EQ(first_difference(cart_text(back.get()), text), "same");
  }
}

TEST(TextCart, FullCartRoundTripsThroughMemoryDiskAndVirtualDisk) {
  storage_env env;
  cart_ptr cart(full_cart());
  const std::string text = cart_text(cart.get());
  ASSERT_EQ(brel_save_kirna_cart(cart.get(), env.path("full.kn").c_str()), 0);
  EXPECT_EQ(first_difference(read_file(env.path("full.kn")), text), "same");

  cbuffer *v = brel_fopen_vdisk("full_rt.kn", "w");
  ASSERT_NE(v, nullptr);
  // The virtual file gets the text already compared with the disk file, so the three loads below
  // start from identical bytes.
  brel_fwrite(text.data(), 1, int32_t(text.size()), v);

  cart_ptr from_memory(cart_from_text(text));
  cart_ptr from_disk(brel_load_kirna_cart(env.path("full.kn").c_str()));
  // The file was created without a folder, yet it must be found under a path with one: the virtual
  // disk goes by the last part of the path.
  cart_ptr from_vdisk(brel_load_kirna_cart("some/folder/full_rt.kn"));
  // The raw pointers are only borrowed for the loop; the three cart_ptr objects keep ownership.
  for (kirna_cart *back : {from_memory.get(), from_disk.get(), from_vdisk.get()}) {
    ASSERT_NE(back, nullptr);
    expect_same_cart(cart.get(), back);
    EXPECT_EQ(first_difference(cart_text(back), text), "same");
  }
}

TEST(TextCart, CodeRoundTripsExactlyWhateverTheFileEnding) {
  storage_env env;
  const char *codes[] = {
      "a", "a\n", "a\n\n", "\n", "\n\n", "x\n-->8\ny", "  \ttabs\t\n end", "\x80\x81\xfe\xff"};
  int n = 0;
  for (const char *code : codes) {
    SCOPED_TRACE(testing::PrintToString(std::string(code)));
    cart_ptr cart(brel_create_kirna_cart());
    std::strcpy(cart->code, code);
    const std::string text = cart_text(cart.get());
    // The cart as written, and cut right after its code, with and (where
    // the code does not itself end with one) without the final line break.
    const std::string code_only = text.substr(0, text.find("__map__"));
    std::vector<std::string> files = {text, code_only};
    // The writer adds one line break after the code. For "a" the file may end in "a" or "a\n" and
    // mean the same. For "a\n" it ends in "a\n\n", and dropping one break would leave the file of
    // "a", so that variant is skipped.
    if (std::string(code).back() != '\n') files.push_back(code_only.substr(0, code_only.size() - 1));
    for (const std::string &file : files) {
      // The counter runs on across all codes, so no two variants share a name on the virtual disk.
      std::string name = "code" + std::to_string(n++) + ".kn";
      write_file(env.path(name), file);
      cbuffer *v = brel_fopen_vdisk(name.c_str(), "w");
      brel_fwrite(file.data(), 1, int32_t(file.size()), v);
      cart_ptr disk(brel_load_kirna_cart(env.path(name).c_str()));
      // Loaded by its bare name, without the scratch folder, so it is the virtual file that is
      // read here.
      cart_ptr vdisk(brel_load_kirna_cart(name.c_str()));
      cart_ptr memory(cart_from_text(file));
      for (kirna_cart *back : {disk.get(), vdisk.get(), memory.get()}) {
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->code, code);
      }
    }
  }
}

TEST(TextCart, ReaderTolerance) {
  storage_env env;
  const std::string v35 = HEADER + "version 35\n";
  // A full line has 8 digits of settings and 32 notes of 5 digits, 168 in all. The first note is
  // 0c345; the 6 after it already belongs to the second note.
  std::string sfx_line = "010203040c3456" + std::string(154, '0');  // flags 1, speed 2, loops 3 and 4
  struct tolerance_case {
    const char *name;
    std::string text;
    std::function<void(kirna_cart *)> check;
  };
  const tolerance_case cases[] = {
      {"byte-order mark", "\xef\xbb\xbf" + v35 + "__lua__\nx\n",
       [](kirna_cart *c) { EXPECT_STREQ(c->code, "x"); }},
      {"CR LF line ends", "kirna cartridge // x\r\nversion 35\r\n__lua__\r\na\r\nb\r\n__gff__\r\n01\r\n",
       [](kirna_cart *c) {
         // CR LF counts as one line break, and the break before the next marker is not part of the
         // code.
         EXPECT_STREQ(c->code, "a\nb");
         EXPECT_EQ(c->sprite_flags[0], 1);
       }},
      {"CR line ends", "kirna cartridge\rversion 35\r__lua__\ra\r\rb\r",
       [](kirna_cart *c) { EXPECT_STREQ(c->code, "a\n\nb"); }},
      {"short lines read as 0", v35 + "__gfx__\n12\n__map__\n0102f\n__sfx__\n0110\n",
       [](kirna_cart *c) {
         EXPECT_EQ(c->gfx_bitmap->rows[0][1], 2);
         EXPECT_EQ(c->gfx_bitmap->rows[0][2], 0);
         EXPECT_EQ(c->map->rows[0][1], 2);
         // The lone last digit f is taken as the high half of its byte, with 0 for the missing low
         // half.
         EXPECT_EQ(c->map->rows[0][2], 0xF0);
         EXPECT_EQ(c->sfx[0].editor_mode, 1);
         // The speed digits are hexadecimal: "10" is 16.
         EXPECT_EQ(c->sfx[0].speed, 16);
         EXPECT_EQ(c->sfx[0].loop_start, 0);
       }},
      {"bad digits read as 0", v35 + "__gfx__\n1G2z\n__gff__\nx1A2\n__map__\n-1g2\n__label__\nvVwW\n",
       [](kirna_cart *c) {
         // A bad digit still takes up its column: G gives 0 at column 1, and the 2 after it stays
         // at column 2.
         EXPECT_EQ(c->gfx_bitmap->rows[0][0], 1);
         EXPECT_EQ(c->gfx_bitmap->rows[0][1], 0);
         EXPECT_EQ(c->gfx_bitmap->rows[0][2], 2);
         EXPECT_EQ(c->sprite_flags[0], 1);  // 'x' counts 0, '1'
         EXPECT_EQ(c->sprite_flags[1], 2);  // 'A' counts 0, '2'
         // The minus sign is just another bad digit, not a sign: "-1" reads as 01.
         EXPECT_EQ(c->map->rows[0][0], 1);
         EXPECT_EQ(c->map->rows[0][1], 2);
         ASSERT_NE(c->label, nullptr);
         // Label digits go up to v, which is 143, and are accepted in capitals too, unlike the
         // hexadecimal digits above. The w is past the end and gives 0.
         EXPECT_EQ(c->label->rows[0][0], 143);
         EXPECT_EQ(c->label->rows[0][1], 143);
         EXPECT_EQ(c->label->rows[0][2], 0);
       }},
      {"sfx fields of either case", v35 + "__sfx__\n" + sfx_line + "\n",
       [](kirna_cart *c) {
         const kirna_sfx &s = c->sfx[0];
         EXPECT_EQ(s.editor_mode, 1);
         EXPECT_EQ(s.speed, 2);
         EXPECT_EQ(s.loop_start, 3);
         EXPECT_EQ(s.loop_end, 4);
         EXPECT_EQ(s.notes[0].pitch, 12);
         EXPECT_EQ(s.notes[0].waveform, 3);
         EXPECT_EQ(s.notes[0].volume, 4);
         EXPECT_EQ(s.notes[0].effect, 5);
         EXPECT_EQ(s.notes[0].custom, 0);
       }},
      {"custom from a waveform or effect with bit 3", v35 + "__sfx__\n00100000" + "3f9e0" + "010" + "9a\n",
       [](kirna_cart *c) {
         // In 3f9e0 the waveform digit 9 is 8 + 1, so waveform 1 with custom set, and volume e
         // (14) keeps its low three bits, 6. The next note, 0109a, has effect digit a, 8 + 2,
         // which also sets custom.
         const sfx_note &n = c->sfx[0].notes[0];
         EXPECT_EQ(n.pitch, 63);
         EXPECT_EQ(n.waveform, 1);
         EXPECT_EQ(n.volume, 6);
         EXPECT_EQ(n.custom, 128);
         EXPECT_EQ(c->sfx[0].notes[1].effect, 2);
         EXPECT_EQ(c->sfx[0].notes[1].custom, 128);
       }},
      {"repeated markers continue their section", v35 + "__lua__\na\n__gfx__\n1\n__lua__\nb\n__gfx__\n2\n",
       [](kirna_cart *c) {
         // The second code section is joined with a line break, and the second sprite section goes
         // on at row 1 instead of overwriting row 0.
         EXPECT_STREQ(c->code, "a\nb");
         EXPECT_EQ(c->gfx_bitmap->rows[0][0], 1);
         EXPECT_EQ(c->gfx_bitmap->rows[1][0], 2);
       }},
      {"lines before the first marker are ignored", v35 + "1234\n__gfx__\n5\n",
       [](kirna_cart *c) { EXPECT_EQ(c->gfx_bitmap->rows[0][0], 5); }},
      {"end marker ends the file", v35 + "__lua__\na\n##end_kn and more\nb\n",
       [](kirna_cart *c) { EXPECT_STREQ(c->code, "a"); }},
      {"rows beyond the tables are ignored", v35 + "__gff__\n01\n02\n03\n",
       [](kirna_cart *c) {
         // Two lines of 128 flags fill the table, so the third line has nowhere to go.
         EXPECT_EQ(c->sprite_flags[0], 1);
         EXPECT_EQ(c->sprite_flags[128], 2);
       }},
      {"change mask section is one line", v35 + "__change_mask__\n00f1\nab\n",
       [](kirna_cart *c) {
         // The second line, ab, must not continue the mask at byte 2.
         EXPECT_EQ(c->change_mask[0], 0);
         EXPECT_EQ(c->change_mask[1], 0xF1);
         EXPECT_EQ(c->change_mask[2], 0);
       }},
      {"second line not a version line", HEADER + "__lua__\nx\n",
       [](kirna_cart *c) {
         // The line after the header is used up as the version line whatever it says. The code
         // marker is lost that way, and x then stands before any section.
         EXPECT_EQ(c->version, 0);
         EXPECT_STREQ(c->code, "");  // the line was taken as the version line
       }},
      {"version 0: single-digit flags, channels from column 0, id 0 is silent",
       HEADER + "version 0\n__gff__\n1f\n__music__\n00050607\n",
       [](kirna_cart *c) {
         // Version 0 has one digit per sprite, so "1f" is two flags, 1 and 15. Version 4 below
         // reads two digits per flag.
         EXPECT_EQ(c->sprite_flags[0], 1);
         EXPECT_EQ(c->sprite_flags[1], 15);
         // Sfx id 0 meant silence in this layout and becomes 65, an id outside the 64 sfx, while
         // 05 stays 5.
         EXPECT_EQ(c->pattern[0].channel[0], 65);
         EXPECT_EQ(c->pattern[0].channel[1], 5);
         EXPECT_EQ(c->pattern_flags[0], 0);
       }},
      {"version 2: same layout", HEADER + "version 2\n__music__\n01000203\n",
       [](kirna_cart *c) {
         EXPECT_EQ(c->version, 2);
         EXPECT_EQ(c->pattern[0].channel[0], 1);
         EXPECT_EQ(c->pattern[0].channel[1], 65);
         EXPECT_EQ(c->pattern[0].channel[3], 3);
       }},
      {"version 3: flag column, id 0 still silent", HEADER + "version 3\n__music__\n05 00010203\n",
       [](kirna_cart *c) {
         EXPECT_EQ(c->pattern_flags[0], 5);
         EXPECT_EQ(c->pattern[0].channel[0], 65);
         EXPECT_EQ(c->pattern[0].channel[1], 1);
       }},
      {"version 4: id 0 plays sfx 0", HEADER + "version 4\n__gff__\n0102\n__music__\n05 00010203\n",
       [](kirna_cart *c) {
         EXPECT_EQ(c->sprite_flags[0], 1);
         EXPECT_EQ(c->sprite_flags[1], 2);
         // The same 00 that became 65 in version 3 now stays 0.
         EXPECT_EQ(c->pattern[0].channel[0], 0);
       }},
  };
  for (const tolerance_case &tc : cases) {
    SCOPED_TRACE(tc.name);
    cart_ptr cart(cart_from_text(tc.text));
    ASSERT_NE(cart.get(), nullptr);
    // Tolerated damage must not show in the status, which is nonzero for a future version or for
    // too much code.
    EXPECT_EQ(cart_load_status, 0);
    tc.check(cart.get());
  }
}

TEST(TextCart, RefusedFiles) {
  storage_env env;
  struct refused_case {
    const char *name;
    std::string text;
    int load_status;
  };
  // Only the future version has a status of its own. The 16 MiB line is refused with 0, not with
  // the 2 that CodeLimit expects for code that is too long.
  const refused_case cases[] = {
      {"empty file", "", 0},
      {"no header", "version 35\n__lua__\nx\n", 0},
      {"header text not at the first k", "kart kirna cartridge\nversion 35\n", 0},
      {"header on the second line", "\nkirna cartridge\n", 0},
      {"future version", HEADER + "version 36\n__lua__\nx\n", 1},
      {"longer than any text cart, in one line",
       HEADER + "version 35\n__lua__\n" + std::string(16 << 20, 'x'), 0},
  };
  for (const refused_case &rc : cases) {
    SCOPED_TRACE(rc.name);
    // A value the reader has no use for here, so an expected 0 proves that the reader set the
    // status itself.
    cart_load_status = 7;
    EXPECT_EQ(cart_from_text(rc.text), nullptr);
    EXPECT_EQ(cart_load_status, rc.load_status);
  }
  cconfig.accept_future = 1;
  cart_ptr future(cart_from_text(HEADER + "version 36\n__lua__\nx\n"));
  // Put back before the ASSERT, which could otherwise leave the test with future versions still
  // accepted.
  cconfig.accept_future = 0;
  ASSERT_NE(future.get(), nullptr);
  EXPECT_EQ(future->version, 36);
  EXPECT_STREQ(future->code, "x");
  EXPECT_EQ(brel_load_kirna_cart(env.path("missing.kn").c_str()), nullptr);
}

TEST(TextCart, HeaderlessReadingWhenAllowed) {
  storage_env env;
  std::string text = "__lua__\nx\n";
  cbuffer *file = brel_fopen_memory(text.data(), int32_t(text.size()));
  // The last argument permits a file without a header. The first line is then read as a section
  // marker and the version is taken to be 35. The caller still closes the file.
  cart_ptr cart(brel_load_kirna_cart_from_file(file, 1));
  brel_fclose(file);
  ASSERT_NE(cart.get(), nullptr);
  EXPECT_EQ(cart->version, 35);
  EXPECT_STREQ(cart->code, "x");
}

TEST(TextCart, CodeLimit) {
  storage_env env;
  const std::string head = HEADER + "version 35\n__lua__\n";
  // 65,536 characters in one line, or over two lines with the line break
  // between them, still load.
  cart_ptr longest_line(cart_from_text(head + std::string(65536, 'a') + "\n"));
  ASSERT_NE(longest_line.get(), nullptr);
  // The line break that ends the last code line is not counted, otherwise this would be one over
  // the limit.
  EXPECT_EQ(std::strlen(longest_line->code), 65536u);
  // 32,767 + 1 for the line break + 32,768 makes exactly 65,536. The refused pair below has one
  // more a and comes to 65,537.
  cart_ptr two_lines(cart_from_text(head + std::string(32767, 'a') + "\n" + std::string(32768, 'b') + "\n"));
  ASSERT_NE(two_lines.get(), nullptr);
  EXPECT_EQ(std::strlen(two_lines->code), 65536u);
  // One more, in one line or two: refused. The limit counts console
  // characters, not UTF-8 bytes.
  EXPECT_EQ(cart_from_text(head + std::string(65537, 'a') + "\n"), nullptr);
  EXPECT_EQ(cart_load_status, 2);
  EXPECT_EQ(cart_from_text(head + std::string(32768, 'a') + "\n" + std::string(32768, 'b') + "\n"), nullptr);
  EXPECT_EQ(cart_load_status, 2);
  std::string glyphs;
  for (int i = 0; i < 21845; i++) glyphs += "\xe2\x96\x88";  // 65,535 bytes, 21,845 glyphs
  cart_ptr wide(cart_from_text(head + glyphs + "\n"));
  ASSERT_NE(wide.get(), nullptr);
  // Also shows that a successful load clears the 2 left by the refusal before it.
  EXPECT_EQ(cart_load_status, 0);
  EXPECT_EQ(std::strlen(wide->code), 21845u);
}

// The longest line the code can hold, 65,536 characters of the glyph whose
// UTF-8 form is longest (7 bytes: over 458,000 bytes in the file), is
// written and read back whole from memory, disk and the virtual disk.
TEST(TextCart, TheLongestCodeLineRoundTrips) {
  storage_env env;
  cart_ptr cart(brel_create_kirna_cart());
  // Three characters open the string and one closes it, so 65,532 glyphs fill the code to exactly
  // 65,536.
  const std::string code = "s=\"" + std::string(65532, '\x8e') + "\"";
  ASSERT_EQ(code.size(), 65536u);
  // The extra byte is the terminating zero, so the code buffer needs room for 65,537 bytes.
  std::memcpy(cart->code, code.c_str(), code.size() + 1);
  const std::string text = cart_text(cart.get());
  EXPECT_GT(text.size(), 65532u * 7);
  ASSERT_EQ(brel_save_kirna_cart(cart.get(), env.path("long.kn").c_str()), 0);
  cbuffer *v = brel_fopen_vdisk("long_rt.kn", "w");
  ASSERT_NE(v, nullptr);
  brel_fwrite(text.data(), 1, int32_t(text.size()), v);
  cart_ptr from_memory(cart_from_text(text));
  cart_ptr from_disk(brel_load_kirna_cart(env.path("long.kn").c_str()));
  cart_ptr from_vdisk(brel_load_kirna_cart("long_rt.kn"));
  for (kirna_cart *back : {from_memory.get(), from_disk.get(), from_vdisk.get()}) {
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::strlen(back->code), code.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 65,536-character strings.
    EXPECT_TRUE(back->code == code) << "the line came back changed";
  }
}

TEST(TextCart, SavingReportsFailure) {
  storage_env env;
  cart_ptr cart(full_cart());
  EXPECT_EQ(brel_save_kirna_cart(cart.get(), env.path("no/such/folder/x.kn").c_str()), 1);
  // On Linux this device opens normally and fails on writing, as a full disk does, so the save
  // must notice failed writes and not just a failed open.
  EXPECT_EQ(brel_save_kirna_cart(cart.get(), "/dev/full"), 1);
}

// Damaged copies of a full cart's file: each is refused or read with exactly
// the parts that survived.
TEST(TextCart, ReaderSurvivesDamagedFiles) {
  storage_env env;
  cart_ptr full(full_cart());
  const std::string text = cart_text(full.get());
  // Each marker with its line break is 8 bytes, so both offsets point at the first data line of
  // their section.
  const size_t gfx = text.find("__gfx__\n") + 8, map = text.find("__map__\n") + 8;
  ASSERT_LT(gfx, map);
  auto same_rows = [](const cbitmap *a, const cbitmap *b, int from, int to) {
    for (int y = from; y < to; y++)
      if (std::memcmp(a->rows[y], b->rows[y], size_t(a->width)) != 0) return false;
    return true;
  };
  auto zero_rows = [](const cbitmap *a, int from, int to) {
    for (int y = from; y < to; y++)
      for (int x = 0; x < a->width; x++)
        if (a->rows[y][x]) return false;
    return true;
  };
  // Sections in reverse order: the header and version lines, then each
  // section from its marker on.
  std::vector<std::string> sections;
  // A section runs from its marker up to and including the line break before the next marker. Any
  // line that starts with two underscores counts as a marker here, so the code of the full cart
  // must not contain one.
  for (size_t at = text.find("\n__") + 1, next; at < text.size(); at = next) {
    next = text.find("\n__", at);
    next = next == std::string::npos ? text.size() : next + 1;
    // Inserting at the front is what reverses the order.
    sections.insert(sections.begin(), text.substr(at, next - at));
  }
  std::string reversed = text.substr(0, text.find("\n__") + 1);
  for (const std::string &section : sections) reversed += section;
  std::string unterminated = reversed;
  // The section written first now comes last, so it is its final line that loses the line break.
  unterminated.pop_back();

  struct damage_case {
    const char *name;
    std::string text;
    std::function<void(kirna_cart *)> check;  // null: the file is refused
  };
  // The random bytes are built with an explicit length of 20 because they contain a zero byte, at
  // which a plain C string would end.
  const damage_case cases[] = {
      {"header letter changed", "x" + text.substr(1), nullptr},
      {"random bytes", std::string("\x01\xfe\x00\x7f kirna cartridge", 20), nullptr},
      {"cut inside the code", text.substr(0, text.find("print(") + 3),
       [&](kirna_cart *c) {
         EXPECT_STREQ(c->code, "-- full cart\npri");
         EXPECT_TRUE(zero_rows(c->gfx_bitmap, 0, 128));
         EXPECT_EQ(c->label, nullptr);
       }},
      {"cut inside sprite row 10", text.substr(0, gfx + 10 * 129 + 64),
       [&](kirna_cart *c) {
         EXPECT_STREQ(c->code, full->code);
         // A sprite line is 128 digits and a line break, 129 bytes. The cut at 10 * 129 + 64
         // leaves rows 0 to 9 whole and the first 64 pixels of row 10.
         EXPECT_TRUE(same_rows(c->gfx_bitmap, full->gfx_bitmap, 0, 10));
         EXPECT_EQ(std::memcmp(c->gfx_bitmap->rows[10], full->gfx_bitmap->rows[10], 64), 0);
         EXPECT_EQ(c->gfx_bitmap->rows[10][64], 0);
         EXPECT_TRUE(zero_rows(c->gfx_bitmap, 11, 128));
         EXPECT_TRUE(zero_rows(c->map, 0, 32));
       }},
      {"a 100,000-byte line opens the map",
       text.substr(0, map) + std::string(100000, 'f') + "\n" + text.substr(map),
       [&](kirna_cart *c) {
         // A map row takes 256 digits, so the long line fills row 0 with 0xFF and the rest of it
         // must be dropped, not carried into row 1.
         for (int x = 0; x < 128; x++) ASSERT_EQ(c->map->rows[0][x], 0xFF) << x;
         // The last original row, 31, is pushed out of the table and is not compared.
         for (int y = 1; y < 32; y++)
           ASSERT_EQ(std::memcmp(c->map->rows[y], full->map->rows[y - 1], 128), 0)
               << "the rows below shift by one";
         EXPECT_TRUE(same_rows(c->gfx_bitmap, full->gfx_bitmap, 0, 128));
       }},
      {"sections in reverse order", reversed, [&](kirna_cart *c) { expect_same_cart(c, full.get()); }},
      {"last line without its line break", unterminated,
       [&](kirna_cart *c) { expect_same_cart(c, full.get()); }},
  };
  for (const damage_case &dc : cases) {
    SCOPED_TRACE(dc.name);
    cart_ptr cart(cart_from_text(dc.text));
    if (!dc.check) {
      EXPECT_EQ(cart.get(), nullptr);
      continue;
    }
    ASSERT_NE(cart.get(), nullptr);
    dc.check(cart.get());
  }

  // Random edits anywhere: whatever the reader makes of the file, it is a
  // cart the writer can store and the reader reads back the same.
  std::mt19937 rng(7);
  int read = 0;
  for (int round = 0; round < 300; round++) {
    std::string damaged = text;
    int edits = 1 + int(rng() % 20);
    for (int e = 0; e < edits; e++) {
      // Needs a string that is not empty. Up to 20 edits can erase 299 bytes each, 5,980 in all,
      // so the cart text has to be longer than that.
      size_t at = rng() % damaged.size();
      switch (rng() % 3) {
        case 0: damaged[at] = char(rng()); break;
        // Near the end of the string, erase stops at the end by itself, so the length needs no
        // check.
        case 1: damaged.erase(at, rng() % 300); break;
        default: damaged.insert(at, std::string(rng() % 5, char(rng()))); break;
      }
    }
    SCOPED_TRACE(round);
    cart_ptr cart(cart_from_text(damaged));
    // Refusing a damaged file is a valid result; the count below keeps the test from passing with
    // nearly everything refused.
    if (!cart.get()) continue;
    read++;
    // Compared with the cart as read, not with the original: whatever the edits did to the values,
    // one more write and read must change nothing.
    cart_ptr again(cart_from_text(cart_text(cart.get())));
    ASSERT_NE(again.get(), nullptr);
    expect_same_cart(again.get(), cart.get());
  }
  EXPECT_GT(read, 200) << "most damaged files keep their header and are read";
}

TEST(TextCart, DigitHelpers) {
  // Digits 0 to f stand for 0 to 15, and g to v for 128 to 143. So n, seven after g, is 128 + 7 =
  // 135.
  const struct {
    int value;
    int digit;
  } base32[] = {{0, '0'}, {9, '9'}, {10, 'a'}, {15, 'f'}, {128, 'g'}, {135, 'n'}, {143, 'v'}};
  for (const auto &c : base32) {
    EXPECT_EQ(int2base32char(c.value), c.digit) << c.value;
    EXPECT_EQ(base32char2int(c.digit), c.value) << c.value;
  }
  EXPECT_EQ(base32char2int('N'), 135);
  EXPECT_EQ(base32char2int('w'), 0);
  EXPECT_EQ(hexchar2int('f'), 15);
  // Capitals are refused here but accepted by base32char2int above; the reader tests for sprite
  // flags and labels depend on this difference.
  EXPECT_EQ(hexchar2int('F'), 0);
  EXPECT_EQ(hexchar2int('g'), 0);
}

// Expects 8 as the default, 9 for a long string in double brackets unless it opens a comment, and
// 10 when printh is followed by something other than an immediate parenthesis. A line break before
// the parenthesis is enough for 10, but printh at the very end stays at 8.
TEST(TextCart, OldCodeVersionGuess) {
  const struct {
    const char *code;
    int version;
  } cases[] = {
      {"print(1)", 8},      {"[[long]]", 9},         {"s=[[x]]", 9},
      {"--[[comment]]", 8}, {"printh(\"a\")", 8},    {"printh(f(a,b))", 8},
      {"printh \"a\"", 10}, {"printh\n (a, b)", 10}, {"printh", 8},
  };
  for (const auto &c : cases) EXPECT_EQ(brel_determine_cart_version(c.code), c.version) << c.code;
}

}  // namespace
