// The cart browser's lists: the favourites file both ways, entry matching,
// the text cleaners, the folder listing and its sort, label palettes, the
// capture base name; the search text, the letter wheel, the list keys, the
// cart menu and the folder actions.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "engine/pod.h"
#include "shell/capture.h"
#include "shell/install.h"
#include "shell/vistra.h"
#include "shell/vistra_screen.h"
#include "tests/shell/shell_support.h"

namespace {

std::string favourites_path() { return std::string(cconfig.home) + "/favourites.txt"; }

// A shell machine with the browser's lists set up from an empty home.
struct browser : shell_machine {
  browser() {
    vistra_exit();
    list_index = VISTRA_FAVOURITES;
    vistra_init();
  }
  ~browser() { vistra_exit(); }
};

std::vector<std::string> lids(int32_t list) {
  std::vector<std::string> out;
  for (const vistra_item &e : vistra_list[list].items) out.push_back(e.lid[0] ? e.lid : e.filename);
  return out;
}

void press_key(int scancode) {
  std::memset(brelkey, 0, sizeof brelkey);
  brelkey[scancode] = 3;
}

}  // namespace

TEST(VistraFavourites, WrittenThenReadGivesTheSameEntries) {
  browser b;
  vistra_item *e = vistra_toggle_favourite_0("abc-3", nullptr);
  ASSERT_NE(e, nullptr);
  std::snprintf(e->title, sizeof e->title, "%s", "my game");
  std::snprintf(e->author, sizeof e->author, "%s", "some_body");
  e->catsub = 7;
  vistra_toggle_favourite_0("", "games/walk.kn");
  save_vistra_favourites();
  const std::string text = read_file(favourites_path());
  EXPECT_NE(text.find("|abc-3                |                     |7      |some_body        |"
                      "                     |my game\n"),
            std::string::npos)
      << text;

  vistra_exit();
  vistra_init();
  const std::vector<std::string> want = {"games/walk.kn", "abc-3"};
  EXPECT_EQ(lids(VISTRA_FAVOURITES), want) << "new favourites come first among the carts";
  const vistra_item &read = vistra_list[VISTRA_FAVOURITES].items[1];
  EXPECT_STREQ(read.title, "my game");
  EXPECT_STREQ(read.author, "some_body");
  EXPECT_STREQ(read.filename, "");
  EXPECT_EQ(read.catsub, 7);
  EXPECT_EQ(read.icon, ICON_LIBRARY_CART);
  EXPECT_STREQ(vistra_list[VISTRA_FAVOURITES].items[0].title, "walk") << "a local title from its file name";
}

TEST(VistraFavourites, LinesOfTheFile) {
  struct line_case {
    std::string name;
    std::string file;
    std::vector<std::string> entries;  // lid, or filename for local ones
  };
  const auto lines_of = [](int n, const std::string &line) {
    std::string text;
    for (int i = 0; i < n; i++) text += line;
    return text;
  };
  const std::string many = lines_of(2047, "// comment\n");
  // Each field fits when its padding is left out; a library id or file name
  // that does not fit leaves its line unlisted rather than cut.
  const std::string fits(127, 'k'), too_long(128, 'l');
  const std::string file_fits(127, 'f');
  const std::string long_ids = "|" + too_long + "\n|" + fits + "    |m\n| | |0 | |" + too_long +
                               "\n| | |0 | |" + file_fits + "\n|def\n";
  // The second id, category, author and title name nothing: each is cut.
  const std::string cut_fields = "|abc |" + std::string(128, 'm') + " |7" + std::string(127, 'x') + " |" +
                                 std::string(128, 'A') + "\n|def | |0 | | |" + std::string(200, 'T') + "  \n";
  // A line read in two does not start a line with its second read.
  const std::string two_reads = "|abc | |0 | | |t|" + std::string(510 - 17, ' ') + "|def\n";
  // A NUL would end a field early: "ab" would name another cart.
  const std::string nul = std::string("|ab") + '\0' + "c\n|def\n";
  std::vector<line_case> cases = {
      {"a lid alone", "|abc\n", {"abc"}},
      {"lid and mid 0 make a local entry", "|0 |0 |3 |me |carts/x.kn |x\n", {"carts/x.kn"}},
      {"lines not starting with | are skipped", "abc\n |def\n|ghi\n", {"ghi"}},
      {"the same lid twice keeps the first", "|abc |1\n|abc |2\n", {"abc"}},
      {"the same local file twice keeps the first", "| | |0 | |a.kn |one\n| | |0 | |a.kn |two\n", {"a.kn"}},
      {"a library entry, then a local one of its file",
       "|lib | |0 | |a.kn |one\n| | |0 | |a.kn |two\n",
       {"lib", "a.kn"}},
      {"lines past the 2048th are not read", many + "|first\n|second\n", {"first"}},
      {"an empty line is a read", lines_of(2047, "\n") + "|first\n|second\n", {"first"}},
      {"the last line without a line end", "|abc\n|def", {"abc", "def"}},
      {"lines end at CR LF and CR", "|abc\r\n|def\r|ghi", {"abc", "def", "ghi"}},
      {"a library id or file name that does not fit", long_ids, {fits, file_fits, "def"}},
      {"fields that name nothing are cut to fit", cut_fields, {"abc", "def"}},
      {"a NUL in a field", nul, {"def"}},
      {"a later read of a long line", two_reads, {"abc"}},
  };
  // A read takes at most 510 bytes and stops before the line end, which
  // the next read takes: a line of 510 bytes takes two reads, the second
  // for its line end alone.
  for (const auto &[bytes, reads] : {std::pair{509, 1}, {510, 2}, {1019, 2}, {1020, 3}})
    cases.push_back({"a line of " + std::to_string(bytes) + " bytes",
                     std::string(size_t(bytes), '#') + "\n" + lines_of(2047 - reads, "// comment\n") +
                         "|first\n|second\n",
                     {"first"}});
  for (const line_case &c : cases) {
    browser b;
    write_file(favourites_path(), c.file);
    clear_vistra_list(VISTRA_FAVOURITES);
    reload_favourites();
    EXPECT_EQ(lids(VISTRA_FAVOURITES), c.entries) << c.name;
  }
  browser b;
  write_file(favourites_path(), "|abc\n");
  clear_vistra_list(VISTRA_FAVOURITES);
  reload_favourites();
  const vistra_item &e = vistra_list[VISTRA_FAVOURITES].items[0];
  EXPECT_STREQ(e.mid, "");
  EXPECT_STREQ(e.title, "");
  EXPECT_EQ(e.catsub, 0);

  // The fields cut: each keeps its first 127 bytes, then is cleaned.
  write_file(favourites_path(), cut_fields);
  clear_vistra_list(VISTRA_FAVOURITES);
  reload_favourites();
  ASSERT_EQ(vistra_list[VISTRA_FAVOURITES].count(), 2);
  const vistra_item &cut = vistra_list[VISTRA_FAVOURITES].items[0];
  EXPECT_EQ(cut.mid, std::string(127, 'm'));
  EXPECT_EQ(cut.catsub, 7);
  EXPECT_STREQ(cut.author, std::string(16, 'a').c_str());
  EXPECT_EQ(vistra_list[VISTRA_FAVOURITES].items[1].title, std::string(127, 't'));
}

