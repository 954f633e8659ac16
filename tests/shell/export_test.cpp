// The exporter: its parameters, the exported data pod, the platform folders
// made from a runtimes pod of stand-in executables, the zip archives with
// their Unix attributes, and the icon with the files made from it.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "console/app.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "engine/pod_chunk.h"
#include "shell/export_b.h"
#include "shell/start.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "tests/folder_swap.h"
#include "tests/shell/shell_support.h"

namespace {

namespace fs = std::filesystem;

// ---- Helpers --------------------------------------------------------------------

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

cbuffer *memory_file(const std::string &name, const std::string &bytes) {
  cbuffer *file = brel_create_buffer(int32_t(bytes.size()) + 4);
  std::snprintf(file->name, sizeof file->name, "%s", name.c_str());
  brel_fwrite(bytes.data(), 1, int32_t(bytes.size()), file);
  return file;
}

// A pod of in-memory files written into an in-memory file of that name.
cbuffer *pod_of_files(const std::string &name,
                      const std::vector<std::pair<std::string, std::string>> &files) {
  cpod *pod = brel_create_pod(int32_t(files.size()));
  for (const auto &f : files) cpod_add_item(pod, CPOD_FILE, memory_file(f.first, f.second));
  cbuffer *bytes = memory_file(name, "");
  brel_save_pod_file("", pod, bytes);
  brel_destroy_pod(pod);
  return bytes;
}

const uint8_t MARKER[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                            0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};

// A stand-in Windows player: 100 bytes, the icon pixel block with the
// marker in its place, 50 bytes.
std::string windows_player() {
  std::string exe(100 + WINDOWS_ICON_BLOCK + 50, 'w');
  std::memcpy(&exe[100 + WINDOWS_ICON_MARKER_OFFSET], MARKER, sizeof MARKER);
  return exe;
}

// A runtimes pod of stand-in executables; its framework tree holds a
// binary, a folder with a file, a code signature and names that would leave
// the framework folder. Without the Mac player its item is a bitmap.
cbuffer *runtimes_pod(bool mac_player = true) {
  cbuffer *framework = pod_of_files("fw", {{"00SDL2", std::string(0x100001, 'b')},
                                           {"00Headers", ""},
                                           {"00Headers/SDL.h", "header"},
                                           {"00_CodeSignature", ""},
                                           {"00_CodeSignature/CodeResources", "sig"},
                                           {"00../escaped", "x"},
                                           {"00/tmp/escaped", "x"},
                                           {"00~/escaped", "x"},
                                           {"0", "too short"}});
  cpod *pod = brel_create_pod(9);
  const std::vector<std::pair<std::string, std::string>> items = {
      {"win", windows_player()}, {"sdl", "dll"},           {"linux", "#!/bin/sh\n"},
      {"mac", "mac player"},     {"unused", "-"},          {"fw", ""},
      {"pi", "pi static"},       {"pi_dyn", "pi dynamic"}, {"pi_64", "pi 64"}};
  for (size_t i = 0; i < items.size(); i++) {
    if (i == 3 && !mac_player) cpod_add_item(pod, CPOD_BITMAP, brel_create_bitmap(1, 1, 8));
    else cpod_add_item(pod, CPOD_FILE, i == 5 ? framework : memory_file(items[i].first, items[i].second));
  }
  cbuffer *bytes = memory_file("runtimes", "");
  brel_save_pod_file("", pod, bytes);
  brel_destroy_pod(pod);
  return bytes;
}

const char *const CART_TEXT = "kirna cartridge // www.kirna.example\nversion 35\n__lua__\nprinth(\"%s\")\n";

void write_cart(const std::string &path, const std::string &word) {
  char text[256];
  std::snprintf(text, sizeof text, CART_TEXT, word.c_str());
  write_file(path, text);
}

// The player machine with a data pod whose item 7 is the runtimes pod, a
// working cart with a label and code, loaded from root/mygame.kn.png, and
// exec-mode console lines on standard output.
struct export_machine {
  shell_machine machine;
  std::string root = fresh_folder("export");
  export_machine() {
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s/", root.c_str());
    pstate.current_dir[0] = 0;
    pstate.exec_mode = 1;
    pstate.machine_state = MACHINE_STOPPED;
    pstate.data_pod = brel_create_pod(8);
    for (int i = 0; i < 7; i++) cpod_add_item(pstate.data_pod, CPOD_FILE, memory_file("", "filler"));
    cpod_add_item(pstate.data_pod, CPOD_FILE, runtimes_pod());
    pstate.boot_cart = brel_create_kirna_cart();
    std::snprintf(pstate.boot_cart->code, KIRNA_CODE_CAPACITY, "-- boot");
    kirna_cart *cart = pitem[0];
    std::snprintf(cart->code, KIRNA_CODE_CAPACITY, "printh(\"working\")");
    cart->label = brel_create_bitmap(128, 128, 8);
    for (int32_t y = 0; y < 128; y++)
      for (int32_t x = 0; x < 128; x++) cart->label->rows[y][x] = uint8_t((x / 16 + y / 16) & 15);
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s/mygame.kn.png", root.c_str());
  }
  ~export_machine() {
    data_pod_budget_left = -1;
    brel_destroy_pod(pstate.data_pod);
    brel_destroy_kirna_cart(pstate.boot_cart);
    pstate.data_pod = nullptr;
    pstate.boot_cart = nullptr;
  }
  std::string path(const std::string &below) const { return root + "/" + below; }
};

// Runs the export command; its console lines, and its result in *result.
std::vector<std::string> export_lines(const std::string &arguments, int *result = nullptr) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int r = export_bin(arguments.c_str());
  std::fflush(stdout);
  if (result) *result = r;
  return split_lines(testing::internal::GetCapturedStdout());
}

// Every file and folder below a folder, as relative paths (folders with "/").
std::vector<std::string> tree_of(const std::string &folder) {
  std::vector<std::string> paths;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    std::string p = fs::relative(entry.path(), folder).string();
    if (entry.is_directory()) p += "/";
    paths.push_back(p);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

struct zip_entry {
  uint8_t opsys;
  uint32_t attributes;
  uint16_t made_by;
};

uint32_t le(const std::string &b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// The entries of an archive by name, as the archive library reads them, with
// the made-by word of each central-directory record read from the bytes.
std::map<std::string, zip_entry> zip_entries(const std::string &path) {
  std::map<std::string, zip_entry> entries;
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    ADD_FAILURE() << "no archive " << path;
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); i++) {
    zip_entry e{};
    zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &e.opsys, &e.attributes);
    entries[zip_get_name(archive, zip_uint64_t(i), 0)] = e;
  }
  zip_close(archive);
  const std::string bytes = read_file(path);
  const size_t end = bytes.rfind(std::string("PK\5\6", 4));
  for (size_t p = le(bytes, end + 16, 4); le(bytes, p, 4) == 0x02014b50;
       p += 46 + le(bytes, p + 28, 2) + le(bytes, p + 30, 2) + le(bytes, p + 32, 2))
    entries[bytes.substr(p + 46, le(bytes, p + 28, 2))].made_by = uint16_t(le(bytes, p + 4, 2));
  return entries;
}

