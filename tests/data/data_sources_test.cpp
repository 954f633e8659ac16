// The sources of data.pod in data/: the readers refuse broken sources, and the
// shipped font, palette, pictures and boot cart have what the player needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/temp_folder.h"
#include "tools/datasrc.h"

namespace {

const std::string kData = std::string(KIRNA_SOURCE_DIR) + "/data";

// ---------------------------------------------------------------- readers

struct BadSource {
  const char *what;
  std::function<bool(const std::string &, std::string &)> read;
  const char *text;
  const char *error;  // a part of the expected message, with the line number
};

bool font_reader(const std::string &t, std::string &e) {
  std::vector<datasrc::Glyph> g;
  return datasrc::parse_font(t, "f", g, e);
}
bool palette_reader(const std::string &t, std::string &e) {
  datasrc::Palette p;
  return datasrc::parse_palette(t, "p", p, e);
}
bool art_reader(const std::string &t, std::string &e) {
  datasrc::Art a;
  return datasrc::parse_art(t, "a", a, e);
}
bool slots_reader(const std::string &t, std::string &e) {
  std::vector<datasrc::Slot> s;
  return datasrc::parse_slots(t, "s", "", s, e);
}
bool pod_reader(const std::string &t, std::string &e) {
  std::vector<datasrc::PodItem> p;
  return datasrc::parse_pod_list(t, "l", "", p, e);
}

TEST(DataReaders, RefuseBrokenSourcesWithFileAndLine) {
  const BadSource cases[] = {
      {"glyph row with another character", font_reader, "glyph 1\n#x#\n", "f:2: a glyph row holds only"},
      {"glyph rows of two widths", font_reader, "glyph 1\n###\n##\n", "f:3: row width 2"},
      {"glyph code twice", font_reader, "glyph 5\n#\nglyph 5\n#\n", "f:3: glyph 5 given twice"},
      {"glyph code past 255", font_reader, "glyph 256\n#\n", "f:1: glyph needs a code"},
      {"pixel row before any glyph", font_reader, "// c\n###\n", "f:2: pixel row before"},
      {"glyph without rows", font_reader, "glyph 7\nglyph 8\n#\n", "f:1: glyph 7 has no rows"},
      {"palette entry twice", palette_reader, "3 ffffff a\n3 000000 b\n", "p:2: entry 3 given twice"},
      {"palette colour not six hex digits", palette_reader, "3 fffff a\n", "p:1: expected"},
      {"palette index past 255", palette_reader, "256 ffffff a\n", "p:1: expected"},
      {"art character not in the legend", art_reader, "size 2 1\ndepth 8\nlegend . 0\npixels\n.x\n",
       "a:5: character 'x' is not in the legend"},
      {"art row too short", art_reader, "size 3 1\ndepth 8\nlegend . 0\npixels\n..\n",
       "a:5: row of 2 characters, expected 3"},
      {"art missing rows of a frame", art_reader,
       "size 1 2\ndepth 8\nframes 2\nlegend . 0\npixels\n.\n.\n.\n", "a:6: 3 pixel rows, expected 4"},
      {"art 32-bit legend value short", art_reader, "size 1 1\ndepth 32\nlegend . fff\npixels\n.\n",
       "a:3: a 32-bit legend"},
      {"art 8-bit legend value past 255", art_reader, "size 1 1\ndepth 8\nlegend . 300\npixels\n.\n",
       "a:3: an 8-bit legend"},
      {"art legend before depth", art_reader, "size 1 1\nlegend . 0\n", "a:2: depth must come before"},
      {"art slash as legend character", art_reader, "size 1 1\ndepth 8\nlegend / 0\n", "a:3: '/' cannot be"},
      {"art size not a multiple of the scale", art_reader, "size 3 4\ndepth 8\nscale 2\nlegend . 0\npixels\n",
       "a:5: the size is not a multiple"},
      {"art without pixels", art_reader, "size 1 1\ndepth 8\n", "a:0: no pixels section"},
      {"slot index skipped", slots_reader, "0 filler\n2 filler\n",
       "s:2: index 2 out of order: the next slot is 1"},
      {"slot of unknown kind", slots_reader, "0 sound x.wav\n", "s:1: unknown kind 'sound'"},
      {"palette slot over a range", slots_reader, "0-1 palette p.txt\n", "s:1: a palette slot is one index"},
      {"override without '='", slots_reader, "0 bitmap a.art x8\n", "s:1: an override is written c=value"},
      {"pod item out of order", pod_reader, "1 cart boot.kn boot.kn\n", "l:1: item 1 out of order"},
      {"pod item of unknown kind", pod_reader, "0 sound a b\n", "l:1: unknown kind 'sound'"},
      {"pod item name too long", pod_reader,
       "0 cart a 0123456789012345678901234567890123456789012345678901234567890123\n", "l:1: item names hold"},
  };
  for (const BadSource &c : cases) {
    std::string err;
    EXPECT_FALSE(c.read(c.text, err)) << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": got \"" << err << "\"";
  }
}

// A source whose size is not known before it is read (a pipe here; a
// device that never ends, such as /dev/zero, alike) is refused once more
// than the most asked for has come, and nothing of it is handed out; the
// most itself is read whole.
TEST(DataReaders, ASourceOfUnknownSizeIsReadUpToTheMostAskedFor) {
  const temp_folder temp;
  const std::string fifo = temp / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  constexpr size_t most = 4096;
  for (const size_t size : {most, most + 1}) {
    SCOPED_TRACE(size);
    // The writer fills the pipe once it is opened to be read, and ends.
    std::thread writer([&fifo, size] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const std::string bytes(size, 'z');
      EXPECT_EQ(write(fd, bytes.data(), size), ssize_t(size));
      close(fd);
    });
    std::string out = "old", err;
    const bool read = datasrc::read_file(fifo, out, err, most);
    // A reader that never opened the pipe leaves no writer waiting.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (unblock >= 0) close(unblock);
    if (size <= most) {
      EXPECT_TRUE(read) << err;
      EXPECT_EQ(out, std::string(size, 'z'));
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(err, fifo + ": more than 4096 bytes");
      EXPECT_TRUE(out.empty()) << out.size() << " bytes handed out";
    }
  }
}