namespace {

// A favourites line as the writer writes it.
std::string favourite_line(const char *lid, int32_t catsub, const char *author, const char *filename,
                           const char *title) {
  char line[512];
  std::snprintf(line, sizeof line, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", lid, "", catsub, author,
                filename, title);
  return line;
}

// A favourites file of n lines: the first FAVOURITES_LINES as the writer
// writes them, the rest such as the browser never shows nor writes (CR LF
// ends, comments, repeats, lines without a bar, bytes of every kind), the
// last without a line end.
std::string favourites_file(int32_t n) {
  std::string text;
  for (int32_t i = 0; i < n && i < FAVOURITES_LINES; i++) {
    const std::string lid = "fav-" + std::to_string(i);
    text += favourite_line(lid.c_str(), i % 7, "me", "", ("cart " + std::to_string(i)).c_str());
  }
  for (int32_t i = FAVOURITES_LINES; i < n; i++) {
    const std::string k = std::to_string(i);
    switch (i % 5) {
      case 0: text += "|tail-" + k + "  |  |3 |Some Body |  |Mixed Case  \r\n"; break;
      case 1: text += "// a comment " + k + "\n"; break;
      case 2: text += "|fav-0 | |0 | | |the first lid again\n"; break;
      case 3: text += "no bar " + k + "\n"; break;
      default: text += "|bytes " + k + " \x01\xfe\xff|\n"; break;
    }
  }
  if (n > FAVOURITES_LINES) text.pop_back();
  return text;
}

}  // namespace

// Every line of the file is kept when the list is written back, the lines
// past those the browser shows in their order and bytes: after a Delete in
// the favourites list, a favourite added from the local list, and
// install_games.
TEST(VistraFavourites, LinesPastTheShownOnesAreWrittenBack) {
  struct action {
    const char *name;
    void (*run)();
    int32_t added;  // entries the list gains
  };
  const action actions[] = {
      {"Delete in the favourites list",
       [] {
         list_index = VISTRA_FAVOURITES;
         vistra_list[VISTRA_FAVOURITES].selected = 0;
         vistra_keypress(127);
       },
       -1},
      {"a local cart made a favourite",
       [] {
         list_index = 0;
         clear_vistra_list(0);
         vistra_item *local = add_vistra_item(0, 0);
         local->item_type = VISTRA_CART;
         std::snprintf(local->filename, sizeof local->filename, "%s", "new.kn");
         std::snprintf(local->title, sizeof local->title, "%s", "new");
         vistra_list[0].selected = 0;
         vistra_keypress('f');
       },
       1},
      {"install_games",
       [] {
         vistra_exit();
         shell_install_preloaded_bbs_carts();
       },
       0},
  };
  for (const int32_t lines : {FAVOURITES_LINES, FAVOURITES_LINES + 1, 3000}) {
    for (const action &a : actions) {
      SCOPED_TRACE(std::string(a.name) + ", " + std::to_string(lines) + " lines");
      browser b;
      const std::string before = favourites_file(lines);
      write_file(favourites_path(), before);
      vistra_exit();
      vistra_init();
      ASSERT_EQ(vistra_list[VISTRA_FAVOURITES].count(), FAVOURITES_LINES)
          << "the browser shows the first lines";
      a.run();
      EXPECT_EQ(vistra_list[VISTRA_FAVOURITES].count(), FAVOURITES_LINES + a.added);
      std::string want = before;
      if (a.added < 0) want.erase(0, want.find('\n') + 1);
      if (a.added > 0) want.insert(0, favourite_line("", 0, "", "new.kn", "new"));
      const std::string after = read_file(favourites_path());
      EXPECT_EQ(after.size(), want.size());
      EXPECT_TRUE(after == want)
          << "first difference at byte "
          << std::mismatch(after.begin(), after.end(), want.begin(), want.end()).first - after.begin();
    }
  }
}