std::string zip_text(const std::string &path, const std::string &name) {
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  zip_file_t *file = archive ? zip_fopen(archive, name.c_str(), 0) : nullptr;
  std::string text;
  char chunk[4096];
  for (zip_int64_t n; file && (n = zip_fread(file, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  if (file) zip_fclose(file);
  if (archive) zip_close(archive);
  return text;
}

std::vector<std::string> item_names(cpod *pod) {
  std::vector<std::string> names;
  for (int32_t i = 0; pod && i < pod->items; i++) {
    const cbuffer *f = static_cast<cbuffer *>(cpod_get_item(pod, i, CPOD_FILE));
    names.push_back(f ? f->name : "(not a file)");
  }
  return names;
}

uint32_t pixel(const cbitmap *b, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t *>(b->rows[y])[x];
}
void set_pixel(cbitmap *b, int32_t x, int32_t y, uint32_t v) {
  reinterpret_cast<uint32_t *>(b->rows[y])[x] = v;
}

const cpalette *system_palette() {
  return static_cast<const cpalette *>(cpod_get_item(pstate.system_gfx, 1, CPOD_PALETTE));
}

// The opaque colour of palette index i.
uint32_t colour(int i) {
  const uint8_t *rgb = system_palette()->rgb + 3 * i;
  return 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// ---- Parameters -------------------------------------------------------------------

TEST(ExportParameters, WordsBecomeNamesOptionsAndTexts) {
  shell_machine machine;
  export_parameters *p =
      extract_parameters("out -i 16,-s 2 a.kn -c x -f -p hello  sub/b.kn.png -e notes.txt -j");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->name_count, 3);
  EXPECT_STREQ(p->name[0], "out");
  EXPECT_STREQ(p->name[1], "a.kn");
  EXPECT_STREQ(p->name[2], "sub/b.kn.png");
  EXPECT_EQ(p->option['i'], 16);
  EXPECT_EQ(p->option['s'], 2);
  EXPECT_EQ(p->option['c'], 0) << "a value that is no number reads 0";
  EXPECT_EQ(p->option['f'], 1);
  EXPECT_EQ(p->option['j'], 1);
  EXPECT_EQ(p->option['w'], -1);
  EXPECT_EQ(p->option[0], -1);
  EXPECT_EQ(p->option[254], -1);
  EXPECT_EQ(p->option[255], 0);
  EXPECT_STREQ(p->p_text, "hello");
  EXPECT_STREQ(p->e_text, "notes.txt");

  // Names past the 31st are ignored; a value may begin with '-'.
  std::string many = "-c -1";
  for (int i = 0; i < 40; i++) many += " n" + std::to_string(i);
  p = extract_parameters(many.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name_count, EXPORT_NAMES_KEPT);
  EXPECT_STREQ(p->name[30], "n30");
  EXPECT_EQ(p->option['c'], -1);
}

TEST(ExportParameters, BadOptionsAndNamesThatLeaveTheirFolderAreRefused) {
  export_machine m;
  // clang-format off
  const std::string refused[] = {
      "out -",            // no letter
      "out -1",           // a digit
      "out -A 1",         // upper case
      "out -i",           // no value
      "../out",           // the output name climbs out
      "/tmp/out",         // absolute
      "out a/../../b.kn", // a further cart climbs out
      "out ~/b.kn",       // the home folder
      "out C:b.kn",       // a drive
      "out -e ../secret", // the extra file
      "out -e \\etc\\passwd",
      "out -e " + std::string(EXPORT_TEXT_SIZE, 'e'),   // cut, it would name another file
      std::string(EXPORT_NAME_SIZE, 'o'),               // the output name too
      "out " + std::string(EXPORT_NAME_SIZE, 'c'),      // a further cart too
  };
  // clang-format on
  for (const std::string &text : refused) {
    SCOPED_TRACE(text.substr(0, 24));
    int result = 0;
    EXPECT_EQ(export_lines(text.c_str(), &result), std::vector<std::string>{"bad argument"});
    EXPECT_EQ(result, 1);
  }
  EXPECT_EQ(tree_of(m.root), std::vector<std::string>{}) << "nothing was written";
  for (const std::string &text :
       {std::string("out a..b.kn"), std::string("sub/out"), std::string("out ..hidden"),
        std::string("out -p ../text"), "out -e " + std::string(EXPORT_TEXT_SIZE - 1, 'e'),
        "out " + std::string(EXPORT_NAME_SIZE - 1, 'c')}) {
    SCOPED_TRACE(text.substr(0, 24));
    EXPECT_NE(extract_parameters(text.c_str()), nullptr);
  }
}

// ---- Refused exports ------------------------------------------------------------------

TEST(Export, RefusalsWriteNothing) {
  // clang-format off
  const struct {
    const char *arguments;
    std::function<void()> setup;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}, {"no output file"}},
      {"-i 3", {}, {"no output file"}},
      {".kn", {}, {"no output file"}},  // no game name
      {"out", [] { brel_destroy_bitmap(pitem[0]->label); pitem[0]->label = nullptr; },
       {"no icon found", "please capture a label or use -i"}},
      {"out -e missing.txt", {}, {"** missing.txt not found"}},
      {"out", [] { cpod_delete_item(pstate.data_pod, 7); }, {"no player runtimes in data.pod"}},
      // The runtimes pod takes what data.pod's budget had left after start-up.
      {"out", [] { data_pod_budget_left = 0; }, {"no player runtimes in data.pod"}},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    export_machine m;
    if (c.setup) c.setup();
    int result = 0;
    EXPECT_EQ(export_lines(c.arguments, &result), c.lines);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tree_of(m.root), std::vector<std::string>{});
  }
}

// What reading the runtimes pod and its framework pod takes from a budget,
// as the export reads them.
int64_t runtimes_spend() {
  const int64_t plenty = int64_t(1) << 40;
  cpod_budget_scope scope(cpod_budget_scope::resumed{plenty});
  cbuffer *item = static_cast<cbuffer *>(cpod_get_item(pstate.data_pod, 7, CPOD_FILE));
  item->position = 0;
  cpod *runtimes = brel_load_pod_file("", item);
  cbuffer *framework = static_cast<cbuffer *>(cpod_get_item(runtimes, 5, CPOD_FILE));
  framework->position = 0;
  brel_destroy_pod(brel_load_pod_file("", framework));
  brel_destroy_pod(runtimes);
  item->position = 0;
  return plenty - cpod_budget_left();
}

