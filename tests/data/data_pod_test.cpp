// The data.pod the build puts beside kirna, read with the engine's own pod
// reader: the items hold exactly their sources, every slot the player reads
// has its kind and size, and the font pod draws through the engine's text
// calls; the embedded carts of carts.txt follow as cart images and keep their
// code within the limits the runner enforces. Also kirna-pod itself: a pod of
// given items, carts as images, and broken sources.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "console/token.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/pod.h"
#include "engine/text.h"
#include "storage/cart.h"
#include "tests/folder_swap.h"
#include "tests/temp_folder.h"
#include "tools/datasrc.h"
#include "tools/podbuild.h"

namespace {

const std::string kData = std::string(KIRNA_SOURCE_DIR) + "/data";
const std::string kDataPod = std::string(KIRNA_BINARY_DIR) + "/data.pod";
const std::string kPodTool = std::string(KIRNA_BINARY_DIR) + "/tools/kirna-pod";

std::string file_bytes(const cbuffer *f) {
  return std::string(reinterpret_cast<const char *>(f->data), f->length);
}

// The pod file held by a file item.
cpod *nested(cbuffer *f) {
  f->position = 0;
  cpod *pod = brel_load_pod_file("MEM_POD", f);
  f->position = 0;
  return pod;
}

const cbitmap *bitmap_at(const cpod *pod, int i) {
  return static_cast<const cbitmap *>(cpod_get_item(pod, i, CPOD_BITMAP));
}

uint32_t pixel(const cbitmap *b, int x, int y) {
  if (b->bpp == 8) return b->rows[y][x];
  uint32_t v;
  std::memcpy(&v, b->rows[y] + 4 * x, 4);
  return v;
}

// The cart files that carts.txt lists, in order.
std::vector<std::string> listed_carts() {
  std::string text, err;
  datasrc::read_file(kData + "/carts.txt", text, err);
  std::vector<std::string> carts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty() && line.rfind("//", 0) != 0) carts.push_back(line);
  }
  return carts;
}

class BuiltDataPod : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pod = brel_load_pod(kDataPod.c_str());
    if (!pod) return;
    if (cbuffer *g = static_cast<cbuffer *>(cpod_get_item(pod, 1, CPOD_FILE))) gfx = nested(g);
    if (cbuffer *f = static_cast<cbuffer *>(cpod_get_item(pod, 2, CPOD_FILE))) font = nested(f);
  }
  static void TearDownTestSuite() {
    for (cpod **p : {&font, &gfx, &pod}) {
      brel_destroy_pod(*p);
      *p = nullptr;
    }
  }
  void SetUp() override {
    ASSERT_NE(pod, nullptr) << kDataPod << " does not read as a pod";
    ASSERT_NE(gfx, nullptr) << "item 1 does not hold a pod";
    ASSERT_NE(font, nullptr) << "item 2 does not hold a pod";
  }
  static cpod *pod, *gfx, *font;
};
cpod *BuiltDataPod::pod = nullptr;
cpod *BuiltDataPod::gfx = nullptr;
cpod *BuiltDataPod::font = nullptr;

TEST_F(BuiltDataPod, ItemsAreNamedFilesAndItemZeroIsTheBootCart) {
  const std::vector<std::string> carts = listed_carts();
  ASSERT_EQ(pod->items, 3 + int(carts.size()));
  for (size_t i = 0; i < carts.size(); i++) {
    cbuffer *f = static_cast<cbuffer *>(cpod_get_item(pod, int32_t(3 + i), CPOD_FILE));
    ASSERT_NE(f, nullptr) << carts[i];
    EXPECT_EQ(f->name, carts[i].substr(carts[i].find_last_of('/') + 1));
    EXPECT_EQ(f->length, 32768) << carts[i];
  }
  const char *names[] = {"boot.kn", "gfx.pod", "font.pod"};
  for (int i = 0; i < 3; i++) {
    cbuffer *f = static_cast<cbuffer *>(cpod_get_item(pod, i, CPOD_FILE));
    ASSERT_NE(f, nullptr) << "item " << i;
    EXPECT_STREQ(f->name, names[i]);
  }
  std::string boot, err;
  ASSERT_TRUE(datasrc::read_file(kData + "/boot.kn", boot, err)) << err;
  EXPECT_EQ(file_bytes(static_cast<cbuffer *>(pod->item_ptr[0])), boot) << "the text cart as it stands";
}

