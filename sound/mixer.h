// The mixer's own records, shared by the files of the sound layer: the
// sixteen channels, the oscillator record, the music fade, and the renderers
// that run on the audio thread. Nothing outside sound/ (except the sound
// tests) includes this header.
//
// Threads: the audio thread owns the channels while the callback runs; the
// main thread changes them only between brel_lock_audio and brel_unlock_audio.
// The audio-effect registers, the volumes and the pause words are read by the
// audio thread without the lock.
#pragma once

#include <cstdint>

#include "engine/maths.h"
#include "sound/audio.h"
#include "storage/cart.h"

constexpr int MIX_CHANNELS = 16;
constexpr int MIX_BUFFER = 4096;   // samples of one channel buffer: the most one pass renders
constexpr int TICK_SAMPLES = 183;  // one tick at 22,050 Hz
constexpr int RAMP_SAMPLES = 64;   // cross-fade from the previous tick, and the fade-out of a stopped note
constexpr int HISTORY_RECORDS = 64;

// One oscillator: what the tick renderer decided for this tick, and the
// phases and noise state the sample renderer carries from tick to tick.
struct osc_state {
  int32_t waveform;    // 0..7
  int32_t phase;       // primary phase, 0..65535
  int32_t dx;          // primary phase step per sample, 8..32768 (0 while silent)
  int32_t phase2;      // secondary phase, 0..131071
  int32_t dx2;         // secondary phase step
  int32_t noise;       // random-walk level of waveform 6, -6143..6143
  int32_t noise_tick;  // 0/1: the walk steps on every second sample
  int32_t volume;      // amplitude x 256
  int32_t pitch;       // effective pitch, 16.16 semitones
  int32_t base_pitch;  // integer pitch of the note: tone of waveform 6
  int32_t env_volume;  // amplitude x 256 before the music fade: crackle of waveform 6
  int32_t hold_count;  // sample counter of the stepped noise
  int32_t hold_a, hold_b;
  int32_t note_volume, note_pitch, note_waveform;  // the sfx note's own values
  int32_t inst_effect;                             // custom instrument's effect
  int32_t inst_flags;                              // custom instrument's sfx flags word
  int32_t inst_drop;                               // 0..256 factor of the instrument's drop
  int32_t detune;                                  // 0..2
  int32_t alt_shape;                               // 0/1
  int32_t alt_noise;                               // 0..2 (2: interpolated)
  int32_t echo;                                    // 0..2
};
static_assert(sizeof(osc_state) == 24 * 4, "osc_state is 24 words");

struct mixer_channel {
  int16_t out[MIX_BUFFER];  // this pass's samples
  csound *sound;            // attached PCM sound, or NULL
  int32_t sound_cursor;     // next sample of sound
  kirna_cart *song;         // owner of sfx: its instruments and patterns
  kirna_sfx *sfx;           // effect being played, or NULL
  int32_t tick_pos;         // ticks since the sfx started
  int32_t loop_hold;        // 1 while the sfx's loop is honoured
  int32_t console_index;    // 0..3: lane of the effect registers and music mask
  int16_t tick[TICK_SAMPLES];
  int16_t ring[8][TICK_SAMPLES];  // the last eight ticks, the echo's source
  int32_t ring_index;             // slot of the next tick, 0..7
  int32_t tick_read;              // samples of tick already copied out, 0..183
  int32_t is_music;
  int32_t pattern;
  osc_state osc;
  int32_t prev_pitch, prev_waveform, prev_volume;
  int32_t inst_prev_pitch, inst_prev_waveform, inst_prev_volume;
  int32_t inst_pos;       // ticks into the custom instrument
  int32_t echo_level;     // 0..2 for the current tick
  int32_t lowpass_level;  // 0, 8, 12 or 15 for the current tick
  int32_t end_count;      // ticks until the sfx stops (negative: never); music: ticks left in the pattern
  int32_t history_count;  // records of this pass, 0..64
  int32_t history_prev_t;
  int32_t history_t;  // engine time (ms) at which this pass's samples begin to be heard
  kirna_mixer_state history[HISTORY_RECORDS];
};