// A rewrite changes only the lines of the carts that went and came: every
// other line stays byte for byte in its place (a comment, a blank line, one
// without a leading bar, a repeat of a listed cart, one with a field that
// does not fit), the kept lines as they were written, never re-padded nor
// lower-cased. A cart that goes takes its repeats among the lines read with
// it, so that it does not come back at the next start; a new one is written
// as the writer writes a line, before the line of the next cart in the list,
// or after the lines read, or first when the reads leave it no room there.
// A line with a field cut to fit its entry is listed and kept whole.
TEST(VistraFavourites, ARewriteKeepsEveryLineItDidNotTake) {
  enum act { DELETE, ADD_LOCAL, RUNNING_CART, INSTALL_GAMES, INSTALL_GAMES_TWICE };
  struct rewrite_case {
    const char *name;
    std::string before;
    act what;
    const char *cart;  // lid, or file name of a local cart
    std::string after;
  };
  const std::string by_hand =
      "# my favourite carts, by hand\n|||0||a.kn|A\n\n|||0||b.kn|B\n  |||0||c.kn|C indented\n"
      "|||0||b.kn|B again\n|||0||d.kn|D\n";
  const std::string kept = "|abc |  |0 |Me |  |My Game\n";
  const std::string too_long = "|" + std::string(VISTRA_TEXT, 'l') + " | |0\n";
  const std::string running = favourite_line("lib-2", 3, "me", "", "lib game");
  const auto comments = [](int32_t n) {  // n lines, a read each
    std::string text;
    for (int32_t i = 1; i <= n; i++) text += "# " + std::to_string(i) + "\n";
    return text;
  };
  // Listed with its title cut, and kept whole.
  const std::string long_title = "|long | |0 |Me | |" + std::string(200, 'T') + "\n";
  const rewrite_case cases[] = {
      {"a Delete in a file written by hand", by_hand, DELETE, "b.kn",
       "# my favourite carts, by hand\n|||0||a.kn|A\n\n  |||0||c.kn|C indented\n|||0||d.kn|D\n"},
      {"a Delete keeps the repeats of another cart", "|a\n|b\n|a | |0 | | |again\n", DELETE, "b",
       "|a\n|a | |0 | | |again\n"},
      {"a Delete keeps each line end, and none added at the end", "|a\r\n|b\r|c\n|d", DELETE, "c",
       "|a\r\n|b\r|d"},
      {"a Delete of the last line, which had no line end", "|a\r\n|b", DELETE, "b", "|a\r\n"},
      {"a field too long for the list is kept whole", too_long + kept + "|zz\n", DELETE, "zz",
       too_long + kept},
      {"a Delete of an entry of neither id nor file", "# x\n| | |0 | | |no id\n" + kept, DELETE, "",
       "# x\n" + kept},
      {"a local cart made a favourite goes before the first listed line", "# header\n\n" + kept, ADD_LOCAL,
       "new.kn", "# header\n\n" + favourite_line("", 0, "", "new.kn", "new") + kept},
      {"the running cart's menu adds a line after the lines read", "# only comments\n# here", RUNNING_CART,
       "lib-2", "# only comments\n# here\n" + running},
      {"the running cart's menu removes a cart with its repeats", "|lib-2 |x\n# c\n|lib-2 | |1\n|other\n",
       RUNNING_CART, "lib-2", "# c\n|other\n"},
      {"the running cart's menu adds a line first when the reads hold no listed cart",
       comments(FAVOURITES_LINES), RUNNING_CART, "lib-2", running + comments(FAVOURITES_LINES)},
      {"the running cart's menu adds a line first when a line of 510 bytes ends the reads",
       comments(FAVOURITES_LINES - 2) + std::string(510, '#') + "\n", RUNNING_CART, "lib-2",
       running + comments(FAVOURITES_LINES - 2) + std::string(510, '#') + "\n"},
      {"a line with its title cut is kept whole", long_title + "|b\n", DELETE, "b", long_title},
      {"a line with its title cut is removed with its cart", "|a\n" + long_title, DELETE, "long", "|a\n"},
      {"install_games", by_hand + too_long, INSTALL_GAMES, "", by_hand + too_long},
      {"install_games twice, as a cart may call it", by_hand + too_long, INSTALL_GAMES_TWICE, "",
       by_hand + too_long},
  };
  for (const rewrite_case &c : cases) {
    SCOPED_TRACE(c.name);
    browser b;
    write_file(favourites_path(), c.before);
    vistra_exit();
    vistra_init();
    switch (c.what) {
      case DELETE:
        list_index = VISTRA_FAVOURITES;
        // An entry of neither id nor file name: the first.
        vistra_list[VISTRA_FAVOURITES].selected =
            c.cart[0] ? find_item_index(VISTRA_FAVOURITES, c.cart, c.cart) : 0;
        ASSERT_GE(vistra_list[VISTRA_FAVOURITES].selected, 0);
        vistra_keypress(8);
        break;
      case ADD_LOCAL: {
        list_index = 0;
        clear_vistra_list(0);
        vistra_item *local = add_vistra_item(0, 0);
        local->item_type = VISTRA_CART;
        std::snprintf(local->filename, sizeof local->filename, "%s", c.cart);
        get_title_from_filename(local, c.cart);
        vistra_list[0].selected = 0;
        vistra_keypress('f');
        break;
      }
      case RUNNING_CART:
        running_item = vistra_item{};
        std::snprintf(running_item.lid, sizeof running_item.lid, "%s", c.cart);
        std::snprintf(running_item.title, sizeof running_item.title, "%s", "lib game");
        std::snprintf(running_item.author, sizeof running_item.author, "%s", "me");
        running_item.catsub = 3;
        running_item.item_type = VISTRA_CART;
        vistra_toggle_favourite_ingame(c.cart, nullptr);
        break;
      case INSTALL_GAMES:
      case INSTALL_GAMES_TWICE:
        // A cart finds the lists not yet set up; its second call rewrites
        // the file the first one read back.
        vistra_exit();
        shell_install_preloaded_bbs_carts();
        if (c.what == INSTALL_GAMES_TWICE) shell_install_preloaded_bbs_carts();
        break;
    }
    EXPECT_EQ(read_file(favourites_path()), c.after);
  }
}

