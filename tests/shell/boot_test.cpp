// The boot: the animation's picture and messages, the head cart and the
// embedded carts of data.pod, the command-line cart with and without the run
// option, and the draw rate behind the slow-display warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/working.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/pod.h"
#include "shell/boot.h"
#include "shell/screen.h"
#include "shell/start.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "tests/shell/shell_support.h"

namespace {

using cart_list = std::vector<std::pair<std::string, std::string>>;  // name, code

// Zero bytes give an empty file and allow a null pointer, since the copy is then skipped. A name
// too long for the buffer's name field is cut by snprintf and still ends in a zero.
cbuffer *file_item(const std::string &name, const uint8_t *bytes, int32_t n) {
  cbuffer *file = brel_create_buffer(n);
  if (n > 0) std::memcpy(file->data, bytes, size_t(n));
  file->length = n;
  std::snprintf(file->name, sizeof file->name, "%s", name.c_str());
  return file;
}

// A data.pod in memory: items 0-2 (not read by the boot) and one 32 KiB cart
// image per cart, the first being the head cart. Installed as pstate.data_pod
// for the scope.
struct boot_pod {
  explicit boot_pod(const cart_list &carts) {
    cpod *pod = brel_create_pod(0);
    // These three empty files only hold their places, so that the head cart lands at index 3 and
    // the other carts follow it.
    for (const char *name : {"boot.kn", "gfx.pod", "font.pod"})
      cpod_add_item(pod, CPOD_FILE, file_item(name, nullptr, 0));
    for (const auto &c : carts) {
      kirna_cart *cart = brel_create_kirna_cart();
      std::snprintf(cart->code, KIRNA_CODE_CAPACITY, "%s", c.second.c_str());
      std::vector<uint8_t> image(CART_IMAGE_SIZE);
      // A gtest ASSERT returns from its function, which a constructor does not allow, so a failed
      // save is reported here and the set-up goes on.
      EXPECT_EQ(save_kirna_cart_32k(cart, image.data()), 0);
      brel_destroy_kirna_cart(cart);
      // file_item copies the image into its own buffer, so the vector may go at the end of each
      // turn.
      cpod_add_item(pod, CPOD_FILE, file_item(c.first, image.data(), CART_IMAGE_SIZE));
    }
    pstate.data_pod = pod;
  }
  ~boot_pod() {
    brel_destroy_pod(pstate.data_pod);
    pstate.data_pod = nullptr;
    // The mounted carts are cleared apart from the pod. Without this a cart mounted in one scope
    // could still be found in the next, where a test expects none.
    clear_embedded_carts();
  }
};

// Runs boot steps as the update does (a step, then the counter) until the
// boot ends or asks for a run; returns the last step taken.
int32_t boot_until_done(int32_t last = 120) {
  int32_t step = 0;
  while (pstate.machine_state == MACHINE_BOOTING && pstate.pending_command == COMMAND_NONE) {
    // Steps are numbered four ahead of the counter: with boot_step at 76 the move about to be made
    // is step 80.
    step = pstate.boot_step + 4;
    // The limit is tested before the move, so step `last` is still taken and a later call carries
    // on after it: boot_until_done(15) followed by boot_until_done(35) resumes at step 16.
    if (step > last) break;
    move_boot();
    pstate.boot_step++;
  }
  return step;
}

// A draw rate of the given frames per second over the draws so far.
void draws_at(int32_t fps) {
  // The rate leaves out the first five draws, so 65 draws count as 60. At 20 fps the stamp lies
  // 3000 ms back, at 30 fps 2000 ms. fake_now is read here, so the clock_override has to be in
  // place first.
  boot_draws.draws = 65;
  boot_draws.stamp = fake_now - 60 * 1000 / fps;
}

// Checks the working cart by a piece of its code, and is false rather than a crash when there is
// no cart or no code.
bool code_has(const char *text) { return pitem[0] && pitem[0]->code && std::strstr(pitem[0]->code, text); }

std::string text_cart(const std::string &code) {
  return "kirna cartridge // www.kirna.example\nversion 35\n__lua__\n" + code + "\n";
}

int count_colour(const cbitmap *b, int colour) {
  int n = 0;
  for (int32_t y = 0; y < b->height; y++)
    for (int32_t x = 0; x < b->width; x++) n += b->rows[y][x] == colour;
  return n;
}

TEST(Boot, HeadCartRunsAfterStep80WithEveryEmbeddedCartOnTheDisk) {
  shell_machine machine;
  clock_override clock(1000);
  // 30 fps is on the fast side of the warning's limit of 28, so the slow-display warning plays no
  // part in this boot.
  draws_at(30);
  boot_pod pod({{"head.kn", "-- the head cart"}, {"other.kn", "-- another cart"}});
  EXPECT_EQ(boot_until_done(), 80);
  EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
  EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
  EXPECT_TRUE(code_has("-- the head cart"));
  EXPECT_STREQ(pstate.cart_filename, "head.kn");
  EXPECT_EQ(pitem[0]->version, 35);
  // Both are mounted, the head cart included, and load() finds them.
  EXPECT_NE(get_embedded_cart_hash_for_filename("head.kn", 0), nullptr);
  EXPECT_NE(get_embedded_cart_hash_for_filename("other", 1), nullptr);
  // This replaces the head cart as the working cart, so it comes after the checks on that one.
  ASSERT_EQ(load_working_cart("other.kn"), 0);
  EXPECT_TRUE(code_has("-- another cart"));
}

// Nothing ends this boot, neither a stop nor a pending command, so boot_until_done gives up at its
// default limit of 120.
TEST(Boot, WithoutAHeadCartTheBootScreenStays) {
  shell_machine machine;
  clock_override clock(1000);
  draws_at(30);
  boot_pod pod({});
  boot_until_done();
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING);
  EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
  EXPECT_EQ(get_embedded_cart_hash_for_filename("head.kn", 1), nullptr);
}

