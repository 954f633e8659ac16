// Sound start-up and shut-down on the device side, the audio lock, volumes,
// PCM sound objects, and the defaults of the calls up into the sound layer.
#include "engine/audio.h"

#include <climits>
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
void no_detach(csound *) {}

}  // namespace

brel_sound_hooks brel_sound_layer = {silence, no_mixer, no_fading, no_music_stop, no_detach};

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

// Whether or not the device is open and whatever `channel` says, no mixer
// channel may keep a pointer to a sound after this: the mixer reads the
// channels on the audio thread, and tests drive it without a device.
void brel_stop_sound(csound *sound) {
  if (!sound) return;
  brel_lock_audio();
  brel_sound_layer.detach_sound(sound);
  sound->channel = -1;
  brel_unlock_audio();
}

void brel_destroy_sound(csound *sound) {
  if (!sound) return;
  brel_stop_sound(sound);
  brel_free(sound->data);
  brel_free(sound);
  brel_items_created--;
}

uint8_t *brel_sound_lock(csound *sound) { return sound->data; }

void brel_sound_release(csound *sound) { (void)sound; }

void csound_set_frequency(csound *sound, int32_t hz) {
  if (sound) sound->freq = hz;
}

void csound_set_volume(csound *sound, int32_t volume) {
  if (sound && brel_sound_inited) sound->volume = volume;
}

int32_t brel_get_sound_position(csound *sound) {
  (void)sound;
  return 0;
}
void brel_set_sound_position(csound *sound, int32_t position) {
  (void)sound;
  (void)position;
}
int32_t brel_sound_status(csound *sound) {
  (void)sound;
  return 0;
}

const int32_t ptab[96] = {
    438272, 413674, 390456, 368541, 347857, 328333, 309905, 292511, 276094, 260598, 245972, 232167,
    219136, 206837, 195228, 184271, 173928, 164167, 154953, 146256, 138047, 130299, 122986, 116083,
    109568, 103418, 97614,  92135,  86964,  82083,  77476,  73128,  69024,  65150,  61493,  58042,
    54784,  51709,  48807,  46068,  43482,  41042,  38738,  36564,  34512,  32575,  30746,  29021,
    27392,  25855,  24403,  23034,  21741,  20521,  19369,  18282,  17256,  16287,  15373,  14510,
    13696,  12927,  12202,  11517,  10871,  10260,  9685,   9141,   8628,   8144,   7687,   7255,
    6848,   6464,   6101,   5758,   5435,   5130,   4842,   4570,   4314,   4072,   3843,   3628,
    3424,   3232,   3050,   2879,   2718,   2565,   2421,   2285,   2157,   2036,   1922,   1814,
};

int32_t get_delta(int32_t note, int32_t fine, int32_t rate) {
  if (rate < 1) return 0;
  int64_t period;
  if (note < 0) {
    period = ptab[0];
  } else if (note >= 95) {
    period = ptab[95];
  } else {
    // Linear between the periods of the note and the next one.
    const int32_t f = fine < 0 ? 0 : fine > 255 ? 255 : fine;
    period = ptab[note] + (int64_t(ptab[note + 1] - ptab[note]) * f) / 256;
  }
  // 8363 x 1712 x 16 / period Hz, as a step of 24 fraction bits per sample.
  const int64_t step = (int64_t(8363 * 1712 * 16) << 24) / (period * rate);
  return step > INT32_MAX ? INT32_MAX : int32_t(step);
}
