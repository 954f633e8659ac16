// The text field and the editing operations behind it, driven through the
// gui dispatcher's messages: edit scripts of keys and clipboard actions with
// the text, cursor, selection and every undo step they leave; the prompt;
// mouse placement, drags, double and triple clicks and the wheel; drawing.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/ctext.h"
#include "engine/ctext_edit.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/input.h"
#include "engine/sdl2.h"
#include "engine/text.h"
#include "engine/textfield.h"

namespace {

// Indexes into brelkey, which are SDL scancodes: left Ctrl, left Shift and left Alt.
constexpr int CTRL = 224, SHIFT = 225, ALT = 226;
// The time in milliseconds that the field sees. Tests move it by hand, and it keeps its value from
// one test to the next.
int32_t fake_now = 0;
int32_t fake_clock() { return fake_now; }

// The bytes of the text's state in the undo snapshot layout.
std::string state_of(const ctext *t) {
  // The text with its terminating zero, then six 32-bit values. The order has to follow the undo
  // snapshots exactly, since the tests compare the two byte for byte; a change of that layout
  // needs the same change here.
  std::string s(t->text);
  s.push_back('\0');
  const int32_t view[6] = {t->cursor, t->select_start, t->select_end, t->scroll_x, t->scroll_y, t->cursor_x};
  s.append(reinterpret_cast<const char *>(view), sizeof view);
  return s;
}

std::string current_snapshot(const ctext *t) {
  const cbuffer *c = t->undo->current;
  // Built with an explicit length because a snapshot holds zero bytes, at which a plain C string
  // would end.
  return std::string(reinterpret_cast<const char *>(c->data), c->length);
}

// The clipboard call hands over a block that is released with brel_free. No clipboard text reads
// as an empty string.
std::string clipboard() {
  char *c = brel_get_clipboard_text();
  std::string s = c ? c : "";
  brel_free(c);
  return s;
}

// Drives a field as the program would: make() sets up a text and its gui element, run() turns a
// script into keys, key() sets the keyboard state around one message, and message() sends it and
// records the resulting state. Tests call make() before any of the others.
class TextField : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL's clipboard comes with its video layer; the dummy driver keeps it in memory.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    brel_keys_init();
    brel_gui_init();
    brel_text_init();
    // The field takes its time from this pointer, so drag limits and cursor blinking can be tested
    // without waiting.
    ctextfield_clock = fake_clock;
    // This global outlives a text. It goes back to the same value before each one, so that what
    // was typed earlier cannot influence where the next undo steps begin.
    last_insert_char_cat = -1;
    target = brel_create_bitmap(128, 128, 32);
  }
  void TearDown() override {
    // Tests that destroy their own text leave null here, so the destroy call has to accept null.
    brel_destroy_ctext(text);
    brel_destroy_bitmap(target);
    brel_gui_exit();
    brel_text_exit();
    // The pointer is global, so the real clock goes back for tests outside this fixture.
    ctextfield_clock = brel_get_time;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // A field of 100 x 100 pixels at (10, 20) over the given text.
  void make(const char *initial, int32_t cursor, int32_t capacity = 200) {
    last_insert_char_cat = -1;
    text = brel_create_ctext(nullptr, capacity);
    // Copied without a check, so the initial text must fit. Capacity counts characters without the
    // terminating zero: a case with capacity 2 holds "\tx".
    std::strcpy(text->text, initial);
    text->cursor = text->select_start = text->select_end = cursor;
    // Fixed sizes that the click and drawing tests calculate with: 4 pixels a character, 6 a line.
    text->char_width = 4;
    text->line_height = 6;
    text->tab_width = 16;
    // The text was written directly, past the editing calls. Clearing the stack and then taking a
    // snapshot makes this state the one that undo finally returns to.
    brel_clear_undo_stack(text->undo);
    brel_backup_ctext(text);
    slot = brel_gui_add_ctext_field(target, 10, 20, 100, 100, text);
    ASSERT_GE(slot, 0);
  }

  void message(int32_t number, int32_t a, int32_t b, int32_t buttons) {
    brel_gui_message_ex(slot, number, a, b, buttons);
    // Recorded after each message, so an undo step can later be compared with the states the text
    // really went through.
    seen.insert(state_of(text));
  }

  // One key message with modifiers held and, for a named key, its pulse.
  void key(int32_t code, int scancode = 0, std::vector<int> mods = {}) {
    for (int m : mods) brelkey[m] = 1;
    if (scancode) brelkey[scancode] = 3;
    message(GUI_KEY, code, 0, 0);
    // Released straight after the one message; a modifier left down would turn the next typed
    // character into a shortcut.
    for (int m : mods) brelkey[m] = 0;
    if (scancode) brelkey[scancode] = 0;
  }

  // Plain characters are typed; {...} names a key with optional C-, S- and
  // A- modifiers ({C-z}, {S-enter}, {down}), or sets the clipboard ({clip=...}).
  void run(const std::string &script) {
    for (size_t i = 0; i < script.size(); i++) {
      if (script[i] != '{') {
        // The cast sends bytes above 127 as positive codes: "\xA0" arrives as 160.
        key(static_cast<unsigned char>(script[i]));
        continue;
      }
      // A token ends at the next closing brace, so each opening brace needs one, and neither a
      // brace nor a clipboard text containing a closing brace can be written in a script.
      size_t close = script.find('}', i);
      std::string token = script.substr(i + 1, close - i - 1);
      i = close;
      // Tested before the modifiers, so the clipboard text is taken as it stands. Setting the
      // clipboard sends no message and records no state.
      if (token.rfind("clip=", 0) == 0) {
        brel_set_clipboard_text(token.substr(5).c_str());
        continue;
      }
      std::vector<int> mods;
      // Takes one modifier off the front per turn: "C-S-z" gives Ctrl, then Shift, and leaves "z".
      // The length check lets a single character through untouched.
      while (token.size() > 2 && token[1] == '-') {
        mods.push_back(token[0] == 'C' ? CTRL : token[0] == 'S' ? SHIFT : ALT);
        token = token.substr(2);
      }
      // Keys without a character send -1 and are recognised by their scancode; Backspace, Enter,
      // Tab and Esc send their character code alone.
      const struct {
        const char *name;
        int32_t code;
        int scancode;
      } names[] = {{"left", -1, SDL_SCANCODE_LEFT},
                   {"right", -1, SDL_SCANCODE_RIGHT},
                   {"up", -1, SDL_SCANCODE_UP},
                   {"down", -1, SDL_SCANCODE_DOWN},
                   {"home", -1, SDL_SCANCODE_HOME},
                   {"end", -1, SDL_SCANCODE_END},
                   {"pgup", -1, SDL_SCANCODE_PAGEUP},
                   {"pgdn", -1, SDL_SCANCODE_PAGEDOWN},
                   {"del", -1, SDL_SCANCODE_DELETE},
                   {"bs", 8, 0},
                   {"enter", 13, 0},
                   {"tab", 9, 0},
                   {"esc", 27, 0}};
      bool named = false;
      for (const auto &n : names)
        if (token == n.name) {
          key(n.code, n.scancode, mods);
          named = true;
        }
      // Anything not in the table goes by its first byte, so {C-z} sends 'z' with Ctrl held. A
      // misspelt name would likewise be typed as its first letter.
      if (!named) key(static_cast<unsigned char>(token[0]), 0, mods);
    }
  }

  ctext *text = nullptr;
  cbitmap *target = nullptr;
  int32_t slot = -1;
  std::set<std::string> seen;  // every state the text was in after a message
};

