// The gui dispatcher: rectangular elements with a handler, kept in a fixed
// list of GUI_MAX_ELEMENTS slots, receive mouse, key and broadcast messages.
//
// The player adds no elements, so the dispatcher's pass returns at once
// (without taking the audio lock). With elements, each pass hit-tests the
// pointer, tracks hover, presses, clicks and double clicks, and sends the
// messages below under the audio lock.
//
// The used slots are listed in order positions 0 .. count - 1 (in the order
// they were taken; deleting a slot moves the last used one into its
// position). "Order-position order" below means that list.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cguie;

// Called as handler(element, a, b, c, message); the result is ignored.
typedef int (*cguie_handler)(cguie *element, int32_t a, int32_t b, int32_t c, int32_t message);

struct cguie {
  int32_t type;        // kind chosen by the creator (GUIE_TEXT_FIELD, GUIE_ALL_KEYS, ...)
  int32_t x, y, w, h;  // hit when x <= mouse x < x + w and y <= mouse y < y + h (back-page pixels)
  int32_t flags;       // GUIE_* flags
  // Creator's data. The first 32-bit integer it points at, divided by 64, is
  // the largest distance in pixels between two presses that still counts as a
  // double press; NULL allows none.
  void *user;
  cguie_handler handler;
  int32_t data[10];  // free for the element kind
};

constexpr int32_t GUI_MAX_ELEMENTS = 1024;

// Element kinds the dispatcher knows.
constexpr int32_t GUIE_TEXT_FIELD = 4;  // gets key messages while it has the keyboard focus
constexpr int32_t GUIE_ALL_KEYS = 7;    // gets every key message

// Element flags.
constexpr int32_t GUIE_OVER = 1;  // the pointer is over it
constexpr int32_t GUIE_PRESSED = 2;
constexpr int32_t GUIE_FOCUS = 16;     // keyboard focus
constexpr int32_t GUIE_ELEVATED = 32;  // wins the hit test over later elements, for the current pass

// Messages, with their a, b, c.
enum gui_message : int32_t {
  GUI_ENTER = 1,          // pointer entered: mouse x, y, buttons
  GUI_LEAVE = 2,          // pointer left: mouse x, y, buttons
  GUI_HOVER = 3,          // over it, no button: mouse x, y, 0
  GUI_PRESS = 4,          // mouse x, y, buttons
  GUI_HELD = 5,           // held while pressed: mouse x, y, buttons
  GUI_RELEASE = 6,        // mouse x, y, 0
  GUI_DRAW = 7,           // sent by the application with brel_gui_broadcast
  GUI_KEY = 9,            // key code, 0, 0
  GUI_DOUBLE_PRESS = 11,  // second press close to the previous one: mouse x, y, buttons
  GUI_CLICK = 12,         // mouse x, y, the buttons of the click
  GUI_DOUBLE_CLICK = 15,  // second release close to the previous one: mouse x, y, the buttons of the click
  GUI_WHEEL = 16,         // wheel x, wheel y, buttons
  GUI_DROP = 17,          // buttons released over it: mouse x, y, 0
  GUI_TRIPLE_PRESS = 18,  // a further press within 400 ms of a double press: mouse x, y, buttons
};

// Where the dispatcher reads the pointer (back-page pixels and button mask)
// and the millisecond clock. The engine's own are used unless a test scripts
// them.
struct gui_input_source {
  void (*get_mouse)(int32_t *x, int32_t *y, int32_t *buttons);
  int32_t (*get_time)();
};
// NULL restores the engine's pointer and clock.
void brel_gui_set_input_source(const gui_input_source *source);

// Creates the empty element list and resets the dispatcher's state.
int brel_gui_init();
// Removes the list; the dispatcher then does nothing until the next init.
int brel_gui_exit();

// A new element (record zeroed, then the fields set): its slot index, or -1
// when the list is full or does not exist.
int32_t brel_add_guie(void *user, int32_t x, int32_t y, int32_t w, int32_t h, int32_t type,
                      cguie_handler handler);
// Frees the slot; a free or invalid slot is left alone.
void brel_delete_guie(int32_t slot);
// Empties the list. A button still held afterwards makes no press and no drop.
void brel_gui_clear();

// One dispatch over the elements; the main loop guards it with
// brel_processing_gui so it is never entered twice.
int brel_process_gui();
// Sends message with the pointer's (x, y, buttons) to every element, or to
// every element of that type when type != 0, in order-position order.
void brel_gui_broadcast(int32_t message, int32_t type);
// Sends message to the element of a used slot, with the pointer's (x, y,
// buttons) or with the given a, b, c. Free and invalid slots get nothing.
void brel_gui_message(int32_t slot, int32_t message);
void brel_gui_message_ex(int32_t slot, int32_t message, int32_t a, int32_t b, int32_t c);
// GUI_KEY with (key, 0, 0) to every GUIE_ALL_KEYS element and every
// GUIE_TEXT_FIELD element with the keyboard focus, in order-position order.
void brel_gui_key_event(int32_t key);

// The record of a slot (used or not); NULL for an invalid slot or without a list.
cguie *brel_get_gui_element(int32_t slot);
int32_t brel_gui_num_elements();
// The highest used slot whose element has the pointer over it; -1 when none.
int32_t brel_gui_cursor_element();
// Gives element the keyboard focus and takes it from every other element.
void brel_gui_set_keyboard_focus(cguie *element);
// The first element in order-position order with the keyboard focus, or NULL.
cguie *brel_gui_get_keyboard_focus();
// Marks element as elevated for the current pass.
void brel_gui_elevate_element(cguie *element);
