// Oscillators: a pitch's phase step, and the sample renderer that draws one
// channel's oscillator record in one of eight waveforms with its echo. Runs
// on the audio thread; integer arithmetic on fixed buffers only.
#include <algorithm>
#include <cstdint>

#include "sound/mixer.h"

brel_rng audio_rng = {0x01234567, 0xDEADBEEF};

namespace {

// The octave that holds pitches 36..47, plus the next C (Hz).
constexpr int32_t note_dx[13] = {523, 554, 587, 622, 659, 698, 740, 784, 831, 880, 932, 984, 1046};

int32_t random_below(int32_t n) { return int32_t(brel_rng_random(&audio_rng, uint32_t(n))); }

// A triangle, -16384..16383.
inline int32_t tri(int32_t x) { return (x & 0x8000) ? 49152 - x : x - 16384; }

// A ramp that falls back over the last eighth of the cycle.
inline int32_t ramp(int32_t x) { return x < 57344 ? (6143 * x) / 14336 : (6143 * (65535 - x)) / 2048; }

// Waveform 0's alternative shape: a flattened triangle with a ramp on top.
inline int32_t alt_tri(int32_t x) { return ((tri(x) * 3) / 4) * 3 + ramp(x); }

// Waveform 1: a rising ramp from -12286.
inline int32_t saw(int32_t x, int32_t alt) {
  if (!alt) return ramp(x) - 12286;
  return (x <= 61439 ? (6143 * x) / 15360 : (6143 * (65535 - x)) >> 10) - 12286;
}

inline int16_t sample16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

void render_noise(osc_state *o, int16_t *out, int n, int32_t V, int32_t &p) {
  if (o->alt_noise == 0) {
    const int32_t dx = o->dx;
    const int32_t step = std::max(dx < 79 ? (dx - 79) * 60 + 1752 : (dx + 140) * 8, 0);
    const int32_t crackle = o->alt_shape ? 0 : o->env_volume;
    const int32_t chance = (dx + 500) / 3;
    const int32_t gain = o->base_pitch <= 47 ? 80 : std::max(2048 / (o->base_pitch + 16) + 48, 64);
    for (int i = 0; i < n; i++) {
      o->noise_tick = (o->noise_tick + 1) & 1;
      if (o->noise_tick == 1) o->noise += random_below(step) - step / 2;
      int64_t v = o->noise;
      const uint32_t up = uint32_t(p);
      if (crackle != 0 && uint32_t(chance) > (((up + 101) * (up + 317)) & 0x1FFF))
        v = int64_t(crackle) * (random_below(12286) - 6143) / 1792 + o->noise;
      o->noise = int32_t(std::clamp<int64_t>(v, -6143, 6143));
      out[i] = sample16(int64_t(V) * (gain * (v >> 6)) / 2048);
      p = (p + o->dx) & 0xFFFF;
    }
    return;
  }
  // Stepped noise: a new random value every h samples, held or interpolated.
  int32_t h = std::max(64 - (o->pitch >> 16), 1);
  if (h > 63) h = (h - 48) * 4;
  for (int i = 0; i < n; i++) {
    const int32_t c = o->hold_count;
    int64_t s;
    if (c == 0) {
      o->hold_a = o->hold_b;
      o->hold_b = random_below(12286) - 6143;
      s = int64_t(o->hold_a) * V / 2048;
    } else if (o->alt_noise == 1) {
      s = int64_t(o->hold_a) * V / 2048;
    } else {
      s = (int64_t(o->hold_a) * (int64_t(V) * (h - c) / h) + int64_t(o->hold_b) * (int64_t(c) * V / h)) /
          2048;
    }
    out[i] = sample16(s);
    o->hold_count = int32_t((int64_t(c) + 1) % h);
    if (o->hold_count < 0) o->hold_count = 0;
    p = (p + o->dx) & 0xFFFF;
  }
}

}  // namespace

