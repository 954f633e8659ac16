// The node-graph synthesiser's record and lifecycle.
#include "engine/synth.h"

#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/mem.h"

csynth *brel_create_synth(int32_t n) {
  csynth *synth = static_cast<csynth *>(brel_calloc(sizeof(csynth)));
  if (!synth) return nullptr;
  synth->length = static_cast<int32_t>(static_cast<uint32_t>(n) * 4);
  brel_items_created++;
  return synth;
}

void brel_destroy_synth(csynth *synth) {
  if (!synth) return;
  brel_destroy_sound(synth->sound);
  synth->sound = nullptr;
  for (csynth_node &node : synth->node) {
    brel_free(node.buffer);
    node.buffer = nullptr;
  }
  brel_free(synth);
  brel_items_created--;
}
