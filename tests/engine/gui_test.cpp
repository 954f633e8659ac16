// The gui dispatcher, driven by a scripted pointer and clock: message
// sequences of hover, click, double click, drag-off and drop, hit-testing,
// focus and the element list.
#include "engine/gui.h"
#include "engine/audio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/brel.h"

namespace {

// The scripted pointer and clock.
struct {
  // buttons is a bit mask, where 3 means that buttons 1 and 2 are both down; now is in
  // milliseconds. The tests change these fields and the two callbacks below hand them to the
  // dispatcher.
  int32_t x, y, buttons, now;
} pointer;

void scripted_mouse(int32_t *x, int32_t *y, int32_t *buttons) {
  *x = pointer.x;
  *y = pointer.y;
  *buttons = pointer.buttons;
}
int32_t scripted_time() { return pointer.now; }

// What a, b and c hold depends on the number: x, y and buttons for pointer messages, the two wheel
// amounts for 16, the key for 9.
struct message {
  int32_t slot, number, a, b, c;
  bool operator==(const message &o) const {
    return slot == o.slot && number == o.number && a == o.a && b == o.b && c == o.c;
  }
};

std::vector<message> received;
// The audio lock flag as it stood during the latest recorded message. It is copied inside the
// handler because the lock is released again by the time the pass returns.
int32_t locked_during_dispatch;

// A handler gets only the element, so the slot is found by searching the list. An element that is
// no longer in it is recorded with slot -1.
int record(cguie *e, int32_t a, int32_t b, int32_t c, int32_t number) {
  int32_t slot = -1;
  for (int32_t i = 0; i < GUI_MAX_ELEMENTS; i++)
    if (brel_get_gui_element(i) == e) slot = i;
  received.push_back({slot, number, a, b, c});
  locked_during_dispatch = brel_audio_is_locked;
  return 0;
}

std::string show(const std::vector<message> &list) {
  std::string s;
  for (const message &m : list)
    s += "[" + std::to_string(m.slot) + ": " + std::to_string(m.number) + " (" + std::to_string(m.a) + "," +
         std::to_string(m.b) + "," + std::to_string(m.c) + ")] ";
  return s;
}

// Message numbers only, for one slot.
std::vector<int32_t> numbers(const std::vector<message> &list, int32_t slot = -1) {
  std::vector<int32_t> out;
  for (const message &m : list)
    if (slot < 0 || m.slot == slot) out.push_back(m.number);
  return out;
}

struct GuiDispatch : ::testing::Test {
  void SetUp() override {
    const gui_input_source source{scripted_mouse, scripted_time};
    brel_gui_set_input_source(&source);
    brel_gui_init();
    // brel_state is global and outlives a test, so a wheel turn or quick click left over from one
    // test has to be wiped before the next.
    brel_state.mouse_wheel = {0, 0};
    brel_state.quick_click = {0, 0};
    pointer = {0, 0, 0, 100000};
    received.clear();
  }
  void TearDown() override {
    brel_gui_exit();
    brel_gui_set_input_source(nullptr);
  }
  // One pass with the pointer at (x, y), dt ms after the previous one; the
  // messages it produced.
  std::vector<message> step(int32_t x, int32_t y, int32_t buttons, int32_t dt = 20) {
    pointer.x = x;
    pointer.y = y;
    pointer.buttons = buttons;
    // The clock moves before the pass runs, so dt counts towards the very messages this step
    // returns. It never goes back within a test, and the click and press limits are measured on
    // it.
    pointer.now += dt;
    received.clear();
    brel_process_gui();
    return received;
  }
  // Returns the slot, or -1 when there is no room or no list. With user left null the element has
  // no reach for double presses.
  int32_t add(int32_t x, int32_t y, int32_t w, int32_t h, void *user = nullptr, int32_t type = 1) {
    return brel_add_guie(user, x, y, w, h, type, record);
  }
};

TEST_F(GuiDispatch, NoElementsNoLockNoStateChange) {
  step(5, 5, 1);  // a button held while there is nothing to dispatch
  EXPECT_EQ(brel_audio_is_locked, 0);
  int32_t e = add(0, 0, 10, 10);
  // The held button was not seen: it reads as a new press now.
  EXPECT_EQ(numbers(step(5, 5, 1)), (std::vector<int32_t>{4, 1, 5}));
  EXPECT_EQ(locked_during_dispatch, 1) << "handlers run under the audio lock";
  EXPECT_EQ(brel_audio_is_locked, 0);
  (void)e;
}

TEST_F(GuiDispatch, HoverEnterAndLeave) {
  int32_t e = add(10, 10, 20, 20);
  EXPECT_EQ(step(0, 0, 0), std::vector<message>{}) << "outside";
  // Message 3 comes with each pass over the element while no button is down, and 1 only on
  // entering. The area is half-open: 10 + 20 = 30 is the first column outside.
  EXPECT_EQ(step(15, 16, 0), (std::vector<message>{{e, 3, 15, 16, 0}, {e, 1, 15, 16, 0}}));
  EXPECT_EQ(step(29, 29, 0), (std::vector<message>{{e, 3, 29, 29, 0}})) << "the last pixel inside";
  EXPECT_EQ(step(30, 29, 0), (std::vector<message>{{e, 2, 30, 29, 0}})) << "x + w is outside";
  EXPECT_EQ(brel_gui_cursor_element(), -1);
  step(12, 12, 0);
  EXPECT_EQ(brel_gui_cursor_element(), e);
}

TEST_F(GuiDispatch, ClickSequences) {
  struct pass_step {
    int32_t x, y, buttons, dt;
  };
  struct sequence_case {
    const char *name;
    std::vector<pass_step> passes;  // the first pass puts the pointer over the element
    std::vector<int32_t> last;      // messages of the last pass
  };
  // Both limits exclude their own value. (32, 36) is 12 and 16 pixels from the press at (20, 20),
  // a distance of exactly 20, and a release after exactly 400 ms is no click either. Double clicks
  // are timed from click to click: 350 + 50 = 400 ms is already too long.
  const sequence_case cases[] = {
      {"click: release within 400 ms and 19 pixels",
       {{20, 20, 0, 20}, {20, 20, 1, 20}, {22, 21, 0, 100}},
       {6, 12, 17}},
      {"slow release: no click", {{20, 20, 0, 20}, {20, 20, 1, 20}, {20, 20, 0, 400}}, {6, 17}},
      {"release 20 pixels away: no click", {{20, 20, 0, 20}, {20, 20, 1, 20}, {32, 36, 0, 20}}, {6, 17}},
      {"press", {{20, 20, 0, 20}, {20, 20, 1, 20}}, {4, 5}},
      {"held", {{20, 20, 0, 20}, {20, 20, 1, 20}, {21, 21, 1, 20}}, {5}},
      {"double click",
       {{20, 20, 0, 20}, {20, 20, 1, 20}, {20, 20, 0, 50}, {20, 20, 1, 50}, {21, 20, 0, 50}},
       {6, 12, 15, 17}},
      {"two clicks 400 ms apart: no double click",
       {{20, 20, 0, 20}, {20, 20, 1, 20}, {20, 20, 0, 50}, {20, 20, 1, 350}, {20, 20, 0, 50}},
       {6, 12, 17}},
  };
  for (const sequence_case &c : cases) {
    SCOPED_TRACE(c.name);
    brel_gui_init();
    int32_t e = add(10, 10, 40, 40);
    std::vector<message> got;
    // Only the messages of the last pass remain in got; the earlier passes just build up the
    // state.
    for (const pass_step &p : c.passes) got = step(p.x, p.y, p.buttons, p.dt);
    EXPECT_EQ(numbers(got, e), c.last) << show(got);
  }
}

TEST_F(GuiDispatch, ClickCarriesTheButtonsOfThePassBeforeTheRelease) {
  int32_t e = add(0, 0, 50, 50);
  step(10, 10, 0);
  step(10, 10, 2);
  step(10, 10, 3);  // a second button joins
  std::vector<message> got = step(10, 10, 0);
  // At the release buttons is already 0, so the click reports the 3 of the pass before, while 6
  // and 17 carry the present state.
  EXPECT_EQ(got, (std::vector<message>{{e, 6, 10, 10, 0}, {e, 12, 10, 10, 3}, {e, 17, 10, 10, 0}}))
      << show(got);
  step(10, 10, 1);
  got = step(10, 10, 0);
  // 15 joins in because this click follows the last one by 40 ms, even though that one was made
  // with other buttons.
  EXPECT_EQ(got, (std::vector<message>{
                     {e, 6, 10, 10, 0}, {e, 12, 10, 10, 1}, {e, 15, 10, 10, 1}, {e, 17, 10, 10, 0}}))
      << show(got);
}

TEST_F(GuiDispatch, DragOffKeepsThePressUntilRelease) {
  int32_t e = add(0, 0, 20, 20);
  step(10, 10, 0);
  EXPECT_EQ(numbers(step(10, 10, 1)), (std::vector<int32_t>{4, 5}));
  // The pressed element goes on receiving 5 wherever the pointer is. Leaving sends 2 once but does
  // not end the press.
  EXPECT_EQ(numbers(step(30, 10, 1)), (std::vector<int32_t>{2, 5})) << "leaves, still pressed";
  EXPECT_EQ(numbers(step(40, 10, 1)), (std::vector<int32_t>{5}));
  std::vector<message> got = step(40, 10, 0);
  // Released 30 pixels from the press: no click, and not over it: no drop.
  EXPECT_EQ(got, (std::vector<message>{{e, 6, 40, 10, 0}})) << show(got);
  EXPECT_EQ(numbers(step(10, 10, 0)), (std::vector<int32_t>{3, 1}));
}

TEST_F(GuiDispatch, DropOnAnotherElement) {
  int32_t a = add(0, 0, 20, 20);
  int32_t b = add(30, 0, 20, 20);
  step(10, 10, 0);
  step(10, 10, 1);
  step(40, 10, 1);  // dragged over b: b is not pressed (the button was already down)
  std::vector<message> got = step(40, 10, 0, 500);
  // The element under the pointer is served first with 3 and the drop 17, then a gets its release
  // 6. b gets no 1 here because the pointer was already over it in the pass before.
  EXPECT_EQ(got, (std::vector<message>{{b, 3, 40, 10, 0}, {b, 17, 40, 10, 0}, {a, 6, 40, 10, 0}}))
      << show(got);
}

TEST_F(GuiDispatch, OverlapsAndElevation) {
  int32_t first = add(0, 0, 50, 50);
  int32_t second = add(10, 10, 50, 50);
  step(20, 20, 0);
  std::vector<message> got = step(20, 20, 1);
  EXPECT_EQ(numbers(got, second), (std::vector<int32_t>{4, 5})) << "the later one receives the press";
  EXPECT_EQ(numbers(got, first), std::vector<int32_t>{});
  // The long gaps here and below keep the two presses from pairing up as clicks.
  step(20, 20, 0, 1000);

  brel_gui_elevate_element(brel_get_gui_element(first));
  got = step(20, 20, 1, 1000);
  // The place changes hands in the same pass as the press: first gets 4 and 1 together, second
  // only its 2.
  EXPECT_EQ(numbers(got, first), (std::vector<int32_t>{4, 1, 5})) << "an elevated element wins";
  EXPECT_EQ(numbers(got, second), (std::vector<int32_t>{2}));
  EXPECT_TRUE(brel_get_gui_element(first)->flags & GUIE_ELEVATED) << "kept while it holds the place";
  // The button is still held here, so it is the pointer leaving, not a release, that clears the
  // flag.
  step(100, 100, 1);
  EXPECT_FALSE(brel_get_gui_element(first)->flags & GUIE_ELEVATED) << "gone once the pointer left it";
}

TEST_F(GuiDispatch, DoubleAndTriplePressNeedTheElementsReach) {
  // The user data is read as an int32_t in 1/64 pixel, so 640 means 10 pixels. The variable must
  // live as long as the element that points to it.
  int32_t reach = 10 * 64;  // presses closer than 10 pixels count
  int32_t near_one = add(0, 0, 100, 100, &reach);
  step(10, 10, 0);
  EXPECT_EQ(numbers(step(10, 10, 1)), (std::vector<int32_t>{4, 5}));
  step(10, 10, 0);
  // (12, 12) is about 2.8 pixels from (10, 10), within the reach, so 11 is added. A third near
  // press adds 18 in front of the 11.
  EXPECT_EQ(numbers(step(12, 12, 1)), (std::vector<int32_t>{4, 11, 5}));
  step(12, 12, 0);
  EXPECT_EQ(numbers(step(12, 12, 1)), (std::vector<int32_t>{4, 18, 11, 5}));
  // The pause of a second ends the series. The press after it counts as a first one, so the press
  // at (25, 12) can fail only by its distance.
  step(12, 12, 0, 1000);
  step(12, 12, 1);
  step(12, 12, 0);
  EXPECT_EQ(numbers(step(25, 12, 1)), (std::vector<int32_t>{4, 5})) << "13 pixels away";

  // Without user data no two presses are close enough.
  brel_delete_guie(near_one);
  add(0, 0, 100, 100);
  step(10, 10, 0, 1000);
  step(10, 10, 1);
  step(10, 10, 0);
  EXPECT_EQ(numbers(step(10, 10, 1)), (std::vector<int32_t>{4, 5}));
}

TEST_F(GuiDispatch, QuickClickWithinOnePass) {
  int32_t e = add(0, 0, 50, 50);
  step(10, 10, 0);
  // Down and up between two passes: the pass never sees the button held.
  brel_state.quick_click = {1, pointer.now + 10};
  std::vector<message> got = step(10, 10, 0);
  EXPECT_EQ(got, (std::vector<message>{{e, 3, 10, 10, 0}, {e, 12, 10, 10, 1}})) << show(got);
  EXPECT_EQ(brel_state.quick_click.button, 0) << "consumed by the pass";
  brel_state.quick_click = {3, pointer.now + 10};
  got = step(10, 10, 0);
  // The second quick click comes 20 ms after the first and so makes a double click too, although
  // the buttons differ.
  EXPECT_EQ(got, (std::vector<message>{{e, 3, 10, 10, 0}, {e, 12, 10, 10, 3}, {e, 15, 10, 10, 3}}))
      << show(got);
  brel_state.quick_click = {1, pointer.now - 600};
  EXPECT_EQ(numbers(step(10, 10, 0)), (std::vector<int32_t>{3})) << "too old";
}

TEST_F(GuiDispatch, WheelGoesToTheElementUnderThePointer) {
  int32_t e = add(0, 0, 50, 50);
  step(10, 10, 0);
  brel_state.mouse_wheel = {1, -2};
  std::vector<message> got = step(10, 10, 0);
  EXPECT_EQ(got, (std::vector<message>{{e, 3, 10, 10, 0}, {e, 16, 1, -2, 0}})) << show(got);
  // A delivered turn is set back to 0, so the next pass does not send it again.
  EXPECT_EQ(brel_state.mouse_wheel.y, 0);
  brel_state.mouse_wheel = {0, 3};
  step(90, 90, 0);
  EXPECT_EQ(brel_state.mouse_wheel.y, 3) << "kept when no element is under the pointer";
}

TEST_F(GuiDispatch, KeysFocusAndBroadcast) {
  int32_t field = add(0, 0, 10, 10, nullptr, GUIE_TEXT_FIELD);
  int32_t other_field = add(0, 0, 10, 10, nullptr, GUIE_TEXT_FIELD);
  int32_t all_keys = add(0, 0, 10, 10, nullptr, GUIE_ALL_KEYS);
  brel_gui_key_event('a');
  // Without a focus a key reaches only the element that takes all keys. The text fields get
  // nothing, although the pointer at (0, 0) is over them.
  EXPECT_EQ(received, (std::vector<message>{{all_keys, 9, 'a', 0, 0}}));
  received.clear();
  // Only one element has the focus: the second call takes it from other_field, which gets none of
  // the keys below.
  brel_gui_set_keyboard_focus(brel_get_gui_element(other_field));
  brel_gui_set_keyboard_focus(brel_get_gui_element(field));
  EXPECT_EQ(brel_gui_get_keyboard_focus(), brel_get_gui_element(field));
  brel_gui_key_event(13);
  EXPECT_EQ(received, (std::vector<message>{{field, 9, 13, 0, 0}, {all_keys, 9, 13, 0, 0}}));

  received.clear();
  pointer = {3, 4, 1, pointer.now};
  // Type 0 addresses every element, another value only those of that type. The pointer's position
  // and buttons are passed along as a, b and c.
  brel_gui_broadcast(GUI_DRAW, 0);
  EXPECT_EQ(numbers(received), (std::vector<int32_t>{7, 7, 7}));
  received.clear();
  brel_gui_broadcast(GUI_DRAW, GUIE_TEXT_FIELD);
  EXPECT_EQ(received, (std::vector<message>{{field, 7, 3, 4, 1}, {other_field, 7, 3, 4, 1}}));
}

TEST_F(GuiDispatch, SlotsMessagesAndTheFullList) {
  // Free slots are handed out from the lowest up, which the check for slot 7 below relies on.
  for (int32_t i = 0; i < GUI_MAX_ELEMENTS; i++) ASSERT_EQ(add(0, 0, 1, 1), i);
  EXPECT_EQ(add(0, 0, 1, 1), -1) << "the 1025th element";
  EXPECT_EQ(brel_gui_num_elements(), GUI_MAX_ELEMENTS);
  brel_delete_guie(7);
  // The second deletion finds the slot free and must not lower the count again.
  brel_delete_guie(7);
  EXPECT_EQ(brel_gui_num_elements(), GUI_MAX_ELEMENTS - 1);
  brel_gui_message_ex(7, 99, 1, 2, 3);
  EXPECT_TRUE(received.empty()) << "a free slot gets no message";
  EXPECT_EQ(add(0, 0, 1, 1), 7) << "the freed slot is taken next";
  brel_gui_message_ex(7, 99, 1, 2, 3);
  EXPECT_EQ(received, (std::vector<message>{{7, 99, 1, 2, 3}}));
  // One below the first slot, one past the last and one far beyond. They have to be turned away
  // before the list is indexed.
  for (int32_t bad : {-1, GUI_MAX_ELEMENTS, 1 << 30}) {
    brel_gui_message(bad, 99);
    brel_gui_message_ex(bad, 99, 0, 0, 0);
    brel_delete_guie(bad);
    EXPECT_EQ(brel_get_gui_element(bad), nullptr);
  }
  EXPECT_EQ(received.size(), 1u);

  brel_gui_clear();
  EXPECT_EQ(brel_gui_num_elements(), 0);
  EXPECT_EQ(add(0, 0, 1, 1), 0);
  // TearDown calls brel_gui_exit once more, so it must bear being called without a list.
  brel_gui_exit();
  EXPECT_EQ(add(0, 0, 1, 1), -1) << "no list";
  EXPECT_EQ(brel_get_gui_element(0), nullptr);
  EXPECT_EQ(brel_gui_num_elements(), 0);
}

TEST_F(GuiDispatch, ClearingWhileAButtonIsHeldMakesNoPress) {
  add(0, 0, 50, 50);
  step(10, 10, 1);
  brel_gui_clear();
  int32_t e = add(0, 0, 50, 50);
  // Clearing drops the elements but not the memory of the button, so the held button is no new
  // press for e.
  EXPECT_EQ(numbers(step(10, 10, 1)), (std::vector<int32_t>{1})) << "no press";
  // No press belongs to e, so there is neither a release 6 nor a click 12. The drop 17 depends
  // only on the element under the pointer.
  EXPECT_EQ(numbers(step(10, 10, 0)), (std::vector<int32_t>{3, 17})) << "the release is a drop";
  EXPECT_EQ(numbers(step(10, 10, 1)), (std::vector<int32_t>{4, 5}));
  (void)e;
}

// A handler that removes its own element, or every element, in the middle of
// a pass.
int32_t doomed_slot;
int delete_self(cguie *e, int32_t a, int32_t b, int32_t c, int32_t number) {
  // Recording must come first: after the removal below the element can no longer be found in the
  // list, and its slot would be lost.
  record(e, a, b, c, number);
  if (number == GUI_PRESS) brel_delete_guie(doomed_slot);
  if (number == GUI_ENTER) brel_gui_clear();
  return 0;
}

TEST_F(GuiDispatch, HandlersMayRemoveElementsDuringAPass) {
  int32_t keep = add(0, 0, 50, 50);
  doomed_slot = brel_add_guie(nullptr, 0, 0, 50, 50, 1, delete_self);
  step(10, 10, 0, 20);  // enter: the handler clears the whole list
  EXPECT_EQ(brel_gui_num_elements(), 0);
  keep = add(0, 0, 50, 50);
  doomed_slot = brel_add_guie(nullptr, 0, 0, 50, 50, 1, delete_self);
  // Marked as already under the pointer, the element gets no enter message, whose handler would
  // clear the list before the press arrives.
  brel_get_gui_element(doomed_slot)->flags = GUIE_OVER;
  std::vector<message> got = step(10, 10, 1);
  // A press is normally followed by 5 in the same pass. The dispatcher has to notice that the slot
  // was emptied and leave it out.
  EXPECT_EQ(numbers(got, doomed_slot), (std::vector<int32_t>{4})) << "nothing after it deleted itself";
  EXPECT_EQ(brel_gui_num_elements(), 1);
  (void)keep;
}

}  // namespace
