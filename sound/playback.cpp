// Sound-effect and music playback on the main thread: choosing a channel for
// an effect (with the console's rules for sharing four lanes between effects
// and music), starting a song on the four music channels, the music fade, and
// the questions the script API and the shell ask. Every operation that
// touches a channel holds the audio lock for its whole duration; the lock
// nests, so the operations call each other freely.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/text.h"
#include "engine/video.h"
#include "sound/mixer.h"
#include "sound/xm.h"

// Starts and stops effects and songs by writing the channel records in ms0, which mix_sfx_tick
// then advances tick by tick. Songs take channels 4..7; an effect without a named channel gets one
// of 0..3 in audio mode 1 and of 8..15 otherwise. The fade level fade_vol runs from fade0 to fade1
// over fade_len, measured from fade_start_t, with 0x10000 as full. It serves songs and modules
// alike, and moves when brel_update_music_fading is called.
int32_t fade_vol = 0, fade0 = 0, fade1 = 0, fade_len = 0, fade_start_t = 0;

namespace {

// Holds the audio lock for a scope.
struct audio_lock {
  audio_lock() { brel_lock_audio(); }
  ~audio_lock() { brel_unlock_audio(); }
  audio_lock(const audio_lock &) = delete;
  audio_lock &operator=(const audio_lock &) = delete;
};

bool busy(const mixer_channel &c) { return c.sound || c.sfx || c.is_music; }
// Unlike busy, this also accepts a music channel whose lane has no sfx in the present pattern.
bool idle(const mixer_channel &c) { return !c.sound && !c.sfx; }

int32_t saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The channel an effect gets when none is named, or -1.
int32_t choose_channel() {
  if (console_audio_mode() != 1) {
    for (int32_t i = 8; i < MIX_CHANNELS; i++)
      if (!busy(ms0[i])) return i;
    // Only effects can be replaced here, not PCM sounds; on equal speeds the lower channel loses
    // its effect.
    int32_t best = -1;
    for (int32_t i = 8; i < MIX_CHANNELS; i++)
      if (ms0[i].sfx && !ms0[i].is_music && (best < 0 || ms0[i].sfx->speed < ms0[best].sfx->speed)) best = i;
    return best;
  }
  const int32_t mask = music_mask_register();
  auto reserved = [&](int32_t i) { return (mask >> i) & 1; };
  // Lane i pairs effect channel i with music channel 4 + i. The three passes prefer a lane with
  // both free, then one whose music is silent, then one whose music sounds; the last two skip
  // lanes the mask reserves.
  for (int32_t i = 0; i < 4; i++)
    if (!busy(ms0[i]) && !busy(ms0[4 + i])) return i;
  for (int32_t i = 0; i < 4; i++)
    if (!busy(ms0[i]) && idle(ms0[4 + i]) && !reserved(i)) return i;
  for (int32_t i = 0; i < 4; i++)
    if (!busy(ms0[i]) && !reserved(i)) return i;
  // Steal from the effect of the lowest speed value; on equal speeds the
  // higher channel. A lane the music reserves and plays on is kept.
  int32_t best = -1;
  for (int32_t i = 0; i < 4; i++) {
    if (!ms0[i].sfx || (reserved(i) && busy(ms0[4 + i]))) continue;
    if (best < 0 || ms0[i].sfx->speed <= ms0[best].sfx->speed) best = i;
  }
  return best;
}

}  // namespace

kirna_sfx *pattern_lane_sfx(kirna_cart *cart, int32_t id) {
  return id >= 0 && id < KIRNA_SFX ? &cart->sfx[id] : nullptr;
}

// The first lane that doesn't loop sets the length, even if another lane is longer: 10 notes at
// speed 16 give 160 ticks. If all valid lanes loop, the slowest one's full note count decides. 0
// means there is nothing to play.
int32_t get_pattern_ticks_length(const kirna_cart *cart, int32_t pattern) {
  if (!cart || pattern < 0 || pattern >= KIRNA_PATTERNS) return 0;
  int32_t longest = 0;
  for (int32_t id : cart->pattern[pattern].channel) {
    if (id < 0 || id >= KIRNA_SFX) continue;
    const kirna_sfx *sfx = &cart->sfx[id];
    if (!sfx_loops(sfx)) return sfx_length_notes(sfx) * sfx_speed(sfx);
    longest = std::max(longest, KIRNA_SFX_NOTES * sfx_speed(sfx));
  }
  return longest;
}

