// Sound start-up and shut-down on the device side, the audio lock, volumes,
// PCM sound objects, and the defaults of the calls up into the sound layer.
#include "engine/audio.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/mem.h"

namespace {

void silence(void *, uint8_t *stream, int len) {
  if (len > 0) std::memset(stream, 0, len);
}
void no_mixer() {}
int no_fading() { return 0; }
void no_music_stop(int) {}

}  // namespace

brel_sound_hooks brel_sound_layer = {silence, no_mixer, no_fading, no_music_stop};

void brel_audio_callback(void *userdata, uint8_t *stream, int len) {
  brel_sound_layer.mix(userdata, stream, len);
}

int brel_sound_init(int freq, int channels) {
  brel_sound_layer.clear_mixer();
  brel_debugf("brel_sound_init mix_buffer_size: %d\n", cconfig.mix_buffer_size);
  if (cconfig.headless) return 0;
  brel_state.audio_requested = {freq, channels};
  int result = brel_sound_init_plat(freq, channels);
  if (result) brel_state.audio_requested = {0, 0};
  return result;
}

int brel_sound_exit() {
  brel_sound_exit_plat();
  return 0;
}

// The mixer reads the volumes on the audio thread without the lock: each is
// stored as one whole word.
void brel_set_sound_volume(int volume) {
  if (brel_sound_inited) __atomic_store_n(&cconfig.sound_volume, volume, __ATOMIC_RELAXED);
}

void brel_set_music_volume(int volume) { __atomic_store_n(&cconfig.music_volume, volume, __ATOMIC_RELAXED); }

void brel_lock_audio() { brel_lock_audio_plat(); }
void brel_unlock_audio() { brel_unlock_audio_plat(); }

csound *brel_create_sound(int32_t samples, int32_t bits) {
  csound *sound = static_cast<csound *>(brel_calloc(sizeof(csound)));
  if (!sound) return nullptr;
  // A negative or oversized block is refused by the allocator: the sound then
  // holds no samples.
  int64_t bytes = static_cast<int64_t>(samples) * (bits / 8);
  if (bytes > 0 && bytes <= ALLOC_LIMIT)
    sound->data = static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(bytes)));
  sound->samples = sound->data ? samples : 0;
  sound->bits = bits;
  sound->freq = 22050;
  sound->channels = 1;
  sound->play_data = sound->data;
  sound->volume = 256;
  sound->channel = -1;
  brel_items_created++;
  return sound;
}

void brel_destroy_sound(csound *sound) {
  if (!sound) return;
  brel_lock_audio();
  sound->channel = -1;  // no mixer channel holds a sound yet
  brel_unlock_audio();
  brel_free(sound->data);
  brel_free(sound);
  brel_items_created--;
}

uint8_t *brel_sound_lock(csound *sound) { return sound->data; }

void brel_sound_release(csound *sound) { (void)sound; }

void csound_set_frequency(csound *sound, int32_t hz) {
  if (sound) sound->freq = hz;
}