// The reader takes a line in parts of 510 bytes, each counted; the line
// end of a line of 510 bytes takes a read of its own. A line that
// the shown ones end within is kept whole with the lines past them (and is
// not shown), never written back cut in two; one that ends where its last
// read ends is shown. Either is written back as it was. (The bytes past the
// title's closing bar, which no field takes, make the line long.)
TEST(VistraFavourites, ALongLineAtTheEndOfTheShownOnesIsKeptWhole) {
  const std::string after_it = "|after | |0 | | |the line after\n";
  const struct {
    int32_t before;  // writer's lines before the long one
    size_t length;   // the long line's bytes, its line end not counted
    int32_t shown;
    const char *end;
  } cases[] = {
      {FAVOURITES_LINES - 1, 511, FAVOURITES_LINES - 1, "\n"},
      {FAVOURITES_LINES - 1, 600, FAVOURITES_LINES - 1, "\r\n"},
      {FAVOURITES_LINES - 2, 1200, FAVOURITES_LINES - 2, "\n"},
      {FAVOURITES_LINES - 1, 510, FAVOURITES_LINES, "\r\n"},
      {FAVOURITES_LINES - 2, 510, FAVOURITES_LINES - 1, "\n"},  // its line end takes the last read
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes after " + std::to_string(c.before) + " lines");
    browser b;
    std::string long_line = "|long | |0 | | |a long line|";
    long_line += std::string(c.length - long_line.size(), 't');
    const std::string shown = favourites_file(c.before);
    write_file(favourites_path(), shown + long_line + c.end + after_it);
    vistra_exit();
    vistra_init();
    EXPECT_EQ(vistra_list[VISTRA_FAVOURITES].count(), c.shown);
    if (c.shown > c.before) {
      EXPECT_STREQ(vistra_list[VISTRA_FAVOURITES].items.back().title, "a long line");
    }
    save_vistra_favourites();
    EXPECT_TRUE(read_file(favourites_path()) == shown + long_line + c.end + after_it)
        << "the long line is kept as it was";
  }
}

// The lines past the shown ones are held up to FAVOURITES_UNREAD_MAX bytes;
// a file with more is left as it is, never written without them.
TEST(VistraFavourites, AFileTooLargeToHoldIsNotWritten) {
  for (const int64_t unread : {FAVOURITES_UNREAD_MAX, FAVOURITES_UNREAD_MAX + 1}) {
    SCOPED_TRACE(unread);
    browser b;
    std::string text = favourites_file(FAVOURITES_LINES);
    text += std::string(size_t(unread) - 1, 'x') + "\n";
    write_file(favourites_path(), text);
    vistra_exit();
    vistra_init();
    list_index = VISTRA_FAVOURITES;
    vistra_list[VISTRA_FAVOURITES].selected = 0;
    vistra_keypress(127);
    EXPECT_EQ(vistra_list[VISTRA_FAVOURITES].count(), FAVOURITES_LINES - 1);
    const std::string after = read_file(favourites_path());
    const bool held = unread == FAVOURITES_UNREAD_MAX;
    EXPECT_TRUE(after == (held ? text.substr(text.find('\n') + 1) : text))
        << (held ? "held: the entries and every line past them" : "not held: the file is left as it was");
  }
}