int32_t get_dx_for_note_fine(int32_t pitch) {
  const int32_t i = pitch >> 16;
  const uint32_t frac = uint32_t(pitch) & 0xFFFF;
  const int32_t octave = (i + 48) / 12 - 4;
  const int32_t semitone = ((i % 12) + 12) % 12;
  int64_t f =
      int32_t(uint32_t(note_dx[semitone + 1]) * frac + uint32_t(note_dx[semitone]) * (65536 - frac)) / 22050;
  // Past 16 octaves either way the step is at a limit already.
  for (int k = std::max(octave, -16); k < 3; k++) f /= 2;
  for (int k = 3; k < std::min(octave, 19); k++) f *= 2;
  return int32_t(std::clamp<int64_t>(f, 8, 32768));
}

int32_t get_dx_for_note(int32_t p) {
  int64_t f = (int64_t(note_dx[((p % 12) + 12) % 12]) << 16) / 22050;
  const int32_t octave = p / 12;
  for (int k = std::max(octave, -40); k < 3; k++) f /= 2;
  for (int k = 3; k < std::min(octave, 40); k++) f *= 2;
  return int32_t(f);
}

int32_t inst5(int32_t x) {
  if (!(x & 0x8000)) return ((x & 0x4000) ? 32768 - x : x) - 8192;
  return (((x & 0x4000) ? 65536 - x : x - 32768) * 2) / 3 - 8192;
}

namespace {

// One sample of each periodic waveform before the volume, from the primary
// phase p (16 bits) and the secondary phase q (17 bits). q' of the shapes is
// the secondary doubled at detune 2.
struct wave_shape {
  int32_t alt;   // alternative shapes
  bool doubled;  // detune 2
  int32_t q2(int32_t q) const { return doubled ? (2 * q) & 0xFFFF : q & 0xFFFF; }
};

inline int64_t wave_triangle(const wave_shape &w, int32_t p, int32_t q) {
  const int32_t q16 = q & 0xFFFF;
  return w.alt ? ((alt_tri(p) - 12286) / 4 + ((alt_tri(q16) - 12286) / 4) / 2)
               : ((tri(p) * 3) / 4 + ((tri(q16) * 3) / 4) / 2);
}

inline int64_t wave_saw(const wave_shape &w, int32_t p, int32_t q) {
  return saw(p, w.alt) + saw(w.q2(q), w.alt) / 2;
}

inline int64_t wave_ramp(const wave_shape &w, int32_t p, int32_t q) {
  if (!w.alt) return (w.q2(q) - 32768) / 4 / 2 + (p - 32768) / 4;
  const int32_t p2 = (p - 32768) / 4 + (p / 2 - 32768) / 4;
  const int32_t w2 = w.doubled ? (((2 * q) & 0xFFFF) - 32768) / 4 + (q - 32768) / 4
                               : ((q & 0xFFFF) - 32768) / 4 + (q / 2 - 32768) / 4;
  return w2 / 2 / 2 + p2 / 2;
}

// Waveforms 3 and 4: two pulses of threshold m.
inline int64_t wave_pulse(const wave_shape &w, int32_t p, int32_t q, int32_t m) {
  const bool hp = p >= m, hq = w.q2(q) >= m;
  return hp ? (hq ? 9214 : 3072) : (hq ? -3072 : -9214);
}
inline int64_t wave_square(const wave_shape &w, int32_t p, int32_t q) {
  return wave_pulse(w, p, q, w.alt ? 38912 : 32768);
}
inline int64_t wave_narrow(const wave_shape &w, int32_t p, int32_t q) {
  return wave_pulse(w, p, q, w.alt ? 51200 : 45056);
}

inline int64_t wave_organ(const wave_shape &w, int32_t p, int32_t q) {
  const int32_t second = w.alt ? (w.q2(q) >= 32768 ? 1535 : -1535) : inst5(w.q2(q)) / 2;
  return inst5(p) + second;
}

// Renders n samples of one periodic waveform, advancing both phases.
template <int64_t (*wave)(const wave_shape &, int32_t, int32_t)>
void render_wave(const wave_shape &w, int64_t V, int32_t dx, int32_t dx2, int32_t &p, int32_t &q,
                 int16_t *out, int n) {
  for (int i = 0; i < n; i++) {
    out[i] = sample16(V * wave(w, p, q) / 3072);
    p = (p + dx) & 0xFFFF;
    q = (q + dx2) & 0x1FFFF;
  }
}

// The echo: the ring's tick two (echo 1) or four (echo 2) back at half
// strength.
void add_echo(const osc_state *o, int16_t *out, int n, const mixer_channel *channel) {
  if (o->echo < 1) return;
  const int back = o->echo >= 2 ? 4 : 2;
  const int16_t *r = channel->ring[(channel->ring_index - back) & 7];
  for (int i = 0; i < n; i++) out[i] = sample16((2 * int32_t(r[i]) + 4 * int32_t(out[i])) / 4);
}

// A silent oscillator without an echo restarts its primary phase and
// renders zeros; true when that is the case.
bool silent(osc_state *o, int16_t *out, int n, const mixer_channel *channel) {
  if (o->volume != 0 || channel->echo_level != 0) return false;
  o->phase = 0;
  std::fill(out, out + n, int16_t(0));
  return true;
}

}  // namespace

