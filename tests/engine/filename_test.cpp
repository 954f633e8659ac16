// Path and file-name helpers, string helpers, directory listing and dates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include "engine/disk.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/str.h"
#include "fake_app.h"

namespace {

// In each row folder, name and extension joined give back path: the folder keeps its final slash
// and the extension its dot.
struct split_case {
  const char *path;
  int double_extension;
  const char *folder, *name, *extension;
};

TEST(SplitFilename, Cases) {
  // The flag matters only when the last part has two dots: "game.kn.png" splits before ".png" with
  // 0 and before ".kn.png" with 1, while "x.png" splits alike either way. Dots in a folder's name
  // do not count, so "a.b/c.png" still gives ".png".
  const split_case cases[] = {
      {"carts/game.kn.png", 0, "carts/", "game.kn", ".png"},
      {"carts/game.kn.png", 1, "carts/", "game", ".kn.png"},
      {"a.b/c.png", 1, "a.b/", "c", ".png"},
      {"readme", 0, "", "readme", ""},
      {"dir.old/file", 0, "dir.old/", "file", ""},
      {".profile", 0, "", "", ".profile"},
      {".kn.png", 1, "", "", ".kn.png"},
      {"a/.hidden", 0, "a/", "", ".hidden"},
      {"/abc", 0, "/", "abc", ""},
      {"/x.kn", 0, "/", "x", ".kn"},
      {"a/b/", 0, "a/b/", "", ""},
      {"x.png", 1, "", "x", ".png"},
      {"", 0, "", "", ""},
  };
  for (const split_case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.double_extension ? " (double)" : ""));
    // No row expects "?", so an output that is left unwritten fails; an empty part has to be
    // written as an empty string.
    char folder[BREL_PATH_MAX] = "?", name[BREL_PATH_MAX] = "?", extension[BREL_PATH_MAX] = "?";
    brel_split_filename_ex(c.path, folder, name, extension, c.double_extension);
    EXPECT_STREQ(folder, c.folder);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(extension, c.extension);
  }
}

TEST(SplitFilename, LengthLimitAndNullOutputs) {
  char name[BREL_PATH_MAX] = "?", extension[BREL_PATH_MAX] = "?";
  std::string ok = std::string(1019, 'a') + ".png";  // 1023 characters
  brel_split_filename(ok.c_str(), nullptr, name, extension);
  EXPECT_EQ(std::string(name), std::string(1019, 'a'));
  EXPECT_STREQ(extension, ".png");

  // name and extension still hold the parts of the path before, so the empty results show that a
  // refused path clears its outputs instead of leaving old text in them.
  std::string too_long = "b" + ok;  // 1024 characters
  brel_split_filename(too_long.c_str(), nullptr, name, extension);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(extension, "");
}

// Bytes of 128 and above are kept while control characters go, and an input with nothing left
// stays empty instead of becoming "/". The literal with \x01 is split because a hex escape would
// take the following c as one more digit.
TEST(FixPathString, Cases) {
  // clang-format off
  const std::pair<const char *, const char *> cases[] = {
      {"D:\\pics\\\\shots ", "D:/pics/shots/"},
      {"\\\\server\\share", "/server/share/"},
      {"   ", ""},
      {"", ""},
      {"  /a//b/", "/a/b/"},
      {"a\tb\x01" "c", "abc/"},
      {"caf\xc3\xa9", "caf\xc3\xa9/"},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    char out[BREL_PATH_MAX];
    EXPECT_STREQ(brel_fix_path_string(c.first, out), c.second);
  }
  EXPECT_STREQ(brel_fix_path_string("x", nullptr), "x/") << "the static buffer";
}

