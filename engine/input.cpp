// The event pass: pacing sleep, key state with auto-repeat, the system's
// events and the key queue.
#include "engine/input.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/app.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/sdl2.h"
#include "engine/video.h"

namespace {

constexpr int32_t REPEAT_DELAY_MS = 500;  // first pulse of held keys after a press
constexpr int32_t REPEAT_RATE_MS = 80;    // further pulses
// A Ctrl combination gives one character although both its key-down and the
// system's repeats arrive; a Tab this soon after activation came with Alt+Tab.
constexpr int32_t DEBOUNCE_MS = 39;
constexpr int EMULATED_MAX = 64;

constexpr int KEY_TAB = 43, KEY_RETURN = 40, KEY_F4 = 61, KEY_F11 = 68;
constexpr int KEY_LCTRL = 224, KEY_LSHIFT = 225, KEY_RCTRL = 228, KEY_RSHIFT = 229, KEY_RALT = 230;

int32_t next_press_t = 0;          // when the next auto-repeat pulse is due (one timer for all keys)
int32_t last_ctrl_keypress_t = 0;  // last character that passed the filter
int32_t last_inactive_time = 0;    // last activation of a window

// Notes of the current pass.
bool char_queued = false;
bool button_went_down = false;
int32_t emulated[EMULATED_MAX];
int emulated_n = 0;

// Modifier bits of SDL's state and the keys they mark down.
constexpr struct {
  uint32_t mask;
  int code;
} modifier_keys[] = {
    {KMOD_LCTRL, KEY_LCTRL}, {KMOD_RCTRL, KEY_RCTRL}, {KMOD_LALT, 226},
    {KMOD_RALT, KEY_RALT},   {KMOD_LGUI, 500},        {KMOD_RGUI, 501},
};

bool held(int code) { return brel_get_key_state(code) != 0; }

void mark_down(int code) {
  if (code >= 0 && code < BREL_KEYS && brelkey[code] == 0) brelkey[code] = 1;
}

[[noreturn]] void quit_now() {
  brel_exit();
  std::exit(brel_exit_status());
}

// A hang-up taken by the window's run, for the next event pass. Later ones
// change nothing: as with the system's quit event, the quit is under way.
volatile std::sig_atomic_t hung_up = 0;
void take_hangup(int) { hung_up = 1; }

// The character of a key on a US layout, for the emulated text input.
int32_t emulate_char(SDL_Keycode key) {
  static const char plain[] = "1234567890-=`[];'\\,./";
  static const char shifted[] = "!@#$%^&*()_+~{}:\"|<>?";
  if (key >= 'a' && key <= 'z') return key;
  if (key == ' ') return ' ';
  const char *at = key > 0 && key < 128 ? std::strchr(plain, static_cast<int>(key)) : nullptr;
  if (!at) return 0;
  return held(BREL_KEY_SHIFT) ? shifted[at - plain] : key;
}

// Hot keys and the queue, for a character from a key-down or text event.
void filter_char(int32_t c, int32_t now) {
  bool ctrl = held(BREL_KEY_CTRL), alt = held(BREL_KEY_ALT);
  if (ctrl && !alt && !held(KEY_LSHIFT) && !held(KEY_RSHIFT) && now - last_ctrl_keypress_t <= DEBOUNCE_MS)
    return;
  if (c == 0) return;
  last_ctrl_keypress_t = now;
  if (c == 13 && alt && !block_brelkey[KEY_RETURN]) {
    brel_toggle_fullscreen();
    block_brelkey[KEY_RETURN] = 1;
    return;
  }
#if defined(__linux__)
  if (c == 'q' && ctrl) quit_now();
#endif
  if (brelkey_buffer_pos < BREL_KEY_QUEUE) {
    brel_queue_key(c);
    char_queued = true;
  }
}

void key_down(const SDL_KeyboardEvent &event, int32_t now) {
  int scancode = event.keysym.scancode;
  mark_down(scancode);
  // F11 and Alt+F4 act on their own key-down: neither brings a character.
  // The system's repeats of a held F11 do not toggle again.
  if (scancode == KEY_F11) {
    if (!event.repeat) brel_toggle_fullscreen();
    block_brelkey[KEY_F11] = 1;
    return;
  }
  if (scancode == KEY_F4 && held(BREL_KEY_ALT)) quit_now();
  // The current layout's key, not the event's.
  SDL_Keycode key = SDL_GetKeyFromScancode(event.keysym.scancode);
  int32_t c = 0;
  switch (key) {
    case SDLK_RETURN: c = 13; break;
    case SDLK_BACKSPACE: c = 8; break;
    case SDLK_ESCAPE: c = 27; break;
    case SDLK_TAB: c = held(BREL_KEY_ALT) || now <= last_inactive_time + DEBOUNCE_MS ? 0 : 9; break;
    case SDLK_KP_ENTER: c = 13; break;
    case SDLK_LEFT: mark_down(SDL_SCANCODE_LEFT); break;
    case SDLK_RIGHT: mark_down(SDL_SCANCODE_RIGHT); break;
    case SDLK_UP: mark_down(SDL_SCANCODE_UP); break;
    case SDLK_DOWN: mark_down(SDL_SCANCODE_DOWN); break;
    default: break;
  }
  if (held(BREL_KEY_CTRL) && !held(BREL_KEY_ALT) && !held(KEY_LSHIFT) && !held(KEY_RSHIFT)) {
    if (key >= 'a' && key <= 'z') {
      mark_down(SDL_SCANCODE_A + (key - 'a'));
      c = key;
    } else if (key >= '0' && key <= '9') {
      // The digit's own key: 1..9 are scancodes 30..38, 0 is 39.
      mark_down(key == '0' ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + (key - '1'));
      c = key;
    }
  }
  // Right Alt as AltGr reports Ctrl+Alt on some systems.
  if (held(KEY_RALT)) brelkey[KEY_LCTRL] = brelkey[KEY_RCTRL] = 0;
  if (cconfig.emulate_textinput && c == 0) {
    int32_t e = emulate_char(key);
    if (e && emulated_n < EMULATED_MAX) emulated[emulated_n++] = e;
    return;
  }
  filter_char(c, now);
}

bool is_main_window(uint32_t id) { return sdl_window && SDL_GetWindowID(sdl_window) == id; }

void window_event(const SDL_WindowEvent &event, int32_t now) {
  switch (event.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      brel_system_active = 1;
      last_inactive_time = now;
      // The second-display window shows nothing of its own: the main
      // window comes forward.
      if (sdl_window && sdl_window_display && SDL_GetWindowID(sdl_window_display) == event.windowID)
        SDL_RaiseWindow(sdl_window);
      break;
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (is_main_window(event.windowID)) brel_system_active = 0;
      break;
    case SDL_WINDOWEVENT_CLOSE:
      brel_quit = 1;
      brel_debugf("window closed (%d)\n", event.event);
      break;
    default: break;
  }
}

// While locked the pointer is kept at the window's centre; its distance from
// there is the motion.
void locked_motion(const SDL_MouseMotionEvent &event) {
  int w = 0, h = 0;
  if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
  if (w <= 1 || h <= 1) return;
  int32_t dx = event.x - w / 2, dy = event.y - h / 2;
  virtual_mx = SDL_clamp(virtual_mx + dx, 0, w - 1);
  virtual_my = SDL_clamp(virtual_my + dy, 0, h - 1);
  brel_state.mouse_motion.x += dx;
  brel_state.mouse_motion.y += dy;
  SDL_WarpMouseInWindow(sdl_window, w >> 1, h >> 1);
}

}  // namespace

