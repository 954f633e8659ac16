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
#include "storage/cart.h"
#include "storage/charset.h"

// Serves a cart's sound commands, button reads and the stat queries. Sound calls first end any
// pause left on the console's audio, then hand their checked arguments to the mixer. btn and btnp
// share one reader over two word arrays. stat narrows its index, shows the devkit notice where one
// is due and calls a handler from a table built at compile time; each handler must push exactly
// one value, because kn_stat reports one result. Indices 46 to 56 read the snapshot below, so they
// are as fresh as its last refresh, while 16 to 26 ask the mixer at the time of the call.
kirna_mixer_state audio_moment_cache[KIRNA_AUDIO_MOMENTS];

// One time is taken for all five reads, so the four channels and the music entry in slot 4
// describe the same moment. The states are copied by value and stay unchanged until the next
// refresh.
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
  // The flag is cleared last, so the held music and effects are gone before the audio moves again.
  cmusic_stop(nullptr, 0);
  brel_stop_all_sounds();
  brel_state.audio_paused = 0;
}

// The index of one of the running cart's effects, or -1.
int32_t sfx_index(const kirna_sfx *sfx) {
  // Effects are matched by address, so one that belongs to another cart in memory gives -1, just
  // as null does.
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
  // Mouse and keyboard share one shown flag: whichever is read first is named, and the other then
  // gets no notice.
  if (!devkit() || !pstate.running_is_cart || !pstate.running_cart_id[0] || pstate.devkit_notice_shown)
    return;
  show_message(n >= 32 ? "devkit mouse enabled" : "devkit keyboard enabled", 2000);
  pstate.devkit_notice_shown = 1;
}

// The memory in use in KiB as a 16.16 value: heap plus code overhead, at most
// 2 MiB.
int32_t memory_figure() {
  // The sum is made in 64 bits, so it cannot overflow before the cap is applied.
  const int64_t bytes = std::min<int64_t>(int64_t(pstate.lua_memory) + pstate.code_overhead, 0x200000);
  // A KiB is 65536 in 16.16, so a byte is 65536 / 1024 = 64: 1536 bytes give 98304, which is 1.5.
  // The cap gives 2048.0, well inside 32 bits, and a negative sum counts as 0.
  return int32_t(std::max<int64_t>(bytes, 0) * 64);
}

// The index is not checked: callers must pass 0 (year) to 5 (second), which the ranges 80..85 and
// 90..95 ensure by subtracting their first index.
int32_t datetime_field(int local, int index) {
  cdatetime when{};
  brel_get_datetime(&when, local);
  const int32_t fields[6] = {when.year, when.month, when.day, when.hour, when.minute, when.second};
  return fields[index];
}

// The first queued character, removed from the queue; -1 when it is empty.
int32_t take_typed_key() {
  if (pstate.typed_key_count < 1) return -1;
  // The count is held to the queue's size, so the shift below cannot read past its end.
  const int32_t count = std::min<int32_t>(pstate.typed_key_count, sizeof pstate.typed_key_queue);
  const int32_t c = pstate.typed_key_queue[0];
  // The rest moves down one byte to keep the typing order: "abc" gives "a" and leaves "bc". The
  // areas overlap, hence memmove; with one character left nothing moves.
  std::memmove(pstate.typed_key_queue, pstate.typed_key_queue + 1, size_t(count - 1));
  pstate.typed_key_count = count - 1;
  return c;
}

// ---- stat(n) ------------------------------------------------------------------
// One handler per index 0..122: it pushes the result of stat(n, x at index 2).
// Indices outside the table give 0.

using stat_handler = void (*)(lua_State *L, int32_t n);

void stat_zero(lua_State *L, int32_t) { push_int(L, 0); }

// The mouse and keyboard devkit indices (the mouse's movement bits of 37
// among them); the first use shows a notice.
bool stat_shows_devkit_notice(int32_t n) { return n == 28 || (n >= 30 && n <= 39); }

// One more than the highest index. An entry placed beyond it does not compile, since the table is
// filled in a constant expression.
constexpr int32_t STAT_COUNT = 123;

