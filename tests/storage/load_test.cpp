// Reading a cart file of any format, completing names, plain source, and what
// installing does to the cart itself (the shared half, migration).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/paths.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/image.h"
#include "tests/storage/storage_support.h"
#include "tests/unwritten_fifo.h"

namespace {

// A text cart file whose code is `code`.
void write_cart(const std::string &path, const std::string &code, int version = 35) {
  write_file(path, "kirna cartridge // www.kirna.example\nversion " + std::to_string(version) +
                       "\n__lua__\n" + code + "\n");
}

TEST(CartNames, KnIsInsertedOrAppended) {
  // A completed name has room for BREL_PATH_MAX - 1 characters; one that
  // would need more is refused whole, since a cut one names another file.
  const std::string fits(BREL_PATH_MAX - 1 - 3, 'g'), over = fits + "g";
  const std::string png_fits(BREL_PATH_MAX - 1 - 7, 'p'), png_over = png_fits + "p";
  const struct {
    std::string name, completed;
  } cases[] = {
      {"game", "game.kn"},
      {"dir/game.KN", "dir/game.KN"},
      {"game.kn.png", "game.kn.png"},
      {"dir/game.png", "dir/game.kn.png"},
      {"game.RoM", "game.kn.RoM"},
      {"game.lua", "game.lua.kn"},
      {"a.b/c", "a.b/c.kn"},
      {"", ".kn"},
      {fits, fits + ".kn"},
      {over, ""},
      {"d/" + fits.substr(2), "d/" + fits.substr(2) + ".kn"},
      {"d/" + over.substr(2), ""},
      {png_fits + ".png", png_fits + ".kn.png"},
      {png_over + ".png", ""},  // the name fits; with ".kn" put in it does not
      {png_over + ".kn", png_over + ".kn"},
      {std::string(BREL_PATH_MAX - 3, 'k') + ".kn", ""},
  };
  char out[BREL_PATH_MAX];
  for (const auto &c : cases)
    EXPECT_EQ(std::string(inject_kn_extention(c.name.c_str(), out)), c.completed)
        << "name of " << c.name.size() << " characters: " << c.name.substr(0, 12);
}

TEST(AnyFormat, RecognisesEachFormat) {
  storage_env env;
  write_cart(env.path("text.rom"), "from text");  // content wins over the name
  cart_ptr cart(brel_create_kirna_cart());
  std::strcpy(cart->code, "from rom");
  std::vector<uint8_t> image(CART_IMAGE_SIZE);
  ASSERT_EQ(save_kirna_cart_32k(cart.get(), image.data()), 0);
  ASSERT_EQ(write_cart_image_file(image.data(), env.path("image.RoM").c_str()), 0);
  write_file(env.path("plain.LUA"), "-- from lua");
  write_file(env.path("image.bin"), read_file(env.path("image.RoM")));
  std::strcpy(cart->code, "from png");
  ASSERT_EQ(save_kirna_cart_32k(cart.get(), image.data()), 0);
  ASSERT_EQ(write_kirna_cart_png(cart.get(), image.data(), env.path("picture.bin").c_str()), 0);
  write_file(env.path("picture.rom"), read_file(env.path("picture.bin")));
  write_file(env.path("broken.png"), "\x89PNG\r\n\x1a\n and the rest");
  write_file(env.path("broken.rom"), read_file(env.path("broken.png")));

  // clang-format off
  const struct {
    const char *name, *code;
    int load_error;
  } cases[] = {
      {"text.rom", "from text", 1},
      {"image.RoM", "from rom", 1},
      {"plain.LUA", "-- from lua\n\n", 1},
      {"image.bin", nullptr, 1},     // an image needs ".rom" in its name
      {"picture.bin", "from png", 0},  // PNG carts by content, whatever the name
      {"picture.rom", "from png", 0},
      {"broken.png", nullptr, 1},
      {"broken.rom", nullptr, 1},    // a PNG is never read as anything else
      {"missing.kn", nullptr, 2},
  };
  // clang-format on
  // The reader of the carts the player writes back reads them alike.
  for (const bool kept : {false, true})
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kept ? ", kept" : ""));
      std::string reason;
      cart_ptr read(kept ? load_kirna_cart_kept(env.path(c.name).c_str(), &reason)
                         : load_kirna_cart_any_format(env.path(c.name).c_str()));
      EXPECT_EQ(cart_load_error, c.load_error);
      EXPECT_EQ(reason, "");
      if (!c.code) {
        EXPECT_EQ(read.get(), nullptr);
        continue;
      }
      ASSERT_NE(read.get(), nullptr);
      EXPECT_STREQ(read->code, c.code);
    }
  EXPECT_TRUE(console_lines.empty()) << "a picture that does not decode is refused without a word";
}

