// Screenshots, labels and GIF captures: where they land and under which
// names, their scale, their pixels through the palette, the frame ring and
// what a GIF decodes to (with giflib's own reader).
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/api.h"
#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/video.h"
#include "shell/capture.h"
#include "shell/gif.h"
#include "storage/cart.h"
#include "tests/shell/shell_support.h"

namespace {

namespace fs = std::filesystem;

// A machine with the system palette in force and the desktop in a folder of
// its own.
struct capture_machine : shell_machine {
  std::string desktop;
  capture_machine() {
    brel_palette = brel_create_palette();
    brel_set_palette(static_cast<cpalette *>(cpod_get_item(pstate.system_gfx, 1, CPOD_PALETTE)));
    desktop = fresh_folder("desktop");
    std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", desktop.c_str());
    app.screenshot_scale = 3;
    app.gif_scale = 3;
    app.gif_len = 16;
  }
  ~capture_machine() {
    free_video_ring();
    brel_destroy_palette(brel_palette);
    brel_palette = nullptr;
    cconfig.desktop_path[0] = 0;
  }
  std::string output_folder() const { return std::string(cconfig.home) + "/appdata/kirna/"; }
};

uint32_t rgb_of(int32_t index) {
  const uint8_t *c = brel_palette->rgb + 3 * index;
  return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

uint32_t pixel32(const cbitmap *b, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t *>(b->rows[y])[x];
}

// A screen of every console colour in stripes, with colour 0 in it.
void paint_screen(cbitmap *screen) {
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) {
      const int32_t k = (x / 4 + y / 8) % 32;
      screen->rows[y][x] = uint8_t(k < 16 ? k : k + 112);
    }
}

TEST(Screenshot, NumberedOnTheDesktopOrNamedAndReplaced) {
  capture_machine machine;
  for (int i = 0; i < 3; i++) ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 0, 0), 0);
  for (const char *name : {"kirna_0.png", "kirna_1.png", "kirna_2.png"})
    EXPECT_TRUE(fs::exists(machine.desktop + "/" + name)) << name;

  std::strcpy(pstate.capture_name, "shot");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 1), 0);
  const auto first = fs::file_size(machine.output_folder() + "shot.png");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 1), 0);
  EXPECT_GT(fs::file_size(machine.output_folder() + "shot.png"), first) << "replaced by the larger one";
  EXPECT_FALSE(fs::exists(machine.desktop + "/shot.png"));
}

TEST(Screenshot, ThePictureIsTheScreenThroughThePaletteAtItsScale) {
  capture_machine machine;
  paint_screen(pstate.kirna_screen);
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 0, 0), 0);
  cbitmap *png = brel_load_png((machine.desktop + "/kirna_0.png").c_str());
  ASSERT_NE(png, nullptr);
  ASSERT_EQ(png->width, 384) << "screenshot_scale 3";
  ASSERT_EQ(png->height, 384);
  int differ = 0;
  for (int32_t y = 0; y < 384; y++)
    for (int32_t x = 0; x < 384; x++)
      differ += pixel32(png, x, y) != rgb_of(pstate.kirna_screen->rows[y / 3][x / 3]);
  EXPECT_EQ(differ, 0) << "every pixel opaque, in its palette colour";
  brel_destroy_bitmap(png);

  // The scale given wins and is held to 32.
  cbitmap *small = brel_create_bitmap(4, 4, 8);
  app.screenshot_scale = 99;
  ASSERT_EQ(save_png_screenshot(small, 40, 0), 0);
  png = brel_load_png((machine.desktop + "/kirna_1.png").c_str());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->width, 128);
  brel_destroy_bitmap(png);
  brel_destroy_bitmap(small);
}

TEST(Screenshot, AFileThatCannotBeWrittenIsAFailure) {
  capture_machine machine;
  // The desktop lies below a plain file: no capture can be made there.
  write_file(machine.desktop + "/plain", "a file");
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/plain/", machine.desktop.c_str());
  std::strcpy(pstate.capture_name, "taken");
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 0, 0), 1);
  EXPECT_EQ(read_file(machine.desktop + "/plain"), "a file");
}

// A capture under a set name never replaces a file this run did not write:
// the user's pictures stay byte for byte and the capture takes the next free
// numbered name; a later capture replaces only that file of its own, and
// not once the user has changed it. A folder in the way is passed over too.
TEST(Screenshot, ASetNameNeverReplacesTheUsersFiles) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  write_file(d + "holiday.png", "the user's holiday picture");
  write_file(d + "holiday_0.png", "another picture of the user's");
  write_file(d + "holiday.gif", "the user's holiday clip");
  fs::create_directories(d + "trip.png");
  std::strcpy(pstate.capture_name, "holiday");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  ASSERT_TRUE(fs::exists(d + "holiday_1.png"));
  const auto first = fs::file_size(d + "holiday_1.png");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0), 0);
  EXPECT_GT(fs::file_size(d + "holiday_1.png"), first) << "its own capture is replaced";
  EXPECT_FALSE(fs::exists(d + "holiday_2.png"));
  write_file(d + "holiday_1.png", "the user wrote over the capture");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  EXPECT_TRUE(fs::exists(d + "holiday_2.png")) << "a capture the user changed is theirs now";

  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  record_video_frame(frame);
  brel_destroy_bitmap(frame);
  ASSERT_EQ(save_gif(0, 0), 0);
  ASSERT_EQ(save_gif(0, 0), 0);
  EXPECT_TRUE(fs::exists(d + "holiday_0.gif"));
  EXPECT_FALSE(fs::exists(d + "holiday_1.gif")) << "the second clip replaces the first";

  std::strcpy(pstate.capture_name, "trip");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  EXPECT_TRUE(fs::exists(d + "trip_0.png"));
  EXPECT_TRUE(fs::is_directory(d + "trip.png"));

  EXPECT_EQ(read_file(d + "holiday.png"), "the user's holiday picture");
  EXPECT_EQ(read_file(d + "holiday_0.png"), "another picture of the user's");
  EXPECT_EQ(read_file(d + "holiday.gif"), "the user's holiday clip");
  EXPECT_EQ(read_file(d + "holiday_1.png"), "the user wrote over the capture");
}

TEST(Label, TheWorkingCartsLabelIsTheScreenAsShown) {
  capture_machine machine;
  paint_screen(pstate.kirna_screen);
  set_cart_label(pstate.kirna_screen);
  ASSERT_NE(pitem[0]->label, nullptr);
  EXPECT_EQ(pitem[0]->label->rows[0][16], 4);
  EXPECT_EQ(pitem[0]->label->rows[0][64], 128) << "extended colours kept";
  pstate.kirna_screen->rows[0][0] = 9;
  set_cart_label(pstate.kirna_screen);  // the old label is replaced
  EXPECT_EQ(pitem[0]->label->rows[0][0], 9);
}

TEST(OutputNames, TheBaseIsTheTitleInPlainCharacters) {
  capture_machine machine;
  EXPECT_EQ(get_output_file_name_base(), "kirna");
  std::strcpy(pstate.capture_name, "shot");
  capture_file file = open_capture(".gif", 1, nullptr);
  EXPECT_EQ(file.path, machine.output_folder() + "shot.gif");
  EXPECT_FALSE(close_capture(file, false, 0, nullptr));
  EXPECT_FALSE(fs::exists(machine.output_folder() + "shot.gif")) << "a capture not written is removed";
}

