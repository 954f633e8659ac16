// The online cart library's client: cache paths and request addresses,
// listing pictures decoded into lists, the download slot with a stand-in
// downloader first on PATH (listings, carts, failures, time-outs, a busy
// slot, cancelling), the update check and a running cart's poll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/app.h"
#include "console/button.h"
#include "console/mem.h"
#include "console/run.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/strtab.h"
#include "engine/video.h"
#include "shell/menu.h"
#include "shell/start.h"
#include "shell/update.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"
#include "shell/vistra_screen.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/image.h"
#include "tests/shell/shell_support.h"
#include "tests/wait_until.h"

namespace fs = std::filesystem;

namespace {

std::string appdata(const std::string &name) { return std::string(cconfig.home) + "/" + name; }

// One cell of a listing picture.
struct cell {
  int id, id2, catsub;
  std::string title, author, lid, mid;
  int colour;  // console colour of the label
};

void put_text(cbitmap *picture, int x0, int y, const std::string &text) {
  for (size_t i = 0; i < text.size() && i < 128; i++)
    picture->rows[y][(x0 + int(i)) * 4 + 1] = uint8_t(text[i]);
}

// A 1024 x 544 listing picture; cells past the list stay empty.
cbitmap *listing_picture(const std::vector<cell> &cells, int width = 1024, int height = 544) {
  cbitmap *p = brel_create_bitmap(width, height, 32);
  for (size_t k = 0; k < cells.size() && k < 32 && width == 1024; k++) {
    const cell &c = cells[k];
    const int x0 = 128 * int(k % 8), y0 = 136 * int(k / 8);
    const uint8_t *rgb = brel_palette->rgb + 3 * c.colour;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        uint8_t *px = p->rows[y0 + y] + (x0 + x) * 4;
        px[0] = rgb[2], px[1] = rgb[1], px[2] = rgb[0], px[3] = 255;
      }
    put_text(p, x0, y0 + 128,
             std::to_string(c.id) + " " + std::to_string(c.id2) + " " + std::to_string(c.catsub));
    put_text(p, x0, y0 + 129, c.title);
    put_text(p, x0, y0 + 130, c.author);
    put_text(p, x0, y0 + 131, c.lid);
    put_text(p, x0, y0 + 132, c.mid);
  }
  return p;
}

std::vector<cell> full_page(int first_id) {
  std::vector<cell> cells;
  for (int k = 0; k < 32; k++)
    cells.push_back({first_id + k, 500 + k, 2, "Cart " + std::to_string(k), "Author " + std::to_string(k),
                     k == 3 ? "named-2" : "", "", k % 16});
  return cells;
}

