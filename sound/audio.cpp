// Sound start-up, the audio lock, volumes and PCM sound objects. The mixer,
// music and fades are not built yet: every channel is silent.
#include "sound/audio.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/sdl2.h"

void brel_mixer_callback(void *userdata, uint8_t *stream, int len) {
  (void)userdata;
  if (len > 0) std::memset(stream, 0, len);
}

int brel_sound_init(int freq, int channels) {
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

void brel_set_sound_volume(int volume) {
  if (brel_sound_inited) cconfig.sound_volume = volume;
}

void brel_set_music_volume(int volume) { cconfig.music_volume = volume; }

void brel_lock_audio() { brel_lock_audio_plat(); }
void brel_unlock_audio() { brel_unlock_audio_plat(); }

int brel_update_music_fading() { return 0; }

void cmusic_stop(cmusic *music, int fade_ms) {
  (void)music;
  (void)fade_ms;
}

// No channel plays yet, so there is nothing to clear.
void brel_stop_sfx(kirna_sfx *sfx) { (void)sfx; }
void brel_stop_kirna_song(kirna_cart *cart) { (void)cart; }
void brel_stop_all_sounds() {}

// Not built yet: no effect starts, so every channel stays free.
int32_t brel_play_sfx_ex(kirna_sfx *sfx, int32_t start, int32_t count, kirna_cart *cart, int32_t channel) {
  (void)sfx;
  (void)start;
  (void)count;
  (void)cart;
  (void)channel;
  return -1;
}

kirna_sfx *brel_get_kirna_channel_sfx(int32_t channel) {
  (void)channel;
  return nullptr;
}

void brel_release_looping_kirna_channel(int32_t channel) { (void)channel; }

// Not built yet: no song starts, so nothing plays.
void brel_play_kirna_song(kirna_cart *cart, int32_t pattern, int32_t fade_ms) {
  (void)cart;
  (void)pattern;
  (void)fade_ms;
}

int32_t brel_get_sfx_playing_note(kirna_sfx *sfx) {
  (void)sfx;
  return -1;
}

int32_t brel_get_kirna_song_ticks() { return 0; }
int32_t brel_music_is_playing() { return 0; }

// Nothing has been mixed: every query answers the zero record.
const kirna_mixer_state *brel_get_kirna_mixer_state(int32_t channel, int32_t time_ms) {
  (void)channel;
  (void)time_ms;
  static kirna_mixer_state hist0;
  hist0 = kirna_mixer_state{};
  return &hist0;
}

csound *brel_create_sound(int32_t samples, int32_t bits) {
  csound *sound = static_cast<csound *>(brel_calloc(sizeof(csound)));
  if (!sound) return nullptr;
  // A negative or oversized block is refused by the allocator: the sound then
  // holds no samples.
  int64_t bytes = static_cast<int64_t>(samples) * (bits / 8);
  if (bytes > 0 && bytes <= ALLOC_LIMIT) sound->data = static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(bytes)));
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