// The runtimes and the framework take what data.pod's budget had left; the
// game's graphics are a copy of the player's own, in memory, and are never
// cut by that budget. A framework that does not read whole is a fault.
TEST(Export, TheRuntimesTakeWhatIsLeftAndTheGraphicsAreCopiedWhole) {
  const struct {
    int64_t more;  // beyond what the runtimes and the framework take
    bool whole;
  } cases[] = {{0, true}, {-1, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.more);
    export_machine m;
    const int64_t spend = runtimes_spend();
    ASSERT_GT(spend, 0);
    data_pod_budget_left = spend + c.more;
    int result = 0;
    const auto lines = export_lines("out", &result);
    ASSERT_FALSE(lines.empty());
    const std::string fw = m.path("out.bin/out.app/Contents/Frameworks/SDL2.framework/SDL2");
    if (c.whole) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(lines.back(), "ok");
      EXPECT_TRUE(fs::exists(fw));
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_NE(std::find(lines.begin(), lines.end(), "could not read SDL2.framework"), lines.end());
      EXPECT_EQ(lines.back(), "export incomplete: 1 faults");
      EXPECT_FALSE(fs::exists(fw));
    }
    // The exported data.pod's graphics pod holds every item of the player's.
    cpod *pod = brel_load_pod(m.path("out.bin/linux/data.pod").c_str());
    ASSERT_NE(pod, nullptr);
    cbuffer *gfx_item = static_cast<cbuffer *>(cpod_get_item(pod, 1, CPOD_FILE));
    ASSERT_NE(gfx_item, nullptr);
    gfx_item->position = 0;
    cpod *gfx = brel_load_pod_file("", gfx_item);
    ASSERT_NE(gfx, nullptr);
    EXPECT_EQ(gfx->items, pstate.system_gfx->items);
    EXPECT_EQ(brel_bytes_left(gfx_item), 0);
    brel_destroy_pod(gfx);
    brel_destroy_pod(pod);
  }
}