// A cart the player writes back (cstore()'s file) is read through the
// user's own links and root's alone: another user's link, at its name or on
// the way, is not followed, nor is one that leads nowhere, and the reason
// says so; anything but a regular file is refused at once. The row of
// another user's link needs root to give a link away, and says when it is
// skipped.
TEST(AnyFormat, AKeptCartIsReadThroughLinksOfTheUserOrRootAlone) {
  storage_env env;
  write_cart(env.path("root.kn"), "root's own");
  ASSERT_EQ(chmod(env.path("root.kn").c_str(), 0600), 0);
  ASSERT_EQ(symlink("root.kn", env.path("own.kn").c_str()), 0);
  ASSERT_EQ(symlink("root.kn", env.path("theirs.kn").c_str()), 0);
  const bool given = lchown(env.path("theirs.kn").c_str(), 65534, gid_t(-1)) == 0;
  ASSERT_EQ(symlink("theirs.kn", env.path("through.kn").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.kn", env.path("gone.kn").c_str()), 0);
  unwritten_fifo held(env.path("held.kn"));
  ASSERT_TRUE(held.made() && held.hold_writer());
  const struct {
    const char *name;
    std::string reason;  // "": read
  } cases[] = {
      {"own.kn", ""},
      {"theirs.kn", "a link of another user's: " + env.path("theirs.kn")},
      {"through.kn", "a link of another user's: " + env.path("theirs.kn")},
      {"gone.kn", "a link that leads nowhere"},
      {"held.kn", "not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!given && (std::string(c.name) == "theirs.kn" || std::string(c.name) == "through.kn")) {
      std::printf("row that needs root, skipped as uid %u: %s\n", unsigned(geteuid()), c.name);
      continue;
    }
    std::string reason = "unset";
    kirna_cart *cart = nullptr;
    EXPECT_TRUE(held.returns_without_waiting(
        [&] { cart = load_kirna_cart_kept(env.path(c.name).c_str(), &reason); }));
    cart_ptr read(cart);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(read.get() != nullptr, c.reason.empty());
    if (read.get()) {
      EXPECT_STREQ(read->code, "root's own");
    }
  }
}

// A cart file is read only as far as a cart can reach: a text cart past
// 16 MiB is no cart, and a ROM file gives its image's bytes however long it
// runs on; a file that never ends (a device) and a folder are no cart.
TEST(AnyFormat, FilesLargerThanAnyCartAreNotReadWhole) {
  storage_env env;
  // Sprite rows past the 128th are read and ignored.
  const std::string row = std::string(1023, 'c') + "\n";
  std::string padded = "x = 1\n__gfx__\n";
  for (int i = 0; i < (16 << 10); i++) padded += row;
  write_cart(env.path("huge.kn"), padded);
  EXPECT_EQ(cart_ptr(load_kirna_cart_any_format(env.path("huge.kn").c_str())).get(), nullptr);
  write_cart(env.path("large.kn"), padded.substr(0, 15 << 20));
  cart_ptr large(load_kirna_cart_any_format(env.path("large.kn").c_str()));
  ASSERT_NE(large.get(), nullptr) << "the limit is far above any cart";
  EXPECT_STREQ(large->code, "x = 1");

  write_cart(env.path("long.rom"), std::string(size_t(CART_IMAGE_SIZE) * 64, '\0'));
  cart_ptr long_rom(load_kirna_cart_rom(env.path("long.rom").c_str()));
  ASSERT_NE(long_rom.get(), nullptr);
  EXPECT_STREQ(long_rom->code, "");
  ASSERT_EQ(symlink("/dev/zero", env.path("endless.rom").c_str()), 0);
  EXPECT_EQ(cart_ptr(load_kirna_cart_rom(env.path("endless.rom").c_str())).get(), nullptr)
      << "a file that never ends is a device, and no cart";
  ASSERT_EQ(mkdir(env.path("folder.rom").c_str(), 0755), 0);
  EXPECT_EQ(cart_ptr(load_kirna_cart_rom(env.path("folder.rom").c_str())).get(), nullptr);
}

// Only a regular file is a cart: a FIFO, a device, a socket or a folder is
// refused at once, under any name the readers would try; a link to a cart
// is followed.
TEST(AnyFormat, OnlyARegularFileIsACart) {
  storage_env env;
  write_cart(env.path("real.kn"), "from the file");
  ASSERT_EQ(symlink(env.path("real.kn").c_str(), env.path("link.kn").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", env.path("device.rom").c_str()), 0);
  ASSERT_EQ(mkdir(env.path("folder.kn").c_str(), 0755), 0);
  unwritten_fifo fifo(env.path("pipe.kn"));
  unwritten_fifo png(env.path("pipe.kn.png"));
  unwritten_fifo lua(env.path("pipe.lua"));
  ASSERT_TRUE(fifo.made() && png.made() && lua.made());
  for (const unwritten_fifo *f : {&fifo, &png, &lua}) {
    SCOPED_TRACE(f->path());
    kirna_cart *cart = nullptr;
    EXPECT_TRUE(f->returns_without_waiting([&] { cart = load_kirna_cart_any_format(f->path().c_str()); }));
    EXPECT_EQ(cart, nullptr);
    EXPECT_EQ(cart_load_error, 1);
    brel_destroy_kirna_cart(cart);
  }
  // Each reader checks what it opened: a name that becomes a FIFO after an
  // earlier look, held open by a writer that never writes, is refused at
  // once instead of read for ever.
  unwritten_fifo held(env.path("held.kn"));
  ASSERT_TRUE(held.made() && held.hold_writer());
  const struct {
    const char *reader;
    kirna_cart *(*load)(const char *path);
  } readers[] = {
      {"kn", brel_load_kirna_cart},        {"png", load_kirna_cart_png}, {"rom", load_kirna_cart_rom},
      {"hex", load_kirna_cart_hex},        {"js", load_kirna_cart_js},   {"lua", load_kirna_cart_lua},
      {"any", load_kirna_cart_any_format},
  };
  for (const auto &r : readers) {
    kirna_cart *cart = nullptr;
    EXPECT_TRUE(held.returns_without_waiting([&] { cart = r.load(held.path().c_str()); })) << r.reader;
    EXPECT_EQ(cart, nullptr) << r.reader;
    brel_destroy_kirna_cart(cart);
  }
  for (const char *name : {"device.rom", "folder.kn"}) {
    EXPECT_EQ(cart_ptr(load_kirna_cart_any_format(env.path(name).c_str())).get(), nullptr) << name;
    EXPECT_EQ(cart_load_error, 1) << name;
  }
  cart_ptr linked(load_kirna_cart_any_format(env.path("link.kn").c_str()));
  ASSERT_NE(linked.get(), nullptr);
  EXPECT_STREQ(linked->code, "from the file");
}

// A file that gives no cart says why, for the player's and the tools'
// messages: what stands at its name first, then what its reader refused in
// it, else the caller's words. Each reader's own reason is its own: a
// later note never stays from an earlier file.
TEST(AnyFormat, SaysWhyAFileGivesNoCart) {
  storage_env env;
  write_cart(env.path("future.kn"), "x = 1", 99);
  // Two lines of code, 65,537 characters with the line break between them.
  write_cart(env.path("wordy.kn"),
             std::string(KIRNA_CODE_MAX / 2, 'x') + "\n" + std::string(KIRNA_CODE_MAX / 2, 'x'));
  write_file(env.path("zero.lua"), std::string("a = 1\0b = 2\n", 12));
  write_file(env.path("long.lua"), std::string(140000, 'x'));
  write_file(env.path("notes.txt"), "my notes\n");
  write_file(env.path("empty.kn"), "");
  // A ROM image whose compressed code refers back past its start.
  std::string rom(size_t(CART_IMAGE_SIZE), '\0');
  rom.replace(size_t(CART_ROM_SIZE), 10, std::string(":c:\0\0\x10\0\0\x3c\0", 10));
  write_file(env.path("broken.rom"), rom);
  // Past the most a file of each kind may hold (holes: nothing written).
  for (const char *name : {"huge.kn", "huge.png"}) {
    write_file(env.path(name),
               std::string(name) == "huge.kn" ? "kirna cartridge\nversion 35\n" : "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(truncate(env.path(name).c_str(), off_t(17) << 20), 0);
  }
  ASSERT_EQ(mkdir(env.path("folder.kn").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", env.path("gone.kn").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", env.path("device.rom").c_str()), 0);
  unwritten_fifo fifo(env.path("pipe.kn"));
  ASSERT_TRUE(fifo.made());
  const std::string later = "a cart of version 99, later than the 35 this player reads";
  const struct {
    const char *name;
    kirna_cart *(*load)(const char *path);
    std::string why;
  } cases[] = {
      {"missing.kn", load_kirna_cart_any_format, std::strerror(ENOENT)},
      {"gone.kn", load_kirna_cart_any_format, "a link that leads nowhere"},
      {"folder.kn", load_kirna_cart_any_format, std::strerror(EISDIR)},
      {"pipe.kn", load_kirna_cart_any_format, "not a regular file (a pipe)"},
      {"device.rom", load_kirna_cart_any_format, "not a regular file (a device)"},
      {"empty.kn", load_kirna_cart_any_format, "an empty file"},
      {"notes.txt", load_kirna_cart_any_format, "otherwise"},
      {"future.kn", load_kirna_cart_any_format, later},
      {"future.kn", brel_load_kirna_cart, later},
      {"wordy.kn", load_kirna_cart_any_format,
       "larger than a cart can be: its code holds more than 65536 characters"},
      {"huge.kn", load_kirna_cart_any_format, "larger than a cart can be (16 MiB)"},
      {"huge.png", load_kirna_cart_any_format, "larger than a PNG cart can be (16 MiB)"},
      {"zero.lua", load_kirna_cart_any_format, "a zero byte with program text after it"},
      {"long.lua", load_kirna_cart_any_format,
       "larger than a cart can be: more program text than 131071 bytes or 65534 characters"},
      {"broken.rom", load_kirna_cart_any_format, "cartridge data is corrupted: its code does not decode"},
      {"broken.rom", load_kirna_cart_rom, "cartridge data is corrupted: its code does not decode"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal noted for another file before is no reason for this one.
    cart_ptr(load_kirna_cart_any_format(env.path("future.kn").c_str()));
    EXPECT_EQ(cart_ptr(c.load(env.path(c.name).c_str())).get(), nullptr);
    EXPECT_EQ(cart_refusal(env.path(c.name).c_str(), "otherwise"), c.why);
  }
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
  // clang-format off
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
      {"a NUL byte first", std::string("\0", 1), "\n"},
      {"a NUL byte, then line ends and NULs", std::string("p(1)\0\r\n\0\n", 9), "p(1)\n"},
      {"a NUL unit, then a line feed", std::string("\xff\xfe" "a\0\0\0\n\0", 8), "a\n"},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(env.path("src.lua"), c.file);
    cart_ptr cart(load_kirna_cart_lua(env.path("src.lua").c_str()));
    ASSERT_NE(cart.get(), nullptr);
    EXPECT_EQ(std::string(cart->code), c.code);
    EXPECT_EQ(cart->version, 0);
  }
  EXPECT_EQ(load_kirna_cart_lua(env.path("missing.lua").c_str()), nullptr);
}

// A source whose program text the program area cannot hold whole, 131,071
// bytes of file and 65,534 characters of text, is refused as an over-long
// text cart is, and so is one whose text a zero byte or unit would end
// before its program does ("could not load", no status of its own). Line
// feeds and carriage returns are no program text: a file that loses only
// those past either limit, or after a zero, is read, the program whole.
// Carriage returns count as bytes, not as characters; a 16-bit unit outside
// one byte as six characters.
TEST(LuaSource, ProgramTextIsNeverLost) {
  storage_env env;
  const std::string x(65534, 'x'), crs(65537, '\r');
  const std::string whole = x + "\n";
  auto utf16 = [](const std::string &s) {
    std::string out = "\xff\xfe";
    for (char c : s) out += std::string(1, c) + '\0';
    return out;
  };
  auto utf16be = [](const std::string &s) {
    std::string out = "\xfe\xff";
    for (char c : s) out += std::string(1, '\0') + c;
    return out;
  };
  auto utf32be = [](const std::string &s) {
    std::string out("\0\0\xfe\xff", 4);
    for (char c : s) out += std::string(3, '\0') + c;
    return out;
  };
  const std::string half = x.substr(0, 32766);  // what 131,071 bytes of 32-bit units hold
  const char halves_text[] = "printh(\"first half\")\0printh(\"second half\")\n";
  const std::string halves(halves_text, sizeof halves_text - 1);
  std::string wide;  // 10,922 units outside one byte, as read
  for (int i = 0; i < 10922; i++) wide += "_x2020";
  const struct {
    const char *name;
    std::string file;
    std::string code;  // empty: refused
    int32_t status;    // cart_load_status
  } cases[] = {
      {"65,534 characters in 131,071 bytes", x + crs, whole, 0},
      {"131,072 bytes, the last a line feed", x + crs + "\n", whole, 0},
      {"131,072 bytes, the last a carriage return", x + crs + "\r", whole, 0},
      {"a megabyte of line ends past 131,071 bytes", x + crs + std::string(1 << 20, '\n'), whole, 0},
      {"131,072 bytes, the last program text", x.substr(1) + crs + "\ry", "", 2},
      {"program text far past 131,071 bytes", x + crs + std::string(100000, '\n') + "z", "", 2},
      // A hole of a sparse file reads as zeros: the reading stops at the first.
      {"a zero past 131,071 bytes", x + crs + "\n" + std::string(1, '\0'), "", 2},
      {"65,535 characters, the last its own line feed", x + "\n", whole, 0},
      {"65,534 characters and line ends", x + "\r\n\n\r\n", whole, 0},
      {"a 65,535th program character", x + "x\n", "", 2},
      {"65,535 characters", x + "x", "", 2},
      {"84 KB", std::string(84 * 1024, 'x'), "", 2},
      {"16-bit, 131,072 bytes, the last unit a line feed", utf16(x + "\n"), whole, 0},
      {"16-bit, 131,072 bytes, the last unit program text", utf16(x.substr(1) + "\ry"), "", 2},
      {"16-bit big-endian, 131,072 bytes, the last unit a line feed", utf16be(x + "\n"), whole, 0},
      {"16-bit big-endian, 131,072 bytes, the last unit program text", utf16be(x.substr(1) + "\ry"), "", 2},
      {"32-bit big-endian, 131,072 bytes, the last unit a line feed", utf32be(half + "\n"), half + "\n\n", 0},
      {"32-bit big-endian, 131,072 bytes, the last unit program text", utf32be(half + "y"), "", 2},
      {"10,923 units outside one byte", "\xff\xfe" + std::string(10923 * 2, '\x20'), "", 2},
      {"10,922 units outside one byte", "\xff\xfe" + std::string(10922 * 2, '\x20'), wide + "\n\n", 0},
      {"a zero byte, then program text", halves, "", 0},
      {"a zero byte first, then program text", std::string("\0x", 2), "", 0},
      {"a zero unit, then program text", utf16(halves), "", 0},
      {"a zero 32-bit unit, then program text", std::string("\xff\xfe\0\0a\0\0\0\0\0\0\0b\0\0\0", 16), "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(env.path("long.lua"), c.file);
    cart_load_status = 5;
    cart_ptr cart(load_kirna_cart_lua(env.path("long.lua").c_str()));
    EXPECT_EQ(cart.get() != nullptr, !c.code.empty());
    if (cart.get()) EXPECT_EQ(std::string(cart->code), c.code);
    else EXPECT_EQ(cart_load_status, c.status);
  }
}

TEST(Install, SharedHalfIsBroughtIntoStep) {
  // Map rows 32-63 hold something: they win.
  cart_ptr cart(brel_create_kirna_cart());
  cart->map->rows[40][3] = 0x5C;
  cart->gfx_bitmap->rows[100][100] = 9;
  sync_shared_data_on_load(cart.get());
  EXPECT_EQ(cart_peek(cart.get(), 0x1000 + 8 * 128 + 3), 0x5C);
  EXPECT_EQ(cart->gfx_bitmap->rows[100][100], 0);
  // Otherwise the sprite sheet fills them.
  cart_ptr sheet(brel_create_kirna_cart());
  sheet->gfx_bitmap->rows[64][0] = 3;
  sheet->gfx_bitmap->rows[64][1] = 4;
  sync_shared_data_on_load(sheet.get());
  EXPECT_EQ(sheet->map->rows[32][0], 0x43);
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
      {"v4: the longest one-shot channel moves to channel 0",
       4,
       one_shot_pattern,
       [](kirna_cart *c) {
         EXPECT_EQ(c->pattern[5].channel[0], 2);
         EXPECT_EQ(c->pattern[5].channel[2], 1);
       },
       {"legacy: pat 5 swap chan: 0 2"}},
      {"v5: channels stay",
       5,
       one_shot_pattern,
       [](kirna_cart *c) { EXPECT_EQ(c->pattern[5].channel[0], 1); },
       {}},
      {"v4: looping channel 0 is not the first one-shot",
       4,
       [&](kirna_cart *c) {
         one_shot_pattern(c);
         c->sfx[1].loop_end = 8;
       },
       [](kirna_cart *c) { EXPECT_EQ(c->pattern[5].channel[0], 1); },
       {}},
      {"v4: loud waveform 6 drops to volume 5",
       4,
       loud_noise,
       [](kirna_cart *c) { EXPECT_EQ(c->sfx[0].notes[0].volume, 5); },
       {}},
      {"v5: volume stays", 5, loud_noise, [](kirna_cart *c) { EXPECT_EQ(c->sfx[0].notes[0].volume, 7); }, {}},
      {"v10: silent effect-1 notes lose the effect",
       10,
       effect_one,
       [](kirna_cart *c) { EXPECT_EQ(c->sfx[3].notes[4].effect, 0); },
       {}},
      {"v10 with a custom instrument keeps them",
       10,
       [&](kirna_cart *c) {
         effect_one(c);
         c->sfx[9].notes[0].custom = 128;
       },
       [](kirna_cart *c) { EXPECT_EQ(c->sfx[3].notes[4].effect, 1); },
       {}},
      {"v11 keeps them", 11, effect_one, [](kirna_cart *c) { EXPECT_EQ(c->sfx[3].notes[4].effect, 1); }, {}},
      {"v4: the old api is put in front of the trigger cart",
       4,
       [](kirna_cart *c) { std::strcpy(c->code, "x=1\nprint(\"legacy api 0.1.1\")"); },
       [](kirna_cart *c) {
         EXPECT_EQ(std::string(c->code), std::string(KIRNA_LEGACY_API) + "x=1\nprint(\"legacy api 0.1.1\")");
       },
       {"legacy: 0.1.1 api injected"}},
      {"v4: a trigger cart with no room for the old api keeps its code whole",
       4,
       [](kirna_cart *c) {
         std::string code(KIRNA_CODE_MAX - std::strlen(KIRNA_LEGACY_API) + 1, 'y');
         code.replace(0, 25, "print(\"legacy api 0.1.1\")");
         std::strcpy(c->code, code.c_str());
       },
       [](kirna_cart *c) {
         const std::string code(c->code);
         EXPECT_EQ(code.size(), KIRNA_CODE_MAX - std::strlen(KIRNA_LEGACY_API) + 1);
         EXPECT_EQ(code.substr(0, 25), "print(\"legacy api 0.1.1\")");
         EXPECT_EQ(code.back(), 'y');
       },
       {}},
      {"v4: a trigger cart that leaves the old api exactly its room gets it",
       4,
       [](kirna_cart *c) {
         std::string code(KIRNA_CODE_MAX - std::strlen(KIRNA_LEGACY_API), 'y');
         code.replace(0, 25, "print(\"legacy api 0.1.1\")");
         std::strcpy(c->code, code.c_str());
       },
       [](kirna_cart *c) {
         const std::string code(c->code);
         ASSERT_EQ(code.size(), size_t(KIRNA_CODE_MAX));
         EXPECT_EQ(code.substr(0, std::strlen(KIRNA_LEGACY_API)), KIRNA_LEGACY_API);
         EXPECT_EQ(code.substr(std::strlen(KIRNA_LEGACY_API), 25), "print(\"legacy api 0.1.1\")");
         EXPECT_EQ(code.back(), 'y');
       },
       {"legacy: 0.1.1 api injected"}},
  };
  for (const legacy_case &lc : cases) {
    SCOPED_TRACE(lc.name);
    console_lines.clear();
    cart_ptr cart(brel_create_kirna_cart());
    cart->version = lc.version;
    lc.setup(cart.get());
    apply_legacy_changes(cart.get());
    EXPECT_EQ(cart->legacy_applied, 1);
    lc.check(cart.get());
    std::vector<std::string> lines;
    for (const console_line &l : console_lines) lines.push_back(l.text);
    EXPECT_EQ(lines, lc.lines);
  }

  // Versions 19-23 only warn about "@@".
  for (int v : {18, 19, 23, 24}) {
    status_messages.clear();
    cart_ptr cart(brel_create_kirna_cart());
    cart->version = v;
    std::strcpy(cart->code, "a=@@b");
    apply_legacy_changes(cart.get());
    EXPECT_EQ(status_messages.size(), v >= 19 && v <= 23 ? 1u : 0u) << v;
    if (!status_messages.empty()) {
      EXPECT_EQ(status_messages[0], "warning: possible deprecated @@ @3000");
    }
  }
}

}  // namespace
