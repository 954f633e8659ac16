// The per-pass update: hot keys, the pending command, the frame clock (a
// 16.16 accumulator of console steps owed), the draw-skip rule, one or two
// console steps of whatever the machine is doing, and the stopped and
// running machine's keys.
#include "shell/update.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/api.h"
#include "console/app.h"
#include "console/button.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/save.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/sdl2.h"
#include "shell/boot.h"
#include "shell/command.h"
#include "shell/console.h"
#include "shell/dropped.h"
#include "shell/keyconfig.h"
#include "shell/menu.h"
#include "shell/vistra_bbs.h"
#include "shell/vistra_screen.h"
#include "storage/charset.h"

int32_t (*kirna_clock)() = brel_get_time;

namespace {

constexpr int32_t STEP = 0x10000;
// The clock runs this far ahead of the engine's, so the first pass (whose
// previous stamp is 0) counts as a long stall.
constexpr uint32_t CLOCK_OFFSET = 72000000;

// SDL scancodes read here.
constexpr int KEY_M = 16, KEY_6 = 35, KEY_0 = 39;
constexpr int KEY_ESCAPE = 41, KEY_MINUS = 45, KEY_EQUALS = 46, KEY_F1 = 58, KEY_F6 = 63, KEY_LSHIFT = 225;
constexpr int KEY_LALT = 226, KEY_RALT = 230;

int32_t previous_stamp = 0;
int32_t previous_mouse_x = 0, previous_mouse_y = 0;
int32_t frames_skipped_in_sequence = 0;
int32_t frame_flipper = 0;
int32_t devkit_mouse_x = -1, devkit_mouse_y = -1, devkit_mouse_buttons = -1;

bool new_press(int scancode) { return brel_get_key_state(scancode) == 3; }
bool ctrl_held() { return brel_get_key_state(BREL_KEY_CTRL) != 0; }

void drain_key_queue() {
  while (brel_keypressed()) brel_readkey();
}

void queue_typed_key(int32_t code) {
  if (pstate.typed_key_count >= int32_t(sizeof pstate.typed_key_queue)) return;
  pstate.typed_key_queue[pstate.typed_key_count++] = uint8_t(code);
}

// ctrl+v: the clipboard's text, as console characters, for stat(4).
void paste_clipboard() {
  char *copy = brel_get_clipboard_text();
  if (copy && copy[0]) {
    brel_free(clip_text);
    clip_text = static_cast<char *>(brel_malloc(uint32_t(std::strlen(copy)) * 4 + 1));
    if (clip_text) convert_escaped_to_glyphs(copy, clip_text);
  }
  brel_free(copy);
  block_buttons();
}

// ---- Hot keys -----------------------------------------------------------------

void show_volume_bar(int32_t volume) {
  char text[] = " volume:              (ctrl-/+)";
  for (int k = 1; k <= 8; k++) text[10 + k] = volume / 32 >= k ? char(16) : '-';
  const int32_t now = kirna_clock();
  set_status_message(text, now - 1000, now + 1900);
}

// The options page shows the sound and volume as they now are. No other
// page shows them, and the main page may hold the offer of a newer version
// of the cart, which a rebuild would replace with the ordinary entries.
void refresh_options_page() {
  if (pstate.paused_menu_state == MENU_PAGE_OPTIONS) build_paused_menu();
}

void handle_volume_keys() {
  if (!ctrl_held()) return;
  if (new_press(KEY_M)) {
    if (cconfig.sound_volume != 0) {
      cconfig.sound_volume = 0;
      show_message("sound off (ctrl-m)", 1000);
    } else {
      cconfig.sound_volume = app.last_volume ? app.last_volume : 256;
      show_message("sound on (ctrl-m)", 1000);
    }
    cconfig.music_volume = 256;
    refresh_options_page();
  }
  const bool down = new_press(KEY_MINUS), up = new_press(KEY_EQUALS);
  if (!down && !up) return;
  int32_t volume = app.last_volume;
  if (down) volume = volume < 32 ? 0 : volume >= 288 ? 256 : volume - 32;
  else volume = volume < -32 ? 0 : volume > 223 ? 256 : volume + 32;
  app.last_volume = cconfig.sound_volume = volume;
  show_volume_bar(volume);
  drain_key_queue();
  refresh_options_page();
}

// ---- Capture keys ----------------------------------------------------------------

int capture_code() {
  if (brel_get_key_state(KEY_LALT) || brel_get_key_state(KEY_RALT)) return 0;
  if (ctrl_held() && new_press(KEY_0)) return 0;
  int code = 0;
  if (app.allow_function_keys)
    for (int k = 0; k < 5; k++)
      if (new_press(KEY_F1 + k) || new_press(KEY_F6 + k)) code = k + 1;
  if (ctrl_held())
    for (int k = 0; k < 4; k++)
      if (new_press(KEY_6 + k)) code = k + 1;
  return code;
}

// The user's own captures: they have no budget (console/shell_hooks.h).
void handle_capture_keys() {
  const int32_t now = kirna_clock();
  switch (capture_code()) {
    case 1:
      if (save_png_screenshot(pstate.kirna_screen, 0, 0) == 0)
        set_status_message("saved screenshot to desktop", now, now + 1400);
      else set_status_message("** failed to save screenshot", now, now + 1900);
      break;
    case 3:
      reset_video();
      set_status_message("set video starting point", now, now + 1400);
      break;
    case 4: {
      const int32_t r = save_gif(0, 0);
      if (r == 9) set_status_message("no video recorded (rec: ctrl-8)", now, now + 1900);
      else if (r <= 0) show_message_2("saved %d second gif to desktop", 1500, get_current_gif_len(), 0);
      else set_status_message("** failed to save video", now, now + 1900);
      if (app.gif_reset_mode == 1) reset_video();
      break;
    }
    default: break;
  }
}

// ---- Console steps --------------------------------------------------------------------

// One step of a running program.
void running_step() {
  refresh_audio_moment_cache();
  if (pstate.reload_indicator > 150) pstate.reload_indicator = 150;
  else if (pstate.reload_indicator > 0) pstate.reload_indicator--;
  process_running_keypresses();

  int32_t x = 0, y = 0, buttons = 0;
  brel_get_mouse(&x, &y, &buttons);
  if (devkit_mouse_x != -1) {
    if (x != devkit_mouse_x) pstate.draw_state.mouse_activity |= 1;
    if (y != devkit_mouse_y) pstate.draw_state.mouse_activity |= 2;
    if (buttons != devkit_mouse_buttons) pstate.draw_state.mouse_activity |= 4;
  }
  devkit_mouse_x = x;
  devkit_mouse_y = y;
  devkit_mouse_buttons = buttons;

  // The epilogue's main loop reads the buttons itself at its frame start.
  if (!(pstate.running_is_cart && pstate.mainloop_exists == MAINLOOP_EPILOGUE)) {
    update_buttons();
    if (pstate.running_is_cart) pstate.frame_ticks += pstate.fps == 30 ? 2 : 1;
    update_paused_menu();
    record_resource_data();
  }
  if (pstate.reset_glitch_frames < 3) {
    run_slice();
    if (pstate.hold_frame) {
      pstate.frame_overrun = 1;
      if (pstate.running_is_cart && pstate.mainloop_exists == MAINLOOP_EPILOGUE &&
          get_cpu_cycles_since_flip(0) >= 0x200001) {
        read_buttons();
        update_paused_menu();
        record_resource_data();
      }
    }
  }
}

void console_step() {
  if (pstate.machine_state != MACHINE_RUNNING) {
    update_buttons();
    if (pstate.special_mode == SPECIAL_CART_BROWSER) vistra_update();
    if (pstate.special_mode == SPECIAL_KEYCONFIG) keyconfig_update();
    pstate.load_indicator = 0;
  } else if (pstate.download_state > DOWNLOAD_IDLE) {
    update_buttons();
    update_load_download();
    if (pstate.load_indicator > 10) pstate.load_indicator--;
  } else if (pstate.load_indicator > 0) {
    pstate.load_indicator--;
  } else {
    running_step();
  }
  if (pstate.machine_state == MACHINE_BOOTING) move_boot();
  else if (pstate.machine_state == MACHINE_SPLASH_WAIT) move_splash();
  update_reset_glitch();
  frame_flipper ^= 1;
  pstate.frame_accumulator -= STEP;
  pstate.boot_step++;
  app.indicator_ticks++;
  if (app.rec_frames) return;
  // The recording runs at 30 frames per second. A step that ends with the
  // program held (the step that opens the pause menu) records one frame,
  // as the held steps, 30 a second, do, whatever the program's rate.
  if (brel_state.paused || pstate.paused_menu_state != MENU_CLOSED) {
    record_video_frame(app.gif_frame);
  } else if (pstate.fps == 60) {
    if (frame_flipper == 0) record_video_frame(app.gif_frame);
  } else {
    record_video_frame(app.gif_frame);
    if (pstate.fps == 15) record_video_frame(app.gif_frame);
  }
}

// The pause menu (or the engine's pause) holds the program: at most one
// step a pass, for the menu.
void paused_pass() {
  if (pstate.frame_accumulator < STEP) return;
  update_buttons();
  refresh_audio_moment_cache();
  if (pstate.paused_menu_state == MENU_PAGE_KEYCONFIG) {
    keyconfig_update();
  } else if (pstate.paused_menu_state == MENU_PAGE_CONTROLS) {
    // The page only shows the buttons as they are held: they choose
    // nothing here (the entries of the options page are still in the
    // table, unseen). The pause button closes it; keys typed meanwhile
    // are read and dropped, as on the other pages.
    if (button_pressed(6, 0)) {
      pstate.typed_key_count = 0;
      close_paused_menu();
      block_buttons();
    } else {
      process_running_keypresses();
    }
  } else {
    process_running_keypresses();
    process_paused_keypresses();
  }
  pstate.frame_accumulator -= STEP;
  if (!app.rec_frames) record_video_frame(app.gif_frame);
}

// Sound stops while the cart asks for it (0x5F2F = 1) or while the pause
// menu holds it (unless 0x5F2F = 2), and resumes four passes after.
void update_audio_pause() {
  if (pstate.machine_state != MACHINE_RUNNING || !pstate.running_is_cart) return;
  const int32_t p = pstate.ram[0x5F2F];
  const bool hold = p == 1 || (p != 2 && (pstate.paused_menu_state != MENU_CLOSED || pstate.menu_item_fired));
  int32_t &paused = brel_state.audio_paused;
  if (hold) paused = 1;
  else if (paused >= 1 && paused <= 4) paused++;
  else paused = 0;
}

void show_joystick_notices() {
  auto &notice = brel_state.joystick_notice;
  if (pstate.machine_state == MACHINE_BOOTING || pstate.machine_state == MACHINE_SPLASH_WAIT) {
    notice.connected = notice.disconnected = 0;
    return;
  }
  char text[64];
  if (notice.connected) {
    std::snprintf(text, sizeof text, "joystick %d connected", notice.connected & 0xFF);
    show_message(text, 1000);
  }
  if (notice.disconnected) {
    std::snprintf(text, sizeof text, "joystick %d disconnected", notice.disconnected & 0xFF);
    show_message(text, 1000);
  }
  notice.connected = notice.disconnected = 0;
}

}  // namespace