TEST(Export, SixteenCartsAreTheMostAndMissingFurtherCartsStopTheExport) {
  export_machine m;
  std::string names = "out";
  for (int i = 1; i < 16; i++) {
    write_cart(m.path("c" + std::to_string(i) + ".kn"), "cart " + std::to_string(i));
    names += " c" + std::to_string(i) + ".kn";
  }
  int result = 0;
  auto lines = export_lines(names + " c1.kn", &result);
  EXPECT_EQ(lines, std::vector<std::string>{"too many carts! max: 16"});
  EXPECT_EQ(result, 1);

  lines = export_lines(names, &result);
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "exporting 16 carts");
  EXPECT_EQ(lines.back(), "ok");
  cpod *pod = brel_load_pod(m.path("out.bin/linux/data.pod").c_str());
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->items, 3 + 16);
  EXPECT_EQ(item_names(pod)[18], "c15.kn");
  brel_destroy_pod(pod);

  // A further cart that is not there: the export folder is made, nothing in it.
  fs::remove_all(m.path("out.bin"));
  lines = export_lines("out c1.kn gone.kn", &result);
  EXPECT_EQ(lines, (std::vector<std::string>{"exporting 3 carts", "", "out.bin", "** gone.kn not found"}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(tree_of(m.path("out.bin")), std::vector<std::string>{});
}

TEST(Export, CodeThatDoesNotFitStopsTheExport) {
  export_machine m;
  // 40,000 characters of noise do not compress into the code area.
  std::string noise;
  uint32_t seed = 1;
  for (int i = 0; i < 40000; i++) {
    seed = seed * 1103515245 + 12345;
    noise += char('a' + (seed >> 16) % 26);
  }
  write_file(m.path("big.kn"),
             "kirna cartridge // www.kirna.example\nversion 35\n__lua__\n--" + noise + "\n");
  int result = 0;
  EXPECT_EQ(export_lines("out big.kn", &result),
            (std::vector<std::string>{"exporting 2 carts", "", "out.bin", "failed: code block too large",
                                      "  (cart #1)", ""}));
  EXPECT_EQ(result, 1);
  std::snprintf(pitem[0]->code, KIRNA_CODE_CAPACITY, "--%s", noise.c_str());
  EXPECT_EQ(export_lines("out", &result),
            (std::vector<std::string>{"out.bin", "failed: code block too large"}));
  EXPECT_EQ(result, 1);
}

// ---- A whole export -----------------------------------------------------------------

TEST(Export, OneCartMakesFourPlatformFoldersAndFourArchives) {
  export_machine m;
  write_file(m.path("notes.txt"), "read me");
  int result = 1;
  const auto lines = export_lines("mygame -e notes.txt", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"mygame.bin", "mygame.bin/windows", "mygame.bin/linux",
                                      "mygame.bin/mygame.app", "mygame.bin/raspi", "mygame_windows.zip",
                                      "mygame_linux.zip", "mygame_osx.zip", "mygame_raspi.zip", "ok"}));
  const std::string fw = "mygame.app/Contents/Frameworks/SDL2.framework/";
  const std::vector<std::string> expected = {
      "linux/",
      "linux/data.pod",
      "linux/mygame",
      "linux/mygame.png",
      "linux/notes.txt",
      "mygame.app/",
      "mygame.app/Contents/",
      "mygame.app/Contents/Frameworks/",
      fw,
      fw + "Headers/",
      fw + "Headers/SDL.h",
      fw + "SDL2",
      fw + "Versions/",
      fw + "Versions/A/",
      fw + "Versions/A/Headers/",
      fw + "Versions/A/Headers/SDL.h",
      fw + "Versions/A/SDL2",
      fw + "Versions/A/_CodeSignature/",
      fw + "Versions/A/_CodeSignature/CodeResources",
      fw + "Versions/Current/",
      fw + "Versions/Current/Headers/",
      fw + "Versions/Current/Headers/SDL.h",
      fw + "Versions/Current/SDL2",
      fw + "Versions/Current/_CodeSignature/",
      fw + "Versions/Current/_CodeSignature/CodeResources",
      "mygame.app/Contents/Info.plist",
      "mygame.app/Contents/MacOS/",
      "mygame.app/Contents/MacOS/data.pod",
      "mygame.app/Contents/MacOS/mygame",
      "mygame.app/Contents/Resources/",
      "mygame.app/Contents/Resources/mygame.icns",
      "mygame.app/notes.txt",
      "mygame_linux.zip",
      "mygame_osx.zip",
      "mygame_raspi.zip",
      "mygame_windows.zip",
      "raspi/",
      "raspi/data.pod",
      "raspi/mygame",
      "raspi/mygame.png",
      "raspi/mygame_64",
      "raspi/mygame_dyn",
      "raspi/notes.txt",
      "windows/",
      "windows/SDL2.dll",
      "windows/data.pod",
      "windows/mygame.exe",
      "windows/notes.txt",
  };
  EXPECT_EQ(tree_of(m.path("mygame.bin")), expected);

  // The players, as the runtimes pod holds them, executable.
  const std::string bin = m.path("mygame.bin/");
  for (const char *exe : {"windows/mygame.exe", "linux/mygame", "mygame.app/Contents/MacOS/mygame",
                          "raspi/mygame", "raspi/mygame_dyn", "raspi/mygame_64"}) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(mode_of(bin + exe), 0775u);
  }
  EXPECT_EQ(read_file(bin + "linux/mygame"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(bin + "raspi/mygame_dyn"), "pi dynamic");
  EXPECT_EQ(read_file(bin + "windows/SDL2.dll"), "dll");
  EXPECT_EQ(mode_of(bin + "windows/SDL2.dll") & 0111, 0u);
  EXPECT_EQ(read_file(bin + "raspi/notes.txt"), "read me");
  // The framework binary above 1 MiB is executable; the rest is not.
  EXPECT_EQ(mode_of(bin + fw + "Versions/A/SDL2"), 0755u);
  EXPECT_EQ(mode_of(bin + fw + "Headers/SDL.h") & 0111, 0u);
  EXPECT_EQ(read_file(bin + fw + "Headers/SDL.h"), "header");
  EXPECT_FALSE(fs::exists(m.path("escaped")));
  EXPECT_FALSE(fs::exists("/tmp/escaped"));
  // The Windows player carries the icon; the rest of it is as it was.
  const std::string exe = read_file(bin + "windows/mygame.exe");
  const std::string stand_in = windows_player();
  ASSERT_EQ(exe.size(), stand_in.size());
  EXPECT_EQ(exe.substr(0, 100), stand_in.substr(0, 100));
  EXPECT_NE(exe.substr(100, WINDOWS_ICON_BLOCK), stand_in.substr(100, WINDOWS_ICON_BLOCK));
  EXPECT_EQ(exe.substr(100 + WINDOWS_ICON_BLOCK), stand_in.substr(100 + WINDOWS_ICON_BLOCK));
  EXPECT_EQ(read_file(bin + "mygame.app/Contents/Resources/mygame.icns").size(), size_t(ICNS_FILE_SIZE));
  EXPECT_EQ(read_file(bin + "mygame.app/Contents/Info.plist"), plist_text("mygame"));

  // Every data.pod is the same pod: boot cart, graphics, font, working cart.
  const std::string pod_bytes = read_file(bin + "linux/data.pod");
  for (const char *copy : {"windows/data.pod", "raspi/data.pod", "mygame.app/Contents/MacOS/data.pod"})
    EXPECT_EQ(read_file(bin + copy), pod_bytes) << copy;
  cpod *pod = brel_load_pod((bin + "linux/data.pod").c_str());
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(item_names(pod), (std::vector<std::string>{"", "", "", "mygame.kn"}));
  cbuffer *boot = static_cast<cbuffer *>(cpod_get_item(pod, 0, CPOD_FILE));
  boot->position = 0;
  kirna_cart *boot_cart = brel_load_kirna_cart_from_file(boot, 0);
  ASSERT_NE(boot_cart, nullptr);
  EXPECT_STREQ(boot_cart->code, "-- boot");
  brel_destroy_kirna_cart(boot_cart);
  kirna_cart *working = brel_create_kirna_cart();
  const cbuffer *image = static_cast<cbuffer *>(cpod_get_item(pod, 3, CPOD_FILE));
  ASSERT_EQ(image->length, CART_IMAGE_SIZE);
  EXPECT_EQ(load_kirna_cart_32k(working, image->data), 0);
  EXPECT_STREQ(working->code, "printh(\"working\")");
  brel_destroy_kirna_cart(working);
  // The graphics carry the game's name as title and its icon.
  cbuffer *gfx_file = static_cast<cbuffer *>(cpod_get_item(pod, 1, CPOD_FILE));
  gfx_file->position = 0;
  cpod *gfx = brel_load_pod_file("", gfx_file);
  ASSERT_NE(gfx, nullptr);
  const cbuffer *title = static_cast<cbuffer *>(cpod_get_item(gfx, 4, CPOD_FILE));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(title->data), size_t(title->length)),
            std::string("mygame", 7));
  const cbitmap *icon = static_cast<cbitmap *>(cpod_get_item(gfx, 6, CPOD_BITMAP));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(pixel(icon, 0, 0), colour(0)) << "the label's colour 0, opaque";
  EXPECT_EQ(pixel(icon, 127, 127), colour(14));
  brel_destroy_pod(gfx);
  brel_destroy_pod(pod);
  // The player's own graphics are untouched.
  const cbuffer *own = static_cast<cbuffer *>(cpod_get_item(pstate.system_gfx, 4, CPOD_FILE));
  EXPECT_NE(std::string(reinterpret_cast<const char *>(own->data)), "mygame");
}

