// The key state, the key queue and the event pass, driven with keyboard
// snapshots and events made here and a clock given by the test.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/app.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/input.h"

namespace {

// The event pass needs SDL's keyboard layout, which comes with its video
// layer; the dummy driver gives the default US layout without a display.
class Keys : public ::testing::Test {
 protected:
  // SDL reads the driver name when its video layer starts, so the variable has to be set before
  // SDL_InitSubSystem.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    brel_config_default();
    // Set after brel_config_default, so that loading the defaults cannot undo it.
    cconfig.headless = 1;  // the fullscreen hot keys then change nothing
    brel_keys_init();
    std::memset(&brel_state, 0, sizeof brel_state);
    std::memset(snapshot, 0, sizeof snapshot);
    // The pass keeps its timers between tests, so every test starts later.
    clock += 100000;
    // `now` starts at the shared clock and moves on with each pass, so the first default pass runs
    // at clock + 20.
    now = clock;
  }
  void TearDown() override {
    // SDL counts the starts of a subsystem, so this one quit balances the one init in SetUp.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    brel_config_default();
  }

  // Static because googletest builds a new fixture object for each test: a plain member would
  // start at 0 again and time would run backwards for the timers kept by the engine.
  static int32_t clock;
  uint8_t snapshot[BREL_KEYS];
  // Modifier bits handed to brel_keys_snapshot. They are separate from `snapshot`, so a test can
  // hold a modifier through either or both.
  uint32_t mod = 0;
  int32_t now;

  // One event pass over the held keys of `snapshot` and the given events.
  void pass(const std::vector<SDL_Event> &events = {}, int32_t step = 20) {
    // Time moves before anything is read, so the snapshot and the events of one pass share one
    // time, and after the call `now` is still the time of that pass. The tests measure their
    // delays from it.
    now += step;
    brel_keys_snapshot(snapshot, BREL_KEYS, mod, now);
    brel_input_pass_begin();
    for (const SDL_Event &e : events) brel_input_event(&e, now);
    brel_input_pass_end();
  }

  // Empties the queue as it reads, oldest first, so a second call returns only what later passes
  // added.
  std::vector<int> queue() {
    std::vector<int> out;
    while (brel_keypressed()) out.push_back(brel_readkey());
    return out;
  }
};

int32_t Keys::clock = 0;

// Just the type and the scancode are filled in; the modifiers inside the event stay 0. A test that
// needs Ctrl, Alt or Shift sets `mod` instead.
SDL_Event key_down(SDL_Scancode scancode) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = scancode;
  return e;
}

SDL_Event text(const char *t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
  return e;
}

SDL_Event window_event(SDL_WindowEventID id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = id;
  return e;
}

TEST_F(Keys, HeldKeyReadsPressThenHeldThenPulsesAfter500AndEvery80Ms) {
  snapshot[SDL_SCANCODE_A] = 1;
  std::vector<int32_t> pulses;
  std::vector<int> first;
  // The time the first pass will have, since pass() adds its 20 ms before it reads the keys. Pulse
  // times are counted from the press itself.
  int32_t start = now + 20;
  for (int i = 0; i < 40; i++) {
    pass();
    int state = brel_get_key_state(SDL_SCANCODE_A);
    if (i < 3) first.push_back(state);
    // The press also reads 3, so pass 0 is left out to keep just the repeats. The 40 passes end at
    // 780 ms, late enough for the pulses at 520, 600 and 680.
    if (i > 0 && state == 3) pulses.push_back(now - start);
  }
  EXPECT_EQ(first, (std::vector<int>{3, 1, 1}));
  // The press restarts the wait in its first and its second pass (at +20).
  ASSERT_GE(pulses.size(), 3u);
  EXPECT_EQ(pulses[0], 520);
  EXPECT_EQ(pulses[1], 600);
  EXPECT_EQ(pulses[2], 680);
}

