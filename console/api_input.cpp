// The sound, input and system queries API: sound effects and music, the
// buttons, stat, time.
#include <algorithm>
#include <cstring>

#include "console/api.h"
#include "console/button.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/serial.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "engine/sha1.h"
#include "engine/video.h"
#include "storage/charset.h"
#include "storage/kirna.h"

kirna_mixer_state audio_moment_cache[KIRNA_AUDIO_MOMENTS];

void refresh_audio_moment_cache() {
  const int32_t now = brel_get_time();
  for (int c = 0; c < 4; c++) audio_moment_cache[c] = *brel_get_kirna_mixer_state(c, now);
  audio_moment_cache[4] = *brel_get_kirna_mixer_state(-1, now);
}

namespace {

// ---- Sound --------------------------------------------------------------------

// A sound command typed at the stopped console is heard: the pause that the
// stop left on the audio ends, and whatever was held is dropped.
void resume_console_sound() {
  if (pstate.running_is_cart || !brel_state.audio_paused) return;
  cmusic_stop(nullptr, 0);
  brel_stop_all_sounds();
  brel_state.audio_paused = 0;
}

// The index of one of the running cart's effects, or -1.
int32_t sfx_index(const kirna_sfx *sfx) {
  if (!sfx || !pstate.ram_cart) return -1;
  for (int i = 0; i < KIRNA_SFX; i++)
    if (sfx == &pstate.ram_cart->sfx[i]) return i;
  return -1;
}

// ---- stat ----------------------------------------------------------------------

bool devkit() { return kirna_peek(&pstate, pstate.ram_cart, 0x5F2D) & 1; }

// The first devkit read of a cart tells the player that its keyboard or mouse
// now reaches the cart.
void devkit_notice(int32_t n) {
  if (!devkit() || !pstate.running_is_cart || !pstate.running_cart_id[0] || pstate.devkit_notice_shown) return;
  show_message(n >= 32 ? "devkit mouse enabled" : "devkit keyboard enabled", 2000);
  pstate.devkit_notice_shown = 1;
}

// The memory in use in KiB as a 16.16 value: heap plus code overhead, at most
// 2 MiB.
int32_t memory_figure() {
  const int64_t bytes = std::min<int64_t>(int64_t(pstate.lua_memory) + pstate.code_overhead, 0x200000);
  return int32_t(std::max<int64_t>(bytes, 0) * 64);
}

int32_t datetime_field(int local, int index) {
  cdatetime when{};
  brel_get_datetime(&when, local);
  const int32_t fields[6] = {when.year, when.month, when.day, when.hour, when.minute, when.second};
  return fields[index];
}

// The first queued character, removed from the queue; -1 when it is empty.
int32_t take_typed_key() {
  if (pstate.typed_key_count < 1) return -1;
  const int32_t count = std::min<int32_t>(pstate.typed_key_count, sizeof pstate.typed_key_queue);
  const int32_t c = pstate.typed_key_queue[0];
  std::memmove(pstate.typed_key_queue, pstate.typed_key_queue + 1, size_t(count - 1));
  pstate.typed_key_count = count - 1;
  return c;
}

// Pushes the result of stat(n, x at index 2).
void push_stat(lua_State *L, int32_t n) {
  const button_state &bs = pstate.button_state;
  if (n >= 16 && n <= 19) {
    int32_t index = sfx_index(brel_get_kirna_channel_sfx(n - 16));
    if (index < 0) index = sfx_index(brel_get_kirna_channel_sfx(n - 12));  // the paired music channel
    push_int(L, index);
    return;
  }
  if (n >= 20 && n <= 23) {
    kirna_sfx *sfx = brel_get_kirna_channel_sfx(n - 20);
    if (!sfx) sfx = brel_get_kirna_channel_sfx(n - 16);
    push_int(L, sfx ? brel_get_sfx_playing_note(sfx) : -1);
    return;
  }
  if (n >= 46 && n <= 49) {
    push_int(L, sfx_index(audio_moment_cache[n - 46].sfx));
    return;
  }
  if (n >= 50 && n <= 53) {
    const kirna_mixer_state &m = audio_moment_cache[n - 50];
    push_int(L, m.sfx ? m.note : -1);
    return;
  }
  if (n >= 54 && n <= 56) {
    const kirna_mixer_state &m = audio_moment_cache[4];
    push_int(L, !m.sfx ? 0 : n == 54 ? m.pattern : n == 55 ? m.pattern_count : m.tick_pos);
    return;
  }
  if (n >= 64 && n <= 71) {
    lua_pushnil(L);
    return;
  }
  if (n >= 80 && n <= 85) {
    push_int(L, datetime_field(0, n - 80));
    return;
  }
  if (n >= 90 && n <= 95) {
    push_int(L, datetime_field(1, n - 90));
    return;
  }
  if (n == 28 || (n >= 30 && n <= 39 && n != 37)) devkit_notice(n);
  switch (n) {
    case 0:
      lua_gc(L, LUA_GCCOLLECT, 0);
      lua_pushnumber(L, memory_figure());
      return;
    case 1: lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(0))); return;
    case 2: lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(1))); return;
    case 3: push_int(L, pstate.current_display); return;
    case 4: {
      // printh's clipboard text, back in console glyphs.
      char *glyphs = clip_text ? convert_escaped_to_glyphs(clip_text, nullptr) : nullptr;
      lua_pushstring(L, glyphs ? glyphs : "");
      brel_free(glyphs);
      return;
    }
    case 5: push_int(L, 35); return;
    case 6: lua_pushstring(L, pstate.run_param); return;
    case 7: push_int(L, pstate.fps); return;
    case 8: push_int(L, pstate.target_fps); return;
    case 9: push_int(L, brel_get_fps()); return;
    case 10: push_int(L, pstate.fps_penalty); return;
    case 11: push_int(L, get_number_of_displays()); return;
    case 12: push_int(L, 23); return;
    case 13: push_int(L, 59 - 4 * build_paused_menu()); return;
    case 14: push_int(L, 104); return;
    case 15: push_int(L, 68 + 4 * build_paused_menu()); return;
    case 24: push_int(L, brel_music_is_playing() ? brel_state.song_pattern : -1); return;
    case 25: push_int(L, brel_music_is_playing() ? brel_state.pattern_advance_count : -1); return;
    case 26: push_int(L, brel_music_is_playing() ? brel_get_kirna_song_ticks() : -1); return;
    case 28:
      if (!devkit()) {
        lua_pushboolean(L, 0);
      } else if (lua_type(L, 2) == LUA_TNUMBER) {
        lua_pushboolean(L, brel_get_key_state(arg_int(L, 2)) != 0);
      } else {
        push_int(L, 0);
      }
      return;
    case 29: push_int(L, brel_count_joysticks()); return;
    case 30: lua_pushboolean(L, devkit() && pstate.typed_key_count > 0); return;
    case 31: {
      const int32_t c = devkit() ? take_typed_key() : -1;
      const char text = char(c);
      lua_pushlstring(L, &text, c < 0 ? 0 : 1);
      return;
    }
    case 32:
    case 33:
    case 34: {
      int32_t mouse[3] = {0, 0, 0};
      if (devkit()) brel_get_mouse(&mouse[0], &mouse[1], &mouse[2]);
      push_int(L, mouse[n - 32]);
      return;
    }
    case 35: push_int(L, devkit() ? bs.mouse_wheel_x : 0); return;
    case 36: push_int(L, devkit() ? bs.mouse_wheel_y : 0); return;
    case 37:
      push_int(L, pstate.draw_state.mouse_activity);
      pstate.draw_state.mouse_activity = 0;
      return;
    case 38:
    case 39: {
      const bool relative = devkit() && (kirna_peek(&pstate, pstate.ram_cart, 0x5F2D) & 4);
      push_int(L, !relative ? 0 : n == 38 ? bs.mouse_rel_x : bs.mouse_rel_y);
      return;
    }
    case 57: lua_pushboolean(L, brel_music_is_playing()); return;
    case 99: lua_pushnumber(L, memory_figure()); return;
    case 100:
      if (const char *label = get_run_chain_label()) lua_pushstring(L, label);
      else lua_pushnil(L);
      return;
    case 101:
      if (pstate.running_cart_id[0] && pstate.running_is_cart) {
        lua_pushstring(L, pstate.running_cart_id);
      } else {
        lua_pushnil(L);
      }
      return;
    case 103: lua_pushstring(L, pstate.running_cart_hash); return;
    case 104:
    case 122: lua_pushboolean(L, 0); return;
    case 106: {
      char joined[sizeof pstate.run_param + KIRNA_HASH];
      const int length = std::snprintf(joined, sizeof joined, "%s%s", pstate.run_param, pstate.running_cart_hash);
      char digest[41];
      brel_sha1(joined, std::min<int>(length, int(sizeof joined) - 1), digest);
      lua_pushstring(L, digest);
      return;
    }
    case 107: push_int(L, pstate.download_result); return;
    case 108: push_int(L, serial_sound_buffer_pos); return;
    case 109: push_int(L, cconfig.mix_buffer_size / 4); return;
    case 110: lua_pushboolean(L, pstate.frame_step_mode != 0); return;
    case 120: lua_pushboolean(L, get_serial_file_remaining() > 0); return;
    case 121: lua_pushboolean(L, get_serial_image_file_remaining() > 0); return;
    default: push_int(L, 0); return;
  }
}