TEST(Boot, CommandLineCartWithAndWithoutTheRunOption) {
  const std::string dir = fresh_folder("boot_carts");
  // Only mine.kn is written. The case with missing.kn relies on no such file being in the fresh
  // folder.
  write_file(dir + "/mine.kn", text_cart("-- from the command line"));
  struct {
    const char *why;
    const char *cart;
    int32_t run;
    bool head_cart;
    // Without the run option the boot ends at step 60 with nothing pending. With it the boot goes
    // on to step 80 and asks for a run, and so does a boot whose cart failed to load, then with
    // the head cart.
    int32_t ends_at, state, pending;
    const char *code;
  } const cases[] = {
      {"no run: the console keeps the cart", "mine.kn", 0, true, 60, MACHINE_STOPPED, COMMAND_NONE,
       "-- from the command line"},
      {"run: that cart runs, not the head cart", "mine.kn", 1, true, 80, MACHINE_STOPPED, COMMAND_RUN,
       "-- from the command line"},
      {"run without a head cart: the cart runs", "mine.kn", 1, false, 80, MACHINE_STOPPED, COMMAND_RUN,
       "-- from the command line"},
      {"a cart that does not load clears run", "missing.kn", 1, true, 80, MACHINE_STOPPED, COMMAND_RUN,
       "-- the head cart"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    shell_machine machine;
    clock_override clock(1000);
    draws_at(30);
    // Declared after the machine, so it is destroyed first: its destructor still works on pstate
    // before the machine's own destructor runs.
    boot_pod pod(c.head_cart ? cart_list{{"head.kn", "-- the head cart"}} : cart_list{});
    std::snprintf(app.start_cart, sizeof app.start_cart, "%s/%s", dir.c_str(), c.cart);
    app.run = c.run;
    EXPECT_EQ(boot_until_done(), c.ends_at);
    EXPECT_EQ(pstate.machine_state, c.state);
    EXPECT_EQ(pstate.pending_command, c.pending);
    EXPECT_TRUE(code_has(c.code)) << pitem[0]->code;
    EXPECT_EQ(app.start_cart_loaded, std::string(c.cart) == "mine.kn");
    if (std::string(c.cart) == "missing.kn") {
      EXPECT_EQ(app.run, 0);
    }
    // Checked only where a head cart exists and the boot goes on to step 80: running the
    // command-line cart must not keep the embedded carts from being mounted.
    if (c.run && c.head_cart) {
      EXPECT_NE(get_embedded_cart_hash_for_filename("head.kn", 0), nullptr) << "embedded carts mounted";
    }
  }
}

// The command-line cart's folder becomes the console's current one only
// when the cart lies in the console's folder, however that folder is named
// (relative to the current folder, as with HOME unset, or not at all).
TEST(Boot, CommandLineCartInsideTheRootSetsTheCurrentFolder) {
  const std::string dir = fresh_folder("boot_root");
  // The second path contains the text "carts/" inside "mycarts/". A plain text search for the root
  // "carts/" would find it there and wrongly give "deep/", where the table expects an empty
  // current folder.
  for (const char *cart : {"/carts/deep/g.kn", "/mycarts/deep/g.kn"}) {
    std::filesystem::create_directories(std::filesystem::path(dir + cart).parent_path());
    write_file(dir + cart, text_cart("-- g"));
  }
  const std::string relative = std::filesystem::relative(dir + "/carts").string() + "/";
  // Were this path absolute, the relative-root case would only repeat the first one.
  ASSERT_NE(relative[0], '/');
  const struct {
    const char *why;
    std::string root, cart, current_dir;
  } cases[] = {
      {"an absolute root, the cart in it", dir + "/carts/", dir + "/carts/deep/g.kn", "deep/"},
      {"a relative root, the cart in it", relative, dir + "/carts/deep/g.kn", "deep/"},
      {"a relative root whose text stands in the cart's path", "carts/", dir + "/mycarts/deep/g.kn", ""},
      {"no root", "", dir + "/carts/deep/g.kn", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    shell_machine machine;
    clock_override clock(1000);
    draws_at(30);
    boot_pod pod({});
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", c.root.c_str());
    take_chosen_folders();
    std::snprintf(app.start_cart, sizeof app.start_cart, "%s", c.cart.c_str());
    boot_until_done();
    // An empty current_dir would also be seen if the cart had never loaded, so the load is made
    // sure of first.
    ASSERT_TRUE(code_has("-- g"));
    EXPECT_EQ(pstate.current_dir, c.current_dir);
  }
}

TEST(Boot, LogoAndVersionLineAfterTheNoise) {
  shell_machine machine;
  clock_override clock(1000);
  draws_at(30);
  boot_until_done(15);
  EXPECT_EQ(count_colour(pstate.draw_target, 0), 128 * 128) << "step 15 clears the noise";
  boot_until_done(35);
  const cbitmap *logo = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, 2, CPOD_BITMAP));
  ASSERT_NE(logo, nullptr);
  ASSERT_EQ(logo->width, 40);
  int differ = 0;
  for (int32_t y = 0; y < logo->height; y++)
    for (int32_t x = 0; x < logo->width; x++)
      differ += pstate.draw_target->rows[1 + y][1 + x] != logo->rows[y][x];
  EXPECT_EQ(differ, 0) << "the logo at (1, 1)";
  int text = 0;
  // Rows from 12 down are searched for colour 6. A count above 20 shows that text was drawn
  // without fixing its wording.
  for (int32_t y = 12; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) text += pstate.draw_target->rows[y][x] == 6;
  EXPECT_GT(text, 20) << "the version line below it";
}