// One script and what must be left after it. undo_texts runs from the latest step back to the
// start and may repeat a text, because a step can differ from its neighbour in cursor or selection
// alone.
struct edit_case {
  const char *name;
  const char *initial;
  int32_t cursor;
  const char *script;
  const char *text;
  int32_t want_cursor, want_start, want_end;
  std::vector<std::string> undo_texts;  // what successive undos give back
  const char *clip;                     // the clipboard afterwards, or NULL
  int32_t capacity = 200;
};

TEST_F(TextField, EditScripts) {
  // A line indented by more blanks and tabs than any fixed buffer of the
  // field would hold, and what Enter and Shift+Enter make of it.
  const std::string tabs(300, '\t'), deep = tabs + "x", deep_enter = deep + "\n" + tabs;
  // The cases keep c_str() pointers into these strings, so the strings must stay alive and
  // unchanged until the loop has ended.
  const std::string deep_line_feed = deep + "\n";
  const std::string deep_block = tabs + "if x then";
  const std::string deep_block_done = deep_block + "\n" + tabs + "\t\n" + tabs + "end";
  const auto size = [](const std::string &s) { return static_cast<int32_t>(s.size()); };
  // 300 tabs and "x" end at 301. Enter adds a line feed and 300 tabs, 602 in all: a capacity of
  // 602 takes the whole indentation, while 601 takes the line feed alone.
  const int32_t deep_end = size(deep), deep_full = size(deep_enter), deep_block_end = size(deep_block);
  // 309 for the line that opens the block, 1 for its line feed, 300 tabs and the extra one: 611.
  const int32_t deep_block_cursor = deep_block_end + 1 + size(tabs) + 1;  // after the middle line's tab
  // clang-format off
  const edit_case cases[] = {
      {"one undo step per word and per separator", "", 0, "abc def", "abc def", 7, 7, 7, {"abc ", "abc", ""}, nullptr},
      {"backspace and delete, word-wise left", "hello world", 11, "{bs}{bs}{C-left}{del}", "hello or", 6, 6, 6,
       {"hello worl", "hello world"}, nullptr},
      // Backspace's snapshot goes by the character at the cursor before it
      // moves: at the end of the text that is its terminating zero.
      {"each Backspace at the end of the text is a step", "", 0, "abc def{bs}{bs}{bs}", "abc ", 4, 4, 4,
       {"abc d", "abc de", "abc def", "abc ", "abc", ""}, nullptr},
      {"Backspace joining a line before a printable character", "ab \ndef", 4, "{bs}{del}", "ab ef", 3, 3, 3,
       {"ab def", "ab \ndef"}, nullptr},
      {"Enter keeps the indentation", "\tx = 1", 6, "{enter}y", "\tx = 1\n\ty", 9, 9, 9,
       {"\tx = 1\n\t", "\tx = 1"}, nullptr},
      {"Shift+Enter completes a then block", "\tif x then", 10, "{S-enter}a", "\tif x then\n\t\ta\n\tend", 14, 14, 14,
       {"\tif x then\n\t\t\n\tend", "\tif x then"}, nullptr},
      {"Shift+Enter completes repeat with until", "repeat", 6, "{S-enter}", "repeat\n\t\nuntil ", 8, 8, 8,
       {"repeat"}, nullptr},
      // The closing line takes the indentation of the line that opens the
      // block, wherever the cursor is.
      {"Shift+Enter on the line below a then", "  if a then\n", 12, "{S-enter}", "  if a then\n\n\t\n  end", 14, 14,
       14, {"  if a then\n"}, nullptr},
      {"Shift+Enter on the line below a function", "  function f()\n", 15, "{S-enter}",
       "  function f()\n\n\t\n  end", 17, 17, 17, {"  function f()\n"}, nullptr},
      {"Shift+Enter on an indented line below a then", "if a then\n  ", 12, "{S-enter}", "if a then\n  \n  \t\nend",
       16, 16, 16, {"if a then\n  "}, nullptr},
      {"Enter copies a deep indentation whole", deep.c_str(), deep_end, "{enter}", deep_enter.c_str(), deep_full,
       deep_full, deep_full, {deep}, nullptr, 1000},
      {"Enter's deep indentation filling the field", deep.c_str(), deep_end, "{enter}", deep_enter.c_str(), deep_full,
       deep_full, deep_full, {deep}, nullptr, deep_full},
      {"Enter's deep indentation one past the field: the line feed alone", deep.c_str(), deep_end, "{enter}",
       deep_line_feed.c_str(), deep_end + 1, deep_end + 1, deep_end + 1, {deep}, nullptr, deep_full - 1},
      {"Enter with room for the line feed alone", "\t\tx", 3, "{enter}", "\t\tx\n", 4, 4, 4, {"\t\tx"}, nullptr, 4},
      {"Enter into a full field inserts nothing", "\tx", 1, "{enter}", "\tx", 1, 1, 1, {}, nullptr, 2},
      {"Shift+Enter with room for the line feed alone", "\tif x then", 10, "{S-enter}", "\tif x then\n", 11, 11, 11,
       {"\tif x then"}, nullptr, 11},
      {"Shift+Enter with room for the new line but not the block", "\tif x then", 10, "{S-enter}", "\tif x then\n\t",
       12, 12, 12, {"\tif x then"}, nullptr, 16},
      {"Enter inside the indentation copies the blanks before the cursor", "\t\tx", 1, "{enter}", "\t\n\t\tx", 3, 3, 3,
       {"\t\tx"}, nullptr},
      {"Shift+Enter closes a deeply indented block", deep_block.c_str(), deep_block_end, "{S-enter}",
       deep_block_done.c_str(), deep_block_cursor, deep_block_cursor, deep_block_cursor, {deep_block}, nullptr, 1000},
      {"copy a selection and paste it at the end", "one two", 0, "{S-end}{C-c}{end}{C-v}", "one twoone two", 14, 14, 14,
       {"one two", "one two"}, "one two"},
      {"paste over a selection is one step", "abc def", 0, "{S-right}{S-right}{clip=XY}{C-v}", "xyc def", 2, 2, 2,
       {"abc def", "abc def"}, nullptr},
      {"paste drops CR and lowers capitals", "", 0, "{clip=AB\r\nC}{C-v}", "ab\nc", 4, 4, 4, {""}, nullptr},
      // The text's own CRs go too: the cursor lands right after what came in.
      // (The first edit on a line other than the last one's also keeps the
      // view before it: two undo steps.)
      {"paste at the end of a text holding CRs", "ab\r\ncd\r\nef", 10, "{clip=XY}{C-v}", "ab\ncd\nefxy", 10, 10,
       10, {"ab\r\ncd\r\nef"}, nullptr},
      {"paste between a CR and its LF", "a\r\nb\r\nc", 2, "{clip=X}{C-v}", "ax\nb\nc", 2, 2, 2, {"a\r\nb\r\nc"},
       nullptr},
      {"typing over a selection after CRs", "a\r\nbcd", 4, "{S-right}X", "a\nbXd", 4, 4, 4, {"a\r\nbcd", "a\r\nbcd"},
       nullptr},
      {"Enter in a text holding CRs", "a\r\nb\r\ncd", 7, "{enter}", "a\nb\nc\nd", 6, 6, 6, {"a\r\nb\r\ncd"},
       nullptr},
      {"paste that would overflow inserts nothing", "0123456789", 10, "{clip=abc}{C-v}", "0123456789", 10, 10, 10, {},
       nullptr, 12},
      {"cut all", "abc def", 3, "{C-a}{C-x}", "", 0, 0, 0, {"abc def"}, "abc def"},
      {"typing replaces the selection", "abc def", 0, "{S-right}{S-right}X", "Xc def", 1, 1, 1, {"abc def"},
       nullptr},
      {"line up", "a\nb\nc", 2, "{C-1}", "b\na\nc", 0, 0, 0, {"a\nb\nc"}, nullptr},
      {"line down, not past the last", "a\nb\nc", 2, "{C-2}{C-2}", "a\nc\nb", 4, 4, 4, {"a\nb\nc"}, nullptr},
      {"first line cannot move up", "a\nb", 0, "{C-1}", "a\nb", 0, 0, 0, {}, nullptr},
      {"duplicate a line", "x = 1", 2, "{C-d}", "x = 1\nx = 1", 8, 8, 8, {"x = 1"}, nullptr},
      {"comment three lines, one already commented", "a\n--b\nc", 0, "{C-a}{C-b}", "--a\n----b\n--c", 0, 0, 13,
       {"a\n--b\nc"}, nullptr},
      {"commenting keeps the cursor's place", "a\nbc", 3, "{C-b}", "a\n--bc", 5, 5, 5, {"a\nbc"}, nullptr},
      {"comment and uncomment again", "a\n--b\nc", 0, "{C-a}{C-b}{C-b}", "a\n--b\nc", 0, 0, 7,
       {"--a\n----b\n--c", "a\n--b\nc"}, nullptr},
      {"Tab and Shift+Tab on selected lines", "a\n b", 0, "{C-a}{tab}{S-tab}{S-tab}", "a\nb", 3, 0, 3,
       {"a\n b", "\ta\n\t b", "a\n b"}, nullptr},
      {"up and down keep the pixel column", "abcdef\nab\nabcdef", 5, "{left}{right}{down}{down}",
       "abcdef\nab\nabcdef", 15, 15, 15, {}, nullptr},
      {"Ctrl+Home, Shift+Ctrl+End", "ab\ncd", 4, "{C-home}{C-S-end}", "ab\ncd", 5, 0, 5, {}, nullptr},
      {"find, find next, wrap round", "x\ny\nfoo bar foo", 0, "{C-f}foo{enter}{C-g}{C-g}", "x\ny\nfoo bar foo", 4, 4,
       7, {}, nullptr},
      {"go to line", "a\nb\nc\nd", 0, "{C-l}3{enter}", "a\nb\nc\nd", 4, 4, 4, {}, nullptr},
      {"go to line that is not a number", "a\nb", 1, "{C-l}x{enter}", "a\nb", 1, 1, 1, {}, nullptr},
      {"undo then redo with Shift+Ctrl+Z and Ctrl+Y", "", 0, "ab cd{C-z}{C-z}{C-S-z}{C-y}", "ab cd", 5, 5, 5,
       {"ab ", "ab", ""}, nullptr},
  };
  // clang-format on
  for (const edit_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that a state from an earlier case cannot vouch for a wrong undo in
    // this one.
    seen.clear();
    make(c.initial, c.cursor, c.capacity);
    // The starting state comes from no message, yet undo may return to it, so it is added by hand.
    seen.insert(state_of(text));
    run(c.script);
    EXPECT_EQ(std::string(text->text), c.text);
    EXPECT_EQ(text->cursor, c.want_cursor);
    EXPECT_EQ(text->select_start, c.want_start);
    EXPECT_EQ(text->select_end, c.want_end);
    // NULL leaves the clipboard unchecked, since it may still hold the text of an earlier case.
    if (c.clip) {
      EXPECT_EQ(clipboard(), c.clip);
    }
    const std::string final_state = state_of(text);

    // Every undo step gives back a state the text was in, byte for byte.
    const std::set<std::string> states = seen;
    std::vector<std::string> undone;
    // The limit ends the loop should undo keep changing the text without reaching a start; the
    // comparison of the undone texts then fails.
    for (int guard = 0; guard < 20; guard++) {
      // The end of the undo steps shows as a Ctrl+Z that changes nothing, neither the text nor the
      // view.
      std::string before = state_of(text);
      run("{C-z}");
      if (state_of(text) == before) break;
      undone.push_back(text->text);
      // Checked against the copy made before the first undo. The live set also records what each
      // Ctrl+Z produces and would accept any result.
      EXPECT_EQ(states.count(current_snapshot(text)), 1u)
          << "undo " << undone.size() << " gave a state never seen";
    }
    EXPECT_EQ(undone, c.undo_texts);
    // And redo walks forward to the final state again.
    while (text->undo->redo->length > 0) run("{C-y}");
    EXPECT_EQ(std::string(text->text), c.text);
    // A case without undo steps may have moved the cursor, which takes no snapshot, so the current
    // one need not match the final state.
    if (!c.undo_texts.empty()) {
      EXPECT_EQ(current_snapshot(text), final_state) << "redo restores the final state whole";
    }
    // The element goes before the text it refers to, and the pointer is then cleared so that
    // TearDown does not destroy the text a second time.
    brel_delete_guie(slot);
    brel_destroy_ctext(text);
    text = nullptr;
  }
}