extern mixer_channel ms0[MIX_CHANNELS];

// The music fade: levels 16.16 (0x10000 full), times in engine ms. Written
// under the audio lock; fade_vol is read by the audio thread.
extern int32_t fade_vol, fade0, fade1, fade_len, fade_start_t;

// Set by any channel that moves to another song pattern during a pass.
extern int32_t advanced_pattern;
// Byte length of the last device buffer; read under the lock.
extern int32_t last_callback_len;

// The audio thread's own random generator: the main thread's sequence never
// depends on what the mixer draws.
extern brel_rng audio_rng;

// The effect registers and the music mask as the audio thread reads them.
int32_t audio_fx_register(int index);  // 0..3: 0x5F40..0x5F43
int32_t music_mask_register();
int32_t console_audio_mode();  // 1: channels 0-3 effects, 4-7 their music lanes

// ---- Oscillators ----

// The phase step of a 16.16 pitch, 8..32768.
int32_t get_dx_for_note_fine(int32_t pitch);
// The phase step of an integer pitch, without limits.
int32_t get_dx_for_note(int32_t pitch);
// The waveform-5 shape of a 16-bit phase.
int32_t inst5(int32_t x);
// Renders n samples of osc into out (n <= 183), advancing its phases and
// noise. The channel supplies the echo level and the ring of past ticks.
void mix_osc_tick_new(osc_state *osc, int16_t *out, int n, const mixer_channel *channel);
// The older renderer of the same record: one oscillator function per
// waveform, called for every sample. It renders what mix_osc_tick_new
// renders for every waveform but the noise (6), which it leaves silent.
void mix_osc_tick_old(osc_state *osc, int16_t *out, int n, const mixer_channel *channel);

// ---- Notes, effects and ticks ----

// Length of an sfx in notes: loop start when it has a loop start and no loop
// end, else 32.
int32_t sfx_length_notes(const kirna_sfx *sfx);
// An sfx loops when its loop end lies after its loop start.
inline bool sfx_loops(const kirna_sfx *sfx) { return sfx->loop_end > sfx->loop_start; }
inline int32_t sfx_speed(const kirna_sfx *sfx) { return sfx->speed < 1 ? 1 : sfx->speed; }
// Length of the cart's pattern in ticks; 0 when all four lanes are silent.
int32_t get_pattern_ticks_length(const kirna_cart *cart, int32_t pattern);
// The channel's sfx for pattern lane id: NULL for the silent ids.
kirna_sfx *pattern_lane_sfx(kirna_cart *cart, int32_t id);
// Renders the channel's next tick into tick and advances the channel.
void mix_sfx_tick(mixer_channel *channel, int16_t *tick);
void calculate_osc_state(mixer_channel *channel, osc_state *osc);
void apply_meta_instrument(mixer_channel *channel, const sfx_note &note, osc_state *osc);
// The older computation of a custom note: the instrument's note under the
// channel's instrument position, made relative to pitch 24 and scaled by the
// note's volume, as a plain note (silent past the instrument's end). The
// result lies in one of two slots used in turn, so the previous call's note
// stays valid. A channel without an owning cart prints "no cart!" and gives
// NULL.
const sfx_note *generate_sfx_inst_note(mixer_channel *channel, const sfx_note &note);

// ---- The mixing pass ----

// dst[i] := soft clip of dst[i] + src[i]: sums above 24575 (below -24575)
// grow a fifth as fast, so two full-scale samples stay within int16.
void mix_down(int16_t *dst, const int16_t *src, int n);
// Clears the channel's playing state (sound, song, sfx, music, loop hold).
void clear_mixer_channel(mixer_channel *channel);
// Renders n samples (n <= MIX_BUFFER) of every channel, mixes them and
// applies the master volume and the module music: the result stands in
// ms0[0].out. No lock, no allocation, no waiting.
void mix_channels(int n);
