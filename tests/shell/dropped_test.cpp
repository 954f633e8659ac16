// Files dropped on the window: what each kind of file leads to, the dropped
// data read back through the serial channels, and the sprite-sheet backup a
// picture takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/serial.h"
#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/pod.h"
#include "engine/undo.h"
#include "shell/dbmp.h"
#include "shell/dropped.h"
#include "storage/cart.h"
#include "tests/shell/shell_support.h"
#include "tests/unwritten_fifo.h"

namespace {

// Members are built in order before the constructor body runs, so the editor records and serial
// buffers are set up on a live shell machine, and the destructor releases them before that machine
// goes.
struct drop_machine {
  shell_machine machine;
  std::string folder = fresh_folder("dropped");
  drop_machine() {
    create_editor_records();
    // A cart program runs, with the screen showing colours 0-15.
    pstate.machine_state = MACHINE_RUNNING;
    // Together with the running state this lets a drop be accepted; the test of a stopped machine
    // turns both off.
    pstate.running_is_cart = 1;
    // With each screen colour mapped to itself, a picture's pixels should come back as the same
    // colour numbers that write_png drew.
    for (int32_t i = 0; i < 16; i++) pstate.draw_state.screen_pal[i] = i;
    reset_serial_file_buffers();
  }
  ~drop_machine() {
    reset_serial_file_buffers();
    destroy_editor_records();
  }
  // Blanking the status text first means that an empty message afterwards shows this drop said
  // nothing, and not that an older message was missed.
  void drop(const std::string &name) {
    std::snprintf(brel_state.dropped_file, sizeof brel_state.dropped_file, "%s",
                  (folder + "/" + name).c_str());
    app.status_message.text[0] = 0;
    handle_dropped_file();
    EXPECT_EQ(brel_state.dropped_file[0], 0) << "the path is cleared";
  }
};

std::string message() { return app.status_message.text; }

// A w x h PNG whose pixel (x, y) has the RGB of console colour (x + y) % 16.
void write_png(const std::string &path, int32_t w, int32_t h) {
  const cpalette *pal = static_cast<cpalette *>(cpod_get_item(pstate.system_gfx, 1, CPOD_PALETTE));
  ASSERT_NE(pal, nullptr);
  cbitmap *b = brel_create_bitmap(w, h, 32);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      // The palette holds three bytes per colour: pixel (15, 2) takes colour 17 % 16 = 1, at
      // offset 3.
      const uint8_t *rgb = pal->rgb + 3 * ((x + y) % 16);
      uint8_t *p = b->rows[y] + 4 * x;
      // The 32-bit bitmap stores blue, green, red, alpha, while the palette is in red, green, blue
      // order, hence the crossed indices.
      p[0] = rgb[2];
      p[1] = rgb[1];
      p[2] = rgb[0];
      p[3] = 0xFF;
    }
  ASSERT_EQ(brel_save_png(path.c_str(), b), 0);
  brel_destroy_bitmap(b);
}

// Reads n bytes from a channel into general RAM at 0x4300.
std::vector<uint8_t> read_channel(int32_t channel, int32_t n, int32_t *bits = nullptr) {
  // The channel call counts in bits, both in its argument and in its result. A short read
  // therefore gives a shorter vector: 32 bits reported become 4 bytes, whatever n was.
  const int32_t got = write_to_serial_channel(channel, 0x4300, n * 8);
  if (bits) *bits = got;
  return std::vector<uint8_t>(pstate.ram + 0x4300, pstate.ram + 0x4300 + got / 8);
}

