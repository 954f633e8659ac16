// The sound, input and system queries API as a cart calls it: btn and btnp,
// stat's fixed and machine values, the devkit queries, time, the pause-menu
// item state, and the argument rules and charges of sfx and music (the mixer
// itself is silent here).
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "console/api.h"
#include "console/mem.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "storage/cart.h"
#include "tests/console/machine_support.h"
#include "tests/console/script_support.h"

namespace {

// Script numbers are 16.16 fixed point, and number() hands them over raw, so 1.0 reads as 0x10000
// and 1.5 as 0x18000.
constexpr int32_t ONE = 0x10000;

// Fixture for every test here: a machine plus a script runner on it. Key state is global and
// outlives the fixture, so it is initialised on both sides of a test; a test that sets brelkey
// would otherwise pass it on to the next. Both frame rates start equal at 30, and a test that must
// tell them apart sets its own.
struct input_cart : fresh_machine, cart_script {
  input_cart() {
    brel_keys_init();
    pstate.fps = pstate.target_fps = 30;
  }
  ~input_cart() { brel_keys_init(); }
  // A yield counts as success, since a chunk may give up its frame before it ends. ASSERT_TRUE
  // leaves only this function when it fails, so the calling test carries on and may then read
  // globals from an earlier run.
  void ok(const std::string &src) {
    const int status = run(src);
    ASSERT_TRUE(status == LUA_OK || status == LUA_YIELD) << src << ": " << error;
  }
  // The value of a Lua expression as text ("nil", "true", "35", a string).
  std::string value(const std::string &expression) {
    // Going through a global keeps just the first result of a call and turns a call without
    // results into nil.
    ok("v = " + expression);
    lua_getglobal(L, "v");
    std::string out;
    switch (lua_type(L, -1)) {
      case LUA_TNIL: out = "nil"; break;
      case LUA_TBOOLEAN: out = lua_toboolean(L, -1) ? "true" : "false"; break;
      case LUA_TNUMBER: out = lua_tostring(L, -1); break;
      // The quotes keep a string apart from a number with the same digits: stat(6) must give
      // "level=3" in quotes, while stat(5) must give a bare 35.
      case LUA_TSTRING: out = std::string("\"") + lua_tostring(L, -1) + "\""; break;
      default: out = "?"; break;
    }
    lua_pop(L, 1);
    return out;
  }
  // Cost of a chunk in charge units. The counter moves by 2 for each unit, so a 16-unit stat call
  // leaves 32 on it. It has to be zeroed first because charges add up across runs, and the
  // division drops an odd count.
  int32_t units(const std::string &src) {
    pstate.cycles_since_flip = 0;
    ok(src);
    return pstate.cycles_since_flip / 2;
  }
  void devkit(int flags) { kirna_poke(&pstate, pstate.ram_cart, 0x5F2D, flags); }
};

// ---- btn and btnp -------------------------------------------------------------

TEST(ApiButtons, BitFieldAndNamedButtons) {
  input_cart c;
  // The first index is the player, the second the button. The bit field puts a button at bit
  // player * 8 + button, so the three holds of players 0 and 1 give 1 + 128 + 8192 = 8321. Player
  // 7's hold has no place in that number and shows only through btn(2, 7).
  button_state &bs = pstate.button_state;
  bs.button_held[0][0] = 1;
  bs.button_held[1][5] = 1;
  bs.button_held[0][7] = 1;
  bs.button_held[7][2] = 1;
  bs.btnp[0][4] = 1;
  struct call_case {
    const char *call, *result;
  };
  // A button out of range is clamped: 9 becomes 7, which is held, and -3 becomes 0. A player out
  // of range is not: btn(0, -1) is false although player 0 holds button 0, so clamping would have
  // answered true.
  const call_case cases[] = {
      {"btn()", "8321"},  // bits 0, 7 and 13 (player 1's X)
      {"btnp()", "16"},      {"btn(0)", "true"},    {"btn(1)", "false"},           {"btn(9)", "true"},
      {"btn(-3)", "true"},  // clamped to left
      {"btn(5, 1)", "true"}, {"btn(2, 7)", "true"}, {"btn(0, 8)", "false"},        {"btn(0, -1)", "false"},
      {"btnp(4)", "true"},   {"btnp(0)", "false"},  {"btn(\"5\", \"1\")", "true"},
  };
  for (const call_case &k : cases) EXPECT_EQ(c.value(k.call), k.result) << k.call;
  EXPECT_EQ(pstate.buttons_read, 1);
  EXPECT_EQ(c.units("btn()"), 0) << "the bit field is free";
  EXPECT_EQ(c.units("btn(1)"), 4);
  // The charge does not depend on the arguments being valid: player 9 does not exist, yet the call
  // costs the same 4 units.
  EXPECT_EQ(c.units("btnp(1, 9)"), 4);
}

// ---- stat -------------------------------------------------------------------------

TEST(ApiStat, FixedAndMachineValues) {
  input_cart c;
  // The machine values differ from one another where it matters, such as 15 for fps against 30 for
  // target_fps, so an index wired to the wrong field fails its case.
  pstate.current_display = 2;
  pstate.fps = 15;
  pstate.target_fps = 30;
  pstate.fps_penalty = 3;
  pstate.download_result = 5;
  pstate.frame_step_mode = 1;
  cconfig.mix_buffer_size = 1026;
  std::snprintf(pstate.run_param, sizeof pstate.run_param, "level=3");
  std::snprintf(pstate.running_cart_hash, sizeof pstate.running_cart_hash, "%s", "");
  paused_menu_entries = 6;
  struct stat_case {
    const char *call, *result;
  };
  // Indices without a value do not share one answer: some give 0, some -1, some nil, and carts can
  // tell these apart. The last rows show how the index is read: a fraction is dropped and a
  // numeric string is accepted.
  const stat_case cases[] = {
      {"stat(3)", "2"},       {"stat(5)", "35"},      {"stat(6)", "\"level=3\""}, {"stat(7)", "15"},
      {"stat(8)", "30"},      {"stat(10)", "3"},      {"stat(12)", "23"},         {"stat(13)", "35"},
      {"stat(14)", "104"},    {"stat(15)", "92"},     {"stat(16)", "-1"},         {"stat(19)", "-1"},
      {"stat(20)", "-1"},     {"stat(24)", "-1"},     {"stat(25)", "-1"},         {"stat(26)", "-1"},
      {"stat(27)", "0"},      {"stat(29)", "0"},      {"stat(40)", "0"},          {"stat(57)", "false"},
      {"stat(58)", "0"},      {"stat(64)", "nil"},    {"stat(71)", "nil"},        {"stat(72)", "0"},
      {"stat(86)", "0"},      {"stat(100)", "nil"},   {"stat(101)", "nil"},       {"stat(102)", "0"},
      {"stat(104)", "false"}, {"stat(105)", "0"},     {"stat(107)", "5"},         {"stat(108)", "0"},
      {"stat(109)", "256"},   {"stat(110)", "true"},  {"stat(111)", "0"},         {"stat(120)", "false"},
      {"stat(121)", "false"}, {"stat(122)", "false"}, {"stat(123)", "0"},         {"stat(-1)", "0"},
      {"stat(65541)", "35"},  // cut to 16 bits: 5
      {"stat(5.9)", "35"},    {"stat(\"5\")", "35"},
  };
  for (const stat_case &k : cases) EXPECT_EQ(c.value(k.call), k.result) << k.call;
  EXPECT_EQ(c.units("stat(5)"), 16);
  // An index that merely answers 0 is charged like one with a real value.
  EXPECT_EQ(c.units("stat(123)"), 16);
}

TEST(ApiStat, CpuAndMemoryFigures) {
  input_cart c;
  // stat(99) reports lua_memory plus code_overhead in KiB, without refreshing the figures set
  // here. This sum is 0x210000 bytes, or 2112 KiB, which is over the cap; the next is 0x6200 =
  // 25088 bytes, or 24.5 KiB.
  pstate.lua_memory = 0x1F0000;
  pstate.code_overhead = 0x20000;
  EXPECT_EQ(c.value("stat(99)"), "2048") << "capped at 2 MiB";
  pstate.lua_memory = 0x6000;
  pstate.code_overhead = 0x200;
  EXPECT_EQ(c.value("stat(99)"), "24.5");
  pstate.code_overhead = -0x8000;  // never below 0
  EXPECT_EQ(c.value("stat(99)"), "0");
  EXPECT_EQ(c.value("stat(0)"), "0") << "stat(0) collects first";
  // Each run starts a frame: the two calls differ by one constant load.
  pstate.lua_memory = 0x100000;
  c.ok("a = stat()");
  const int32_t a = c.number("a");
  c.ok("b = stat(1) d = stat(2)");
  EXPECT_GT(a, 0);
  // The tolerance is in raw units, so 8 means 8/65536 of the reported value.
  EXPECT_NEAR(a, c.number("b"), 8) << "stat() is stat(1): the frame's script cycles";
  EXPECT_GT(c.number("d"), 0) << "stat's own charge is system time of the frame";
}

TEST(ApiStat, MixerMomentsNameTheCartsEffects) {
  input_cart c;
  kirna_sfx *sfx = pstate.ram_cart->sfx;
  // An effect outside the cart's own array. Its address matches no cart effect, so stat(47) must
  // answer -1, while the note of the same record still comes through stat(51) as 2.
  kirna_sfx foreign{};
  // Records 0 to 3 are the channels. The effect number comes from where the pointer lies in the
  // cart's array, so &sfx[12] reads as 12. Record 3 uses note 0 to keep a real zero apart from the
  // -1 of the empty record 2. Record 4 feeds the music queries 54 to 56.
  audio_moment_cache[0] = {40, &sfx[12], 10, 0, 0};
  audio_moment_cache[1] = {8, &foreign, 2, 0, 0};
  audio_moment_cache[2] = {};
  audio_moment_cache[3] = {0, &sfx[63], 0, 0, 0};
  audio_moment_cache[4] = {77, &sfx[1], 9, 5, 21};
  struct stat_case {
    const char *call, *result;
  };
  const stat_case with_music[] = {
      {"stat(46)", "12"}, {"stat(47)", "-1"}, {"stat(48)", "-1"}, {"stat(49)", "63"},
      {"stat(50)", "10"}, {"stat(51)", "2"},  {"stat(52)", "-1"}, {"stat(53)", "0"},
      {"stat(54)", "5"},  {"stat(55)", "21"}, {"stat(56)", "77"},
  };
  for (const stat_case &k : with_music) EXPECT_EQ(c.value(k.call), k.result) << k.call;
  // A null effect pointer marks the music record as idle: all three queries drop to 0 even though
  // the other fields keep their values.
  audio_moment_cache[4] = {77, nullptr, 9, 5, 21};
  for (const char *call : {"stat(54)", "stat(55)", "stat(56)"}) EXPECT_EQ(c.value(call), "0") << call;
  // This overwrites the records filled by hand, so it has to follow the cases that depend on them.
  // It also drops the pointer to the local foreign effect before that goes out of scope.
  refresh_audio_moment_cache();
  EXPECT_EQ(c.value("stat(46)"), "-1") << "the silent mixer answers empty records";
  EXPECT_EQ(c.value("stat(50)"), "-1");
}

TEST(ApiStat, CartIdentityAndDate) {
  input_cart c;
  std::snprintf(pstate.running_cart_id, sizeof pstate.running_cart_id, "jump-1");
  EXPECT_EQ(c.value("stat(101)"), "nil") << "a console command is not the cart";
  pstate.running_is_cart = 1;
  EXPECT_EQ(c.value("stat(101)"), "\"jump-1\"");
  // The digest covers the run parameter followed directly by the cart hash: "a" and "bc" are
  // hashed as "abc".
  std::snprintf(pstate.run_param, sizeof pstate.run_param, "a");
  std::snprintf(pstate.running_cart_hash, sizeof pstate.running_cart_hash, "bc");
  EXPECT_EQ(c.value("stat(103)"), "\"bc\"");
  EXPECT_EQ(c.value("stat(106)"), "\"a9993e364706816aba3e25717850c26c9cd0d89d\"") << "SHA-1 of \"abc\"";

  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  c.ok("y, mo, d, h, mi, s = stat(80), stat(81), stat(82), stat(83), stat(84), stat(85) ly = stat(90)");
  EXPECT_EQ(c.number("y"), (utc.tm_year + 1900) * ONE);
  EXPECT_GE(c.number("mo"), ONE);
  EXPECT_LE(c.number("mo"), 12 * ONE);
  EXPECT_GE(c.number("d"), ONE);
  // The upper bound is 60 rather than 59 because a tm second may be a leap second.
  EXPECT_LE(c.number("s"), 60 * ONE);
  // stat(90) is the local year, which can be one off the UTC year of stat(80) for some hours
  // around New Year.
  EXPECT_LE(std::abs(c.number("ly") - c.number("y")), ONE);
}

TEST(ApiStat, ClipboardTextComesBackAsGlyphs) {
  input_cart c;
  EXPECT_EQ(c.value("stat(4)"), "\"\"") << "nothing sent yet";
  // The comparison runs inside the script, so the two high bytes are checked as Lua sees them and
  // never pass through value().
  c.ok("printh(\"copy\\128\\200!\", \"@clip\") a = stat(4) == \"copy\\128\\200!\"");
  EXPECT_TRUE(c.truth("a")) << "the UTF-8 form turned back into console bytes";
  // The clipboard text is a global that the fixture does not own. Clearing the pointer after the
  // free keeps a later stat(4) from reading released memory and restores the "nothing sent yet"
  // state.
  brel_free(clip_text);
  clip_text = nullptr;
}

// ---- Devkit queries -----------------------------------------------------------------

TEST(ApiDevkit, TypedKeysComeOutOneAtATime) {
  input_cart c;
  pstate.typed_key_queue[0] = 'a';
  pstate.typed_key_queue[1] = 'b';
  pstate.typed_key_count = 2;
  // Without devkit the queries answer as if the queue were empty and take nothing from it, so both
  // keys are still there once devkit is switched on.
  EXPECT_EQ(c.value("stat(30)"), "false") << "without devkit";
  EXPECT_EQ(c.value("stat(31)"), "\"\"");
  EXPECT_EQ(pstate.typed_key_count, 2) << "the queue is left alone";
  c.devkit(1);
  EXPECT_EQ(c.value("stat(30)"), "true");
  EXPECT_EQ(c.value("stat(31)"), "\"a\"");
  EXPECT_EQ(c.value("stat(31)"), "\"b\"");
  // An exhausted queue gives an empty string, not nil, and can be polled without harm.
  EXPECT_EQ(c.value("stat(31)"), "\"\"");
  EXPECT_EQ(c.value("stat(30)"), "false");
  EXPECT_EQ(pstate.typed_key_count, 0);
}

TEST(ApiDevkit, KeysMouseAndActivity) {
  input_cart c;
  brelkey[44] = last_brelkey[44] = 1;
  pstate.button_state.mouse_wheel_x = 1;
  pstate.button_state.mouse_wheel_y = -2;
  pstate.button_state.mouse_rel_x = 5;
  pstate.button_state.mouse_rel_y = -6;
  pstate.draw_state.mouse_activity = 5;
  struct stat_case {
    int devkit;
    const char *call, *result;
  };
  // clang-format off
  const stat_case cases[] = {
      {0, "stat(28, 44)", "false"}, {0, "stat(35)", "0"},   {0, "stat(38)", "0"},   {0, "stat(32)", "0"},
      {1, "stat(28, 44)", "true"},  {1, "stat(28, 45)", "false"}, {1, "stat(28)", "0"},
      {1, "stat(28, '44')", "0"},  // only a number names a key
      {1, "stat(35)", "1"},         {1, "stat(36)", "-2"},  {1, "stat(38)", "0"},   {1, "stat(39)", "0"},
      {5, "stat(38)", "5"},         {5, "stat(39)", "-6"},  {4, "stat(38)", "0"},
  };
  // clang-format on
  for (const stat_case &k : cases) {
    // The flags stay in cart memory between runs, so each case writes its own. Bit 1 opens the
    // devkit queries and bit 4 adds relative movement; stat(38) needs both, which is why flags 1
    // and 4 alone give 0 and 5 gives the movement.
    c.devkit(k.devkit);
    EXPECT_EQ(c.value(k.call), k.result) << k.call << " with 0x5F2D = " << k.devkit;
  }
  c.devkit(0);
  // Reading the activity clears it, so stat(37) must not appear in the table above or this first
  // read would find 0.
  EXPECT_EQ(c.value("stat(37)"), "5") << "activity is read with or without devkit";
  EXPECT_EQ(c.value("stat(37)"), "0") << "and only once";
}

TEST(ApiDevkit, TheFirstDevkitReadOfACartShowsANotice) {
  input_cart c;
  c.devkit(1);
  c.ok("stat(31)");
  EXPECT_TRUE(status_messages.empty()) << "not while a console command runs";
  pstate.running_is_cart = 1;
  // This refused read must not mark the notice as shown, or the stat(33) further down would stay
  // silent.
  c.ok("stat(31)");
  EXPECT_TRUE(status_messages.empty()) << "not without a cart id";
  std::snprintf(pstate.running_cart_id, sizeof pstate.running_cart_id, "game");
  c.ok("stat(29) stat(27)");
  EXPECT_TRUE(status_messages.empty()) << "29 and 27 are no devkit indices";
  // Three devkit reads give one message, and the first of them picks the wording: stat(33) is a
  // mouse index, so the later keyboard read adds nothing. Clearing devkit_notice_shown arms the
  // notice again, and the messages pile up, hence the sizes 1, 2 and 3.
  c.ok("stat(33) stat(30) stat(28, 4)");
  ASSERT_EQ(status_messages.size(), 1u);
  EXPECT_EQ(status_messages[0], "devkit mouse enabled @2000");
  pstate.devkit_notice_shown = 0;
  c.ok("stat(28, 4)");
  ASSERT_EQ(status_messages.size(), 2u);
  EXPECT_EQ(status_messages[1], "devkit keyboard enabled @2000");
  // The mouse's movement bits are a devkit mouse index too, though they are
  // read with or without devkit.
  pstate.devkit_notice_shown = 0;
  c.ok("stat(37)");
  ASSERT_EQ(status_messages.size(), 3u);
  EXPECT_EQ(status_messages[2], "devkit mouse enabled @2000");
}

// ---- time, menu items, sound ------------------------------------------------------------

TEST(ApiTime, SixtyTicksASecond) {
  input_cart c;
  const struct {
    int32_t ticks;
    // Raw time is ticks * 65536 / 60, cut toward zero: one tick is 1092.27, kept as 1092, and -1
    // gives -1092 where rounding down would give -1093. In the last case the product no longer
    // fits 32 bits, though the result does.
    int32_t raw;
  } cases[] = {{0, 0}, {90, 0x18000}, {1, 1092}, {-1, -1092}, {60 * 32767, 32767 * ONE}};
  for (const auto &k : cases) {
    pstate.frame_ticks = k.ticks;
    c.ok("a = time() b = t()");
    EXPECT_EQ(c.number("a"), k.raw) << k.ticks << " ticks";
    EXPECT_EQ(c.number("b"), k.raw);
  }
  EXPECT_EQ(c.units("time()"), 0);
}

TEST(ApiMenuItems, LabelsAndSelections) {
  input_cart c;
  // Usable items are 1 to 5; an index on either side is ignored and must not spill into a
  // neighbouring slot, so the loop checks the whole array.
  c.ok("_menuitem(6, 'x') _menuitem(0, nil) _menuitem(-1, 'y')");
  for (int i = 0; i < KIRNA_MENU_ITEMS; i++) EXPECT_STREQ(pstate.menu_item[i], "") << i;
  c.ok("_menuitem(1, 'abcdefghijklmnopqrst') _menuitem(2, 42) _menuitem(65539, 'wrapped')");
  // Labels are cut to 16 characters: of the 20 letters, a to p remain.
  EXPECT_STREQ(pstate.menu_item[1], "abcdefghijklmnop");
  EXPECT_STREQ(pstate.menu_item[2], "42");
  EXPECT_STREQ(pstate.menu_item[3], "wrapped") << "the index is cut to 16 bits";
  // A missing label and one that is neither string nor number both clear the item.
  c.ok("_menuitem(2) _menuitem(3, {})");
  EXPECT_STREQ(pstate.menu_item[2], "");
  EXPECT_STREQ(pstate.menu_item[3], "");
  pstate.menu_item_selected[4] = 'p';
  // The selection comes back as a number, here the character code of 'p'.
  EXPECT_EQ(c.value("_get_menu_item_selected(4)"), "112");
  EXPECT_EQ(c.value("_get_menu_item_selected(4)"), "nil") << "a selection is handed over once";
  EXPECT_EQ(c.value("_get_menu_item_selected(6)"), "nil");
}

TEST(ApiSound, ArgumentRulesAndCharges) {
  input_cart c;
  struct sound_case {
    const char *call;
    int32_t units;
  };
  // A channel outside the valid range, such as 4 or -3, makes sfx(3) free, but an effect number
  // out of range, such as 70 or -5, is still charged. Each music call here costs 16, including the
  // one that stops playback.
  const sound_case cases[] = {
      {"sfx()", 0},           {"sfx(3, 4)", 0},    {"sfx(3, -3)", 0}, {"sfx(3, -2)", 0},     {"sfx(-1)", 0},
      {"sfx(-2, 1)", 0},      {"sfx(-5, -2)", 16}, {"sfx(70)", 16},   {"sfx(5, 0, 40)", 16}, {"sfx(-5)", 16},
      {"music(-1, 500)", 16}, {"music(80)", 16},   {"music()", 16},
  };
  for (const sound_case &k : cases) EXPECT_EQ(c.units(k.call), k.units) << k.call;
  c.ok("music(2, 0, 7)");
  EXPECT_EQ(pstate.music_channel_mask, 7);
  c.ok("music(-1, 0, 3)");
  EXPECT_EQ(pstate.music_channel_mask, 7) << "stopping keeps the mask";
  // Starting music without a mask argument resets the mask to 0, so the 7 from the first call does
  // not carry over.
  c.ok("music(4)");
  EXPECT_EQ(pstate.music_channel_mask, 0);
}

TEST(ApiSound, ASoundCommandAtTheConsoleEndsTheAudioPause) {
  input_cart c;
  brel_state.audio_paused = 1;
  pstate.running_is_cart = 1;
  c.ok("sfx(1)");
  EXPECT_EQ(brel_state.audio_paused, 1) << "the cart's own sound stays paused";
  pstate.running_is_cart = 0;
  c.ok("music(1)");
  EXPECT_EQ(brel_state.audio_paused, 0);
  // The console's music(1) has just ended the pause, so it is set again to show that a command
  // which only stops sound, and is free of charge, ends it too.
  brel_state.audio_paused = 1;
  c.ok("sfx(-1)");
  EXPECT_EQ(brel_state.audio_paused, 0);
}

}  // namespace