TEST(DataReaders, ArtFramesScaleAndOverrides) {
  const char *text =
      "// two frames of a 2 x 1 picture, each art pixel shown 2 x 2\n"
      "size 4 2\ndepth 8\nframes 2\nscale 2\n"
      "legend . 0\nlegend a 7\nlegend b 9\n"
      "pixels\n"
      "a.\n"
      "// frame 1\n"
      ".b\n";
  datasrc::Art art;
  std::string err;
  ASSERT_TRUE(datasrc::parse_art(text, "t", art, err)) << err;
  datasrc::Picture p;
  ASSERT_TRUE(datasrc::render_art(art, 0, {}, p, err)) << err;
  EXPECT_EQ(p.width, 4);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.pixels, (std::vector<uint32_t>{7, 7, 0, 0, 7, 7, 0, 0}));
  ASSERT_TRUE(datasrc::render_art(art, 1, {{'b', "12"}}, p, err)) << err;
  EXPECT_EQ(p.pixels, (std::vector<uint32_t>{0, 0, 12, 12, 0, 0, 12, 12}));
  EXPECT_FALSE(datasrc::render_art(art, 2, {}, p, err));
  EXPECT_FALSE(datasrc::render_art(art, 0, {{'z', "1"}}, p, err))
      << "an override must name a legend character";
  EXPECT_FALSE(datasrc::render_art(art, 0, {{'a', "256"}}, p, err));
}

