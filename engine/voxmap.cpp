// Voxel maps: creation and destruction, clipping and drawing.
#include "engine/voxmap.h"

#include <algorithm>
#include <cstring>

#include "engine/brel.h"
#include "engine/mem.h"

// Builds voxel maps as one block of voxels with a bitmap header per z-slice pointing into it, so
// 2D drawing on a slice and direct voxel writes reach the same bytes. Creation checks the sizes in
// 64 bits before it allocates, and cleans up a half-made map through brel_destroy_voxmap. Two
// clips are kept in step by the clip setters: the map's box, tested by voxel and line drawing, and
// each slice's rectangle, obeyed by the 2D routines that box fills and map copies call. Edges of
// boxes go through brel_line3d.
cvoxmap *brel_create_voxmap(int32_t w, int32_t h, int32_t d) {
  if (w <= 0 || h <= 0 || d <= 0) return nullptr;
  int64_t slice_area = int64_t{w} * h;
  int64_t record_bytes = static_cast<int64_t>(sizeof(cvoxmap)) + static_cast<int64_t>(sizeof(cbitmap *)) * d;
  int64_t slice_bytes = static_cast<int64_t>(sizeof(cbitmap)) + static_cast<int64_t>(sizeof(uint8_t *)) * h;
  // Compared before multiplying: the product of three outside sides may not fit.
  if (slice_area > (ALLOC_LIMIT - ALLOC_SPARE) / d || record_bytes > ALLOC_LIMIT || slice_bytes > ALLOC_LIMIT)
    return nullptr;
  int64_t voxel_bytes = slice_area * d;
  cvoxmap *map = static_cast<cvoxmap *>(brel_calloc(static_cast<uint32_t>(record_bytes)));
  if (!map) return nullptr;
  // The slice pointer table sits directly behind the record in the same allocation, which is why
  // record_bytes adds d pointers; freeing the map frees the table too.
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
    // Slice z starts z whole slices into the block: in a 4 x 3 map, slice 2 starts at byte 24.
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
  // Dimensions and count are set even after a failed allocation, because brel_destroy_voxmap walks
  // depth slices and takes one off the count.
  brel_items_created++;
  if (!made) {
    brel_destroy_voxmap(map);
    return nullptr;
  }
  return map;
}

int brel_destroy_voxmap(cvoxmap *map) {
  if (!map) return 0;
  // Each slice is one allocation holding its header and row table. Its pixels belong to the voxel
  // block, which is freed once below.
  for (int32_t z = 0; z < map->depth; z++) brel_free(map->slices[z]);
  brel_free(map->voxels);
  brel_free(map);
  brel_items_created--;
  return 0;
}

void brel_clear_voxmap(cvoxmap *map) {
  if (map) std::memset(map->voxels, 0, static_cast<size_t>(int64_t{map->width} * map->height * map->depth));
}

namespace {

int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

// C++ division truncates towards zero, so one is subtracted when there is a remainder and the
// signs differ: -7 / 2 gives -3, corrected to -4.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

bool in_clip(const cvoxmap *m, int32_t x, int32_t y, int32_t z) {
  return x >= m->clip_x0 && x < m->clip_x1 && y >= m->clip_y0 && y < m->clip_y1 && z >= m->clip_z0 &&
         z < m->clip_z1;
}

void set_slice_clip(cbitmap *slice, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  slice->clip_x0 = x0;
  slice->clip_x1 = x1;
  slice->clip_y0 = y0;
  slice->clip_y1 = y1;
}

using slice_copy = void (*)(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                            int32_t w, int32_t h);

// Shared by the transparent and opaque copies, which differ only in the 2D routine passed in. Only
// z is clipped here; x and y are left to that routine. Sums with z are 64-bit so that a large
// offset cannot wrap into range.
void copy_slices(const cvoxmap *src, cvoxmap *dst, int32_t x, int32_t y, int32_t z, slice_copy copy) {
  if (!src || !dst || src->depth < 1) return;
  int64_t top = int64_t{z} + src->depth - 1;
  if (z >= dst->clip_z1 || top < dst->clip_z0) return;
  for (int32_t k = 0; k < src->depth; k++) {
    int64_t dz = int64_t{z} + k;
    if (dz < dst->clip_z0 || dz >= dst->clip_z1) continue;
    copy(src->slices[k], dst->slices[dz], 0, 0, x, y, src->width, src->height);
  }
}

}  // namespace

void brel_set_voxmap_clip(cvoxmap *m, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                          int32_t z1) {
  if (!m) return;
  // Bounds are clamped but not swapped, so a box with x0 >= x1 admits no voxel in in_clip.
  m->clip_x0 = max32(x0, 0);
  m->clip_x1 = min32(x1, m->width);
  m->clip_y0 = max32(y0, 0);
  m->clip_y1 = min32(y1, m->height);
  m->clip_z0 = max32(z0, 0);
  m->clip_z1 = min32(z1, m->depth);
  for (int32_t z = 0; z < m->depth; z++) {
    if (z >= z0 && z < z1) set_slice_clip(m->slices[z], m->clip_x0, m->clip_x1, m->clip_y0, m->clip_y1);
    else set_slice_clip(m->slices[z], 0, 0, 0, 0);
  }
}

void brel_reset_voxmap_clip(cvoxmap *m) {
  if (!m) return;
  m->clip_x0 = m->clip_y0 = m->clip_z0 = 0;
  m->clip_x1 = m->width;
  m->clip_y1 = m->height;
  m->clip_z1 = m->depth;
  for (int32_t z = 0; z < m->depth; z++) brel_reset_clip(m->slices[z]);
}

