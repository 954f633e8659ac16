// The audio device and its lock: one SDL device driven by a callback on
// SDL's audio thread, opened once and kept until the process ends. A device
// that fails to open is logged and leaves the player running silent.
#include <SDL.h>

#include <algorithm>

#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/log.h"

int brel_sound_inited = 0;
int brel_audio_is_locked = 0;

namespace {

void log_drivers() {
  const int count = SDL_GetNumAudioDrivers();
  if (count <= 0) {
    brel_debugf("No built-in audio drivers\n");
  } else {
    brel_debugf("Built-in audio drivers:");
    for (int i = 0; i < count; i++) brel_debugf(" %d %s", i, SDL_GetAudioDriver(i));
    brel_debugf("\n");
  }
  const char *current = SDL_GetCurrentAudioDriver();
  brel_debugf("Current audio driver: %s\n", current ? current : "(none)");
}

}  // namespace

int brel_sound_init_plat(int freq, int channels) {
  // 0 (or a negative size from the command line) opens no device.
  if (cconfig.mix_buffer_size <= 0) return 0;
  SDL_InitSubSystem(SDL_INIT_AUDIO);
  brel_debugf("brel_sound_init\n");
  if (SDL_Init(SDL_INIT_AUDIO) >= 0) {
    brel_debugf("SDL_INIT_AUDIO ok\n");
    SDL_AudioSpec want{};
    want.freq = freq;
    want.format = AUDIO_S16LSB;
    want.channels = uint8_t(std::clamp(channels, 1, 8));
    want.silence = 0;
    // The size is asked for as given; SDL's field holds at most 65535 frames,
    // so a larger one is asked for as that. The mixer splits any buffer
    // longer than its own.
    want.samples = uint16_t(std::min(cconfig.mix_buffer_size, 65535));
    want.callback = brel_audio_callback;
    want.userdata = nullptr;
    // No obtained spec: SDL converts to the hardware's format itself, so the
    // callback always sees the format asked for.
    if (SDL_OpenAudio(&want, nullptr) == 0) {
      brel_debugf("SDL_OpenAudio ok\n");
      brel_state.audio_obtained = {want.freq ? want.freq : freq, want.channels ? want.channels : channels};
      brel_debugf(" freq:%d\n channels:%d\n", brel_state.audio_obtained.freq,
                  brel_state.audio_obtained.channels);
      SDL_PauseAudio(0);
      brel_sound_inited = 1;
    } else {
      brel_debugf("SDL_OpenAudio failed\n");
      brel_debugf(" %s\n", SDL_GetError());
    }
    log_drivers();
  }
  brel_set_sound_volume(cconfig.sound_volume);
  brel_set_music_volume(cconfig.music_volume);
  return 0;
}

// The device stays open until the process ends.
int brel_sound_exit_plat() { return 0; }

namespace {
// The outermost lock took SDL's lock (a device was open at the time), so the
// outermost unlock must release it.
bool sdl_locked = false;
}  // namespace

// SDL's lock is only taken while a device is open: without one it has
// nothing to keep out and would only leave an error text behind.
void brel_lock_audio_plat() {
  if (brel_audio_is_locked == 0 && brel_sound_inited) {
    SDL_LockAudio();
    sdl_locked = true;
  }
  brel_audio_is_locked++;
}

void brel_unlock_audio_plat() {
  brel_audio_is_locked--;
  if (brel_audio_is_locked == 0 && sdl_locked) {
    sdl_locked = false;
    SDL_UnlockAudio();
  }
}