TEST(Export, ArchivesHoldEachFolderWithUnixAttributes) {
  export_machine m;
  int result = 1;
  export_lines("mygame", &result);
  ASSERT_EQ(result, 0);
  const std::string bin = m.path("mygame.bin/");
  const uint32_t FILE = 0100644u << 16, EXEC = 0100775u << 16, DIR = 0775u << 16 | 0x10;
  const std::map<std::string, std::map<std::string, uint32_t>> archives = {
      {"mygame_windows.zip",
       {{"mygame_windows/data.pod", FILE},
        {"mygame_windows/mygame.exe", EXEC},
        {"mygame_windows/SDL2.dll", FILE}}},
      {"mygame_linux.zip",
       {{"mygame_linux/data.pod", FILE}, {"mygame_linux/mygame", EXEC}, {"mygame_linux/mygame.png", FILE}}},
      {"mygame_raspi.zip",
       {{"mygame_raspi/data.pod", FILE},
        {"mygame_raspi/mygame", EXEC},
        {"mygame_raspi/mygame_dyn", EXEC},
        {"mygame_raspi/mygame_64", EXEC},
        {"mygame_raspi/mygame.png", FILE}}},
  };
  for (const auto &archive : archives) {
    SCOPED_TRACE(archive.first);
    const auto entries = zip_entries(bin + archive.first);
    std::map<std::string, uint32_t> attributes;
    for (const auto &e : entries) {
      attributes[e.first] = e.second.attributes;
      EXPECT_EQ(e.second.opsys, ZIP_OPSYS_UNIX) << e.first;
      EXPECT_EQ(e.second.made_by, 0x031E) << e.first;
    }
    EXPECT_EQ(attributes, archive.second);
  }
  // The bundle: folders as entries of their own, the tree under "mygame.app/".
  const auto bundle = zip_entries(bin + "mygame_osx.zip");
  const std::string fw = "mygame.app/Contents/Frameworks/SDL2.framework/";
  const std::map<std::string, uint32_t> some = {
      {"mygame.app/Contents/", DIR},
      {"mygame.app/Contents/MacOS/mygame", EXEC},
      {"mygame.app/Contents/MacOS/data.pod", FILE},
      {"mygame.app/Contents/Info.plist", FILE},
      {"mygame.app/Contents/Resources/mygame.icns", FILE},
      {fw + "Versions/Current/SDL2", EXEC},  // no '.' in its name
      {fw + "Versions/A/_CodeSignature/", DIR},
  };
  for (const auto &e : some) {
    SCOPED_TRACE(e.first);
    ASSERT_EQ(bundle.count(e.first), 1u);
    EXPECT_EQ(bundle.at(e.first).attributes, e.second);
    EXPECT_EQ(bundle.at(e.first).made_by, 0x031E);
  }
  EXPECT_EQ(bundle.size(), 25u);
  EXPECT_EQ(zip_text(bin + "mygame_osx.zip", "mygame.app/Contents/Info.plist"), plist_text("mygame"));
  EXPECT_EQ(zip_text(bin + "mygame_linux.zip", "mygame_linux/mygame"), "#!/bin/sh\n");

  // Exporting again replaces each archive instead of adding to it.
  const std::string before = read_file(bin + "mygame_linux.zip");
  export_lines("mygame", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(zip_entries(bin + "mygame_linux.zip").size(), 3u);
  EXPECT_EQ(zip_entries(bin + "mygame_osx.zip").size(), 25u);
  EXPECT_EQ(read_file(bin + "mygame_linux.zip").size(), before.size());
}

// A file exported over another user's keeps that user as its owner and
// group where the exporter may give them (root), and with them its set-id
// bits: root's export never leaves a set-user-root file where the user's
// set-user one was. The archives too, which the archive library would
// otherwise write. Only root can give a file away; another user skips.
TEST(Export, AnExportOverAnotherUsersFilesKeepsTheirOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  export_machine m;
  int result = 1;
  export_lines("mygame", &result);
  ASSERT_EQ(result, 0);
  constexpr uid_t STRANGER = 4242;  // neither root nor a user the tests run as
  const std::vector<std::string> files = {m.path("mygame.bin/mygame_linux.zip"),
                                          m.path("mygame.bin/linux/data.pod")};
  for (const std::string &file : files) {
    ASSERT_EQ(chown(file.c_str(), STRANGER, STRANGER), 0) << file;
    ASSERT_EQ(chmod(file.c_str(), 04755), 0) << file;
  }
  export_lines("mygame", &result);
  EXPECT_EQ(result, 0);
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, STRANGER);
    EXPECT_EQ(st.st_gid, STRANGER);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
  }
  const auto entries = zip_entries(files[0]);
  EXPECT_EQ(entries.size(), 3u);
  for (const auto &e : entries) EXPECT_EQ(e.second.made_by, 0x031E) << e.first;
}