// The title is cut only where a numbered capture's file name, with its
// longest suffix ("_99999.png"), would pass the 255 bytes a file system
// takes: at 245 bytes. A title of multi-byte characters is blanks, so no
// cut splits a character.
TEST(OutputNames, ALongTitleIsCutOnlyWhereAFileNameWouldNotFit) {
  capture_machine machine;
  cpod *system_gfx = pstate.system_gfx;
  std::string accented;
  while (accented.size() < 250) accented += "\xc3\xa9";
  const struct {
    std::string title, base;
  } cases[] = {
      {std::string(244, 'T'), std::string(244, 'T')},
      {std::string(245, 'U'), std::string(245, 'U')},
      {std::string(246, 'V'), std::string(245, 'V')},
      {std::string(1000, 'W'), std::string(245, 'W')},
      {accented, std::string(245, ' ')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title.size());
    cpod *gfx = brel_create_pod(0);
    for (int i = 0; i < 4; i++) cpod_add_item(gfx, CPOD_FILE, brel_create_buffer(4));
    cbuffer *title = brel_create_buffer(int32_t(c.title.size() + 1));
    std::memcpy(title->data, c.title.c_str(), c.title.size() + 1);
    title->length = int32_t(c.title.size() + 1);
    cpod_add_item(gfx, CPOD_FILE, title);
    pstate.system_gfx = gfx;
    EXPECT_EQ(get_output_file_name_base(), c.base);
    EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
    EXPECT_TRUE(fs::exists(machine.desktop + "/" + c.base + "_0.png"));
    pstate.system_gfx = system_gfx;
    brel_destroy_pod(gfx);
  }
}

// A numbered capture takes the first free number, also one an earlier
// capture of this run had and the user removed.
TEST(OutputNames, NumbersTakeTheFirstFreeName) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  for (int i = 0; i < 2; i++) ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  fs::remove(d + "kirna_0.png");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  EXPECT_TRUE(fs::exists(d + "kirna_0.png")) << "number 0 is free again";
  EXPECT_FALSE(fs::exists(d + "kirna_2.png"));
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  EXPECT_TRUE(fs::exists(d + "kirna_2.png"));
}

// Every directory entry takes its name, a dangling link included, and no
// capture is written through a link: not at a numbered name, not at a set
// name, not at a capture of this run that was swapped for a link.
TEST(Captures, ALinkTakesItsNameAndIsNeverWrittenThrough) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  const std::string outside = fresh_folder("outside");
  write_file(outside + "/notes.txt", "the user's notes");
  for (const char *name : {"kirna_0.png", "kirna_0.gif", "shot.png"})
    fs::create_symlink(outside + "/" + name, d + name);
  fs::create_symlink(outside + "/notes.txt", d + "kirna_1.png");
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  record_video_frame(frame);
  brel_destroy_bitmap(frame);
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  ASSERT_EQ(save_gif(1, 0), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d + "kirna_2.png")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d + "kirna_1.gif")));

  std::strcpy(pstate.capture_name, "shot");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(d + "shot_0.png")));
  // The capture swapped for a link after it was written is the user's now.
  fs::remove(d + "shot_0.png");
  fs::create_symlink(outside + "/notes.txt", d + "shot_0.png");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d + "shot_1.png")));

  EXPECT_EQ(read_file(outside + "/notes.txt"), "the user's notes");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1)
      << "nothing was made outside the desktop";
  for (const char *name : {"kirna_0.png", "kirna_0.gif", "kirna_1.png", "shot.png", "shot_0.png"})
    EXPECT_TRUE(fs::is_symlink(d + name)) << name << " is still the link";
}

// A running program's captures: 64 files a run, each counted once however
// often its set name replaces it, and 64 MiB, a failed GIF's bytes counted.
// Past either the capture fails and writes nothing. The user's own captures
// (no budget) are not held.
TEST(Captures, AProgramsBudgetHoldsItsFilesAndBytes) {
  capture_machine machine;
  const auto files_in = [](const std::string &folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  };
  for (int i = 0; i < 70; i++) ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0) << i;
  EXPECT_EQ(files_in(machine.desktop), 70) << "the user's captures";

  capture_budget budget;
  std::strcpy(pstate.capture_name, "shot");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 1, &budget), 0);
  pstate.capture_name[0] = 0;
  for (int i = 1; i < 64; i++) ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 1, &budget), 0) << i;
  const std::string folder = machine.output_folder();
  EXPECT_EQ(files_in(folder), 64);
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 1, &budget), 1);
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  record_video_frame(frame);
  EXPECT_EQ(save_gif(1, 1, &budget), 1);
  EXPECT_EQ(files_in(folder), 64) << "past 64 files nothing is written";
  std::strcpy(pstate.capture_name, "shot");
  const auto before = fs::file_size(folder + "shot.png");
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 1, &budget), 0) << "its own file, counted once";
  EXPECT_GT(fs::file_size(folder + "shot.png"), before);
  std::strcpy(pstate.capture_name, "other");
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 1, &budget), 1);
  EXPECT_EQ(budget.files.size(), CAPTURE_FILES_MAX);
  // The budget tells before any picture is made: a new set name has no file
  // to go to, the set name with its own counted capture has, in its folder
  // and with its extension only.
  EXPECT_TRUE(capture_budget_spent(&budget, ".png", 1)) << "other";
  std::strcpy(pstate.capture_name, "shot");
  EXPECT_FALSE(capture_budget_spent(&budget, ".png", 1));
  EXPECT_TRUE(capture_budget_spent(&budget, ".gif", 1));
  EXPECT_TRUE(capture_budget_spent(&budget, ".png", 0));

  // Bytes: a picture that does not fit is not begun; a clip that does not
  // fit is removed, and what it wrote spends the budget.
  capture_budget bytes;
  bytes.bytes = CAPTURE_BYTES_MAX - 60;
  pstate.capture_name[0] = 0;
  const auto on_desktop = files_in(machine.desktop);
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &bytes), 1);
  for (int i = 0; i < 8; i++) {
    for (int32_t y = 0; y < 128; y++)
      for (int32_t x = 0; x < 128; x++) frame->rows[y][x] = uint8_t((x * 7 + y * 13 + i * 5) % 16);
    record_video_frame(frame);
  }
  bytes.bytes = CAPTURE_BYTES_MAX - 2000;
  EXPECT_EQ(save_gif(1, 0, &bytes), 1);
  EXPECT_EQ(files_in(machine.desktop), on_desktop) << "no capture is left";
  EXPECT_EQ(bytes.bytes, CAPTURE_BYTES_MAX) << "the budget is spent";
  EXPECT_EQ(bytes.files.size(), 0u);
  EXPECT_EQ(save_gif(1, 0), 0) << "the user's clip is written";
  brel_destroy_bitmap(frame);
}

