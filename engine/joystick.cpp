// Game controllers: eight slots of pads opened as SDL game controllers (when
// SDL can map them) or raw joysticks, the mapping strings registered before
// any pad opens, and the readers with their rest-position validation.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/disk.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/str.h"

namespace {

struct metacon_slot {
  SDL_GameController *controller;
  SDL_Joystick *joystick;  // only for pads opened as raw joysticks
  int32_t instance_id;
  int32_t axis_validated[32];  // the axis has rested within +-16383 at least once
  uint32_t buttons_validated;  // bit n: button n has been seen released
};

metacon_slot metacon[BREL_JOYSTICK_SLOTS];
int brel_joystick_inited = 0;
// Each warning appears once per run (the two axis messages share a flag).
int attached_error_shown = 0, validated_error_shown = 0, button_validated_error_shown = 0;

constexpr int AXIS_REST = 16383;
// The buttons of the mask: those of the SDL headers the program is built with.
constexpr int MASK_BUTTONS = SDL_CONTROLLER_BUTTON_MAX < 32 ? SDL_CONTROLLER_BUTTON_MAX : 32;
constexpr int MAPPING_LINE = 1023;  // buffer of one mapping-file line, terminator included

// Mapping strings registered before the user's files. SDL carries its own
// database of common pads; this table adds the catch-all for pads that SDL's
// HID drivers handle, whose buttons come in SDL's own order.
const char *const controller_db_mapping[] = {
    "hidapi,*,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
    "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
    "lefttrigger:a4,righttrigger:a5,",
    nullptr,
};

bool slot_used(const metacon_slot &s) { return s.controller || s.joystick; }

void close_slot(metacon_slot &s) {
  if (s.joystick) SDL_JoystickClose(s.joystick);
  if (s.controller) SDL_GameControllerClose(s.controller);
  s = metacon_slot{};
}

// The slot's pad and whether it is read through the controller interface;
// NULL when the reader may not look at the slot.
const metacon_slot *readable_slot(int index) {
  if (!brel_joystick_inited || index < 0 || index >= BREL_JOYSTICK_SLOTS || index >= SDL_NumJoysticks())
    return nullptr;
  return slot_used(metacon[index]) ? &metacon[index] : nullptr;
}

bool controller_attached(const metacon_slot &s) {
  return s.controller && SDL_GameControllerGetAttached(s.controller);
}

void log_counts(SDL_Joystick *joystick) {
  brel_debugf(" Number of Axes: %d\n", SDL_JoystickNumAxes(joystick));
  brel_debugf(" Number of Buttons: %d\n", SDL_JoystickNumButtons(joystick));
  brel_debugf(" Number of Balls: %d\n", SDL_JoystickNumBalls(joystick));
}

// One line of a mapping file: skipped when empty or a comment after
// trimming, else handed to SDL and logged by the outcome. Returns 1 when
// handed to SDL.
int add_mapping_line(const char *line) {
  const char *text = brel_trim(line);
  if (!text || !*text || *text == '/') return 0;
  int result = SDL_GameControllerAddMapping(text);
  if (result < 0) {
    brel_debugf(" failed to add controller mapping: %s\n", text);
  } else if (result == 0) {
    brel_debugf(" updated controller mapping: %s\n", text);
  } else {
    brel_debugf(" added controller mapping: %s\n", text);
  }
  return 1;
}

int add_mapping_lines(cbuffer *file) {
  int added = 0;
  char line[MAPPING_LINE];
  for (;;) {
    std::memset(line, 0, sizeof line);
    if (!brel_fgets(line, sizeof line, file)) break;
    added += add_mapping_line(line);
  }
  return added;
}

// The application-data mapping file made with its one comment line, only
// where nothing is at path: a file made meanwhile, or a link planted
// there, is never written through. Its folder is opened once and the file
// made (and, when its line could not be written, removed) by that folder's
// descriptor.
void make_mapping_file(const char *path) {
  static const char text[] = "// add SDL2 game controller mappings to this file\n";
  const char *name = nullptr;
  const int dir = brel_open_folder_of(path, &name);
  const int fd = dir < 0 ? -1 : openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  int error = fd < 0 ? errno : 0;
  for (size_t at = 0; !error && at < sizeof text - 1;) {
    const ssize_t n = write(fd, text + at, sizeof text - 1 - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else at += size_t(n);
  }
  if (fd >= 0 && close(fd) != 0 && !error) error = errno;
  if (fd >= 0 && error) unlinkat(dir, name, 0);
  if (dir >= 0) close(dir);
  if (error) brel_debugf("** could not make %s: %s\n", path, std::strerror(error));
}

}  // namespace

int brel_add_controller_mappings(const char *text) {
  if (!text) return 0;
  cbuffer *file = brel_fopen_memory(const_cast<char *>(text), static_cast<int32_t>(std::strlen(text)));
  int added = add_mapping_lines(file);
  brel_fclose(file);
  return added;
}

void add_sdl_controllers() {
  char path[BREL_PATH_MAX];
  brel_prefix_with_program_path("sdl_controllers.txt", path);
  for (int user = 0; user < 2; user++) {
    // No application data (a folder not taken): nothing read or made there.
    if (user && !brel_prefix_with_appdata_path("sdl_controllers.txt", path)[0]) break;
    std::string reason;
    if (cbuffer *file = brel_fopen_kept(path, &reason)) {
      brel_debugf("Reading controller mappings: %s\n", path);
      add_mapping_lines(file);
      if (brel_ferror(file)) brel_debugf("** could not read all of %s\n", path);
      brel_fclose(file);
    } else if (!reason.empty()) {
      // A file that is there is the user's, whether or not it can be read:
      // it is never made anew.
      brel_debugf("** could not read controller mappings %s: %s; the file is left as it is\n", path,
                  reason.c_str());
    } else if (user) {
      make_mapping_file(path);
    }
  }
}

int brel_joystick_init() {
  if (brel_joystick_inited) return 0;
  brel_joystick_inited = 1;
  for (metacon_slot &s : metacon) s = metacon_slot{};
  for (int i = 0; controller_db_mapping[i]; i++) SDL_GameControllerAddMapping(controller_db_mapping[i]);
  add_sdl_controllers();
  brel_debug(">searching for joysticks\n");
  int count = SDL_NumJoysticks();
  if (count < 0) count = 0;
  brel_debugf("found %d joysticks\n", count);
  for (int i = 0; i < count && i < BREL_JOYSTICK_SLOTS; i++) connect_joystick(i);
  brel_debug("<ok\n");
  return 0;
}

int brel_joystick_exit() {
  if (!brel_joystick_inited) return 0;
  for (metacon_slot &s : metacon) close_slot(s);
  brel_joystick_inited = 0;
  return 0;
}

void connect_joystick(int device) {
  if (device < 0 || device >= BREL_JOYSTICK_SLOTS) return;
  metacon_slot &s = metacon[device];
  close_slot(s);  // a handle dropped from the table would stay open
  brel_debugf("connecting joystick %d\n", device);
  if (SDL_IsGameController(device) && (s.controller = SDL_GameControllerOpen(device))) {
    const char *name = SDL_GameControllerNameForIndex(device);
    brel_debugf("Controller %d: %s\n", device, name ? name : "");
    SDL_Joystick *joystick = SDL_GameControllerGetJoystick(s.controller);
    if (!joystick) return;
    s.instance_id = SDL_JoystickInstanceID(joystick);
    log_counts(joystick);
    char *mapping = SDL_GameControllerMapping(s.controller);
    brel_debugf(" Mapping: %s\n", mapping ? mapping : "");
    SDL_free(mapping);
    return;
  }
  s.joystick = SDL_JoystickOpen(device);
  const char *name = SDL_JoystickNameForIndex(device);
  brel_debugf("Unmapped Joystick %d: %s\n", device, name ? name : "");
  if (!s.joystick) return;
  s.instance_id = SDL_JoystickInstanceID(s.joystick);
  log_counts(s.joystick);
}

void repack_metacon() {
  int to = 0;
  for (int from = 0; from < BREL_JOYSTICK_SLOTS; from++) {
    if (!slot_used(metacon[from])) continue;
    if (to != from) metacon[to] = metacon[from];
    to++;
  }
  for (; to < BREL_JOYSTICK_SLOTS; to++) metacon[to] = metacon_slot{};
}

int brel_disconnect_joystick(int32_t id) {
  int found = -1;
  for (int i = 0; i < BREL_JOYSTICK_SLOTS; i++) {
    if (metacon[i].instance_id == id && slot_used(metacon[i])) {
      close_slot(metacon[i]);
      found = i;
      break;
    }
  }
  if (found < 0) std::printf("** failed to disconnect");
  repack_metacon();
  return found;
}

int brel_count_joysticks() { return SDL_NumJoysticks(); }

int brel_count_joystick_buttons(int index) {
  if (index < 0 || index >= BREL_JOYSTICK_SLOTS || !metacon[index].joystick) return 0;
  return SDL_JoystickNumButtons(metacon[index].joystick);
}

void brel_get_joystick_axes(int index, int x_axis, int y_axis, int32_t *x, int32_t *y) {
  if (x) *x = 0;
  if (y) *y = 0;
  const metacon_slot *found = readable_slot(index);
  if (!found) return;
  metacon_slot &s = metacon[index];
  const bool from_controller = controller_attached(s);
  if (!from_controller && !s.joystick) {
    if (!attached_error_shown) {
      brel_debugf("** could not read joystick %d (not attached)\n", index);
      attached_error_shown = 1;
    }
    return;
  }
  struct request {
    int axis;
    int32_t *out;
    const char *message;
  } requests[] = {{x_axis, x, "** x axis %d not validated on joystick %d\n"},
                  {y_axis, y, "** y axis %d not validated on joystick %d\n"}};
  for (const request &r : requests) {
    if (!r.out || r.axis < 0 || r.axis >= 32) continue;
    int32_t value = from_controller
                        ? SDL_GameControllerGetAxis(s.controller, static_cast<SDL_GameControllerAxis>(r.axis))
                        : SDL_JoystickGetAxis(s.joystick, r.axis);
    if (!s.axis_validated[r.axis]) {
      if (value >= -AXIS_REST && value <= AXIS_REST) {
        s.axis_validated[r.axis] = 1;
      } else {
        if (!validated_error_shown) {
          std::printf(r.message, r.axis, index);
          validated_error_shown = 1;
        }
        value = 0;
      }
    }
    *r.out = value;
  }
}

void brel_get_joystick(int index, int32_t *x, int32_t *y, uint32_t *buttons) {
  if (x) *x = 0;
  if (y) *y = 0;
  if (buttons) *buttons = 0;
  if (!readable_slot(index)) return;
  brel_get_joystick_axes(index, 0, 1, x, y);
  metacon_slot &s = metacon[index];
  const bool from_controller = controller_attached(s);
  uint32_t mask = 0;
  for (int b = 0; b < MASK_BUTTONS; b++) {
    int pressed;
    if (from_controller) {
      pressed = SDL_GameControllerGetButton(s.controller, static_cast<SDL_GameControllerButton>(b));
    } else if (s.joystick) {
      pressed = SDL_JoystickGetButton(s.joystick, b);
    } else {
      continue;
    }
    if (!pressed) {
      s.buttons_validated |= 1u << b;
    } else if (s.buttons_validated & (1u << b)) {
      mask |= 1u << b;
    } else if (from_controller && !button_validated_error_shown) {
      brel_debugf("** button %d not validated on joystick %d\n", b, index);
      button_validated_error_shown = 1;
    }
  }
  if (buttons) *buttons = mask;
}

void debug_metacon_state() {
  std::printf(":: controllers:");
  for (int i = 0; i < BREL_JOYSTICK_SLOTS; i++)
    if (slot_used(metacon[i])) std::printf(" %d: %s\n", i, metacon[i].controller ? "controller" : "joystick");
}