TEST_F(Keys, ASecondPressDelaysThePulsesOfTheFirstKey) {
  snapshot[SDL_SCANCODE_A] = 1;
  int32_t start = now + 20;
  // -1 means no pulse seen yet, which also keeps the loop going. Without B the first pulse would
  // come at 520; the 60 passes reach 1180 ms, so the delayed one at 840 is still found.
  int32_t first_pulse = -1;
  for (int i = 0; i < 60 && first_pulse < 0; i++) {
    // `now` is still the time of the previous pass here: the test first holds at 300, so B is
    // first seen by the pass at 320.
    if (now - start >= 300) snapshot[SDL_SCANCODE_B] = 1;
    pass();
    if (i > 0 && brel_get_key_state(SDL_SCANCODE_A) == 3) first_pulse = now - start;
  }
  EXPECT_EQ(first_pulse, 340 + 500) << "B went down at 320 and restarted the wait again at 340";
}

TEST_F(Keys, BlockedKeyReadsUpAndNeverPulsesUntilReleased) {
  snapshot[SDL_SCANCODE_RETURN] = 1;
  pass();
  pass();
  // Set by hand while the key is held, as a hot key would do. The 50 passes cover 1000 ms, well
  // beyond the 500 ms wait, so a pulse that ignored the block would show up.
  block_brelkey[SDL_SCANCODE_RETURN] = 1;
  for (int i = 0; i < 50; i++) {
    pass();
    ASSERT_EQ(brel_get_key_state(SDL_SCANCODE_RETURN), 0) << "pass " << i;
    ASSERT_NE(brelkey[SDL_SCANCODE_RETURN], 3) << "pass " << i;
  }
  // One pass with the key up lifts the block. The next press then reads as new, although nothing
  // here clears block_brelkey.
  snapshot[SDL_SCANCODE_RETURN] = 0;
  pass();
  snapshot[SDL_SCANCODE_RETURN] = 1;
  pass();
  EXPECT_EQ(brel_get_key_state(SDL_SCANCODE_RETURN), 3);
}

TEST_F(Keys, PseudoKeysAnswerWithTheFirstKeyThatReads) {
  const struct {
    const char *why;
    std::vector<int> down, blocked;
    int code, expect;
  } cases[] = {
      {"right Ctrl alone", {228}, {}, BREL_KEY_CTRL, 3},
      {"left Ctrl blocked, right Ctrl held", {224, 228}, {224}, BREL_KEY_CTRL, 3},
      {"a GUI key counts as Ctrl", {501}, {}, BREL_KEY_CTRL, 3},
      {"nothing held", {}, {}, BREL_KEY_CTRL, 0},
      {"right Shift", {229}, {}, BREL_KEY_SHIFT, 3},
      {"left Alt", {226}, {}, BREL_KEY_ALT, 3},
      {"extra pair", {503}, {}, BREL_KEY_EXTRA, 3},
      {"out of range above", {}, {}, 512, 0},
      {"unknown pseudo-key", {224}, {}, -7, 0},
  };
  // The arrays are filled directly and no pass runs, so last_brelkey stays 0 and a held key reads
  // 3, a new press. The init before each case drops the keys of the case before it; otherwise
  // "nothing held" would still find 501.
  for (const auto &c : cases) {
    brel_keys_init();
    for (int k : c.down) brelkey[k] = 1;
    for (int k : c.blocked) block_brelkey[k] = 1;
    EXPECT_EQ(brel_get_key_state(c.code), c.expect) << c.why;
  }
  brel_keys_init();
  brelkey[SDL_SCANCODE_LCTRL] = last_brelkey[SDL_SCANCODE_LCTRL] = 1;
  EXPECT_EQ(brel_get_key_state(BREL_KEY_CTRL), 1) << "held since the last pass";
}