// Art is read up to 64 MiB, far more than the 1 MiB of the text sources:
// the art of a picture between the two (1,100 x 1,100 characters) makes its
// slot's picture, and a file a byte past 64 MiB (a hole: it costs no disk)
// is refused by its size.
TEST(DataReaders, ArtIsReadUpToItsOwnMost) {
  const temp_folder temp;
  std::string big = "size 1100 1100\ndepth 8\nlegend . 0\nlegend a 7\npixels\n";
  for (int y = 0; y < 1100; y++) big += (y == 1099 ? "a" : ".") + std::string(1099, '.') + "\n";
  ASSERT_GT(big.size(), size_t(1200000));
  const std::string big_path = temp / "big.art", past = temp / "past.art";
  FILE *f = std::fopen(big_path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(big.data(), 1, big.size(), f);
  std::fclose(f);
  const int hole = open(past.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(hole, 0);
  EXPECT_EQ(ftruncate(hole, (off_t{64} << 20) + 1), 0);
  close(hole);

  datasrc::Slot slot;
  slot.kind = datasrc::SlotKind::bitmap;
  slot.source = big_path;
  datasrc::Picture p;
  std::string err;
  ASSERT_TRUE(datasrc::slot_picture(slot, p, err)) << err;
  EXPECT_EQ(p.width, 1100);
  EXPECT_EQ(p.height, 1100);
  EXPECT_EQ(p.pixels.at(1099 * 1100), 7u) << "the last row";
  slot.source = past;
  EXPECT_FALSE(datasrc::slot_picture(slot, p, err));
  EXPECT_EQ(err, past + ": more than 67108864 bytes");
}

TEST(DataReaders, SlotRangesTakeFramesInOrder) {
  std::vector<datasrc::Slot> s;
  std::string err;
  ASSERT_TRUE(datasrc::parse_slots("0 filler\n1-3 bitmap spin.art\n4 text t.txt\n", "s", "gfx", s, err))
      << err;
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[1].source, "gfx/spin.art");
  EXPECT_EQ(s[1].frame, 0);
  EXPECT_EQ(s[3].frame, 2);
  EXPECT_EQ(s[3].index, 3);
  EXPECT_EQ(s[4].kind, datasrc::SlotKind::text);
}

// ---------------------------------------------------------------- the font

class ConsoleFont : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(datasrc::load_font(kData + "/font.txt", glyphs, err)) << err;
    ASSERT_TRUE(datasrc::check_console_font(glyphs, err)) << err;
  }
  std::string shape(int code) const {
    const datasrc::Glyph &g = glyphs[static_cast<size_t>(code)];
    return std::string(g.bits.begin(), g.bits.end());
  }
  bool blank(int code) const { return shape(code).find('\1') == std::string::npos; }
  std::vector<datasrc::Glyph> glyphs;
};

TEST_F(ConsoleFont, HasAll256GlyphsAtTheConsoleSizes) {
  ASSERT_EQ(glyphs.size(), 256u);
  for (int c = 0; c < 256; c++) {
    EXPECT_EQ(glyphs[static_cast<size_t>(c)].code, c);
    EXPECT_EQ(glyphs[static_cast<size_t>(c)].width, c < 128 ? 3 : 7) << "glyph " << c;
    EXPECT_EQ(glyphs[static_cast<size_t>(c)].height, 5) << "glyph " << c;
  }
}

TEST_F(ConsoleFont, EveryPrintableGlyphIsDrawnAndTellsFromTheOthers) {
  // A glyph that looks like another one makes program text ambiguous: every
  // printable character, both letter cases included, has a shape of its own.
  std::map<std::string, int> seen;
  for (int c = 16; c < 256; c++) {
    if (c == 32) continue;
    EXPECT_FALSE(blank(c)) << "glyph " << c << " is empty";
    auto it = seen.find(shape(c));
    if (it != seen.end()) ADD_FAILURE() << "glyph " << c << " looks like glyph " << it->second;
    else seen[shape(c)] = c;
  }
  EXPECT_TRUE(blank(32));
}

TEST_F(ConsoleFont, WhitespaceCodesAreBlank) {
  for (int c : {9, 10, 13, 32}) EXPECT_TRUE(blank(c)) << "glyph " << c;
}

// ---------------------------------------------------------------- the palette

