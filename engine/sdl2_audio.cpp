// The audio device and its lock. No device is opened yet: sound stays silent
// and the lock only counts its nesting until a device exists.
#include <SDL.h>

#include "engine/audio.h"
#include "engine/config.h"

int brel_sound_inited = 0;
int brel_audio_is_locked = 0;

int brel_sound_init_plat(int freq, int channels) {
  (void)freq;
  (void)channels;
  if (cconfig.mix_buffer_size == 0) return 0;
  brel_set_sound_volume(cconfig.sound_volume);
  brel_set_music_volume(cconfig.music_volume);
  return 0;
}

int brel_sound_exit_plat() { return 0; }

// SDL's lock is only taken while a device is open: without one it has
// nothing to keep out and would only leave an error text behind.
void brel_lock_audio_plat() {
  if (brel_audio_is_locked == 0 && brel_sound_inited) SDL_LockAudio();
  brel_audio_is_locked++;
}

void brel_unlock_audio_plat() {
  brel_audio_is_locked--;
  if (brel_audio_is_locked == 0 && brel_sound_inited) SDL_UnlockAudio();
}