// Thousands of random keys, shortcuts and clipboard texts on a small text:
// the text never outgrows its capacity, and undoing everything gives back the
// text it started with.
TEST_F(TextField, RandomKeysStayInsideTheTextAndUndoToTheStart) {
  const char *start = "if a then\n\tb = 1\nend";
  // The starting text is 20 characters long, so 40 leaves some room but is soon full, and edits
  // keep meeting the limit.
  make(start, 4, 40);
  // A fixed seed repeats the same keys in each run, so the key number in a failure message can be
  // used to find it again.
  std::mt19937 rng(99);
  // clang-format off
  const char *keys[] = {"a", "Z", " ", "-", "{enter}", "{S-enter}", "{tab}", "{S-tab}", "{bs}", "{del}", "{left}",
                        "{right}", "{up}", "{down}", "{home}", "{end}", "{pgup}", "{pgdn}", "{C-left}", "{S-right}",
                        "{C-a}", "{C-b}", "{C-c}", "{C-x}", "{C-v}", "{C-d}", "{C-1}", "{C-2}", "{C-z}", "{C-y}",
                        "{C-f}", "{C-l}", "{C-g}", "{esc}", "9", "\xA0", "{A-up}", "{A-down}", "{clip=x\r\nYZ}",
                        "{clip=" "0123456789012345678901234567890123456789" "}"};
  // clang-format on
  for (int i = 0; i < 20000; i++) {
    run(keys[rng() % (sizeof keys / sizeof *keys)]);
    // While the prompt is open, keys go to the search text. Closing it one time in three leaves
    // enough keys for the text itself and still exercises the prompt.
    if (text->searching && rng() % 3 == 0) run("{enter}");
    // Stops at once on a text that is too long, because the memory behind it may already be
    // overwritten and later results would mean nothing.
    ASSERT_LE(std::strlen(text->text), 40u) << "after key " << i;
    ASSERT_LT(std::strlen(text->search_text), 256u);
  }
  // The prompt may still be open after the last key and would take the Ctrl+Z keys, so it is
  // closed directly.
  text->searching = 0;
  int steps = 0;
  // Runs until no undo data is left; the count keeps an undo that never empties the buffer from
  // looping for ever.
  for (; steps < 100000 && text->undo->undo->length > 0; steps++) run("{C-z}");
  run("{C-z}");
  EXPECT_STREQ(text->text, start);
  EXPECT_GT(steps, 1000) << "the keys made many undo steps";
}

