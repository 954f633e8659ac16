// Saving the working cart: formats by name, the round trip through every
// format, size limits and warnings, backups, failures that leave the old file,
// quick save, external changes and quick reload, and the save, backup and
// load("@dropped") commands.
#include "console/save.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/working.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/sdl2.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "tests/console/machine_support.h"
#include "tests/console/script_support.h"
#include "tests/storage/cart_support.h"

namespace {

// A machine whose application data and console root are a scratch folder,
// taken as start-up takes them.
struct save_env : fresh_machine, scratch_folder {
  save_env() {
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s/", path.c_str());
    brel_take_chosen_folder(BREL_ROOT_FOLDER, pstate.root_path);
    brel_take_chosen_folder(BREL_LIBRARY_FOLDER, (path + "/bbs/").c_str());
    pstate.current_dir[0] = 0;
    pstate.cart_filename[0] = 0;
    if (!pitem[0]) pitem[0] = brel_create_kirna_cart();
  }
  std::string at(const std::string &name) const { return path + "/" + name; }
  void set_code(const std::string &code) const {
    std::snprintf(pitem[0]->code, KIRNA_CODE_CAPACITY, "%s", code.c_str());
  }
};

struct command_env : save_env, cart_script {
  void ok(const std::string &src) { ASSERT_EQ(run(src), LUA_OK) << src << ": " << error; }
};

std::string lines() {
  std::string out;
  for (size_t i = 0; i < printed_lines.size(); i++)
    out += (i ? "|" : "") + std::to_string(printed_colours[i]) + ":" + printed_lines[i];
  return out;
}

// Text that no compressor shortens much: n characters of a wide alphabet.
std::string noisy_code(size_t n) {
  std::mt19937 random(7);
  std::string s = "-- ";
  while (s.size() < n) s += char(' ' + 1 + random() % 90);
  return s;
}

int backups_of(const save_env &env, const std::string &suffix) {
  int n = 0;
  std::error_code ignored;
  for (const auto &e : std::filesystem::directory_iterator(env.at("backup"), ignored))
    n += e.path().filename().string().size() > suffix.size() &&
         e.path().filename().string().compare(e.path().filename().string().size() - suffix.size(),
                                              suffix.size(), suffix) == 0;
  return n;
}

}  // namespace

TEST(SaveWorkingCart, FormatByNameAndRoundTripThroughEveryFormat) {
  save_env env;
  // Everything a PNG or ROM cart holds: no label, no change mask.
  kirna_cart *full = full_cart();
  brel_destroy_bitmap(full->label);
  full->label = nullptr;
  std::memset(full->change_mask, 0xFF, sizeof full->change_mask);
  ASSERT_EQ(brel_save_kirna_cart(full, env.at("start.kn").c_str()), 0);
  brel_destroy_kirna_cart(full);
  const std::string original = env.read("start.kn");

  ASSERT_EQ(load_working_cart(env.at("start.kn").c_str()), 0);
  ASSERT_EQ(save_working_cart(env.at("pic.png").c_str()), 0);
  EXPECT_EQ(pstate.cart_filename, env.at("pic.kn.png")) << "\".kn\" goes in before \".png\"";
  EXPECT_EQ(lines(), "9:warning: label is blank|10:run cart and ctrl-7 to capture");
  ASSERT_EQ(load_working_cart(env.at("pic.kn.png").c_str()), 0);
  ASSERT_EQ(save_working_cart(env.at("image.rom").c_str()), 0);
  EXPECT_EQ(pstate.cart_filename, env.at("image.kn.rom"));
  EXPECT_EQ(env.read("image.kn.rom").size(), size_t(CART_IMAGE_SIZE));
  ASSERT_EQ(load_working_cart(env.at("image.kn.rom").c_str()), 0);
  ASSERT_EQ(save_working_cart(env.at("end").c_str()), 0);
  EXPECT_EQ(pstate.cart_filename, env.at("end.kn")) << "a bare name gains \".kn\"";
  EXPECT_EQ(env.read("end.kn"), original) << "text -> PNG -> ROM -> text";
  char hash[CART_HASH_SIZE];
  hash_cart(pitem[0], hash);
  EXPECT_STREQ(pstate.cart_hash, hash);
}

