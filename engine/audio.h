// The engine's audio half: the audio device and its nesting lock, sound
// start-up and shut-down on the device side, the volume settings, the PCM
// sound record that pods store, and the one record through which the engine
// calls up into the sound layer (mixer, music fades, music stop).
#pragma once

#include <cstdint>

struct csound;

// ---- Calls up into the sound layer -------------------------------------------
// The engine never names a sound-layer function: it calls through this record.
// Every member is a function (never null); the defaults do nothing and the
// mix default writes silence. The sound layer (or the application at start-up)
// replaces them before the first main-loop pass; main thread only.
struct brel_sound_hooks {
  // Fills all len bytes of the device buffer with signed 16-bit samples; runs
  // on the audio thread.
  void (*mix)(void *userdata, uint8_t *stream, int len);
  // Clears the mixer's channel records: brel_sound_init's first step.
  void (*clear_mixer)();
  // Advances the music fade: once in every main-loop pass and in
  // brel_handle_messages.
  int (*update_music_fading)();
  // Fades the music out over fade_ms (0 stops it at once): brel_exit's first
  // step.
  void (*stop_music)(int fade_ms);
  // Clears every mixer channel the sound is attached to, so that the mixer
  // never reads it again; called under the audio lock.
  void (*detach_sound)(csound *sound);
};
extern brel_sound_hooks brel_sound_layer;

// The device callback: hands the buffer to brel_sound_layer.mix.
void brel_audio_callback(void *userdata, uint8_t *stream, int len);

// ---- Device and lock ---------------------------------------------------------
// brel_sound_inited is 1 once the device has opened and started. The lock
// nests: only the outermost pair reaches SDL, which keeps the mixer callback
// out in between. Main thread only; every lock pairs with an unlock.
extern int brel_sound_inited;
extern int brel_audio_is_locked;  // nesting depth

// Clears the mixer's channels and logs the mix buffer size; headless: returns
// 0 at once. Otherwise records the format asked for and opens the device; a
// non-zero result clears it again.
int brel_sound_init(int freq, int channels);
// Leaves the device open. Returns 0.
int brel_sound_exit();
// 0..256; the sound volume is only stored once the device is open.
void brel_set_sound_volume(int volume);
void brel_set_music_volume(int volume);
void brel_lock_audio();
void brel_unlock_audio();

// The platform's half (engine/sdl2_audio.cpp).
int brel_sound_init_plat(int freq, int channels);
int brel_sound_exit_plat();
void brel_lock_audio_plat();
void brel_unlock_audio_plat();

// ---- PCM sounds --------------------------------------------------------------

// A block of PCM samples; pods store and load them.
struct csound {
  int32_t samples;     // number of samples
  int32_t bits;        // bits per sample
  int32_t freq;        // sample rate, 22050 at creation
  int32_t channels;    // 1 at creation
  uint8_t *data;       // samples x bits / 8 bytes, owned by the sound
  uint8_t *play_data;  // the block the mixer reads: the same as data
  int32_t loop;        // non-zero: the mixer restarts at sample 0
  int32_t volume;      // 0..256, stored only
  int32_t channel;     // mixer channel 8..15 the sound is attached to, -1 none
};

// samples x bits / 8 zeroed bytes, 22050 Hz, mono, volume 256, detached;
// NULL when the record cannot be allocated. Counted in brel_items_created.
csound *brel_create_sound(int32_t samples, int32_t bits);
// Detaches the sound from every channel that holds it under the audio lock,
// then frees it; NULL does nothing.
void brel_destroy_sound(csound *sound);
// Detaches the sound from every channel that holds it (under the audio lock)
// and marks it detached; NULL does nothing.
void brel_stop_sound(csound *sound);
// The sample block, for filling or reading; release does nothing.
uint8_t *brel_sound_lock(csound *sound);
void brel_sound_release(csound *sound);
void csound_set_frequency(csound *sound, int32_t hz);
// 0..256, stored only while the device is open; the mixer does not apply it.
void csound_set_volume(csound *sound, int32_t volume);
// Playback position and status are not tracked: 0, and setting does nothing.
int32_t brel_get_sound_position(csound *sound);
void brel_set_sound_position(csound *sound, int32_t position);
int32_t brel_sound_status(csound *sound);

// ---- Pitch -------------------------------------------------------------------
// The module player's pitch relation, also used by the synthesiser: note 48
// (C-4) with a zero fraction plays a sample at 8363 Hz, and every note is a
// semitone (256 fraction steps) from the next. frequency = 8363 x 1712 /
// period, where period comes from a 96-entry table of the notes 0..95.

// The period of note 0..95 in 1/16 units (C-4: 1712 x 16).
extern const int32_t ptab[96];
// The sample step per output sample at `rate` Hz, with 24 fraction bits, of
// note + fine / 256 (fine 0..255). Notes below 0 play as note 0, notes from
// 95 on as note 95. 0 for a rate below 1.
int32_t get_delta(int32_t note, int32_t fine, int32_t rate);