TEST_F(Keys, AnyKeyDownSkipsCapsLock) {
  brelkey[SDL_SCANCODE_CAPSLOCK] = 1;
  EXPECT_EQ(brel_get_any_key_down(), 0);
  // With two keys down the lower scancode is returned: A is 4 and B is 5.
  brelkey[SDL_SCANCODE_B] = brelkey[SDL_SCANCODE_A] = 1;
  EXPECT_EQ(brel_get_any_key_down(), SDL_SCANCODE_A);
}

TEST_F(Keys, ModifiersFromTheModStateMarkTheirKeys) {
  // The snapshot stays all zero, so the marks can come from the modifier bits alone. Left Alt
  // (226) shows that a bit for one side leaves the other side's key up.
  mod = KMOD_LCTRL | KMOD_RALT | KMOD_RGUI;
  pass();
  EXPECT_NE(brelkey[224], 0);
  EXPECT_NE(brelkey[230], 0);
  EXPECT_NE(brelkey[501], 0);
  EXPECT_EQ(brelkey[226], 0);
}

TEST_F(Keys, CharactersFromTextAndKeysReachTheQueue) {
  const struct {
    const char *why;
    std::vector<SDL_Event> events;
    std::vector<int> expect;
  } cases[] = {
      {"a letter from text input, no -1", {key_down(SDL_SCANCODE_A), text("a")}, {97}},
      {"an arrow key gives -1", {key_down(SDL_SCANCODE_LEFT)}, {-1}},
      {"Return, Backspace, Escape, keypad Enter",
       {key_down(SDL_SCANCODE_RETURN), key_down(SDL_SCANCODE_BACKSPACE), key_down(SDL_SCANCODE_ESCAPE),
        key_down(SDL_SCANCODE_KP_ENTER)},
       {13, 8, 27, 13}},
      {"Tab", {key_down(SDL_SCANCODE_TAB)}, {9}},
      {"two-byte text is dropped", {key_down(SDL_SCANCODE_E), text("\xc3\xa9")}, {-1}},
  };
  for (const auto &c : cases) {
    // Each case from a fresh start; the video layer is started once per
    // SetUp and ended once per TearDown, so none stays on for later tests.
    TearDown();
    SetUp();
    pass(c.events);
    EXPECT_EQ(queue(), c.expect) << c.why;
  }
}

TEST_F(Keys, ArrowKeyMarksItsScancode) {
  // The snapshot never shows the key held, so the mark has to come from the key-down event.
  pass({key_down(SDL_SCANCODE_UP)});
  EXPECT_EQ(brel_get_key_state(SDL_SCANCODE_UP), 3) << "pressed and released within one pass still reads";
}

TEST_F(Keys, TheQueueKeepsTheFirst32Characters) {
  std::vector<SDL_Event> events;
  // The odd one out comes last, so the final entry tells which end loses: 'x' means the 33rd
  // character was dropped and no older one was overwritten. All 32 come from one pass, so text
  // input is not held to the 39 ms spacing of Ctrl+letter.
  for (int i = 0; i < 33; i++) events.push_back(text(i == 32 ? "z" : "x"));
  pass(events);
  std::vector<int> q = queue();
  EXPECT_EQ(q.size(), 32u);
  EXPECT_EQ(q.back(), 'x');
}

TEST_F(Keys, ReadkeyTakesTheOldestEntry) {
  brel_queue_key(13);
  brel_queue_key(-1);
  EXPECT_EQ(brel_readkey(), 13);
  EXPECT_EQ(brel_readkey(), -1);
  EXPECT_EQ(brel_keypressed(), 0);
}

TEST_F(Keys, CtrlLetterGivesOneCharacterAndMarksTheLetterKey) {
  mod = KMOD_LCTRL;
  // No text event is given, so the character is made from the key-down. The snapshot has C up, so
  // its state of 3 comes from that event too.
  pass({key_down(SDL_SCANCODE_C)});
  EXPECT_EQ(queue(), (std::vector<int>{'c'}));
  EXPECT_EQ(brel_get_key_state(SDL_SCANCODE_C), 3);
  pass({key_down(SDL_SCANCODE_C)}, 20);  // the system's repeat 20 ms later
  EXPECT_TRUE(queue().empty()) << "within 39 ms of the last character";
  // 80 ms after the last character that was queued, since the repeat in between gave none.
  pass({key_down(SDL_SCANCODE_C)}, 60);
  EXPECT_EQ(queue(), (std::vector<int>{'c'}));
}