// btn and btnp over their word array.
int read_button_words(lua_State *L, const int32_t (&words)[KIRNA_PLAYERS][KIRNA_BUTTONS]) {
  pstate.buttons_read = 1;
  const int nargs = lua_gettop(L);
  if (nargs == 0) {
    int32_t bits = 0;
    for (int b = 0; b < KIRNA_BUTTONS; b++) {
      if (words[0][b]) bits |= 1 << b;
      if (words[1][b]) bits |= 1 << (8 + b);
    }
    push_int(L, bits);
    return 1;
  }
  const int32_t p = nargs >= 2 ? arg_int(L, 2) : 0;
  spend_cpu(4);
  if (uint32_t(p) >= KIRNA_PLAYERS) {
    lua_pushboolean(L, 0);
    return 1;
  }
  const int32_t b = std::clamp<int32_t>(arg_int(L, 1), 0, KIRNA_BUTTONS - 1);
  lua_pushboolean(L, words[p][b] != 0);
  return 1;
}

}  // namespace

// ---- Handlers ---------------------------------------------------------------------

int kn_sfx(lua_State *L) {
  resume_console_sound();
  const int nargs = lua_gettop(L);
  if (nargs == 0 || !pstate.ram_cart) return 0;
  const int32_t n = arg_int(L, 1);
  const int32_t channel = nargs >= 2 ? arg_int(L, 2) : -1;
  if (channel < -2 || channel > 3) return 0;
  const int32_t offset = nargs >= 3 ? arg_int(L, 3) : 0;
  const int32_t length = nargs >= 4 ? arg_int(L, 4) : 0;
  kirna_cart *cart = pstate.ram_cart;
  // -2 as a channel means "wherever it plays": for stopping, every channel.
  const int32_t any_channel = channel == -2 ? -1 : channel;
  if (n == -1) {
    brel_play_sfx_ex(nullptr, 0, 0, cart, any_channel);
    return 0;
  }
  if (n == -2) {
    brel_release_looping_kirna_channel(any_channel);
    return 0;
  }
  if (channel == -2 && n >= 0) {
    // Stops the effect on every channel.
    if (n < KIRNA_SFX) brel_stop_sfx(&cart->sfx[n]);
    return 0;
  }
  // (An index below -2 on channel -2 stops sfx 0; the mixer refuses -2 as a
  // channel to play on.)
  kirna_sfx *sfx = &cart->sfx[std::clamp<int32_t>(n, 0, KIRNA_SFX - 1)];
  brel_stop_sfx(sfx);
  brel_play_sfx_ex(sfx, std::clamp<int32_t>(offset, 0, 31), length, cart, channel);
  spend_cpu(16);
  return 0;
}