void brel_putvoxel(cvoxmap *m, int32_t x, int32_t y, int32_t z, int32_t colour) {
  if (!m || !in_clip(m, x, y, z)) return;
  // Only the low 8 bits of the colour are kept: 256 stores 0.
  m->voxels[(int64_t{z} * m->height + y) * m->width + x] = static_cast<uint8_t>(colour);
}

int32_t brel_getvoxel(const cvoxmap *m, int32_t x, int32_t y, int32_t z) {
  if (!m || x < 0 || x >= m->width || y < 0 || y >= m->height || z < 0 || z >= m->depth) return 0;
  return m->voxels[(int64_t{z} * m->height + y) * m->width + x];
}

void brel_boxfill(cvoxmap *m, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                  int32_t colour) {
  if (!m) return;
  // The z corners are sorted and cut to the clip box, with the exclusive clip_z1 turned into an
  // inclusive last slice. An empty range gives from > to and the loop does nothing.
  int64_t from = max32(min32(z0, z1), m->clip_z0),
          to = std::min<int64_t>(max32(z0, z1), int64_t{m->clip_z1} - 1);
  for (int64_t z = from; z <= to; z++)
    brel_rectfill(m->slices[z], x0, y0, x1, y1, static_cast<uint32_t>(colour));
}

void brel_line3d(cvoxmap *m, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                 int32_t colour) {
  if (!m) return;
  // 64-bit 16.16 positions: the deltas of two 32-bit points do not fit 16.16 in 32 bits.
  int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0, dz = int64_t{z1} - z0;
  // At least 1, so a line whose two ends coincide divides by 1 and plots a single voxel.
  int64_t n = std::max({dx < 0 ? -dx : dx, dy < 0 ? -dy : dy, dz < 0 ? -dz : dz, int64_t{1}});
  const int64_t start[3] = {int64_t{x0} * 65536, int64_t{y0} * 65536, int64_t{z0} * 65536};
  // From (0, 0, 0) to (4, 2, 0), n is 4 and the steps are 65536, 32768 and 0, which plots (0, 0),
  // (1, 0), (2, 1) and (3, 1) in slice 0.
  const int64_t step[3] = {dx * 65536 / n, dy * 65536 / n, dz * 65536 / n};
  const int32_t lo[3] = {m->clip_x0, m->clip_y0, m->clip_z0}, hi[3] = {m->clip_x1, m->clip_y1, m->clip_z1};
  // Only the steps whose point lies inside the clip box are walked, so a
  // line of any length costs no more than the box is wide.
  int64_t first = 0, last = n - 1;
  for (int k = 0; k < 3; k++) {
    // a and b are the least and greatest travel, i * step, that keep this axis inside the box.
    // With x0 = -3, lo = 0 and a step of 65536, a is 196608 and the walk begins at i = 3.
    int64_t a = int64_t{lo[k]} * 65536 - start[k], b = int64_t{hi[k]} * 65536 - 1 - start[k];
    if (step[k] == 0) {
      // An axis that does not move is inside for the whole line or for none of it.
      if (a > 0 || b < 0) return;
    } else if (step[k] > 0) {
      first = std::max(first, ceil_div(a, step[k]));
      last = std::min(last, floor_div(b, step[k]));
    } else {
      // Dividing by a negative step swaps the bounds, so b now limits the first step. From 12 down
      // to an exclusive bound of 10 with a step of -65536, b is -131073 and first is 3, which is
      // voxel 9.
      first = std::max(first, ceil_div(-b, -step[k]));
      last = std::min(last, floor_div(-a, -step[k]));
    }
  }
  for (int64_t i = first; i <= last; i++) {
    int64_t x = (start[0] + i * step[0]) >> 16, y = (start[1] + i * step[1]) >> 16,
            z = (start[2] + i * step[2]) >> 16;
    if (x >= lo[0] && x < hi[0] && y >= lo[1] && y < hi[1] && z >= lo[2] && z < hi[2])
      m->voxels[(z * m->height + y) * m->width + x] = static_cast<uint8_t>(colour);
  }
}

void brel_box(cvoxmap *m, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
              int32_t colour) {
  if (!m) return;
  // Corners run round the rectangle, and the end voxel that one edge leaves out is the start of
  // the next, so both rings close.
  const int32_t corner[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (int32_t z : {z0, z1})
    for (int k = 0; k < 4; k++)
      brel_line3d(m, corner[k][0], corner[k][1], z, corner[(k + 1) % 4][0], corner[(k + 1) % 4][1], z,
                  colour);
  // These edges start on the z0 ring and stop one voxel short of z1, where the other ring has
  // already plotted the corner.
  for (int k = 0; k < 4; k++)
    brel_line3d(m, corner[k][0], corner[k][1], z0, corner[k][0], corner[k][1], z1, colour);
}

void brel_draw_voxmap(const cvoxmap *src, cvoxmap *dst, int32_t x, int32_t y, int32_t z) {
  copy_slices(src, dst, x, y, z, brel_draw_sprite);
}

void brel_blit_voxmap(const cvoxmap *src, cvoxmap *dst, int32_t x, int32_t y, int32_t z) {
  copy_slices(src, dst, x, y, z, brel_blit);
}

int32_t brel_draw_voxmap_matrix(cvoxmap *map, int32_t a, int32_t b, int32_t c, int32_t d, int32_t scale) {
  return scale != 0 ? 65536 / scale : 0;
}