TEST_F(TextField, Prompt) {
  make("abc", 0);
  run("{C-f}");
  EXPECT_EQ(text->searching, 1);
  for (int i = 0; i < 260; i++) key('a' + i % 26);
  EXPECT_EQ(std::strlen(text->search_text), 253u) << "typing past 253 characters is ignored";
  // The prompt is open here, so the first Ctrl+F closes it and the second opens it again.
  run("{C-f}{C-f}");
  EXPECT_STREQ(text->search_text, "") << "opening clears the search text";
  // Two moves left put the cursor after "x". Backspace takes the "x", the two deletes take "y" and
  // "z", and "Q" is typed into the empty entry.
  run("xyz{left}{left}{bs}{del}{del}Q");
  EXPECT_STREQ(text->search_text, "Q");
  // Esc empties the entry but leaves the prompt open: the paste that follows lands in the search
  // text and "Q" is gone.
  run("{esc}{clip=b}{C-v}");
  EXPECT_STREQ(text->search_text, "b");
  EXPECT_EQ(text->search_cursor, 1);
  // Enter runs the search, closes the prompt and selects the match, offsets 1 to 2 of "abc".
  run("{enter}");
  EXPECT_EQ(text->searching, 0);
  EXPECT_EQ(text->select_start, 1);
  EXPECT_EQ(text->select_end, 2);
  EXPECT_EQ(std::string(text->text), "abc") << "keys typed into the prompt never reach the text";
}