int32_t frame_accumulator_after(int32_t accumulator, int32_t elapsed_ms, int32_t rate, int32_t fps,
                                int32_t glitch_test) {
  // Held to 32 bits as the console's clock has always been: the division
  // truncates before the multiplication.
  const int64_t per_ms = int64_t(std::min(elapsed_ms, 32000)) * 65536 / 1000;
  const int64_t sum = int64_t(accumulator) + per_ms * rate;
  int32_t acc = int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  if (acc < 0) acc = 0;
  if (glitch_test) acc = STEP;
  return std::clamp(acc, 0, fps == 60 ? 2 * STEP : 2 * STEP - 1);
}

int32_t draw_skip_limit(int32_t sleep_ms) { return sleep_ms >= 1 ? 100 / std::min(sleep_ms, 50) : 10000; }

bool pass_draws(int32_t pointer_x, int32_t pointer_y) {
  const bool moved = pointer_x != previous_mouse_x || pointer_y != previous_mouse_y;
  previous_mouse_x = pointer_x;
  previous_mouse_y = pointer_y;
  const int32_t acc = pstate.frame_accumulator;
  const bool due = acc >= STEP || (acc >= STEP / 2 && moved && !brel_get_key_state(KEY_LSHIFT) &&
                                   pstate.machine_state != MACHINE_RUNNING);
  if (due) {
    frames_skipped_in_sequence = 0;
    return true;
  }
  resource_ring[resource_ring_index].skipped++;
  const int32_t sleep = brel_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
  if (frames_skipped_in_sequence < draw_skip_limit(sleep)) {
    frames_skipped_in_sequence++;
    return false;
  }
  // The forced draw starts a new run of skips.
  frames_skipped_in_sequence = 0;
  return true;
}