TEST_F(Keys, CtrlDigitMarksTheDigitsOwnKey) {
  mod = KMOD_RCTRL;
  pass({key_down(SDL_SCANCODE_1)});
  EXPECT_EQ(queue(), (std::vector<int>{'1'}));
  EXPECT_NE(brelkey[SDL_SCANCODE_1], 0);
  EXPECT_EQ(brelkey[SDL_SCANCODE_E], 0) << "not the letter key 4 + 1 - 44 + 49 - 4";
  // 0 has its own check because the two orders differ: '0' comes before '1' as a character, but
  // its scancode, 39, follows those of 1 to 9 (30 to 38). The 100 ms step keeps it clear of the
  // repeat filter.
  pass({key_down(SDL_SCANCODE_0)}, 100);
  EXPECT_EQ(queue(), (std::vector<int>{'0'}));
  EXPECT_NE(brelkey[SDL_SCANCODE_0], 0);
}

TEST_F(Keys, RightAltClearsCtrlSoAltGrCharactersPass) {
  mod = KMOD_LCTRL | KMOD_RALT;
  pass({text("@")});
  // With Ctrl still counted as held, this Q would be Ctrl+Q, which ends the process. The queue is
  // read once after both passes, so it holds a character from each.
  pass({key_down(SDL_SCANCODE_Q), text("@")}, 10);
  EXPECT_EQ(brelkey[224], 0);
  EXPECT_EQ(queue(), (std::vector<int>{'@', '@'})) << "the second arrives 10 ms after the first";
}

TEST_F(Keys, TabRightAfterActivationGivesNoCharacter) {
  // The focus event comes first in the same pass, so the Tab counts as left over from switching
  // windows and gives -1 instead of 9.
  pass({window_event(SDL_WINDOWEVENT_FOCUS_GAINED), key_down(SDL_SCANCODE_TAB)});
  EXPECT_EQ(queue(), (std::vector<int>{-1}));
  pass({key_down(SDL_SCANCODE_TAB)}, 40);
  EXPECT_EQ(queue(), (std::vector<int>{9}));
}

TEST_F(Keys, AltReturnTogglesOnceThenReturnIsBlocked) {
  mod = KMOD_LALT;
  snapshot[SDL_SCANCODE_RETURN] = 1;
  pass({key_down(SDL_SCANCODE_RETURN)});
  EXPECT_EQ(queue(), (std::vector<int>{-1})) << "the toggle takes the character";
  EXPECT_EQ(block_brelkey[SDL_SCANCODE_RETURN], 1);
  // Alt and Return are both still held, so the block has not been lifted. It stops a second
  // toggle, and the key-down gives its ordinary 13.
  pass({key_down(SDL_SCANCODE_RETURN)}, 100);
  EXPECT_EQ(queue(), (std::vector<int>{13})) << "while Return stays blocked";
}

TEST_F(Keys, EmulatedTextInputUsesAUsLayout) {
  cconfig.emulate_textinput = 1;
  mod = KMOD_LSHIFT;
  snapshot[SDL_SCANCODE_LSHIFT] = 1;
  // Shift turns 2 into '@' (64) and the slash into '?', while A still gives a lower-case 'a'. The
  // text event adds nothing, because in this mode the characters come from key-downs.
  pass({key_down(SDL_SCANCODE_2), key_down(SDL_SCANCODE_A), key_down(SDL_SCANCODE_SLASH), text("ignored")});
  EXPECT_EQ(queue(), (std::vector<int>{64, 'a', '?'}));
  mod = 0;
  snapshot[SDL_SCANCODE_LSHIFT] = 0;
  pass({key_down(SDL_SCANCODE_2), key_down(SDL_SCANCODE_SPACE), key_down(SDL_SCANCODE_RETURN)});
  // Return is the last event but the first entry: it is queued while the events are read, the '2'
  // and the space later in the pass.
  EXPECT_EQ(queue(), (std::vector<int>{13, '2', ' '})) << "Return goes through the filter at once";
}

