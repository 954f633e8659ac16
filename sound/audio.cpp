// The sound layer's entry points for the engine.
#include "sound/audio.h"

void brel_install_sound_hooks() {
  brel_sound_layer.mix = brel_mixer_callback;
  brel_sound_layer.clear_mixer = brel_clear_mixer;
  brel_sound_layer.update_music_fading = brel_update_music_fading;
  brel_sound_layer.stop_music = [](int fade_ms) { cmusic_stop(nullptr, fade_ms); };
  brel_sound_layer.detach_sound = brel_detach_sound;
}
