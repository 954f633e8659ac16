// The gui dispatcher.
#include "engine/gui.h"

#include <climits>
#include <cstring>

#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/input.h"

namespace {

// The element list: fixed records handed out by slot. order[0 .. count - 1]
// lists the used slots, order[count ..] the free ones, the one at position
// count being handed out next; order_pos is its inverse. A freed slot is the
// next one taken, and taking and freeing are constant-time.
struct gui_list {
  cguie record[GUI_MAX_ELEMENTS];
  uint8_t used[GUI_MAX_ELEMENTS];
  int32_t order[GUI_MAX_ELEMENTS];
  int32_t order_pos[GUI_MAX_ELEMENTS];
  int32_t count;
};

// The list lives for the whole process so that a handler that removes
// elements (or the whole list) never leaves the dispatcher with a dangling
// record; `active` says whether it exists.
gui_list list;
bool active = false;

// A time that lies more than 399 ms before any clock reading: no click yet.
constexpr int32_t NEVER = INT_MIN;

// Dispatcher state between passes.
struct {
  int32_t click1_x, click1_y, click1_t;  // the last press
  int32_t click1b_t;                     // the last double press
  int32_t click2_x, click2_y, click2_t;  // the last release
  int32_t lmb;                           // buttons of the previous pass
  int32_t lmb_drop;                      // the same, for the drop test
} st;

gui_input_source source;

void engine_mouse(int32_t *x, int32_t *y, int32_t *buttons) { brel_get_mouse(x, y, buttons); }
int32_t engine_time() { return brel_get_time(); }

void reset_list() {
  for (int32_t i = 0; i < GUI_MAX_ELEMENTS; i++) {
    list.used[i] = 0;
    list.order[i] = i;
    list.order_pos[i] = i;
  }
  list.count = 0;
}

bool slot_used(int32_t slot) { return active && slot >= 0 && slot < GUI_MAX_ELEMENTS && list.used[slot]; }

void send(int32_t slot, int32_t message, int32_t a, int32_t b, int32_t c) {
  if (!slot_used(slot)) return;
  cguie *e = &list.record[slot];
  if (e->handler) e->handler(e, a, b, c, message);
}

// Time since an earlier reading, without overflow for NEVER.
int64_t since(int32_t now, int32_t then) { return int64_t{now} - then; }

int64_t squared_distance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  return dx * dx + dy * dy;
}

// The squared double-press distance of an element: (first integer of its user
// data / 64)^2; 0 without user data.
int64_t double_press_reach(const cguie *e) {
  if (!e->user) return 0;
  int32_t first;
  std::memcpy(&first, e->user, sizeof first);
  int64_t r = first / 64;
  return r * r;
}

bool hit(const cguie *e, int32_t x, int32_t y) {
  return int64_t{e->x} <= x && x < int64_t{e->x} + e->w && int64_t{e->y} <= y && y < int64_t{e->y} + e->h;
}

// The pointer sample of one pass.
struct pass {
  int32_t x, y, buttons, now;
  int64_t d;  // squared distance from the last press (from the last release after a double-click test)
};

void double_click_rule(int32_t slot, pass &p) {
  p.d = squared_distance(st.click2_x, st.click2_y, p.x, p.y);
  if (since(p.now, st.click2_t) <= 399 && p.d <= 399) send(slot, GUI_DOUBLE_CLICK, p.x, p.y, st.lmb);
  st.click2_x = p.x;
  st.click2_y = p.y;
  st.click2_t = p.now;
}

// A button that went down and up within one event pass still makes a click.
void quick_click_rule(int32_t slot, pass &p) {
  if (int64_t{p.now} <= int64_t{brel_state.quick_click.time} + 499) {
    st.lmb = brel_state.quick_click.button;
    send(slot, GUI_CLICK, p.x, p.y, brel_state.quick_click.button);
    double_click_rule(slot, p);
  }
  if (slot_used(slot) && (list.record[slot].flags & GUIE_PRESSED) && p.buttons)
    send(slot, GUI_HELD, p.x, p.y, p.buttons);
}