constexpr auto make_stat_table() {
  struct table {
    stat_handler h[STAT_COUNT];
  } t{};
  // Every slot is filled first, so the gaps between the entries below, such as 27 or 40 to 45,
  // hold a callable handler and not null.
  for (stat_handler &h : t.h) h = stat_zero;
  // Both ends are included. The handler receives n and works out its own offset; it must capture
  // nothing, or it would not convert to a plain function pointer.
  auto range = [&t](int from, int to, stat_handler h) {
    for (int n = from; n <= to; n++) t.h[n] = h;
  };
  auto constant = [&t](int n, stat_handler h) { t.h[n] = h; };

  constant(0, [](lua_State *L, int32_t) {
    // A full collection comes first, so garbage is not counted; stat(99) gives the same figure
    // without collecting.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_pushnumber(L, memory_figure());
  });
  constant(1, [](lua_State *L, int32_t) {
    lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(0)));
  });
  constant(2, [](lua_State *L, int32_t) {
    lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(1)));
  });
  constant(3, [](lua_State *L, int32_t) { push_int(L, pstate.current_display); });
  constant(4, [](lua_State *L, int32_t) {
    // printh's clipboard text, back in console glyphs.
    char *glyphs = clip_text ? convert_escaped_to_glyphs(clip_text, nullptr) : nullptr;
    lua_pushstring(L, glyphs ? glyphs : "");
    // Lua has made its own copy of the string by now, so the converted block can be freed.
    brel_free(glyphs);
  });
  constant(5, [](lua_State *L, int32_t) { push_int(L, 35); });
  constant(6, [](lua_State *L, int32_t) { lua_pushstring(L, pstate.run_param); });
  constant(7, [](lua_State *L, int32_t) { push_int(L, pstate.fps); });
  constant(8, [](lua_State *L, int32_t) { push_int(L, pstate.target_fps); });
  constant(9, [](lua_State *L, int32_t) { push_int(L, brel_get_fps()); });
  constant(10, [](lua_State *L, int32_t) { push_int(L, pstate.fps_penalty); });
  constant(11, [](lua_State *L, int32_t) { push_int(L, get_number_of_displays()); });
  constant(12, [](lua_State *L, int32_t) { push_int(L, 23); });
  // 13 and 15 move apart by 4 for each unit the menu build returns: a result of 5 gives 39 here
  // and 88 at 15.
  constant(13, [](lua_State *L, int32_t) { push_int(L, 59 - 4 * build_paused_menu()); });
  constant(14, [](lua_State *L, int32_t) { push_int(L, 104); });
  constant(15, [](lua_State *L, int32_t) { push_int(L, 68 + 4 * build_paused_menu()); });
  range(16, 19, [](lua_State *L, int32_t n) {
    int32_t index = sfx_index(brel_get_kirna_channel_sfx(n - 16));
    // stat(17) asks channel 1, then channel 5. The second is also tried when the first plays an
    // effect that is not the running cart's.
    if (index < 0) index = sfx_index(brel_get_kirna_channel_sfx(n - 12));  // the paired music channel
    push_int(L, index);
  });
  range(20, 23, [](lua_State *L, int32_t n) {
    kirna_sfx *sfx = brel_get_kirna_channel_sfx(n - 20);
    // Here the paired channel is asked only when the first has no effect at all.
    if (!sfx) sfx = brel_get_kirna_channel_sfx(n - 16);
    push_int(L, sfx ? brel_get_sfx_playing_note(sfx) : -1);
  });
  constant(
      24, [](lua_State *L, int32_t) { push_int(L, brel_music_is_playing() ? brel_get_song_pattern() : -1); });
  constant(25, [](lua_State *L, int32_t) {
    push_int(L, brel_music_is_playing() ? brel_get_pattern_advance_count() : -1);
  });
  constant(26, [](lua_State *L, int32_t) {
    push_int(L, brel_music_is_playing() ? brel_get_kirna_song_ticks() : -1);
  });
  // The result's type varies: false with the devkit off, a boolean for a numeric x, and the number
  // 0 when x is not a number.
  constant(28, [](lua_State *L, int32_t) {
    if (!devkit()) {
      lua_pushboolean(L, 0);
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
      lua_pushboolean(L, brel_get_key_state(arg_int(L, 2)) != 0);
    } else {
      push_int(L, 0);
    }
  });
  constant(29, [](lua_State *L, int32_t) { push_int(L, brel_count_joysticks()); });
  constant(30, [](lua_State *L, int32_t) { lua_pushboolean(L, devkit() && pstate.typed_key_count > 0); });
  constant(31, [](lua_State *L, int32_t) {
    // With the devkit off the queue is left alone, so its characters are still there once it is
    // on.
    const int32_t c = devkit() ? take_typed_key() : -1;
    const char text = char(c);
    // The length is given explicitly, so a zero byte arrives as a one-character string and an
    // empty queue as "".
    lua_pushlstring(L, &text, c < 0 ? 0 : 1);
  });
  range(32, 34, [](lua_State *L, int32_t n) {
    int32_t mouse[3] = {0, 0, 0};
    if (devkit()) brel_get_mouse(&mouse[0], &mouse[1], &mouse[2]);
    push_int(L, mouse[n - 32]);
  });
  constant(35, [](lua_State *L, int32_t) { push_int(L, devkit() ? pstate.button_state.mouse_wheel_x : 0); });
  constant(36, [](lua_State *L, int32_t) { push_int(L, devkit() ? pstate.button_state.mouse_wheel_y : 0); });
  constant(37, [](lua_State *L, int32_t) {
    push_int(L, pstate.draw_state.mouse_activity);
    // Reading clears the bits, so a second read with no movement between gives 0. Unlike its
    // neighbours this index does not need the devkit bit.
    pstate.draw_state.mouse_activity = 0;
  });
  range(38, 39, [](lua_State *L, int32_t n) {
    const button_state &bs = pstate.button_state;
    // Both bit 0 and bit 2 are needed: a poke of 5 turns relative movement on, while 1 or 4 alone
    // gives 0.
    const bool relative = devkit() && (kirna_peek(&pstate, pstate.ram_cart, 0x5F2D) & 4);
    push_int(L, !relative ? 0 : n == 38 ? bs.mouse_rel_x : bs.mouse_rel_y);
  });
  range(46, 49, [](lua_State *L, int32_t n) { push_int(L, sfx_index(audio_moment_cache[n - 46].sfx)); });
  range(50, 53, [](lua_State *L, int32_t n) {
    const kirna_mixer_state &m = audio_moment_cache[n - 50];
    push_int(L, m.sfx ? m.note : -1);
  });
  range(54, 56, [](lua_State *L, int32_t n) {
    const kirna_mixer_state &m = audio_moment_cache[4];
    // With no effect in the music slot these give 0, not the -1 that 24 to 26 give without music.
    push_int(L, !m.sfx ? 0 : n == 54 ? m.pattern : n == 55 ? m.pattern_count : m.tick_pos);
  });
  constant(57, [](lua_State *L, int32_t) { lua_pushboolean(L, brel_music_is_playing()); });
  range(64, 71, [](lua_State *L, int32_t) { lua_pushnil(L); });
  range(80, 85, [](lua_State *L, int32_t n) { push_int(L, datetime_field(0, n - 80)); });
  range(90, 95, [](lua_State *L, int32_t n) { push_int(L, datetime_field(1, n - 90)); });
  constant(99, [](lua_State *L, int32_t) { lua_pushnumber(L, memory_figure()); });
  constant(100, [](lua_State *L, int32_t) {
    if (const char *label = get_run_chain_label()) lua_pushstring(L, label);
    else lua_pushnil(L);
  });
  constant(101, [](lua_State *L, int32_t) {
    if (pstate.running_cart_id[0] && pstate.running_is_cart) {
      lua_pushstring(L, pstate.running_cart_id);
    } else {
      lua_pushnil(L);
    }
  });
  constant(103, [](lua_State *L, int32_t) { lua_pushstring(L, pstate.running_cart_hash); });
  constant(104, [](lua_State *L, int32_t) { lua_pushboolean(L, 0); });
  constant(106, [](lua_State *L, int32_t) {
    char joined[sizeof pstate.run_param + KIRNA_HASH];
    const int length =
        std::snprintf(joined, sizeof joined, "%s%s", pstate.run_param, pstate.running_cart_hash);
    char digest[41];
    // snprintf returns the length it wanted, not what it wrote, so the hash is limited to the
    // bytes that fit.
    brel_sha1(joined, std::min<int>(length, int(sizeof joined) - 1), digest);
    lua_pushstring(L, digest);
  });
  constant(107, [](lua_State *L, int32_t) { push_int(L, pstate.download_result); });
  constant(108, [](lua_State *L, int32_t) {
    // Relaxed order is enough: only the number is reported, and no other memory is read on the
    // strength of it.
    push_int(L, __atomic_load_n(&serial_sound_buffer_pos, __ATOMIC_RELAXED));
  });
  constant(109, [](lua_State *L, int32_t) { push_int(L, cconfig.mix_buffer_size / 4); });
  constant(110, [](lua_State *L, int32_t) { lua_pushboolean(L, pstate.frame_step_mode != 0); });
  constant(120, [](lua_State *L, int32_t) { lua_pushboolean(L, get_serial_file_remaining() > 0); });
  constant(121, [](lua_State *L, int32_t) { lua_pushboolean(L, get_serial_image_file_remaining() > 0); });
  constant(122, [](lua_State *L, int32_t) { lua_pushboolean(L, 0); });
  return t;
}
constexpr auto stat_table = make_stat_table();

