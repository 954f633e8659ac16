// Tracker modules: the bytes read as a module through a memory handle. What
// the reader keeps must stay within a few times the bytes it was given; a
// module it read plays (looping, with every effect its cells name) and
// what the writer makes of it reads back with the same shape.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/brel.h"
#include "engine/disk.h"
#include "engine/mem.h"
#include "sound/xm.h"

namespace {

cxm *read(std::string &bytes) {
  cbuffer *h = brel_fopen_memory(bytes.data(), static_cast<int32_t>(bytes.size()));
  cxm *xm = brel_load_xm_from_file(h);
  brel_fclose(h);
  return xm;
}

void destroy(cxm *xm) {
  brel_destroy_xm(xm);
  brel_free(xm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  cxm *xm = read(bytes);
  if (!xm) return 0;
  int64_t held = 0;
  for (int p = 0; p < xm->patterns; p++) held += int64_t(xm->pattern[p].stored_rows) * xm->channels * 5;
  for (int i = 1; i <= xm->instruments; i++) held += 2 * int64_t(xm->instrument[i].length);
  if (held > 6 * int64_t(size) + 8 * 5 * 256) std::abort();  // more than the file can account for

  xm_playstate ps;
  brel_mix_xm_init(xm, &ps, 22050);
  ps.playing = 1;
  ps.loop = 1;
  static int16_t out[8192];
  brel_mix_xm_chunk(&ps, out, 8192);

  cbuffer *saved = brel_create_buffer(1024);
  brel_save_xm_to_file(xm, saved);
  std::string again(reinterpret_cast<const char *>(saved->data), size_t(saved->length));
  brel_fclose(saved);
  cxm *back = read(again);
  if (!back || back->patterns != xm->patterns || back->instruments != xm->instruments ||
      back->song_length != xm->song_length)
    std::abort();  // the writer's own output reads back whole
  destroy(back);
  destroy(xm);
  return 0;
}