// A user who owns a platform folder swaps it for a link to another folder
// (root's) while root exports over the user's player: the player lands, and
// is made executable, in the folder the exporter opened, with the owner of
// the player that folder held; the other folder's file of that name keeps
// its content and mode, and no temporary file is left in it. Only root can
// give a file away: as another user the owner is not checked, and named.
TEST(Export, AFolderSwappedForALinkMidExportLeavesTheOtherFolderAlone) {
  const bool root = geteuid() == 0;
  constexpr uid_t USER = 65534;
  export_machine m;
  int result = 1;
  export_lines("mygame", &result);
  ASSERT_EQ(result, 0);
  const std::string folder = m.path("mygame.bin/linux"), other = m.path("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  write_file(other + "/mygame", "root's");
  ASSERT_EQ(chmod((other + "/mygame").c_str(), 0600), 0);
  ASSERT_EQ(chmod((folder + "/mygame").c_str(), 0700), 0);
  if (root) {
    ASSERT_EQ(chown(folder.c_str(), USER, USER) | chown((folder + "/mygame").c_str(), USER, USER), 0);
  }
  folder_swap swap(folder, other);
  swap.only_for = "mygame";
  export_lines("mygame", &result);
  ASSERT_TRUE(swap.swapped());
  EXPECT_EQ(read_file(other + "/mygame"), "root's");
  EXPECT_EQ(mode_of(other + "/mygame"), 0600u);
  for (const auto &entry : fs::directory_iterator(other))
    EXPECT_NE(entry.path().filename().string().rfind(".mygame.", 0), 0u)
        << "a temporary file: " << entry.path();
  EXPECT_EQ(read_file(swap.aside() + "/mygame"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(swap.aside() + "/mygame"), 0775u);
  struct stat st {};
  ASSERT_EQ(stat((swap.aside() + "/mygame").c_str(), &st), 0);
  if (root) EXPECT_EQ(st.st_uid, USER) << "the owner of the player replaced";
  else std::printf("row that needs root, skipped as uid %u: the owner handed on\n", unsigned(geteuid()));
}

TEST(Export, NamesOfTheCartsInTheDataPod) {
  const struct {
    const char *working;  // the working cart's file name
    const char *arguments;
    std::vector<std::string> names;
  } cases[] = {
      {"mygame.kn.png", "out", {"", "", "", "mygame.kn"}},
      {"mygame.kn", "out", {"", "", "", "mygame.kn"}},
      {"shot.PNG", "out", {"", "", "", "shot.PNG"}},  // only ".png" is left off
      {"mygame.kn", "out a.kn sub/b.kn.png", {"", "", "", "mygame.kn", "a.kn", "b.kn.png"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    export_machine m;
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s/carts/%s", m.root.c_str(),
                  c.working);
    write_cart(m.path("a.kn"), "a");
    fs::create_directories(m.path("sub"));
    write_cart(m.path("b.kn"), "b");
    // A PNG cart: the text cart saved by the PNG writer.
    kirna_cart *b = brel_load_kirna_cart(m.path("b.kn").c_str());
    ASSERT_NE(b, nullptr);
    uint8_t image[CART_IMAGE_SIZE];
    ASSERT_EQ(save_kirna_cart_32k(b, image), 0);
    ASSERT_EQ(write_kirna_cart_png(b, image, m.path("sub/b.kn.png").c_str()), 0);
    brel_destroy_kirna_cart(b);
    int result = 1;
    export_lines(c.arguments, &result);
    EXPECT_EQ(result, 0);
    cpod *pod = brel_load_pod(m.path("out.bin/raspi/data.pod").c_str());
    EXPECT_EQ(item_names(pod), c.names);
    if (pod && pod->items == 6) {
      kirna_cart *cart = brel_create_kirna_cart();
      const cbuffer *item = static_cast<cbuffer *>(cpod_get_item(pod, 5, CPOD_FILE));
      load_kirna_cart_32k(cart, item->data);
      EXPECT_NE(std::strstr(cart->code, "printh(\"b\")"), nullptr) << cart->code;
      brel_destroy_kirna_cart(cart);
    }
    brel_destroy_pod(pod);
  }
}

TEST(Export, OutputNamesWithFoldersAndDots) {
  export_machine m;
  int result = 1;
  // The export folder goes below the output name's folder, made as needed.
  export_lines("games/new/mygame", &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::is_regular_file(m.path("games/new/mygame.bin/linux/mygame")));
  // With the export option set, the output name's folder stands alone
  // (relative to the current folder, which the export option keeps).
  app.export_target[0] = 'x';
  const fs::path cwd = fs::current_path();
  fs::current_path(m.root);
  export_lines("elsewhere/game", &result);
  fs::current_path(cwd);
  app.export_target[0] = 0;
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::is_regular_file(m.path("elsewhere/game.bin/raspi/game_64")));

  // A game name with a '.' still gets executable players on disk, but its
  // Linux and Raspberry Pi players are not marked executable in the archives.
  export_lines("my.game.v2", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(mode_of(m.path("my.game.bin/linux/my.game")), 0775u);
  const auto linux_zip = zip_entries(m.path("my.game.bin/my.game_linux.zip"));
  ASSERT_EQ(linux_zip.count("my.game_linux/my.game"), 1u);
  EXPECT_EQ(linux_zip.at("my.game_linux/my.game").attributes, 0100644u << 16);
  const auto raspi_zip = zip_entries(m.path("my.game.bin/my.game_raspi.zip"));
  ASSERT_EQ(raspi_zip.count("my.game_raspi/my.game_64"), 1u);
  EXPECT_EQ(raspi_zip.at("my.game_raspi/my.game_64").attributes, 0100644u << 16);
  const auto windows_zip = zip_entries(m.path("my.game.bin/my.game_windows.zip"));
  EXPECT_EQ(windows_zip.at("my.game_windows/my.game.exe").attributes, 0100775u << 16);
}

TEST(Export, FilesThatCannotBeWrittenAreReportedAndTheExportGoesOn) {
  export_machine m;
  // A folder where the Windows SDL library and the Linux icon go; the
  // runtimes pod lacks its Mac player (an "empty" file stands in).
  fs::create_directories(m.path("mygame.bin/windows/SDL2.dll"));
  fs::create_directories(m.path("mygame.bin/linux/mygame.png"));
  cpod_delete_item(pstate.data_pod, 7);
  cpod_add_item(pstate.data_pod, CPOD_FILE, runtimes_pod(false));

  int result = 0;
  log_capture log;
  const auto lines = export_lines("mygame", &result);
  EXPECT_EQ(result, 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "could not write SDL2.dll"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "could not write mygame.png"), lines.end());
  EXPECT_EQ(lines.back(), "export incomplete: 2 faults");
  // Each icon's PNG is logged as every PNG the player writes, with its result.
  const std::vector<std::string> logged = log.lines_from("brel_save_png");
  const std::string bin = m.path("mygame.bin/");
  EXPECT_EQ(logged, (std::vector<std::string>{"brel_save_png result: 79  file: " + bin + "linux/mygame.png",
                                              "brel_save_png result: 0  file: " + bin + "raspi/mygame.png"}));
  // Everything else was written, the archives too.
  EXPECT_TRUE(fs::is_regular_file(m.path("mygame.bin/windows/mygame.exe")));
  EXPECT_EQ(read_file(m.path("mygame.bin/mygame.app/Contents/MacOS/mygame")), "empty");
  EXPECT_EQ(zip_entries(m.path("mygame.bin/mygame_raspi.zip")).size(), 5u);
}

// ---- Icon ----------------------------------------------------------------------------

struct icon_case {
  cbitmap *icon = brel_create_bitmap(128, 128, 32);
  ~icon_case() { brel_destroy_bitmap(icon); }
};

TEST(ExportIcon, FromTheLabelWithATransparentColour) {
  shell_machine machine;
  icon_case c;
  kirna_cart *cart = pitem[0];
  cart->label = brel_create_bitmap(128, 128, 8);
  cart->label->rows[5][7] = 9;
  // Without -c every pixel is opaque, colour 0 included.
  build_export_icon(c.icon, cart, extract_parameters("out"), system_palette());
  EXPECT_EQ(pixel(c.icon, 0, 0), colour(0));
  EXPECT_EQ(pixel(c.icon, 7, 5), colour(9));
  // With -c 0 colour 0 is transparent black.
  build_export_icon(c.icon, cart, extract_parameters("out -c 0"), system_palette());
  EXPECT_EQ(pixel(c.icon, 0, 0), 0u);
  EXPECT_EQ(pixel(c.icon, 7, 5), colour(9));
  // A label all of colour 0 with -c 0: transparent, and no shadow either.
  cart->label->rows[5][7] = 0;
  build_export_icon(c.icon, cart, extract_parameters("out -c 0"), system_palette());
  generate_shadow(c.icon);
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) ASSERT_EQ(pixel(c.icon, x, y), 0u) << x << "," << y;
}

TEST(ExportIcon, FromSpritesStretchedByTheirSize) {
  shell_machine machine;
  icon_case c;
  cbitmap *sheet = pitem[0]->gfx_bitmap;
  // Sprites 16, 17, 32 and 33 in colours 1-4, one pixel of 0 in sprite 16;
  // sprite 18 beside them in colour 5.
  const struct { int sprite, colour; } sprites[] = {{16, 1}, {17, 2}, {32, 3}, {33, 4}, {18, 5}};
  for (const auto &s : sprites)
    brel_rectfill(sheet, 8 * (s.sprite % 16), 8 * (s.sprite / 16), 8 * (s.sprite % 16) + 7,
                  8 * (s.sprite / 16) + 7, uint32_t(s.colour));
  sheet->rows[8][0] = 0;

  // -s 2 -i 16: the 16 x 16 block stretched to 112 x 112 at (8, 8).
  build_export_icon(c.icon, pitem[0], extract_parameters("out -s 2 -i 16"), system_palette());
  EXPECT_EQ(pixel(c.icon, 7, 60), 0u) << "the 8-pixel frame is transparent";
  EXPECT_EQ(pixel(c.icon, 8, 8), 0u) << "colour 0 of sprite 16 is transparent";
  EXPECT_EQ(pixel(c.icon, 20, 20), colour(1));
  EXPECT_EQ(pixel(c.icon, 100, 20), colour(2));
  EXPECT_EQ(pixel(c.icon, 20, 100), colour(3));
  EXPECT_EQ(pixel(c.icon, 119, 119), colour(4));
  EXPECT_EQ(pixel(c.icon, 120, 119), 0u);
  // -c 1 makes colour 1 transparent and colour 0 opaque.
  build_export_icon(c.icon, pitem[0], extract_parameters("out -s 2 -i 16 -c 1"), system_palette());
  EXPECT_EQ(pixel(c.icon, 20, 20), 0u);
  EXPECT_EQ(pixel(c.icon, 8, 8), colour(0));

  // Size 4 fills the icon, size 3 leaves a 4-pixel frame, size 1 an 8-pixel one.
  build_export_icon(c.icon, pitem[0], extract_parameters("out -s 4 -i 17"), system_palette());
  EXPECT_EQ(pixel(c.icon, 0, 0), colour(2));
  EXPECT_EQ(pixel(c.icon, 127, 0), 0u) << "sprite 20 is empty";
  build_export_icon(c.icon, pitem[0], extract_parameters("out -s 3 -i 17"), system_palette());
  EXPECT_EQ(pixel(c.icon, 3, 4), 0u);
  EXPECT_EQ(pixel(c.icon, 4, 4), colour(2));
  build_export_icon(c.icon, pitem[0], extract_parameters("out -i 18"), system_palette());
  EXPECT_EQ(pixel(c.icon, 7, 7), 0u);
  EXPECT_EQ(pixel(c.icon, 8, 8), colour(5));
  EXPECT_EQ(pixel(c.icon, 119, 119), colour(5));
  EXPECT_EQ(pixel(c.icon, 120, 120), 0u);
  // Sprite numbers off the sheet and huge sizes draw what the sheet has, or nothing.
  build_export_icon(c.icon, pitem[0], extract_parameters("out -i 5000 -s 9999"), system_palette());
  EXPECT_EQ(pixel(c.icon, 64, 64), 0u);
  build_export_icon(c.icon, pitem[0], extract_parameters("out -i -3"), system_palette());
  EXPECT_EQ(pixel(c.icon, 64, 64), 0u);
}

TEST(ExportIcon, BlocksPastTheSheetStretchTheirWholeArea) {
  shell_machine machine;
  icon_case c;
  cbitmap *sheet = pitem[0]->gfx_bitmap;
  brel_rectfill(sheet, 0, 0, 127, 127, 7u);
  // -s 16: the whole sheet fills the 112-pixel square.
  build_export_icon(c.icon, pitem[0], extract_parameters("out -i 0 -s 16"), system_palette());
  EXPECT_EQ(pixel(c.icon, 119, 60), colour(7));
  // -s 17: the 136-pixel area, its last 8 columns and rows off the sheet
  // (colour 0), stretched to 112: the sheet fills 105 of them.
  const struct {
    const char *options;
    int32_t x, y;
    uint32_t want;
  } cases[] = {
      {"out -i 0 -s 17", 112, 60, colour(7)},
      {"out -i 0 -s 17", 113, 60, 0},
      {"out -i 0 -s 17", 60, 113, 0},
      {"out -i 0 -s 17 -c 5", 113, 113, colour(0)},
      {"out -i 0 -s 17 -c 5", 120, 60, 0},
      {"out -i 0 -s 17 -c 5", 7, 60, 0},
      {"out -i 0 -s 1000 -c 5", 9, 9, colour(7)},
      {"out -i 0 -s 1000 -c 5", 10, 9, colour(0)},
      {"out -i 0 -s 2147483647 -c 5", 8, 8, colour(0)},
  };
  for (const auto &k : cases) {
    build_export_icon(c.icon, pitem[0], extract_parameters(k.options), system_palette());
    EXPECT_EQ(pixel(c.icon, k.x, k.y), k.want) << k.options << " at " << k.x << "," << k.y;
  }
  build_export_icon(c.icon, pitem[0], extract_parameters("out -i 0 -s 17"), system_palette());
  int32_t opaque = 0;
  for (int32_t x = 0; x < 128; x++) opaque += pixel(c.icon, x, 60) != 0;
  EXPECT_EQ(opaque, 105);

  // Every size and sprite against the whole area made and stretched by the
  // blitter, on a sheet of mixed colours.
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) sheet->rows[y][x] = uint8_t((x * 7 + y * 13 + x * y) % 16);
  cbitmap *colours = brel_create_bitmap(128, 128, 8), *mask = brel_create_bitmap(128, 128, 8);
  cbitmap *want = brel_create_bitmap(128, 128, 32);
  for (int32_t blocks = 1; blocks <= 40; blocks++)
    for (int32_t sprite : {0, 17, 255, 300, -20}) {
      const int32_t side = 8 * blocks;
      const int32_t margin = blocks == 4 ? 0 : blocks == 3 || blocks == 5 ? 4 : 8;
      const int32_t drawn = 128 - 2 * margin;
      cbitmap *area = brel_create_bitmap(side, side, 8);
      brel_blit(sheet, area, 8 * (sprite & 15), 8 * (sprite >> 4), 0, 0, side, side);
      brel_clear_bitmap(colours);
      brel_clear_bitmap(mask);
      brel_stretch_blit(area, colours, margin, margin, drawn, drawn, 0);
      for (int32_t y = 0; y < side; y++)
        for (int32_t x = 0; x < side; x++) area->rows[y][x] = area->rows[y][x] != 3;
      brel_stretch_blit(area, mask, margin, margin, drawn, drawn, 0);
      kirna_convert_bitmap(colours, want, system_palette()->rgb);
      const std::string options = "out -c 3 -s " + std::to_string(blocks) + " -i " + std::to_string(sprite);
      build_export_icon(c.icon, pitem[0], extract_parameters(options.c_str()), system_palette());
      for (int32_t y = 0; y < 128; y++)
        for (int32_t x = 0; x < 128; x++) {
          const uint32_t expected = mask->rows[y][x] ? pixel(want, x, y) | 0xFF000000u : 0;
          ASSERT_EQ(pixel(c.icon, x, y), expected) << options << " at " << x << "," << y;
        }
      brel_destroy_bitmap(area);
    }
  brel_destroy_bitmap(colours);
  brel_destroy_bitmap(mask);
  brel_destroy_bitmap(want);
}

