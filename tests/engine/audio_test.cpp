// The engine's audio half: PCM sounds and synthesisers, sound start-up, the
// audio lock, and the device callback's hand-over to the sound layer.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>

#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/synth.h"
#include "tests/wait_until.h"

namespace {

TEST(Audio, ObjectsAreCountedAndStartAsSpecified) {
  int before = brel_items_created;
  csound *sound = brel_create_sound(100, 16);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->samples, 100);
  EXPECT_EQ(sound->bits, 16);
  EXPECT_EQ(sound->freq, 22050);
  EXPECT_EQ(sound->channels, 1);
  EXPECT_EQ(sound->volume, 256);
  EXPECT_EQ(sound->channel, -1);
  EXPECT_EQ(sound->play_data, sound->data);
  uint8_t *samples = brel_sound_lock(sound);
  for (int i = 0; i < 200; i++) ASSERT_EQ(samples[i], 0) << i;
  brel_sound_release(sound);
  csound_set_frequency(sound, 11025);
  csound_set_frequency(nullptr, 1);
  EXPECT_EQ(sound->freq, 11025);

  csynth *synth = brel_create_synth(1000);
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(synth->length, 4000);
  synth->sound = brel_create_sound(0, 16);  // owned by the synthesiser
  EXPECT_EQ(brel_items_created, before + 3);

  brel_destroy_synth(synth);
  brel_destroy_sound(sound);
  brel_destroy_sound(nullptr);
  brel_destroy_synth(nullptr);
  EXPECT_EQ(brel_items_created, before);
  EXPECT_EQ(brel_audio_is_locked, 0) << "every lock was released";
}

TEST(Audio, ARefusedSampleBlockLeavesAnEmptySound) {
  csound *sound = brel_create_sound(0x7FFFFFFF, 16);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->samples, 0);
  EXPECT_EQ(sound->data, nullptr);
  brel_destroy_sound(sound);
}

TEST(Audio, HeadlessStartOpensNothing) {
  brel_config_default();
  cconfig.headless = 1;
  EXPECT_EQ(brel_sound_init(22050, 1), 0);
  EXPECT_EQ(brel_state.audio_requested.freq, 0);
  EXPECT_EQ(brel_sound_inited, 0);
  brel_config_default();
}

// A device that cannot open leaves the player silent: nothing is reported to
// the caller and the lock keeps working without it.
TEST(Audio, ADeviceThatFailsToOpenLeavesSoundSilentButHarmless) {
  brel_config_default();
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  cconfig.mix_buffer_size = 2048;
  cconfig.sound_volume = 200;
  EXPECT_EQ(brel_sound_init(22050, 1), 0);
  EXPECT_EQ(brel_sound_inited, 0);
  brel_set_sound_volume(10);
  EXPECT_EQ(cconfig.sound_volume, 200) << "without a device the sound volume stays";
  brel_set_music_volume(10);
  EXPECT_EQ(cconfig.music_volume, 10);
  brel_lock_audio();
  brel_lock_audio();
  brel_unlock_audio();
  brel_unlock_audio();
  EXPECT_EQ(brel_audio_is_locked, 0);
  unsetenv("SDL_AUDIODRIVER");
  brel_state.audio_requested = {0, 0};
  brel_config_default();
}

// The device buffer the callback is handed, on SDL's "disk" driver (its
// stream thrown away): the size from the command line as given, up to the
// most SDL's 16-bit field holds. The rate is high so that SDL's wait for
// the last buffer to drain, when the test closes the device, is short.
TEST(Audio, TheDeviceBufferIsTheSizeAskedForUpToWhatSdlHolds) {
  static std::atomic<int> buffer_bytes{0};
  const brel_sound_hooks saved = brel_sound_layer;
  brel_sound_layer.mix = [](void *, uint8_t *stream, int len) {
    std::memset(stream, 0, size_t(len));
    buffer_bytes = len;
  };
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  const struct {
    int frames;  // asked for
    int bytes;   // of every buffer: mono 16-bit frames
  } cases[] = {{2048, 4096}, {40000, 80000}, {65535, 131070}, {65536, 131070}, {1000000, 131070}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.frames);
    brel_config_default();
    cconfig.mix_buffer_size = c.frames;
    buffer_bytes = 0;
    EXPECT_EQ(brel_sound_init(192000, 1), 0);
    ASSERT_EQ(brel_sound_inited, 1) << "SDL's disk audio driver did not open: " << SDL_GetError();
    EXPECT_TRUE(wait_until([] { return buffer_bytes.load() > 0; })) << "the device never asked for sound";
    EXPECT_EQ(buffer_bytes.load(), c.bytes);
    // The player never closes its device; the test closes it and ends SDL's
    // audio (started twice on the way) for the next size.
    SDL_CloseAudio();
    while (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    brel_sound_inited = 0;
  }
  for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"}) unsetenv(name);
  brel_sound_layer = saved;
  brel_state.audio_requested = {0, 0};
  brel_state.audio_obtained = {0, 0};
  brel_config_default();
}

TEST(Audio, TheAudioLockNests) {
  for (int i = 0; i < 3; i++) brel_lock_audio();
  EXPECT_EQ(brel_audio_is_locked, 3);
  for (int i = 0; i < 3; i++) brel_unlock_audio();
  EXPECT_EQ(brel_audio_is_locked, 0);
}

// The device callback hands every buffer to the sound layer's mixer hook;
// with the hook at its default the buffer becomes silence, and only the bytes
// asked for are written.
TEST(Audio, TheDeviceCallbackSilencesUntilTheSoundLayerMixes) {
  uint8_t buffer[64];
  std::memset(buffer, 0xAA, sizeof buffer);
  brel_audio_callback(nullptr, buffer, 32);
  for (int i = 0; i < 64; i++) ASSERT_EQ(buffer[i], i < 32 ? 0 : 0xAA) << "byte " << i;

  static uint8_t *mixed;
  static int mixed_len;
  const brel_sound_hooks saved = brel_sound_layer;
  brel_sound_layer.mix = [](void *, uint8_t *stream, int len) {
    mixed = stream;
    mixed_len = len;
    std::memset(stream, 0x11, len);
  };
  brel_audio_callback(nullptr, buffer, 16);
  brel_sound_layer = saved;
  EXPECT_EQ(mixed, buffer);
  EXPECT_EQ(mixed_len, 16);
  EXPECT_EQ(buffer[15], 0x11);
  EXPECT_EQ(buffer[16], 0);
}

}  // namespace