void mix_osc_tick_new(osc_state *o, int16_t *out, int n, const mixer_channel *channel) {
  if (silent(o, out, n, channel)) return;
  const int64_t V = (int64_t(o->volume) * 3) / 2;
  int32_t p = o->phase & 0xFFFF;
  int32_t q = o->dx == o->dx2 ? p : o->phase2 & 0x1FFFF;
  const int32_t dx = o->dx, dx2 = o->dx2;
  const wave_shape w = {o->alt_shape, o->detune == 2};
  switch (o->waveform & 7) {
    case 0:
    case 7: render_wave<wave_triangle>(w, V, dx, dx2, p, q, out, n); break;
    case 1: render_wave<wave_saw>(w, V, dx, dx2, p, q, out, n); break;
    case 2: render_wave<wave_ramp>(w, V, dx, dx2, p, q, out, n); break;
    case 3: render_wave<wave_square>(w, V, dx, dx2, p, q, out, n); break;
    case 4: render_wave<wave_narrow>(w, V, dx, dx2, p, q, out, n); break;
    case 5: render_wave<wave_organ>(w, V, dx, dx2, p, q, out, n); break;
    case 6:
      // The noise has no secondary shape; its phase runs on all the same.
      render_noise(o, out, n, int32_t(V), p);
      q = int32_t((int64_t(q) + int64_t(n) * dx2) & 0x1FFFF);
      break;
  }
  o->phase = p;
  o->phase2 = q;
  add_echo(o, out, n, channel);
}

void mix_osc_tick_old(osc_state *o, int16_t *out, int n, const mixer_channel *channel) {
  // One oscillator function per waveform, looked up for every sample. It has
  // no noise generator: waveform 6 renders silence while its phases run.
  typedef int64_t (*oscillator)(const wave_shape &, int32_t, int32_t);
  static constexpr oscillator oscillators[8] = {wave_triangle, wave_saw,   wave_ramp, wave_square,
                                                wave_narrow,   wave_organ, nullptr,   wave_triangle};
  if (silent(o, out, n, channel)) return;
  const int64_t V = (int64_t(o->volume) * 3) / 2;
  int32_t p = o->phase & 0xFFFF;
  int32_t q = o->dx == o->dx2 ? p : o->phase2 & 0x1FFFF;
  const wave_shape w = {o->alt_shape, o->detune == 2};
  const oscillator wave = oscillators[o->waveform & 7];
  for (int i = 0; i < n; i++) {
    out[i] = wave ? sample16(V * wave(w, p, q) / 3072) : int16_t(0);
    p = (p + o->dx) & 0xFFFF;
    q = (q + o->dx2) & 0x1FFFF;
  }
  o->phase = p;
  o->phase2 = q;
  add_echo(o, out, n, channel);
}
