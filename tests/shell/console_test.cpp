// Console text: line advance, wrapping and scrolling, exec mode's standard
// output, the directory listing and the stopped machine's input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/ctext.h"
#include "engine/gfx.h"
#include "shell/boot.h"
#include "shell/console.h"
#include "tests/shell/shell_support.h"

namespace {

// Drawn text is judged by reading this page's pixels back, so a test sees what reached display
// page 0 and not only where the cursor went.
cbitmap *page() { return pstate.display_page[0]; }

// Rows of the draw target holding any non-zero pixel.
int32_t rows_with_ink(int32_t from, int32_t to) {
  // Both ends are inclusive, so rows_with_ink(0, 59) looks at 60 rows. Colour 0 counts as blank,
  // so anything to be counted must be drawn in another colour.
  int32_t n = 0;
  for (int32_t y = from; y <= to; y++)
    if (std::any_of(page()->rows[y], page()->rows[y] + 128, [](uint8_t p) { return p != 0; })) n++;
  return n;
}

// Sets both fields because console output also depends on whether a cart owns the screen;
// CartCanHoldTheCursorBelowTheScreen sets up the opposite pair.
void stop_machine() {
  pstate.machine_state = MACHINE_STOPPED;
  pstate.running_is_cart = 0;
}

TEST(ConsoleText, LongTextsTakeOneLinePerThirtyTwoCharacters) {
  struct {
    size_t length;
    int32_t lines;
  } const cases[] = {{1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
  // The lengths sit on both sides of each 32-character edge: 32 still takes one line, while 33
  // takes two, leaving the cursor at 12 and 10 rows lit.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    shell_machine machine;
    stop_machine();
    pstate.draw_state.cursor_y = 0;
    // '#' has pixels in all five glyph rows; a character with an empty row would make the row
    // count below too small.
    kirna_print_col(std::string(c.length, '#').c_str(), 7);
    EXPECT_EQ(pstate.draw_state.cursor_y, c.lines * 6);
    // Glyph rows 0-4 of each line are lit, the line's sixth row is blank.
    EXPECT_EQ(rows_with_ink(0, 127), c.lines * 5);
  }
}

TEST(ConsoleText, LongTextAtTheBottomScrollsInAdvance) {
  shell_machine machine;
  stop_machine();
  page()->rows[60][127] = 9;  // a marker the text never reaches
  // From 120, the advance scroll puts the two lines at 114 and 120. The cursor then reaches 126,
  // past 122, and a second scroll brings it back to 120 and the text up to rows 108 to 118. Two
  // scrolls of 6 carry the marker from row 60 to row 48.
  pstate.draw_state.cursor_y = 120;
  kirna_print_col(std::string(33, '#').c_str(), 7);
  // Once in advance for the second line, once for the line after the text.
  EXPECT_EQ(page()->rows[48][127], 9);
  EXPECT_EQ(pstate.draw_state.cursor_y, 120);
  EXPECT_EQ(rows_with_ink(108, 119), 10);  // both lines of the text, above the cursor
}

TEST(ConsoleText, EmptyTextClearsFromTheCursorDown) {
  shell_machine machine;
  stop_machine();
  brel_clear_bitmap(page());
  // The whole page is given ink first, so the rows that turn blank are exactly those the empty
  // text cleared. It still counts as a line: the cursor goes from 60 to 66.
  for (int32_t y = 0; y < 128; y++) std::fill(page()->rows[y], page()->rows[y] + 128, 7);
  pstate.draw_state.cursor_y = 60;
  kirna_print_col("", 7);
  EXPECT_EQ(rows_with_ink(0, 59), 60);
  EXPECT_EQ(rows_with_ink(60, 127), 0);
  EXPECT_EQ(pstate.draw_state.cursor_y, 66);
}

TEST(ConsoleText, CameraMovesTheScrollLine) {
  shell_machine machine;
  stop_machine();
  // The limit is camera_y + 122, here 132. With the camera at 0 the first advance, from 126 to
  // 132, would already scroll.
  pstate.draw_state.camera_y = 10;
  pstate.draw_state.cursor_y = 126;
  cursor_cr();
  EXPECT_EQ(pstate.draw_state.cursor_y, 132);  // not past 10 + 122 yet
  cursor_cr();
  EXPECT_EQ(pstate.draw_state.cursor_y, 132);  // 138 scrolled back by a line
}

TEST(ConsoleText, CartCanHoldTheCursorBelowTheScreen) {
  shell_machine machine;
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  // With this byte set and a cart running, the cursor passes the usual limit of 122 (120, 126,
  // 132) and nothing scrolls. The mark on the bottom row would move or vanish if either the line
  // advance or the explicit scroll shifted the page.
  pstate.ram[0x5F36] = 64;
  pstate.draw_state.cursor_y = 120;
  page()->rows[127][0] = 5;
  cursor_cr();
  cursor_cr();
  EXPECT_EQ(pstate.draw_state.cursor_y, 132);
  EXPECT_EQ(page()->rows[127][0], 5);
  scroll_immediate_mode_screen(8);
  EXPECT_EQ(page()->rows[127][0], 5);
}

TEST(ConsoleText, ExecModeWritesEveryLineToStandardOutputOnly) {
  shell_machine machine;
  pstate.exec_mode = 1;
  stop_machine();
  const auto lines = stdout_lines_of([] {
    kirna_print("hello");
    // The first two numbers fill the format; the trailing 6 is the colour and leaves no trace in
    // the standard output.
    kirna_print_2_col("%d / %d tokens", 8193, 8192, 6);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"hello", "8193 / 8192 tokens"}));
  EXPECT_EQ(rows_with_ink(0, 127), 0);

  // While a program runs too.
  pstate.machine_state = MACHINE_RUNNING;
  EXPECT_EQ(stdout_lines_of([] { kirna_print_col("overwrite? [y/n]", 14); }),
            (std::vector<std::string>{"overwrite? [y/n]"}));
  EXPECT_EQ(rows_with_ink(0, 127), 0);

  // A windowed run draws them.
  pstate.exec_mode = 0;
  EXPECT_TRUE(stdout_lines_of([] { kirna_print("drawn"); }).empty());
  EXPECT_GT(rows_with_ink(0, 127), 0);
}

TEST(ConsoleText, ErrorLinesAreKeptWithTheirLineBreaks) {
  shell_machine machine;
  stop_machine();
  // Each call appends its text and a newline to error_text, so an earlier line survives the later
  // ones.
  error_kirna_print_col("runtime error", 14);
  error_kirna_print_col("line two", 6);
  EXPECT_STREQ(pstate.error_text, "runtime error\nline two\n");
}

TEST(ConsoleText, ListingPrintsFoldersThenCartsAndStopsAtMore) {
  shell_machine machine;
  const std::string root = fresh_folder("listing") + "/";
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  for (const char *folder : {"one", "two", "three"}) std::filesystem::create_directory(root + folder);
  for (int i = 0; i < 30; i++) write_file(root + "game" + std::to_string(i) + ".kn", "");
  write_file(root + "notes.txt", "");
  pstate.exec_mode = 1;
  stop_machine();
  // The budget of 17 is used up by 3 folders and 14 carts. The directory line and --more-- come on
  // top of it, which makes 19 lines.
  pstate.listing_lines_left = 17;
  const auto lines = stdout_lines_of([] {
    // A listing goes on over repeated calls, with its progress kept in pstate; the bound of 100
    // turns a listing that never ends into a failed test and not a hang.
    for (int i = 0; i < 100 && pstate.listing_lines_left > 0; i++) kirna_list_files();
  });
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines.front(), "directory: /");
  std::vector<std::string> folders(lines.begin() + 1, lines.begin() + 4);
  // Folders come in whatever order the file system gives them, so they are sorted before
  // comparing. The carts below are checked by prefix for the same reason.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"one", "three", "two"}));
  for (size_t i = 4; i < 18; i++) EXPECT_EQ(lines[i].rfind("game", 0), 0u) << lines[i];
  EXPECT_EQ(lines.back(), "--more--");
  // The unfinished state is what lets the next calls go on from here and not start again at the
  // directory line.
  EXPECT_NE(pstate.listing_state, LISTING_IDLE);

