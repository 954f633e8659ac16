// Reading a cart file of any format, completing names, plain source, and
// installing the working cart (hashes, code tabs, sandbox patch, migration).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/mem.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/paths.h"
#include "engine/undo.h"
#include "storage/disk.h"
#include "storage/kirna.h"
#include "tests/storage/storage_support.h"

namespace {

// A text cart file whose code is `code`.
void write_cart(const std::string &path, const std::string &code, int version = 35) {
  write_file(path, "kirna cartridge // www.kirna.example\nversion " + std::to_string(version) + "\n__lua__\n" + code + "\n");
}

// Sixteen code tabs as the shell creates them, destroyed at scope end.
struct code_tabs {
  code_tabs() {
    for (ctext *&tab : pstate.code_tab) tab = brel_create_ctext(nullptr, KIRNA_CODE_MAX);
  }
  ~code_tabs() {
    for (ctext *&tab : pstate.code_tab) {
      brel_destroy_ctext(tab);
      tab = nullptr;
    }
  }
};

TEST(CartNames, KnIsInsertedOrAppended) {
  const struct {
    const char *name, *completed;
  } cases[] = {
      {"game", "game.kn"},
      {"dir/game.KN", "dir/game.KN"},
      {"game.kn.png", "game.kn.png"},
      {"dir/game.png", "dir/game.kn.png"},
      {"game.RoM", "game.kn.RoM"},
      {"game.lua", "game.lua.kn"},
      {"a.b/c", "a.b/c.kn"},
      {"", ".kn"},
  };
  char out[BREL_PATH_MAX];
  for (const auto &c : cases) EXPECT_STREQ(inject_kn_extention(c.name, out), c.completed) << c.name;
}

TEST(AnyFormat, RecognisesEachFormat) {
  storage_env env;
  write_cart(env.path("text.rom"), "from text");  // content wins over the name
  cart_ptr cart(brel_create_kirna_cart());
  std::strcpy(cart->code, "from rom");
  ASSERT_EQ(save_kirna_cart_rom(cart.get(), env.path("image.RoM").c_str()), 0);
  write_file(env.path("plain.LUA"), "-- from lua");
  write_file(env.path("image.bin"), read_file(env.path("image.RoM")));
  write_file(env.path("picture.png"), "\x89PNG\r\n\x1a\n and the rest");
  write_file(env.path("picture.rom"), read_file(env.path("picture.png")));

  const struct {
    const char *name, *code;
    int load_error;
  } cases[] = {
      {"text.rom", "from text", 1},
      {"image.RoM", "from rom", 1},
      {"plain.LUA", "-- from lua\n\n", 1},
      {"image.bin", nullptr, 1},     // an image needs ".rom" in its name
      {"picture.png", nullptr, 1},   // PNG carts are not read by this build
      {"picture.rom", nullptr, 1},   // a PNG is never read as anything else
      {"missing.kn", nullptr, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cart_ptr read(load_kirna_cart_any_format(env.path(c.name).c_str()));
    EXPECT_EQ(cart_load_error, c.load_error);
    if (!c.code) {
      EXPECT_EQ(read.get(), nullptr);
      continue;
    }
    ASSERT_NE(read.get(), nullptr);
    EXPECT_STREQ(read->code, c.code);
  }
  int png_lines = 0;
  for (const console_line &l : console_lines) png_lines += l.text == "png carts are not supported";
  EXPECT_EQ(png_lines, 2);
}

TEST(WorkingCart, NamesAreTriedInOrder) {
  storage_env env;
  write_cart(env.path("a.png"), "a.png");            // fourth try
  write_cart(env.path("b.kn.png"), "b.kn.png");      // third
  write_cart(env.path("b.png"), "b.png");
  write_cart(env.path("c.kn"), "c.kn");              // second
  write_cart(env.path("c.kn.png"), "c.kn.png");
  write_cart(env.path("d"), "d");                    // first
  write_cart(env.path("d.kn"), "d.kn");
  const struct {
    const char *name, *loaded;
  } cases[] = {{"a", "a.png"}, {"b", "b.kn.png"}, {"c", "c.kn"}, {"d", "d"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(load_working_cart(env.path(c.name).c_str()), 0);
    ASSERT_NE(pitem[0], nullptr);
    EXPECT_STREQ(pitem[0]->code, c.loaded);
    EXPECT_EQ(pstate.cart_filename, env.path(c.loaded));
  }
  EXPECT_EQ(load_working_cart(env.path("none").c_str()), 1);
  EXPECT_STREQ(pitem[0]->code, "d");  // a failed load keeps the working cart

  // A name holding ".kn" is its own completion: it is read once, so its
  // reader's report shows once.
  write_file(env.path("p.kn.png"), "\x89PNG\r\n\x1a\n and the rest");
  console_lines.clear();
  EXPECT_EQ(load_working_cart(env.path("p.kn.png").c_str()), 1);
  ASSERT_EQ(console_lines.size(), 1u);
  EXPECT_EQ(console_lines[0].text, "png carts are not supported");
}

TEST(WorkingCart, FutureVersionStopsTheTries) {
  storage_env env;
  write_cart(env.path("f"), "future", 36);
  write_cart(env.path("f.kn"), "present");
  EXPECT_EQ(load_working_cart(env.path("f").c_str()), 1);
  EXPECT_EQ(pstate.load_status, 1);
  EXPECT_EQ(pitem[0], nullptr);
  cconfig.accept_future = 1;
  EXPECT_EQ(load_working_cart(env.path("f").c_str()), 0);
  cconfig.accept_future = 0;
  EXPECT_STREQ(pitem[0]->code, "future");
}

TEST(LuaSource, EncodingsAndLineEnds) {
  storage_env env;
  auto utf16 = [](const std::string &s, bool big) {
    std::string out = big ? "\xfe\xff" : "\xff\xfe";
    for (char c : s) out += big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    return out;
  };
  auto utf32 = [](const std::string &s, bool big) {
    std::string out = big ? std::string("\0\0\xfe\xff", 4) : std::string("\xff\xfe\0\0", 4);
    for (char c : s) out += big ? std::string(3, '\0') + c : c + std::string(3, '\0');
    return out;
  };
  const std::string text = "a=1\r\nprint(a)";
  const std::string code = "a=1\nprint(a)\n\n";
  const struct {
    const char *name;
    std::string file, code;
  } cases[] = {
      {"plain", text, code},
      {"utf-8 mark", "\xef\xbb\xbf" + text, code},
      {"utf-16 le", utf16(text, false), code},
      {"utf-16 be", utf16(text, true), code},
      {"utf-32 le", utf32(text, false), code},
      {"utf-32 be", utf32(text, true), code},
      {"utf-16 non-ascii", std::string("\xff\xfe" "a\0\xac\x20", 6), "a_xac20\n\n"},
      {"utf-32 non-ascii", std::string("\0\0\xfe\xff\0\0\x20\xac", 8), "_x000020ac\n\n"},
      {"glyphs", "p\xe2\x96\x88\n", "p\x80\n\n\n"},
      {"odd byte of a 16-bit file", std::string("\xff\xfe" "a\0b", 5), "a\n\n"},
      {"empty", "", "\n\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(env.path("src.lua"), c.file);
    cart_ptr cart(load_kirna_cart_lua(env.path("src.lua").c_str()));
    ASSERT_NE(cart.get(), nullptr);
    EXPECT_EQ(std::string(cart->code), c.code);
    EXPECT_EQ(cart->version, 0);
  }
  EXPECT_EQ(load_kirna_cart_lua(env.path("missing.lua").c_str()), nullptr);

  // Long sources are cut to 65,534 characters before the last line feed.
  write_file(env.path("long.lua"), std::string(200000, 'x'));
  cart_ptr cart(load_kirna_cart_lua(env.path("long.lua").c_str()));
  EXPECT_EQ(std::string(cart->code), std::string(65534, 'x') + "\n");
}

TEST(Install, HashesNameAndEditorState) {
  storage_env env;
  code_tabs tabs;
  write_cart(env.path("g.kn"), "x=1");
  pstate.code_tab[3]->cursor = 7;
  pstate.code_tab[3]->select_start = 1;
  brel_backup_ctext(pstate.code_tab[3]);
  std::strcpy(pstate.run_param, "param");

  ASSERT_EQ(load_working_cart(env.path("g").c_str()), 0);
  kirna_cart *first = pitem[0];
  EXPECT_EQ(first->legacy_applied, 1);
  EXPECT_STREQ(pstate.loaded_cart_hash, pstate.cart_hash);
  char hash[KIRNA_HASH];
  hash_cart(first, hash);
  EXPECT_STREQ(pstate.cart_hash, hash);
  EXPECT_EQ(pstate.cart_filename, env.path("g.kn"));
  EXPECT_STREQ(pstate.code_tab[0]->text, "x=1");
  EXPECT_EQ(pstate.code_tab[3]->cursor, 0);
  EXPECT_EQ(pstate.code_tab[3]->select_start, -1);
  EXPECT_EQ(pstate.code_tab[3]->select_end, -1);
  EXPECT_EQ(pstate.code_tab[3]->undo->current->length, 0);
  EXPECT_EQ(pstate.code_tab[3]->undo->undo->length, 0);
  EXPECT_EQ(editor_state_resets, 1);
  EXPECT_STREQ(pstate.run_param, "");

  // The same file again: the same hash; the old cart is replaced.
  const std::string before = pstate.cart_hash;
  pstate.running_is_cart = 1;
  std::strcpy(pstate.run_param, "kept while a cart runs");
  prepare_loaded_cart(brel_load_kirna_cart(env.path("g.kn").c_str()), nullptr);
  EXPECT_EQ(pstate.cart_hash, before);
  EXPECT_STREQ(pstate.run_param, "kept while a cart runs");
  // Without a name the cart is known by its sandbox patch path.
  EXPECT_EQ(pstate.cart_filename, env.path("cstore/__" + before + ".kn"));
  prepare_loaded_cart(nullptr, "ignored");
  EXPECT_EQ(pstate.cart_filename, env.path("cstore/__" + before + ".kn"));
}

TEST(Install, CodeTabPassCanChangeTheCode) {
  storage_env env;
  code_tabs tabs;
  const struct {
    const char *code, *merged;
  } cases[] = {
      {"t0\n-->8\nt1", "t0\n-->8\nt1"},
      {"t0\n-->8\n", "t0"},  // an empty last tab is dropped
      {"a\n-->8\n\n-->8\nc", "a\n-->8\n\n-->8\nc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    kirna_cart *cart = brel_create_kirna_cart();
    std::strcpy(cart->code, c.code);
    prepare_loaded_cart(cart, "x.kn");
    EXPECT_STREQ(pitem[0]->code, c.merged);
    EXPECT_EQ(std::strcmp(pstate.loaded_cart_hash, pstate.cart_hash) != 0, std::strcmp(c.code, c.merged) != 0);
  }
}

TEST(Install, SandboxPatchChangesOnlyMarkedBytes) {
  storage_env env;
  cart_ptr original(full_cart());
  ASSERT_EQ(brel_save_kirna_cart(original.get(), env.path("p.kn").c_str()), 0);
  ASSERT_EQ(load_working_cart(env.path("p.kn").c_str()), 0);
  const std::string plain = rom_bytes(pitem[0]);
  const std::string patch_path = get_sandboxed_cstore_filename(pstate.cart_hash);
  EXPECT_EQ(patch_path, env.path(std::string("cstore/__") + pstate.cart_hash + ".kn"));

  // A patch whose mask marks sprite flag 1 (0x3001) and map cell 0x2000.
  kirna_cart *patch = brel_create_kirna_cart();
  std::memset(patch->change_mask, 0, KIRNA_CHANGE_MASK);
  for (int a : {0x3001, 0x2000}) patch->change_mask[a >> 3] |= uint8_t(1 << (a & 7));
  kirna_poke(nullptr, patch, 0x3001, 0x99);
  kirna_poke(nullptr, patch, 0x3002, 0x77);  // not marked
  brel_mkdir(env.path("cstore").c_str());
  ASSERT_EQ(brel_save_kirna_cart(patch, patch_path.c_str()), 0);
  brel_destroy_kirna_cart(patch);

  ASSERT_EQ(load_working_cart(env.path("p.kn").c_str()), 0);
  std::string expected = plain;
  expected[0x3001] = '\x99';
  expected[0x2000] = 0;
  EXPECT_EQ(first_difference(rom_bytes(pitem[0]), expected), "same");
}

TEST(Install, SharedHalfIsBroughtIntoStep) {
  storage_env env;
  // Map rows 32-63 hold something: they win.
  kirna_cart *cart = brel_create_kirna_cart();
  cart->map->rows[40][3] = 0x5C;
  cart->gfx_bitmap->rows[100][100] = 9;
  prepare_loaded_cart(cart, "m.kn");
  EXPECT_EQ(kirna_peek(nullptr, pitem[0], 0x1000 + 8 * 128 + 3), 0x5C);
  EXPECT_EQ(pitem[0]->gfx_bitmap->rows[100][100], 0);
  // Otherwise the sprite sheet fills them.
  cart = brel_create_kirna_cart();
  cart->gfx_bitmap->rows[64][0] = 3;
  cart->gfx_bitmap->rows[64][1] = 4;
  prepare_loaded_cart(cart, "s.kn");
  EXPECT_EQ(pitem[0]->map->rows[32][0], 0x43);
}

TEST(Legacy, MigrationByVersion) {
  storage_env env;
  struct legacy_case {
    const char *name;
    int version;
    std::function<void(kirna_cart *)> setup;
    std::function<void(kirna_cart *)> check;
    std::vector<std::string> lines;
  };
  auto one_shot_pattern = [](kirna_cart *c) {
    c->sfx[1].speed = 1;  // short one-shot on channel 0
    c->sfx[2].speed = 4;  // longer one-shot on channel 2
    c->pattern[5].channel[0] = 1;
    c->pattern[5].channel[2] = 2;
  };
  auto loud_noise = [](kirna_cart *c) { c->sfx[0].notes[0] = {10, 6, 7, 0, 0}; };
  auto effect_one = [](kirna_cart *c) { c->sfx[3].notes[4] = {10, 1, 0, 1, 0}; };
  const legacy_case cases[] = {
      {"v4: the longest one-shot channel moves to channel 0", 4, one_shot_pattern,
       [](kirna_cart *c) {
         EXPECT_EQ(c->pattern[5].channel[0], 2);
         EXPECT_EQ(c->pattern[5].channel[2], 1);
       },
       {"legacy: pat 5 swap chan: 0 2"}},
      {"v5: channels stay", 5, one_shot_pattern, [](kirna_cart *c) { EXPECT_EQ(c->pattern[5].channel[0], 1); }, {}},
      {"v4: looping channel 0 is not the first one-shot", 4,
       [&](kirna_cart *c) {
         one_shot_pattern(c);
         c->sfx[1].loop_end = 8;
       },
       [](kirna_cart *c) { EXPECT_EQ(c->pattern[5].channel[0], 1); }, {}},
      {"v4: loud waveform 6 drops to volume 5", 4, loud_noise,
       [](kirna_cart *c) { EXPECT_EQ(c->sfx[0].notes[0].volume, 5); }, {}},
      {"v5: volume stays", 5, loud_noise, [](kirna_cart *c) { EXPECT_EQ(c->sfx[0].notes[0].volume, 7); }, {}},
      {"v10: silent effect-1 notes lose the effect", 10, effect_one,
       [](kirna_cart *c) { EXPECT_EQ(c->sfx[3].notes[4].effect, 0); }, {}},
      {"v10 with a custom instrument keeps them", 10,
       [&](kirna_cart *c) {
         effect_one(c);
         c->sfx[9].notes[0].custom = 128;
       },
       [](kirna_cart *c) { EXPECT_EQ(c->sfx[3].notes[4].effect, 1); }, {}},
      {"v11 keeps them", 11, effect_one, [](kirna_cart *c) { EXPECT_EQ(c->sfx[3].notes[4].effect, 1); }, {}},
      {"v4: the old api is put in front of the trigger cart", 4,
       [](kirna_cart *c) { std::strcpy(c->code, "x=1\nprint(\"legacy api 0.1.1\")"); },
       [](kirna_cart *c) {
         EXPECT_EQ(std::string(c->code), std::string(KIRNA_LEGACY_API) + "x=1\nprint(\"legacy api 0.1.1\")");
       },
       {"legacy: 0.1.1 api injected"}},
  };
  for (const legacy_case &lc : cases) {
    SCOPED_TRACE(lc.name);
    console_lines.clear();
    kirna_cart *cart = brel_create_kirna_cart();
    cart->version = lc.version;
    lc.setup(cart);
    prepare_loaded_cart(cart, "old.kn");
    lc.check(pitem[0]);
    std::vector<std::string> lines;
    for (const console_line &l : console_lines) lines.push_back(l.text);
    EXPECT_EQ(lines, lc.lines);
  }

  // A cart migrated once is not migrated again.
  kirna_cart *cart = brel_create_kirna_cart();
  cart->version = 4;
  one_shot_pattern(cart);
  cart->legacy_applied = 1;
  prepare_loaded_cart(cart, "done.kn");
  EXPECT_EQ(pitem[0]->pattern[5].channel[0], 1);

  // Versions 19-23 only warn about "@@".
  for (int v : {18, 19, 23, 24}) {
    status_messages.clear();
    cart = brel_create_kirna_cart();
    cart->version = v;
    std::strcpy(cart->code, "a=@@b");
    prepare_loaded_cart(cart, "at.kn");
    EXPECT_EQ(status_messages.size(), v >= 19 && v <= 23 ? 1u : 0u) << v;
    if (!status_messages.empty()) {
      EXPECT_EQ(status_messages[0], "warning: possible deprecated @@ @3000");
    }
  }
}

}  // namespace