TEST(SaveWorkingCart, CompressedSizeLimitsAndWarnings) {
  save_env env;
  env.set_code(noisy_code(24000));
  EXPECT_EQ(save_working_cart(env.at("big").c_str()), 0) << "a text cart is saved anyway";
  ASSERT_EQ(printed_lines.size(), 4u);
  EXPECT_EQ(printed_lines[0], "warning: compressed code too big");
  EXPECT_EQ(printed_lines[3], "(saving .kn anyway)");
  EXPECT_TRUE(env.exists("big.kn"));
  for (const char *name : {"big.png", "big.rom"}) {
    printed_lines.clear();
    printed_colours.clear();
    EXPECT_EQ(save_working_cart(env.at(name).c_str()), 1) << name;
    ASSERT_EQ(printed_lines.size(), 2u) << name;
    EXPECT_EQ(lines().substr(0, 34), "8:compressed code size too large\n|") << name;
  }
  EXPECT_FALSE(env.exists("big.kn.png"));
  EXPECT_FALSE(env.exists("big.kn.rom"));
  EXPECT_EQ(pstate.cart_filename, env.at("big.kn"));
}

// A program may hold 65,536 characters, one more than the compressed form's
// 16-bit length can state: such a text has no compressed form. A PNG or ROM
// save is refused for that reason, a .kn is saved with the warning, and
// info() shows no compressed size; one character less compresses as usual.
TEST(SaveWorkingCart, CodeTooLongToCompressSaysWhy) {
  command_env c;
  c.set_code(std::string(65535, 'a'));
  EXPECT_EQ(save_working_cart(c.at("fits.rom").c_str()), 0);
  EXPECT_TRUE(c.exists("fits.kn.rom"));
  printed_lines.clear(), printed_colours.clear();
  c.ok("info()");
  ASSERT_GE(printed_lines.size(), 3u);
  EXPECT_EQ(printed_lines[printed_lines.size() - 2], "chars:      65535 / 65535");
  EXPECT_EQ(printed_lines.back().rfind("compressed:", 0), 0u);
  EXPECT_EQ(printed_colours.back(), 6);

  c.set_code(std::string(65536, 'a'));
  for (const char *name : {"over.png", "over.rom"}) {
    printed_lines.clear(), printed_colours.clear();
    EXPECT_EQ(save_working_cart(c.at(name).c_str()), 1) << name;
    EXPECT_EQ(lines(), "8:code too long to compress\n|6:65536 / 65535 chars") << name;
  }
  EXPECT_FALSE(c.exists("over.kn.png"));
  EXPECT_FALSE(c.exists("over.kn.rom"));
  printed_lines.clear(), printed_colours.clear();
  EXPECT_EQ(save_working_cart(c.at("over").c_str()), 0);
  EXPECT_EQ(lines(),
            "9:warning: code too long to be|9:exported or saved as png|6:65536 / 65535 chars|"
            "6:(saving .kn anyway)");
  EXPECT_TRUE(c.exists("over.kn"));
  printed_lines.clear(), printed_colours.clear();
  c.ok("info()");
  ASSERT_GE(printed_lines.size(), 1u);
  EXPECT_EQ(printed_lines.back(), "compressed: none (chars > 65535)");
  EXPECT_EQ(printed_colours.back(), 9);
}

TEST(SaveWorkingCart, BackupsOfOtherFilesAndFailuresThatKeepTheOldFile) {
  save_env env;
  env.set_code("print('one')");
  ASSERT_EQ(save_working_cart(env.at("a").c_str()), 0);
  ASSERT_EQ(save_working_cart(env.at("a").c_str()), 0);
  EXPECT_EQ(backups_of(env, "a.kn"), 0) << "its own file is overwritten without a backup";
  env.write("b.kn", "older b");
  ASSERT_EQ(save_working_cart(env.at("b").c_str()), 0);
  ASSERT_EQ(backups_of(env, "_b.kn"), 1) << "another existing file is backed up first, stamped";
  for (const auto &e : std::filesystem::directory_iterator(env.at("backup")))
    EXPECT_EQ(env.read("backup/" + e.path().filename().string()), "older b");

  // A folder where the file should be: the save fails and says so.
  std::filesystem::create_directories(env.at("busy.kn"));
  std::filesystem::create_directories(env.at("busy.kn.png"));
  const std::string filename = pstate.cart_filename;
  EXPECT_NE(save_working_cart(env.at("busy").c_str()), 0);
  EXPECT_EQ(pstate.cart_filename, filename) << "the working cart keeps its file";
  EXPECT_TRUE(std::filesystem::is_directory(env.at("busy.kn")));
  EXPECT_NE(save_working_cart(env.at("busy.png").c_str()), 0) << "and its other name";
}