TEST_F(Keys, QuitKeysEndTheProcess) {
  // EXPECT_EXIT runs its block in a child process. Changes made there to `mod`, `snapshot` or the
  // exit status function never reach this process, so each block sets up all it needs.
  EXPECT_EXIT(
      {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        brel_input_event(&quit, now);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        mod = KMOD_LCTRL;
        pass({key_down(SDL_SCANCODE_Q)});
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        mod = KMOD_LALT;
        snapshot[SDL_SCANCODE_F4] = 1;
        pass({key_down(SDL_SCANCODE_F4), text("x")});
      },
      ::testing::ExitedWithCode(0), "");
  // Alt+F4 brings no character on most systems: its key-down alone ends it.
  EXPECT_EXIT(
      {
        mod = KMOD_LALT;
        snapshot[SDL_SCANCODE_F4] = 1;
        pass({key_down(SDL_SCANCODE_F4)});
      },
      ::testing::ExitedWithCode(0), "");
  // With the application's status: a run whose output was lost says so.
  EXPECT_EXIT(
      {
        brel_set_exit_status_func([] { return 1; });
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        brel_input_event(&quit, now);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(Keys, F11IsTakenOnItsOwnKeyDown) {
  snapshot[SDL_SCANCODE_F11] = 1;
  pass({key_down(SDL_SCANCODE_F11)});
  EXPECT_EQ(block_brelkey[SDL_SCANCODE_F11], 1) << "the toggle takes the key";
  EXPECT_EQ(brel_get_key_state(SDL_SCANCODE_F11), 0);
  // F4 without Alt is an ordinary key.
  snapshot[SDL_SCANCODE_F4] = 1;
  // `mod` is 0 here, so the process goes on and the key gives the -1 of a press without a
  // character.
  pass({key_down(SDL_SCANCODE_F4)});
  EXPECT_EQ(queue(), (std::vector<int>{-1}));
}

TEST_F(Keys, WindowAndMouseEventsReachTheEngineState) {
  SDL_Event down{}, up{}, wheel{};
  down.type = SDL_MOUSEBUTTONDOWN;
  up.type = SDL_MOUSEBUTTONUP;
  up.button.button = 3;
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -2;
  // The release comes without a press in its pass, so it makes no click. The two wheel events add
  // up: -2 and -2 give -4.
  pass({up, wheel, wheel});
  EXPECT_EQ(brel_state.quick_click.button, 0) << "no button went down in this pass";
  EXPECT_EQ(brel_state.mouse_wheel.y, -4);
  // `down` leaves its button at 0, so the 3 is taken from the release.
  pass({down, up});
  EXPECT_EQ(brel_state.quick_click.button, 3);
  EXPECT_EQ(brel_state.quick_click.time, now);

  // SetUp does not reset brel_quit, so it is cleared before the check and again after it. Closing
  // a window raises this flag and the pass returns, unlike SDL_QUIT, which exits.
  brel_quit = 0;
  pass({window_event(SDL_WINDOWEVENT_CLOSE)});
  EXPECT_EQ(brel_quit, 1);
  brel_quit = 0;

  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  std::string path(1500, 'p');
  // SDL has the receiver of a drop event release the name with SDL_free, so it must come from
  // SDL's own allocator. Of the 1500 characters 1023 are kept, leaving room for the NUL in 1024
  // bytes.
  drop.drop.file = SDL_strdup(path.c_str());
  pass({drop});
  EXPECT_EQ(std::strlen(brel_state.dropped_file), 1023u);
}

}  // namespace