int kn_music(lua_State *L) {
  resume_console_sound();
  const int nargs = lua_gettop(L);
  const int32_t n = arg_int(L, 1);
  const int32_t fade = nargs >= 2 ? arg_int(L, 2) : 0;
  const int32_t mask = nargs >= 3 ? arg_int(L, 3) : 0;
  if (n == -1) {
    cmusic_stop(nullptr, fade);
  } else if (pstate.ram_cart) {
    brel_play_kirna_song(pstate.ram_cart, std::clamp<int32_t>(n, 0, KIRNA_PATTERNS - 1), fade);
    pstate.music_channel_mask = mask;
  }
  spend_cpu(16);
  return 0;
}

int kn_btn(lua_State *L) { return read_button_words(L, pstate.button_state.button_held); }
int kn_btnp(lua_State *L) { return read_button_words(L, pstate.button_state.btnp); }

int kn_stat(lua_State *L) {
  spend_cpu(16);
  const int32_t n = lua_gettop(L) ? int32_t(int16_t(uint16_t(arg_int(L, 1)))) : 1;
  push_stat(L, n);
  return 1;
}

// Seconds since the cart started, counted in 60 Hz ticks.
int kn_time(lua_State *L) {
  lua_pushnumber(L, int32_t(int64_t(pstate.frame_ticks) * 65536 / 60));
  return 1;
}