TEST(Backups, NamesAndFormats) {
  save_env env;
  env.set_code("print('x')");
  EXPECT_EQ(save_backup_ex("", 0, 0), 0);
  EXPECT_TRUE(env.exists("backup/untitled.kn"));
  EXPECT_EQ(save_backup_ex("/some/where/pic.kn.png", 0, 0), 0);
  cart_ptr png(load_kirna_cart_png(env.at("backup/pic.kn.png").c_str()));
  ASSERT_NE(png.get(), nullptr) << "written in the format its extension gives";
  EXPECT_STREQ(png->code, "print('x')");
  EXPECT_EQ(save_backup_ex(env.at("missing.kn").c_str(), 1, 0), 1) << "nothing to copy";
  EXPECT_FALSE(env.exists("backup/missing.kn"));
}

TEST(QuickSave, NeedsAFileOutsideTheLibraryFolder) {
  save_env env;
  do_quick_save(1);
  do_quick_save(0);
  EXPECT_EQ(lines(), "6:please speficy a filename");
  EXPECT_EQ(status_messages, std::vector<std::string>{"*** no filename. not saved! *** @1500"});
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s/bbs/x.kn.png", env.path.c_str());
  printed_lines.clear();
  do_quick_save(1);
  EXPECT_EQ(printed_lines, std::vector<std::string>{"can not overwrite bbs cart"});
  std::filesystem::create_directories(env.at("games"));
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s/games/q.kn", env.path.c_str());
  printed_lines.clear();
  do_quick_save(1);
  EXPECT_EQ(printed_lines, std::vector<std::string>{"saved games/q.kn"}) << "relative to the console's root";
  EXPECT_TRUE(env.exists("games/q.kn"));
}

TEST(QuickLoad, InstallsExternalChangesOnce) {
  save_env env;
  env.set_code("print('mine')");
  ASSERT_EQ(save_working_cart(env.at("ext").c_str()), 0);
  EXPECT_EQ(detect_external_changes(), 0) << "just saved";
  cart_ptr other(brel_create_kirna_cart());
  std::strcpy(other->code, "print('theirs')");
  ASSERT_EQ(brel_save_kirna_cart(other.get(), env.at("ext.kn").c_str()), 0);
  EXPECT_EQ(detect_external_changes(), 1);
  do_quick_load();
  EXPECT_STREQ(pitem[0]->code, "print('theirs')");
  EXPECT_EQ(status_messages, std::vector<std::string>{"loaded external changes @1000"});
  do_quick_load();
  EXPECT_EQ(status_messages.size(), 1u) << "installed once";

  // The working cart changes; the file is written again with the content it
  // had when installed: that is no external change.
  kirna_poke(nullptr, pitem[0], 0x3000, 5);
  ASSERT_EQ(brel_save_kirna_cart(other.get(), env.at("ext.kn").c_str()), 0);
  EXPECT_EQ(detect_external_changes(), 0);
  pstate.cart_filename[0] = 0;
  EXPECT_EQ(detect_external_changes(), 0) << "no file name";
}