// A budget keeps why its last capture failed, and only that: a capture that
// is written or that the budget refuses leaves no reason of an earlier one,
// which the run would say again in place of its limit, or say nothing.
TEST(Captures, TheBudgetKeepsOnlyTheLastCapturesReason) {
  capture_machine machine;
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  record_video_frame(frame);
  const std::string plain = machine.desktop + "/plain";
  write_file(plain, "a file");
  const auto desktop = [](const std::string &folder) {
    std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", folder.c_str());
  };
  const struct {
    const char *why;
    int32_t (*take)(capture_budget *);
  } kinds[] = {
      {"screenshot", [](capture_budget *b) { return save_png_screenshot(pstate.kirna_screen, 1, 0, b); }},
      {"gif", [](capture_budget *b) { return save_gif(1, 0, b); }},
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.why);
    capture_budget budget;
    desktop(plain);
    ASSERT_EQ(k.take(&budget), 1);
    EXPECT_EQ(budget.failure, plain + "/: Not a directory");
    desktop(machine.desktop);
    ASSERT_EQ(k.take(&budget), 0);
    EXPECT_EQ(budget.failure, "") << "written";
    desktop(plain);
    ASSERT_EQ(k.take(&budget), 1);
    ASSERT_NE(budget.failure, "");
    budget.bytes = CAPTURE_BYTES_MAX;
    ASSERT_EQ(k.take(&budget), 1);
    EXPECT_EQ(budget.failure, "") << "refused by the budget";
  }
  brel_destroy_bitmap(frame);
}

// The files in a folder, by name, each with its size and a hash of its bytes.
std::map<std::string, std::string> files_of(const std::string &folder) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string bytes = read_file(entry.path().string());
    uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : bytes) hash = (hash ^ uint8_t(c)) * 0x100000001B3u;
    files[entry.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes, " + std::to_string(hash);
  }
  return files;
}

// Records 8 frames of changing stripes: a clip of some kilobytes.
void record_stripes(cbitmap *frame) {
  for (int i = 0; i < 8; i++) {
    for (int32_t y = 0; y < 128; y++)
      for (int32_t x = 0; x < 128; x++) frame->rows[y][x] = uint8_t((x * 7 + y * 13 + i * 5) % 16);
    record_video_frame(frame);
  }
}

// A capture refused for any reason, its budget's bytes spent before it or
// while it is written, or its file not written whole, changes no file: the
// clip it was to replace stays as it was, and so does every other capture.
TEST(Captures, ARefusedCaptureChangesNothing) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  record_video_frame(frame);
  capture_budget budget;
  std::strcpy(pstate.capture_name, "keep");
  ASSERT_EQ(save_gif(1, 0, &budget), 0);
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &budget), 0);
  reset_video();
  record_stripes(frame);
  std::strcpy(pstate.capture_name, "big");
  ASSERT_EQ(save_gif(1, 0, &budget), 0);
  ASSERT_EQ(save_gif(2, 0, &budget), 0) << "its own clip replaced";
  const auto saved = files_of(machine.desktop);
  ASSERT_EQ(saved.size(), 3u);
  ASSERT_GT(fs::file_size(d + "big.gif"), 2000u);

  // The next clip of the same name runs out of room while it is written.
  budget.bytes = CAPTURE_BYTES_MAX - 2000;
  EXPECT_EQ(save_gif(2, 0, &budget), 1);
  EXPECT_EQ(budget.bytes, CAPTURE_BYTES_MAX);
  EXPECT_EQ(files_of(machine.desktop), saved) << "the clip it was to replace is kept, and nothing is left";
  // With the budget spent, a clip and a picture under the first name.
  std::strcpy(pstate.capture_name, "keep");
  EXPECT_EQ(save_gif(1, 0, &budget), 1);
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &budget), 1);
  EXPECT_EQ(files_of(machine.desktop), saved) << "a refused capture under another name changes nothing";

  // The user's own clip under the set name, refused by the disk: a file may
  // grow no larger than 1,000 bytes.
  ASSERT_EQ(save_gif(1, 0), 0);
  const auto before = files_of(machine.desktop);
  ASSERT_EQ(before.size(), 4u) << "the user's clip beside the program's";
  ASSERT_GT(fs::file_size(d + "keep_0.gif"), 2000u);
  struct rlimit kept_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept_limit), 0);
  struct rlimit small = kept_limit;
  small.rlim_cur = 1000;
  const auto kept_signal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t r = save_gif(1, 0);
  setrlimit(RLIMIT_FSIZE, &kept_limit);
  std::signal(SIGXFSZ, kept_signal);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(files_of(machine.desktop), before) << "the user's clip is kept when the next cannot be written";
  brel_destroy_bitmap(frame);
}

// A name taken between the start of a capture and its end is not replaced:
// a new capture takes the next free name, and a capture that was to replace
// its own earlier one that the user has since changed takes a new name too.
TEST(Captures, ANameTakenWhileTheCaptureIsWrittenIsLeftAlone) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  capture_file file = open_capture(".png", 0, nullptr);
  ASSERT_GE(file.fd, 0);
  ASSERT_EQ(file.path, d + "kirna_0.png");
  EXPECT_FALSE(fs::exists(file.path)) << "the name is given only when the file is whole";
  write_file(d + "kirna_0.png", "the user's file");
  ASSERT_TRUE(write_capture(file, "capture", 7));
  ASSERT_TRUE(close_capture(file, true, 7, nullptr));
  EXPECT_EQ(file.path, d + "kirna_1.png");
  EXPECT_EQ(read_file(d + "kirna_1.png"), "capture");
  EXPECT_EQ(read_file(d + "kirna_0.png"), "the user's file");

  std::strcpy(pstate.capture_name, "shot");
  file = open_capture(".png", 0, nullptr);
  ASSERT_TRUE(write_capture(file, "first", 5));
  ASSERT_TRUE(close_capture(file, true, 5, nullptr));
  file = open_capture(".png", 0, nullptr);
  ASSERT_EQ(file.path, d + "shot.png");
  EXPECT_TRUE(file.replaces);
  write_file(d + "shot.png", "the user wrote over it");
  ASSERT_TRUE(write_capture(file, "second", 6));
  ASSERT_TRUE(close_capture(file, true, 6, nullptr));
  EXPECT_EQ(file.path, d + "shot_0.png");
  EXPECT_EQ(read_file(d + "shot.png"), "the user wrote over it");

  // A capture not written leaves nothing.
  file = open_capture(".png", 0, nullptr);
  ASSERT_TRUE(write_capture(file, "half", 4));
  EXPECT_FALSE(close_capture(file, false, 4, nullptr));
  EXPECT_EQ(read_file(d + "shot_0.png"), "second");
  EXPECT_EQ(files_of(machine.desktop).size(), 4u);
}