void push_stat(lua_State *L, int32_t n) {
  if (stat_shows_devkit_notice(n)) devkit_notice(n);
  const stat_handler h = n >= 0 && n < STAT_COUNT ? stat_table.h[n] : stat_zero;
  h(L, n);
}

// btn and btnp over their word array.
int read_button_words(lua_State *L, const int32_t (&words)[KIRNA_PLAYERS][KIRNA_BUTTONS]) {
  pstate.buttons_read = 1;
  const int nargs = lua_gettop(L);
  if (nargs == 0) {
    // Without arguments the first two players are packed into one number, player 0 from bit 0 and
    // player 1 from bit 8: button 4 of player 1 is bit 12, or 4096. This form spends no cycles
    // here.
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
  // The unsigned cast turns a negative player into a huge one, so a single test refuses both ends.
  if (uint32_t(p) >= KIRNA_PLAYERS) {
    lua_pushboolean(L, 0);
    return 1;
  }
  // Unlike the player, a button out of range is clamped: -1 reads button 0.
  const int32_t b = std::clamp<int32_t>(arg_int(L, 1), 0, KIRNA_BUTTONS - 1);
  lua_pushboolean(L, words[p][b] != 0);
  return 1;
}

}  // namespace

// ---- Handlers ---------------------------------------------------------------------

