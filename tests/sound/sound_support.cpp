/*
 * Puts the engine's shared sound state into a known quiet condition before a test, undoes it
 * afterwards, and pulls audio by calling the mixer callback directly. SetUp points the mixer at
 * the fixture's own registers, and TearDown detaches them before the fixture goes away. Longer
 * renders are cut into device-sized pieces, each passing through the one render call that checks
 * the buffer's end.
 */
#include "tests/sound/sound_support.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"

void SoundTest::SetUp() {
  std::memset(cart.get(), 0, sizeof(kirna_cart));
  std::memset(fx, 0, sizeof fx);
  mask = 0;
  for (int p = 0; p < KIRNA_PATTERNS; p++) pattern(p, 65, 66, 67, 68);
  cconfig.console_audio = 1;
  cconfig.sound_volume = 256;
  cconfig.music_volume = 256;
  brel_state.audio_requested = {22050, 1};
  brel_state.audio_obtained = {22050, 1};
  brel_state.paused = brel_state.audio_paused = 0;
  brel_state.pattern_advance_count = 0;
  brel_state.song_pattern = 0;
  brel_state.audio_record = nullptr;
  brel_install_sound_hooks();
  brel_clear_mixer();
  brel_set_audio_registers(fx, &mask);
  brel_set_post_mix_func(nullptr);
  fade_vol = fade0 = fade1 = fade_len = fade_start_t = 0;
}

void SoundTest::TearDown() {
  brel_stop_all_sounds();
  brel_set_audio_registers(nullptr, nullptr);
  brel_state.audio_requested = {0, 0};
  brel_state.audio_obtained = {0, 0};
  EXPECT_EQ(brel_audio_is_locked, 0) << "every audio lock was released";
}

std::vector<int16_t> SoundTest::render(int n) {
  // Eight known samples after the end reveal an overrun. The callback takes its length in bytes,
  // hence 2 * n.
  std::vector<int16_t> out(size_t(n) + 8, int16_t(0x5A5A));
  brel_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 2 * n);
  for (int i = n; i < n + 8; i++) EXPECT_EQ(out[size_t(i)], 0x5A5A) << "the mixer wrote past the buffer";
  out.resize(size_t(n));
  return out;
}

std::vector<int16_t> SoundTest::render_in(int n, int buffer) {
  std::vector<int16_t> all;
  while (int(all.size()) < n) {
    // The last piece is cut to fit: 1000 samples in buffers of 441 come as 441, 441 and 118.
    std::vector<int16_t> part = render(std::min(buffer, n - int(all.size())));
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

void SoundTest::hear_start_up_tick() {
  const std::vector<int16_t> tick = render(TICK_SAMPLES);
  for (int i = 0; i < TICK_SAMPLES; i++) ASSERT_EQ(tick[size_t(i)], 0) << "start-up tick, sample " << i;
}