// A set name's capture is NAME.png, and it replaces only what a program
// captured under that same set name in this run: never the user's numbered
// key capture of the same base (BASE_0.png), nor one the user took under a
// set name; a set name that is the name of the user's capture is taken and
// gets the next free number. The user's key captures under a set name
// replace only the user's own.
TEST(Captures, AProgramNeverReplacesTheUsersKeyCaptures) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  capture_budget budget;
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);  // F6
  const std::string users = read_file(d + "kirna_0.png");
  ASSERT_FALSE(users.empty());
  std::strcpy(pstate.capture_name, "kirna");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0, &budget), 0);
  EXPECT_TRUE(fs::exists(d + "kirna.png")) << "the set name itself";
  std::strcpy(pstate.capture_name, "kirna_0");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0, &budget), 0);
  EXPECT_TRUE(fs::exists(d + "kirna_0_0.png")) << "the user's capture's name is taken";
  std::strcpy(pstate.capture_name, "kirna");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 3, 0, &budget), 0);
  EXPECT_EQ(read_file(d + "kirna_0.png"), users) << "the user's screenshot";
  pstate.capture_name[0] = 0;
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);  // F6 again
  EXPECT_TRUE(fs::exists(d + "kirna_1.png")) << "numbered on";
  EXPECT_EQ(read_file(d + "kirna_0.png"), users);

  // Under a set name: the user's key capture, then the program's.
  std::strcpy(pstate.capture_name, "shot");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  const std::string users_shot = read_file(d + "shot.png");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0, &budget), 0);
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 3, 0, &budget), 0);
  EXPECT_EQ(read_file(d + "shot.png"), users_shot) << "the program does not replace the user's";
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0), 0);
  EXPECT_NE(read_file(d + "shot.png"), users_shot) << "the user replaces the user's own";
  const std::set<std::string> want = {"kirna_0.png",   "kirna_1.png", "kirna.png",
                                      "kirna_0_0.png", "shot.png",    "shot_0.png"};
  std::set<std::string> names;
  for (const auto &entry : files_of(machine.desktop)) names.insert(entry.first);
  EXPECT_EQ(names, want);
  EXPECT_EQ(budget.files.size(), 3u) << "kirna.png, kirna_0_0.png, shot_0.png";
}

// What a program run captured belongs to that run: once the next program
// starts, neither its captures nor the user's key captures under a set name
// are replaced, by either hand; within the new run each hand replaces its
// own again.
TEST(Captures, ACaptureOfAnEarlierProgramRunIsNeverReplaced) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  reset_capture_limits();  // program A starts
  capture_budget a;
  std::strcpy(pstate.capture_name, "score");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &a), 0);
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);  // the user's key
  const auto run_a = files_of(machine.desktop);
  ASSERT_EQ(run_a.size(), 2u) << "score.png, score_0.png";

  reset_capture_limits();  // program B starts: it sets the same name
  capture_budget b;
  std::strcpy(pstate.capture_name, "score");
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0, &b), 0);
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0), 0);
  EXPECT_TRUE(fs::exists(d + "score_1.png")) << "the program's capture takes the next free name";
  EXPECT_TRUE(fs::exists(d + "score_2.png")) << "and so does the user's";
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 3, 0, &b), 0);
  ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 3, 0), 0);
  const auto now = files_of(machine.desktop);
  EXPECT_EQ(now.size(), 4u) << "within run B each hand replaced its own capture";
  for (const auto &file : run_a) EXPECT_EQ(now.at(file.first), file.second) << file.first << " of run A";
  EXPECT_GT(fs::file_size(d + "score_1.png"), fs::file_size(d + "score.png"));
  EXPECT_GT(fs::file_size(d + "score_2.png"), fs::file_size(d + "score.png"));
  pstate.capture_name[0] = 0;
}

// A capture the user has changed in any way is the user's: made read-only,
// its mode set again, or rewritten in place to the same size with its
// modification time set back. The mode and the change time (which no one
// can set back) tell. Each case waits until the change has moved the file's
// change time, which the clock may give in steps.
TEST(Captures, ACaptureTheUserChangedInAnyWayIsNotReplaced) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  const struct {
    const char *why;
    void (*change)(const std::string &path);
  } cases[] = {
      {"made read-only", [](const std::string &path) { chmod(path.c_str(), 0444); }},
      {"its mode set again, as it was",
       [](const std::string &path) {
         struct stat st {};
         if (stat(path.c_str(), &st) == 0) chmod(path.c_str(), st.st_mode & 07777);
       }},
      {"rewritten with its time set back",
       [](const std::string &path) {
         struct stat st {};
         stat(path.c_str(), &st);
         std::string bytes = read_file(path);
         for (char &c : bytes) c = char(~c);
         FILE *f = std::fopen(path.c_str(), "r+b");
         if (!f) return;
         std::fwrite(bytes.data(), 1, bytes.size(), f);
         std::fclose(f);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
  };
  capture_budget budget;
  int i = 0;
  for (const auto &c : cases) {
    const std::string name = "c" + std::to_string(i++);
    std::strcpy(pstate.capture_name, name.c_str());
    const std::string path = d + name + ".png";
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &budget), 0) << c.why;
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &budget), 0) << c.why;
    ASSERT_FALSE(fs::exists(d + name + "_0.png")) << c.why << ": unchanged, it is replaced";
    struct stat written {};
    ASSERT_EQ(stat(path.c_str(), &written), 0);
    struct stat changed = written;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         changed.st_ctim.tv_sec == written.st_ctim.tv_sec &&
         changed.st_ctim.tv_nsec == written.st_ctim.tv_nsec && std::chrono::steady_clock::now() < deadline;) {
      c.change(path);
      ASSERT_EQ(stat(path.c_str(), &changed), 0);
    }
    ASSERT_EQ(changed.st_size, written.st_size) << c.why;
    ASSERT_EQ(changed.st_mtim.tv_nsec, written.st_mtim.tv_nsec) << c.why;
    const std::string users = read_file(path);
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0, &budget), 0) << c.why;
    EXPECT_TRUE(fs::exists(d + name + "_0.png")) << c.why << ": the capture takes the next name";
    EXPECT_EQ(read_file(path), users) << c.why;
  }
  pstate.capture_name[0] = 0;
}

// The names in a folder that start with '.'.
std::vector<std::string> hidden_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  return names;
}

// A capture is written into a file of no name, so that a player killed
// while it writes leaves nothing: no hidden file is in the folder while a
// new capture, a replacing one or a failed one is written, nor after.
TEST(Captures, NoHiddenFileIsMadeWhileOrAfterACaptureIsWritten) {
  capture_machine machine;
  const std::string d = machine.desktop + "/";
  const std::vector<std::string> none;
  std::strcpy(pstate.capture_name, "shot");
  const struct {
    const char *why, *bytes;
    bool written, replaces;
  } cases[] = {{"a new capture", "first", true, false},
               {"a capture that replaces it", "second", true, true},
               {"a capture that fails", "half", false, true}};
  for (const auto &c : cases) {
    capture_file file = open_capture(".png", 0, nullptr);
    ASSERT_GE(file.fd, 0) << c.why;
    EXPECT_EQ(file.replaces, c.replaces) << c.why;
    ASSERT_TRUE(write_capture(file, c.bytes, std::strlen(c.bytes)));
    EXPECT_EQ(hidden_in(machine.desktop), none) << c.why << ", while it is written";
    EXPECT_EQ(close_capture(file, c.written, int64_t(std::strlen(c.bytes)), nullptr), c.written) << c.why;
    EXPECT_EQ(hidden_in(machine.desktop), none) << c.why << ", after";
  }
  EXPECT_EQ(read_file(d + "shot.png"), "second");
  EXPECT_EQ(files_of(machine.desktop).size(), 1u);
  pstate.capture_name[0] = 0;
}