namespace {

// Adds a favourite with the lists loaded afresh from the home folder, as
// the user uid (group uid, no other groups): in a child when that is not
// who runs the test, which enters the home folder first and names it ".",
// so that no folder above it need let that user through. The favourites
// in memory after, or -1 when the child could not become that user.
int add_favourite_as(uid_t uid) {
  const auto add = [] {
    vistra_exit();
    vistra_init();
    vistra_toggle_favourite_ingame("", "new.kn");
    return int(vistra_list[VISTRA_FAVOURITES].count());
  };
  if (uid == geteuid()) return add();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(cconfig.home) != 0 || setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid) != 0)
      _exit(255);
    std::snprintf(cconfig.home, sizeof cconfig.home, ".");
    _exit(std::min(add(), 254));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

}  // namespace

// A file that is there but cannot be opened, or fails while it is read
// (a link to a file whose reads fail stands in for a disk error), is never
// written over: its lines are not known. Nor is a link that leads nowhere,
// or another user's link, which is not read (it leads to a private file of
// the user's here, whose lines would be written back where that user reads
// them). A file without read permission opens for root, so that row runs as
// a user who is not root (uid 65534) when the tests run as root; the row
// of another user's link needs root to give a link away and says when it
// is skipped.
TEST(VistraFavourites, AFileThatCannotBeReadWholeIsNeverWrittenOver) {
  const struct {
    const char *what;
    bool unreadable_to_root;
    void (*make)(const std::string &path);
    bool needs_root = false;
  } cases[] = {
      {"a file whose reads fail", true,
       [](const std::string &path) { ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0); }},
      {"a link to itself", true,
       [](const std::string &path) { ASSERT_EQ(symlink("favourites.txt", path.c_str()), 0); }},
      {"a file without read permission", false,
       [](const std::string &path) {
         write_file(path, favourite_line("old-1", 0, "", "", "old"));
         ASSERT_EQ(chmod(path.c_str(), 0), 0);
       }},
      {"a link that leads nowhere", true,
       [](const std::string &path) { ASSERT_EQ(symlink("gone.txt", path.c_str()), 0); }},
      {"another user's link", true,
       [](const std::string &path) {
         const std::string folder = path.substr(0, path.rfind('/'));
         write_file(folder + "/private.txt", "my private words\n");
         ASSERT_EQ(chmod((folder + "/private.txt").c_str(), 0600), 0);
         ASSERT_EQ(symlink("private.txt", path.c_str()), 0);
         ASSERT_EQ(lchown(path.c_str(), 65534, gid_t(-1)), 0);
       },
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      std::printf("row that needs root, skipped as uid %u: %s\n", unsigned(geteuid()), c.what);
      continue;
    }
    browser b;
    const uid_t user = geteuid() == 0 && !c.unreadable_to_root ? 65534 : geteuid();
    c.make(favourites_path());
    if (user != geteuid()) {  // the home folder and the file are that user's
      ASSERT_EQ(chown(cconfig.home, user, gid_t(user)), 0);
      ASSERT_EQ(lchown(favourites_path().c_str(), user, gid_t(user)), 0);
    }
    struct stat before {};
    ASSERT_EQ(lstat(favourites_path().c_str(), &before), 0);
    EXPECT_EQ(add_favourite_as(user), 1) << "the change stays in memory";
    struct stat after {};
    ASSERT_EQ(lstat(favourites_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

TEST(VistraFavourites, ToggleTwiceRestoresListAndFile) {
  browser b;
  write_file(favourites_path(),
             "|abc                  |                     |0      |x                |"
             "                     |abc\n");
  clear_vistra_list(VISTRA_FAVOURITES);
  reload_favourites();
  save_vistra_favourites();
  const std::string before = read_file(favourites_path());
  vistra_list[0].items.clear();
  vistra_item *local = add_vistra_item(0, 0);
  local->item_type = VISTRA_CART;
  std::snprintf(local->filename, sizeof local->filename, "%s", "game.kn");
  list_index = 0;
  vistra_list[0].selected = 0;

  vistra_toggle_favourite();
  EXPECT_EQ(lids(VISTRA_FAVOURITES), (std::vector<std::string>{"game.kn", "abc"}));
  EXPECT_EQ(vistra_list[0].items[0].favourite, 1);
  EXPECT_NE(read_file(favourites_path()), before);
  vistra_toggle_favourite();
  EXPECT_EQ(lids(VISTRA_FAVOURITES), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(vistra_list[0].items[0].favourite, 0);
  EXPECT_EQ(read_file(favourites_path()), before);
}

TEST(VistraFavourites, MatchingByLidOrFile) {
  browser b;
  vistra_toggle_favourite_0("abc", nullptr);
  vistra_toggle_favourite_0("", "a.kn");
  EXPECT_EQ(is_favourite("abc", nullptr), 1);
  EXPECT_EQ(is_favourite("abc", "other.kn"), 1);
  EXPECT_EQ(is_favourite("", "a.kn"), 1);
  EXPECT_EQ(is_favourite("zzz", "a.kn"), 1) << "a local entry matches its file whatever lid is asked";
  EXPECT_EQ(is_favourite("", ""), 0);
  EXPECT_EQ(is_favourite(nullptr, nullptr), 0);
  EXPECT_EQ(is_favourite("ab", nullptr), 0);
  EXPECT_EQ(get_vistra_item(VISTRA_FAVOURITES, 5)->item_type, 0) << "outside the list: the zeroed entry";
  // An id or file name that does not fit an entry is added cut by nobody.
  const std::string too_long(VISTRA_TEXT, 'x');
  EXPECT_EQ(vistra_toggle_favourite_0(too_long.c_str(), nullptr), nullptr);
  EXPECT_EQ(vistra_toggle_favourite_0("", too_long.c_str()), nullptr);
  EXPECT_EQ(vistra_list[VISTRA_FAVOURITES].count(), 2);
}

TEST(VistraText, Cleaners) {
  struct text_case {
    const char *in, *title, *author;
  };
  const text_case cases[] = {
      {"My Game|2", "my game_2", "my_game_2"},
      {"Some Body!  ", "some body!", "some_body_"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"tab\tand\x01", "tab and ", "tab_and_"},
  };
  for (const text_case &c : cases) {
    char title[VISTRA_TEXT], author[VISTRA_TEXT];
    std::snprintf(title, sizeof title, "%s", c.in);
    std::snprintf(author, sizeof author, "%s", c.in);
    sanitise_title_string(title);
    sanitise_author_string(author);
    EXPECT_STREQ(title, c.title) << c.in;
    EXPECT_STREQ(author, c.author) << c.in;
  }
  char twenty[] = "abcdefghijklmnopqrst";
  EXPECT_EQ(sanitise_author_string(twenty), 20) << "the length before cutting";

  vistra_item e{};
  get_title_from_filename(&e, "carts/game.kn.png");
  EXPECT_STREQ(e.title, "game");
}

TEST(VistraLocal, FolderListingPutsFoldersFirstInByteOrder) {
  browser b;
  namespace fs = std::filesystem;
  const std::string root = pstate.root_path;
  fs::create_directories(root + "b");
  fs::create_directories(root + ".hidden");
  for (const char *name : {"a.kn", "Zed.kn", "abc.kn.png", "notes.txt", ".secret.kn"})
    write_file(root + name, "");
  vistra_enter();
  std::vector<std::string> titles;
  for (const vistra_item &e : vistra_list[0].items) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"b", "Zed", "a", "abc"}));
  EXPECT_EQ(vistra_list[0].items[0].icon, ICON_FOLDER);
  EXPECT_EQ(get_icon_for_item(&vistra_list[0].items[3]), ICON_PNG_CART);
  EXPECT_EQ(pstate.special_mode, SPECIAL_CART_BROWSER);

  // Inside the folder: ".." first; opening it lists the root again.
  list_index = 0;
  vistra_list[0].selected = 0;
  action_current_vistra_item();
  EXPECT_STREQ(pstate.current_dir, "b/");
  ASSERT_GE(vistra_list[0].count(), 1);
  EXPECT_STREQ(vistra_list[0].items[0].title, "..");
  action_current_vistra_item();
  EXPECT_STREQ(pstate.current_dir, "");
  EXPECT_EQ(vistra_list[0].count(), 4);
}

// A folder is entered by its title, its own name: it is listed however long
// its path, while its name fits a title. A cart file is opened by its path,
// which cut to fit its entry would name another file: it is left out.
TEST(VistraLocal, FoldersOfAnyPathAreListedAndEnteredCartsOfACutPathLeftOut) {
  browser b;
  namespace fs = std::filesystem;
  const std::string root = pstate.root_path;
  const std::string sub = root + "sub/";  // entries' paths begin "sub/"
  struct entry_case {
    const char *why;
    std::string name;
    bool folder, listed;
  };
  const entry_case cases[] = {
      {"a folder of a 127-byte path", std::string(123, 'a'), true, true},
      {"a folder of a 128-byte path", std::string(124, 'b'), true, true},
      {"a folder of a 129-byte path", std::string(125, 'c'), true, true},
      {"a folder whose own name is 127 bytes", std::string(127, 'd'), true, true},
      {"a folder whose own name is 128 bytes", std::string(128, 'e'), true, false},
      {"a cart of a 127-byte path", std::string(120, 'f') + ".kn", false, true},
      {"a cart of a 128-byte path", std::string(121, 'g') + ".kn", false, false},
  };
  fs::create_directories(sub);
  for (const entry_case &c : cases) {
    if (c.folder) fs::create_directories(sub + c.name);
    else write_file(sub + c.name, "");
  }
  list_index = 0;
  clear_vistra_list(0);
  vistra_item *folder = add_vistra_item(0, 0);
  folder->item_type = VISTRA_FOLDER;
  std::snprintf(folder->title, sizeof folder->title, "%s", "sub");
  vistra_list[0].selected = 0;
  action_current_vistra_item();
  ASSERT_STREQ(pstate.current_dir, "sub/");
  auto listed = [](const std::string &title) {
    for (int32_t i = 0; i < vistra_list[0].count(); i++)
      if (vistra_list[0].items[size_t(i)].title == title) return i;
    return -1;
  };
  for (const entry_case &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string title = c.folder ? c.name : c.name.substr(0, c.name.size() - 3);
    const int32_t i = listed(title);
    EXPECT_EQ(i >= 0, c.listed);
    if (i < 0 || !c.folder) continue;
    // Entered: ".." leads back.
    vistra_list[0].selected = i;
    action_current_vistra_item();
    EXPECT_EQ(pstate.current_dir, "sub/" + c.name + "/");
    ASSERT_GE(vistra_list[0].count(), 1);
    EXPECT_STREQ(vistra_list[0].items[0].title, "..");
    vistra_list[0].selected = 0;
    action_current_vistra_item();
    EXPECT_STREQ(pstate.current_dir, "sub/");
  }

  // Deeper than 255 bytes: its folders are listed and entered, its carts not.
  const std::string deep = "sub/" + cases[1].name + "/" + std::string(127, 'h') + "/";
  fs::create_directories(root + deep + "inner");
  write_file(root + deep + "x.kn", "");
  vistra_list[0].selected = listed(cases[1].name);
  action_current_vistra_item();
  vistra_list[0].selected = listed(std::string(127, 'h'));
  action_current_vistra_item();
  EXPECT_EQ(pstate.current_dir, deep);
  std::vector<std::string> titles;
  for (const vistra_item &e : vistra_list[0].items) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"..", "inner"}));
  vistra_list[0].selected = 1;
  action_current_vistra_item();
  EXPECT_EQ(pstate.current_dir, deep + "inner/");
}

