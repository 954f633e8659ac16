// Tracker modules in the Extended Module format (version 0x0104): the
// loaded module, its reader and writer, the module player, and the music
// handle that plays a module on the mixer's module path.
//
// The reader treats the file as hostile: every count, length and offset is
// checked against the bytes the file holds before anything is allocated or
// indexed, so a crafted module is refused or read short, and what it holds
// in memory stays within a small multiple of the file's size.
#pragma once

#include <cstdint>

#include "engine/maths.h"
#include "sound/audio.h"

struct cbuffer;
struct csound;

constexpr int XM_MAX_CHANNELS = 8;
constexpr int XM_MAX_PATTERNS = 256;
constexpr int XM_MAX_ROWS = 256;
constexpr int XM_MAX_INSTRUMENTS = 128;
constexpr int XM_MAX_SAMPLES = 16;  // samples an instrument of a file may list; one is kept
constexpr int XM_ORDERS = 256;
constexpr int XM_ENVELOPE_POINTS = 12;
constexpr int XM_NOTE_OFF = 97;
// Modules larger than this are refused.
constexpr int32_t XM_MAX_FILE = 64 << 20;

// One entry of a pattern: note (0 none, 1..96, 97 key off), instrument (0
// none), volume column, effect and its parameter.
struct xm_cell {
  uint8_t note, instrument, volume, effect, param;
};

struct xm_pattern {
  int32_t rows;         // 1..256
  int32_t stored_rows;  // rows held in cells; the rows after them are empty
  xm_cell *cells;       // stored_rows x the module's channels, row by row; NULL when none
};

// The instrument's settings bytes, in the file's order.
enum xm_setting {
  XM_VOL_POINTS,
  XM_PAN_POINTS,
  XM_VOL_SUSTAIN,
  XM_VOL_LOOP_START,
  XM_VOL_LOOP_END,
  XM_PAN_SUSTAIN,
  XM_PAN_LOOP_START,
  XM_PAN_LOOP_END,
  XM_VOL_TYPE,  // bit 0 on, bit 1 sustain, bit 2 loop
  XM_PAN_TYPE,
  XM_VIBRATO_TYPE,
  XM_VIBRATO_SWEEP,
  XM_VIBRATO_DEPTH,
  XM_VIBRATO_RATE,
  XM_SETTINGS
};

// Sample type bits.
constexpr int32_t XM_LOOP_FORWARD = 1, XM_LOOP_PINGPONG = 2, XM_NOISE = 8, XM_16BIT = 16;

struct xm_instrument {
  char name[22];
  int32_t samples;                                    // 0 or 1
  uint16_t volume_envelope[2 * XM_ENVELOPE_POINTS];   // x, y of each point
  uint16_t panning_envelope[2 * XM_ENVELOPE_POINTS];  // x, y of each point
  uint8_t settings[XM_SETTINGS];
  int32_t fadeout;
  // The sample, in samples: 0 <= loop_start <= loop_start + loop_length <= length.
  int32_t length, loop_start, loop_length;
  int32_t volume;         // 0..64
  int32_t finetune;       // -128..127: 1/128 semitone
  int32_t type;           // loop kind (bits 0-1), XM_NOISE, XM_16BIT (always set once loaded)
  int32_t panning;        // 0..255, kept; the player mixes mono
  int32_t relative_note;  // -128..127 semitones
  char sample_name[22];
  int32_t bits;  // 16
  // length + 1 samples: the last is a copy of the first, for interpolation.
  int16_t *data;
  // When set, the player asks it for the sample at a position instead of
  // reading data (positions 0..length - 1).
  int16_t (*render)(const xm_instrument *instrument, int32_t position);
};

struct cxm {
  char name[20];
  int32_t song_length;  // orders in use, 1..256
  int32_t restart;      // order the song restarts at
  int32_t channels;     // 1..8
  int32_t patterns;     // 0..256
  int32_t instruments;  // 0..128
  int32_t flags;
  int32_t tempo;  // ticks per row
  int32_t bpm;
  xm_pattern *pattern;        // patterns records
  xm_instrument *instrument;  // instruments + 1 records: record 0 is the silent one
  uint8_t order[XM_ORDERS];
};

// The cell of a pattern at a row and channel: an empty cell outside what
// the pattern holds.
const xm_cell *xm_get_cell(const cxm *xm, int32_t pattern, int32_t row, int32_t channel);