TEST(SaveCommand, AsksBeforeOverwritingAndReportsFailure) {
  command_env c;
  c.set_code("print('v1')");
  c.ok("save('game')");
  EXPECT_EQ(lines(), "6:saved game.kn");
  printed_lines.clear(), printed_colours.clear();
  c.set_code("print('v2')");
  c.ok("save('game')");
  EXPECT_EQ(lines(), "6:file already exists|14:overwrite? [y/n]");
  EXPECT_NE(c.read("game.kn").find("v1"), std::string::npos) << "not yet overwritten";
  c.ok("save('game')");
  EXPECT_NE(c.read("game.kn").find("v2"), std::string::npos) << "the second save overwrites";

  printed_lines.clear(), printed_colours.clear();
  std::filesystem::create_directories(c.at("folder.kn"));
  c.ok("save('../up') save('/abs') save()");
  EXPECT_EQ(lines(), "6:save failed|6:save failed|6:saved game.kn")
      << "names outside the folder are refused; no name saves the cart's own file";
  EXPECT_FALSE(std::filesystem::exists(c.path + "/../up.kn"));

  // No answer could make a save over a folder or a FIFO succeed: the first
  // is refused with its reason, and it ends the question about game.
  ASSERT_EQ(mkfifo(c.at("fifo.kn").c_str(), 0644), 0);
  const std::string taken = "6:save failed: the name is taken by something that is not a file";
  for (const char *name : {"folder", "fifo"}) {
    printed_lines.clear(), printed_colours.clear();
    const std::string ask = "6:file already exists|14:overwrite? [y/n]|";
    c.ok(std::string("save('game') save('") + name + "') save('game') save('" + name + "')");
    EXPECT_EQ(lines(), ask + taken + "|" + ask + taken) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(c.at("folder.kn")));
  EXPECT_TRUE(std::filesystem::is_fifo(c.at("fifo.kn")));

  printed_lines.clear(), printed_colours.clear();
  c.ok("info()");
  EXPECT_EQ(printed_lines.back(), "compressed:    11 / 15616") << "no external change to report";
  cart_ptr other(brel_create_kirna_cart());
  ASSERT_EQ(brel_save_kirna_cart(other.get(), c.at("game.kn").c_str()), 0);
  c.ok("info()");
  EXPECT_EQ(printed_lines.back(), "external changes");

  printed_lines.clear(), printed_colours.clear();
  c.ok("backup()");
  EXPECT_EQ(lines(), "6:backed up game.kn");
  EXPECT_EQ(backups_of(c, "_game.kn"), 1);
}

// The overwrite question holds for the file it asked about and for the
// next save only: another existing file is asked about again, and so is the
// same file after a save elsewhere. The user's files stay byte for byte.
TEST(SaveCommand, TheQuestionHoldsForItsOwnFileOnly) {
  command_env c;
  char png[1024], rom[1024];
  inject_kn_extention(c.at("t1.png").c_str(), png);
  inject_kn_extention(c.at("t1.rom").c_str(), rom);
  const std::string png_name = std::filesystem::path(png).filename().string();
  const std::string rom_name = std::filesystem::path(rom).filename().string();
  c.write(png_name, "the user's picture");
  c.write(rom_name, "the user's rom");
  c.set_code("print('mine')");
  c.ok("save('t1.png')");
  c.ok("save('t1.rom')");
  EXPECT_EQ(lines(), "6:file already exists|14:overwrite? [y/n]|6:file already exists|14:overwrite? [y/n]");
  c.ok("save('fresh')");
  c.ok("save('t1.rom')");
  // (Compared whole, so that a failure does not print a cart image.)
  EXPECT_TRUE(c.read(png_name) == "the user's picture");
  EXPECT_TRUE(c.read(rom_name) == "the user's rom") << "asked again after a save elsewhere";
  printed_lines.clear(), printed_colours.clear();
  c.ok("save('t1.rom')");
  EXPECT_EQ(lines(), "6:saved " + rom_name) << "asked about this file just before: saved";
}

// A backup never replaces a backup: the old file a save replaced and the
// working cart backed up within the same second are both kept, as are two
// unstamped backups of one name.
TEST(Backups, NeverReplaceABackup) {
  command_env c;
  c.write("b.kn", "the user's old b");
  c.set_code("print('new b')");
  c.ok("save('b') save('b') backup()");
  std::vector<std::string> kept;
  for (const auto &e : std::filesystem::directory_iterator(c.at("backup")))
    kept.push_back(c.read("backup/" + e.path().filename().string()));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "the user's old b"), 1) << "the old file is kept";

  c.write("u.kn", "first");
  EXPECT_EQ(save_backup_ex(c.at("u.kn").c_str(), 1, 0), 0);
  c.write("u.kn", "second");
  EXPECT_EQ(save_backup_ex(c.at("u.kn").c_str(), 1, 0), 0);
  EXPECT_EQ(save_backup_ex(c.at("u.kn").c_str(), 1, 0), 0);
  EXPECT_EQ(c.read("backup/u.kn"), "first");
  EXPECT_EQ(c.read("backup/u_2.kn"), "second");
  EXPECT_EQ(c.read("backup/u_3.kn"), "second");
}