// A file system as the capture calls' stand-ins play it: each call it
// lacks fails as it fails on such a file system.
struct file_system {
  const char *why;
  bool unnamed_files, noreplace_rename, hard_links;
};
const file_system file_systems[] = {
    {"a file system with every call", true, true, true},
    {"no files of no name", false, true, true},
    {"no files of no name and no rename that replaces nothing", false, false, true},
    {"no files of no name, no rename that replaces nothing, no hard links", false, false, false},
};

struct played_file_system {
  const capture_calls kept = capture_system;
  explicit played_file_system(const file_system &played) {
    if (!played.unnamed_files)
      capture_system.open_unnamed = [](const char *) {
        errno = EOPNOTSUPP;
        return -1;
      };
    if (!played.noreplace_rename)
      capture_system.rename_noreplace = [](const char *, const char *) {
        errno = EINVAL;
        return -1;
      };
    if (!played.hard_links)
      capture_system.link = [](const char *, const char *, int) {
        errno = EPERM;
        return -1;
      };
  }
  ~played_file_system() { capture_system = kept; }
};

// Every file system takes captures, the last one without files of no name,
// renames that replace nothing and hard links alike: numbered, a name taken
// while the capture is written left alone, a set name's capture replaced,
// a failed one leaving nothing, a clip; and no hidden file is left.
TEST(Captures, EveryFileSystemTakesCaptures) {
  const std::vector<std::string> none;
  for (const auto &played : file_systems) {
    SCOPED_TRACE(played.why);
    capture_machine machine;
    played_file_system stand_ins(played);
    const std::string d = machine.desktop + "/";
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
    EXPECT_TRUE(fs::exists(d + "kirna_0.png"));
    capture_file file = open_capture(".png", 0, nullptr);
    ASSERT_EQ(file.path, d + "kirna_1.png");
    write_file(d + "kirna_1.png", "the user's file");
    ASSERT_TRUE(write_capture(file, "capture", 7));
    ASSERT_TRUE(close_capture(file, true, 7, nullptr));
    EXPECT_EQ(file.path, d + "kirna_2.png");
    EXPECT_EQ(read_file(d + "kirna_2.png"), "capture");

    std::strcpy(pstate.capture_name, "shot");
    for (const char *bytes : {"first", "second"}) {
      file = open_capture(".png", 0, nullptr);
      ASSERT_TRUE(write_capture(file, bytes, std::strlen(bytes)));
      ASSERT_TRUE(close_capture(file, true, int64_t(std::strlen(bytes)), nullptr)) << bytes;
      EXPECT_EQ(read_file(d + "shot.png"), bytes);
    }
    file = open_capture(".png", 0, nullptr);
    ASSERT_TRUE(write_capture(file, "half", 4));
    EXPECT_FALSE(close_capture(file, false, 4, nullptr));
    cbitmap *frame = brel_create_bitmap(128, 128, 8);
    record_video_frame(frame);
    brel_destroy_bitmap(frame);
    ASSERT_EQ(save_gif(1, 0), 0);
    pstate.capture_name[0] = 0;

    EXPECT_EQ(read_file(d + "shot.png"), "second");
    EXPECT_EQ(read_file(d + "kirna_1.png"), "the user's file");
    EXPECT_GT(fs::file_size(d + "shot.gif"), 0u);
    EXPECT_EQ(files_of(machine.desktop).size(), 5u);
    EXPECT_EQ(hidden_in(machine.desktop), none);
  }
}

// A file moved onto a capture's name at the last moment, after the earlier
// capture there was found as written and before it is replaced, is never
// removed: it keeps the name, the capture takes the next free one, and no
// hidden file is left; the next capture replaces that one. On every file
// system.
std::string moved_in;  // the user's file another program moves onto the name
TEST(Captures, AFileMovedOntoTheNameAtTheLastMomentIsKept) {
  const std::vector<std::string> none;
  for (const auto &played : file_systems) {
    SCOPED_TRACE(played.why);
    capture_machine machine;
    played_file_system stand_ins(played);
    const std::string d = machine.desktop + "/";
    capture_budget budget;
    std::strcpy(pstate.capture_name, "shot");
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &budget), 0);
    moved_in = machine.desktop + "/users.png";
    write_file(moved_in, "the user's picture");
    struct stat users {};
    ASSERT_EQ(stat(moved_in.c_str(), &users), 0);
    capture_system.before_moving = [](const char *path) { std::rename(moved_in.c_str(), path); };
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0, &budget), 0);
    capture_system.before_moving = nullptr;
    EXPECT_EQ(read_file(d + "shot.png"), "the user's picture");
    struct stat now {};
    ASSERT_EQ(stat((d + "shot.png").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, users.st_ino) << "the user's own file, not a copy";
    ASSERT_TRUE(fs::exists(d + "shot_0.png")) << "the capture takes the next name";
    const auto scale_2 = fs::file_size(d + "shot_0.png");
    EXPECT_EQ(hidden_in(machine.desktop), none);

    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &budget), 0);
    EXPECT_LT(fs::file_size(d + "shot_0.png"), scale_2) << "the capture is replaced";
    EXPECT_EQ(read_file(d + "shot.png"), "the user's picture");
    EXPECT_EQ(files_of(machine.desktop).size(), 2u);
    EXPECT_EQ(hidden_in(machine.desktop), none);
    pstate.capture_name[0] = 0;
  }
}

// A capture that fails after its file got a hidden name (a folder that
// takes no file of no name) leaves no hidden file and changes nothing: a
// replacing capture whose earlier file the user made read-only while it was
// written, with no room in the budget for a new name.
TEST(Captures, ACaptureRefusedAfterItsHiddenFileWasMadeLeavesNone) {
  const std::vector<std::string> none;
  for (const auto &played : file_systems) {
    if (played.unnamed_files) continue;
    SCOPED_TRACE(played.why);
    capture_machine machine;
    played_file_system stand_ins(played);
    const std::string d = machine.desktop + "/";
    capture_budget budget;
    for (size_t i = 1; i < CAPTURE_FILES_MAX; i++) budget.files.push_back("elsewhere_" + std::to_string(i));
    std::strcpy(pstate.capture_name, "shot");
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, &budget), 0);
    const std::string users = read_file(d + "shot.png");
    capture_file file = open_capture(".png", 0, &budget);
    ASSERT_GE(file.fd, 0);
    ASSERT_TRUE(file.replaces);
    ASSERT_TRUE(write_capture(file, "capture", 7));
    ASSERT_EQ(hidden_in(machine.desktop).size(), 1u) << "the capture is written under a hidden name";
    ASSERT_EQ(chmod((d + "shot.png").c_str(), 0444), 0);
    EXPECT_FALSE(close_capture(file, true, 7, &budget));
    EXPECT_EQ(read_file(d + "shot.png"), users);
    EXPECT_EQ(fs::status(d + "shot.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(files_of(machine.desktop).size(), 1u);
    EXPECT_EQ(hidden_in(machine.desktop), none);
    pstate.capture_name[0] = 0;
  }
}

