// The mixer against a model of its own, written here from the synthesis
// rules alone and sharing no code with sound/: four effects of plain notes
// (triangle and square, no effects, flags or echo) on the four lanes, mixed
// with the soft clip and the master volume and written in both device
// formats, with half rate on some lanes and device buffers of several sizes.
// Player and model must agree on every sample from the first one of the
// stream: the channels start from zeroed records, so the first pass plays one
// silent tick before the effects begin.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "sound/mixer.h"
#include "tests/sound/sound_support.h"

namespace {

namespace model {

constexpr int TICK = 183, RAMP = 64, LANES = 4;

int32_t step_of(int32_t pitch) {
  static const int32_t hz[13] = {523, 554, 587, 622, 659, 698, 740, 784, 831, 880, 932, 984, 1046};
  const int32_t whole = pitch >> 16;
  const uint32_t frac = uint32_t(pitch & 0xFFFF);
  const int32_t octave = (whole + 48) / 12 - 4;
  const int32_t semitone = ((whole % 12) + 12) % 12;
  int32_t f = int32_t(uint32_t(hz[semitone + 1]) * frac + uint32_t(hz[semitone]) * (65536 - frac)) / 22050;
  for (int o = octave; o < 3; o++) f /= 2;
  for (int o = 3; o < octave; o++) f *= 2;
  return f < 8 ? 8 : f > 32768 ? 32768 : f;
}

struct oscillator {
  int32_t waveform = 0, phase = 0, dx = 0, phase2 = 0, dx2 = 0, volume = 0;
  int32_t note_pitch = 0, note_volume = 0, note_waveform = 0;
};

int32_t triangle(int32_t x) { return (x & 0x8000) ? 49152 - x : x - 16384; }

void render(oscillator &o, int16_t *out, int n) {
  if (o.volume == 0) {
    o.phase = 0;
    for (int i = 0; i < n; i++) out[i] = 0;
    return;
  }
  const int64_t V = int64_t(o.volume) * 3 / 2;
  int32_t p = o.phase, q = o.dx == o.dx2 ? o.phase : o.phase2;
  for (int i = 0; i < n; i++) {
    const int32_t q16 = q & 0xFFFF;
    int64_t s;
    if (o.waveform == 3) {
      const int32_t level = p >= 32768 ? (q16 >= 32768 ? 9214 : 3072) : (q16 >= 32768 ? -3072 : -9214);
      s = V * level / 3072;
    } else {
      s = V * ((triangle(p) * 3) / 4 + ((triangle(q16) * 3) / 4) / 2) / 3072;
    }
    out[i] = int16_t(s);
    p = (p + o.dx) & 0xFFFF;
    q = (q + o.dx2) & 0x1FFFF;
  }
  o.phase = p;
  o.phase2 = q;
}

struct lane {
  const kirna_sfx *sfx = nullptr;
  int32_t pos = 0, end_count = 0;
  oscillator osc;
  int16_t tick[TICK] = {};
  int32_t tick_read = 0;  // a zeroed record: its (silent) tick is still to be heard
  std::array<int16_t, 4096> out{};
};

int32_t speed(const kirna_sfx *sfx) { return sfx->speed < 1 ? 1 : sfx->speed; }

void next_tick(lane &c) {
  for (int16_t &s : c.tick) s = 0;
  int32_t after;
  if (c.sfx) {
    const int32_t s = speed(c.sfx), pos = c.pos;
    after = (pos + 1) / s;
    oscillator before = c.osc;
    const int32_t n = pos / s;
    if (n >= 32) {
      c.osc.volume = c.osc.waveform = c.osc.dx = 0;
    } else {
      const sfx_note &note = c.sfx->notes[n];
      c.osc.note_pitch = note.pitch;
      c.osc.note_volume = note.volume;
      c.osc.note_waveform = note.waveform;
      c.osc.waveform = note.waveform;
      c.osc.volume = note.volume << 8;
      c.osc.dx = c.osc.dx2 = step_of(note.pitch << 16);
    }
    render(c.osc, c.tick, TICK);
    int16_t ramp[RAMP];
    render(before, ramp, RAMP);
    for (int i = 0; i < RAMP; i++) c.tick[i] = int16_t((ramp[i] * (RAMP - i) + i * c.tick[i]) / RAMP);
    c.pos++;
    c.end_count--;
  } else {
    if (c.osc.dx != 0 && c.osc.volume != 0) {
      render(c.osc, c.tick, RAMP);
      for (int i = 0; i < RAMP; i++) c.tick[i] = int16_t((RAMP - i) * c.tick[i] / RAMP);
    }
    c.pos++;
    c.end_count--;
    c.osc.volume = 0;
    after = c.pos;
  }
  if (c.sfx) {
    // Ends when no note from the next one on has a volume.
    bool plays = c.end_count != 0 && after < 32;
    if (plays) {
      plays = false;
      for (int i = after < 0 ? 0 : after; i < 32; i++) plays |= c.sfx->notes[i].volume > 0;
    }
    if (!plays) c.sfx = nullptr;
  }
}

void fill(lane &c, int n) {
  int filled = 0;
  if (c.tick_read < TICK) {
    const int k = std::min(n, TICK - c.tick_read);
    std::memcpy(c.out.data(), c.tick + c.tick_read, 2 * size_t(k));
    c.tick_read += k;
    filled = k;
  }
  while (filled < n) {
    next_tick(c);
    const int k = std::min(n - filled, TICK);
    std::memcpy(c.out.data() + filled, c.tick, 2 * size_t(k));
    c.tick_read = k;
    filled += k;
  }
}

int16_t clip(int32_t s) {
  if (s > 24575) return int16_t((s - 24576) / 5 + 24576);
  if (s < -24575) return int16_t((s + 24576) / 5 - 24576);
  return int16_t(s);
}

struct mixer {
  std::array<lane, LANES> lanes;
  int32_t half = 0;  // lanes at half rate (bits)
  int32_t volume = 256;

