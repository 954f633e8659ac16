// Voxel maps: creation and destruction.
#include "engine/voxmap.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/mem.h"

cvoxmap *brel_create_voxmap(int32_t w, int32_t h, int32_t d) {
  if (w <= 0 || h <= 0 || d <= 0) return nullptr;
  int64_t voxel_bytes = int64_t{w} * h * d;
  int64_t record_bytes = static_cast<int64_t>(sizeof(cvoxmap)) + static_cast<int64_t>(sizeof(cbitmap *)) * d;
  int64_t slice_bytes = static_cast<int64_t>(sizeof(cbitmap)) + static_cast<int64_t>(sizeof(uint8_t *)) * h;
  if (voxel_bytes > ALLOC_LIMIT - ALLOC_SPARE || record_bytes > ALLOC_LIMIT || slice_bytes > ALLOC_LIMIT)
    return nullptr;
  cvoxmap *map = static_cast<cvoxmap *>(brel_calloc(static_cast<uint32_t>(record_bytes)));
  if (!map) return nullptr;
  map->slices = reinterpret_cast<cbitmap **>(map + 1);
  map->voxels = static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(voxel_bytes)));
  bool made = map->voxels != nullptr;
  for (int32_t z = 0; made && z < d; z++) {
    cbitmap *slice = static_cast<cbitmap *>(brel_calloc(static_cast<uint32_t>(slice_bytes)));
    if (!slice) {
      made = false;
      break;
    }
    slice->width = w;
    slice->height = h;
    slice->bpp = 8;
    slice->pixels = map->voxels + int64_t{z} * w * h;
    slice->rows = reinterpret_cast<uint8_t **>(slice + 1);
    for (int32_t y = 0; y < h; y++) slice->rows[y] = slice->pixels + int64_t{y} * w;
    brel_reset_clip(slice);
    map->slices[z] = slice;
  }
  map->width = w;
  map->height = h;
  map->depth = d;
  map->clip_x1 = w;
  map->clip_y1 = h;
  map->clip_z1 = d;
  brel_items_created++;
  if (!made) {
    brel_destroy_voxmap(map);
    return nullptr;
  }
  return map;
}

int brel_destroy_voxmap(cvoxmap *map) {
  if (!map) return 0;
  for (int32_t z = 0; z < map->depth; z++) brel_free(map->slices[z]);
  brel_free(map->voxels);
  brel_free(map);
  brel_items_created--;
  return 0;
}

void brel_clear_voxmap(cvoxmap *map) {
  if (map) std::memset(map->voxels, 0, static_cast<size_t>(int64_t{map->width} * map->height * map->depth));
}
