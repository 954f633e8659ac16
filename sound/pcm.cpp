// PCM sounds on the mixer: attaching a sound to one of the channels 8..15,
// whose renderer then copies its samples over the channel's output, and
// detaching it again. The sound record itself is the engine's.
#include "engine/brel.h"
#include "sound/mixer.h"

namespace {

bool channel_free(const mixer_channel &c) { return !c.sound && !c.sfx && !c.is_music; }

// The channel a new sound takes: the first free one of 8..15; else among
// 12..15 the one whose sound is shortest (the lower one on a tie), unless
// that sound loops; -1 for none.
int32_t choose_sound_channel() {
  for (int32_t i = 8; i < MIX_CHANNELS; i++)
    if (channel_free(ms0[i])) return i;
  int32_t best = -1;
  for (int32_t i = 12; i < MIX_CHANNELS; i++) {
    const csound *s = ms0[i].sound;
    if (s && (best < 0 || s->samples < ms0[best].sound->samples)) best = i;
  }
  if (best >= 0 && ms0[best].sound->loop) return -1;
  return best;
}

}  // namespace

void brel_detach_sound(csound *sound) {
  for (mixer_channel &c : ms0)
    if (c.sound == sound) clear_mixer_channel(&c);
}

void brel_play_sound(csound *sound) {
  if (!sound || !brel_sound_inited) return;
  brel_lock_audio();
  brel_stop_sound(sound);
  const int32_t channel = choose_sound_channel();
  if (channel >= 0) {
    mixer_channel &c = ms0[channel];
    // The channel may still play an effect or a shorter sound: the new sound
    // replaces it.
    if (c.sound) c.sound->channel = -1;
    c.sound = sound;
    c.sound_cursor = 0;
    sound->channel = channel;
  }
  brel_unlock_audio();
}

int32_t brel_sound_is_playing(csound *sound) {
  if (!sound || sound->channel < 0 || sound->channel >= MIX_CHANNELS) return 0;
  brel_lock_audio();
  const int32_t playing = ms0[sound->channel].sound == sound;
  brel_unlock_audio();
  return playing;
}
