// The node-graph synthesiser record that pods store. Rendering is not built.
#pragma once

#include <cstdint>

struct csound;

constexpr int CSYNTH_NODES = 32;
constexpr int CSYNTH_INPUTS = 8;
constexpr int CSYNTH_TABLE = 64;

struct csynth_input {
  int32_t base;    // base value
  int32_t source;  // node whose output modulates it
  int32_t mode;    // 0 none, 1 add the source's output, 2 multiply by it
  int32_t value;   // current value while rendering
};

struct csynth_node {
  int32_t kind;  // 0 empty node
  int32_t waveform;
  int32_t flags;
  csynth_input input[CSYNTH_INPUTS];
  int8_t table[CSYNTH_TABLE];
  int32_t table_length;
  int32_t last;     // the node's further word, stored and restored as held
  int32_t *buffer;  // rendered values, NULL until computed
};

struct csynth {
  int32_t length;  // points to compute: four per output sample
  int32_t seed;    // random seed used while rendering
  csynth_node node[CSYNTH_NODES];
  csound *sound;  // the rendered sound, owned by the synthesiser
  int32_t generating, next_node, output_node;
};

// A zeroed synthesiser whose length is n x 4; counted in brel_items_created.
csynth *brel_create_synth(int32_t n);
// Destroys the rendered sound and the node buffers, then the record.
void brel_destroy_synth(csynth *synth);