// A running program makes at most 64 backups a run: past that its save
// over another file is refused, the file kept, and backup() fails; a save
// that needs no backup goes on. The user's own commands are not held, and
// the next run starts afresh.
TEST(Backups, AProgramMakesAtMost64ARun) {
  save_env env;
  env.set_code("print('new')");
  pstate.running_is_cart = 1;
  for (int i = 0; i < 64; i++) {
    env.write("f" + std::to_string(i) + ".kn", "the user's file");
    ASSERT_EQ(save_working_cart(env.at("f" + std::to_string(i)).c_str()), 0) << i;
  }
  env.write("last.kn", "the user's last file");
  EXPECT_NE(save_working_cart(env.at("last").c_str()), 0);
  EXPECT_EQ(env.read("last.kn"), "the user's last file");
  EXPECT_EQ(pstate.cart_filename, env.at("f63.kn")) << "the working cart keeps its file";
  EXPECT_NE(save_backup(pstate.cart_filename, 0), 0);
  EXPECT_EQ(save_working_cart(env.at("f63").c_str()), 0) << "its own file needs no backup";
  EXPECT_EQ(save_working_cart(env.at("fresh").c_str()), 0) << "nor does a new file";
  EXPECT_EQ(backups_of(env, ".kn"), 64);

  pstate.running_is_cart = 0;
  EXPECT_EQ(save_working_cart(env.at("last").c_str()), 0) << "the user's own save";
  EXPECT_EQ(save_backup(pstate.cart_filename, 0), 0);
  EXPECT_EQ(backups_of(env, ".kn"), 66);
  pstate.running_is_cart = 1;
  reset_backup_count();
  EXPECT_EQ(save_working_cart(env.at("f0").c_str()), 0) << "a new run";
  pstate.running_is_cart = 0;
}

// The contents of the backups.
std::multiset<std::string> backups_held(const save_env &env) {
  std::multiset<std::string> held;
  std::error_code ignored;
  for (const auto &e : std::filesystem::directory_iterator(env.at("backup"), ignored))
    held.insert(env.read("backup/" + e.path().filename().string()));
  return held;
}

// A running program's save backs up every file it did not itself save in
// this run as it stands: the cart the player was started with (its
// cart_filename), a file of its own that the user then replaced, a file it
// saved in an earlier run. Its save again over its own file needs none.
TEST(Backups, AProgramBacksUpWhatItDidNotSaveInThisRun) {
  save_env env;
  env.set_code("print('program')");
  pstate.running_is_cart = 1;
  env.write("started.kn", "the cart the player was started with");
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", env.at("started.kn").c_str());
  ASSERT_EQ(save_working_cart(pstate.cart_filename), 0);
  EXPECT_EQ(backups_held(env), std::multiset<std::string>{"the cart the player was started with"});
  ASSERT_EQ(save_working_cart(pstate.cart_filename), 0);
  EXPECT_EQ(backups_of(env, ".kn"), 1) << "its own file, as it saved it";

  ASSERT_EQ(save_working_cart(env.at("notes").c_str()), 0);
  EXPECT_EQ(backups_of(env, ".kn"), 1) << "a new file";
  env.write("notes.kn", "the user's notes");
  ASSERT_EQ(save_working_cart(env.at("notes").c_str()), 0);
  EXPECT_EQ(backups_held(env).count("the user's notes"), 1u) << "the user's file in place of its own";
  ASSERT_EQ(save_working_cart(env.at("notes").c_str()), 0);
  EXPECT_EQ(backups_of(env, ".kn"), 2);

  reset_backup_count();  // the next run
  ASSERT_EQ(save_working_cart(env.at("notes").c_str()), 0);
  EXPECT_EQ(backups_of(env, ".kn"), 3) << "a file of an earlier run";
  pstate.running_is_cart = 0;
  ASSERT_EQ(save_working_cart(env.at("notes").c_str()), 0);
  EXPECT_EQ(backups_of(env, ".kn"), 3) << "the user's save over the working cart's file, as before";
}