// The result, final "/" included, holds at most 1023 characters; what the
// steps remove (leading and trailing blanks, control characters, doubled
// separators) does not count, and a longer result is refused, never cut.
TEST(FixPathString, LengthLimitCountsTheResult) {
  const auto p = [](size_t n) { return std::string(n, 'p'); };
  const std::string blanks(3000, ' ');
  // Blanks inside the path stay when the control character between them goes: 1019 + 2 blanks +
  // "q" is 1022, and the added slash makes 1023, which fits. Starting from 1020 the same sum is
  // 1024 and the result is empty.
  const std::pair<std::string, std::string> cases[] = {
      {p(1022), p(1022) + "/"},
      {p(1023), ""},
      {p(1022) + "/", p(1022) + "/"},
      {p(1023) + "/", ""},
      {p(1024) + "/", ""},
      {p(1021) + "  ", p(1021) + "/"},
      {p(1022) + blanks, p(1022) + "/"},
      {p(1022) + "/" + blanks, p(1022) + "/"},
      {p(1023) + blanks, ""},
      {blanks + p(1022) + "/", p(1022) + "/"},
      {p(1022) + "\\\\//\\", p(1022) + "/"},
      {p(511) + std::string(3000, '\x01') + p(511), p(1022) + "/"},
      {p(1019) + " \x01 " + "q" + blanks, p(1019) + "  q/"},
      {p(1020) + " \x01 " + "q" + blanks, ""},
      {p(3000), ""},
  };
  for (const auto &c : cases) {
    // Only the ending is shown, as the inputs run to thousands of characters. Each input needs at
    // least three: with fewer, the unsigned subtraction wraps and substr throws.
    SCOPED_TRACE(std::to_string(c.first.size()) + " characters ending in \"" +
                 c.first.substr(c.first.size() - 3) + "\"");
    char out[BREL_PATH_MAX];
    EXPECT_EQ(std::string(brel_fix_path_string(c.first.c_str(), out)), c.second);
  }
}

// HOME and the current folder belong to the whole process, so TearDown puts both back for the
// tests that follow. It runs before the members are destroyed, so the process has left the scratch
// folder by the time scratch goes.
class ResolveFilename : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    const char *home = std::getenv("HOME");
    had_home = home != nullptr;
    // Copied before setenv, which may invalidate what getenv returned. had_home keeps an unset
    // HOME apart from an empty one.
    if (home) saved_home = home;
    setenv("HOME", "/home/me", 1);
    temp = scratch.path;
    mkdir((temp + "/u").c_str(), 0755);
    ASSERT_EQ(chdir((temp + "/u").c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd), 0);
    if (had_home) setenv("HOME", saved_home.c_str(), 1);
    else unsetenv("HOME");
  }
  char saved_cwd[BREL_PATH_MAX];
  bool had_home = false;
  temp_folder scratch;
  std::string saved_home, temp;
};

