// The console's sound. The mixer, music and fades are not built yet: every
// channel is silent.
#include "sound/audio.h"

#include <cstring>

void brel_install_sound_hooks() {
  brel_sound_layer.mix = brel_mixer_callback;
  brel_sound_layer.update_music_fading = brel_update_music_fading;
  brel_sound_layer.stop_music = [](int fade_ms) { cmusic_stop(nullptr, fade_ms); };
}

void brel_mixer_callback(void *userdata, uint8_t *stream, int len) {
  (void)userdata;
  if (len > 0) std::memset(stream, 0, len);
}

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