// A file the program saved that the user then rewrote in place, to the same
// size and with its modification time set back, is the user's: only its
// change time tells (no one can set that back), and the program's next save
// over it backs it up. The rewrite is made again until the clock, which may
// move in steps, has moved the change time.
TEST(Backups, AProgramBacksUpAUserRewriteOfSameSizeAndTime) {
  save_env env;
  env.set_code("print('program')");
  pstate.running_is_cart = 1;
  ASSERT_EQ(save_working_cart(env.at("notes").c_str()), 0);
  const std::string path = env.at("notes.kn");
  struct stat saved {};
  ASSERT_EQ(stat(path.c_str(), &saved), 0);
  const std::string users(size_t(saved.st_size), 'u');
  struct stat changed = saved;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       changed.st_ctim.tv_sec == saved.st_ctim.tv_sec && changed.st_ctim.tv_nsec == saved.st_ctim.tv_nsec &&
       std::chrono::steady_clock::now() < deadline;) {
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(users.data(), 1, users.size(), f);
    std::fclose(f);
    const struct timespec times[2] = {saved.st_atim, saved.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(stat(path.c_str(), &changed), 0);
  }
  ASSERT_EQ(changed.st_ino, saved.st_ino);
  ASSERT_EQ(changed.st_size, saved.st_size);
  ASSERT_EQ(changed.st_mode, saved.st_mode);
  ASSERT_TRUE(changed.st_mtim.tv_sec == saved.st_mtim.tv_sec &&
              changed.st_mtim.tv_nsec == saved.st_mtim.tv_nsec);
  ASSERT_EQ(env.read("notes.kn"), users);
  ASSERT_EQ(save_working_cart(env.at("notes").c_str()), 0);
  EXPECT_EQ(backups_held(env), std::multiset<std::string>{users}) << "the user's rewrite among the backups";
  EXPECT_NE(env.read("notes.kn"), users);
  pstate.running_is_cart = 0;
}

// A running program makes at most 64 files a run under names that held
// nothing; past that each such save is refused with its reason. A save that
// fails (its folder missing) makes no file and spends none. Its saves over
// its own files and over the user's go on, and so do the user's own saves;
// the next run starts afresh.
TEST(Backups, AProgramMakesAtMost64NewFilesARun) {
  save_env c;
  c.set_code("print('new')");
  c.write("users.kn", "the user's file");
  pstate.running_is_cart = 1;
  for (int i = 0; i < 70; i++) {
    const int failed = save_working_cart(c.at("missing/f" + std::to_string(i)).c_str());
    ASSERT_NE(failed, 0) << i;
    ASSERT_NE(failed, SAVE_NEW_FILES_SPENT) << i << ": a failed save spent a new file";
  }
  for (int i = 0; i < 64; i++) ASSERT_EQ(save_working_cart(c.at("f" + std::to_string(i)).c_str()), 0) << i;
  EXPECT_EQ(save_working_cart(c.at("f64").c_str()), SAVE_NEW_FILES_SPENT);
  EXPECT_FALSE(c.exists("f64.kn"));
  EXPECT_EQ(save_working_cart(c.at("f0").c_str()), 0) << "its own file";
  EXPECT_EQ(save_working_cart(c.at("users").c_str()), 0) << "the user's file, backed up";
  EXPECT_EQ(backups_held(c), std::multiset<std::string>{"the user's file"});
  EXPECT_EQ(save_working_cart(c.at("f65").c_str()), SAVE_NEW_FILES_SPENT);
  EXPECT_STREQ(save_failed_text(SAVE_NEW_FILES_SPENT),
               "save failed: this run's 64 new files are spent; nothing was written");

  pstate.running_is_cart = 0;
  EXPECT_EQ(save_working_cart(c.at("mine").c_str()), 0) << "the user's own save";
  pstate.running_is_cart = 1;
  reset_backup_count();
  EXPECT_EQ(save_working_cart(c.at("f65").c_str()), 0) << "a new run";
  pstate.running_is_cart = 0;
}

// A running program's save over a folder or a FIFO is refused with its
// reason before any backup: no empty backup counts against its 64, and the
// entry stays.
TEST(Backups, AProgramsSaveOverWhatIsNoFileIsRefusedFirst) {
  save_env env;
  env.set_code("print('program')");
  std::filesystem::create_directories(env.at("folder.kn"));
  ASSERT_EQ(mkfifo(env.at("fifo.kn").c_str(), 0644), 0);
  pstate.running_is_cart = 1;
  for (const char *name : {"folder", "fifo"}) {
    EXPECT_EQ(save_working_cart(env.at(name).c_str()), SAVE_NOT_A_FILE) << name;
    EXPECT_EQ(backups_of(env, ".kn"), 0) << name;
  }
  pstate.running_is_cart = 0;
  EXPECT_TRUE(std::filesystem::is_directory(env.at("folder.kn")));
  EXPECT_TRUE(std::filesystem::is_fifo(env.at("fifo.kn")));
  EXPECT_STREQ(save_failed_text(SAVE_NOT_A_FILE),
               "save failed: the name is taken by something that is not a file");
}