// A full prompt takes no more characters wherever its cursor stands: typing
// in the middle of it would push its end past the buffer into the fields
// after it.
TEST_F(TextField, AFullPromptTakesNoKeyWhereverItsCursorIs) {
  struct full_case {
    const char *name;
    int lefts;  // cursor moves left from the end before typing
  };
  const full_case cases[] = {
      {"cursor at the end", 0},
      {"cursor one before the end", 1},
      {"cursor in the middle", 126},
      {"cursor at the start", 253},
  };
  make("abc", 0);
  for (const full_case &c : cases) {
    run("{C-f}");
    ASSERT_EQ(text->searching, 1) << c.name;
    std::string full;
    // Letters in alphabetical order, so that a shifted or overwritten character shows in the
    // comparison and not just a changed length.
    for (int i = 0; i < 253; i++) full.push_back(char('a' + i % 26));
    run(full);
    for (int i = 0; i < c.lefts; i++) run("{left}");
    const int32_t cursor = text->search_cursor;
    EXPECT_EQ(cursor, 253 - c.lefts) << c.name;
    // Set after the prompt is filled and right before the extra keys, so that a change can come
    // only from those.
    text->search_match = 0x5A5A5A5A;  // the field after the prompt's buffer
    run("XYZXYZXY");
    EXPECT_EQ(std::strlen(text->search_text), 253u) << c.name;
    EXPECT_EQ(std::string(text->search_text), full) << c.name;
    EXPECT_EQ(text->search_cursor, cursor) << c.name;
    EXPECT_EQ(text->search_match, 0x5A5A5A5A) << c.name << ": written past the prompt";
    // Closes the prompt. The next case then opens it with an empty entry instead of closing this
    // one.
    run("{C-f}");
  }
  EXPECT_EQ(std::string(text->text), "abc");
}

