// The memory, cart-data and arithmetic API as a cart calls it: peek and poke
// counts and caps, bulk memory, reload and cstore with the working cart and
// other cart files, the persistent cart data, serial, random numbers and the
// fast arithmetic functions with their argument rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/api.h"
#include "console/cdata.h"
#include "console/run.h"
#include "console/working.h"
#include "engine/gfx.h"
#include "engine/paths.h"
#include "lang/lfixed.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "tests/console/machine_support.h"
#include "tests/console/script_support.h"

namespace {

constexpr int32_t ONE = 0x10000;

// A fresh machine with a working cart, running as a cart program, and a
// script state with the console's globals.
struct mem_cart : fresh_machine, cart_script {
  mem_cart() {
    pitem[0] = brel_create_kirna_cart();
    pstate.machine_state = MACHINE_RUNNING;
    pstate.running_is_cart = 1;
  }
  void ok(const std::string &src) { ASSERT_EQ(run(src), LUA_OK) << src << ": " << error; }
};

uint8_t ram_byte(int a) { return uint8_t(kirna_peek(&pstate, pstate.ram_cart, a)); }

// ---- Peek and poke -----------------------------------------------------------------

TEST(MemoryApi, PeekCountsAndWidths) {
  mem_cart c;
  for (int a = 0; a < 4; a++) kirna_poke(&pstate, pstate.ram_cart, 0x4300 + a, 0x10 * (a + 1));
  kirna_poke(&pstate, pstate.ram_cart, 0x4310, 0x00);
  kirna_poke(&pstate, pstate.ram_cart, 0x4311, 0x80);
  kirna_poke(&pstate, pstate.ram_cart, 0x4322, 0x01);
  expect_results(c, {
                        {"peek(0x4300)", "16"},
                        {"peek(0x4300, 3)", "16, 32, 48"},
                        {"peek(0x5f00, 0)", ""},
                        {"peek(0x5f00, -1)", ""},
                        {"select(\"#\", peek(0, 9000))", "8192"},
                        {"peek2(0x4310)", "-32768"},
                        {"peek2(0x4300, 2) == 0x2010, peek2(0x4302) == 0x4030", "true, true"},
                        {"peek4(0x4320)", "1"},
                        {"tostr(peek4(0x4300), 3)", "\"0x40302010\""},
                        {"peek(0x4300.9)", "16"},
                        {"peek(\"17152\")", "16"},
                    });
  EXPECT_EQ(c.units("peek(0, 10)"), 9) << "one unit a value after the first";
  EXPECT_EQ(c.units("peek(0)"), 0 + 1) << "the first value's charge is the 2 cycles the call refunds";
}

TEST(MemoryApi, PokeWritesAndCounts) {
  mem_cart c;
  c.ok("poke(0x6000, 0x12)");
  EXPECT_EQ(pixel(pstate.draw_target, 0, 0), 2);
  EXPECT_EQ(pixel(pstate.draw_target, 1, 0), 1) << "low nibble to the left pixel";
  c.ok("poke4(0x4300, 1.5)");
  EXPECT_EQ(ram_byte(0x4300), 0x00);
  EXPECT_EQ(ram_byte(0x4301), 0x80);
  EXPECT_EQ(ram_byte(0x4302), 0x01);
  EXPECT_EQ(ram_byte(0x4303), 0x00);
  c.ok("poke2(0x4310, -2, 0x1234) poke(0x4320, 1, 2, 257, -1)");
  EXPECT_EQ(ram_byte(0x4310), 0xFE);
  EXPECT_EQ(ram_byte(0x4311), 0xFF);
  EXPECT_EQ(ram_byte(0x4312), 0x34);
  EXPECT_EQ(ram_byte(0x4313), 0x12);
  EXPECT_EQ(ram_byte(0x4322), 1) << "values keep their low byte";
  EXPECT_EQ(ram_byte(0x4323), 0xFF);
  kirna_poke(&pstate, pstate.ram_cart, 0x4330, 9);
  kirna_poke(&pstate, pstate.ram_cart, 0, 9);
  c.ok("r = poke(0x4330) q = poke()");
  EXPECT_EQ(ram_byte(0x4330), 0) << "poke(a) writes 0";
  EXPECT_EQ(ram_byte(0), 0) << "poke() writes 0 at 0";
  EXPECT_EQ(c.results("r, q"), "0, 0") << "a fast function returns 0";
  c.ok("poke(0xffff, 7, 8)");
  EXPECT_EQ(ram_byte(0), 8) << "addresses wrap";
  EXPECT_EQ(c.units("poke(0x4300, 1, 2, 3, 4)"), 3);
  EXPECT_EQ(c.units("poke(0x4300)"), 1) << "0 units";
}

TEST(MemoryApi, MemcpyMemsetAndReload) {
  mem_cart c;
  for (int a = 0; a < 16; a++) kirna_poke(&pstate, pstate.ram_cart, 0x4300 + a, a + 1);
  EXPECT_EQ(c.units("memcpy(0x4400, 0x4300, 16)"), 4);
  EXPECT_EQ(ram_byte(0x440F), 16);
  EXPECT_EQ(c.units("memcpy(0x100, 0x100, 10) memcpy(0x4500, 0x4300, 0.5)"), 0) << "nothing, no charge";
  EXPECT_EQ(ram_byte(0x4500), 0);
  EXPECT_EQ(c.units("memset(0x4500, 7, 3)"), 1);
  EXPECT_EQ(ram_byte(0x4502), 7);
  EXPECT_EQ(ram_byte(0x4503), 0);
  EXPECT_EQ(c.units("memset(0x4500, 7, 0)"), 0);

  kirna_poke(nullptr, pitem[0], 0x10, 0x55);
  kirna_poke(nullptr, pitem[0], 0x42FF, 0x66);
  EXPECT_EQ(c.units("n = reload()"), 32768);
  EXPECT_EQ(c.number("n"), 0x4300 * ONE);
  EXPECT_EQ(ram_byte(0x10), 0x55);
  EXPECT_EQ(ram_byte(0x42FF), 0x66) << "the whole ROM area";
  c.ok("poke(0x10, 0) n = reload(0x4300, 0x10, 1)");
  EXPECT_EQ(ram_byte(0x4300), 0x55);
  EXPECT_EQ(c.number("n"), ONE);
  EXPECT_EQ(c.units("reload(0, 0, 10000)"), 4096 * 8) << "the charge stops at 4096 bytes";
  EXPECT_EQ(c.results("reload(0, 0, 0x100, \"__x\"), reload(0, 0, 1, \"../x\")"), "0, 0");
}

// cstore writes the working cart's sandbox patch; installing the cart lays
// exactly the stored bytes over it.
TEST(MemoryApi, CstoreIntoTheWorkingCartsPatch) {
  scratch_folder home;
  mem_cart c;
  kirna_cart *working = brel_create_kirna_cart();
  kirna_poke(nullptr, working, 0x1000, 1);
  kirna_poke(nullptr, working, 0x2000, 9);
  prepare_loaded_cart(working, "game.kn");
  // The patch is named by the cart's hash as read, before the patch, which
  // the runner keeps for the running cart.
  const std::string hash = pstate.loaded_cart_hash;
  std::memcpy(pstate.running_cart_hash, pstate.loaded_cart_hash, sizeof pstate.running_cart_hash);
  for (int a = 0; a < 4; a++) kirna_poke(&pstate, pstate.ram_cart, 0x4300 + a, 0xA0 + a);
  EXPECT_EQ(c.units("n = cstore(0x1000, 0x4300, 4)"), 4 * 64);
  EXPECT_EQ(c.number("n"), 4 * ONE);
  EXPECT_EQ(kirna_peek(nullptr, pitem[0], 0x1003), 0xA3) << "the working cart gets the bytes too";
  ASSERT_TRUE(home.exists("cstore/__" + hash + ".kn"));

  kirna_cart *patch = brel_load_kirna_cart(get_sandboxed_cstore_filename(hash.c_str()));
  ASSERT_NE(patch, nullptr);
  int marked = 0;
  for (int a = 0; a < CART_ROM_SIZE; a++) marked += (patch->change_mask[a >> 3] >> (a & 7)) & 1;
  EXPECT_EQ(marked, 4) << "exactly the stored bytes are marked";
  EXPECT_EQ(patch->change_mask[0x1000 >> 3], 0x0F);
  brel_destroy_kirna_cart(patch);

  kirna_cart *again = brel_create_kirna_cart();
  kirna_poke(nullptr, again, 0x1000, 1);
  kirna_poke(nullptr, again, 0x2000, 9);
  prepare_loaded_cart(again, "game.kn");
  EXPECT_EQ(kirna_peek(nullptr, pitem[0], 0x1000), 0xA0);
  EXPECT_EQ(kirna_peek(nullptr, pitem[0], 0x1004), 0);
  EXPECT_EQ(kirna_peek(nullptr, pitem[0], 0x2000), 9) << "bytes never stored stay the cart's";

  EXPECT_EQ(c.units("cstore()"), 0x40000);
  EXPECT_EQ(c.results("cstore(0, 0, 1, \"__abc\"), cstore(0, 0, 1, \"a/../../x\")"), "0, 0");
}

TEST(MemoryApi, ReloadAndCstoreWithOtherCarts) {
  scratch_folder home;
  mem_cart c;
  reset_cstore_touched_files();
  kirna_poke(&pstate, pstate.ram_cart, 0x4300, 0x42);
  c.ok("a = cstore(0x20, 0x4300, 1, \"other.kn\") b = cstore(0x21, 0x4300, 1, \"/other.kn\")");
  EXPECT_EQ(c.results("a, b"), "1, 1") << "a leading / is dropped: one file";
  ASSERT_TRUE(home.exists("cstore/other.kn"));
  EXPECT_EQ(kirna_peek(nullptr, pitem[0], 0x20), 0) << "other carts leave the working cart alone";
  c.ok("n = reload(0x4400, 0x20, 2, \"other.kn\")");
  EXPECT_EQ(c.results("n, peek(0x4400, 2)"), "2, 66, 66");
  EXPECT_EQ(c.results("reload(0x4400, 0, 1, \"missing.kn\")"), "0");
  c.ok("a = cstore(0x30, 0x4300, 1, \"pic.png\") b = cstore(0x31, 0x4300, 1, \"pic.rom\")");
  EXPECT_EQ(c.results("a, b, reload(0x4500, 0x30, 1, \"pic.png\"), reload(0x4501, 0x31, 1, \"pic.rom\")"),
            "1, 1, 1, 1");
  EXPECT_EQ(c.results("peek(0x4500, 2)"), "66, 66") << "both written as PNG carts and read back";
  for (int i = 0; i < 253; i++)
    ASSERT_EQ(cstore_cart_partial((home.path + "/f" + std::to_string(i)).c_str(), 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(cstore_cart_partial((home.path + "/f300").c_str(), 0, 0, 1, 0, 0), 3) << "257th distinct file";
  EXPECT_EQ(cstore_cart_partial((home.path + "/f3").c_str(), 0, 0, 1, 0, 0), 0) << "a file already written";
}

// A cart cannot reach a sandbox patch by putting folder parts before its
// "__" name, and a file that is not a cart is never overwritten by cstore.
TEST(MemoryApi, CstoreAndReloadLeaveSandboxPatchesAndOtherFilesAlone) {
  scratch_folder home;
  mem_cart c;
  reset_cstore_touched_files();
  std::filesystem::create_directory(home.path + "/cstore");
  // A readable cart: only the name keeps cstore out of it.
  const std::string victim = "kirna cartridge // www.kirna.example\nversion 35\n__lua__\nvictim()\n";
  home.write("cstore/__victim.kn", victim);
  for (const char *name : {"__victim.kn", "./__victim.kn", "//__victim.kn", "a/../__victim.kn", "../x"}) {
    const std::string args = std::string("(0, 0, 1, \"") + name + "\")";
    EXPECT_EQ(c.results("cstore" + args + ", reload" + args), "0, 0") << name;
  }
  EXPECT_EQ(home.read("cstore/__victim.kn"), victim);

  home.write("cstore/notes.txt", "not a cart");
  EXPECT_EQ(c.results("cstore(0, 0, 1, \"notes.txt\")"), "0");
  EXPECT_EQ(home.read("cstore/notes.txt"), "not a cart");
  // Nor is one that cannot be read at all: here a link whose file is gone.
  ASSERT_EQ(symlink("gone.kn", (home.path + "/cstore/dangling.kn").c_str()), 0);
  EXPECT_EQ(c.results("cstore(0, 0, 1, \"dangling.kn\")"), "0");
  EXPECT_TRUE(std::filesystem::is_symlink(home.path + "/cstore/dangling.kn"));
  EXPECT_FALSE(home.exists("cstore/gone.kn"));
}

// A name whose path would be cut at the path limit is refused: cut right
// after a folder part named like a sandbox patch, it would read that patch.
TEST(MemoryApi, NamesCutAtThePathLimitReachNoPatch) {
  scratch_folder home;
  mem_cart c;
  reset_cstore_touched_files();
  std::filesystem::create_directory(home.path + "/cstore");
  kirna_cart *victim = brel_create_kirna_cart();
  for (int32_t a = 0; a < 16; a++) kirna_poke(nullptr, victim, a, 0x5A);
  ASSERT_EQ(brel_save_kirna_cart(victim, (home.path + "/cstore/__victim.kn").c_str()), 0);
  brel_destroy_kirna_cart(victim);
  const std::string before = home.read("cstore/__victim.kn");
  char folder[BREL_PATH_MAX];
  kirna_prefix_with_cstore_path("", "", folder);
  const size_t room = size_t(BREL_PATH_MAX) - 1 - std::strlen(folder) - std::strlen("__victim.kn");
  for (size_t pad = room - 2; pad <= room + 2; pad++) {
    const std::string name = "." + std::string(pad - 1, '/') + "__victim.kn/tail";
    lua_pushstring(c.L, name.c_str());
    lua_setglobal(c.L, "name");
    EXPECT_EQ(c.results("reload(0, 0, 16, name), cstore(0, 0, 16, name), peek(0)"), "0, 0, 0") << pad;
  }
  EXPECT_EQ(home.read("cstore/__victim.kn"), before);
}

TEST(MemoryApi, EmbeddedCartsUseTheirPatches) {
  scratch_folder home;
  mem_cart c;
  clear_embedded_carts();
  kirna_cart *embedded = brel_create_kirna_cart();
  kirna_poke(nullptr, embedded, 0x30, 0x77);
  kirna_poke(nullptr, embedded, 0x31, 0x78);
  mount_embedded_cart(embedded, "shipped.kn");
  ASSERT_NE(get_embedded_cart_hash_for_filename("shipped", 1), nullptr);
  EXPECT_EQ(get_embedded_cart_hash_for_filename("shipped", 0), nullptr);
  c.ok("n = reload(0x4300, 0x30, 2, \"shipped\")");
  EXPECT_EQ(c.results("n, peek(0x4300, 2)"), "2, 119, 120") << "no patch yet: the embedded cart";
  c.ok(
      "poke(0x4400, 5) q1 = cstore(0x30, 0x4400, 1, \"shipped.kn\") q2 = reload(0x4300, 0x30, 2, "
      "\"shipped.kn\")");
  EXPECT_EQ(c.results("q1, q2"), "1, 2");

  EXPECT_EQ(c.results("peek(0x4300, 2)"), "5, 0") << "from the patch: bytes never stored read 0";
  EXPECT_EQ(kirna_peek(nullptr, pitem[0], 0x30), 0)
      << "an embedded cart's patch leaves the working cart alone";
  brel_destroy_kirna_cart(embedded);
  clear_embedded_carts();
}

// A name too long for a path finds no embedded cart, with or without the
// extensions added.
TEST(MemoryApi, EmbeddedCartNamesTooLongForAPathFindNothing) {
  fresh_machine m;
  clear_embedded_carts();
  kirna_cart *embedded = brel_create_kirna_cart();
  mount_embedded_cart(embedded, "shipped.kn.png");
  ASSERT_NE(get_embedded_cart_hash_for_filename("shipped", 1), nullptr) << "\"shipped\" + \".kn.png\"";
  for (size_t n : {1018u, 1019u, 1020u, 1023u, 1024u, 4000u}) {
    const std::string name = std::string(n, 's');
    EXPECT_EQ(get_embedded_cart_hash_for_filename(name.c_str(), 1), nullptr) << n;
    EXPECT_EQ(get_embedded_cart_hash_for_filename((name + ".kn").c_str(), 1), nullptr) << n;
  }
  brel_destroy_kirna_cart(embedded);
  clear_embedded_carts();
}

// ---- Cart data ---------------------------------------------------------------------

TEST(CartData, OpenReadWriteAndSave) {
  scratch_folder home;
  mem_cart c;
  std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
  EXPECT_NE(c.run("dget(0)"), LUA_OK);
  EXPECT_EQ(c.error, "dget called before cartdata()");
  EXPECT_NE(c.run("dset(0, 1)"), LUA_OK);
  EXPECT_EQ(c.error, "dset called before cartdata()");
  EXPECT_EQ(c.results("cartdata()"), "");
  EXPECT_EQ(c.results("cartdata({})"), "");

  // An id of 64 characters, the most there may be, is taken; one more is not.
  const std::string longest = "my-game_2" + std::string(55, '_');
  struct {
    std::string id;
    const char *error;
  } refused[] = {{"Game", "cart data id: bad char"},
                 {"a.b", "cart data id: bad char"},
                 {"", "cart data id too long"},
                 {longest + "_", "cart data id too long"}};
  for (const auto &k : refused) {
    EXPECT_NE(c.run("cartdata(\"" + k.id + "\")"), LUA_OK) << k.id;
    EXPECT_EQ(c.error, k.error) << k.id;
    EXPECT_EQ(pstate.cdata_id[0], 0) << "a refused id leaves cart data closed";
  }

  ASSERT_EQ(c.results("cartdata(\"" + longest + "\")"), "false") << "no file yet";
  EXPECT_EQ(c.results("dget(0), dget(63), dget(64), dget(-1)"), "0, 0, 0, 0");
  EXPECT_NE(c.run("cartdata(\"my-game_2\")"), LUA_OK);
  EXPECT_EQ(c.error, "cartdata() can only be called once");
  c.ok("dset(0, 1.5) dset(63, -1) dset(64, 9) dset(-1, 9)");
  EXPECT_EQ(pstate.cart_data_dirty, 1);
  EXPECT_EQ(c.results("dget(0), dget(63), peek4(0x5e00)"), "1.5, -1, 1.5");
  pstate.cart_data_dirty = 0;
  c.ok("dset(0, 1.5)");
  EXPECT_EQ(pstate.cart_data_dirty, 0) << "an unchanged word";

  EXPECT_EQ(save_cdata(), 0);
  std::string written = home.read(longest + ".knd.txt");
  EXPECT_EQ(written.size(), size_t(CDATA_FILE_SIZE));
  std::string zeros_lines;
  for (int line = 0; line < 6; line++) zeros_lines += std::string(64, '0') + "\n";
  EXPECT_EQ(written,
            "00018000" + std::string(56, '0') + "\n" + zeros_lines + std::string(56, '0') + "ffff0000\n");
}

TEST(CartData, FileReadingIsTolerant) {
  scratch_folder home;
  std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
  struct {
    const char *text;
    int32_t word0, word1, word12, word13;
  } cases[] = {
      {"0001ABCD\n\n\n  0000000F", 0x1ABCD, 0xF, 0, 0},
      {"00010000 xyz 00020000", 0x10000, 0x20000, 0, 0},
  };
  for (const auto &k : cases) {
    mem_cart c;
    std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
    home.write("id.knd.txt", k.text);
    EXPECT_EQ(c.results("cartdata(\"id\")"), "true") << k.text;
    EXPECT_EQ(pstate.cart_data[0], k.word0) << k.text;
    EXPECT_EQ(pstate.cart_data[1], k.word1) << k.text;
  }
  mem_cart c;
  std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
  std::string hundred;
  for (int i = 0; i < 100; i++) hundred += char('1' + i % 9);
  home.write("id.knd.txt", hundred);
  c.ok("cartdata(\"id\")");
  EXPECT_EQ(uint32_t(pstate.cart_data[11]), 0x89123456u) << "digits 88..95";
  EXPECT_EQ(uint32_t(pstate.cart_data[12]), 0x7891u) << "the last four digits";
  EXPECT_EQ(pstate.cart_data[13], 0);

  pstate.running_is_cart = 0;
  pstate.cdata_id[0] = 0;
  EXPECT_EQ(load_cdata("id", nullptr), 1) << "only a cart program opens cart data";
  EXPECT_EQ(load_cdata(nullptr, nullptr), 3);
}

// Cart data that cannot be written is reported once for each run of failed
// saves, marks the run as failed, and in exec mode goes to standard output.
TEST(CartData, AFailedSaveIsReportedOnceUntilOneSucceeds) {
  scratch_folder home;
  mem_cart c;
  std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
  std::filesystem::create_directory(home.path + "/blocked.knd.txt");
  c.ok("cartdata(\"blocked\") dset(0, 2)");
  EXPECT_EQ(save_cdata(), 1) << "a folder stands where the file should be";
  EXPECT_EQ(save_cdata(), 1);
  EXPECT_EQ(status_messages, std::vector<std::string>{"** could not save cart data: blocked @3000"});
  EXPECT_EQ(pstate.cdata_save_failed, 1);
  EXPECT_TRUE(std::filesystem::is_directory(home.path + "/blocked.knd.txt"));

  std::filesystem::remove(home.path + "/blocked.knd.txt");
  EXPECT_EQ(save_cdata(), 0);
  EXPECT_EQ(home.read("blocked.knd.txt").substr(0, 8), "00020000");
  EXPECT_EQ(pstate.cdata_save_failed, 1) << "an earlier failure still counts";

  std::filesystem::remove(home.path + "/blocked.knd.txt");
  std::filesystem::create_directory(home.path + "/blocked.knd.txt");
  pstate.exec_mode = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(save_cdata(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "** could not save cart data: blocked\n")
      << "reported again after a success, on standard output in exec mode";
  EXPECT_EQ(status_messages.size(), 1u);
}

// Cart data whose file is there but cannot be read opens as zeros
// (cartdata() gives false), and no save writes over what stands at its name:
// each fails as a save that could not be written. Once nothing stands there, a save makes the file, which
// later saves write as usual. A link whose file is gone and a file whose reads fail stand in for a file
// without read permission, which root would read.
TEST(CartData, AFileThatCannotBeReadIsNeverWrittenOver) {
  for (const char *target : {"elsewhere.knd.txt", "/proc/self/mem"}) {
    SCOPED_TRACE(target);
    scratch_folder home;
    mem_cart c;
    std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
    const std::string link = home.path + "/kept.knd.txt";
    ASSERT_EQ(symlink(target, link.c_str()), 0);
    EXPECT_EQ(c.results("cartdata(\"kept\")"), "false");
    c.ok("dset(0, 2)");
    EXPECT_EQ(save_cdata(), 1);
    EXPECT_EQ(save_cdata(), 1) << "and so does every later save";
    EXPECT_EQ(pstate.cdata_save_failed, 1);
    EXPECT_EQ(status_messages, std::vector<std::string>{"** could not save cart data: kept @3000"});
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced";
    EXPECT_FALSE(home.exists("elsewhere.knd.txt")) << "written through the link";

    ASSERT_EQ(std::remove(link.c_str()), 0);
    EXPECT_EQ(save_cdata(), 0);
    c.ok("dset(0, 3)");
    EXPECT_EQ(save_cdata(), 0) << "the file the save made is the cart's";
    EXPECT_EQ(home.read("kept.knd.txt").substr(0, 8), "00030000");
  }
}

// A cart-data file name that does not fit the path buffer is left empty, so
// no file with a name cut short is ever read or written.
TEST(CartData, NamesTooLongForAPathOpenNothing) {
  char out[BREL_PATH_MAX];
  const std::string folder = "/tmp/" + std::string(sizeof pstate.cdata_path - 10, 'f') + "/";
  std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s", folder.c_str());
  EXPECT_STREQ(cdata_file_name("game", out), "") << "the name would have been cut";
  std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "/tmp/cd/");
  EXPECT_STREQ(cdata_file_name("game", out), "/tmp/cd/game.knd.txt");
  pstate.cdata_path[0] = 0;
}

// ---- Argument rules -----------------------------------------------------------------

// One argument read by a fast handler (bor: its slot, no call frame) and by
// an ordinary one (dset/dget: its stack frame) gives the same number for
// every kind of value; a missing argument is 0 for both. What differs is the
// count: an ordinary handler counts trailing nils, a fast one its slots.
TEST(ArgumentRules, FastAndOrdinaryHandlersReadValuesAlike) {
  mem_cart c;
  std::snprintf(pstate.cdata_id, sizeof pstate.cdata_id, "rules");
  const struct {
    const char *value;
    const char *number;
  } cases[] = {
      {"5", "5"},       {"-2.5", "-2.5"}, {"\"5\"", "5"}, {"\"0x10\"", "16"}, {"\"0b11.1\"", "3.5"},
      {"\"abc\"", "0"}, {"\"\"", "0"},    {"nil", "0"},   {"true", "0"},      {"{}", "0"},
      {"print", "0"},
  };
  for (const auto &k : cases) {
    const std::string v = k.value;
    EXPECT_EQ(c.results("bor(" + v + ", 0)"), k.number) << "fast: " << v;
    EXPECT_EQ(c.results("dset(0, " + v + ") or dget(0)"), k.number) << "ordinary: " << v;
  }
  expect_results(c, {
                        {"bor(), flr()", "0, 0"},
                        {"dset(0, 7) or dset(0) or dget(0)", "0"},
                        // Whole numbers round toward minus infinity.
                        {"sub(\"abcdef\", 2.9), sub(\"abcdef\", -0.5)", "\"bcdef\", \"f\""},
                        // Trailing nils count for ordinary handlers.
                        {"#chr(), #chr(nil), #chr(nil, nil)", "0, 1, 2"},
                        {"peek(0x4300, nil)", ""},
                        {"tostr(split(\"1,2\", \",\", nil)[1])", "\"1\""},
                        // A fast function always gives one number.
                        {"srand(1), poke(0x4300), pset(0, 0)", "0, 0, 0"},
                    });
}

// ---- Serial, random numbers, arithmetic ----------------------------------------------

TEST(ArithmeticApi, FastFunctions) {
  mem_cart c;
  expect_results(c,
                 {
                     {"flr(-0.5), flr(2.9), flr()", "-1, 2, 0"},
                     {"ceil(1.00002), ceil(-1.5), ceil(3)", "2, -1, 3"},
                     {"abs(-32768) == 0x7fff.ffff, abs(-2), abs(\"-3\")", "true, 2, 3"},
                     {"sgn(0), sgn(-0.1), sgn()", "1, -1, 1"},
                     {"mid(1, 3, 2), mid(3, 1, 2), mid(2, 2, 9), mid(5, 1, 9)", "2, 2, 2, 5"},
                     {"min(3, 1), max(3, 1), min(5), max(-5), min(\"2\", 4)", "1, 3, 0, 0, 2"},
                     {"bnot() == 0xffff.ffff, band(5), bor(5), bxor(5, 1)", "true, 0, 5, 4"},
                     {"band(0x0f.f, 0xff.0f), bor(1, 2)", "15, 3"},
                     {"shl(1, 3), shr(-8, 1), lshr(-1, 1), rotl(1, 33), rotr(2, 1)", "8, -4, 32767.5, 2, 1"},
                     {"sin(0.25), cos(0.5), sin(0)", "-1, -1, 0"},
                     {"atan2(1, 0), atan2(0, -1), atan2(0, 0)", "0, 0.25, 0.25"},
                     {"sqrt(4), sqrt(-1), sqrt(2) == 0x1.6a09", "2, 0, true"},
                     {"flr(\"x\"), pget(\"x\", {})", "0, 0"},
                 });
  EXPECT_EQ(c.units("x = sqrt(-1)"), 6);
  EXPECT_EQ(c.units("x = sqrt(4)"), 14);
  EXPECT_EQ(c.units("x = sin(1) + abs(1) + band(1, 2)"), 0);
}

TEST(ArithmeticApi, RandomNumbers) {
  mem_cart c;
  c.ok("srand(7) a = rnd() b = rnd(100) c = rnd(-1)");
  kirna_srand(7 * ONE);
  const int32_t a = int32_t(kirna_random(ONE));
  const int32_t b = int32_t(kirna_random(100 * ONE));
  const int32_t neg = int32_t(kirna_random(0xFFFF0000u));
  EXPECT_EQ(c.number("a"), a);
  EXPECT_EQ(c.number("b"), b);
  EXPECT_EQ(c.number("c"), neg) << "a negative range is taken as an unsigned word";
  c.ok("srand(7) x = rnd() srand(7.5 - 0.5) y = rnd()");
  EXPECT_EQ(c.number("x"), c.number("y"));
  EXPECT_EQ(c.results("rnd({})"), "nil");
  c.ok("seen = {} for i = 1, 200 do seen[rnd({10, 20})] = true end");
  EXPECT_EQ(c.results("seen[10], seen[20], seen[30]"), "true, true, nil");
  EXPECT_EQ(c.units("rnd(5)"), 4);
  EXPECT_EQ(c.units("rnd({1})"), 4);
  EXPECT_EQ(c.units("srand(1)"), 8);
}

TEST(ArithmeticApi, SerialWithoutChannels) {
  mem_cart c;
  EXPECT_EQ(c.results("serial(0x804, 0x4300, 4), serial(0x804, 0x4300, 4, 0)"), "0, 0")
      << "a channel with nothing behind it takes no data";
  EXPECT_EQ(c.results("serial(0x804, \"params\")"), "");
}

}  // namespace