int32_t brel_play_sfx_ex(kirna_sfx *sfx, int32_t start, int32_t count, kirna_cart *cart, int32_t channel) {
  if (channel < -1 || channel >= MIX_CHANNELS) return -1;
  audio_lock lock;
  if (!sfx) {
    if (channel >= 0) {
      clear_mixer_channel(&ms0[channel]);
    } else {
      // In audio mode 1 this spares the song on channels 4..7.
      const int32_t last = console_audio_mode() == 1 ? 4 : MIX_CHANNELS;
      for (int32_t i = 0; i < last; i++) clear_mixer_channel(&ms0[i]);
    }
    return -1;
  }
  if (channel < 0) channel = choose_channel();
  if (channel < 0) return -1;
  mixer_channel &c = ms0[channel];
  const int32_t s = sfx_speed(sfx);
  c.sfx = sfx;
  c.console_index = channel & 3;
  // start and count are in notes, the channel counts ticks: note 4 at speed 16 is tick 64.
  c.tick_pos = saturate(int64_t(start) * s);
  // mix_sfx_tick counts this down and ends the effect at exactly 0. A negative value starts below
  // that, so the effect's own length or loop decides instead.
  c.end_count = count == 0 ? -s : saturate(int64_t(count) * s);
  c.song = cart;
  c.is_music = 0;
  c.loop_hold = 1;
  return channel;
}

int32_t brel_play_sfx(kirna_sfx *sfx, kirna_cart *cart) {
  if (!sfx) return -1;
  // Clears the channels that still hold this sfx, so a repeated call restarts it instead of
  // layering it.
  brel_stop_sfx(sfx);
  return brel_play_sfx_ex(sfx, 0, sfx_loops(sfx) ? -1 : sfx_length_notes(sfx), cart, -1);
}

void brel_stop_sfx(kirna_sfx *sfx) {
  if (!sfx) return;
  audio_lock lock;
  for (mixer_channel &c : ms0)
    if (c.sfx == sfx) clear_mixer_channel(&c);
}

// With loop_hold at 0, mix_sfx_tick lets the position run past loop_end instead of jumping back to
// loop_start. Channel -1 releases all channels.
void brel_release_looping_kirna_channel(int32_t channel) {
  if (channel < -1 || channel >= MIX_CHANNELS) return;
  audio_lock lock;
  if (channel >= 0) {
    ms0[channel].loop_hold = 0;
  } else {
    for (mixer_channel &c : ms0) c.loop_hold = 0;
  }
}

void brel_stop_all_sounds() {
  audio_lock lock;
  for (mixer_channel &c : ms0) clear_mixer_channel(&c);
}

void brel_stop_kirna_song(kirna_cart *cart) {
  audio_lock lock;
  for (mixer_channel &c : ms0) {
    if (c.is_music && (!cart || c.song == cart)) {
      clear_mixer_channel(&c);
    } else if (cart && c.song == cart && !c.sfx) {
      // A finished effect keeps its owner; the owner may be going away.
      c.song = nullptr;
    }
  }
}

void brel_play_kirna_song(kirna_cart *cart, int32_t pattern, int32_t fade_ms) {
  audio_lock lock;
  // This comes before the checks, so an invalid or empty pattern still stops the cart's song, and
  // a null cart stops every song.
  brel_stop_kirna_song(cart);
  if (!cart || pattern < 0 || pattern >= KIRNA_PATTERNS) return;
  const int32_t length = get_pattern_ticks_length(cart, pattern);
  if (length == 0) return;
  brel_state.pattern_advance_count = 0;
  brel_state.song_pattern = pattern;
  for (int32_t k = 0; k < 4; k++) {
    const int32_t id = cart->pattern[pattern].channel[k];
    // An empty lane needs a channel too, as it counts ticks and moves to the next pattern with the
    // others. The clamped id gets the channel set up; the real sfx, or null for silence, replaces
    // it below before the lock is released.
    const int32_t ch = brel_play_sfx_ex(&cart->sfx[std::clamp(id, 0, KIRNA_SFX - 1)], 0, 32, cart, 4 + k);
    if (ch < 0) continue;
    mixer_channel &c = ms0[ch];
    c.sfx = pattern_lane_sfx(cart, id);
    c.is_music = 1;
    c.pattern = pattern;
    c.song = cart;
    c.console_index = k;
    // All lanes get the same count, whatever their own speeds, so they change pattern on the same
    // tick.
    c.end_count = length;
    c.history_count = 0;
  }
  fade_len = fade_ms;
  fade_start_t = brel_get_time();
  fade0 = 0;
  fade1 = 0x10000;
  brel_update_music_fading();
}