// The runner refuses code of more than 65,536 characters or 8,192 tokens; an
// embedded cart over either would boot into an error. The counts are printed
// so that a person sees the room left.
TEST(EmbeddedCarts, CodeStaysWithinTheCharacterAndTokenLimits) {
  const std::vector<std::string> carts = listed_carts();
  ASSERT_FALSE(carts.empty()) << "carts.txt lists no head cart";
  for (const std::string &name : carts) {
    kirna_cart *cart = brel_load_kirna_cart((kData + "/" + name).c_str());
    ASSERT_NE(cart, nullptr) << name << " does not read as a cart";
    const size_t chars = std::strlen(cart->code);
    const int tokens = count_tokens(cart->code);
    std::printf("%s: %zu characters, %d tokens\n", name.c_str(), chars, tokens);
    EXPECT_GT(chars, 0u) << name << " has no code";
    EXPECT_LE(chars, 65536u) << name;
    EXPECT_LE(tokens, 8192) << name;
    brel_destroy_kirna_cart(cart);
  }
}

TEST_F(BuiltDataPod, OuterPodIsPlainAndNestedPodsArePacked) {
  FILE *f = std::fopen(kDataPod.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char tag[5] = {};
  std::fseek(f, 76, SEEK_SET);
  ASSERT_EQ(std::fread(tag, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_STREQ(tag, "CFIL");
  const std::string g = file_bytes(static_cast<cbuffer *>(pod->item_ptr[1]));
  EXPECT_EQ(g.substr(0, 4), "CPOD");
  EXPECT_EQ(g.substr(76, 4), "cBMP");
  EXPECT_EQ(g.find("CBMP"), std::string::npos);
}

// The fixed slots of the graphics pod: what the player reads at each index.
struct FixedSlot {
  int first, last;
  int32_t type;
  int width, height, bpp;
};
const FixedSlot kFixed[] = {
    {1, 1, CPOD_PALETTE, 0, 0, 0},
    {2, 2, CPOD_BITMAP, 40, 10, 8},
    {4, 4, CPOD_FILE, 0, 0, 0},
    {6, 6, CPOD_BITMAP, 128, 128, 32},
    {89, 89, CPOD_BITMAP, 7, 7, 8},
    {145, 145, CPOD_BITMAP, 160, 205, 32},
    {168, 175, CPOD_BITMAP, 48, 30, 8},
    {176, 178, CPOD_BITMAP, 7, 7, 8},
    {180, 181, CPOD_BITMAP, 7, 7, 8},
    {185, 185, CPOD_BITMAP, 7, 7, 8},
    {187, 194, CPOD_BITMAP, 7, 7, 8},
    {212, 214, CPOD_BITMAP, 12, 12, 8},
    {226, 226, CPOD_BITMAP, 15, 15, 8},
    {227, 227, CPOD_BITMAP, 17, 15, 8},
    {229, 244, CPOD_BITMAP, 12, 12, 8},
    {245, 245, CPOD_BITMAP, 7, 7, 8},
    {246, 246, CPOD_BITMAP, 96, 88, 8},
    {247, 248, CPOD_BITMAP, 7, 7, 8},
    {249, 249, CPOD_BITMAP, 144, 136, 32},
};

TEST_F(BuiltDataPod, GraphicsSlotsHaveTheirKindsAndSizes) {
  ASSERT_EQ(gfx->items, 250);
  std::vector<bool> fixed(250);
  for (const FixedSlot &f : kFixed)
    for (int i = f.first; i <= f.last; i++) {
      fixed[i] = true;
      ASSERT_NE(cpod_get_item(gfx, i, f.type), nullptr) << "slot " << i << " is not of type " << f.type;
      if (f.type != CPOD_BITMAP) continue;
      const cbitmap *b = bitmap_at(gfx, i);
      EXPECT_EQ(b->width, f.width) << "slot " << i;
      EXPECT_EQ(b->height, f.height) << "slot " << i;
      EXPECT_EQ(b->bpp, f.bpp) << "slot " << i;
    }
  // Every other slot is a 1 x 1 filler that only keeps the indexes in line.
  for (int i = 0; i < 250; i++) {
    if (fixed[i]) continue;
    const cbitmap *b = bitmap_at(gfx, i);
    ASSERT_NE(b, nullptr) << "slot " << i;
    EXPECT_EQ(b->width * b->height, 1) << "slot " << i;
  }
  const cpalette *pal = static_cast<const cpalette *>(cpod_get_item(gfx, 1, CPOD_PALETTE));
  EXPECT_EQ(std::memcmp(pal->rgb, pal->rgb + 16 * 3, 3), 0) << "palette entry 16 equals entry 0";
  cbuffer *title = static_cast<cbuffer *>(cpod_get_item(gfx, 4, CPOD_FILE));
  EXPECT_EQ(file_bytes(title), std::string("kirna", 6)) << "the title with its NUL";
}

TEST_F(BuiltDataPod, GraphicsSlotsHoldTheirSources) {
  std::vector<datasrc::Slot> slots;
  std::string err;
  ASSERT_TRUE(datasrc::load_slots(kData + "/gfx/slots.txt", slots, err)) << err;
  ASSERT_EQ(static_cast<int>(slots.size()), gfx->items);
  for (const datasrc::Slot &s : slots) {
    SCOPED_TRACE("slot " + std::to_string(s.index));
    if (s.kind == datasrc::SlotKind::palette) {
      datasrc::Palette pal;
      ASSERT_TRUE(datasrc::load_palette(s.source, pal, err)) << err;
      EXPECT_EQ(std::memcmp(static_cast<cpalette *>(gfx->item_ptr[s.index])->rgb, pal.rgb, 768), 0);
    } else if (s.kind == datasrc::SlotKind::text) {
      std::string text;
      ASSERT_TRUE(datasrc::slot_text(s, text, err)) << err;
      EXPECT_EQ(file_bytes(static_cast<cbuffer *>(gfx->item_ptr[s.index])), text);
    } else {
      datasrc::Picture pic;
      ASSERT_TRUE(datasrc::slot_picture(s, pic, err)) << err;
      const cbitmap *b = bitmap_at(gfx, s.index);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->width, pic.width);
      ASSERT_EQ(b->height, pic.height);
      ASSERT_EQ(b->bpp, pic.depth);
      int wrong = 0;
      for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++)
          wrong += pixel(b, x, y) != pic.pixels[static_cast<size_t>(y) * pic.width + x];
      EXPECT_EQ(wrong, 0) << "pixels differing from the source";
    }
  }
}

TEST_F(BuiltDataPod, FontHoldsTheSourceGlyphs) {
  std::vector<datasrc::Glyph> glyphs;
  std::string err;
  ASSERT_TRUE(datasrc::load_font(kData + "/font.txt", glyphs, err)) << err;
  ASSERT_TRUE(datasrc::check_console_font(glyphs, err)) << err;
  ASSERT_EQ(font->items, 256);
  for (int c = 0; c < 256; c++) {
    const cbitmap *g = bitmap_at(font, c);
    ASSERT_NE(g, nullptr) << "glyph " << c;
    EXPECT_EQ(g->width, c < 128 ? 3 : 7) << "glyph " << c;
    EXPECT_EQ(g->height, 5) << "glyph " << c;
    EXPECT_EQ(g->bpp, 8) << "glyph " << c;
    const datasrc::Glyph &src = glyphs[c];
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < g->width; x++)
        ASSERT_EQ(pixel(g, x, y), src.bits[y * src.width + x] ? 7u : 0u)
            << "glyph " << c << " at " << x << "," << y;
  }
}

