// The node-graph synthesiser: a sound described as a graph of up to 32
// nodes, each computing one buffer of values (a generator, a filter, or a
// mix of other nodes), rendered into a PCM sound. Pods store and load it.
//
// Values: every node buffer holds 16.16 amplitudes, 0x10000 being full scale;
// an output sample is the average of four points halved (0x10000 -> 32768,
// limited to -32767..32767). Rendering runs on the main thread; the only
// shared state it touches is the rendered sound, which it detaches from the
// mixer under the audio lock before replacing it.
#pragma once

#include <cstdint>

struct csound;

constexpr int CSYNTH_NODES = 32;
constexpr int CSYNTH_INPUTS = 8;  // modulated parameters of a node
constexpr int CSYNTH_TABLE = 64;
constexpr int CSYNTH_VOICES = 16;
constexpr int CSYNTH_POINT_RATE = 22050 * 4;  // points per second
// The most points a render computes: about 24 seconds of sound. A longer
// length word is rendered cut to this.
constexpr int32_t CSYNTH_MAX_LENGTH = 1 << 21;

// Node types (the `kind` word).
enum csynth_node_type : int32_t { CSYNTH_EMPTY = 0, CSYNTH_GENERATOR = 1, CSYNTH_FILTER = 2 };

// Generator kinds (the `waveform` word of a generator). Parameters: 0
// frequency (16.16 Hz), 1 amplitude (16.16, 0x10000 full), 2 shape, 3 voice
// detune (16.16 share of the frequency between neighbouring voices, 0..1), 4
// offset added to the output.
enum csynth_generator : int32_t {
  SYNTH_RAMP = 1,      // rises from -1 to +1 up to the knee (shape: share of the cycle), then falls
  SYNTH_SQUARE = 2,    // +1 for the shape's share of the cycle, then -1
  SYNTH_SINE = 3,      // sin(phase x 2 x 3.1415 / 65536)
  SYNTH_NOISE = 4,     // a 4096-entry random table read at the phase, interpolated
  SYNTH_TABLE = 5,     // the byte table (64 entries when unset) as one cycle, interpolated
  SYNTH_STEPS = 6,     // the byte table as note steps from note 49: outputs the 16.16 frequency
                       // ratio of the current step; shape: step length in ms (integer part)
  SYNTH_RESAMPLE = 7,  // the source node's buffer read at speed = frequency (16.16, 1.0 as
                       // stored) with 12 fraction bits of interpolation; 0 past its end
};

// Filter kinds (the `waveform` word of a filter); the filter reads the buffer
// of the node named by `last`.
enum csynth_filter : int32_t {
  SYNTH_BAND = 1,   // high-pass (parameter 0, 16.16 coefficient) then low-pass (parameter 1)
  SYNTH_DELAY = 2,  // echoes: parameter 0 delay in ms, 1 feedback, 2 second tap in ms, 3 its level
  SYNTH_CLAMP = 3,  // limited to parameters 0..1, quantised to steps of parameter 2 when positive
  SYNTH_MIX = 4,    // (parameters 0 + 1 + 2 + 3) x parameter 4; parameter 5 non-zero on the output
                    // node: no fade-in or fade-out
};

struct csynth_input {
  int32_t base;    // base value
  int32_t source;  // node whose value modulates it; 32 and above (or negative): none
  int32_t mode;    // 0 none, 1 add the source's value, 2 multiply by it
  int32_t value;   // current value while rendering
};

struct csynth_node {
  int32_t kind;      // csynth_node_type
  int32_t waveform;  // generator or filter kind
  int32_t flags;     // voice count 1..16 in bits 0..4 (0: one voice)
  csynth_input input[CSYNTH_INPUTS];
  int8_t table[CSYNTH_TABLE];
  int32_t table_length;  // entries of table in use; 0 or less: all 64
  int32_t last;          // source node of a filter or a resampler; stored and restored as held
  int32_t *buffer;       // length values, NULL until computed
};

struct csynth {
  int32_t length;  // points to compute: four per output sample
  int32_t seed;    // random seed used while rendering
  csynth_node node[CSYNTH_NODES];
  csound *sound;        // the rendered sound, owned by the synthesiser
  int32_t generating;   // 1 while a render is under way
  int32_t next_node;    // node the next slice evaluates
  int32_t output_node;  // the last non-empty node evaluated: the sound's source; -1 none
};

// A zeroed synthesiser whose length is n x 4; counted in brel_items_created.
csynth *brel_create_synth(int32_t n);
// Stops and destroys the rendered sound and frees the node buffers, then the
// record; NULL does nothing.
void brel_destroy_synth(csynth *synth);
// As brel_destroy_synth, but keeps the record.
void brel_synth_clear_buffers(csynth *synth);
// Renders the graph: into `sound` when given (as many samples as it holds),
// otherwise into the synthesiser's own sound of length / 4 samples made
// afresh. Node buffers are freed at the end unless bit 0 of keep is set.
void brel_synth_generate(csynth *synth, csound *sound, int32_t keep);
// One step of a render begun by brel_synth_generate (nothing while the
// generating flag is clear): the step at node 0 frees the node buffers; each
// step evaluates one node, and the step of node 31 also writes the sound and
// clears the flag.
void brel_synth_generate_slice(csynth *synth, csound *sound, int32_t keep);
// (a x b) >> 16 over a 64-bit product, wrapped to 32 bits.
int32_t fmul_i(int32_t a, int32_t b);