// A folder lists every cart it holds, past the most a library listing holds.
TEST(VistraLocal, AFolderOfThousandsOfCartsListsEveryOne) {
  browser b;
  const std::string root = pstate.root_path;
  constexpr int carts = VISTRA_MAX_ITEMS + 952;
  std::filesystem::create_directories(root);
  for (int i = 0; i < carts; i++) write_file(root + "c" + std::to_string(10000 + i) + ".kn", "");
  vistra_enter();
  ASSERT_EQ(vistra_list[0].count(), carts);
  EXPECT_STREQ(vistra_list[0].items[0].title, "c10000");
  EXPECT_STREQ(vistra_list[0].items[carts - 1].title, ("c" + std::to_string(10000 + carts - 1)).c_str());
}

TEST(VistraLocal, NothingOutsideTheRootFolder) {
  browser b;
  namespace fs = std::filesystem;
  const std::string outside = std::string(cconfig.home) + "/outside";
  fs::create_directories(outside);
  write_file(outside + "/evil.kn", "kirna cartridge // www.kirna.example\nversion 35\n__lua__\nprint(1)\n");
  list_index = 0;
  clear_vistra_list(0);
  for (const char *title : {"..", "../outside", "/etc"}) {
    vistra_item *e = add_vistra_item(0, 0);
    e->item_type = VISTRA_FOLDER;
    std::snprintf(e->title, sizeof e->title, "%s", title);
  }
  for (int i = 0; i < 3; i++) {
    vistra_list[0].selected = i;
    action_current_vistra_item();
    EXPECT_STREQ(pstate.current_dir, "") << "folder entry " << i;
  }
  // A local favourite naming a file outside the root is not loaded.
  clear_vistra_list(0);
  vistra_item *cart = add_vistra_item(0, 0);
  cart->item_type = VISTRA_CART;
  std::snprintf(cart->filename, sizeof cart->filename, "%s", "../outside/evil.kn");
  vistra_list[0].selected = 0;
  const std::string before = pstate.cart_filename;
  action_current_vistra_item();
  EXPECT_EQ(cart_launch_t, 0);
  EXPECT_EQ(pstate.cart_filename, before);
  EXPECT_STREQ(app.status_message.text, "could not load");
}

