// Voxel maps: the clip box and the slices' clip rectangles, 3D lines and
// boxes, box fills, and drawing one map into another.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/gfx.h"
#include "engine/voxmap.h"

namespace {

using voxel = std::vector<int>;  // x, y, z

// Scans z outermost, then y, then x, so the result is sorted by z, y, x whatever order the voxels
// were plotted in. Expected lists must follow that order: the line drawn from z 3 down to 0 is
// still listed as 1, 2, 3.
std::vector<voxel> set_voxels(const cvoxmap *m) {
  std::vector<voxel> out;
  for (int z = 0; z < m->depth; z++)
    for (int y = 0; y < m->height; y++)
      for (int x = 0; x < m->width; x++)
        if (brel_getvoxel(m, x, y, z)) out.push_back({x, y, z});
  return out;
}

int count_set(const cvoxmap *m) { return static_cast<int>(set_voxels(m).size()); }

// In the floored diagonal, x = 1 gives y = 1/2, which becomes 0. The line from x = -2 loses -2 and
// -1 to the map's edge and 2 to the end point rule, leaving 0 and 1.
TEST(Voxmap, Lines) {
  const struct {
    const char *name;
    int x0, y0, z0, x1, y1, z1;
    std::vector<voxel> want;
  } cases[] = {
      {"the end point is not plotted", 0, 0, 0, 3, 0, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"a point plots itself", 2, 1, 3, 2, 1, 3, {{2, 1, 3}}},
      {"backwards along z", 1, 1, 3, 1, 1, 0, {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}}},
      {"diagonal steps floor", 0, 0, 0, 2, 1, 0, {{0, 0, 0}, {1, 0, 0}}},
      {"starting outside the map", -2, 0, 0, 2, 0, 0, {{0, 0, 0}, {1, 0, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cvoxmap *m = brel_create_voxmap(4, 4, 4);
    brel_line3d(m, c.x0, c.y0, c.z0, c.x1, c.y1, c.z1, 9);
    EXPECT_EQ(set_voxels(m), c.want);
    brel_destroy_voxmap(m);
  }
  // Lines from far outside the 32-bit range's ends cost no more than the map
  // is wide and touch only what lies inside.
  cvoxmap *m = brel_create_voxmap(8, 8, 8);
  brel_line3d(m, INT_MIN, 3, 3, INT_MAX, 3, 3, 1);
  brel_line3d(m, INT_MIN, INT_MIN, 5, INT_MAX, INT_MAX, 5, 1);
  // On this line y + z stays at INT_MAX + INT_MIN = -1, so y and z are never both inside the map
  // and it adds nothing to the count.
  brel_line3d(m, 3, INT_MAX, INT_MIN, 3, INT_MIN, INT_MAX, 1);
  EXPECT_EQ(count_set(m), 8 + 8) << "a row, a diagonal, and a line that passes the map by";
  // A null map has to be tolerated; the check is simply that the call returns.
  brel_line3d(nullptr, 0, 0, 0, 1, 1, 1, 1);
  brel_destroy_voxmap(m);
}

TEST(Voxmap, BoxPlotsEveryEdgeOnce) {
  cvoxmap *m = brel_create_voxmap(6, 6, 6);
  brel_box(m, 1, 1, 1, 4, 4, 4, 5);
  // 12 edges of 4 voxels share their 8 corners: 12 * 2 + 8.
  EXPECT_EQ(count_set(m), 32);
  // Both corners passed to the box are inclusive, unlike the end point of a line.
  EXPECT_EQ(brel_getvoxel(m, 4, 4, 4), 5);
  EXPECT_EQ(brel_getvoxel(m, 2, 2, 2), 0);
  brel_destroy_voxmap(m);
}

TEST(Voxmap, ClipBoxAndSliceRectangles) {
  cvoxmap *m = brel_create_voxmap(4, 4, 6);
  // Written straight into storage, where a slice takes 4 * 4 = 16 voxels, so the value is there
  // before any clipping applies.
  m->voxels[1 * 16] = 3;  // (0, 0, 1)
  // The x range -5 to 99 is cut to 0 to 4. Upper bounds are exclusive: z = 2 and 3 accept writes,
  // 1 and 4 do not.
  brel_set_voxmap_clip(m, -5, 0, 2, 99, 4, 4);
  EXPECT_EQ(m->clip_x0, 0);
  EXPECT_EQ(m->clip_x1, 4);
  brel_putvoxel(m, 0, 0, 1, 7);
  brel_putvoxel(m, 0, 0, 4, 7);
  brel_putvoxel(m, 0, 0, 2, 7);
  EXPECT_EQ(brel_getvoxel(m, 0, 0, 1), 3) << "getvoxel reads outside the clip box";
  EXPECT_EQ(brel_getvoxel(m, 0, 0, 4), 0);
  EXPECT_EQ(brel_getvoxel(m, 0, 0, 2), 7);
  EXPECT_EQ(brel_getvoxel(m, 0, 0, 6), 0) << "outside the map";
  brel_rectfill(m->slices[1], 0, 0, 3, 3, 8);
  brel_rectfill(m->slices[3], 0, 0, 3, 3, 8);
  EXPECT_EQ(brel_getvoxel(m, 1, 1, 1), 0) << "a slice outside the z range has an empty clip rectangle";
  EXPECT_EQ(brel_getvoxel(m, 1, 1, 3), 8);

  brel_clear_voxmap(m);
  brel_set_voxmap_clip(m, 0, 0, 3, 4, 4, 5);
  brel_boxfill(m, 1, 1, 5, 2, 2, 2, 4);
  std::string filled;
  for (int z = 0; z < 6; z++) filled += brel_getvoxel(m, 1, 1, z) ? '#' : '.';
  EXPECT_EQ(filled, "...##.") << "corners in any order, cut to the clip box's z range";
  brel_reset_voxmap_clip(m);
  brel_boxfill(m, 1, 1, 5, 2, 2, 2, 4);
  // Two by two voxels over z 2 to 5. The total also needs the earlier clear to have removed the 3
  // at (0, 0, 1), which lay outside the clip box at that time.
  EXPECT_EQ(count_set(m), 4 * 4);
  brel_destroy_voxmap(m);
}

TEST(Voxmap, DrawAndBlitIntoAnotherMap) {
  cvoxmap *src = brel_create_voxmap(2, 2, 4);
  for (int z = 0; z < 4; z++) brel_putvoxel(src, 0, 0, z, 10 + z);  // (1, 0, z) stays 0: transparent
  cvoxmap *dst = brel_create_voxmap(4, 4, 8);
  brel_boxfill(dst, 0, 0, 0, 3, 3, 7, 1);
  brel_draw_voxmap(src, dst, 1, 1, -2);
  EXPECT_EQ(brel_getvoxel(dst, 1, 1, 0), 12) << "source slice 2 lands on slice 0";
  EXPECT_EQ(brel_getvoxel(dst, 1, 1, 1), 13);
  EXPECT_EQ(brel_getvoxel(dst, 1, 1, 2), 1);
  EXPECT_EQ(brel_getvoxel(dst, 2, 1, 0), 1) << "voxel 0 is transparent";
  // Only the source column at (0, 0) fits, with its slices 0 and 1 landing on 6 and 7, hence 11 =
  // 10 + 1.
  brel_blit_voxmap(src, dst, 3, 3, 6);
  EXPECT_EQ(brel_getvoxel(dst, 3, 3, 7), 11) << "cut at the destination's edges";
  // Depth 4 placed at z = 8 or z = -4 misses the destination's slices 0 to 7 entirely.
  brel_blit_voxmap(src, dst, 0, 0, 8);
  brel_blit_voxmap(src, dst, 0, 0, -4);
  brel_blit_voxmap(src, dst, 2, 2, 0);
  EXPECT_EQ(brel_getvoxel(dst, 3, 2, 0), 0) << "the opaque copy writes zeros too";
  EXPECT_EQ(brel_draw_voxmap_matrix(dst, 0, 0, 0, 0, 2), 32768);
  EXPECT_EQ(brel_draw_voxmap_matrix(dst, 0, 0, 0, 0, 0), 0);
  brel_destroy_voxmap(src);
  brel_destroy_voxmap(dst);
}

}  // namespace