int brel_update_music_fading() {
  audio_lock lock;
  if (fade_vol == fade1) {
    if (fade_vol != 0) return 0;
  } else if (fade_len <= 0) {
    fade_vol = fade1;
  } else {
    const int64_t t = int64_t(brel_get_time()) - fade_start_t;
    if (t < fade_len) {
      // Fading out from 0x10000 over 1000 ms, t = 250 gives 0xC000, three quarters. The clamp
      // keeps the level in range should the clock step back.
      const int64_t level = ((fade_len - t) * fade0 + t * fade1) / fade_len;
      fade_vol = int32_t(std::clamp<int64_t>(level, 0, 0x10000));
      return 0;
    }
    fade_vol = fade1;
  }
  // Also reached when the level and its target were both 0 already, so a stop at zero volume takes
  // effect at once.
  if (fade_vol == 0) {
    brel_get_xm_playstate()->playing = 0;
    brel_stop_kirna_song(nullptr);
  }
  return 0;
}

// Fades out whatever plays, module or song, whichever handle is passed. Starting at the present
// level avoids a jump when a fade-in is cut short; a fade_ms of 0 or less stops at once.
void cmusic_stop(cmusic *music, int fade_ms) {
  (void)music;
  audio_lock lock;
  fade0 = fade_vol;
  fade1 = 0;
  fade_start_t = brel_get_time();
  fade_len = fade_ms;
  brel_update_music_fading();
}

int32_t brel_get_sfx_playing_note(kirna_sfx *sfx) {
  if (!sfx) return -1;
  audio_lock lock;
  for (const mixer_channel &c : ms0)
    if (c.sfx == sfx) return c.tick_pos / sfx_speed(sfx);
  return -1;
}

// The answer is a snapshot: the audio thread may end the effect as soon as the lock is released.
kirna_sfx *brel_get_kirna_channel_sfx(int32_t channel) {
  if (channel < 0 || channel >= MIX_CHANNELS) return nullptr;
  audio_lock lock;
  return ms0[channel].sfx;
}

int32_t brel_get_kirna_song_ticks() {
  audio_lock lock;
  int32_t ticks = 0;
  // A looping lane jumps back to its loop start, so the furthest lane tells the time best.
  for (const mixer_channel &c : ms0)
    if (c.sfx && c.is_music) ticks = std::max(ticks, c.tick_pos);
  return ticks;
}

int32_t brel_music_is_playing() {
  audio_lock lock;
  for (const mixer_channel &c : ms0)
    if (c.is_music && c.song) return c.pattern != -1;
  // With no song on the channels the module decides; level and target both 0 mean it has faded
  // out.
  const xm_playstate *ps = brel_get_xm_playstate();
  return brel_current_music && ps->module && (fade_vol || fade1) && ps->playing;
}

int32_t brel_get_song_pattern() {
  audio_lock lock;
  return brel_state.song_pattern;
}

int32_t brel_get_pattern_advance_count() {
  audio_lock lock;
  return brel_state.pattern_advance_count;
}

// ---- Queries with no caller in the player ----------------------------------------

int32_t brel_sfx_is_playing(kirna_sfx *sfx) {
  if (!sfx) return 0;
  audio_lock lock;
  for (const mixer_channel &c : ms0)
    if (c.sfx == sfx) return 1;
  return 0;
}

// Returns the pattern number, not a flag: 0 is a playing song, and -1 means none.
int32_t brel_kirna_song_is_playing(kirna_cart *cart) {
  audio_lock lock;
  for (const mixer_channel &c : ms0)
    if (c.is_music && c.song && (!cart || c.song == cart)) return c.pattern;
  return -1;
}

int32_t brel_any_sound_is_playing() {
  audio_lock lock;
  for (const mixer_channel &c : ms0)
    if (c.sfx || c.sound) return 1;
  return 0;
}

int32_t brel_music_get_fading_state() {
  audio_lock lock;
  bool song = false;
  for (const mixer_channel &c : ms0) song |= c.is_music && c.song;
  if (!song && !brel_get_xm_playstate()->playing) return 0;
  // 1 means rising and 2 falling to silence; a steady level gives 0.
  if (fade1 > 0 && fade_vol < fade1) return 1;
  if (fade_vol >= 1 && fade1 == 0) return 2;
  return 0;
}

void debug_kirna_channels() {
  if (!brel_back_page) return;
  audio_lock lock;
  for (int32_t i = 0; i < MIX_CHANNELS; i++) {
    const mixer_channel &c = ms0[i];
    char line[64];
    // P marks a busy channel, S one that belongs to the music.
    std::snprintf(line, sizeof line, "chan %d %c %c %d", int(i), busy(c) ? 'P' : '-', c.is_music ? 'S' : '-',
                  int(c.end_count));
    brel_draw_text(brel_back_page, line, brel_font2, 0, 8 * i);
  }
}