TEST(VistraLabels, SecondaryColoursTakeTheLeastUsedFreeIndexes) {
  vistra_item e{};
  e.label = brel_create_bitmap(128, 128, 8);
  // 0 and 7 fill most of it; 2..5 and 8..15 are used 1..12 times apart from
  // 4 (never used), so 128 lands in 4 and 135 in 2, the next least used.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) e.label->rows[y][x] = uint8_t(y < 64 ? 0 : 7);
  int n = 0;
  for (int c : {2, 3, 5, 8, 9, 10, 11, 12, 13, 14, 15})
    for (int k = 0; k < (c == 2 ? 1 : 2 + c); k++) e.label->rows[n / 128][n % 128] = uint8_t(c), n++;
  for (int k = 0; k < 9; k++) e.label->rows[100][k] = 128;
  for (int k = 0; k < 9; k++) e.label->rows[101][k] = 135;
  extract_label_palette(&e);
  EXPECT_EQ(e.secondary_slot[0], 4);
  EXPECT_EQ(e.secondary_slot[7], 2);
  EXPECT_EQ(e.label_palette[4], 128);
  EXPECT_EQ(e.label_palette[2], 135);
  for (int i : {0, 1, 6, 7}) EXPECT_EQ(e.label_palette[i], i) << "the browser's own colour " << i;
  brel_destroy_bitmap(e.label);
}

