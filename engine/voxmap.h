// Voxel maps: three-dimensional grids of 8-bit voxels (colour indexes) whose
// z-slices are ordinary 8-bit bitmaps sharing the one voxel block, so every
// 2D drawing operation works on a slice. Pods store them (CPOD_VOXMAP).
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/gfx.h"

struct cvoxmap {
  int32_t width, height, depth;
  uint8_t *voxels;     // width x height x depth bytes; voxel (x, y, z) at (z * height + y) * width + x
  cbitmap **slices;    // depth slice bitmaps over the voxel block (they do not own their pixels)
  int32_t user;        // free word for the owner, 0 in a new map; stored in pod files
  int32_t clip_x0, clip_x1, clip_y0, clip_y1, clip_z0, clip_z1;  // upper bounds exclusive
};

// An all-zero map; NULL when a side is not positive or the blocks cannot be
// allocated. Counted in brel_items_created (the slices are not).
cvoxmap *brel_create_voxmap(int32_t w, int32_t h, int32_t d);
// NULL is accepted. Returns 0.
int brel_destroy_voxmap(cvoxmap *map);
// Every voxel to 0; NULL is ignored.
void brel_clear_voxmap(cvoxmap *map);
