// The mixer on the audio thread: renders the sixteen channels tick by tick,
// applies the effect registers (half rate, echo, bit crush, low-pass), sums
// the channels with a soft clip, applies the master volume, writes the device
// format, hands the buffer to the post-mix hook and records it on request. It
// also keeps, per channel, what each tick of the last pass played, so that
// the main thread can tell which note is being heard now.
//
// The callback never allocates, never locks and never waits: every buffer is
// fixed, and the main thread changes the channels only under the audio lock,
// which keeps the callback out.
#include <algorithm>
#include <cstring>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "sound/mixer.h"
#include "sound/xm.h"

mixer_channel ms0[MIX_CHANNELS];
int32_t advanced_pattern = 0;
int32_t last_callback_len = 0;

namespace {

brel_post_mix_func brel_post_mix_func_ptr = nullptr;

// The console's registers; they read 0 until the console points them at its
// machine record.
int32_t no_registers[5];
int32_t *fx_words = no_registers;
int32_t *mask_word = no_registers + 4;

// The recording buffer: made once, kept for the process.
constexpr int32_t RECORD_BYTES = 352000;
cbuffer *record_buffer = nullptr;

template <typename T>
T load(const T &word) {
  return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

inline int16_t soft_clip(int32_t s) {
  if (s > 24575) return int16_t((s - 24576) / 5 + 24576);
  if (s < -24575) return int16_t((s + 24576) / 5 - 24576);
  return int16_t(s);
}

void add_history_record(mixer_channel *c) {
  if (c->history_count >= HISTORY_RECORDS) return;
  kirna_mixer_state &h = c->history[c->history_count++];
  h.tick_pos = c->tick_pos;
  h.sfx = c->sfx;
  h.note = c->sfx ? c->tick_pos / sfx_speed(c->sfx) : 0;
  h.pattern = c->pattern;
  h.pattern_count = brel_state.pattern_advance_count;
}

// Echo and low-pass levels of the next tick, from the sfx flags, the
// instrument flags of the last tick and the registers of the channel's lane.
void derive_tick_levels(mixer_channel *c) {
  const int lane = c->console_index & 3;
  const int32_t F = c->sfx ? c->sfx->filter_flags : 0;
  const int32_t G = c->osc.inst_flags;
  int32_t echo = std::max(((F >> 3) / 3) % 3, ((G >> 3) / 3) % 3);
  const int32_t fx1 = audio_fx_register(1), fx3 = audio_fx_register(3);
  if (fx1 & (16 << lane)) echo = std::max(echo, 1);
  if (fx1 & (1 << lane)) echo = 2;
  c->echo_level = echo;
  static constexpr int32_t lowpass_of_digit[3] = {0, 8, 12};
  int32_t level = lowpass_of_digit[std::max(((F >> 3) / 9) % 3, ((G >> 3) / 9) % 3)];
  const bool low = fx3 & (16 << lane), high = fx3 & (1 << lane);
  if (low) level = std::max(level, 8);
  if (high) level = 12;
  if (low && high) level = 15;
  c->lowpass_level = level;
}

void crush_and_filter(mixer_channel *c, int16_t previous) {
  const int lane = c->console_index & 3;
  const int32_t fx2 = audio_fx_register(2);
  int16_t *t = c->tick;
  if (fx2 & (1 << lane)) {
    for (int i = 0; i < TICK_SAMPLES; i++) t[i] = int16_t(t[i] >= 0 ? t[i] & 0xF000 : -((-t[i]) & 0xF000));
  } else if (fx2 & (16 << lane)) {
    for (int i = 0; i < TICK_SAMPLES; i++) t[i] = int16_t(t[i] & 0xF007);
  }
  const int32_t k = c->lowpass_level;
  if (k > 0) {
    int32_t last = previous;
    for (int i = 0; i < TICK_SAMPLES; i++) {
      last = (k * last + (16 - k) * t[i]) / 16;
      t[i] = int16_t(last);
    }
  }
}

int32_t device_channels() {
  return brel_state.audio_requested.channels > 0 ? brel_state.audio_requested.channels : 1;
}
int32_t device_freq() {
  return brel_state.audio_requested.freq > 0 ? brel_state.audio_requested.freq : 22050;
}

// Renders n samples of the channel's effects into out, a tick at a time: the
// rest of the last tick first, then whole new ticks.
void mix_sfx_channel(mixer_channel *c, int n) {
  c->history_prev_t = c->history_t;
  const int32_t d = 1000 * (2 * n / (2 * device_channels())) / device_freq();
  const int32_t now = brel_get_time();
  const int32_t t = int32_t((3 * (int64_t(c->history_t) + d) + now) / 4);
  c->history_t = t < now - 199 ? now - 200 : t;
  c->history_count = 0;
  std::memset(c->history, 0, sizeof c->history);

  int filled = 0;
  if (c->tick_read < TICK_SAMPLES) {
    const int k = std::min(n, TICK_SAMPLES - c->tick_read);
    std::memcpy(c->out, c->tick + c->tick_read, sizeof(int16_t) * k);
    c->tick_read += k;
    filled = k;
  }
  while (filled < n) {
    add_history_record(c);
    derive_tick_levels(c);
    const int16_t previous = c->tick[TICK_SAMPLES - 1];
    mix_sfx_tick(c, c->tick);
    crush_and_filter(c, previous);
    std::memcpy(c->ring[c->ring_index], c->tick, sizeof c->tick);
    c->ring_index = (c->ring_index + 1) & 7;
    const int k = std::min(n - filled, TICK_SAMPLES);
    std::memcpy(c->out + filled, c->tick, sizeof(int16_t) * k);
    c->tick_read = k;
    filled += k;
  }
  add_history_record(c);
}

// A PCM sound attached to the channel plays over what the effects rendered.
void mix_sound(mixer_channel *c, int n) {
  int filled = 0;
  while (filled < n && c->sound) {
    csound *sound = c->sound;
    const int32_t count = sound->bits == 16 && sound->play_data ? sound->samples : 0;
    const int k = std::min(n - filled, count - c->sound_cursor);
    if (k < 1) {
      if (c->sound_cursor >= count) clear_mixer_channel(c);
      return;
    }
    std::memcpy(c->out + filled, sound->play_data + 2 * size_t(c->sound_cursor), sizeof(int16_t) * k);
    c->sound_cursor += k;
    filled += k;
    if (sound->loop && c->sound_cursor >= count) c->sound_cursor = 0;
  }
}

void update_mix_channel(mixer_channel *c, int n) {
  std::memset(c->out, 0, sizeof(int16_t) * std::min(n + 1, MIX_BUFFER));
  if (audio_fx_register(0) & (1 << (c->console_index & 3))) {
    // Half rate: every sample twice, an octave lower at half speed.
    mix_sfx_channel(c, n / 2 + 1);
    for (int i = n - 1; i >= 0; i--) c->out[i] = c->out[i / 2];
  } else {
    mix_sfx_channel(c, n);
  }
  if (!c->sound && !c->sfx && !c->is_music) return;
  mix_sound(c, n);
}

void write_device_format(uint8_t *stream, int offset, int n) {
  const int16_t *mix = ms0[0].out;
  const int32_t freq = brel_state.audio_requested.freq, channels = brel_state.audio_requested.channels;
  if (freq == 22050 && channels == 1) {
    uint8_t *o = stream + 2 * offset;
    for (int i = 0; i < n; i++) {
      o[2 * i] = uint8_t(uint16_t(mix[i]));
      o[2 * i + 1] = uint8_t(uint16_t(mix[i]) >> 8);
    }
  } else if (freq == 44100 && channels == 2) {
    uint8_t *o = stream + 8 * offset;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < 4; j++) {
        o[8 * i + 2 * j] = uint8_t(uint16_t(mix[i]));
        o[8 * i + 2 * j + 1] = uint8_t(uint16_t(mix[i]) >> 8);
      }
  }
}

}  // namespace