TEST(VistraShell, CaptureBaseName) {
  shell_machine m;
  pstate.system_gfx = nullptr;
  EXPECT_EQ(get_output_file_name_base(), "kirna");
  cpod *gfx = brel_create_pod(0);
  for (int i = 0; i < 4; i++) cpod_add_item(gfx, CPOD_FILE, brel_create_buffer(4));
  cbuffer *title = brel_create_buffer(8);
  std::memcpy(title->data, "a/b:c_d", 8);
  title->length = 8;
  cpod_add_item(gfx, CPOD_FILE, title);
  pstate.system_gfx = gfx;
  EXPECT_EQ(get_output_file_name_base(), "a b c_d");
  pstate.system_gfx = nullptr;
  brel_destroy_pod(gfx);
}

TEST(VistraKeys, SearchTextAndLetterWheel) {
  browser b;
  list_index = VISTRA_SEARCH_LIST;
  vistra_list_slot &l = vistra_list[VISTRA_SEARCH_LIST];
  l.text_entry = 2;
  for (char c : std::string("abcdefghijklmnopqrstuvw")) vistra_keypress(c);
  EXPECT_STREQ(l.search_text, "abcdefghijklmnopqrstuv") << "22 characters kept";
  vistra_keypress(8);
  EXPECT_STREQ(l.search_text, "abcdefghijklmnopqrstu");

  struct wheel_case {
    char start;
    int32_t direction;
    char result;
  };
  const wheel_case wheel[] = {{'z', -1, '0'}, {'9', -1, ' '}, {' ', 1, '9'}, {'a', 1, ' '}, {'#', -1, ' '}};
  for (const wheel_case &w : wheel) {
    l.search_text[0] = w.start;
    l.search_text[1] = 0;
    l.search_cursor = 0;
    spin_letter_wheel(w.direction);
    EXPECT_EQ(l.search_text[0], w.result) << w.start << " turned " << w.direction;
  }
  std::snprintf(l.search_text, sizeof l.search_text, "ab");
  l.search_cursor = 2;
  spin_letter_wheel(-1);
  EXPECT_STREQ(l.search_text, "aba") << "up at the end starts with a";

  std::snprintf(l.search_text, sizeof l.search_text, "ab");
  l.search_cursor = 2;
  move_search_cursor(1);
  EXPECT_STREQ(l.search_text, "ab ");
  EXPECT_EQ(l.search_cursor, 3);
  std::snprintf(l.search_text, sizeof l.search_text, "%s", "abcdefghijklmnopqrstu");
  l.search_cursor = 21;
  move_search_cursor(1);
  EXPECT_EQ(std::strlen(l.search_text), 21u) << "nothing appended at cursor 21";
  vistra_keypress(27);
  EXPECT_EQ(l.text_entry, 0);
}

TEST(VistraKeys, PageKeysAndEnd) {
  browser b;
  list_index = 0;
  clear_vistra_list(0);
  vistra_keypress(-1);
  press_key(77);  // End
  vistra_keypress(-1);
  EXPECT_EQ(vistra_list[0].selected, 0) << "End in an empty list";
  for (int i = 0; i < 4; i++) add_vistra_item(0, 0)->item_type = VISTRA_CART;
  press_key(78);  // Page Down
  vistra_keypress(-1);
  EXPECT_EQ(vistra_list[0].selected, 3);
  press_key(74);  // Home
  vistra_keypress(-1);
  EXPECT_EQ(vistra_list[0].selected, 0);
  std::memset(brelkey, 0, sizeof brelkey);
}

TEST(VistraCartMenu, RowsAndPages) {
  browser b;
  list_index = 0;
  clear_vistra_list(0);
  vistra_item *local = add_vistra_item(0, 0);
  local->item_type = VISTRA_CART;
  vistra_item *library = add_vistra_item(0, 0);
  library->item_type = VISTRA_CART;
  std::snprintf(library->lid, sizeof library->lid, "abc-3");
  std::snprintf(library->author, sizeof library->author, "me");

  vistra_list[0].selected = 0;
  generate_cart_menu(1);
  std::vector<std::string> rows;
  for (int i = 0; i < cart_menu_items; i++) rows.push_back(cart_menu_item[i].label);
  EXPECT_EQ(rows, (std::vector<std::string>{"run cart", "options", "favourite", "[back]"}));
  vistra_list[0].selected = 1;
  generate_cart_menu(1);
  EXPECT_EQ(cart_menu_items, 8);
  EXPECT_STREQ(cart_menu_item[3].label, "carts by @me");

  generate_cart_menu(5);
  cart_menu_pop();
  EXPECT_EQ(cart_menu, 1) << "options go back to the cart page";
  cart_menu_pop();
  EXPECT_EQ(cart_menu, 0);
}