// The naming of a capture fails once, with naming_error: the first rename
// that replaces nothing or hard link onto failing_name, of the calls the
// played file system has; the rest go to the played calls.
capture_calls played_calls;
std::string failing_name;
int naming_error = 0;
bool naming_fails(const char *to) {
  if (naming_error == 0 || failing_name != to) return false;
  errno = naming_error;
  naming_error = 0;
  return true;
}

// A capture that replaces its own earlier one, moved off the name, and then
// cannot take the name itself (its link or rename fails with a disk error,
// a full disk or a spent quota; where the file system has neither, its copy
// is cut short by a file-size limit) fails and changes nothing: the earlier
// capture is back under its name, byte for byte, no part of the new one and
// no hidden file is left, and the earlier one is still this run's own, so
// that the next capture replaces it.
TEST(Captures, AReplacingCaptureThatCannotTakeTheNameKeepsTheEarlierOne) {
  const std::vector<std::string> none;
  const struct {
    const file_system &played;
    int error;  // the naming call's error; 0: the copy is cut
  } cases[] = {
      {file_systems[0], EIO}, {file_systems[1], ENOSPC}, {file_systems[2], EDQUOT}, {file_systems[3], 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.played.why);
    capture_machine machine;
    played_file_system stand_ins(c.played);
    played_calls = capture_system;
    if (c.played.noreplace_rename)
      capture_system.rename_noreplace = [](const char *from, const char *to) {
        return naming_fails(to) ? -1 : played_calls.rename_noreplace(from, to);
      };
    if (c.played.hard_links)
      capture_system.link = [](const char *from, const char *to, int flags) {
        return naming_fails(to) ? -1 : played_calls.link(from, to, flags);
      };
    const std::string d = machine.desktop + "/";
    std::strcpy(pstate.capture_name, "shot");
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
    const std::string earlier = read_file(d + "shot.png");
    capture_file file = open_capture(".png", 0, nullptr);
    ASSERT_GE(file.fd, 0);
    ASSERT_TRUE(file.replaces);
    const std::string bytes(4000, 'n');
    ASSERT_TRUE(write_capture(file, bytes.data(), bytes.size()));

    failing_name = d + "shot.png";
    naming_error = c.error;
    struct rlimit kept_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept_limit), 0);
    struct rlimit small = kept_limit;
    small.rlim_cur = 1000;
    const auto kept_signal = std::signal(SIGXFSZ, SIG_IGN);
    if (!c.error) {
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const bool kept = close_capture(file, true, int64_t(bytes.size()), nullptr);
    setrlimit(RLIMIT_FSIZE, &kept_limit);
    std::signal(SIGXFSZ, kept_signal);
    EXPECT_EQ(naming_error, 0) << "the naming was made and failed";
    naming_error = 0;

    EXPECT_FALSE(kept);
    EXPECT_EQ(read_file(d + "shot.png"), earlier);
    EXPECT_EQ(files_of(machine.desktop).size(), 1u);
    EXPECT_EQ(hidden_in(machine.desktop), none);
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 2, 0), 0);
    EXPECT_GT(fs::file_size(d + "shot.png"), earlier.size()) << "replaced by the next capture";
    EXPECT_EQ(files_of(machine.desktop).size(), 1u);
    pstate.capture_name[0] = 0;
  }
}

// A desktop whose path does not fit the path buffers takes no capture, and
// nothing lands in the current folder: only a missing HOME leaves the names
// bare, in the current folder.
TEST(Captures, ADesktopPathThatDoesNotFitTakesNoCapture) {
  capture_machine machine;
  const std::string current = fresh_folder("current");
  const fs::path kept_folder = fs::current_path();
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  fs::current_path(current);
  cconfig.desktop_path[0] = 0;
  setenv("HOME", ("/" + std::string(BREL_PATH_MAX, 'h')).c_str(), 1);
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 1);
  EXPECT_TRUE(fs::is_empty(current)) << "a HOME too long";
  unsetenv("HOME");
  EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
  EXPECT_TRUE(fs::exists(current + "/kirna_0.png")) << "no HOME: the name stands alone";
  fs::current_path(kept_folder);
  if (!kept_home.empty()) setenv("HOME", kept_home.c_str(), 1);
}

// A refused capture makes no desktop folder: the desktop, $HOME/Desktop or
// the folder chosen for it, is made only for a capture that is written. A
// capture whose name does not fit its folder's path is refused once the
// folder is known, and makes nothing either.
TEST(Captures, ARefusedCaptureMakesNoDesktop) {
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // A folder path of `length` characters, its last folder missing.
  const auto missing_folder_of_length = [](const std::string &name, size_t length) {
    std::string path = fresh_folder(name);
    while (path.size() + 201 < length) {
      path += "/" + std::string(199, 'd');
      fs::create_directory(path);
    }
    return path + "/" + std::string(length - path.size() - 1, 'm');
  };
  const struct {
    const char *why;
    std::string home, desktop;  // HOME, and the desktop folder when chosen
  } desktops[] = {
      {"$HOME/Desktop", fresh_folder("home_without_desktop"), ""},
      {"a chosen desktop", "", fresh_folder("home_with_chosen") + "/chosen"},
      // The folder's path fits, the folder and "/kirna_0.png" do not.
      {"$HOME/Desktop, no room for the name", missing_folder_of_length("deep_home", 1008), ""},
      {"a chosen desktop, no room for the name", "", missing_folder_of_length("deep_desktop", 1015)},
  };
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  for (const auto &desktop : desktops) {
    SCOPED_TRACE(desktop.why);
    capture_machine machine;
    if (desktop.home.empty()) unsetenv("HOME");
    else setenv("HOME", desktop.home.c_str(), 1);
    std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s", desktop.desktop.c_str());
    const std::string folder = desktop.desktop.empty() ? desktop.home + "/Desktop" : desktop.desktop;
    const bool room = folder.size() + std::strlen("/kirna_0.png") < size_t(BREL_PATH_MAX) - 1;
    if (!desktop.home.empty()) fs::create_directories(desktop.home);
    record_video_frame(frame);
    capture_budget spent;
    spent.bytes = CAPTURE_BYTES_MAX;
    capture_budget full;
    for (size_t i = 0; i < CAPTURE_FILES_MAX; i++) full.files.push_back("elsewhere_" + std::to_string(i));
    const struct {
      const char *why;
      capture_budget *budget;
      const char *set_name;
    } cases[] = {{"its bytes spent", &spent, ""},
                 {"its files spent", &full, ""},
                 {"its files spent, a set name", &full, "new"},
                 {"the user's own", nullptr, ""}};
    for (const auto &c : cases) {
      if (room && !c.budget) continue;
      std::strcpy(pstate.capture_name, c.set_name);
      EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0, c.budget), 1) << c.why;
      EXPECT_EQ(save_gif(1, 0, c.budget), 1) << c.why;
      EXPECT_FALSE(fs::exists(folder)) << c.why;
    }
    pstate.capture_name[0] = 0;
    if (room) {
      EXPECT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
      EXPECT_TRUE(fs::exists(folder + "/kirna_0.png")) << "a capture that is written makes the desktop";
    }
  }
  brel_destroy_bitmap(frame);
  if (kept_home.empty()) unsetenv("HOME");
  else setenv("HOME", kept_home.c_str(), 1);
}