int32_t audio_fx_register(int index) { return load(fx_words[index & 3]) & 0xFF; }
int32_t music_mask_register() { return load(*mask_word); }
int32_t console_audio_mode() { return load(cconfig.console_audio); }

void brel_set_audio_registers(int32_t *audio_fx, int32_t *music_channel_mask) {
  brel_lock_audio();
  fx_words = audio_fx ? audio_fx : no_registers;
  mask_word = music_channel_mask ? music_channel_mask : no_registers + 4;
  brel_unlock_audio();
}

void brel_set_post_mix_func(brel_post_mix_func fn) {
  brel_lock_audio();
  brel_post_mix_func_ptr = fn;
  brel_unlock_audio();
}

void mix_down(int16_t *dst, const int16_t *src, int n) {
  for (int i = 0; i < n; i++) dst[i] = soft_clip(int32_t(dst[i]) + src[i]);
}

void clear_mixer_channel(mixer_channel *c) {
  c->sound = nullptr;
  c->song = nullptr;
  c->sfx = nullptr;
  c->is_music = 0;
  c->loop_hold = 0;
}

void brel_clear_mixer() {
  std::memset(ms0, 0, sizeof ms0);
  xm_playstate *ps = brel_get_xm_playstate();
  ps->module = nullptr;
  ps->playing = 0;
}