TEST(Boot, SlowDisplayWarningInColour14) {
  for (int32_t fps : {20, 30}) {
    shell_machine machine;
    clock_override clock(100000);
    draws_at(fps);
    boot_until_done(40);
    // Both sides are truth values, so the test holds each way: colour 14 must appear at 20 fps and
    // must be absent at 30.
    EXPECT_EQ(count_colour(pstate.draw_target, 14) > 0, fps < 28) << fps << " fps";
  }
}

TEST(Boot, DrawRateFromTheSixthDraw) {
  // clang-format off
  struct {
    // The first five draws are not counted and give a rate of 0. With 105 draws, 100 remain; over
    // 1000 ms that is 10 ms a draw, or 100 fps.
    int32_t draws, stamp, now, fps;
  } const cases[] = {
      {0, 0, 500, 0},
      {5, 0, 500, 0},
      {6, 1000, 1000, 1000},    // the sixth draw itself: no interval yet, fast enough
      {25, 1000, 2000, 20},     // 20 draws in 1000 ms
      {65, 1000, 3000, 30},     // 33 ms a draw
      {105, 0, 1000, 100},
  };
  // clang-format on
  for (const auto &c : cases)
    EXPECT_EQ(boot_fps_for({c.draws, c.stamp}, c.now), c.fps)
        << c.draws << " draws, " << c.now - c.stamp << " ms";
}