// ---- GIF --------------------------------------------------------------------------

// Records frames whose pixel (0, 0) is the frame number (wrapping at 16)
// and (1, 0) the number / 16; the rest stays as given.
void record_numbered(int32_t from, int32_t count, cbitmap *frame) {
  for (int32_t i = from; i < from + count; i++) {
    frame->rows[0][0] = uint8_t(i % 16);
    frame->rows[0][1] = uint8_t(i / 16 % 16);
    record_video_frame(frame);
  }
}

int32_t number_of(const cbitmap *f) { return f->rows[0][0] + 16 * f->rows[0][1]; }

TEST(VideoRing, HoldsTheLatestFramesOldestFirst) {
  capture_machine machine;
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  app.gif_len = 1;  // a ring of 30: 29 frames
  record_numbered(0, 100, frame);
  ASSERT_EQ(video_clip_index(), 29);
  for (int32_t i = 0; i < 29; i++) EXPECT_EQ(number_of(video_frame(i)), 71 + i) << i;

  struct {
    int32_t frames, seconds;
  } const lengths[] = {{0, 0}, {14, 0}, {15, 1}, {44, 1}, {45, 2}};
  app.gif_len = 16;
  for (const auto &l : lengths) {
    reset_video();
    record_numbered(0, l.frames, frame);
    EXPECT_EQ(get_current_gif_len(), l.seconds) << l.frames << " frames";
  }
  reset_video();
  record_numbered(0, 30 * 60, frame);
  EXPECT_EQ(video_clip_index(), 479) << "a minute at gif_len 16 keeps 16 seconds";
  EXPECT_EQ(get_current_gif_len(), 16);

  app.gif_len = 0;
  reset_video();
  record_numbered(0, 10, frame);
  EXPECT_EQ(video_clip_index(), 0) << "gif_len 0 records nothing";
  app.gif_len = -5;
  record_numbered(0, 10, frame);
  EXPECT_EQ(video_clip_index(), 0) << "nor does a negative one";
  // The longest clip, 120 seconds, also for a longer gif_len (config.txt
  // does not hold it): the ring's 3,600 slots, the latest 3,599 frames.
  for (const int32_t seconds : {120, 121, 100000}) {
    app.gif_len = seconds;
    reset_video();
    record_numbered(0, 3700, frame);
    ASSERT_EQ(video_clip_index(), 3599) << seconds;
    EXPECT_EQ(number_of(video_frame(0)), 101 % 256) << seconds;
    EXPECT_EQ(number_of(video_frame(3598)), 3699 % 256) << seconds;
  }
  app.gif_len = -5;
  reset_video();
  EXPECT_EQ(save_gif(0, 0), 9);
  EXPECT_TRUE(fs::is_empty(machine.desktop)) << "nothing recorded: no file";
  brel_destroy_bitmap(frame);
}

struct decoded_gif {
  GifFileType *gif = nullptr;
  explicit decoded_gif(const std::string &path) {
    int error = 0;
    gif = DGifOpenFileName(path.c_str(), &error);
    if (gif && DGifSlurp(gif) != GIF_OK) {
      DGifCloseFile(gif, &error);
      gif = nullptr;
    }
  }
  ~decoded_gif() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
  // The picture after frame i, frames laid over each other (17 shows through).
  std::vector<uint8_t> composed(int32_t last) const {
    std::vector<uint8_t> out(size_t(gif->SWidth) * size_t(gif->SHeight), 0);
    for (int32_t i = 0; i <= last; i++) {
      const SavedImage &image = gif->SavedImages[i];
      for (size_t p = 0; p < out.size(); p++)
        if (image.RasterBits[p] != 17) out[p] = image.RasterBits[p];
    }
    return out;
  }
};

TEST(GifCapture, FramesDecodeToTheRecordedScreens) {
  capture_machine machine;
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  paint_screen(frame);
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) frame->rows[y][x] &= 15;  // base colours only
  record_numbered(0, 5, frame);
  app.gif_scale = 3;
  ASSERT_EQ(save_gif(2, 1), 0) << "the scale given wins over gif_scale";
  const std::string path = machine.output_folder() + "kirna_0.gif";
  decoded_gif d(path);
  ASSERT_NE(d.gif, nullptr);
  ASSERT_EQ(d.gif->SWidth, 256);
  ASSERT_EQ(d.gif->ImageCount, 5);
  EXPECT_EQ(d.gif->SColorMap->ColorCount, 32) << "18 colours in a map of 32";
  EXPECT_EQ(d.gif->SColorMap->Colors[8].Red, brel_palette->rgb[24]);
  for (int32_t i = 0; i < 5; i++) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const std::vector<uint8_t> picture = d.composed(i);
    int differ = 0;
    for (int32_t y = 0; y < 256; y++)
      for (int32_t x = 0; x < 256; x++) {
        const uint8_t want =
            y / 2 == 0 && x / 2 < 2 ? uint8_t(x / 2 == 0 ? i : 0) : frame->rows[y / 2][x / 2];
        differ += picture[size_t(y) * 256 + size_t(x)] != want;
      }
    EXPECT_EQ(differ, 0);
    // Delay 3/100 s and transparent index 17 in the graphics control block.
    const SavedImage &image = d.gif->SavedImages[i];
    GraphicsControlBlock control;
    ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, i, &control), GIF_OK);
    EXPECT_EQ(control.DelayTime, 3);
    EXPECT_EQ(control.TransparentColor, 17);
    if (i > 0) {
      int changed = 0;
      for (int32_t p = 0; p < 256 * 256; p++) changed += image.RasterBits[p] != 17;
      EXPECT_EQ(changed, 4) << "only pixel (0, 0) changed, at scale 2";
    }
  }
  // The looping application block on the first frame.
  const SavedImage &first = d.gif->SavedImages[0];
  ASSERT_GE(first.ExtensionBlockCount, 2);
  EXPECT_EQ(first.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");

  // Writing does not empty the ring: the same clip again, numbered on.
  EXPECT_EQ(video_clip_index(), 5);
  ASSERT_EQ(save_gif(0, 1), 0);
  decoded_gif again(machine.output_folder() + "kirna_1.gif");
  ASSERT_NE(again.gif, nullptr);
  EXPECT_EQ(again.gif->SWidth, 384) << "gif_scale";
  ASSERT_EQ(save_gif(9, 1), 0);
  decoded_gif largest(machine.output_folder() + "kirna_2.gif");
  ASSERT_NE(largest.gif, nullptr);
  EXPECT_EQ(largest.gif->SWidth, 1024) << "a scale is held to 8";
  brel_destroy_bitmap(frame);
}