  // The next page goes on; a filter beginning with '*' lists other files too.
  app.ls_filter[0] = '*';
  // 20 is more than the 17 names left, so this page runs to the end without another --more--.
  pstate.listing_lines_left = 20;
  const auto rest = stdout_lines_of([] {
    for (int i = 0; i < 100 && pstate.listing_state != LISTING_IDLE; i++) kirna_list_files();
  });
  EXPECT_EQ(rest.size(), 17u);  // the other 16 carts and notes.txt, and the end
  EXPECT_NE(std::find(rest.begin(), rest.end(), "notes.txt"), rest.end());
  EXPECT_EQ(pstate.listing_state, LISTING_IDLE);
}

TEST(ConsoleText, ListingFollowsOnlyALinkOfTheUsersOwn) {
  // The console's current folder a link to a folder of the user's: the
  // user's own link is listed through; another user's (a restored backup,
  // a chown) lists as a folder that is not there, said once in the log.
  shell_machine machine;
  const std::string root = fresh_folder("listing_links") + "/", elsewhere = fresh_folder("listing_elsewhere");
  std::filesystem::create_directory(elsewhere + "/inner");
  write_file(elsewhere + "/game.kn", "");
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  pstate.exec_mode = 1;
  stop_machine();
  const struct {
    const char *link;
    uid_t owner;
    std::vector<std::string> listed, logged;
  } rows[] = {
      {"mine", geteuid(), {"directory: /mine/", "inner", "game.kn"}, {}},
      {"theirs",
       65534,
       {"directory: /theirs/"},
       {"the folder " + root + "theirs is not taken: it is a link of uid 65534"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.link);
    // Giving a link to another uid takes root. An ordinary user skips that row and tests only the
    // link of their own.
    if (row.owner != geteuid() && geteuid() != 0) {
      std::printf("row that needs root, skipped as uid %u: %s\n", unsigned(geteuid()), row.link);
      continue;
    }
    const std::string link = root + row.link;
    std::filesystem::create_directory_symlink(elsewhere, link);
    // lchown changes the owner of the link itself; chown would follow it and change the folder
    // behind it.
    ASSERT_EQ(lchown(link.c_str(), row.owner, row.owner), 0);
    std::snprintf(pstate.current_dir, sizeof pstate.current_dir, "%s/", row.link);
    log_capture log;
    pstate.listing_lines_left = 17;
    app.ls_filter[0] = 0;
    const auto lines = stdout_lines_of([] {
      // The state is idle before the first call, so that call is made regardless; after it the
      // loop runs until the listing is idle again.
      for (int i = 0; i < 100 && (i == 0 || pstate.listing_state != LISTING_IDLE); i++) kirna_list_files();
    });
    // No sorting is needed here: there is one folder and one cart, and folders are listed first.
    EXPECT_EQ(lines, row.listed);
    EXPECT_EQ(log.lines_from("the folder "), row.logged);
  }
}

TEST(ConsoleText, AnyGameButtonEndsTheStoppedPlayer) {
  for (int button = 0; button < 7; button++) {
    SCOPED_TRACE(button);
    shell_machine machine;
    brel_quit = 0;
    // Held now but not in the step before makes this a new press, the only kind that sets
    // brel_quit.
    pstate.button_state.button_held[0][button] = 1;
    process_immediate_mode_keypresses();
    EXPECT_EQ(brel_quit, button < 6 ? 1 : 0);        // the pause button does not
    pstate.button_state.held_before[0][button] = 1;  // held since the last step
    brel_quit = 0;
    process_immediate_mode_keypresses();
    EXPECT_EQ(brel_quit, 0);
  }
  // brel_quit is a global that outlives the machine, so it is cleared for the tests that follow.
  brel_quit = 0;
}

// ---- The prompt's helpers -----------------------------------------------------------

TEST(Prompt, VisualLengthCountsWideGlyphsTwice) {
  // The last case adds up to 1 + 2 + 1 + 1 + 1: only the byte 0xff is wide, the control byte 0x10
  // is not. The space after \xff is needed, since a 'b' right behind it would be read as part of
  // the hex escape.
  const struct {
    const char *text;
    int32_t length;
  } cases[] = {{"", 0}, {"abc", 3}, {"\x80", 2}, {"a\xff b\x10", 6}};
  for (const auto &c : cases) EXPECT_EQ(visual_strlen(c.text), c.length) << c.text;
}

TEST(Prompt, HistoryKeepsTheNewestFirstWithoutRepeats) {
  shell_machine machine;
  // Five lines leave three entries: the second "ls" repeats the newest one and the empty line is
  // not stored.
  for (const char *line : {"run", "ls", "ls", "", "cd games"}) store_command(line);
  EXPECT_EQ(commands, 3);
  EXPECT_STREQ(command_history[1], "cd games");
  EXPECT_STREQ(command_history[2], "ls");
  EXPECT_STREQ(command_history[3], "run");
  // A position in the middle of the history shows that storing a line puts browsing back to 0.
  command_history_pos = 2;
  store_command("ls");
  EXPECT_EQ(commands, 4) << "only the newest entry is compared";
  EXPECT_EQ(command_history_pos, 0);

  // A full history drops its oldest line; long lines are cut.
  for (int i = 0; i < 300; i++) store_command(("line " + std::to_string(i)).c_str());
  EXPECT_EQ(commands, KIRNA_HISTORY - 1);
  EXPECT_STREQ(command_history[1], "line 299");
  EXPECT_STREQ(command_history[KIRNA_HISTORY - 1], "line 45");
  store_command(std::string(1000, 'x').c_str());
  EXPECT_EQ(std::strlen(command_history[1]), size_t(KIRNA_HISTORY_TEXT - 1));

  boot_init();
  EXPECT_EQ(commands, 0);
  // This text was stored before boot_init, yet it is accepted: the repeat check must not look at
  // entries left over from the emptied history.
  store_command("line 299");
  EXPECT_EQ(commands, 1) << "an emptied history stores any line";
}

// The line after tab_completion and what it printed, in exec mode.
struct completion {
  std::string line;
  int32_t matches;
  std::vector<std::string> printed;
};
completion complete(const std::string &typed, int32_t size = 256) {
  // Static, because the lambda below captures nothing and could not reach ordinary locals. Every
  // call therefore refills the same buffer, and the result is returned as a copy.
  static std::vector<char> line;
  static int32_t matches;
  line.assign(size_t(size), 0);
  std::snprintf(line.data(), line.size(), "%s", typed.c_str());
  pstate.draw_state.line_height = 0;
  const auto printed = stdout_lines_of([] { matches = tab_completion(line.data(), int32_t(line.size())); });
  return {line.data(), matches, printed};
}

TEST(Prompt, TabCompletionAgainstTheFolderNames) {
  shell_machine machine;
  const std::string root = fresh_folder("completion") + "/";
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  for (const char *name : {"alpha.kn", "alpine.kn", "beta.kn", ".hidden.kn", "Beta.kn"})
    write_file(root + name, "");
  std::filesystem::create_directory(root + "games");
  write_file(root + "games/gold.kn", "");
  pstate.exec_mode = 1;
  stop_machine();

  // One match completes the name, and a folder gets a '/'. Several extend the line to their common
  // start ("al" to "alp") and are printed in byte order, capitals first. Case matters, so "be"
  // does not find Beta.kn, and dot files never match. A leading '/' searches from the root even
  // when the current folder is games/.
  const struct {
    const char *dir, *typed, *line;
    int32_t matches;
    std::vector<std::string> printed;
  } cases[] = {
      {"", "load be", "load beta.kn", 1, {}},
      {"", "load al", "load alp", 2, {"2 files", "alpha.kn", "alpine.kn"}},
      {"", "load ga", "load games/", 1, {}},
      {"", "load .h", "load .h", 0, {}},
      {"", "load x", "load x", 0, {}},
      {"", "a", "alp", 2, {"2 files", "alpha.kn", "alpine.kn"}},
      {"", "load ", "load ", 5, {"5 files", "Beta.kn", "alpha.kn", "alpine.kn", "beta.kn", "games"}},
      {"games/", "load g", "load gold.kn", 1, {}},
      {"games/", "load /g", "load /games/", 1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    std::snprintf(pstate.current_dir, sizeof pstate.current_dir, "%s", c.dir);
    const completion got = complete(c.typed);
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.matches, c.matches);
    EXPECT_EQ(got.printed, c.printed);
  }
  pstate.current_dir[0] = 0;
  // "load beta.kn" needs 13 bytes with its terminator and the buffer has 10, so the typed line
  // stays as it was.
  EXPECT_EQ(complete("load be", 10).line, "load be") << "a completion that does not fit is not made";
}

TEST(Prompt, HelpTopicFromItsArgumentOrTheWordAtTheCursor) {
  shell_machine machine;
  pstate.exec_mode = 1;
  stop_machine();
  EXPECT_EQ(stdout_lines_of([] { print_help_topic("sfx"); }),
            (std::vector<std::string>{"help topic: sfx", "blah"}));
  std::strcpy(pstate.code_tab[0]->text, "x = spr(1)");
  // In "x = spr(1)" the word spr covers positions 4 to 6. Position 7, just behind it, still finds
  // it; position 2 is on the '=' and 99 is past the end, and both give an empty topic.
  const struct {
    int32_t cursor;
    const char *line;
  } cases[] = {{5, "help topic: spr"}, {7, "help topic: spr"}, {4, "help topic: spr"},
               {2, "help topic: "},    {0, "help topic: x"},   {99, "help topic: "}};
  for (const auto &c : cases) {
    pstate.code_tab[0]->cursor = c.cursor;
    // A null argument selects the word at the cursor. Only the first line, which names the topic,
    // is compared.
    EXPECT_EQ(stdout_lines_of([] { print_help_topic(nullptr); }).front(), c.line) << c.cursor;
  }
}

}  // namespace