void brel_keys_snapshot(const uint8_t *state, int n, uint32_t mod, int32_t now) {
  if (n > BREL_KEYS) n = BREL_KEYS;
  for (int i = 0; i < n; i++) {
    // last_brelkey still holds the state of two snapshots back here, so a
    // new press restarts the timer in its first and its second pass.
    if (state[i] == 1 && last_brelkey[i] == 0) next_press_t = now + REPEAT_DELAY_MS;
    last_brelkey[i] = brelkey[i];
    brelkey[i] = state[i];
  }
  for (const auto &m : modifier_keys)
    if (mod & m.mask) brelkey[m.code] = 1;
  // One sweep for the repeat pulses and the blocks of released keys: a pulse
  // reads the block only of a held key, a release clears it only of a free one.
  const bool pulse = now >= next_press_t;
  for (int i = 0; i < BREL_KEYS; i++) {
    if (brelkey[i] == 0) {
      block_brelkey[i] = 0;
    } else if (pulse && brelkey[i] == 1 && !block_brelkey[i]) {
      brelkey[i] = 3;
      next_press_t = now + REPEAT_RATE_MS;
    }
  }
}

void brel_input_pass_begin() {
  char_queued = false;
  button_went_down = false;
  emulated_n = 0;
}

void brel_input_event(const SDL_Event *event, int32_t now) {
  switch (event->type) {
    case SDL_QUIT: quit_now();
    case SDL_WINDOWEVENT:
      brel_invalidate_presentation();
      window_event(event->window, now);
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: brel_invalidate_presentation(); break;
    case SDL_KEYDOWN: key_down(event->key, now); break;
    case SDL_TEXTINPUT:
      if (!cconfig.emulate_textinput && std::strlen(event->text.text) <= 1)
        filter_char(static_cast<uint8_t>(event->text.text[0]), now);
      break;
    case SDL_MOUSEMOTION:
      if (brel_state.mouse_lock) locked_motion(event->motion);
      brel_state.mouse_delta.x += brel_state.mouse_motion.x;
      brel_state.mouse_delta.y += brel_state.mouse_motion.y;
      brel_state.mouse_motion = {0, 0};
      break;
    case SDL_MOUSEBUTTONDOWN: button_went_down = true; break;
    case SDL_MOUSEBUTTONUP:
      if (button_went_down) brel_state.quick_click = {event->button.button, now};
      break;
    case SDL_MOUSEWHEEL:
      brel_state.mouse_wheel.x += event->wheel.x;
      brel_state.mouse_wheel.y += event->wheel.y;
      break;
    case SDL_CONTROLLERDEVICEADDED: {
      int device = event->cdevice.which;
      repack_metacon();
      if (device >= 0 && device < BREL_JOYSTICK_SLOTS) connect_joystick(device);
      brel_state.joystick_notice.connected = 0x100 + device;
      break;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      int slot = brel_disconnect_joystick(event->cdevice.which);
      if (slot >= 0) brel_state.joystick_notice.disconnected = 0x100 + slot;
      break;
    }
    case SDL_DROPFILE:
      if (event->drop.file) {
        std::snprintf(brel_state.dropped_file, sizeof brel_state.dropped_file, "%s", event->drop.file);
        SDL_free(event->drop.file);
      }
      if (sdl_window) SDL_RaiseWindow(sdl_window);
      break;
    default: break;
  }
}