TEST(DroppedFile, EachKindOfFileLeadsToItsMessageOrChannel) {
  drop_machine m;
  write_file(m.folder + "/game.kn", std::string(KIRNA_CART_HEADER) + "\nversion 35\n__lua__\nprint(1)\n");
  write_file(m.folder + "/level.knm.png", "anything");
  write_file(m.folder + "/huge.dat", std::string(300000, 'h'));
  // 262144 is 256 * 1024, the largest size still accepted.
  write_file(m.folder + "/limit.dat", std::string(262144, 'l'));
  // Past 2 GiB (sparse): its size is read whole, not through a 32-bit long.
  write_file(m.folder + "/past2g.dat", "");
  std::filesystem::resize_file(m.folder + "/past2g.dat", (uintmax_t(1) << 31) + 1);
  write_png(m.folder + "/wide.png", 200, 100);
  write_png(m.folder + "/edge.png", 128, 128);
  // Only the height is over the limit here, by one pixel, so a check of the width alone would let
  // it through.
  write_png(m.folder + "/tall.png", 1, 129);
  // Just the PNG signature with no image behind it. The name makes it a picture, so it must not
  // fall back to being sent as plain bytes either.
  write_file(m.folder + "/broken.png", "\x89PNG\r\n\x1a\n");
  // ".png" names a picture only in lower case: any other file goes whole.
  write_file(m.folder + "/DATA.PNG", "not a picture");
  write_png(m.folder + "/picture.PNG", 4, 4);
  // The size depends on the PNG encoder, so it is taken from the file just written.
  const int32_t picture_bytes = int32_t(read_file(m.folder + "/picture.PNG").size());
  struct {
    const char *name;
    const char *message;
    // A picture counts 4 header bytes, two each for width and height, and then one byte per pixel.
    int32_t file_bytes, image_bytes;
  } const cases[] = {
      {"game.kn", "cart dropped: load(\"@dropped\")", 0, 0},
      {"level.knm.png", "knm.png not supported", 0, 0},
      {"huge.dat", "file is too large (256k max)", 0, 0},
      {"limit.dat", "", 262144, 0},
      {"past2g.dat", "file is too large (256k max)", 0, 0},
      {"wide.png", "image is too large (128 max)", 0, 0},
      {"edge.png", "", 0, 4 + 128 * 128},
      {"tall.png", "image is too large (128 max)", 0, 0},
      {"broken.png", "", 0, 0},
      {"DATA.PNG", "", 13, 0},
      {"picture.PNG", "", picture_bytes, 0},
      {"missing.dat", "", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes still waiting from the previous case would otherwise be counted in this one.
    reset_serial_file_buffers();
    m.drop(c.name);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(get_serial_file_remaining(), c.file_bytes);
    EXPECT_EQ(get_serial_image_file_remaining(), c.image_bytes);
  }
  ASSERT_NE(app.dropped_cart, nullptr) << "the cart is kept for load(\"@dropped\")";
  EXPECT_STREQ(app.dropped_cart->code, "print(1)");
  // The dropped cart hangs on the global app state and outlives the fixture, so it is freed here.
  // Clearing the pointer keeps later tests from seeing a freed cart; the next one expects null.
  brel_destroy_kirna_cart(app.dropped_cart);
  app.dropped_cart = nullptr;
}

// What is no regular file is not read, and a FIFO that nothing writes to is
// not waited on, under any name.
TEST(DroppedFile, OnlyARegularFileIsRead) {
  drop_machine m;
  for (const char *name : {"pipe.kn", "pipe.dat", "pipe.png"}) {
    SCOPED_TRACE(name);
    unwritten_fifo fifo(m.folder + "/" + name);
    ASSERT_TRUE(fifo.made());
    reset_serial_file_buffers();
    EXPECT_TRUE(fifo.returns_without_waiting([&] { m.drop(name); }));
    EXPECT_EQ(message(), "");
    EXPECT_EQ(get_serial_file_remaining() + get_serial_image_file_remaining(), 0);
  }
  // A device reports size 0 yet can be read without end, so a size limit alone would not stop it.
  // The link gives it an ordinary name inside the folder.
  ASSERT_EQ(symlink("/dev/zero", (m.folder + "/zero.dat").c_str()), 0);
  reset_serial_file_buffers();
  m.drop("zero.dat");
  EXPECT_EQ(message(), "");
  EXPECT_EQ(get_serial_file_remaining(), 0) << "a device is not read as an empty file";
  EXPECT_EQ(app.dropped_cart, nullptr);
}

TEST(DroppedFile, AStoppedMachineWithoutACartProgramTakesNothing) {
  drop_machine m;
  write_file(m.folder + "/data.txt", "hello");
  pstate.machine_state = MACHINE_STOPPED;
  pstate.running_is_cart = 0;
  pstate.exec_mode = 1;  // console lines go to standard output
  // The lambda captures nothing, so it reaches the fixture through a static. The initialiser runs
  // only once per process; the assignment below renews the pointer when the test is repeated.
  static drop_machine *current = &m;
  current = &m;
  const std::vector<std::string> out = stdout_lines_of([] { current->drop("data.txt"); });
  EXPECT_EQ(out, std::vector<std::string>{"could not load cartridge"});
  EXPECT_EQ(get_serial_file_remaining(), 0);
}

TEST(DroppedFile, TheCartReadsTheFileThroughItsChannel) {
  drop_machine m;
  write_file(m.folder + "/data.bin", "0123456789");
  m.drop("data.bin");
  EXPECT_EQ(get_serial_file_remaining(), 10);
  int32_t bits = 0;
  EXPECT_EQ(read_channel(0x800, 6, &bits), (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5'}));
  EXPECT_EQ(bits, 48);
  EXPECT_EQ(write_to_serial_channel(0x800, 0x4300, 4), 4) << "below a byte: reported, nothing read";
  // Ten bytes are asked for, but the first read took six and the 4-bit request took none, so '6'
  // to '9' remain.
  EXPECT_EQ(read_channel(0x800, 10, &bits), (std::vector<uint8_t>{'6', '7', '8', '9'}));
  EXPECT_EQ(bits, 32) << "four bytes were left";
  EXPECT_EQ(get_serial_file_remaining(), 0);
  EXPECT_EQ(write_to_serial_channel(0x800, 0x4300, 8), 0);

  // The channel was drained above, so a second drop gives the reset something to discard.
  m.drop("data.bin");
  reset_serial_file_buffers();  // a program start
  EXPECT_EQ(get_serial_file_remaining(), 0);
}

TEST(DroppedFile, APictureBacksUpTheSheetAndReachesTheCartInScreenColours) {
  drop_machine m;
  cbitmap *sheet = pitem[0]->gfx_bitmap;
  // A single marked pixel, looked for further down in layer 2, shows that the backup was taken
  // from this sheet.
  sheet->rows[0][0] = 9;
  write_png(m.folder + "/small.png", 16, 8);
  m.drop("small.png");
  EXPECT_EQ(message(), "");
  EXPECT_EQ(kirna_editor.sheet_backed_up, 1);
  EXPECT_GT(pitem[0]->undo[0]->current->length, 16384) << "a sheet snapshot is the undo stack's state";
  EXPECT_EQ(kirna_editor.sprite_editor_dbmp->layer[2]->rows[0][0], 9);

  ASSERT_EQ(get_serial_image_file_remaining(), 4 + 16 * 8);
  // Reads continue where the last one stopped, so the header has to be taken before the pixels.
  // Width 16 and height 8 each arrive low byte first.
  const std::vector<uint8_t> head = read_channel(0x802, 4);
  EXPECT_EQ(head, (std::vector<uint8_t>{16, 0, 8, 0}));
  const std::vector<uint8_t> pixels = read_channel(0x802, 16 * 8);
  // The size must hold before the loop indexes the vector, since a short read would make it
  // smaller.
  ASSERT_EQ(pixels.size(), 128u);
  for (int32_t y = 0; y < 8; y++)
    for (int32_t x = 0; x < 16; x++) ASSERT_EQ(pixels[y * 16 + x], (x + y) % 16) << x << "," << y;
}

}  // namespace