// A zeroed module record (engine allocator); NULL when it cannot be had.
cxm *brel_create_xm();
// Frees what the module holds (sample data, instruments, patterns), not the
// record; NULL does nothing.
void brel_destroy_xm(cxm *xm);
// Reads a module from a file; NULL (logged) when it cannot be opened or read.
cxm *brel_load_xm(const char *path);
// Reads a module from the handle's position on; NULL when the bytes are not
// a module this player can hold (more than eight channels, counts past the
// format's limits, a header cut short).
cxm *brel_load_xm_from_file(cbuffer *handle);
// 0 written, 1 the file could not be opened or written.
int brel_save_xm(const cxm *xm, const char *path);
// Writes the module (16-bit delta samples, packed patterns); 0.
int brel_save_xm_to_file(const cxm *xm, cbuffer *handle);

// ---- The player ---------------------------------------------------------------

struct xm_channel_state {
  int32_t index;
  int32_t instrument;  // 0 (silent) .. the module's instrument count
  int32_t note;        // 0..95 (48: C-4), with relative note applied
  int32_t fine;        // 1/256 semitone; normalised to 0..255 before a lookup
  int32_t target;      // tone portamento target: note x 256 + fine
  int32_t position;    // sample position; in a ping-pong loop it runs on through the
                       // loop twice over, the second time read backwards
  int32_t fraction;    // 24-bit fraction of the position
  int32_t step;        // 8.24 position step per output sample
  int32_t volume;      // 0..64
  int32_t effect, param;
  int32_t playing;       // 1 while the sample sounds
  int32_t memory[16];    // last non-zero parameter of each effect
  int32_t pitch_offset;  // 1/256 semitones that arpeggio and vibrato add this tick
  int32_t vibrato_pos;   // 0..255
  int32_t env_tick;      // ticks into the volume envelope
  int32_t released;      // 1 after a key off
  int32_t fade;          // 0..65536: the fade-out after a key off
  int32_t gain;          // 0..64: volume x envelope x fade for this tick
};

struct xm_playstate {
  cxm *module;
  xm_channel_state channel[XM_MAX_CHANNELS];
  int32_t rate;
  int32_t order_pos;
  int32_t row;
  int32_t tick;
  int32_t ticks_per_row;
  int32_t samples_per_tick;
  int32_t samples_left;  // samples still to play of the current tick
  int32_t jump_order;    // order of the next row after a jump or break, -1 none
  int32_t jump_row;
  brel_rng rng;     // the noise instruments' generator
  int32_t loop;     // 1: after the last order the song restarts; 0: it ends
  int32_t playing;  // 1 while the song plays
};

// Prepares a play state: channels cleared, ticks per row the module's tempo,
// samples per tick rate x 5 / (BPM x 2), at the first order; not playing.
void brel_mix_xm_init(cxm *xm, xm_playstate *ps, int32_t rate);
// Renders n samples into out (silence while not playing or past the end).
void brel_mix_xm_chunk(xm_playstate *ps, int16_t *out, int32_t n);
// Renders the whole module at the sound's rate into the sound's samples
// (16-bit sounds only), once through without looping.
void brel_mix_xm(cxm *xm, csound *sound);
// Samples of one pass at 22,050 Hz at the header's tempo and BPM: 110250 /
// (BPM x 2) x tempo x the rows of the orders' patterns (64 a pattern the
// module does not hold); 0 for a song length below 1, at most INT32_MAX.
int32_t brel_calculate_xm_length(const cxm *xm);
// Normalises fine to 0..255, carrying whole steps into note.
void unify_note_identity(int32_t *note, int32_t *fine);

// ---- Music handles ------------------------------------------------------------

// The play state of the mixer's module path, and the handle being played.
xm_playstate *brel_get_xm_playstate();
extern cmusic *brel_current_music;

cmusic *brel_create_music();
// Stops the player when the handle is playing, destroys its module, frees it.
void brel_destroy_music(cmusic *music);
// Loads a module into the handle (the old one stopped and destroyed): 0, or 1
// when the handle or file is NULL or the module cannot be read (the handle is
// then empty).
int cmusic_load(cmusic *music, const char *path);
int cmusic_load_from_file(cmusic *music, cbuffer *handle);
// Starts the handle's module at order start (clamped to the song), fading in
// from the current level over fade_ms; loop: restart after the last order.
void cmusic_play(cmusic *music, int32_t fade_ms, int32_t start, int32_t loop);
// Stops the player when music is NULL or the handle being played.
void disable_music(cmusic *music);
cmusic *brel_get_current_music();
// The mixer's module step: adds the player's next n samples, scaled by the
// music volume and the fade level, to mix with the soft clip. Audio thread.
void mix_in_xm(int16_t *mix, int32_t n);