  // One device buffer of len bytes at the format, mixed in passes of at
  // most 4096 samples (what a channel buffer holds).
  std::vector<int16_t> callback(int len, int freq, int channels) {
    int n = len / (2 * channels);
    if (freq == 44100) n /= 2;
    std::vector<int16_t> device;
    for (int done = 0; done < n; done += 4096) pass(std::min(n - done, 4096), freq, device);
    return device;
  }

  void pass(int n, int freq, std::vector<int16_t> &device) {
    for (int i = 0; i < LANES; i++) {
      lane &c = lanes[size_t(i)];
      c.out.fill(0);
      if (half >> i & 1) {
        fill(c, n / 2 + 1);
        for (int k = n - 1; k >= 0; k--) c.out[size_t(k)] = c.out[size_t(k / 2)];
      } else {
        fill(c, n);
      }
    }
    for (int k = 0; k < n; k++) {
      // The eight heard channels (the four music channels stay silent here)
      // summed in pairs, then pairs of pairs, with the clip at every sum:
      // even a silent partner compresses a sum above the knee once more.
      int16_t sum[8] = {};
      for (int i = 0; i < LANES; i++) sum[i] = lanes[size_t(i)].out[size_t(k)];
      for (int width = 2; width <= 8; width *= 2)
        for (int g = 0; g < 8; g += width) sum[g] = clip(sum[g] + sum[g + width / 2]);
      int16_t s = sum[0];
      if (volume != 256) s = int16_t((s * volume) >> 8);
      for (int r = 0; r < (freq == 44100 ? 4 : 1); r++) device.push_back(s);
    }
  }
};

}  // namespace model

TEST_F(SoundTest, AnIndependentModelAgreesFromTheFirstSample) {
  const int speeds[4] = {5, 3, 7, 2};
  struct mode {
    int freq, channels, half, volume, buffer;  // buffer in device samples (all channels)
  };
  const mode modes[] = {
      {22050, 1, 0x0, 256, 512},  {22050, 1, 0x1, 256, 512},      {22050, 1, 0x5, 256, 1000},
      {22050, 1, 0xF, 100, 183},  {44100, 2, 0x0, 256, 2048},     {44100, 2, 0x3, 256, 1000},
      {44100, 2, 0xA, 200, 4096}, {22050, 1, 0x2, 256, 4096 * 2},
  };
  for (const mode &m : modes) {
    SCOPED_TRACE(testing::Message() << m.freq << " Hz x" << m.channels << ", half rate lanes 0x" << std::hex
                                    << m.half << std::dec << ", volume " << m.volume << ", buffers of "
                                    << m.buffer);
    SetUp();
    // Four effects: square and triangle notes of several pitches and
    // volumes, loud enough together to reach the soft clip, ending at
    // different times.
    for (int s = 0; s < 4; s++) {
      sfx(s).speed = speeds[s];
      for (int i = 0; i < 10 + 4 * s; i++)
        note(s, i, (7 * i + 11 * s) % 64, (i + s) % 2 ? 3 : 0, i % 5 == 4 ? 0 : 7 - (i + s) % 3);
    }
    brel_state.audio_requested = {m.freq, m.channels};
    brel_state.audio_obtained = {m.freq, m.channels};
    cconfig.sound_volume = m.volume;
    fx[0] = m.half;
    model::mixer expected;
    expected.half = m.half;
    expected.volume = m.volume;
    for (int s = 0; s < 4; s++) {
      ASSERT_EQ(brel_play_sfx_ex(&sfx(s), 0, 0, cart.get(), s), s);
      expected.lanes[size_t(s)].sfx = &sfx(s);
      expected.lanes[size_t(s)].end_count = -speeds[s];
    }
    // Three seconds: every effect ends and fades out within them.
    const int total = 3 * 22050 * m.channels * (m.freq / 22050);
    bool sounded = false, clipped = false;
    for (int done = 0; done < total; done += m.buffer) {
      const std::vector<int16_t> want = expected.callback(2 * m.buffer, m.freq, m.channels);
      const std::vector<int16_t> got = render(m.buffer);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i], want[i]) << "device sample " << done + int(i);
        sounded |= got[i] != 0;
        clipped |= got[i] > 24576 * m.volume / 256 || got[i] < -24576 * m.volume / 256;
      }
      if (done == 0) {
        const size_t silent = size_t(183 * m.channels * (m.freq / 22050));
        for (size_t i = 0; i < std::min(silent, got.size()); i++)
          ASSERT_EQ(got[i], 0) << "the first pass opens with a silent tick: sample " << i;
      }
    }
    EXPECT_TRUE(sounded);
    if (m.volume == 256) {
      EXPECT_TRUE(clipped) << "the sum reached the soft clip";
    }
    for (int s = 0; s < 4; s++) EXPECT_EQ(ms0[s].sfx, nullptr) << "effect " << s << " ended";
  }
}

}  // namespace
