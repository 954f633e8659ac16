// Music handles: a loaded module played on the mixer's module path, one
// handle at a time. The play state is shared with the audio thread: the
// main thread changes it only under the audio lock.
#include <algorithm>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/mem.h"
#include "sound/mixer.h"
#include "sound/xm.h"

// Loads modules into handles and plays one of them through a single player record, ps0. Loading
// and destroying first detach the handle's module from ps0 under the lock, then free it.
// cmusic_play sets up ps0 and a fade; mix_in_xm then renders each chunk into xmbuf, scales it and
// hands it to mix_down. The fade variables are shared with the console songs.
cmusic *brel_current_music = nullptr;

namespace {

xm_playstate ps0;
int16_t xmbuf[MIX_BUFFER];

// Stops the module player (the caller holds the lock).
void stop_player() {
  ps0.module = nullptr;
  ps0.playing = 0;
}

bool plays(const cmusic *music) {
  // Without the test of music->xm, an empty handle would match a stopped player, since both
  // pointers are null.
  return music && (music == brel_current_music || (music->xm && ps0.module == music->xm));
}

void free_module(cmusic *music) {
  brel_destroy_xm(music->xm);
  brel_free(music->xm);
  music->xm = nullptr;
}

}  // namespace

xm_playstate *brel_get_xm_playstate() { return &ps0; }

cmusic *brel_get_current_music() { return brel_current_music; }

cmusic *brel_create_music() { return static_cast<cmusic *>(brel_calloc(sizeof(cmusic))); }

void brel_destroy_music(cmusic *music) {
  if (!music) return;
  brel_lock_audio();
  if (plays(music)) stop_player();
  if (brel_current_music == music) brel_current_music = nullptr;
  brel_unlock_audio();
  free_module(music);
  brel_free(music);
}

int cmusic_load_from_file(cmusic *music, cbuffer *handle) {
  if (!music) return 1;
  brel_lock_audio();
  if (plays(music)) stop_player();
  brel_unlock_audio();
  // The player has let go of the module by now; freeing it earlier would leave ps0 pointing at
  // freed memory.
  free_module(music);
  music->xm = handle ? brel_load_xm_from_file(handle) : nullptr;
  return music->xm ? 0 : 1;
}

int cmusic_load(cmusic *music, const char *path) {
  if (!music) return 1;
  cbuffer *h = path ? brel_fopen(path, "rb") : nullptr;
  const int result = cmusic_load_from_file(music, h);
  brel_fclose(h);
  return result;
}

void cmusic_play(cmusic *music, int32_t fade_ms, int32_t start, int32_t loop) {
  if (!music || !music->xm) return;
  brel_lock_audio();
  stop_player();
  brel_mix_xm_init(music->xm, &ps0, 22050);
  ps0.order_pos = std::clamp(start, 0, std::max(music->xm->song_length - 1, 0));
  // The fade starts from the present level, so a half-finished fade goes on without a jump.
  fade0 = fade_vol;
  fade1 = 0x10000;
  fade_len = fade_ms;
  fade_start_t = brel_get_time();
  ps0.loop = loop;
  brel_current_music = music;
  ps0.playing = 1;
  brel_update_music_fading();
  brel_unlock_audio();
}

void disable_music(cmusic *music) {
  // Null stops whichever module plays; a handle that isn't the current one is ignored.
  if (music && music != brel_current_music) return;
  brel_lock_audio();
  stop_player();
  brel_unlock_audio();
}

void mix_in_xm(int16_t *mix, int32_t n) {
  if (!ps0.playing || !ps0.module || !fade_vol || !brel_current_music) return;
  n = std::min<int32_t>(n, MIX_BUFFER);
  brel_mix_xm_chunk(&ps0, xmbuf, n);
  // The level is 0..256: volume 128 at fade 0x8000 gives 64, a quarter of the sample after the
  // shift by 8.
  const int32_t level = int32_t(
      (int64_t(std::clamp<int32_t>(__atomic_load_n(&cconfig.music_volume, __ATOMIC_RELAXED), 0, 256)) *
       fade_vol) >>
      16);
  for (int32_t i = 0; i < n; i++) xmbuf[i] = int16_t((int64_t(xmbuf[i]) * level) >> 8);
  mix_down(mix, xmbuf, n);
}