// The console font drawn with the engine's text calls: narrow glyphs advance
// 4 pixels, wide ones 8. Also renders the font and palette from the pod into
// data_pod.png beside this test's build folder, for a person to look at.
TEST_F(BuiltDataPod, FontDrawsThroughTheEngineTextCalls) {
  brel_set_text_spacing(1);
  EXPECT_EQ(brel_get_text_width("ab", font), 7);
  EXPECT_EQ(brel_get_text_width("\x80\x81", font), 15);
  cbitmap *line = brel_create_bitmap(32, 8, 8);
  // clang-format off
  EXPECT_EQ(brel_draw_text_ex(line, "a\x80" "b", font, 1, 1, BREL_TEXT_COLOUR, 12), 1);
  // clang-format on
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(pixel(line, 1 + x, 1 + y) != 0, pixel(bitmap_at(font, 'a'), x, y) != 0);
      EXPECT_EQ(pixel(line, 13 + x, 1 + y) != 0, pixel(bitmap_at(font, 'b'), x, y) != 0)
          << "after 4 + 8 pixels";
    }
  brel_destroy_bitmap(line);

  // The sheet: 16 x 16 glyph cells of 9 x 7 pixels at scale 3, then the 32
  // console colours as swatches, all from the pod.
  const cpalette *pal = static_cast<const cpalette *>(cpod_get_item(gfx, 1, CPOD_PALETTE));
  auto rgb = [&](int i) {
    return 0xFF000000u | uint32_t(pal->rgb[i * 3]) << 16 | uint32_t(pal->rgb[i * 3 + 1]) << 8 |
           pal->rgb[i * 3 + 2];
  };
  const int scale = 3, cell_w = 9, cell_h = 7;
  cbitmap *small = brel_create_bitmap(16 * cell_w, 16 * cell_h + 12, 32);
  brel_rectfill(small, 0, 0, small->width - 1, small->height - 1, rgb(1));
  for (int c = 0; c < 256; c++) {
    char s[2] = {static_cast<char>(c), 0};
    if (c == 0 || c == 10) continue;  // 0 ends the string, 10 starts a line
    brel_draw_text_ex(small, s, font, (c % 16) * cell_w + 1, (c / 16) * cell_h + 1, BREL_TEXT_COLOUR, rgb(7));
  }
  for (int i = 0; i < 32; i++) {
    int entry = i < 16 ? i : 128 + i - 16;
    int x = (i % 16) * cell_w, y = 16 * cell_h + (i / 16) * 6;
    brel_rectfill(small, x, y, x + cell_w - 1, y + 5, rgb(entry));
  }
  cbitmap *sheet = brel_create_bitmap(small->width * scale, small->height * scale, 32);
  brel_stretch_blit(small, sheet, 0, 0, sheet->width, sheet->height, 0);
  const std::string png = std::string(KIRNA_BINARY_DIR) + "/tests/data/data_pod.png";
  EXPECT_EQ(brel_save_png(png.c_str(), sheet), 0) << png;
  brel_destroy_bitmap(sheet);
  brel_destroy_bitmap(small);
}

