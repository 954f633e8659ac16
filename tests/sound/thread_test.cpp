// The mixer on a real audio thread: SDL's "dummy" driver calls the device
// callback at a device's pace while the main thread starts and stops effects
// and songs, changes the effect registers and asks what is heard. Under
// ThreadSanitizer this shows that everything the two threads share is either
// behind the audio lock or read as a whole word.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <atomic>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "tests/sound/sound_support.h"

namespace {

std::atomic<int> buffers_mixed{0};

TEST_F(SoundTest, MainThreadPlaysWhileTheCallbackMixes) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  cconfig.headless = 0;
  cconfig.mix_buffer_size = 512;
  brel_get_time();  // the clock starts before the audio thread reads it
  for (int i = 0; i < 8; i++) {
    sfx(i).speed = 1 + i;
    sfx(i).filter_flags = (i & 3) << 1 | (i % 3) << 3;
    for (int k = 0; k < 32; k++)
      note(i, k, 10 + k + i, (k + i) & 7, 1 + (k & 3), k & 7, i == 7 && k < 4 ? 128 : 0);
  }
  sfx(3).loop_end = 8;
  pattern(0, 0, 1, 2, 3, 1);
  pattern(1, 4, 5, 64, 6, 2);
  brel_set_post_mix_func([](int16_t *, int, int) { buffers_mixed++; });
  ASSERT_EQ(brel_sound_init(22050, 1), 0);
  if (!brel_sound_inited) {
    brel_state.audio_requested = {0, 0};
    GTEST_SKIP() << "SDL's dummy audio driver did not open";
  }

  // The main thread plays for a second and a half, and on until the audio
  // thread has mixed its buffers beside it (at most a minute on a busy
  // machine).
  const int32_t start = brel_get_time();
  auto playing = [start] {
    const int32_t t = brel_get_time() - start;
    return t < 60000 && (t < 1500 || buffers_mixed.load() <= 20);
  };
  for (int round = 0; playing(); round++) {
    brel_play_sfx_ex(&sfx(round & 7), round % 5, round % 3, cart.get(), round % 7 == 0 ? -1 : round & 3);
    if (round % 11 == 0) brel_play_kirna_song(cart.get(), round & 1, round % 3 * 100);
    if (round % 13 == 0) cmusic_stop(nullptr, 50);
    if (round % 17 == 0) brel_stop_sfx(&sfx(3));
    if (round % 19 == 0) brel_release_looping_kirna_channel(-1);
    if (round % 23 == 0) brel_play_sfx_ex(nullptr, 0, 0, cart.get(), -1);
    brel_store_audio_register(&fx[round & 3], round & 0xFF);
    brel_store_audio_register(&mask, round & 15);
    brel_update_music_fading();
    brel_get_kirna_mixer_state(round & 15, brel_get_time());
    brel_get_kirna_mixer_state(-1, brel_get_time());
    brel_get_sfx_playing_note(&sfx(round & 7));
    brel_get_kirna_song_ticks();
    brel_music_is_playing();
    SDL_Delay(1);
  }
  brel_stop_all_sounds();
  EXPECT_GT(buffers_mixed.load(), 20) << "the audio thread mixed while the main thread played";
  EXPECT_EQ(brel_audio_is_locked, 0);

  SDL_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  brel_sound_inited = 0;
  brel_config_default();
}

}  // namespace
