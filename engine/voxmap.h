// Voxel maps: three-dimensional grids of 8-bit voxels (colour indexes) whose
// z-slices are ordinary 8-bit bitmaps sharing the one voxel block, so every
// 2D drawing operation works on a slice. Pods store them (CPOD_VOXMAP).
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/gfx.h"

struct cvoxmap {
  int32_t width, height, depth;
  uint8_t *voxels;   // width x height x depth bytes; voxel (x, y, z) at (z * height + y) * width + x
  cbitmap **slices;  // depth slice bitmaps over the voxel block (they do not own their pixels)
  int32_t user;      // free word for the owner, 0 in a new map; stored in pod files
  int32_t clip_x0, clip_x1, clip_y0, clip_y1, clip_z0, clip_z1;  // upper bounds exclusive
};

// An all-zero map; NULL when a side is not positive or the blocks cannot be
// allocated. Counted in brel_items_created (the slices are not).
cvoxmap *brel_create_voxmap(int32_t w, int32_t h, int32_t d);
// NULL is accepted. Returns 0.
int brel_destroy_voxmap(cvoxmap *map);
// Every voxel to 0; NULL is ignored.
void brel_clear_voxmap(cvoxmap *map);

// ---- Clipping ----
// The clip box bounds putvoxel and the 3D drawing; each slice's own clip
// rectangle bounds 2D drawing on it.

// Clip box (max(x0, 0), min(x1, w), ...) with exclusive upper bounds. The
// slices z0 <= z < z1 get the box's x and y rectangle, every other slice an
// empty one, so 2D drawing on them does nothing.
void brel_set_voxmap_clip(cvoxmap *map, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                          int32_t z1);
// The whole map, and every slice whole.
void brel_reset_voxmap_clip(cvoxmap *map);

// ---- Voxels and drawing (NULL maps are ignored) ----

// Stores the colour inside the clip box only.
void brel_putvoxel(cvoxmap *map, int32_t x, int32_t y, int32_t z, int32_t colour);
// The voxel anywhere inside the map (the clip box is not consulted); 0 outside.
int32_t brel_getvoxel(const cvoxmap *map, int32_t x, int32_t y, int32_t z);
// The box between two corners in any order, inclusive: each slice in range is
// filled as brel_rectfill does, within its clip rectangle.
void brel_boxfill(cvoxmap *map, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                  int32_t colour);
// n = the largest of |dx|, |dy|, |dz| (at least 1) voxels in 16.16 steps from
// the start point; the end point itself is not plotted.
void brel_line3d(cvoxmap *map, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                 int32_t colour);
// The twelve edges of a box, each a brel_line3d, so every corner is plotted once.
void brel_box(cvoxmap *map, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
              int32_t colour);
// Source slice k onto destination slice z + k where that lies in the
// destination's clip z range: transparent (voxel 0 skipped) or opaque.
void brel_draw_voxmap(const cvoxmap *src, cvoxmap *dst, int32_t x, int32_t y, int32_t z);
void brel_blit_voxmap(const cvoxmap *src, cvoxmap *dst, int32_t x, int32_t y, int32_t z);
// Draws nothing: returns 65536 / scale (0 for a scale of 0).
int32_t brel_draw_voxmap_matrix(cvoxmap *map, int32_t a, int32_t b, int32_t c, int32_t d, int32_t scale);