TEST_F(TextField, PageKeysMoveByTheFieldHeight) {
  std::string lines;
  for (int i = 0; i < 40; i++) lines += "line\n";
  make(lines.c_str(), 0);
  run("{pgdn}");
  // Line numbers count from 0, so moving down 16 lines from the top gives 16.
  EXPECT_EQ(ctext_get_line_number_for_pos(text->text, text->cursor), 16) << "100 / 6 lines";
  // Page up returns to the top line, and the further step up has to stay at offset 0.
  run("{pgup}{up}");
  EXPECT_EQ(text->cursor, 0);
}

TEST_F(TextField, MousePlacesAndSelects) {
  // Offsets: 'a' 0, 'b' 1, the wide character 2, 'x' 3, the line feed 4, then "second line" from 5
  // to its end at 16. A plain character is 4 pixels wide and the wide one 8.
  make("ab\xA0x\nsecond line", 0);
  // Text space = pointer - (10, 20) + scroll.
  message(GUI_PRESS, 10 + 30, 20 + 0, 1);
  EXPECT_EQ(text->cursor, 0) << "the first pixel row is offset 0 whatever the column";
  message(GUI_RELEASE, 0, 0, 0);
  message(GUI_PRESS, 10 + 17, 20 + 1, 1);
  EXPECT_EQ(text->cursor, 3) << "the character after the wide one, drawn at 16..19";
  message(GUI_RELEASE, 0, 0, 0);
  message(GUI_PRESS, 10 + 9, 20 + 1, 1);
  EXPECT_EQ(text->cursor, 2) << "the wide character covers 8..15";
  message(GUI_RELEASE, 0, 0, 0);
  // Row 7 divided by the line height of 6 falls on the second line.
  message(GUI_PRESS, 10 + 500, 20 + 7, 1);
  EXPECT_EQ(text->cursor, 16) << "past the end of a line: its end";

  // A drag follows the pointer at most every 50 ms (the clock moves well past
  // any time an earlier run of this test left behind).
  fake_now += 100000;
  message(GUI_HELD, 10 + 1, 20 + 7, 1);
  EXPECT_EQ(text->cursor, 5);
  fake_now += 20;
  message(GUI_HELD, 10 + 9, 20 + 7, 1);
  EXPECT_EQ(text->cursor, 5) << "too soon";
  // 60 ms have now passed since the last drag that was followed, which is over the limit.
  fake_now += 40;
  message(GUI_HELD, 10 + 9, 20 + 7, 1);
  EXPECT_EQ(text->cursor, 7);
  // The start stays where the button went down and the end follows the pointer, so a drag to the
  // left leaves start greater than end. Code that uses the selection must accept either order.
  EXPECT_EQ(text->select_start, 16);
  EXPECT_EQ(text->select_end, 7);
  message(GUI_RELEASE, 0, 0, 0);

  // Double press: the word; triple press: the line; a drag then changes nothing.
  message(GUI_PRESS, 10 + 10, 20 + 7, 1);
  // Column 10 falls on offset 7, inside "second", and the word covers 5 to 11.
  message(GUI_DOUBLE_PRESS, 10 + 10, 20 + 7, 1);
  EXPECT_EQ(text->select_start, 5);
  EXPECT_EQ(text->select_end, 11);
  message(GUI_TRIPLE_PRESS, 10 + 10, 20 + 7, 1);
  message(GUI_DOUBLE_PRESS, 10 + 10, 20 + 7, 1);
  EXPECT_EQ(text->select_start, 5);
  EXPECT_EQ(text->select_end, 16) << "the triple press holds over the double press";
  // Moves past the 50 ms limit, so the drag is ignored because of the click selection and not
  // because it came too soon.
  fake_now += 100;
  message(GUI_HELD, 10 + 0, 20 + 7, 1);
  EXPECT_EQ(text->select_end, 16);

  // The wheel scrolls two lines a notch, never above the top.
  text->scroll_y = 30;
  // One notch is two lines of 6 pixels: 30 - 12 = 18. Five more would give 18 - 60 = -42, which is
  // raised to 0.
  message(GUI_WHEEL, 0, 1, 0);
  EXPECT_EQ(text->scroll_y, 18);
  message(GUI_WHEEL, 0, 5, 0);
  EXPECT_EQ(text->scroll_y, 0);
}