// ---------------------------------------------------------------- kirna-pod

// A folder of the test's own for kirna-pod's input and output.
struct temp_dir : temp_folder {
  void write(const std::string &f, const std::string &text) const {
    FILE *out = std::fopen((*this / f).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  std::string read(const std::string &f) const {
    std::string s, err;
    datasrc::read_file(*this / f, s, err);
    return s;
  }
};

int run_tool(const std::string &args, const temp_dir &dir) {
  return std::system(("'" + kPodTool + "' " + args + " 2>'" + (dir / "stderr") + "'").c_str());
}

TEST(PodTool, BuildsAPodOfTheGivenItems) {
  temp_dir dir;
  // A list names its files by one word each, beside it.
  std::string font_source, err;
  ASSERT_TRUE(datasrc::read_file(kData + "/font.txt", font_source, err)) << err;
  dir.write("font.txt", font_source);
  dir.write("list.txt", "0 cart c.kn c.kn\n1 font font.txt font.pod\n");
  dir.write("c.kn", "cart text\n");
  dir.write("head.bin", std::string("\0\1\2", 3));
  ASSERT_EQ(run_tool("'" + (dir / "out.pod") + "' -l '" + (dir / "list.txt") +
                         "' -f 'head cart.kn=" + (dir / "head.bin") + "' -f '" + (dir / "c.kn") + "'",
                     dir),
            0)
      << dir.read("stderr");
  cpod *pod = brel_load_pod((dir / "out.pod").c_str());
  ASSERT_NE(pod, nullptr);
  ASSERT_EQ(pod->items, 4);
  const char *names[] = {"c.kn", "font.pod", "head cart.kn", "c.kn"};
  const std::string contents[] = {"cart text\n", "", std::string("\0\1\2", 3), "cart text\n"};
  for (int i = 0; i < 4; i++) {
    cbuffer *f = static_cast<cbuffer *>(cpod_get_item(pod, i, CPOD_FILE));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, names[i]);
    if (i != 1) {
      EXPECT_EQ(file_bytes(f), contents[i]) << "item " << i;
    }
  }
  cpod *font = nested(static_cast<cbuffer *>(pod->item_ptr[1]));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->items, 256);
  brel_destroy_pod(font);
  brel_destroy_pod(pod);