// ---- The boot text -------------------------------------------------------------

TEST(BiosProgram, HexDigits) {
  // Only digits and lower-case letters have a value. Anything else reads as 0, the capital 'A'
  // included, so a bad digit cannot be told from '0'.
  const struct {
    int32_t c, value;
  } cases[] = {{'0', 0}, {'7', 7}, {'9', 9}, {'a', 10}, {'f', 15},
               {'g', 0}, {'A', 0}, {' ', 0}, {0, 0},    {255, 0}};
  for (const auto &c : cases) EXPECT_EQ(boot_read_hex(c.c), c.value) << c.c;
}

// Pixels of colour c in the box from (x0, y0) to (x1, y1).
int count_in(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour) {
  // Both corners belong to the box: (0, 0) to (3, 4) is 4 by 5 pixels, the cell of one narrow
  // glyph.
  int n = 0;
  for (int32_t y = y0; y <= y1; y++)
    for (int32_t x = x0; x <= x1; x++) n += pstate.draw_target->rows[y][x] == colour;
  return n;
}

TEST(BiosProgram, PlaysGlyphsColoursAndWaitsThenStopsInTheConsole) {
  shell_machine machine;
  // C sets the colour and D a wait, each with one hex digit: C8 is colour 8, Cb colour 11, D2 a
  // wait of two steps. The escape \x80 ends before the x, which is no hex digit, so x is a glyph
  // of its own.
  std::snprintf(bios_program, sizeof bios_program, "C8ab\nD2Cb\x80xD0");
  boot_init();
  brel_clear_bitmap(pstate.draw_target);
  pstate.draw_state.cursor_x = pstate.draw_state.cursor_y = 0;
  std::strcpy(pstate.current_dir, "games/");
  pstate.exec_mode = 1;

  // The first update plays up to D2: it draws both letters, and the newline takes the cursor back
  // to x 0 and down 6 pixels.
  update_bios_program();
  EXPECT_GT(count_in(0, 0, 3, 4, 8), 0) << "a in colour 8";
  EXPECT_GT(count_in(4, 0, 7, 4, 8), 0) << "b beside it";
  EXPECT_EQ(pstate.draw_state.cursor_x, 0);
  EXPECT_EQ(pstate.draw_state.cursor_y, 6);
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING) << "waiting two steps";
  // These two updates are spent on the wait, so the second text row must still be empty after
  // them. The fourth update plays the rest.
  update_bios_program();
  update_bios_program();
  EXPECT_EQ(count_in(0, 6, 127, 11, 11), 0);
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING);

  const auto lines = stdout_lines_of(update_bios_program);
  EXPECT_GT(count_in(0, 6, 11, 11, 11), 0) << "the wide glyph and x in colour 11";
  EXPECT_EQ(pstate.draw_state.cursor_x, 12) << "8 pixels for the wide glyph, 4 for x";
  EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED) << "a wait of 0 goes on to the end";
  EXPECT_EQ(lines, std::vector<std::string>{"directory: /games/"});
  EXPECT_TRUE(stdout_lines_of(update_bios_program).empty()) << "the end is reached once";

  // boot_init rewinds the text.
  boot_init();
  // Played from the start again, the text stops at D2 as before, so the machine is booting and no
  // longer stopped.
  update_bios_program();
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING);
  // The text is a global that outlives this test, so it is emptied to keep later boots from
  // playing it.
  bios_program[0] = 0;
}

}  // namespace
