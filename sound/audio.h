// The console's sound: the mixer on the audio thread, sound effects and
// songs played from the cart records, the music fade, and what the main
// thread may ask about them. The engine reaches the mixer, the fades and the
// music stop through its sound hooks (engine/audio.h), which
// brel_install_sound_hooks fills.
//
// Every function here runs on the main thread and takes the audio lock
// itself, except brel_mixer_callback, which is the audio thread's.
#pragma once

#include <cstdint>

#include "engine/audio.h"

struct cbuffer;

// A music handle (the loaded module and one spare word).
struct cxm;
struct cmusic {
  cxm *xm;
  int32_t spare;
};

// Points the engine's sound hooks at the mixer, the fades, the music stop and
// the detaching of PCM sounds.
void brel_install_sound_hooks();
// The audio callback: fills all len bytes with signed 16-bit samples.
void brel_mixer_callback(void *userdata, uint8_t *stream, int len);
// Clears the sixteen channel records (sound start-up).
void brel_clear_mixer();

// The console's audio registers, which the mixer reads on the audio thread
// without the lock: the four effect bytes 0x5F40-0x5F43 and the music channel
// mask (lanes the music reserves, low four bits). The console points the
// mixer at its own words at start-up; until then they read 0. Writers store
// into them with brel_store_audio_register, so that the audio thread may read
// them at any moment.
void brel_set_audio_registers(int32_t *audio_fx, int32_t *music_channel_mask);
inline void brel_store_audio_register(int32_t *word, int32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

// Called on the audio thread after every mix with the device buffer as
// samples, the number of int16 values and the byte count; NULL for none.
typedef void (*brel_post_mix_func)(int16_t *samples, int count, int bytes);
void brel_set_post_mix_func(brel_post_mix_func fn);

// Recording: from brel_audio_rec on, every mixed 22,050 Hz mono buffer is
// appended to a buffer of 352,000 bytes (8 seconds) until it is full;
// brel_audio_end stops and returns it. The sound layer keeps the buffer.
void brel_audio_rec();
cbuffer *brel_audio_end();

// Advances the music fade; called once in every main-loop pass.
int brel_update_music_fading();
// Fades the music out over fade_ms (0 stops it at once); the handle is not
// looked at.
void cmusic_stop(cmusic *music, int fade_ms);

// PCM sounds (the record is the engine's, engine/audio.h). A sound plays by
// being attached to one of the mixer channels 8..15; in console mode those
// channels are rendered but not heard.
// Attaches the sound (detaching it first) to the first free channel of
// 8..15, or else to the one of 12..15 whose sound has the fewest samples
// unless that sound loops. Only while the device is open.
void brel_play_sound(csound *sound);
// 1 while the channel the sound names holds it; 0 for NULL.
int32_t brel_sound_is_playing(csound *sound);
// Clears every channel that holds the sound (the caller holds the lock).
void brel_detach_sound(csound *sound);

// Cart sound effects and songs (the records live in storage/cart.h).
struct kirna_cart;
struct kirna_sfx;
// Clears every channel playing this sound effect; NULL does nothing.
void brel_stop_sfx(kirna_sfx *sfx);
// Clears every music channel playing this cart's song (NULL: any song).
void brel_stop_kirna_song(kirna_cart *cart);
// Starts the sfx (of the owning cart) from note `start` for `count` notes (0:
// no end) on `channel` (-1: any free one); a null sfx stops the channel (all
// effect channels with -1). Returns the channel, or -1.
int32_t brel_play_sfx_ex(kirna_sfx *sfx, int32_t start, int32_t count, kirna_cart *cart, int32_t channel);
// Restarts the sfx on any channel for its whole length (for ever when it
// loops). Returns the channel, or -1.
int32_t brel_play_sfx(kirna_sfx *sfx, kirna_cart *cart);
// Clears all sixteen channels.
void brel_stop_all_sounds();
// The sfx that channel 0..15 plays, or NULL.
kirna_sfx *brel_get_kirna_channel_sfx(int32_t channel);
// Lets the effect on the channel (all sixteen with -1) play on past its loop
// end; other channel numbers do nothing.
void brel_release_looping_kirna_channel(int32_t channel);
// Starts the cart's song at pattern 0..63 on channels 4-7, fading in over
// fade_ms.
void brel_play_kirna_song(kirna_cart *cart, int32_t pattern, int32_t fade_ms);
// The note the sfx plays on the lowest channel that plays it; -1 when none.
int32_t brel_get_sfx_playing_note(kirna_sfx *sfx);
// The largest tick position among the channels that play music; 0 when none.
int32_t brel_get_kirna_song_ticks();
// 1 while a song plays.
int32_t brel_music_is_playing();
// 1 while any of the sixteen channels plays the sfx; 0 for NULL.
int32_t brel_sfx_is_playing(kirna_sfx *sfx);
// The pattern of the first music channel playing the cart's song (any
// song for NULL); -1 when none does.
int32_t brel_kirna_song_is_playing(kirna_cart *cart);
// 1 while any channel has an sfx or a PCM sound.
int32_t brel_any_sound_is_playing();
// 1 while the music fades in, 2 while it fades out, else 0 (also when
// neither a song nor the module player plays).
int32_t brel_music_get_fading_state();
// Draws one line a channel on the back page with the engine's second font:
// "chan N P S END" ('P' while it plays anything, 'S' while it plays music,
// '-' otherwise; END its end count).
void debug_kirna_channels();
// The song's pattern (-1 after a stop flag, 64 past the last pattern) and the
// number of mixing passes that moved it on since the song started; the audio
// thread writes both, so they are read under the lock.
int32_t brel_get_song_pattern();
int32_t brel_get_pattern_advance_count();

// What a channel played at one tick, as recorded by the mixer.
struct kirna_mixer_state {
  int32_t tick_pos;
  kirna_sfx *sfx;  // NULL: nothing played
  int32_t note;    // tick_pos / speed; 0 without an sfx
  int32_t pattern;
  int32_t pattern_count;  // the song's pattern_advance_count when recorded
};
// The record being heard at time_ms on channel 0..15 (-1: the first music
// channel that has one); a zero record when there is none. The record is
// overwritten by the next query. Takes the audio lock itself.
const kirna_mixer_state *brel_get_kirna_mixer_state(int32_t channel, int32_t time_ms);