TEST_F(ResolveFilename, Cases) {
  char cwd[BREL_PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Read back from the system instead of built from temp, because getcwd reports a path without
  // links and temp may lead through one.
  const std::string here = cwd, parent = here.substr(0, here.rfind('/'));
  // A "~" part starts over at HOME wherever it stands, so "/x/~/y" drops "/x", and a drive letter
  // counts as absolute. The limit applies to the resolved path: "/" and 1022 characters make 1023
  // and fit, but 1022 relative characters do not once the current folder is put before them.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/../c/./d", "/a/c/d"},
      {"/..", "/"},
      {"/a//b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"~/carts", "/home/me/carts"},
      {"/x/~/y", "/home/me/y"},
      {"D:\\x\\y", "D:/x/y"},
      {"carts/", here + "/carts/"},
      {"../x", parent + "/x"},
      {"", ""},
      // A path that does not fit is refused, not cut.
      {"/" + std::string(1022, 'r'), "/" + std::string(1022, 'r')},
      {"/" + std::string(1023, 'r'), ""},
      {std::string(1022, 'r'), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    char out[BREL_PATH_MAX] = "?";
    EXPECT_EQ(std::string(brel_resolve_filename(c.first.c_str(), out)), c.second);
  }
  char out[BREL_PATH_MAX];
  EXPECT_STREQ(brel_unroll_filename("/a/b", out), "/a/b/");
}

TEST(FilenameParts, SmallHelpers) {
  char out[BREL_PATH_MAX];
  EXPECT_STREQ(brel_get_filename_extension("a/b.kn.png", out), "png");
  EXPECT_STREQ(brel_get_filename_extension("a/b", out), "");
  EXPECT_STREQ(brel_get_filename_without_path("a/b\\c.kn"), "c.kn");
  EXPECT_STREQ(brel_get_filename_without_path("c.kn"), "c.kn");
  EXPECT_EQ(brel_get_filename_without_path(nullptr), nullptr);
  // The path is kept through its last slash or colon, so "C:x" gives "C:"; with neither, the first
  // character is what remains.
  const std::pair<const char *, const char *> folders[] = {
      {"/a/b", "/a/"}, {"a/b/", "a/"}, {"abc", "a"}, {"/", "/"}, {"C:x", "C:"}, {"", ""},
  };
  for (const auto &c : folders) EXPECT_STREQ(brel_get_path_without_filename(c.first), c.second) << c.first;
  // A writable array, as both helpers change it in place: the slashes expected from brel_lowercase
  // are there because brel_fix_backslashes ran first.
  char text[] = "A\\B\\c";
  EXPECT_STREQ(brel_fix_backslashes(text), "A/B/c");
  EXPECT_STREQ(brel_lowercase(text), "a/b/c");
}

TEST(StringHelpers, TrimCopyAndSearch) {
  const char *first = brel_trim("\t  inner text \t\n");
  EXPECT_STREQ(first, "inner text");
  EXPECT_STREQ(brel_trim(" \xc3\xa9 "), "\xc3\xa9") << "bytes of 128 and above are text";
  EXPECT_STREQ(brel_trim(" \t "), "");

  char same[] = "keep";
  // Source and destination are the same buffer, and the text must come through whole.
  EXPECT_STREQ(brel_strcpy(same, same), "keep");

  const char text[] = "Hello World";
  EXPECT_EQ(brel_strcasestr(text, "WORLD"), text + 6);
  EXPECT_STREQ(text, "Hello World") << "unchanged";
  EXPECT_EQ(brel_strcasestr(text, ""), text);
  EXPECT_EQ(brel_strcasestr(text, "worlds"), nullptr);
  EXPECT_EQ(brel_strcasestr("", "a"), nullptr);
}

// A name shown in a message: what could move the terminal's cursor, set
// its title or start a forged line is escaped; any other text, UTF-8 of
// every length and backslashes included, reads as it was.
TEST(StringHelpers, ShownEscapesControlsAndBytesOfNoCharacter) {
  // Well-formed UTF-8 is not enough to be kept: \xc2\x9b encodes the control U+009B and is
  // escaped, while \xc2\xa0 is U+00A0 and stays. Overlong forms, surrogates, values past U+10FFFF
  // and sequences cut short are escaped byte by byte. The fields are std::string so that a zero
  // byte can be part of a name.
  const struct {
    std::string given, shown;
  } cases[] = {
      {"carts/my game.kn", "carts/my game.kn"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae.kn", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae.kn"},
      {"a\\nb", "a\\nb"},
      {"\x1b]0;title\x07x\nforged: ok.kn", "\\e]0;title\\ax\\nforged: ok.kn"},
      {"\t\r\b\f\v\x01\x7f", "\\t\\r\\b\\f\\v\\x01\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"csi\x9b[J", "csi\\x9b[J"},
      {"c1\xc2\x9b[J \xc2\xa0", "c1\\xc2\\x9b[J \xc2\xa0"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"overlong\xc0\xaf \xe0\x80\xaf", "overlong\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"past\xf4\x90\x80\x80", "past\\xf4\\x90\\x80\\x80"},
      {"\xff\xfe", "\\xff\\xfe"},
  };
  for (const auto &c : cases) EXPECT_EQ(brel_shown(c.given), c.shown) << c.shown;
}

// ---- Directory listing ----

std::set<std::string> list(const std::string &folder, const char *filter, int32_t mask) {
  // A set, because the order in which a folder yields its entries is not fixed.
  std::set<std::string> names;
  cfind find;
  for (int r = brel_find_first(folder.c_str(), filter, &find, mask); r == 0; r = brel_find_next(&find))
    names.insert(find.name);
  // Reached also when brel_find_first found nothing, since closing after a failed search is
  // allowed.
  brel_find_close(&find);
  return names;
}

TEST(FindFiles, FiltersAndMasks) {
  const temp_folder temp;
  const std::string dir = temp.path;
  for (const char *name : {"game.kn", "GAME.Kn", "game.kn.png", "notes.txt"})
    std::ofstream(dir + "/" + name) << "x";
  mkdir((dir + "/sub.kn").c_str(), 0755);
  symlink((dir + "/notes.txt").c_str(), (dir + "/link.txt").c_str());
  using names = std::set<std::string>;

  // The filter ignores case and must match the end of the name, which leaves out "game.kn.png".
  EXPECT_EQ(list(dir, "*.KN", BREL_FIND_FILES), (names{"game.kn", "GAME.Kn"}));
  EXPECT_EQ(list(dir, "*.KN", BREL_FIND_ANY), (names{"game.kn", "GAME.Kn", "sub.kn"}));
  EXPECT_EQ(list(dir, "*", BREL_FIND_FILES),
            (names{"game.kn", "GAME.Kn", "game.kn.png", "notes.txt", "link.txt"}));
  EXPECT_EQ(list(dir, ".kn", BREL_FIND_FILES), list(dir, "", BREL_FIND_FILES)) << "no star: every name";
  EXPECT_EQ(list(dir, "", BREL_FIND_FOLDERS), (names{".", "..", "sub.kn"}));

  cfind find;
  // Either notes.txt or link.txt may come first. The size of 1 holds for both only because a link
  // is described by its target, the same reason link.txt is listed among the files.
  ASSERT_EQ(brel_find_first(dir.c_str(), "*.txt", &find, BREL_FIND_FILES), 0);
  EXPECT_EQ(find.size, 1);
  EXPECT_NE(find.mode & 0x8000, 0);
  EXPECT_GT(find.time, 0);
  brel_find_close(&find);

  // After a failed start, find must still be usable: closing it succeeds and asking for the next
  // entry reports the end.
  EXPECT_EQ(brel_find_first((dir + "/missing").c_str(), "", &find, BREL_FIND_ANY), 1);
  EXPECT_EQ(brel_find_close(&find), 0);
  EXPECT_EQ(brel_find_next(&find), 1);
  // A folder whose path is longer than a file name is listed like any other.
  std::string deep = dir;
  // Each name of 200 characters is within the usual limit of 255 for one name, but the three add
  // 603 to the path, so a buffer sized for a single name would not hold it.
  for (int i = 0; i < 3; i++) {
    deep += "/" + std::string(200, char('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  std::ofstream(deep + "/deep.kn") << "x";
  EXPECT_EQ(list(deep, "*.kn", BREL_FIND_FILES), (names{"deep.kn"}));
  EXPECT_EQ(brel_directory_exists(deep.c_str()), 1);
  // Over the 1023 characters a path may have, and answered with 1 just like a missing folder.
  std::string too_long = dir + "/" + std::string(1100, 'd');
  EXPECT_EQ(brel_find_first(too_long.c_str(), "", &find, BREL_FIND_ANY), 1);
}

TEST(FindFiles, ExistenceQueries) {
  const temp_folder temp;
  const std::string dir = temp.path;
  std::ofstream(dir + "/f.txt") << "x";
  EXPECT_EQ(brel_file_exists((dir + "/f.txt").c_str()), 1);
  EXPECT_EQ(brel_file_exists((dir + "/g.txt").c_str()), 0);
  EXPECT_EQ(brel_directory_exists(dir.c_str()), 1);
  // Existing is not enough here: the path has to be a folder, so a file gives 0.
  EXPECT_EQ(brel_directory_exists((dir + "/f.txt").c_str()), 0);
  EXPECT_EQ(brel_directory_exists((dir + "/none").c_str()), 0);
}

TEST(Dates, CalendarFields) {
  cdatetime when;
  // A marker value, to show that brel_get_datetime leaves this field as it was.
  when.unused = 77;
  ASSERT_EQ(brel_get_datetime(&when, 0), 6);
  EXPECT_EQ(when.unused, 77);
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(when.year, utc.tm_year + 1900);
  EXPECT_GE(when.month, 1);
  EXPECT_LE(when.month, 12);

  // The last second of a year, through the shared formatting rule.
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again, so the text expected below does not depend on the machine's
  // own time zone.
  tzset();
  char text[32];
  // One second more, 1704067200, would be midnight of 2024-01-01, so a slip in the zone or the
  // rounding changes every field. The result is the length of the text, 10 for the date, 1 for the
  // blank and 8 for the time.
  EXPECT_EQ(brel_print_date(1704067199, text), 19);  // 2023-12-31 23:59:59 UTC
  EXPECT_STREQ(text, "2023-12-31 23:59:59");
  int y = 0, m = 0, d = 0;
  int date = brel_get_date(&y, &m, &d);
  // The date packed in decimal digits: 2023, 12 and 31 would give 20231231, so packed dates
  // compare in calendar order.
  EXPECT_EQ(date, y * 10000 + m * 100 + d);
  unsetenv("TZ");
  tzset();
}

}  // namespace