void press(int32_t slot, pass &p) {
  cguie *e = &list.record[slot];
  e->flags |= GUIE_PRESSED;
  send(slot, GUI_PRESS, p.x, p.y, p.buttons);
  bool close = double_press_reach(e) > p.d;
  if (since(p.now, st.click1b_t) <= 399 && close) send(slot, GUI_TRIPLE_PRESS, p.x, p.y, p.buttons);
  if (since(p.now, st.click1_t) <= 399 && close) {
    send(slot, GUI_DOUBLE_PRESS, p.x, p.y, p.buttons);
    st.click1b_t = p.now;
  }
  st.click1_x = p.x;
  st.click1_y = p.y;
  st.click1_t = p.now;
}

void dispatch(int32_t slot, bool candidate, pass &p) {
  cguie *e = &list.record[slot];
  if (!candidate) {
    if (e->flags & GUIE_OVER) {
      e->flags &= ~GUIE_OVER;
      send(slot, GUI_LEAVE, p.x, p.y, p.buttons);
    }
    e->flags &= ~GUIE_ELEVATED;
  } else {
    if (p.buttons && !(e->flags & GUIE_PRESSED) && st.lmb == 0) {
      press(slot, p);
    } else if (!p.buttons && !(e->flags & GUIE_PRESSED)) {
      send(slot, GUI_HOVER, p.x, p.y, 0);
    }
    if (!(e->flags & GUIE_OVER)) {
      e->flags |= GUIE_OVER;
      send(slot, GUI_ENTER, p.x, p.y, p.buttons);
    }
    brel_point &wheel = brel_state.mouse_wheel;
    if (wheel.x || wheel.y) {
      int32_t wx = wheel.x, wy = wheel.y;
      wheel = {0, 0};
      send(slot, GUI_WHEEL, wx, wy, p.buttons);
    }
  }
  if (!slot_used(slot)) return;
  bool quick = brel_state.quick_click.button != 0;
  if (e->flags & GUIE_PRESSED) {
    if (p.buttons) {
      if ((e->flags & GUIE_OVER) && quick) quick_click_rule(slot, p);
      else send(slot, GUI_HELD, p.x, p.y, p.buttons);
    } else {
      e->flags &= ~GUIE_PRESSED;
      send(slot, GUI_RELEASE, p.x, p.y, 0);
      if (since(p.now, st.click1_t) <= 399 && p.d <= 399) {
        send(slot, GUI_CLICK, p.x, p.y, st.lmb);
        double_click_rule(slot, p);
      }
    }
  } else if ((e->flags & GUIE_OVER) && quick) {
    quick_click_rule(slot, p);
  }
  if (slot_used(slot) && (e->flags & GUIE_OVER) && st.lmb_drop && !p.buttons)
    send(slot, GUI_DROP, p.x, p.y, 0);
}

// The used slots in order-position order, copied so that handlers may add and
// remove elements while a walk goes on.
int32_t snapshot_order(int32_t *slots) {
  int32_t n = active ? list.count : 0;
  std::memcpy(slots, list.order, sizeof(int32_t) * n);
  return n;
}

void read_pointer(int32_t *x, int32_t *y, int32_t *buttons) {
  *x = *y = *buttons = 0;
  source.get_mouse(x, y, buttons);
}

}  // namespace

void brel_gui_set_input_source(const gui_input_source *s) {
  source = s ? *s : gui_input_source{engine_mouse, engine_time};
  if (!source.get_mouse) source.get_mouse = engine_mouse;
  if (!source.get_time) source.get_time = engine_time;
}

int brel_gui_init() {
  if (!source.get_mouse) brel_gui_set_input_source(nullptr);
  reset_list();
  active = true;
  st = {};
  st.click1_t = st.click1b_t = st.click2_t = NEVER;
  return 0;
}

int brel_gui_exit() {
  active = false;
  return 0;
}

int32_t brel_add_guie(void *user, int32_t x, int32_t y, int32_t w, int32_t h, int32_t type,
                      cguie_handler handler) {
  if (!active || list.count >= GUI_MAX_ELEMENTS) return -1;
  int32_t slot = list.order[list.count++];
  list.used[slot] = 1;
  cguie *e = &list.record[slot];
  *e = cguie{};
  e->type = type;
  e->x = x;
  e->y = y;
  e->w = w;
  e->h = h;
  e->user = user;
  e->handler = handler;
  return slot;
}

