// Pods: every pod the bytes hold, read as a pod-set reader would, through a
// memory handle. What was read is written again and read back: the second
// reading must hold as many items as the first, and nothing may outlive the
// pods it was read into. Every synthesiser read is rendered (cut to a short
// length, so that a run stays quick) into a sound that goes with the pod.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/brel.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "engine/synth.h"

namespace {

std::string saved(cpod *pod) {
  cbuffer *out = brel_create_buffer(256);
  brel_save_pod_file("", pod, out);
  std::string bytes(reinterpret_cast<const char *>(out->data), out->length);
  brel_fclose(out);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  const int before = brel_items_created;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  cbuffer *h = brel_fopen_memory(bytes.data(), static_cast<int32_t>(bytes.size()));
  for (int pods = 0; pods < 4 && !brel_feof(h); pods++) {
    cpod *pod = brel_load_pod_file("FUZZ", h);
    if (!pod) continue;
    std::string again = saved(pod);
    cbuffer *back = brel_fopen_memory(again.data(), static_cast<int32_t>(again.size()));
    cpod *copy = brel_load_pod_file("FUZZ", back);
    brel_fclose(back);
    if (!copy || copy->items != pod->items) std::abort();  // the writer's own output reads back whole
    brel_destroy_pod(copy);
    for (int i = 0; i < pod->items; i++) {
      csynth *synth = static_cast<csynth *>(cpod_get_item(pod, i, CPOD_SYNTH));
      if (!synth) continue;
      if (synth->length > 4096) synth->length = 4096;
      brel_synth_generate(synth, nullptr, 0);
    }
    brel_destroy_pod(pod);
  }
  brel_fclose(h);
  if (brel_items_created != before) std::abort();  // an item outlived its pod
  return 0;
}
