// The working cart in the machine: names tried when loading, what installing
// does to the machine (hashes, code tabs, editor state, sandbox patch,
// migration), images and ROM files with includes flattened, and what
// destroying the machine's cart undoes.
#include "console/working.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/mem.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/paths.h"
#include "engine/undo.h"
#include "storage/cart.h"
#include "storage/compress.h"
#include "storage/disk.h"
#include "storage/image.h"
#include "tests/console/machine_support.h"
#include "tests/storage/cart_support.h"

namespace {

// A fresh machine with an empty scratch folder as the application-data
// folder; the working-cart slots are emptied at scope end.
struct working_env {
  fresh_machine machine;
  scratch_folder folder;
  working_env() {
    cart_load_status = 0;
    cconfig.accept_future = 0;
  }
  ~working_env() {
    for (kirna_cart *&cart : pitem) {
      brel_destroy_kirna_cart(cart);
      cart = nullptr;
    }
  }
  std::string path(const std::string &name) const { return folder.path + "/" + name; }
};

// A text cart file whose code is `code`.
void write_cart(const std::string &path, const std::string &code, int version = 35) {
  write_file(path, "kirna cartridge // www.kirna.example\nversion " + std::to_string(version) +
                       "\n__lua__\n" + code + "\n");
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

std::vector<uint8_t> image_of(kirna_cart *cart, int *result = nullptr, int flatten = 0) {
  std::vector<uint8_t> image(CART_IMAGE_SIZE, 0xEE);
  int r = save_kirna_cart_32k_ex(cart, image.data(), flatten);
  if (result) *result = r;
  return image;
}

// Text of n console bytes 1..255 that no compressor can shorten.
std::string incompressible(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += char(1 + rng() % 255);
  return s;
}

TEST(WorkingCart, NamesAreTriedInOrder) {
  working_env env;
  // Names no other test of this program puts on the virtual disk, which keeps
  // its files for the whole run and is tried after the disk.
  write_cart(env.path("ta.png"), "ta.png");        // fourth try
  write_cart(env.path("tb.kn.png"), "tb.kn.png");  // third
  write_cart(env.path("tb.png"), "tb.png");
  write_cart(env.path("tc.kn"), "tc.kn");  // second
  write_cart(env.path("tc.kn.png"), "tc.kn.png");
  write_cart(env.path("td"), "td");  // first
  write_cart(env.path("td.kn"), "td.kn");
  const struct {
    const char *name, *loaded;
  } cases[] = {{"ta", "ta.png"}, {"tb", "tb.kn.png"}, {"tc", "tc.kn"}, {"td", "td"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(load_working_cart(env.path(c.name).c_str()), 0);
    ASSERT_NE(pitem[0], nullptr);
    EXPECT_STREQ(pitem[0]->code, c.loaded);
    EXPECT_EQ(pstate.cart_filename, env.path(c.loaded));
  }
  EXPECT_EQ(load_working_cart(env.path("none").c_str()), 1);
  EXPECT_STREQ(pitem[0]->code, "td");  // a failed load keeps the working cart

  // A name holding ".kn" is its own completion: it is read once, so its
  // reader's report shows once. The cart's picture lost one payload bit.
  kirna_cart *damaged = brel_create_kirna_cart();
  std::strcpy(damaged->code, "damaged");
  ASSERT_EQ(save_kirna_cart_png(damaged, env.path("p.kn.png").c_str()), 0);
  brel_destroy_kirna_cart(damaged);
  unsigned char *rgba = nullptr, *png = nullptr;
  unsigned w = 0, h = 0;
  size_t size = 0;
  const std::string bytes = read_file(env.path("p.kn.png"));
  ASSERT_EQ(
      lodepng_decode32(&rgba, &w, &h, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()),
      0u);
  rgba[4 * 100] ^= 1;
  ASSERT_EQ(lodepng_encode32(&png, &size, rgba, w, h), 0u);
  write_file(env.path("p.kn.png"), std::string(reinterpret_cast<char *>(png), size));
  std::free(rgba);
  std::free(png);
  printed_lines.clear();
  printed_colours.clear();
  EXPECT_EQ(load_working_cart(env.path("p.kn.png").c_str()), 1);
  ASSERT_EQ(printed_lines.size(), 1u);
  EXPECT_EQ(printed_lines[0], "cartridge data is corrupted");
}

TEST(WorkingCart, FutureVersionStopsTheTries) {
  working_env env;
  write_cart(env.path("f"), "future", 36);
  write_cart(env.path("f.kn"), "present");
  EXPECT_EQ(load_working_cart(env.path("f").c_str()), 1);
  EXPECT_EQ(cart_load_status, 1);
  EXPECT_EQ(pitem[0], nullptr);
  cconfig.accept_future = 1;
  EXPECT_EQ(load_working_cart(env.path("f").c_str()), 0);
  cconfig.accept_future = 0;
  EXPECT_STREQ(pitem[0]->code, "future");
}

// The refusal names the first name tried where something stands, and says
// why of that file: a name with nothing at it is passed over for the
// completion that holds an empty file.
TEST(WorkingCart, TheRefusalNamesTheFileSomethingStandsAt) {
  working_env env;
  write_file(env.path("hollow.kn"), "");
  write_file(env.path("blank"), "");
  const struct {
    const char *given, *file, *why;
  } cases[] = {
      {"hollow", "hollow.kn", "an empty file"},
      {"blank", "blank", "an empty file"},
      {"nothing", "nothing", "No such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    working_cart_refusal refusal;
    EXPECT_EQ(load_working_cart(env.path(c.given).c_str(), &refusal), 1);
    EXPECT_EQ(refusal.file, env.path(c.file));
    EXPECT_EQ(refusal.why, c.why);
  }
}

TEST(Install, HashesNameAndEditorState) {
  working_env env;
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
  working_env env;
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
    EXPECT_EQ(std::strcmp(pstate.loaded_cart_hash, pstate.cart_hash) != 0,
              std::strcmp(c.code, c.merged) != 0);
  }
}

TEST(Install, SandboxPatchChangesOnlyMarkedBytes) {
  working_env env;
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
  cart_poke(patch, 0x3001, 0x99);
  cart_poke(patch, 0x3002, 0x77);  // not marked
  brel_mkdir(env.path("cstore").c_str());
  ASSERT_EQ(brel_save_kirna_cart(patch, patch_path.c_str()), 0);
  brel_destroy_kirna_cart(patch);

  ASSERT_EQ(load_working_cart(env.path("p.kn").c_str()), 0);
  std::string expected = plain;
  expected[0x3001] = '\x99';
  expected[0x2000] = 0;
  EXPECT_EQ(first_difference(rom_bytes(pitem[0]), expected), "same");
}

TEST(Install, MigratesOnlyOnce) {
  working_env env;
  // Version 4 moves the longer one-shot channel of a pattern to channel 0.
  auto old_cart = [] {
    kirna_cart *c = brel_create_kirna_cart();
    c->version = 4;
    c->sfx[1].speed = 1;
    c->sfx[2].speed = 4;
    c->pattern[5].channel[0] = 1;
    c->pattern[5].channel[2] = 2;
    return c;
  };
  prepare_loaded_cart(old_cart(), "old.kn");
  EXPECT_EQ(pitem[0]->legacy_applied, 1);
  EXPECT_EQ(pitem[0]->pattern[5].channel[0], 2);
  kirna_cart *done = old_cart();
  done->legacy_applied = 1;
  prepare_loaded_cart(done, "done.kn");
  EXPECT_EQ(pitem[0]->pattern[5].channel[0], 1);
}

TEST(CartImage, IncludeLinesRefusedOnlyWhenFlattening) {
  working_env env;
  cart_ptr cart(brel_create_kirna_cart());
  int r = -1;
  std::strcpy(cart->code, "a=1\n  #include other.lua\nb=2");
  image_of(cart.get(), &r, 1);
  EXPECT_EQ(r, 2);
  ASSERT_EQ(printed_lines.size(), 1u);
  EXPECT_EQ(printed_lines[0], "can not #include");
  image_of(cart.get(), &r, 0);
  EXPECT_EQ(r, 0);
  // Inside a long string or a block comment the text is no include line.
  std::strcpy(cart->code, "s=[[\n#include x\n]]\n--[[\n#include y\n]]\nprint(s)");
  std::vector<uint8_t> image = image_of(cart.get(), &r, 1);
  EXPECT_EQ(r, 0);
  cart_ptr back(brel_create_kirna_cart());
  load_kirna_cart_32k(back.get(), image.data());
  EXPECT_STREQ(back->code, cart->code);
}

TEST(RomFile, WrittenWithIncludesFlattenedOrReportedAsFailure) {
  working_env env;
  cart_ptr full(full_cart());
  ASSERT_EQ(save_kirna_cart_rom(full.get(), env.path("full.rom").c_str()), 0);
  std::vector<uint8_t> image = image_of(full.get(), nullptr, 1);
  EXPECT_EQ(read_file(env.path("full.rom")), std::string(image.begin(), image.end()));

  cart_ptr cart(brel_create_kirna_cart());
  std::strcpy(cart->code, incompressible(CODE_AREA_SIZE + 1, 3).c_str());
  EXPECT_EQ(save_kirna_cart_rom(cart.get(), env.path("big.rom").c_str()), 1);
  ASSERT_EQ(printed_lines.size(), 1u);
  EXPECT_EQ(printed_lines[0], "could not compress code\n");
  EXPECT_EQ(printed_colours[0], 8);
  EXPECT_EQ(read_file(env.path("big.rom")), "");  // nothing written

  cart->code[0] = 0;
  EXPECT_EQ(save_kirna_cart_rom(cart.get(), env.path("no/folder/x.rom").c_str()), 1);
  EXPECT_EQ(save_kirna_cart_rom(cart.get(), "/dev/full"), 1);
}

TEST(CartRecord, DestroyingTheRamCartLeavesNoPointerToIt) {
  kirna_cart *cart = brel_create_kirna_cart();
  pstate.ram_cart = cart;
  pstate.draw_target = cart->gfx_bitmap;  // drawing into the sprite sheet
  brel_destroy_kirna_cart(cart);
  EXPECT_EQ(pstate.ram_cart, nullptr);
  EXPECT_EQ(pstate.draw_target, nullptr);
  brel_destroy_kirna_cart(nullptr);
}

TEST(CartRecord, DestroyingAnotherCartLeavesTheRamCart) {
  kirna_cart *ram = brel_create_kirna_cart(), *other = brel_create_kirna_cart();
  other->label = brel_create_bitmap(128, 128, 8);
  pstate.ram_cart = ram;
  brel_destroy_kirna_cart(other);
  EXPECT_EQ(pstate.ram_cart, ram);
  brel_destroy_kirna_cart(ram);
  std::memset(&pstate, 0, sizeof pstate);
}

// ---- Host names and the pattern line -------------------------------------------------

TEST(HostNames, ARootedNameSkipsTheCurrentFolder) {
  fresh_machine machine;
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "/home/u/carts/");
  std::snprintf(pstate.current_dir, sizeof pstate.current_dir, "games/");
  const std::string long_name(KIRNA_PATH, 'a');
  const struct {
    const char *name, *host;
  } cases[] = {
      {"jump.kn", "/home/u/carts/games/jump.kn"},
      {"/jump.kn", "/home/u/carts//jump.kn"},
      {"", "/home/u/carts/games/"},
      {nullptr, "/home/u/carts/games/"},
      {long_name.c_str(), ""},  // would not fit: no cut name
  };
  for (const auto &c : cases)
    EXPECT_STREQ(resolve_to_host_filename(c.name), c.host) << (c.name ? c.name : "null");
  const char *shared = resolve_to_host_filename("a");
  resolve_to_host_filename("b");
  EXPECT_STREQ(shared, "/home/u/carts/games/b") << "one buffer, overwritten by the next call";
}

TEST(HostNames, PatternLineOfTheWorkingCart) {
  working_env env;
  testing::internal::CaptureStdout();
  debug_pattern_dat("none yet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no working cart";
  pitem[0] = brel_create_kirna_cart();
  pitem[0]->pattern[0] = {{1, 64, 7, 65}};
  testing::internal::CaptureStdout();
  debug_pattern_dat("after load");
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.substr(0, 34), "channels [          after load] t:") << line;
  EXPECT_NE(line.find(" :: 1 64 7 65\n"), std::string::npos) << line;
}

}  // namespace