void brel_delete_guie(int32_t slot) {
  if (!slot_used(slot)) return;
  list.used[slot] = 0;
  list.count--;
  int32_t last = list.order[list.count];
  int32_t at = list.order_pos[slot];
  list.order[list.count] = slot;
  list.order[at] = last;
  list.order_pos[last] = at;
  list.order_pos[slot] = list.count;
}

void brel_gui_clear() {
  if (active) reset_list();
  st.lmb = 1;
  st.lmb_drop = 0;
}

int brel_process_gui() {
  if (!active || list.count == 0) return 0;
  pass p;
  read_pointer(&p.x, &p.y, &p.buttons);
  p.now = source.get_time();
  p.d = squared_distance(st.click1_x, st.click1_y, p.x, p.y);
  brel_lock_audio();
  int32_t slots[GUI_MAX_ELEMENTS];
  int32_t n = snapshot_order(slots);
  // The candidate: the first elevated element hit, or else the last one hit.
  int32_t candidate = -1;
  for (int32_t i = 0; i < n; i++) {
    if (!hit(&list.record[slots[i]], p.x, p.y)) continue;
    if (candidate >= 0 && (list.record[candidate].flags & GUIE_ELEVATED)) continue;
    candidate = slots[i];
  }
  for (int32_t i = n - 1; i >= 0; i--)
    if (slot_used(slots[i])) dispatch(slots[i], slots[i] == candidate, p);
  st.lmb = p.buttons;
  st.lmb_drop = p.buttons;
  brel_state.quick_click.button = 0;
  brel_unlock_audio();
  return 0;
}

void brel_gui_broadcast(int32_t message, int32_t type) {
  if (!active || list.count == 0) return;
  int32_t x, y, buttons;
  read_pointer(&x, &y, &buttons);
  int32_t slots[GUI_MAX_ELEMENTS];
  int32_t n = snapshot_order(slots);
  for (int32_t i = 0; i < n; i++)
    if (slot_used(slots[i]) && (type == 0 || list.record[slots[i]].type == type))
      send(slots[i], message, x, y, buttons);
}

void brel_gui_message(int32_t slot, int32_t message) {
  if (!slot_used(slot)) return;
  int32_t x, y, buttons;
  read_pointer(&x, &y, &buttons);
  send(slot, message, x, y, buttons);
}

void brel_gui_message_ex(int32_t slot, int32_t message, int32_t a, int32_t b, int32_t c) {
  send(slot, message, a, b, c);
}

void brel_gui_key_event(int32_t key) {
  int32_t slots[GUI_MAX_ELEMENTS];
  int32_t n = snapshot_order(slots);
  for (int32_t i = 0; i < n; i++) {
    if (!slot_used(slots[i])) continue;
    const cguie &e = list.record[slots[i]];
    if (e.type == GUIE_ALL_KEYS || (e.type == GUIE_TEXT_FIELD && (e.flags & GUIE_FOCUS)))
      send(slots[i], GUI_KEY, key, 0, 0);
  }
}

cguie *brel_get_gui_element(int32_t slot) {
  if (!active || slot < 0 || slot >= GUI_MAX_ELEMENTS) return nullptr;
  return &list.record[slot];
}

int32_t brel_gui_num_elements() { return active ? list.count : 0; }

int32_t brel_gui_cursor_element() {
  if (!active) return -1;
  for (int32_t slot = GUI_MAX_ELEMENTS - 1; slot >= 0; slot--)
    if (list.used[slot] && (list.record[slot].flags & GUIE_OVER)) return slot;
  return -1;
}

void brel_gui_set_keyboard_focus(cguie *element) {
  if (!active) return;
  for (int32_t i = 0; i < list.count; i++) {
    cguie &e = list.record[list.order[i]];
    if (&e == element) e.flags |= GUIE_FOCUS;
    else e.flags &= ~GUIE_FOCUS;
  }
}

cguie *brel_gui_get_keyboard_focus() {
  if (!active) return nullptr;
  for (int32_t i = 0; i < list.count; i++)
    if (list.record[list.order[i]].flags & GUIE_FOCUS) return &list.record[list.order[i]];
  return nullptr;
}

void brel_gui_elevate_element(cguie *element) {
  if (element) element->flags |= GUIE_ELEVATED;
}