void reset_frame_clock() {
  previous_stamp = 0;
  previous_mouse_x = previous_mouse_y = 0;
  frames_skipped_in_sequence = 0;
  frame_flipper = 0;
  devkit_mouse_x = devkit_mouse_y = devkit_mouse_buttons = -1;
}

void process_running_keypresses() {
  while (brel_keypressed()) {
    const int32_t key = brel_readkey();
    if (ctrl_held()) {
      if (key == 'o' || key == 'p') {
        app.perf_monitor ^= 1;
        block_buttons();
      } else if (key == 'v') {
        paste_clipboard();
      } else if (key == 'r') {
        const int32_t now = kirna_clock();
        if (pstate.reset_glitch_frames == 0 && now - app.last_reset_request > 500) {
          do_quick_load();
          close_paused_menu();
          pstate.reset_glitch_frames = 1;
          app.last_reset_request = now;
          drain_key_queue();
          block_buttons();
        }
      }
      if (key >= 'a' && key <= 'z') queue_typed_key(key + 95);
    } else if (pstate.paused_menu_state == MENU_CLOSED) {
      if (key >= 'A' && key <= 'Z') queue_typed_key(key + 63);
      else if (key == 127) queue_typed_key(8);
      else if (key >= 0 && key <= 153) queue_typed_key(key);
    }
  }
}