TEST(GifCapture, AnExtendedColourTakesTheWholePalette) {
  capture_machine machine;
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  record_video_frame(frame);
  frame->rows[5][5] = 130;
  record_video_frame(frame);
  app.gif_scale = -1;  // held to 1
  ASSERT_EQ(save_gif(0, 0), 0);
  decoded_gif d(machine.desktop + "/kirna_0.gif");
  ASSERT_NE(d.gif, nullptr);
  EXPECT_EQ(d.gif->SWidth, 128);
  EXPECT_EQ(d.gif->SColorMap->ColorCount, 256);
  EXPECT_EQ(d.composed(1)[5 * 128 + 5], 130);
  brel_destroy_bitmap(frame);
}

TEST(GifCapture, AFileThatCannotBeMadeIsAFailure) {
  capture_machine machine;
  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  record_video_frame(frame);
  std::strcpy(pstate.capture_name, "clip");
  write_file(machine.desktop + "/plain", "a file");
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/plain/", machine.desktop.c_str());
  EXPECT_EQ(save_gif(0, 0), 1);
  EXPECT_EQ(read_file(machine.desktop + "/plain"), "a file");
  brel_destroy_bitmap(frame);
}

}  // namespace

namespace {

// A capture gets the mode any file the user makes gets: 0666 less the umask,
// a GIF as a screenshot.
// The test's own folders are made under a umask of 022: a desktop every
// user may write in would not be taken.
TEST(Captures, FilesGetTheModeTheUmaskGives) {
  const mode_t kept = umask(022);
  for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077)}) {
    capture_machine machine;
    cbitmap *frame = brel_create_bitmap(128, 128, 8);
    record_video_frame(frame);
    brel_destroy_bitmap(frame);
    umask(mask);
    ASSERT_EQ(save_png_screenshot(pstate.kirna_screen, 1, 0), 0);
    ASSERT_EQ(save_gif(1, 0), 0);
    umask(022);
    for (const char *name : {"kirna_0.png", "kirna_0.gif"}) {
      struct stat st {};
      ASSERT_EQ(stat((machine.desktop + "/" + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name << " under umask 0" << std::oct << mask;
    }
  }
  umask(kept);
}

// The screen descriptor's packed byte: a global map, the colour-resolution
// field (colour count - 1) mod 8, and the map's size.
TEST(GifCapture, TheScreenDescriptorsPackedByte) {
  const struct {
    uint8_t pixel;
    int packed;
  } cases[] = {{7, 0x94}, {130, 0xF7}};
  for (const auto &c : cases) {
    capture_machine machine;
    cbitmap *frame = brel_create_bitmap(128, 128, 8);
    frame->rows[3][3] = c.pixel;
    record_video_frame(frame);
    brel_destroy_bitmap(frame);
    ASSERT_EQ(save_gif(1, 0), 0);
    const std::string gif = read_file(machine.desktop + "/kirna_0.gif");
    ASSERT_GT(gif.size(), 13u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(uint8_t(gif[10]), c.packed) << "a frame with colour " << int(c.pixel);
  }
}

// ---- Recording experiments ----------------------------------------------------------

TEST(RecordingExperiments, RunLengthCoding) {
  const struct {
    const char *why;
    std::vector<std::pair<int32_t, uint8_t>> runs;  // the data as runs
    std::vector<uint8_t> coded;
  } cases[] = {
      {"nothing", {}, {}},
      {"a run of 5", {{5, 9}}, {5, 9}},
      {"a run of 127 in one count byte", {{127, 1}}, {127, 1}},
      {"a run of 128 in two", {{128, 1}}, {0x80, 0x00, 1}},
      {"a run of 200", {{200, 7}}, {0x80, 72, 7}},
      {"the longest run, 32,512", {{32512, 3}}, {0xFE, 0x80, 3}},
      {"one more is a second run", {{32513, 3}}, {0xFE, 0x80, 3, 1, 3}},
      {"runs of different bytes", {{2, 'a'}, {1, 'b'}, {130, 0}}, {2, 'a', 1, 'b', 0x80, 0x02, 0}},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> data;
    for (const auto &run : c.runs) data.insert(data.end(), size_t(run.first), run.second);
    std::vector<uint8_t> out(2 * data.size() + 1, 0xEE);
    const int32_t n = rle_compress(data.data(), int32_t(data.size()), out.data());
    out.resize(size_t(n));
    EXPECT_EQ(out, c.coded) << c.why;
  }
}

// The clip's frames halved to 64 x 64, each pixel the mean colour of its
// 2 x 2 square, as TGA files in the application data; once a run.
TEST(RecordingExperiments, SaveVideoWritesEachFrameHalvedOnce) {
  // save_video writes once in a process's life: the test runs in a process
  // of its own (the thread-safe style starts this binary anew for it), as an
  // earlier test, or an earlier run of this one, may have called it. Its
  // failures show in that process's output.
  auto first_save = [] {
    capture_machine machine;
    cbitmap *frame = brel_create_bitmap(128, 128, 8);
    frame->rows[0][0] = 8;
    frame->rows[1][1] = 12;
    record_video_frame(frame);
    frame->rows[0][0] = 7;
    record_video_frame(frame);
    save_video();
    const std::string folder = std::string(cconfig.home) + "/vidout/";
    for (int32_t i = 0; i < 2; i++) {
      cbitmap *tga = brel_load_tga((folder + "frame00" + std::to_string(i) + ".tga").c_str());
      ASSERT_NE(tga, nullptr) << i;
      EXPECT_EQ(tga->width, 64);
      // The square of pixel (0, 0): the frame's first colour, 0 twice and 12.
      const uint8_t *p = brel_palette->rgb;
      const int first = i == 0 ? 8 : 7;
      auto mean_of = [&](int c) { return uint32_t(p[3 * first + c] + 2 * p[c] + p[36 + c]) / 4; };
      const uint32_t mean = 0xFF000000u | mean_of(0) << 16 | mean_of(1) << 8 | mean_of(2);
      EXPECT_EQ(pixel32(tga, 0, 0), mean) << "frame " << i;
      EXPECT_EQ(pixel32(tga, 1, 0), rgb_of(0)) << "frame " << i;
      brel_destroy_bitmap(tga);
    }
    EXPECT_FALSE(fs::exists(folder + "frame002.tga"));
    record_video_frame(frame);
    save_video();
    EXPECT_FALSE(fs::exists(folder + "frame002.tga")) << "a second call writes nothing";
    brel_destroy_bitmap(frame);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        first_save();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RecordingExperiments, StreamSizesAndTheTestStrip) {
  capture_machine machine;
  for (int32_t y = 0; y < 128; y++) std::memset(pstate.kirna_screen->rows[y], 0, 128);
  const std::vector<std::string> lines = stdout_lines_of([] { record_stream(); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 5), "lz4: ");
  EXPECT_EQ(lines[0].substr(lines[0].find("  ")), "  rle: 3 bytes") << "one run of 16,384";
  const std::vector<std::string> strip = stdout_lines_of([] {
    for (int i = 0; i < 119; i++) record_test_video();
  });
  EXPECT_EQ(strip, std::vector<std::string>{"rle+lz4:     0 k/s"}) << "one line each 60 frames";
  EXPECT_EQ(stdout_lines_of([] { record_test_video(); }), std::vector<std::string>{"rle+lz4:     0 k/s"});
}

}  // namespace
