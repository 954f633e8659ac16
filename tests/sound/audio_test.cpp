// The sound calls the engine relies on, before the mixer exists.
#include <gtest/gtest.h>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/sdl2.h"
#include "sound/audio.h"
#include "sound/synth.h"

namespace {

TEST(Sound, ObjectsAreCountedAndStartAsSpecified) {
  // The count is global and other tests may leave objects alive, so the checks compare with this
  // starting value.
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
  // 100 samples of 16 bits take 200 bytes, and the lock hands out a byte pointer.
  for (int i = 0; i < 200; i++) ASSERT_EQ(samples[i], 0) << i;
  brel_sound_release(sound);
  csound_set_frequency(sound, 11025);
  csound_set_frequency(nullptr, 1);
  EXPECT_EQ(sound->freq, 11025);

  csynth *synth = brel_create_synth(1000);
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(synth->length, 4000);
  synth->sound = brel_create_sound(0, 16);  // owned by the synthesiser
  // Three objects: the sound, the synth and the sound attached to it.
  EXPECT_EQ(brel_items_created, before + 3);

  // This also frees the attached sound, which must not be destroyed separately; the count drops by
  // three after two non-null destroys.
  brel_destroy_synth(synth);
  brel_destroy_sound(sound);
  brel_destroy_sound(nullptr);
  brel_destroy_synth(nullptr);
  EXPECT_EQ(brel_items_created, before);
  EXPECT_EQ(brel_audio_is_locked, 0) << "every lock was released";
}

TEST(Sound, ARefusedSampleBlockLeavesAnEmptySound) {
  // At two bytes a sample this asks for 4294967294 bytes. The object still comes back, so a
  // non-null sound may have null data.
  csound *sound = brel_create_sound(0x7FFFFFFF, 16);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->samples, 0);
  EXPECT_EQ(sound->data, nullptr);
  brel_destroy_sound(sound);
}

TEST(Sound, HeadlessStartOpensNothing) {
  brel_config_default();
  cconfig.headless = 1;
  // Headless start also returns 0, so only brel_sound_inited shows that no device was opened.
  EXPECT_EQ(brel_sound_init(22050, 1), 0);
  EXPECT_EQ(brel_state.audio_requested.freq, 0);
  EXPECT_EQ(brel_sound_inited, 0);
  brel_config_default();
}

TEST(Sound, TheAudioLockNests) {
  for (int i = 0; i < 3; i++) brel_lock_audio();
  // The lock is a counter: three locks need three unlocks.
  EXPECT_EQ(brel_audio_is_locked, 3);
  for (int i = 0; i < 3; i++) brel_unlock_audio();
  EXPECT_EQ(brel_audio_is_locked, 0);
}

}  // namespace