void brel_input_pass_end() {
  if (!char_queued && emulated_n == 0) {
    for (int i = 0; i < BREL_KEYS; i++) {
      if (brelkey[i] != 0 && brel_get_key_state(i) == 3) {  // a free key reads 0
        brel_queue_key(-1);
        break;
      }
    }
  }
  for (int i = 0; i < emulated_n && brelkey_buffer_pos < BREL_KEY_QUEUE; i++) brel_queue_key(emulated[i]);
}

int brel_readkey() {
  while (brelkey_buffer_pos <= 0) brel_handle_messages();
  int32_t value = brelkey_buffer[0];
  brelkey_buffer_pos--;
  std::memmove(brelkey_buffer, brelkey_buffer + 1, brelkey_buffer_pos * sizeof brelkey_buffer[0]);
  return value;
}

int brel_handle_system_messages() {
  int32_t sleep = brel_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
  // A sleep of 0 ms makes no system call: a zero-length sleep would still wait
  // out the kernel's timer slack and a trip through the scheduler, tens to
  // hundreds of microseconds a pass.
  sleep = SDL_clamp(sleep, 0, 200);
  if (sleep > 0) SDL_Delay(static_cast<uint32_t>(sleep));
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;         // headless: no system events at all
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(0);  // the application draws its own pointer

  int n = 0;
  const uint8_t *state = SDL_GetKeyboardState(&n);
  brel_keys_snapshot(state, n, SDL_GetModState(), brel_get_time());
  brel_input_pass_begin();
  SDL_Event event;
  while (SDL_PollEvent(&event)) brel_input_event(&event, brel_get_time());
  brel_input_pass_end();
  if (hung_up) quit_now();
  return 0;
}

void brel_quit_on_hangup() { brel_take_signal(SIGHUP, take_hangup); }