TEST(ExportIcon, ShadowIsTheSilhouetteBlurredTwoPixelsDownRight) {
  icon_case c;
  // A fully opaque icon is left as it is.
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) set_pixel(c.icon, x, y, 0xFF000000u | uint32_t(x * 128 + y));
  generate_shadow(c.icon);
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) ASSERT_EQ(pixel(c.icon, x, y), 0xFF000000u | uint32_t(x * 128 + y));

  // One opaque pixel at (10, 10): no shadow pixel is darker than (12, 12).
  brel_clear_bitmap(c.icon);
  set_pixel(c.icon, 10, 10, 0xFF123456u);
  set_pixel(c.icon, 12, 12, 0x00FFFFFFu);  // transparent: keeps only bits 0x100820
  generate_shadow(c.icon);
  int32_t total = 0;
  for (int dy = -5; dy <= 5; dy++)
    for (int dx = -5; dx <= 5; dx++) total += 2048 / std::max(dx * dx + dy * dy, 1);
  EXPECT_EQ(pixel(c.icon, 12, 12), uint32_t(80 * 2048 / total) << 24 | 0x100820u);
  EXPECT_EQ(pixel(c.icon, 10, 10), 0xFF123456u);
  for (int32_t y = 4; y <= 20; y++)
    for (int32_t x = 4; x <= 20; x++)
      if (!(x == 12 && y == 12) && !(x == 10 && y == 10)) {
        EXPECT_LE(pixel(c.icon, x, y) >> 24, pixel(c.icon, 12, 12) >> 24) << x << "," << y;
      }
  EXPECT_GT(pixel(c.icon, 13, 13) >> 24, 0u);
  EXPECT_LT(pixel(c.icon, 13, 13) >> 24, pixel(c.icon, 12, 12) >> 24);
  EXPECT_EQ(pixel(c.icon, 18, 12), 0u) << "beyond five pixels of (12, 12)";
  EXPECT_EQ(pixel(c.icon, 6, 6), 0u) << "the shadow falls down and right";
}