int kn_sfx(lua_State *L) {
  // This comes before the argument checks, so even a bare sfx() ends the console's pause.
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
  // An effect that is already sounding is stopped first, so it restarts and does not sound twice.
  brel_stop_sfx(sfx);
  brel_play_sfx_ex(sfx, std::clamp<int32_t>(offset, 0, 31), length, cart, channel);
  // Only starting an effect is charged; the stop and release paths return earlier.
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
    // Only -1 stops the music; any other negative is clamped, so music(-5) starts pattern 0.
    brel_play_kirna_song(pstate.ram_cart, std::clamp<int32_t>(n, 0, KIRNA_PATTERNS - 1), fade);
    brel_store_audio_register(&pstate.music_channel_mask, mask);
  }
  spend_cpu(16);
  return 0;
}

int kn_btn(lua_State *L) { return read_button_words(L, pstate.button_state.button_held); }
int kn_btnp(lua_State *L) { return read_button_words(L, pstate.button_state.btnp); }

int kn_stat(lua_State *L) {
  spend_cpu(16);
  // Without an argument this is stat(1). The index wraps to a signed 16-bit value, so 65543 would
  // be read as 7.
  const int32_t n = lua_gettop(L) ? int32_t(int16_t(uint16_t(arg_int(L, 1)))) : 1;
  push_stat(L, n);
  return 1;
}

// Seconds since the cart started, counted in 60 Hz ticks.
int kn_time(lua_State *L) {
  // The product needs 64 bits. 90 ticks give 98304, or 1.5 seconds; at 32768 seconds the 16.16
  // result wraps to negative.
  lua_pushnumber(L, int32_t(int64_t(pstate.frame_ticks) * 65536 / 60));
  return 1;
}