TEST_F(TextField, DrawsGlyphsAndTheBlinkingCursor) {
  make("a\nb", 3);
  // Masks the top byte away so that the comparisons are about colour alone.
  auto pixel = [this](int x, int y) { return static_cast<uint32_t>(brel_getpixel(target, x, y)) & 0xFFFFFF; };
  brel_clear_bitmap(target);
  fake_now = 0;  // cursor off
  message(GUI_DRAW, 0, 0, 0);
  // Combining the three pixels asks whether the row holds a stroke without fixing which column it
  // is in.
  EXPECT_EQ(pixel(10, 20) | pixel(11, 20) | pixel(12, 20), 0xFFFFFFu)
      << "a's top row lies in the first glyph row";
  // The field covers x 10 to 109 and y 20 to 119: this is its last pixel, and (110, 120) lies just
  // outside.
  EXPECT_EQ(pixel(109, 119), 0x404040u) << "the field's background";
  EXPECT_EQ(pixel(110, 120), 0u) << "nothing outside the field";
  EXPECT_EQ(pixel(5, 5), 0u);
  text->cursor_colour = 0x00FF00;
  fake_now = 256;  // cursor on
  message(GUI_DRAW, 0, 0, 0);
  // The cursor stands after "b", one character along and one line down: 4 pixels right and 6 down
  // from the field's corner.
  EXPECT_EQ(pixel(10 + 4, 20 + 6 + 1), 0x00FF00u)
      << "after the last character, one pixel below the line's top";
  EXPECT_EQ(target->clip_x0, 0) << "the clip is reset after drawing";
}

// Operations that the field does not reach by keys.
TEST(TextEditing, StartOfBlock) {
  // 1 stands for a block closed by "end", 2 for one closed by "until" and 0 for no block. The
  // keyword must be a whole word, so "thenx" opens nothing, and blanks or tabs may separate
  // "local", "function" and the name.
  const struct {
    const char *text;
    int32_t cursor;
    int want;
  } cases[] = {
      {"if a then", 9, 1},
      {"while a do", 10, 1},
      {"else", 4, 1},
      {"repeat", 6, 2},
      {"local function f()", 18, 1},
      {"  function g(a)\n  ", 18, 1},
      {"x = f()", 7, 0},
      {"thenx", 5, 0},
      {"", 0, 0},
      {"if a th|en", 7, 1},
      {"local  function\tq()", 19, 1},
  };
  for (const auto &c : cases) {
    std::string s = c.text;
    // The bar shows the reader where the cursor stands and is removed before the test; the offset
    // itself comes from the case. With the cursor inside "then" the line still counts as opening a
    // block.
    size_t bar = s.find('|');
    if (bar != std::string::npos) s.erase(bar, 1);
    ctext *t = brel_create_ctext(nullptr, 100);
    std::strcpy(t->text, s.c_str());
    t->cursor = c.cursor;
    EXPECT_EQ(start_of_block(t), c.want) << "\"" << c.text << "\" at " << c.cursor;
    brel_destroy_ctext(t);
  }
}