  EXPECT_EQ(run_tool("-t '" + (dir / "out.pod") + "' >'" + (dir / "listing") + "'", dir), 0);
  const std::string listing = dir.read("listing");
  EXPECT_NE(listing.find("2 file 3 bytes \"head cart.kn\"\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("    255 bitmap 7x5 8-bit\n"), std::string::npos) << listing;
}

TEST(PodTool, CartsGoInAsImages) {
  temp_dir dir;
  dir.write("head.kn", "kirna cartridge // www.kirna.example\nversion 35\n__lua__\nprint(1)\n__gff__\n2a\n");
  // A ROM file of 100 bytes reads as an image padded with zeros.
  dir.write("small.rom", std::string(100, '\x05'));
  ASSERT_EQ(run_tool("'" + (dir / "out.pod") + "' -c '" + (dir / "head.kn") +
                         "' -c 'second.rom=" + (dir / "small.rom") + "'",
                     dir),
            0)
      << dir.read("stderr");
  cpod *pod = brel_load_pod((dir / "out.pod").c_str());
  ASSERT_NE(pod, nullptr);
  ASSERT_EQ(pod->items, 2);
  cbuffer *head = static_cast<cbuffer *>(cpod_get_item(pod, 0, CPOD_FILE));
  cbuffer *second = static_cast<cbuffer *>(cpod_get_item(pod, 1, CPOD_FILE));
  ASSERT_TRUE(head && second);
  EXPECT_STREQ(head->name, "head.kn");
  EXPECT_STREQ(second->name, "second.rom");
  const std::string image = file_bytes(head), rom = file_bytes(second);
  ASSERT_EQ(image.size(), 32768u);
  EXPECT_EQ(image[0x3000], '\x2a') << "sprite flag 0";
  EXPECT_EQ(image.substr(0x4300, 9), std::string("print(1)\0", 9)) << "short code is stored plain";
  EXPECT_EQ(rom, std::string(100, '\x05') + std::string(32768 - 100, '\0'));
  brel_destroy_pod(pod);
}

TEST(PodTool, BrokenSourceLeavesNoFile) {
  temp_dir dir;
  struct {
    const char *why;
    std::string list;
    std::string message;
  } cases[] = {
      {"missing cart", "0 cart nowhere.kn boot.kn\n", "nowhere.kn"},
      {"font of 2 glyphs", "0 font f.txt font.pod\n", "not 256"},
      {"list out of order", "1 cart c.kn c.kn\n", "out of order"},
  };
  dir.write("f.txt", "glyph 0\n###\nglyph 1\n###\n");
  dir.write("c.kn", "x");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    dir.write("list.txt", c.list);
    EXPECT_NE(run_tool("'" + (dir / "out.pod") + "' -l '" + (dir / "list.txt") + "'", dir), 0);
    EXPECT_NE(dir.read("stderr").find(c.message), std::string::npos) << dir.read("stderr");
    EXPECT_FALSE(brel_file_exists((dir / "out.pod").c_str()));
    EXPECT_FALSE(brel_file_exists((dir / "out.pod.tmp").c_str()));
  }
  EXPECT_NE(run_tool("'" + (dir / "out.pod") + "' -f", dir), 0) << "an option without its argument";

  // Carts that cannot become images, and names the player cannot look up.
  dir.write("inc.kn", "kirna cartridge\nversion 35\n__lua__\n#include other.lua\n");
  dir.write("future.kn", "kirna cartridge\nversion 99\n");
  dir.write("wordy.kn", "kirna cartridge\nversion 35\n__lua__\n" + std::string(32768, 'x') + "\n" +
                            std::string(32768, 'x') + "\n");
  struct {
    const char *why;
    std::string arg;
    std::string message;
  } carts[] = {
      {"not a cart", "'" + (dir / "f.txt") + "'", "not a cart file"},
      {"include line", "'" + (dir / "inc.kn") + "'", "#include"},
      {"future version", "'" + (dir / "future.kn") + "'", "newer"},
      {"code of 65,537 characters", "'" + (dir / "wordy.kn") + "'", "more than 65,536 characters"},
      {"name with a folder", "'sub/x.kn=" + (dir / "c.kn") + "'", "plain file name"},
      {"name ..", "'..=" + (dir / "c.kn") + "'", "plain file name"},
  };
  dir.write("c.kn", "kirna cartridge\nversion 35\n");
  for (const auto &c : carts) {
    SCOPED_TRACE(c.why);
    EXPECT_NE(run_tool("'" + (dir / "out.pod") + "' -c " + c.arg, dir), 0);
    EXPECT_NE(dir.read("stderr").find(c.message), std::string::npos) << dir.read("stderr");
    EXPECT_FALSE(brel_file_exists((dir / "out.pod").c_str()));
  }
  EXPECT_NE(run_tool("-t '" + (dir / "c.kn") + "'", dir), 0) << "not a pod";
}

// An item the pod cannot hold is refused by its file's path before any
// source is read, and nothing is written: a file past a file item's limit,
// by a byte or by gigabytes, and the item with which the whole pod would
// pass what kirna-pod writes. The files are sparse: they cost no disk.
TEST(PodTool, ItemsThePodCannotHoldAreRefusedBeforeAnythingIsRead) {
  temp_dir dir;
  auto sized = [&dir](const std::string &name, int64_t size) {
    const std::string path = dir / name;
    dir.write(name, "");
    EXPECT_EQ(truncate(path.c_str(), size), 0) << path;
    return path;
  };
  const int64_t item_max = CPOD_FILE_MAX;
  const std::string over = sized("over.bin", item_max + 1), two = sized("two.bin", (int64_t{2} << 30) + 16),
                    four = sized("four.bin", (int64_t{4} << 30) + 5),
                    near = sized("near.bin", item_max - 100);
  const std::string too_big = " bytes, more than a pod's file item holds (1073741824)";
  const struct {
    const char *why;
    std::string args;
    std::string message;
  } cases[] = {
      {"a byte past a file item", "-f '" + over + "'", over + ": 1073741825" + too_big},
      {"2 GiB + 16 bytes", "-f '" + two + "'", two + ": 2147483664" + too_big},
      {"4 GiB + 5 bytes", "-f '" + four + "'", four + ": 4294967301" + too_big},
      {"after a source that is not there", "-f '" + (dir / "missing") + "' -f '" + two + "'",
       two + ": 2147483664" + too_big},
      {"two items that pass 2 GiB together", "-f 'a=" + near + "' -f 'b=" + near + "'",
       near + ": with it the pod would pass 2147483647 bytes, the most kirna-pod writes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_NE(run_tool("'" + (dir / "out.pod") + "' " + c.args, dir), 0);
    EXPECT_EQ(dir.read("stderr"), "kirna-pod: " + c.message + "\n");
    EXPECT_FALSE(brel_file_exists((dir / "out.pod").c_str()));
  }
}

// A user who owns the folder of kirna-pod's output swaps it for a link to
// another folder (root's) while root writes the pod over the user's file,
// named as it is or through a link: the pod lands in the folder opened
// first, with the owner of the file it replaces, and the other folder's
// file of that name keeps its content, owner and mode, with no temporary
// file beside it. Only root can give a file away: as another user the
// owner is not checked, and named.
TEST(PodTool, AFolderSwappedForALinkMidWriteLeavesTheOtherFolderAlone) {
  const bool root = geteuid() == 0;
  constexpr uid_t USER = 65534;
  temp_dir dir;
  dir.write("src.txt", "x");
  ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
  dir.write("other/passwd", "root's");
  ASSERT_EQ(chmod((dir / "other/passwd").c_str(), 0600), 0);
  ASSERT_EQ(symlink("d/passwd", (dir / "link").c_str()), 0);
  const std::string folder = dir / "d";
  for (const std::string &out : {dir / "d/passwd", dir / "link"}) {
    SCOPED_TRACE(out);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(folder + ".aside");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    dir.write("d/passwd", "user's");
    if (root) {
      ASSERT_EQ(chown(folder.c_str(), USER, USER) | chown((folder + "/passwd").c_str(), USER, USER), 0);
    }
    std::string err;
    cpod *pod = podbuild::build_pod({{podbuild::Item::Kind::file, dir / "src.txt", "src.txt"}}, err);
    ASSERT_NE(pod, nullptr) << err;
    folder_swap swap(folder, dir / "other");
    EXPECT_TRUE(podbuild::save_pod(pod, out, err)) << err;
    brel_destroy_pod(pod);
    ASSERT_TRUE(swap.swapped());
    struct stat st {};
    EXPECT_EQ(dir.read("other/passwd"), "root's");
    ASSERT_EQ(stat((dir / "other/passwd").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "other"), {}), 1)
        << "no temporary file in the other folder";
    EXPECT_EQ(dir.read("d.aside/passwd").substr(0, 4), "CPOD");
    ASSERT_EQ(stat((dir / "d.aside/passwd").c_str(), &st), 0);
    if (root) EXPECT_EQ(st.st_uid, USER) << "the owner of the file replaced";
    else std::printf("row that needs root, skipped as uid %u: the owner handed on\n", unsigned(geteuid()));
  }
}

// A pod's objects share one budget, 255 times its bytes and 64 KiB: a
// pod of 1 MiB whose twelve 32-byte chunks each claim a 245 MB picture
// gets the first only, and kirna-pod -t, listing it, holds no more than
// the budget at any time (its peak resident memory, measured, with room for
// the program itself), not the 2.9 GB the twelve would take. A pod held
// in a file item shares its parent's budget: after the parent's own
// picture, what is left (with the item's own bytes back) holds none of the
// nested pod's. Neither pod is read whole: the listing says where and why
// it stopped, and ends with status 1.
TEST(PodTool, APodsObjectsShareOneBudget) {
  temp_dir dir;
  const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  // The header: size 68, version 1, a 32-byte name, the item count, 28 reserved bytes.
  const auto header = [&](uint32_t items) {
    return "CPOD" + u32(68) + u32(1) + std::string(32, '\0') + u32(items) + std::string(28, '\0');
  };
  const std::string picture = "cBMP" + u32(20) + u32(16384) + u32(15000) + u32(8) + u32(0) + u32(0) + u32(0);
  std::string twelve = header(12);
  for (int i = 0; i < 12; i++) twelve += picture;
  twelve.resize(size_t{1} << 20, '\0');
  dir.write("twelve.pod", twelve);
  std::string name(64, '\0');
  name.replace(0, 10, "twelve.pod");
  dir.write("parent.pod",
            header(2) + picture + "CFIL" + u32(0) + u32(uint32_t(twelve.size())) + name + twelve);
  const std::string over_budget =
      ": a cBMP chunk needs more memory than is left of the file's budget (255 times "
      "its bytes)\n";
  const struct {
    const char *pod;
    int64_t length;
    std::string listed;
    std::string said;
  } cases[] = {
      {"twelve.pod", int64_t{1} << 20, "0 bitmap 16384x15000 8-bit\n",
       "kirna-pod: " + dir / "twelve.pod" +
           ": not read whole: it stops after 1 item, at byte 108 of 1048576" + over_budget},
      {"parent.pod", (int64_t{1} << 20) + 184,
       "0 bitmap 16384x15000 8-bit\n1 file 1048576 bytes \"twelve.pod\"\n",
       "kirna-pod: " + dir / "parent.pod" +
           ": item 1 \"twelve.pod\": not read whole: it stops after 0 items, at byte 76 of 1048576" +
           over_budget},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pod);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!freopen((dir / "listed").c_str(), "w", stdout) || !freopen((dir / "said").c_str(), "w", stderr))
        _exit(126);
      execl(kPodTool.c_str(), kPodTool.c_str(), "-t", (dir / c.pod).c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage used {};
    ASSERT_EQ(wait4(child, &status, 0, &used), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(dir.read("listed"), c.listed);
    EXPECT_EQ(dir.read("said"), c.said);
    const int64_t budget = int64_t{255} * c.length + (64 << 10);
    const int64_t peak = int64_t{used.ru_maxrss} << 10;
    std::printf("kirna-pod -t %s: peak resident %lld bytes, budget %lld\n", c.pod,
                static_cast<long long>(peak), static_cast<long long>(budget));
    EXPECT_LT(peak, budget + (int64_t{160} << 20));
  }
}

// kirna-pod -t says why it lists nothing: a file it cannot open, with the
// system's reason, or one that is no pod.
TEST(PodTool, ListingSaysWhyAFileIsNotListed) {
  temp_dir dir;
  dir.write("c.kn", "kirna cartridge\nversion 35\n");
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {dir / "missing.pod", dir / "missing.pod" + ": cannot open it: No such file or directory\n"},
      {dir / "c.kn", dir / "c.kn" + ": not a pod file\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_NE(run_tool("-t '" + c.file + "'", dir), 0);
    EXPECT_EQ(dir.read("stderr"), "kirna-pod: " + c.message);
  }
}

}  // namespace