TEST(Palette, ThirtyTwoDistinctColoursAndSixteenCopiesZero) {
  datasrc::Palette p;
  std::string err;
  ASSERT_TRUE(datasrc::load_palette(kData + "/palette.txt", p, err)) << err;
  std::set<uint32_t> colours;
  for (int i = 0; i < 256; i++) {
    bool console = i < 16 || (i >= 128 && i < 144);
    EXPECT_EQ(p.listed[i], console || i == 16) << "entry " << i;
    if (!console) continue;
    uint32_t rgb = (uint32_t(p.rgb[i * 3]) << 16) | (uint32_t(p.rgb[i * 3 + 1]) << 8) | p.rgb[i * 3 + 2];
    EXPECT_TRUE(colours.insert(rgb).second) << "entry " << i << " repeats another colour";
  }
  // Screenshots turn colour 0 into 16 so that it stays opaque.
  EXPECT_EQ(0, std::memcmp(p.rgb, p.rgb + 16 * 3, 3));
  EXPECT_EQ(0, p.rgb[0] | p.rgb[1] | p.rgb[2]) << "colour 0 is black";
  EXPECT_GE(p.rgb[7 * 3] + p.rgb[7 * 3 + 1] + p.rgb[7 * 3 + 2], 3 * 230) << "colour 7 is white";
}

// ---------------------------------------------------------------- graphics

struct FixedSlot {
  int index;
  datasrc::SlotKind kind;
  int width, height, depth;  // for pictures; 0 = any
};

// The slots the player reads at fixed indexes, with the sizes its drawing
// code relies on.
// clang-format off
const FixedSlot kFixed[] = {
    {1, datasrc::SlotKind::palette, 0, 0, 0},
    {2, datasrc::SlotKind::bitmap, 40, 10, 8},     // boot logo
    {4, datasrc::SlotKind::text, 0, 0, 0},         // cart title
    {6, datasrc::SlotKind::bitmap, 128, 128, 32},  // window icon; the exporter redraws 128 x 128
    {89, datasrc::SlotKind::bitmap, 0, 0, 8},      // pointer of the controls page
    {145, datasrc::SlotKind::bitmap, 160, 205, 32},  // PNG cart picture
    {212, datasrc::SlotKind::bitmap, 12, 12, 8},   // loading indicator
    {213, datasrc::SlotKind::bitmap, 12, 12, 8},
    {214, datasrc::SlotKind::bitmap, 12, 12, 8},
    {226, datasrc::SlotKind::bitmap, 15, 15, 8},   // devkit mouse
    {227, datasrc::SlotKind::bitmap, 17, 15, 8},   // devkit keyboard
    {245, datasrc::SlotKind::bitmap, 7, 7, 8},     // menu pointer
    {246, datasrc::SlotKind::bitmap, 96, 88, 8},   // controls page picture (indicator places assume it)
    {247, datasrc::SlotKind::bitmap, 7, 7, 8},     // button indicators
    {248, datasrc::SlotKind::bitmap, 7, 7, 8},
    {249, datasrc::SlotKind::bitmap, 0, 0, 32},    // TV frame
};
// clang-format on

class SystemGraphics : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(datasrc::load_slots(kData + "/gfx/slots.txt", slots, err)) << err;
  }
  std::vector<datasrc::Slot> slots;
};

TEST_F(SystemGraphics, EverySlotBuildsAndFixedSlotsHaveTheirSizes) {
  ASSERT_EQ(slots.size(), 250u);
  std::map<int, datasrc::Picture> pictures;
  for (const datasrc::Slot &s : slots) {
    std::string err, text;
    datasrc::Palette pal;
    switch (s.kind) {
      case datasrc::SlotKind::filler:
      case datasrc::SlotKind::bitmap:
        EXPECT_TRUE(datasrc::slot_picture(s, pictures[s.index], err)) << "slot " << s.index << ": " << err;
        break;
      case datasrc::SlotKind::palette: EXPECT_TRUE(datasrc::load_palette(s.source, pal, err)) << err; break;
      case datasrc::SlotKind::text:
        EXPECT_TRUE(datasrc::slot_text(s, text, err)) << err;
        EXPECT_GT(text.size(), 1u) << "slot " << s.index << " holds an empty text";
        break;
    }
  }
  for (const FixedSlot &f : kFixed) {
    const datasrc::Slot &s = slots[static_cast<size_t>(f.index)];
    EXPECT_EQ(s.kind, f.kind) << "slot " << f.index;
    if (f.kind != datasrc::SlotKind::bitmap) continue;
    const datasrc::Picture &p = pictures[f.index];
    if (f.width) {
      EXPECT_EQ(p.width, f.width) << "slot " << f.index;
    }
    if (f.height) {
      EXPECT_EQ(p.height, f.height) << "slot " << f.index;
    }
    EXPECT_EQ(p.depth, f.depth) << "slot " << f.index;
  }
  // Key configuration pictures and the download frames: one kind and size each.
  for (int first : {168, 229}) {
    int last = first == 168 ? 175 : 244;
    for (int i = first; i <= last; i++) {
      EXPECT_EQ(slots[static_cast<size_t>(i)].kind, datasrc::SlotKind::bitmap) << "slot " << i;
      EXPECT_EQ(pictures[i].width, pictures[first].width) << "slot " << i;
      EXPECT_EQ(pictures[i].height, pictures[first].height) << "slot " << i;
    }
  }
  EXPECT_EQ(pictures[229].width, 12);
  EXPECT_EQ(pictures[229].height, 12);
}