// The user's own save to a name that is a link, to a file or to nothing,
// replaces the link itself with the cart's file: the file it led to stays
// as it was, and nothing is made where the dangling link led.
TEST(SaveWorkingCart, TheUsersSaveReplacesALinkAtItsName) {
  save_env env;
  env.set_code("print('saved')");
  env.write("users.kn", "the user's file");
  ASSERT_EQ(symlink(env.at("users.kn").c_str(), env.at("live.kn").c_str()), 0);
  ASSERT_EQ(symlink(env.at("nowhere.kn").c_str(), env.at("dangling.kn").c_str()), 0);
  for (const std::string name : {"live", "dangling"}) {
    EXPECT_EQ(save_working_cart(env.at(name).c_str()), 0) << name;
    struct stat st {};
    ASSERT_EQ(lstat(env.at(name + ".kn").c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name << ": the link itself is replaced";
    EXPECT_NE(env.read(name + ".kn").find("print('saved')"), std::string::npos) << name;
  }
  EXPECT_EQ(env.read("users.kn"), "the user's file");
  EXPECT_FALSE(env.exists("nowhere.kn"));
}

// A cut copy is no backup: a file over 1 MiB is not backed up, so a
// program's save over it is refused; the user's save goes on.
TEST(Backups, AFileOverTheCopyLimitIsNotBackedUp) {
  save_env env;
  env.set_code("print('new')");
  const std::string big((1 << 20) + 1, 'x');
  env.write("big.kn", big);
  EXPECT_EQ(save_backup_ex(env.at("big.kn").c_str(), 1, 0), 1);
  EXPECT_FALSE(env.exists("backup/big.kn"));
  pstate.running_is_cart = 1;
  EXPECT_NE(save_working_cart(env.at("big").c_str()), 0);
  EXPECT_EQ(env.read("big.kn"), big);
  pstate.running_is_cart = 0;
  EXPECT_EQ(save_working_cart(env.at("big").c_str()), 0);
  const std::string whole(1 << 20, 'y');
  env.write("whole.kn", whole);
  EXPECT_EQ(save_backup_ex(env.at("whole.kn").c_str(), 1, 0), 0);
  EXPECT_EQ(env.read("backup/whole.kn"), whole) << "1 MiB is copied whole";
}

TEST(SaveCommand, ToTheClipboardAsCartText) {
  command_env c;
  c.set_code("print('clip')");
  // Without a clipboard (no video subsystem) the save fails.
  c.ok("save('@clip.kn.png')");
  EXPECT_EQ(lines(),
            "9:warning: label is blank|10:run cart and ctrl-7 to capture|6:failed to save to clipboard");
  // SDL's dummy video driver keeps a clipboard inside the process.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  printed_lines.clear(), printed_colours.clear();
  c.ok("save('@clip.kn.png')");
  EXPECT_EQ(lines(), "9:warning: label is blank|10:run cart and ctrl-7 to capture|6:saved to clipboard");
  char *clip = brel_get_clipboard_text();
  const std::string on_clipboard = clip ? clip : "";
  brel_free(clip);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  const std::string png = c.read("_clip.kn.png"), text = c.read("_clip.kn.png.hex");
  std::string hex;
  for (unsigned char b : png) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  EXPECT_EQ(text, "[cart]" + hex + "[/cart]");
  EXPECT_EQ(on_clipboard, text);
  cart_ptr back(load_kirna_cart_any_format(c.at("_clip.kn.png").c_str()));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_STREQ(back->code, "print('clip')");
}

TEST(LoadDropped, InstallsTheKeptCartOnce) {
  command_env c;
  c.ok("a = load('@dropped')");
  EXPECT_FALSE(c.truth("a"));
  EXPECT_EQ(lines(), "6:could not load");
  kirna_cart *dropped = brel_create_kirna_cart();
  std::strcpy(dropped->code, "print(7)");
  keep_dropped_cart(dropped);
  keep_dropped_cart(brel_create_kirna_cart());  // a second drop replaces the first
  std::strcpy(app.dropped_cart->code, "print(8)");
  printed_lines.clear(), printed_colours.clear();
  c.ok("b = load('@dropped')");
  EXPECT_TRUE(c.truth("b"));
  EXPECT_STREQ(pitem[0]->code, "print(8)");
  EXPECT_EQ(app.dropped_cart, nullptr);
  EXPECT_STREQ(pstate.cart_filename, "");
  EXPECT_EQ(lines(), "6:loaded cartridge (8 chars)");
}