TEST(ExportIcon, IcnsLayout) {
  icon_case c;
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) set_pixel(c.icon, x, y, uint32_t(x) << 16 | uint32_t(y) << 8 | 0x5A);
  set_pixel(c.icon, 3, 0, 0x01AABBCCu);
  std::vector<uint8_t> b(ICNS_FILE_SIZE);
  build_icns(c.icon, b.data());
  auto be32 = [&](size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | b[at + 2] << 8 | b[at + 3];
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "icns");
  EXPECT_EQ(be32(4), 65948u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "it32");
  EXPECT_EQ(be32(12), 49548u);
  EXPECT_EQ(be32(16), 0u);
  // Plane rows: 0x7F, then 128 values; red, green, blue planes of 129 x 128 bytes.
  const size_t red = 20, green = red + 129 * 128, blue = green + 129 * 128;
  EXPECT_EQ(b[red], 0x7F);
  EXPECT_EQ(b[red + 1 + 5], 5) << "red of (5, 0)";
  EXPECT_EQ(b[red + 1 + 3], 0xAA);
  EXPECT_EQ(b[green + 129 * 9], 0x7F);
  EXPECT_EQ(b[green + 129 * 9 + 1 + 2], 9) << "green of (2, 9)";
  EXPECT_EQ(b[blue + 129 * 127 + 128], 0x5A);
  EXPECT_EQ(std::string(b.begin() + 49556, b.begin() + 49560), "t8mk");
  EXPECT_EQ(be32(49560), 16392u);
  EXPECT_EQ(b[49564 + 3], 0xFF) << "alpha 0x01 is opaque in the mask";
  EXPECT_EQ(b[49564 + 4], 0x00);

  const std::string path = fresh_folder("icns") + "/game.icns";
  ASSERT_EQ(save_icns(c.icon, path.c_str()), 0);
  EXPECT_EQ(read_file(path), std::string(b.begin(), b.end()));
  EXPECT_EQ(save_icns(c.icon, "/nonexistent-folder/game.icns"), 1);
}

TEST(ExportIcon, WindowsIconPixelsFollowTheMarker) {
  icon_case c;
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++)
      set_pixel(c.icon, x, y, 0x80000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | 7);
  const std::string exe = windows_player();
  cbuffer *file = memory_file("exe", exe);
  ASSERT_EQ(inject_windows_icon(c.icon, file), 0);
  const uint8_t *block = file->data + 100;
  // Block row 0 is icon row 127; pixels as blue, green, red, alpha.
  const uint8_t first[4] = {7, 127, 0, 0x80};
  EXPECT_EQ(std::memcmp(block, first, 4), 0);
  const uint8_t row_1_x_3[4] = {7, 126, 3, 0x80};
  EXPECT_EQ(std::memcmp(block + (128 + 3) * 4, row_1_x_3, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(file->data), 100), exe.substr(0, 100));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(file->data) + 100 + WINDOWS_ICON_BLOCK, 50),
            exe.substr(100 + WINDOWS_ICON_BLOCK));
  brel_destroy_buffer(file);

  // No marker, a marker too near the start or the end, a tiny file: unchanged.
  std::string early(WINDOWS_ICON_BLOCK, 'x'), late(WINDOWS_ICON_BLOCK + 100, 'x');
  std::memcpy(&early[100], MARKER, sizeof MARKER);
  std::memcpy(&late[WINDOWS_ICON_MARKER_OFFSET + 200], MARKER, sizeof MARKER);
  for (const std::string &bytes : {std::string(70000, 'x'), early, late, std::string(16, 'x')}) {
    cbuffer *f = memory_file("exe", bytes);
    EXPECT_EQ(inject_windows_icon(c.icon, f), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->data), size_t(f->length)), bytes);
    brel_destroy_buffer(f);
  }
}

TEST(ExportIcon, InfoPlistNamesTheGame) {
  const std::string demo = plist_text("demo");
  EXPECT_EQ(demo.substr(0, demo.find('\n')), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_NE(demo.find("\t<key>CFBundleIconFile</key>\n\t<string>demo.icns</string>\n"), std::string::npos);
  EXPECT_NE(demo.find("\t<key>CFBundleIdentifier</key>\n\t<string>com.kirna_author.demo</string>\n"),
            std::string::npos);
  EXPECT_NE(demo.find("<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleExecutable</key>\n"),
            std::string::npos);
  const std::string end =
      "\t<key>NSSupportsAutomaticGraphicsSwitching</key>\n\t<string>TRUE</string>\n</dict>\n</plist>\n";
  EXPECT_EQ(demo.substr(demo.size() - end.size()), end);
  // Thirteen keys, each with its string on the next line.
  size_t keys = 0;
  for (size_t at = 0; (at = demo.find("\t<key>", at)) != std::string::npos; at++) keys++;
  EXPECT_EQ(keys, 13u);
  // A name with XML's own characters stays well-formed.
  const std::string odd = plist_text("a&b<c>\"'");
  EXPECT_NE(odd.find("<string>a&amp;b&lt;c&gt;&quot;&apos;</string>"), std::string::npos);
  EXPECT_EQ(odd.find("a&b"), std::string::npos);
  EXPECT_NE(plist_text("tab\there").find("<string>tab_here</string>"), std::string::npos);
  EXPECT_EQ(create_plist_file("/nonexistent-folder/Info.plist", "demo"), 1);
}

}  // namespace