// The browser's lists with the palette of data.pod, and a stand-in "wget"
// first on PATH: it records each argument vector (one argument a line, then
// "--") and serves the file named by the request from its folder: listing
// pages as "listing.png", carts as "<lid>.kn.png", info files as
// "<lid>.nfo"; a lid starting with "slow" holds until the test lets it go
// (or ends: it has no clock of its own, however long a busy machine holds
// the test between two steps).
// A held run opens its output at once and writes it when let go, as wget
// does, and adds its process id to "held_pids.txt" before it records its
// arguments. Each run adds its address to "ended" as it ends; one that is not
// held then writes its output as its very last act, so that it is gone as
// soon as the file is whole, like a download fast enough to end between two
// looks at its size.
struct library : shell_machine {
  std::string served, record, old_path;
  cpalette *palette = nullptr;
  explicit library(const std::string &home = "home") {
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", fresh_folder(home).c_str());
    take_chosen_folders();
    palette = brel_create_palette();
    const cpalette *gfx = static_cast<cpalette *>(cpod_get_item(pstate.system_gfx, 1, CPOD_PALETTE));
    if (gfx) *palette = *gfx;
    brel_palette = palette;
    served = fresh_folder("served");
    record = served + "/argv.txt";
    const std::string bin = fresh_folder("bin");
    std::ofstream(bin + "/wget")
        << "#!/bin/sh\nurl=$1; out=; previous=\n"
        << "for a in \"$@\"; do [ \"$previous\" = -O ] && out=$a; previous=$a; done\n"
        << "held=; case \"$url\" in *lid=slow*) held=1; exec 3>\"$out\"; echo $$ >> '" << served
        << "/held_pids.txt' ;; esac\n"
        << "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> '" << record << "'\n"
        << "if [ -n \"$held\" ]; then while [ ! -e '" << served
        << "/release' ] && kill -0 $PPID 2>/dev/null; do sleep 0.1; done; fi\n"
        << "case \"$url\" in\n"
        << "  *nfo=1*) f=\"${url##*lid=}.nfo\" ;;\n"
        << "  *start_index=*) f=listing.png ;;\n"
        << "  *lid=*) f=\"${url##*lid=}.kn.png\" ;;\n"
        << "esac\n"
        << "if [ -n \"$held\" ]; then [ -f '" << served << "'/\"$f\" ] && cat '" << served
        << "'/\"$f\" >&3; fi\n"
        << "echo \"$url\" >> '" << served << "/ended'\n"
        << "[ -z \"$held\" ] && [ -f '" << served << "'/\"$f\" ] && exec cat '" << served
        << "'/\"$f\" >\"$out\"\n"
        << "exit 0\n";
    fs::permissions(bin + "/wget", fs::perms::owner_all);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    cconfig.timeout = 30;
    app.play_src = 2;
    vistra_exit();
    list_index = VISTRA_FAVOURITES;
    vistra_init();
  }
  ~library() {
    release_slow();
    if (pstate.download_state != DOWNLOAD_IDLE) {
      wait_for_download(60000);
      cancel_download(nullptr);
    }
    vistra_exit();
    setenv("PATH", old_path.c_str(), 1);
    brel_palette = nullptr;
    brel_destroy_palette(palette);
  }
  // Replaces the stand-in downloader with one that never ends: it and a
  // child it starts keep adding a step of bytes to the file every 50 ms (the
  // step as the file "step" says when the run starts), and each writes its
  // process id into "pids.txt".
  std::string serve_endless() const {
    const std::string pids = served + "/pids.txt";
    const std::string bin =
        std::string(std::getenv("PATH")).substr(0, std::string(std::getenv("PATH")).find(':'));
    std::ofstream(bin + "/wget")
        << "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -O ] && out=$2; shift; done\n"
        << "step=$(cat '" << served << "/step')\n"
        << "grow() { while :; do head -c \"$step\" /dev/zero >> \"$out\"; sleep 0.05; done; }\n"
        << "grow & echo $! >> '" << pids << "'\necho $$ >> '" << pids << "'\ngrow\n";
    return pids;
  }
  void endless_step(int32_t bytes) const { std::ofstream(served + "/step") << bytes; }
  // A "slow" download holds until this; the downloader then ends as any.
  void release_slow() const { std::ofstream(served + "/release") << ""; }
  // The process id of the n-th held downloader (from 1), once it has opened
  // its output (at most about two minutes); 0 when it never started.
  int held_pid(size_t n) const {
    for (int i = 0; i < 12000; i++) {
      const std::vector<std::string> pids = split_lines(read_file(served + "/held_pids.txt"));
      if (pids.size() >= n) return std::stoi(pids[n - 1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  // How many downloader runs have ended.
  size_t ended() const { return split_lines(read_file(served + "/ended")).size(); }
  void serve(const std::string &name, const std::string &bytes) const {
    std::ofstream(served + "/" + name, std::ios::binary) << bytes;
  }
  void serve_listing(const std::vector<cell> &cells) const {
    cbitmap *p = listing_picture(cells);
    EXPECT_EQ(brel_save_png((served + "/listing.png").c_str(), p), 0);
    brel_destroy_bitmap(p);
  }
  std::vector<std::string> vectors() const {
    std::vector<std::string> out;
    std::string current;
    for (const std::string &line : split_lines(read_file(record))) {
      if (line == "--") {
        out.push_back(current);
        current.clear();
      } else {
        current += (current.empty() ? "" : " ") + line;
      }
    }
    return out;
  }
};

// Runs the browser's poll until the slot is idle (at most 60 s).
void poll_browser_until_idle() {
  for (int i = 0; i < 6000 && pstate.download_state != DOWNLOAD_IDLE; i++) {
    update_vistra_download();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> files_below(const std::string &folder) {
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A process that still runs (a zombie no longer does).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z' &&
         line[paren + 2] != 'X';
}

// The process ids the endless downloader wrote, once both are there (at
// most about two minutes).
std::vector<int> downloader_pids(const std::string &file) {
  std::vector<int> pids;
  for (int i = 0; i < 12000 && pids.size() < 2; i++) {
    pids.clear();
    std::ifstream in(file);
    for (int pid; in >> pid;) pids.push_back(pid);
    if (pids.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pids;
}

std::vector<std::string> partial_files(const std::string &folder) {
  std::vector<std::string> out;
  for (const std::string &f : files_below(folder))
    if (f.find(".part") != std::string::npos) out.push_back(f);
  return out;
}

// A killed downloader takes a moment to go, and its worker a moment to
// remove the partial file, on a busy machine: each is looked for until a
// deadline of a few seconds, as a user would see it.
constexpr double kEndSeconds = 10;
bool ends(int pid) {
  return wait_until([pid] { return !running(pid); }, kEndSeconds);
}
bool no_partial_files_stay() {
  return wait_until([] { return partial_files(appdata("bbs")).empty(); }, kEndSeconds);
}

std::string text_cart(const std::string &code) {
  return "kirna cartridge // www.kirna.example\nversion 35\n__lua__\n" + code + "\n";
}

// The bytes of a PNG cart holding the code.
std::string png_cart(const std::string &code) {
  const std::string source = fresh_folder("source") + "/c.kn";
  write_file(source, text_cart(code));
  kirna_cart *cart = brel_load_kirna_cart(source.c_str());
  std::vector<uint8_t> image(CART_IMAGE_SIZE);
  uint8_t *png = nullptr;
  int32_t length = 0;
  EXPECT_EQ(save_kirna_cart_32k(cart, image.data()), 0);
  EXPECT_EQ(encode_kirna_cart_png(cart, image.data(), &png, &length), 0);
  std::string bytes(reinterpret_cast<char *>(png), size_t(length));
  brel_free(png);
  brel_destroy_kirna_cart(cart);
  return bytes;
}

}  // namespace

TEST(BbsPaths, CacheFilesAndAddresses) {
  library lib;
  struct path_case {
    const char *lid;
    int32_t info;
    std::string want;  // below the application data; "" for none
  };
  // The longest id whose path fits, and one past it: never a cut name.
  const std::string folder = appdata("bbs/carts/");
  const std::string longest(BREL_PATH_MAX - 1 - folder.size() - std::strlen(".kn.png"), 'l');
  const std::string too_long = longest + "l";
  const path_case cases[] = {
      {longest.c_str(), 0, "bbs/carts/" + longest + ".kn.png"},
      {too_long.c_str(), 0, ""},
      {"1234567890", 0, "bbs/carts/1234567890.kn.png"},  // too many digits for the old numbering
      {"12345", 0, "bbs/1/12345.kn.png"},
      {"99999", 0, "bbs/9/99999.kn.png"},
      {"abc-3", 0, "bbs/carts/abc-3.kn.png"},
      {"abc", 1, "bbs/carts/temp-abc.nfo"},
      {"12345", 1, "bbs/1/temp-12345.nfo"},
      {"", 0, ""},
      {"../x", 0, ""},
      {"/etc/x", 0, ""},
      {"a/b", 0, ""},
      {"a\\b", 0, ""},
      {"..", 0, ""},
      {"..", 1, ""},
      {"a\nb", 0, ""},
      {"a\tb", 0, ""},
      {"a\x1f", 0, ""},
      {"a\x7f", 0, ""},
      {"-x", 0, "bbs/carts/-x.kn.png"},
      {"Abc-3", 0, "bbs/carts/Abc-3.kn.png"},
      {"abc.3", 1, "bbs/carts/temp-abc.3.nfo"},
      {".", 0, "bbs/carts/..kn.png"},
      {"a..b", 0, "bbs/carts/a..b.kn.png"},
      {"a b&c", 0, "bbs/carts/a b&c.kn.png"},
      {"\xc3\xa9t\xc3\xa9", 0, "bbs/carts/\xc3\xa9t\xc3\xa9.kn.png"},
  };
  for (const path_case &c : cases) {
    const std::string got = get_bbs_cart_filename_ex(c.lid, c.info);
    EXPECT_EQ(got, c.want.empty() ? "" : appdata(c.want)) << c.lid;
  }
  EXPECT_TRUE(fs::is_directory(appdata("bbs/9"))) << "the folder of a path is made";
  EXPECT_STREQ(get_bbs_cart_url(BBS_BASE, "abc-3"),
               "http://www.kirna.example/bbs/get_cart.php?cat=7&play_src=2&lid=abc-3");
  EXPECT_STREQ(get_bbs_cart_url(BBS_BASE, "a"), "");
  // The longest id whose address fits, and one more byte: no cut address.
  const std::string head = std::string(BBS_BASE) + "/bbs/get_cart.php?cat=7&play_src=2&lid=";
  const std::string longest_id(1023 - head.size(), 'x');
  EXPECT_EQ(get_bbs_cart_url(BBS_BASE, longest_id.c_str()), head + longest_id);
  EXPECT_STREQ(get_bbs_cart_url(BBS_BASE, (longest_id + "x").c_str()), "");
  EXPECT_STREQ(strip_lid_version("abc-3-x"), "abc");
  EXPECT_STREQ(strip_lid_version((std::string(255, 'a') + "-3").c_str()), "") << "an id too long to hold";

  // An application-data folder whose cache folders' paths do not fit gives
  // no cache file, never a file at the top or in the current folder.
  const std::string home = cconfig.home;
  std::snprintf(cconfig.home, sizeof cconfig.home, "/%s", std::string(BREL_PATH_MAX - 6, 'h').c_str());
  for (const char *lid : {"abc-3", "12345"})
    for (const int32_t info : {0, 1}) EXPECT_STREQ(get_bbs_cart_filename_ex(lid, info), "") << lid << info;
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
}

// A cart's label is kept once, as a PNG, logged as every PNG the player
// writes with its result: also when there is no writing it.
TEST(BbsPaths, ALabelIsKeptOnceAndLogged) {
  library lib;
  vistra_item entry{};
  entry.label = brel_create_bitmap(128, 128, 8);
  std::memset(entry.label->pixels, 3, 128 * 128);
  std::strcpy(entry.lid, "abc-3");
  const std::string kept = appdata("bbs/labels/abc-3.png"), blocked = appdata("bbs/labels/def-1.png");
  fs::create_directories(blocked);
  log_capture log;
  save_bbs_cart_label(&entry);
  save_bbs_cart_label(&entry);  // kept already: nothing written, nothing logged
  std::strcpy(entry.lid, "def-1");
  save_bbs_cart_label(&entry);
  const std::vector<std::string> logged = log.lines_from("brel_save_png");
  EXPECT_EQ(logged, (std::vector<std::string>{"brel_save_png result: 0  file: " + kept,
                                              "brel_save_png result: 79  file: " + blocked}));
  cbitmap *picture = brel_load_png(kept.c_str());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 128);
  brel_destroy_bitmap(picture);
  EXPECT_TRUE(fs::is_directory(blocked)) << "a folder in the way is left alone";
  brel_destroy_bitmap(entry.label);
}

// A cart whose cache file cannot be named is not downloaded: it fails at
// once, with its message.
TEST(BbsDownload, NoCacheFileNoDownload) {
  library lib;
  lib.serve("abc-3.kn.png", png_cart("print('hi')"));
  std::snprintf(cconfig.home, sizeof cconfig.home, "/%s", std::string(BREL_PATH_MAX - 6, 'h').c_str());
  download_bbs_cart("abc-3");
  EXPECT_EQ(pstate.download_state, DOWNLOAD_IDLE);
  EXPECT_STREQ(app.status_message.text, "download failed");
  EXPECT_FALSE(fs::exists(lib.record)) << "nothing was asked of the library";
}

TEST(BbsRequests, ListingAndInfoAddresses) {
  library lib;
  app.vistra_filter = 1;
  download_list("new", vistra_list[2].query, 0);
  ASSERT_TRUE(wait_for_download(60000));
  cancel_download(nullptr);
  download_cart_info("abc-3");
  EXPECT_EQ(pstate.download_state, DOWNLOAD_CHECKING) << "the update check runs without a time-out";
  ASSERT_TRUE(wait_for_download(60000));
  cancel_download(nullptr);
  // Each download's part file carries the slot's generation, which counts on
  // through the whole process: the two here are consecutive, from wherever
  // the downloads before them left the count.
  std::vector<std::string> got = lib.vectors();
  std::vector<long> generations;
  for (std::string &v : got) {
    // NAME.GENERATION.part at the end: the generation becomes "G".
    const size_t end = v.rfind(".part");
    const size_t dot = end == std::string::npos || end == 0 ? std::string::npos : v.rfind('.', end - 1);
    if (end == std::string::npos || end + 5 != v.size() || dot == std::string::npos || dot + 1 == end ||
        v.find_first_not_of("0123456789", dot + 1) != end)
      continue;
    generations.push_back(std::stol(v.substr(dot + 1, end - dot - 1)));
    v.replace(dot + 1, end - dot - 1, "G");
  }
  const std::vector<std::string> want = {
      "http://www.kirna.example/bbs/"
      "cpost_lister3.php?max=32&start_index=0&cat=7&sub=2&version=000204r&cfil=1 "
      "-q -T 30 -t 2 -O " +
          appdata("bbs/temp_new.pip.png.G.part"),
      "http://www.kirna.example/bbs/cpost_lister3.php?nfo=1&version=000204r&lid=abc -q -T 30 -t 2 -O " +
          appdata("bbs/carts/temp-abc.nfo.G.part")};
  EXPECT_EQ(got, want);
  ASSERT_EQ(generations.size(), 2u);
  EXPECT_EQ(generations[1], generations[0] + 1);
}

// A typed search is one value of the listing request as the downloader gets
// it: lower case, "%xx" for the bytes the address encodes, and '&' and '='
// as blanks, so that it can neither end the value nor add a key.
TEST(BbsRequests, ASearchIsOneValueOfTheRequest) {
  library lib;
  app.vistra_filter = 0;
  list_index = VISTRA_SEARCH_LIST;
  vistra_list_slot &l = vistra_list[VISTRA_SEARCH_LIST];
  l.search_text[0] = 0;
  l.search_cursor = 0;
  l.text_entry = 2;
  for (char c : std::string("By:A b&c=d%e#+")) vistra_keypress(c);
  vistra_keypress(13);
  ASSERT_TRUE(wait_for_download(3000));
  cancel_download(nullptr);
  const std::vector<std::string> asked = lib.vectors();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].substr(0, asked[0].find(' ')),
            "http://www.kirna.example/bbs/"
            "cpost_lister3.php?max=32&start_index=0&cat=7&search=by:a%20b%20c%20d%25e%23%2b"
            "&max=32&version=000204r&cfil=0");
  EXPECT_STREQ(l.title, "By:A b&c=d%e#+") << "the list shows the text as typed";
}

TEST(BbsListing, PicturesDecodeIntoLists) {
  library lib;
  std::vector<cell> cells = full_page(100);
  cells[7].title = std::string(128, 'T');
  cells[8].author = "Some Body!";
  cbitmap *full = listing_picture(cells);
  ASSERT_EQ(populate_vistra_list_from_picture(2, full, 0), 0);
  const vistra_list_slot &l = vistra_list[2];
  ASSERT_EQ(l.count(), 34) << "heading, 32 carts, load more";
  EXPECT_EQ(l.items[0].item_type, VISTRA_UPDATE);
  EXPECT_STREQ(l.items[0].title, "[update]");
  EXPECT_EQ(l.first_item, 1);
  EXPECT_EQ(l.items[33].item_type, VISTRA_LOAD_MORE);
  EXPECT_STREQ(l.items[33].title, "[load more]");
  const vistra_item &first = l.items[1];
  EXPECT_STREQ(first.title, "cart 0");
  EXPECT_STREQ(first.author, "author_0");
  EXPECT_STREQ(first.lid, "100") << "an empty lid is the id";
  EXPECT_STREQ(first.mid, "500") << "an empty mid is the second id";
  EXPECT_EQ(first.catsub, 2);
  EXPECT_STREQ(l.items[4].lid, "named-2");
  EXPECT_EQ(std::strlen(l.items[8].title), 127u) << "a full text row gives its first 127 characters";
  EXPECT_STREQ(l.items[9].author, "some_body_");
  ASSERT_NE(l.items[6].label, nullptr);
  EXPECT_EQ(l.items[6].label->rows[64][64], 5) << "the label in console colours";

  // A further page: the old "[load more]" goes, a new one ends the full page.
  ASSERT_EQ(populate_vistra_list_from_picture(2, full, 1), 0);
  EXPECT_EQ(l.count(), 66);
  int more = 0;
  for (const vistra_item &e : l.items) more += e.item_type == VISTRA_LOAD_MORE;
  EXPECT_EQ(more, 1);
  EXPECT_EQ(l.items.back().item_type, VISTRA_LOAD_MORE);
  brel_destroy_bitmap(full);

  // An empty cell: the other 31 carts and no "[load more]".
  cells[5].id = 0;
  cbitmap *gap = listing_picture(cells);
  ASSERT_EQ(populate_vistra_list_from_picture(VISTRA_SEARCH_LIST, gap, 0), 0);
  const vistra_list_slot &s = vistra_list[VISTRA_SEARCH_LIST];
  EXPECT_EQ(s.count(), 32);
  EXPECT_STREQ(s.items[0].title, "[search]");
  EXPECT_EQ(s.items[0].item_type, VISTRA_SEARCH);
  EXPECT_NE(s.items.back().item_type, VISTRA_LOAD_MORE);
  brel_destroy_bitmap(gap);

  // Numbers past the 32-bit range are read whole: an id is its own cart's,
  // never another's, nor 0, which would end the listing.
  cbitmap *big = listing_picture(full_page(100));
  put_text(big, 0, 128, "4294967297 4294967298 4294967299");
  put_text(big, 128, 128, "4294967296 1 -4294967296");
  put_text(big, 128, 131, "big-1");
  put_text(big, 256, 128, "99999999999999999999 5 5");  // past 64 bits: does not parse
  put_text(big, 256, 131, "huge-1");
  ASSERT_EQ(populate_vistra_list_from_picture(6, big, 0), 0);
  const vistra_list_slot &b = vistra_list[6];
  ASSERT_EQ(b.count(), 32) << "heading, 31 carts; an empty cell: no load more";
  EXPECT_STREQ(b.items[1].lid, "4294967297");
  EXPECT_STREQ(b.items[1].mid, "4294967298");
  EXPECT_EQ(b.items[1].catsub, INT32_MAX);
  EXPECT_STREQ(b.items[2].lid, "big-1");
  EXPECT_EQ(b.items[2].catsub, INT32_MIN);
  EXPECT_STREQ(b.items[3].lid, "named-2") << "the cell after the empty one";
  brel_destroy_bitmap(big);

  // A cart whose id fills its row (128 characters) names no cart: it is
  // left out, never listed by a cut id. The second id names nothing: a full
  // row is cut as the title is.
  std::vector<cell> long_ids = full_page(100);
  long_ids[2].lid = std::string(128, 'l');
  long_ids[4].mid = std::string(128, 'm');
  long_ids[6].lid = std::string(127, 'k');
  cbitmap *ids = listing_picture(long_ids);
  ASSERT_EQ(populate_vistra_list_from_picture(3, ids, 0), 0);
  const vistra_list_slot &i = vistra_list[3];
  ASSERT_EQ(i.count(), 33) << "heading, 31 carts, load more";
  EXPECT_STREQ(i.items[2].lid, "101");
  EXPECT_STREQ(i.items[3].lid, "named-2");
  EXPECT_STREQ(i.items[4].lid, "104");
  EXPECT_EQ(i.items[4].mid, std::string(127, 'm'));
  EXPECT_STREQ(i.items[5].lid, "105");
  EXPECT_EQ(i.items[6].lid, std::string(127, 'k')) << "an id that fits is listed whole";
  brel_destroy_bitmap(ids);

  // A picture of another size: only the heading; none: the list is kept.
  cbitmap *small = listing_picture({}, 1024, 543);
  EXPECT_EQ(populate_vistra_list_from_picture(3, small, 0), 2);
  EXPECT_EQ(vistra_list[3].count(), 1);
  brel_destroy_bitmap(small);
  EXPECT_EQ(populate_vistra_list_from_picture(2, nullptr, 0), 1);
  EXPECT_EQ(l.count(), 66);
  EXPECT_EQ(populate_vistra_list_from_png_file(4, (lib.served + "/none.png").c_str(), 0), 1);
  EXPECT_EQ(vistra_list[4].count(), 1) << "an empty list gets its heading";

  // Pages past the most a listing holds add nothing, not even "[load more]".
  cbitmap *page = listing_picture(full_page(100));
  for (int i = 0; i < 70; i++) populate_vistra_list_from_picture(5, page, i > 0);
  EXPECT_EQ(vistra_list[5].count(), VISTRA_MAX_ITEMS);
  EXPECT_EQ(vistra_list[5].items.back().item_type, VISTRA_CART);
  brel_destroy_bitmap(page);
}

// The listing of "new" lands in list 2 although the application data's own
// path names "top" and "lucky" too; the page is kept as the list's cached
// page and the download's own file is gone.
TEST(BbsDownload, ListingGoesToTheListItsFileNames) {
  library lib("lucky_top_new");
  lib.serve_listing(full_page(1));
  download_list("new", vistra_list[2].query, 0);
  poll_browser_until_idle();
  EXPECT_EQ(vistra_list[2].count(), 34);
  EXPECT_EQ(vistra_list[3].count(), 1) << "featured keeps its heading alone";
  EXPECT_EQ(vistra_list[6].count(), 1);
  EXPECT_TRUE(fs::exists(appdata("bbs/new.pip.png")));
  EXPECT_FALSE(fs::exists(appdata("bbs/temp_new.pip.png")));

  // The next run starts from the cached page.
  vistra_exit();
  vistra_init();
  EXPECT_EQ(vistra_list[2].count(), 34);
}

// A download that brings nothing, a picture that does not decode, or a file
// one byte larger than its reader takes (an info file's 64 KiB, a cart's
// PNG_CART_FILE_MAX, however well it decodes) fails in the worker
// (DOWNLOAD_FAILED) with the failure's text; one that decodes but is no
// listing fails in the poll. A failed update check says nothing. None leaves
// a file in the cache. (An oversized file is stopped by the download's watch
// or refused by the check of the finished file, whichever sees it first; the
// check alone is tested below.)
TEST(BbsDownload, FailuresLeaveNothingInTheCache) {
  library lib;
  struct failure_case {
    const char *name;
    void (*start)();
    std::string served_name, served_bytes;
    int32_t state;  // what the worker posts
    const char *message;
  };
  auto picture_bytes = [](cbitmap *p) {
    const std::string path = fresh_folder("picture") + "/p.png";
    EXPECT_EQ(brel_save_png(path.c_str(), p), 0);
    brel_destroy_bitmap(p);
    return read_file(path);
  };
  const std::string listing = picture_bytes(listing_picture(full_page(1)));
  const std::string small_picture = picture_bytes(listing_picture({}, 64, 64));
  std::string oversized_info = "lid: big-2\ntitle: big\n";
  oversized_info.resize(64 * 1024 + 1, '\n');
  // A cart that decodes, made one byte too long by bytes after its end chunk.
  std::string oversized_cart = png_cart("print(1)");
  oversized_cart.resize(size_t(PNG_CART_FILE_MAX) + 1, '\0');
  const failure_case cases[] = {
      {"nothing arrives", [] { download_bbs_cart("gone-1"); }, "", "", DOWNLOAD_FAILED,
       "could not connect to bbs."},
      {"a listing that is no picture", [] { download_list("top", "cat=7&sub=2&orderby=rating", 0); },
       "listing.png", "not a picture", DOWNLOAD_FAILED, "could not connect to bbs."},
      {"a cart that is no picture", [] { download_bbs_cart("junk-1"); }, "junk-1.kn.png", "junk",
       DOWNLOAD_FAILED, "could not connect to bbs."},
      {"a listing cut short", [] { download_list("top", "cat=7&sub=2&orderby=rating", 0); }, "listing.png",
       listing.substr(0, listing.size() / 2), DOWNLOAD_FAILED, "could not connect to bbs."},
      {"a listing of another size", [] { download_list("top", "cat=7&sub=2&orderby=rating", 0); },
       "listing.png", small_picture, DOWNLOAD_FINISHED, "could not connect to bbs"},
      {"an info file one byte over its cap", [] { download_cart_info("big-2"); }, "big.nfo", oversized_info,
       DOWNLOAD_FAILED, ""},
      {"a cart one byte over its cap", [] { download_bbs_cart("huge-1"); }, "huge-1.kn.png", oversized_cart,
       DOWNLOAD_FAILED, "could not connect to bbs."},
  };
  for (const failure_case &c : cases) {
    if (!c.served_name.empty()) lib.serve(c.served_name, c.served_bytes);
    SCOPED_TRACE(c.name);
    app.status_message.text[0] = 0;
    c.start();
    ASSERT_TRUE(wait_for_download(3000));
    collect_download_result();
    EXPECT_EQ(pstate.download_state, c.state);
    poll_cart_info_check();  // an update check's slot: the browser's poll leaves it alone
    poll_browser_until_idle();
    EXPECT_STREQ(app.status_message.text, c.message);
    std::vector<std::string> left;
    for (const std::string &f : files_below(appdata("bbs")))
      if (f.find("favourites") == std::string::npos) left.push_back(f);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
}

TEST(BbsDownload, TimeOutBusySlotAndCancel) {
  library lib;
  cconfig.timeout = 1;
  lib.serve("slow-1.kn.png", png_cart("print(1)"));
  download_bbs_cart("slow-1");
  // The slow downloader has recorded its request before the second one is
  // made; the time-out counts only when the slot is polled.
  ASSERT_TRUE(wait_until([&lib] { return lib.vectors().size() == 1; })) << "the downloader never started";
  download_list("new", vistra_list[2].query, 0);
  poll_browser_until_idle();
  EXPECT_STREQ(app.status_message.text, "timeout");
  // The time-out has ended the command before it could finish and dropped
  // its file; the slot stays idle.
  EXPECT_EQ(lib.ended(), 0u) << "the timed-out downloader was left running";
  EXPECT_TRUE(wait_until([] { return files_below(appdata("bbs/carts")).empty(); }, kEndSeconds))
      << ::testing::PrintToString(files_below(appdata("bbs/carts")));
  update_vistra_download();
  EXPECT_EQ(pstate.download_state, DOWNLOAD_IDLE);
  EXPECT_EQ(lib.vectors().size(), 1u) << "the request made while the slot was busy was dropped";
  EXPECT_TRUE(files_below(appdata("bbs/carts")).empty());
}

// A download that never ends is ended with its slot: by the time-out of
// either poll, by cancelling (as the player's exit does), and once its file
// grows past what a cart may hold. Then neither the downloader nor anything
// it started is left running, and no partial file is left in the cache.
TEST(BbsDownload, EndlessDownloadsEndWithTheirSlot) {
  library lib;
  const std::string pids_file = lib.serve_endless();
  struct ending_case {
    const char *what;
    int32_t timeout;
    int32_t step;  // bytes each of the two writers adds every 50 ms
    void (*end)();
    const char *message;
  };
  const ending_case cases[] = {
      // 8 KiB steps take minutes to pass what a cart may hold, so the time-out
      // comes first; 1 MiB steps pass it within a second, so the size does.
      {"the browser's time-out", 1, 8192,
       [] {
         for (int i = 0; i < 12000 && pstate.download_state != DOWNLOAD_IDLE; i++) {
           update_vistra_download();
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
       },
       "timeout"},
      {"a running cart's time-out", 1, 8192,
       [] {
         for (int i = 0; i < 12000 && pstate.download_state != DOWNLOAD_IDLE; i++) {
           update_load_download();
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
       },
       nullptr},
      {"cancelling", 30, 8192, [] { cancel_download(nullptr); }, nullptr},
      {"growing past a cart's size", 240, 1 << 20,
       [] {
         for (int i = 0; i < 24000 && pstate.download_state != DOWNLOAD_IDLE; i++) {
           update_vistra_download();
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
       },
       "could not connect to bbs."},
  };
  for (const ending_case &c : cases) {
    std::remove(pids_file.c_str());
    app.status_message.text[0] = 0;
    cconfig.timeout = c.timeout;
    lib.endless_step(c.step);
    download_bbs_cart("endless-1");
    const std::vector<int> pids = downloader_pids(pids_file);
    ASSERT_EQ(pids.size(), 2u) << c.what << ": the downloader never started";
    c.end();
    EXPECT_EQ(pstate.download_state, DOWNLOAD_IDLE) << c.what;
    if (c.message) {
      EXPECT_STREQ(app.status_message.text, c.message) << c.what;
    }
    for (int pid : pids)
      EXPECT_TRUE(ends(pid)) << c.what << ": process " << pid << " still runs " << kEndSeconds
                             << " s after the slot ended";
    EXPECT_TRUE(no_partial_files_stay())
        << c.what << ": partial files left " << kEndSeconds
        << " s after the slot ended: " << ::testing::PrintToString(partial_files(appdata("bbs")));
    EXPECT_FALSE(fs::exists(appdata("bbs/carts/endless-1.kn.png"))) << c.what;
  }
}

// Partial files a player that died left behind go at the next start; every
// other file, and anything a link points at, stays.
TEST(BbsDownload, StalePartialFilesGoAtStart) {
  library lib;
  const std::vector<std::string> stale = {"bbs/temp_new.pip.png.7.part", "bbs/carts/abc-1.kn.png.3.part",
                                          "bbs/1/temp-12345.nfo.12.part"};
  const std::vector<std::string> kept = {"bbs/carts/abc-1.kn.png", "bbs/carts/notes.part",
                                         "bbs/carts/x.part.1", "bbs/new.pip.png", "carts/mine.kn.png.1.part"};
  for (const std::string &f : stale) {
    fs::create_directories(fs::path(appdata(f)).parent_path());
    write_file(appdata(f), "partial");
  }
  for (const std::string &f : kept) {
    fs::create_directories(fs::path(appdata(f)).parent_path());
    write_file(appdata(f), "kept " + f);
  }
  const std::string outside = fresh_folder("outside") + "/target.1.part";
  write_file(outside, "outside");
  fs::create_symlink(outside, appdata("bbs/carts/link.kn.png.1.part"));
  remove_stale_downloads();
  for (const std::string &f : stale) EXPECT_FALSE(fs::exists(appdata(f))) << f;
  for (const std::string &f : kept) EXPECT_EQ(read_file(appdata(f)), "kept " + f);
  EXPECT_EQ(read_file(outside), "outside");
}

// A second player started on the same home folder sweeps the partial files
// at its start while this one downloads: the partial file of a player that
// died goes, the running download's stays (its downloader writes into it
// all along), and that download completes and its cart runs.
TEST(BbsDownload, AnotherPlayersStartLeavesARunningDownloadAlone) {
  library lib;
  lib.serve("slow-1.kn.png", png_cart("print('slow')"));
  const std::string dead = appdata("bbs/carts/abc-1.kn.png.1.part");
  fs::create_directories(fs::path(dead).parent_path());
  write_file(dead, "left by a player that died");
  list_index = 0;
  clear_vistra_list(0);
  vistra_item *e = add_vistra_item(0, 0);
  e->item_type = VISTRA_CART;
  std::snprintf(e->lid, sizeof e->lid, "%s", "slow-1");
  vistra_list[0].selected = 0;
  action_current_vistra_item();
  ASSERT_EQ(pstate.download_state, DOWNLOAD_RUNNING);
  ASSERT_NE(lib.held_pid(1), 0) << "the downloader never started";
  const std::vector<std::string> live = partial_files(appdata("bbs"));
  ASSERT_EQ(live.size(), 2u) << ::testing::PrintToString(live);

  remove_stale_downloads();  // the second player's start
  EXPECT_FALSE(fs::exists(dead)) << "the dead player's partial file is left";
  const std::vector<std::string> kept = partial_files(appdata("bbs"));
  ASSERT_EQ(kept.size(), 1u) << "the running download's partial file is gone";
  EXPECT_NE(kept[0].find("slow-1.kn.png."), std::string::npos) << kept[0];

  lib.release_slow();
  poll_browser_until_idle();
  EXPECT_STREQ(app.status_message.text, "downloading.. ok");
  EXPECT_EQ(cart_launch_t, 1);
  EXPECT_EQ(std::string(pstate.cart_filename), appdata("bbs/carts/slow-1.kn.png"));
  EXPECT_TRUE(no_partial_files_stay()) << ::testing::PrintToString(partial_files(appdata("bbs")));
  cart_launch_t = 0;
}

// Players number their downloads alike, so another player's download may
// write a partial file of the very name this one's would have. A file of
// that name that no download holds (a dead player's) is replaced; one that
// a download holds stays as it is, and this download takes the next number.
// Either way the cart arrives.
TEST(BbsDownload, APartialFileOfTheSameNameIsReplacedOnlyWhenNoDownloadHoldsIt) {
  library lib;
  const std::string cart = png_cart("print(3)");
  lib.serve("abc-3.kn.png", cart);
  const std::string target = appdata("bbs/carts/abc-3.kn.png");
  // Downloads abc-3; the number its partial file had.
  const auto download = [&lib, &target] {
    std::remove(target.c_str());
    download_bbs_cart("abc-3");
    poll_browser_until_idle();
    cart_launch_t = 0;
    const std::string v = lib.vectors().back();
    const std::string part = v.substr(v.find(" -O ") + 4);
    EXPECT_EQ(part.rfind(target + ".", 0), 0u) << part;
    return uint32_t(std::stoul(part.substr(target.size() + 1)));
  };
  const struct {
    const char *what;
    bool held;
    uint32_t skipped;  // numbers the download passes over
  } cases[] = {{"a dead player's file", false, 0}, {"another player's running download", true, 1}};
  for (const auto &c : cases) {
    const uint32_t next = download() + 1;
    const std::string other = target + "." + std::to_string(next) + ".part";
    write_file(other, "another player's");
    const int fd = c.held ? open(other.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.held) {
      ASSERT_EQ(flock(fd, LOCK_EX), 0) << c.what;
    }
    EXPECT_EQ(download(), next + c.skipped) << c.what;
    EXPECT_EQ(read_file(target), cart) << c.what << ": the cart did not arrive";
    EXPECT_EQ(read_file(other), c.held ? "another player's" : "") << c.what;
    if (fd >= 0) close(fd);
    std::remove(other.c_str());
  }
  EXPECT_TRUE(no_partial_files_stay()) << ::testing::PrintToString(partial_files(appdata("bbs")));
}

// The worker's end as download callbacks: the file named for the slot's
// download becomes the target when it arrived whole; any other outcome
// leaves nothing, and a file of another download or name posts nothing.
TEST(BbsDownload, CallbacksEndTheSlotsDownloadAsTheWorkerDoes) {
  library lib;
  const std::string cart = png_cart("print(1)");
  enum which_file { OWN, OTHER_DOWNLOAD, OTHER_NAME };
  struct callback_case {
    const char *name;
    void (*callback)(const char *);
    which_file file;
    std::string bytes;  // "-" for no file
    int32_t state;
    bool target;  // the cart reached its cache path
    bool kept;    // the file is still there
  };
  const callback_case cases[] = {
      {"a cart arrived", dl_on_load, OWN, cart, DOWNLOAD_FINISHED, true, false},
      {"no picture arrived", dl_on_load, OWN, "junk", DOWNLOAD_FAILED, false, false},
      {"nothing arrived", dl_on_load, OWN, "-", DOWNLOAD_FAILED, false, false},
      {"the command could not run", dl_on_error, OWN, cart, DOWNLOAD_FAILED, false, false},
      {"another download's file", dl_on_load, OTHER_DOWNLOAD, cart, DOWNLOAD_RUNNING, false, false},
      {"a file of another name", dl_on_load, OTHER_NAME, cart, DOWNLOAD_RUNNING, false, true},
  };
  const std::string target = appdata("bbs/carts/slow-1.kn.png");
  for (const callback_case &c : cases) {
    std::remove(target.c_str());
    std::remove(lib.record.c_str());
    // The slow downloader holds until it is let go: the callback comes first.
    download_bbs_cart("slow-1");
    std::string part;
    for (int i = 0; i < 12000 && part.empty(); i++) {
      const std::vector<std::string> v = lib.vectors();
      if (!v.empty()) part = v[0].substr(v[0].find(" -O ") + 4);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(part.rfind(target + ".", 0), 0u) << part;
    const uint32_t generation = uint32_t(std::stoul(part.substr(target.size() + 1)));
    ASSERT_EQ(part, target + "." + std::to_string(generation) + ".part");
    const std::string file = c.file == OWN ? part
                             : c.file == OTHER_DOWNLOAD
                                 ? target + "." + std::to_string(generation + 1) + ".part"
                                 : lib.served + "/slow-1.kn.png";
    if (c.bytes != "-") write_file(file, c.bytes);
    c.callback(file.c_str());
    collect_download_result();
    EXPECT_EQ(pstate.download_state, c.state) << c.name;
    EXPECT_EQ(read_file(target), c.target ? cart : "") << c.name;
    EXPECT_EQ(fs::exists(file), c.kept) << c.name;
    cancel_download(nullptr);
    std::remove(file.c_str());
  }
  EXPECT_TRUE(no_partial_files_stay()) << ::testing::PrintToString(partial_files(appdata("bbs")));
}

// The check of a finished download's file, with no size watch in the way:
// a file one byte over what its reader takes, however whole (an info file's
// 64 KiB; a cart's PNG_CART_FILE_MAX, one that decodes), never becomes its
// target; the download fails and leaves nothing. A file at the cap arrives.
// The file comes through the callbacks' end, as from a command nothing
// watches, once the slot's own worker has ended (its downloader brought
// nothing), so that no watch can stop the download before the check.
TEST(BbsDownload, TheFinishedFileIsRefusedOverItsCap) {
  library lib;
  std::string info = "lid: big-2\ntitle: big\n";
  info.resize(64 * 1024, '\n');
  std::string cart = png_cart("print(1)");
  cart.resize(size_t(PNG_CART_FILE_MAX) + 1, '\0');
  const struct {
    const char *name;
    void (*start)();
    std::string bytes;
    int32_t state;
  } cases[] = {
      {"an info file at its cap", [] { download_cart_info("big-2"); }, info, DOWNLOAD_FINISHED},
      {"an info file one byte over its cap", [] { download_cart_info("big-2"); }, info + "\n",
       DOWNLOAD_FAILED},
      {"a cart one byte over its cap", [] { download_bbs_cart("huge-1"); }, cart, DOWNLOAD_FAILED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(lib.record.c_str());
    c.start();
    ASSERT_TRUE(wait_for_download(60000)) << "the worker never ended";
    const std::vector<std::string> v = lib.vectors();
    ASSERT_EQ(v.size(), 1u);
    const std::string part = v[0].substr(v[0].find(" -O ") + 4);
    const std::string target = download_local_path();
    ASSERT_EQ(part.rfind(target + ".", 0), 0u) << part;
    ASSERT_FALSE(fs::exists(part)) << "the worker removed what its downloader brought";
    write_file(part, c.bytes);
    dl_on_load(part.c_str());
    collect_download_result();
    EXPECT_EQ(pstate.download_state, c.state);
    EXPECT_EQ(fs::exists(target), c.state == DOWNLOAD_FINISHED);
    EXPECT_FALSE(fs::exists(part));
    cancel_download(nullptr);
    std::remove(target.c_str());
  }
}

TEST(BbsDownload, ChosenCartArrivesAndLaunches) {
  library lib;
  lib.serve("abc-3.kn.png", png_cart("print('hi')"));
  list_index = 0;
  clear_vistra_list(0);
  for (const char *id : {"abc-3", "../x", "/etc/x"}) {
    vistra_item *e = add_vistra_item(0, 0);
    e->item_type = VISTRA_CART;
    std::snprintf(e->lid, sizeof e->lid, "%s", id);
    std::snprintf(e->title, sizeof e->title, "%s", "a game");
  }
  vistra_list[0].selected = 0;
  action_current_vistra_item();
  poll_browser_until_idle();
  EXPECT_EQ(cart_launch_t, 1);
  EXPECT_EQ(std::string(pstate.cart_filename), appdata("bbs/carts/abc-3.kn.png"));
  EXPECT_STREQ(app.status_message.text, "downloading.. ok");
  cart_launch_t = 0;

  // From the cache the next time: no download, the update check instead.
  app.check_for_cart_updates = 1;
  action_current_vistra_item();
  EXPECT_EQ(cart_launch_t, 1);
  EXPECT_EQ(pstate.download_state, DOWNLOAD_CHECKING);
  wait_for_download(60000);
  poll_cart_info_check();
  EXPECT_EQ(pstate.download_state, DOWNLOAD_IDLE);
  cart_launch_t = 0;

  for (int i : {1, 2}) {
    vistra_list[0].selected = i;
    action_current_vistra_item();
    EXPECT_STREQ(app.status_message.text, "download failed") << vistra_list[0].items[size_t(i)].lid;
    EXPECT_EQ(pstate.download_state, DOWNLOAD_IDLE);
  }
  EXPECT_EQ(lib.vectors().size(), 2u) << "the bad ids reached no downloader";
  for (const std::string &f : files_below(cconfig.home)) EXPECT_EQ(f.find("x.kn"), std::string::npos) << f;
  EXPECT_FALSE(fs::exists(fs::path(cconfig.home).parent_path() / "x.kn.png"));
  EXPECT_FALSE(fs::exists("/etc/x.kn.png"));
}

// Any id that stays in the cache folder downloads and launches, whatever its
// name holds of the other downloads' names; the stand-in serves the
// address's id, which the download command lower-cases.
TEST(BbsDownload, AnyIdThatStaysInTheCacheArrives) {
  library lib;
  const char *ids[] = {"Abc-3", "-abc", "abc.3", "x.nfo-1", "y.pip-1", "z.png.nfo", "a.kn.b-1"};
  for (const char *id : ids) {
    std::string served = id;
    for (char &c : served) c = char(std::tolower(static_cast<unsigned char>(c)));
    lib.serve(served + ".kn.png", png_cart("print('hi')"));
    download_bbs_cart(id);
    poll_browser_until_idle();
    EXPECT_EQ(cart_launch_t, 1) << id;
    EXPECT_EQ(std::string(pstate.cart_filename), appdata("bbs/carts/" + std::string(id) + ".kn.png"));
    cart_launch_t = 0;
  }
  // The console line names the id whole.
  pstate.exec_mode = 1;
  pstate.machine_state = MACHINE_STOPPED;
  pstate.running_is_cart = 0;
  const std::vector<std::string> lines = stdout_lines_of([] {
    download_bbs_cart("x.nfo-1");
    for (int i = 0; i < 6000 && pstate.download_state != DOWNLOAD_IDLE; i++) {
      update_load_download();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"downloading.. ok", "loaded #x.nfo-1 (11 chars)"}));
  EXPECT_EQ(pstate.download_result, 6);
}

// Ids of a listing that would leave the cache, or that carry a line of the
// favourites file, reach no downloader, write no file and, made favourites,
// stay one line each.
TEST(BbsDownload, HostileListingIdsStayInTheCache) {
  library lib;
  std::vector<cell> cells = full_page(1);
  cells[0].lid = "../x";
  cells[1].lid = "/etc/x";
  cells[2].lid = "a\n|9 |0 |me |../../y.kn |injected";
  lib.serve_listing(cells);
  download_list("new", vistra_list[2].query, 0);
  poll_browser_until_idle();
  ASSERT_EQ(vistra_list[2].count(), 34);
  EXPECT_STREQ(vistra_list[2].items[1].lid, "../x");
  const size_t asked = lib.vectors().size();
  list_index = 2;
  for (int i : {1, 2, 3}) {
    vistra_list[2].selected = i;
    action_current_vistra_item();
    EXPECT_STREQ(app.status_message.text, "download failed") << i;
    vistra_toggle_favourite();
  }
  EXPECT_EQ(lib.vectors().size(), asked) << "a bad id reached the downloader";
  EXPECT_EQ(split_lines(read_file(appdata("favourites.txt"))).size(), 3u);
  vistra_exit();
  vistra_init();
  ASSERT_EQ(vistra_list[VISTRA_FAVOURITES].count(), 3);
  for (const vistra_item &e : vistra_list[VISTRA_FAVOURITES].items) EXPECT_STREQ(e.filename, "") << e.lid;
  for (const std::string &f : files_below(cconfig.home))
    EXPECT_TRUE(f == "favourites.txt" || (f.rfind("bbs/", 0) == 0 && f.find("x") == std::string::npos)) << f;
  const fs::path parent = fs::path(cconfig.home).parent_path();
  EXPECT_FALSE(fs::exists(parent / "x.kn.png"));
  EXPECT_FALSE(fs::exists(parent / "y.kn"));
  EXPECT_FALSE(fs::exists("/etc/x.kn.png"));
}

namespace {

// abc-3 downloaded and launched, then launched again from the cache: its
// update check finds abc-4, and the pause menu offers it.
bool offer_newer_version(const library &lib) {
  pstate.special_mode = SPECIAL_CART_BROWSER;
  lib.serve("abc-3.kn.png", png_cart("print(3)"));
  lib.serve("abc-4.kn.png", png_cart("print(4)"));
  lib.serve("abc.nfo", "title: abc\nlid: abc-4\n");
  list_index = 0;
  clear_vistra_list(0);
  vistra_item *chosen = add_vistra_item(0, 0);
  chosen->item_type = VISTRA_CART;
  std::snprintf(chosen->lid, sizeof chosen->lid, "abc-3");
  vistra_list[0].selected = 0;
  action_current_vistra_item();
  poll_browser_until_idle();
  app.check_for_cart_updates = 1;
  app.cart_update_available = 0;
  action_current_vistra_item();
  if (!wait_for_download(60000)) return false;
  poll_cart_info_check();
  if (app.cart_update_available != 1) return false;
  cart_launch_t = 0;
  shell_update_paused_menu();
  return paused_menu_items == 2 && paused_menu_item[0].action == MENU_UPDATE_CART;
}

void press_o_in_the_pause_menu() {
  for (int32_t held : {0, 1 << 4, 0}) {
    pstate.button_state.forced[0] = held;
    update_buttons();
    process_paused_keypresses();
  }
}

// O takes the offer: abc-4 is downloaded and launched.
void take_the_offer() {
  press_o_in_the_pause_menu();
  EXPECT_EQ(pstate.paused_menu_state, MENU_CLOSED);
  EXPECT_STREQ(vistra_list[0].items[0].lid, "abc-4");
  poll_browser_until_idle();
  EXPECT_EQ(cart_launch_t, 1);
  EXPECT_EQ(std::string(pstate.cart_filename), appdata("bbs/carts/abc-4.kn.png"));
  cart_launch_t = 0;
  app.check_for_cart_updates = 0;
}

}  // namespace

TEST(BbsInfo, UpdateCheck) {
  library lib;
  struct update_case {
    const char *name;
    std::string info;
    const char *running;  // lid of the running cart's cache file
    int32_t special_mode;
    int32_t result;
    bool linked = false;  // the running cart named through a link to the home
  };
  // An id longer than an entry's field, cut, would name "aaa...a-" and so
  // the next version of the running "aaa...a-3".
  const std::string running_long = std::string(126, 'a') + "-3";
  const std::string info_long = "lid: " + std::string(126, 'a') + "-45\n";
  const update_case cases[] = {
      {"a newer version", "lid: abc-4\ntitle: abc\n", "abc-3", SPECIAL_CART_BROWSER, 1},
      {"an id longer than its field", info_long, running_long.c_str(), SPECIAL_CART_BROWSER, 0},
      {"the running cart's own file", "lid: abc-3\n", "abc-3", SPECIAL_CART_BROWSER, 0},
      {"another cart", "lid: xyz-4\n", "abc-3", SPECIAL_CART_BROWSER, 0},
      {"not from the browser", "lid: abc-4\n", "abc-3", SPECIAL_NONE, 0},
      {"no lid", "title: abc\n", "abc-3", SPECIAL_CART_BROWSER, 0},
      {"an id that names no cache file", "lid: ../abc-4\n", "abc-3", SPECIAL_CART_BROWSER, 0},
      {"a newer version, the cart named another way", "lid: abc-4\n", "abc-3", SPECIAL_CART_BROWSER, 1, true},
      {"its own file, named another way", "lid: abc-3\n", "abc-3", SPECIAL_CART_BROWSER, 0, true},
  };
  const std::string home = cconfig.home, link = fresh_folder("linked") + "/home";
  ASSERT_EQ(symlink(home.c_str(), link.c_str()), 0);
  for (const update_case &c : cases) {
    const std::string path = lib.served + "/info.nfo";
    write_file(path, c.info);
    std::string running = get_bbs_cart_filename(c.running);
    ASSERT_EQ(running.compare(0, home.size(), home), 0);
    if (c.linked) running.replace(0, home.size(), link);
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", running.c_str());
    pstate.special_mode = c.special_mode;
    app.cart_update_available = 0;
    EXPECT_EQ(check_cart_update_nfo(path.c_str()), c.result) << c.name;
    EXPECT_EQ(app.cart_update_available, c.result) << c.name;
  }
  // The offer taken from the pause menu: the chosen entry becomes the newer
  // version, which is downloaded and launched.
  ASSERT_TRUE(offer_newer_version(lib));
  take_the_offer();
  // An info file whose id no longer fits when the offer is taken names no
  // newer version: the entry keeps its cart, and nothing is launched.
  ASSERT_TRUE(offer_newer_version(lib));
  write_file(get_bbs_cart_filename_nfo("abc"), "lid: " + std::string(128, 'l') + "\n");
  press_o_in_the_pause_menu();
  EXPECT_STREQ(vistra_list[0].items[0].lid, "abc-3");
  EXPECT_EQ(pstate.download_state, DOWNLOAD_IDLE);
  EXPECT_EQ(cart_launch_t, 0);

  // An entry from an info file: missing keys read as empty.
  cdict *info = nullptr;
  write_file(lib.served + "/entry.nfo", "title: My Game\nauthor: Some Body\nlid: abc-4\ncatsub: 3\n");
  info = brel_load_stable_config((lib.served + "/entry.nfo").c_str());
  vistra_item e{};
  set_item_from_nfo(&e, info);
  brel_destroy_stable(info);
  EXPECT_STREQ(e.title, "my game");
  EXPECT_STREQ(e.author, "some_body");
  EXPECT_STREQ(e.lid, "abc-4");
  EXPECT_STREQ(e.mid, "");
  EXPECT_EQ(e.catsub, 3);
  EXPECT_EQ(e.item_type, VISTRA_CART);
  // An id that does not fit its field names nothing, the rest of the file
  // kept; the second id names nothing and is cut as the title is.
  write_file(lib.served + "/long.nfo", "title: " + std::string(200, 'T') + "\nlid: " + std::string(128, 'l') +
                                           "\nmid: " + std::string(128, 'm') + "\n");
  info = brel_load_stable_config((lib.served + "/long.nfo").c_str());
  set_item_from_nfo(&e, info);
  brel_destroy_stable(info);
  EXPECT_STREQ(e.lid, "");
  EXPECT_EQ(e.mid, std::string(127, 'm'));
  EXPECT_EQ(e.title, std::string(127, 't'));
}

// The sound keys while the pause menu offers a newer version change the
// sound and leave the offer as it is; O then takes it.
TEST(BbsInfo, TheSoundKeysLeaveTheUpdateOffer) {
  library lib;
  ASSERT_TRUE(offer_newer_version(lib));
  constexpr int KEY_LCTRL = 224, KEY_M = 16, KEY_MINUS = 45, KEY_EQUALS = 46;
  cconfig.sound_volume = app.last_volume = 256;
  // The launched cart runs behind the menu.
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  const struct {
    int key;
    int32_t volume;
  } steps[] = {{KEY_M, 0}, {KEY_M, 256}, {KEY_MINUS, 224}, {KEY_EQUALS, 256}};
  for (const auto &step : steps) {
    brelkey[KEY_LCTRL] = 1;
    brelkey[step.key] = 3;
    brel_main_update();
    brelkey[KEY_LCTRL] = 0;
    brelkey[step.key] = 0;
    EXPECT_EQ(cconfig.sound_volume, step.volume) << "key " << step.key;
    ASSERT_EQ(pstate.paused_menu_state, MENU_PAGE_MAIN) << "key " << step.key;
    ASSERT_EQ(paused_menu_items, 2) << "key " << step.key;
    EXPECT_EQ(paused_menu_item[0].action, MENU_UPDATE_CART) << "key " << step.key;
    EXPECT_STREQ(paused_menu_item[0].name, "update cart") << "key " << step.key;
    EXPECT_EQ(paused_menu_item[1].action, MENU_CONTINUE) << "key " << step.key;
    EXPECT_STREQ(paused_menu_item[1].name, "skip") << "key " << step.key;
  }
  take_the_offer();
  cconfig.sound_volume = 256;
}

// The quiet update check beside a cart launched from the cache, with a
// library that never answers it: the time-out ends it as it ends any
// download (its downloader ended, no message, no offer), and a download
// the user asks for while it runs starts at once in its place.
TEST(BbsInfo, AnUnansweredUpdateCheckEndsAtItsTimeOutAndGivesWay) {
  library lib;
  pstate.special_mode = SPECIAL_CART_BROWSER;
  app.check_for_cart_updates = 1;
  // The check asks for "slow", which holds; were it ever let through, it
  // would offer slow-2.
  write_file(get_bbs_cart_filename("slow-1"), png_cart("print(1)"));
  lib.serve("slow.nfo", "title: slow\nlid: slow-2\n");
  lib.serve("abc-3.kn.png", png_cart("print(3)"));
  lib.serve_listing(full_page(1));
  list_index = 0;
  clear_vistra_list(0);
  for (const char *id : {"slow-1", "abc-3"}) {
    vistra_item *e = add_vistra_item(0, 0);
    e->item_type = VISTRA_CART;
    std::snprintf(e->lid, sizeof e->lid, "%s", id);
  }
  size_t checks = 0;
  // Launches slow-1 from the cache; the process id of its check's
  // downloader, once it runs.
  const auto launch_cached = [&lib, &checks] {
    list_index = 0;
    vistra_list[0].selected = 0;
    action_current_vistra_item();
    EXPECT_EQ(cart_launch_t, 1);
    EXPECT_EQ(pstate.download_state, DOWNLOAD_CHECKING);
    cart_launch_t = 0;
    return lib.held_pid(++checks);
  };

  // The time-out.
  cconfig.timeout = 1;
  app.status_message.text[0] = 0;
  const int stalled = launch_cached();
  ASSERT_NE(stalled, 0) << "the check's downloader never started";
  ASSERT_TRUE(wait_until([] {
    poll_cart_info_check();
    return pstate.download_state == DOWNLOAD_IDLE;
  })) << "the check of a 1 s time-out still ran after 30 s";
  EXPECT_TRUE(ends(stalled)) << "the check's downloader still runs";
  EXPECT_STREQ(app.status_message.text, "");
  EXPECT_TRUE(no_partial_files_stay()) << ::testing::PrintToString(partial_files(appdata("bbs")));

  // The cart stops before the time-out: the machine lets go of the slot,
  // and the check ends with the cart it was made for.
  cconfig.timeout = 30;
  const int dropped = launch_cached();
  ASSERT_NE(dropped, 0) << "the check's downloader never started";
  suspend_program();
  ASSERT_EQ(pstate.download_state, DOWNLOAD_IDLE);
  poll_cart_info_check();
  EXPECT_TRUE(ends(dropped)) << "the dropped check's downloader still runs";
  EXPECT_STREQ(app.status_message.text, "");
  EXPECT_TRUE(no_partial_files_stay()) << ::testing::PrintToString(partial_files(appdata("bbs")));

  // The user's downloads while a check runs: each starts at once.
  struct request_case {
    const char *what;
    void (*ask)();
    bool (*arrived)();
  };
  const request_case requests[] = {
      {"a cart not in the cache",
       [] {
         vistra_list[0].selected = 1;
         action_current_vistra_item();
       },
       [] {
         return cart_launch_t == 1 && std::string(pstate.cart_filename) == appdata("bbs/carts/abc-3.kn.png");
       }},
      {"[update]",
       [] {
         list_index = 2;
         vistra_list[2].selected = 0;
         action_current_vistra_item();
       },
       [] { return vistra_list[2].count() == 34; }},
      {"[load more]",
       [] {
         list_index = 2;
         vistra_list[2].selected = vistra_list[2].count() - 1;
         action_current_vistra_item();
       },
       [] { return vistra_list[2].count() == 66; }},
  };
  for (const request_case &c : requests) {
    const int check = launch_cached();
    ASSERT_NE(check, 0) << c.what << ": the check's downloader never started";
    c.ask();
    EXPECT_EQ(pstate.download_state, DOWNLOAD_RUNNING) << c.what;
    EXPECT_EQ(download_kind_of_slot(), DOWNLOAD_CART_OR_LIST) << c.what;
    EXPECT_TRUE(ends(check)) << c.what << ": the check's downloader still runs";
    poll_browser_until_idle();
    EXPECT_TRUE(c.arrived()) << c.what;
    cart_launch_t = 0;
  }
  lib.release_slow();
  poll_cart_info_check();
  EXPECT_EQ(app.cart_update_available, 0);
  EXPECT_TRUE(no_partial_files_stay()) << ::testing::PrintToString(partial_files(appdata("bbs")));
  app.check_for_cart_updates = 0;
}

// A running program's poll, as a console command sees it (exec mode: the
// lines go to standard output).
TEST(BbsRunningPoll, Messages) {
  library lib;
  lib.serve("abc-3.kn.png", png_cart("print('hi')"));
  pstate.exec_mode = 1;
  pstate.machine_state = MACHINE_STOPPED;
  pstate.running_is_cart = 0;
  static const auto poll_until_idle = [] {
    for (int i = 0; i < 6000 && pstate.download_state != DOWNLOAD_IDLE; i++) {
      update_load_download();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  std::vector<std::string> lines = stdout_lines_of([] {
    download_bbs_cart("abc-3");
    poll_until_idle();
  });
  const std::string code = "loaded #abc-3 (" + std::to_string(std::strlen("print('hi')")) + " chars)";
  EXPECT_EQ(lines, (std::vector<std::string>{"downloading.. ok", code}));
  EXPECT_EQ(pstate.download_result, 6);

  lines = stdout_lines_of([] {
    download_bbs_cart("gone-1");
    poll_until_idle();
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"download failed"}));
  EXPECT_EQ(pstate.download_result, -3);

  cconfig.timeout = 1;
  lines = stdout_lines_of([] {
    download_bbs_cart("slow-1");
    poll_until_idle();
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"download timed out"}));
  lib.release_slow();  // the slow downloader ends (with nothing) and frees the way
  // The download below must not time out on a busy machine, where the
  // stand-in downloader may take more than a second to start.
  cconfig.timeout = 30;

  // A running cart waits for its download: the cart that arrives is run.
  lines = stdout_lines_of([] {
    pstate.running_is_cart = 1;
    pstate.exec_mode = 0;
    download_bbs_cart("abc-3");
    poll_until_idle();
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
  EXPECT_EQ(pstate.load_indicator, 20);
  pstate.pending_command = COMMAND_NONE;
  // A download still under way (the update check) ends before the next test.
  if (pstate.download_state != DOWNLOAD_IDLE) wait_for_download(60000);
}