TEST_F(SystemGraphics, AnimationFramesAndKeyPicturesDiffer) {
  auto picture = [&](int i) {
    datasrc::Picture p;
    std::string err;
    EXPECT_TRUE(datasrc::slot_picture(slots[static_cast<size_t>(i)], p, err)) << err;
    return p.pixels;
  };
  std::vector<std::pair<int, int>> runs = {{168, 175}, {212, 214}, {229, 244}};
  for (auto run : runs)
    for (int i = run.first; i <= run.second; i++)
      for (int j = i + 1; j <= run.second; j++)
        EXPECT_NE(picture(i), picture(j)) << "slots " << i << " and " << j;
}

TEST_F(SystemGraphics, PngCartPictureIsOpaque) {
  // PNG carts keep their payload in the low bits of every byte, alpha too;
  // a transparent pixel would leave it to image editors that drop colour.
  datasrc::Picture p;
  std::string err;
  ASSERT_TRUE(datasrc::slot_picture(slots[145], p, err)) << err;
  for (uint32_t v : p.pixels) ASSERT_EQ(v >> 24, 0xffu);
}

// ---------------------------------------------------------------- data.pod and the boot cart

TEST(DataPod, ItemsZeroToTwoAreBootCartGraphicsAndFont) {
  std::vector<datasrc::PodItem> items;
  std::string err, bytes;
  ASSERT_TRUE(datasrc::load_pod_list(kData + "/pod.txt", items, err)) << err;
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].kind, datasrc::ItemKind::cart);
  EXPECT_EQ(items[1].kind, datasrc::ItemKind::gfx);
  EXPECT_EQ(items[2].kind, datasrc::ItemKind::font);
  for (const datasrc::PodItem &it : items) EXPECT_TRUE(datasrc::read_file(it.source, bytes, err)) << err;
}

TEST(DataPod, BootCartIsATextCartWhoseSfxZeroSounds) {
  std::string text, err;
  ASSERT_TRUE(datasrc::read_file(kData + "/boot.kn", text, err)) << err;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "kirna cartridge // www.kirna.example");
  std::getline(in, line);
  EXPECT_EQ(line, "version 35");
  while (std::getline(in, line) && line != "__sfx__") {}
  ASSERT_EQ(line, "__sfx__");
  std::string sfx;
  ASSERT_TRUE(std::getline(in, sfx));
  ASSERT_EQ(sfx.size(), 168u) << "flags, speed, loop start, loop end and 32 notes of 5 digits";
  EXPECT_EQ(sfx.find_first_not_of("0123456789abcdef"), std::string::npos);
  int speed = std::stoi(sfx.substr(2, 2), nullptr, 16);
  EXPECT_GE(speed, 1);
  int audible = 0;
  for (int n = 0; n < 32; n++) {
    std::string note = sfx.substr(8 + 5 * n, 5);
    int pitch = std::stoi(note.substr(0, 2), nullptr, 16);
    EXPECT_LT(pitch, 64) << "note " << n;
    if (note[3] != '0') audible++;
  }
  // A chime, not a drone: a few audible notes at a speed that ends it within a second.
  EXPECT_GE(audible, 3);
  EXPECT_LT(audible * speed * 183, 22050);
}

}  // namespace