TEST(TextEditing, OffsetsOutsideTheTextAreClamped) {
  ctext *t = brel_create_ctext(nullptr, 8);
  std::strcpy(t->text, "abc");
  // Offsets far outside on both sides are set directly. The selection from -5 to 1000 is cut to
  // 0..3, so the whole text goes and the cursor ends at 0.
  t->cursor = 900;
  t->select_start = -5;
  t->select_end = 1000;
  ctextfield_delete_selected(t);
  EXPECT_STREQ(t->text, "");
  EXPECT_EQ(t->cursor, 0);
  t->cursor = -7;
  ctext_insert_character(t, 'q');
  EXPECT_STREQ(t->text, "q");
  // One character and these seven fill the capacity of 8 exactly, so the next one has to be
  // refused.
  ctext_insert_text_ex(t, "1234567", 1, 1);
  EXPECT_STREQ(t->text, "q1234567");
  ctext_insert_character(t, 'z');
  EXPECT_STREQ(t->text, "q1234567") << "a full text ignores the character";
  // From offset 6 just two characters are left, so a request for 99 removes those two and six
  // remain. A start of 99 is then cut to the new end and removes nothing.
  EXPECT_EQ(ctext_remove_text(t, 6, 99), 6);
  EXPECT_EQ(ctext_remove_text(t, 99, 1), 6);
  t->cursor = 3;
  t->search_text[0] = 0;
  ctext_search_for_string(t, 1);
  EXPECT_EQ(t->search_match, 0) << "an empty search does nothing";
  std::strcpy(t->search_text, "q");
  ctext_search_for_string(t, -1);
  EXPECT_EQ(t->cursor, 0);
  ctext_select_from_double_click(t, 99);
  ctext_select_from_triple_click(t, -3);
  // The triple click at -3 counts as offset 0 and selects the one line there is, up to its end at
  // 6.
  EXPECT_EQ(t->select_end, 6);
  EXPECT_EQ(line_x_to_cpos(t, 99, 5), 6);
  brel_destroy_ctext(t);
}

TEST(TextEditing, WordSkipsAndBookmarks) {
  ctext *t = brel_create_ctext(nullptr, 100);
  // Offsets used below: "foo" 4, the dot 7, "bar" 8, two blanks from 11, the bracket 13, and the
  // two lines starting with "function" at 17 and 34.
  std::strcpy(t->text, "a = foo.bar  (x)\nfunction f()\nend\nfunction\tg()");
  t->cursor = 4;
  // Without Ctrl the step is a single character, whatever stands at the cursor.
  EXPECT_EQ(calculate_skip_steps(t, 1), 1);
  // With Ctrl held a step covers a run: from 4 over "foo" to the dot is 3, and from 11 back over
  // "bar" is -3. At the start of the text a step back is 0.
  brelkey[224] = 1;
  const struct {
    int32_t from;
    int dir;
    int32_t steps;
  } cases[] = {{4, 1, 3}, {7, 1, 1}, {11, 1, 3}, {11, -1, -3}, {0, -1, 0}, {2, -1, -2}};
  for (const auto &c : cases) {
    t->cursor = c.from;
    EXPECT_EQ(calculate_skip_steps(t, c.dir), c.steps) << "from " << c.from << " dir " << c.dir;
  }
  // The key table is global, so Ctrl is released before the remaining calls and later tests.
  brelkey[224] = 0;
  t->cursor = 0;
  // Bookmarks are found at the "function" lines, with a space or a tab after the word. The search
  // goes on from the cursor, so repeating it reaches the next one instead of the same.
  ctext_search_for_bookmark(t, 1);
  EXPECT_EQ(t->cursor, 17);
  ctext_search_for_bookmark(t, 1);
  EXPECT_EQ(t->cursor, 34);
  ctext_search_for_bookmark(t, -1);
  EXPECT_EQ(t->cursor, 17);
  // The cursor's place within its own line: offset 17 is a line start, hence 0.
  EXPECT_EQ(get_line_cpos(t), 0);
  brel_destroy_ctext(t);
}

}  // namespace