int brel_main_update() {
  // Nothing in the player forces a button down.
  for (int32_t &forced : pstate.button_state.forced) forced = -1;
  handle_dropped_file();
  update_punycode_encoding();
  poll_cart_info_check();
  if (cconfig.sound_volume != 0) app.last_volume = cconfig.sound_volume;
  cconfig.music_volume = 256;

  const bool lock = pstate.machine_state == MACHINE_RUNNING && (pstate.ram[0x5F2D] & 5) == 5 &&
                    pstate.paused_menu_state == MENU_CLOSED;
  brel_lock_mouse_cursor(lock ? 1 : 0);

  if (pstate.glitch_test) {
    if (pstate.machine_state == MACHINE_RUNNING && ++pstate.glitch_test == 12) pstate.reset_glitch_frames = 1;
    if (pstate.pending_command == COMMAND_RUN) {
      save_png_screenshot(pstate.kirna_screen, 0, 0);
      pstate.glitch_test = 1;
      if (++app.glitch_test_restarts >= 48) {
        std::fflush(stdout);
        std::exit(0);
      }
    }
  }

  brel_state.mouse_button_keys.left = brel_state.mouse_button_keys.right = 0;
  handle_volume_keys();

  process_command();
  // Exec mode never waits: once no program runs, the player ends.
  if (pstate.exec_mode && pstate.machine_state != MACHINE_RUNNING && pstate.pending_command == COMMAND_NONE)
    brel_quit = 1;

  if (pstate.machine_state != MACHINE_RUNNING) {
    brel_state.paused = 0;
    if (pstate.paused_menu_state != MENU_CLOSED) pstate.typed_key_count = 0;
    close_paused_menu();
    pstate.fps = 30;
  } else if ((pstate.exec_mode || cconfig.headless) &&
             (brel_state.paused || pstate.paused_menu_state != MENU_CLOSED)) {
    // Nobody can press a button in exec mode or without a window: a pause
    // menu the program opened would hold it for ever, so it goes on at once.
    brel_state.paused = 0;
    pstate.typed_key_count = 0;
    close_paused_menu();
  }

  const int32_t now = int32_t(uint32_t(kirna_clock()) + CLOCK_OFFSET);
  const int32_t elapsed = int32_t(uint32_t(now) - uint32_t(previous_stamp));
  previous_stamp = now;
  const bool paused = brel_state.paused || pstate.paused_menu_state != MENU_CLOSED;
  const int32_t rate = paused ? 30 : pstate.fps;
  pstate.frame_accumulator =
      frame_accumulator_after(pstate.frame_accumulator, elapsed, rate, pstate.fps, pstate.glitch_test);

  if (paused) {
    paused_pass();
  } else {
    int32_t x = 0, y = 0;
    brel_get_mouse(&x, &y, nullptr);
    if (!pass_draws(x, y)) brel_skip_frame();
    while (pstate.frame_accumulator >= STEP) console_step();
  }

  if (pstate.machine_state == MACHINE_STOPPED) {
    process_immediate_mode_keypresses();
    for (int i = 0; i < 2 && pstate.listing_state != LISTING_IDLE && pstate.listing_lines_left > 0; i++)
      kirna_list_files();
  } else if (pstate.machine_state == MACHINE_RUNNING && new_press(KEY_ESCAPE) &&
             pstate.paused_menu_state != MENU_CLOSED) {
    if (pstate.paused_menu_state == MENU_PAGE_KEYCONFIG) keyconfig_close();
    pstate.typed_key_count = 0;
    close_paused_menu();
    block_brelkey[KEY_ESCAPE] = 1;
  }

  handle_capture_keys();
  if (app.key_inject_pending) {
    std::memcpy(brelkey, app.key_inject, sizeof app.key_inject);
    app.key_inject_pending = 0;
  }
  if (!pstate.load_indicator && pstate.download_state == DOWNLOAD_IDLE && !pstate.reload_indicator)
    app.indicator_ticks = 0;
  update_audio_pause();
  show_joystick_notices();
  if (app.output_stream) std::fflush(app.output_stream);
  brel_flush_stdout();
  return 0;
}