void mix_channels(int n) {
  for (mixer_channel &c : ms0) update_mix_channel(&c, n);

  const bool console = console_audio_mode() == 1;
  if (console) {
    // An effect silences the music of its lane for the whole pass.
    for (int i = 0; i < 4; i++)
      if (ms0[i].sfx) std::memset(ms0[4 + i].out, 0, sizeof(int16_t) * n);
  }
  const int count = console ? 8 : MIX_CHANNELS;
  for (int step = 2; step <= count; step *= 2)
    for (int g = 0; g < count; g += step) {
      int16_t *a = ms0[g].out;
      const int16_t *b = ms0[g + step / 2].out;
      mix_down(a, b, n);
    }

  // The stored volume may be anything an option or the configuration gave:
  // above 256 the product would wrap and flip the sign of loud samples.
  const int32_t volume = std::clamp<int32_t>(load(cconfig.sound_volume), 0, 256);
  if (volume != 256) {
    int16_t *a = ms0[0].out;
    for (int i = 0; i < n; i++) a[i] = int16_t((int32_t(a[i]) * volume) >> 8);
  }
  mix_in_xm(ms0[0].out, n);
}

void brel_mixer_callback(void *userdata, uint8_t *stream, int len) {
  (void)userdata;
  if (len <= 0) return;
  const bool held = load(brel_state.paused) || load(brel_state.audio_paused);
  const bool format_differs = brel_state.audio_obtained.freq != brel_state.audio_requested.freq ||
                              brel_state.audio_obtained.channels != brel_state.audio_requested.channels;
  const int32_t freq = brel_state.audio_requested.freq, channels = brel_state.audio_requested.channels;
  const bool known_format = (freq == 22050 && channels == 1) || (freq == 44100 && channels == 2);
  if (held || format_differs || !known_format) {
    // Paused, or a format the mixer does not write: silence, and no channel
    // moves on.
    std::memset(stream, 0, size_t(len));
    return;
  }
  int n = len / (2 * channels);
  if (freq == 44100) n /= 2;
  advanced_pattern = 0;
  // A device buffer longer than the channel buffers is mixed in parts.
  for (int done = 0; done < n;) {
    const int part = std::min(n - done, MIX_BUFFER);
    last_callback_len = part * 2 * channels * (freq == 44100 ? 2 : 1);
    mix_channels(part);
    write_device_format(stream, done, part);
    done += part;
  }
  // Bytes past the last whole frame stay silent.
  const int written = n * 2 * channels * (freq == 44100 ? 2 : 1);
  if (written < len) std::memset(stream + written, 0, size_t(len - written));
  if (advanced_pattern) brel_state.pattern_advance_count++;

  if (brel_post_mix_func_ptr) brel_post_mix_func_ptr(reinterpret_cast<int16_t *>(stream), len / 2, len);

  cbuffer *record = brel_state.audio_record;
  if (record && freq == 22050 && channels == 1 && n >= 1) {
    // The recording stops growing when its buffer is full: the callback never
    // allocates.
    const int32_t room = (record->capacity - record->position) / 2;
    const int32_t k = std::min(n, room);
    if (k > 0) brel_fwrite(stream, 2, k, record);
  }
}

void brel_audio_rec() {
  brel_lock_audio();
  if (!record_buffer) record_buffer = brel_create_buffer(RECORD_BYTES);
  if (record_buffer) {
    record_buffer->length = 0;
    record_buffer->position = 0;
    brel_state.audio_record = record_buffer;
  }
  brel_unlock_audio();
}

cbuffer *brel_audio_end() {
  brel_lock_audio();
  brel_state.audio_record = nullptr;
  brel_unlock_audio();
  return record_buffer;
}

const kirna_mixer_state *brel_get_kirna_mixer_state(int32_t channel, int32_t time_ms) {
  static kirna_mixer_state hist0;
  brel_lock_audio();
  hist0 = kirna_mixer_state{};
  const mixer_channel *c = nullptr;
  if (channel == -1) {
    for (const mixer_channel &m : ms0)
      if (m.sfx && m.is_music && m.history_count > 0) {
        c = &m;
        break;
      }
  } else if (channel >= 0 && channel < MIX_CHANNELS && ms0[channel].history_count >= 1) {
    c = &ms0[channel];
  }
  if (c) {
    const int32_t frames = last_callback_len / (2 * device_channels());
    // A pass shorter than a millisecond counts as one.
    const int64_t d = std::max<int64_t>(int64_t(frames) * 1000 / device_freq(), 1);
    const int64_t last = c->history_count - 1;
    const int64_t i = std::max<int64_t>(int64_t(time_ms) - c->history_t, 0) * last / d;
    hist0 = c->history[std::clamp<int64_t>(i, 0, last)];
  }
  brel_unlock_audio();
  return &hist0;
}
