// Polygon models and materials: array growth, bones inserted among the
// polygons, deletion, normals, the bone hierarchy and its order, the rest
// pose and skinning, and indices that point nowhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/brel.h"
#include "engine/model.h"

namespace {

constexpr float PI = 3.14159265358979f;

// Declared first in a test, it outlives the later locals, so its destructor compares the count
// after the models and polygons have been destroyed by hand. It relies on the counter falling
// again with each destruction.
struct counted {
  int before = brel_items_created;
  ~counted() { EXPECT_EQ(brel_items_created, before) << "every object made was destroyed"; }
};

// Non-fatal checks, so one wrong component does not hide the other two. The tolerance is absolute,
// 0.0001 whatever the size of the value.
void expect_vec(const brel_vector &v, float x, float y, float z, const char *what) {
  EXPECT_NEAR(v.x, x, 1e-4) << what;
  EXPECT_NEAR(v.y, y, 1e-4) << what;
  EXPECT_NEAR(v.z, z, 1e-4) << what;
}

// A model with the given vertices and bones (root, tip) made in that order.
cmodel *skeleton(const std::vector<brel_vector> &vertices, const std::vector<std::pair<int, int>> &bones) {
  cmodel *m = brel_create_model();
  for (const brel_vector &v : vertices) cmodel_new_vertex(m, v.x, v.y, v.z);
  for (auto [root, tip] : bones) {
    // A polygon of two corners is a bone. The returned number is used, and m->poly read afresh,
    // because adding a polygon may reallocate the array. The indices are stored unchecked, which
    // lets a case name a vertex that does not exist.
    int b = cmodel_new_polygon(m, 2);
    m->poly[b].index[0] = root;
    m->poly[b].index[1] = tip;
  }
  return m;
}

TEST(Model, ArraysGrowByAQuarterOnSingleSteps) {
  counted c;
  cmodel *m = brel_create_model();
  // Each value is what n vertices need plus a quarter in whole numbers, taken only when the array
  // is full: 4 gives 4 + 1 = 5, the fifth fits, 6 gives 6 + 1 = 7, and 8 gives 8 + 2 = 10.
  const int expected[] = {1, 2, 3, 5, 5, 7, 7, 10};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(cmodel_new_vertex(m, float(i), 0, 0), i);
    EXPECT_EQ(m->max_vertices, expected[i]) << "after vertex " << i;
  }
  for (int i = 0; i < 3; i++) {
    // This call only makes room and leaves polys alone, so the loop raises the count itself;
    // otherwise the next request would be the same again.
    cmodel_max_polygons(m, m->polys + 1);
    EXPECT_EQ(m->max_polys, i + 1);
    m->polys++;
  }
  cmodel_max_vertices(m, 40);
  EXPECT_EQ(m->max_vertices, 40) << "a larger jump grows to exactly the request";
  EXPECT_EQ(m->vertex[7].x, 7.0f) << "growth keeps the vertices";
  brel_destroy_model(m);
}

TEST(Model, BoneIsInsertedBeforeTheFirstPolygon) {
  counted c;
  cmodel *m = brel_create_model();
  for (int i = 0; i < 4; i++) cmodel_new_vertex(m, float(i), 0, 0);
  int quad = cmodel_new_quad(m, 0, 1, 2, 3);
  ASSERT_EQ(quad, 0);
  // Marks the quad, so it can be recognised once the bone has pushed it from slot 0 to slot 1.
  // From then on the number in quad is out of date.
  m->poly[quad].attr0 = 9;
  EXPECT_EQ(m->bone_vertex, nullptr);
  EXPECT_EQ(cmodel_new_polygon(m, 2), 0);
  EXPECT_EQ(m->bones, 1);
  EXPECT_EQ(m->polys, 2);
  EXPECT_EQ(m->poly[0].vertices, 2);
  EXPECT_EQ(m->poly[1].vertices, 4);
  EXPECT_EQ(m->poly[1].attr0, 9);
  // A plain byte copy would leave index pointing into slot 0, whose inline list now belongs to the
  // bone.
  EXPECT_EQ(m->poly[1].index, m->poly[1].inline_index) << "a moved inline polygon points at its own lists";
  EXPECT_EQ(m->poly[1].index[3], 3);
  ASSERT_NE(m->bone_vertex, nullptr);
  // Runs to max_vertices, not vertices: the records cover the whole capacity, here 5 for 4
  // vertices, so a vertex added without growth already has its default weight.
  for (int v = 0; v < m->max_vertices; v++) EXPECT_EQ(m->bone_vertex[v].weight, 1.0f);
  EXPECT_EQ(cmodel_new_polygon(m, 2), 1) << "the next bone follows the first";
  EXPECT_EQ(m->poly[2].vertices, 4);

  // Deleting bone 0 moves the last bone into its slot, then the last polygon into the hole.
  m->poly[1].index[0] = 7;
  // The 7 tells the second bone from the deleted one. Slots go from bone 0, bone 1, quad to bone
  // 1, quad, which keeps the bones in front of the other polygons.
  cmodel_delete_polygon(m, 0);
  EXPECT_EQ(m->bones, 1);
  EXPECT_EQ(m->polys, 2);
  EXPECT_EQ(m->poly[0].index[0], 7);
  EXPECT_EQ(m->poly[1].vertices, 4);
  EXPECT_EQ(m->poly[1].index, m->poly[1].inline_index);
  brel_destroy_model(m);
}

TEST(Model, DeleteVertexRenumbersIndices) {
  counted c;
  cmodel *m = brel_create_model();
  for (int i = 0; i < 3; i++) cmodel_new_vertex(m, float(i), 0, 0);
  cmodel_new_triangle(m, 0, 1, 2);
  cmodel_new_triangle(m, 2, 2, 0);
  cmodel_delete_vertex(m, 0);
  EXPECT_EQ(m->vertices, 2);
  EXPECT_EQ(m->vertex[0].x, 2.0f);
  // Vertex 2, the last, fills slot 0, so index 2 becomes 0 and the deleted 0 becomes -1. Both must
  // be decided from the old value: turning 2 into 0 first would then make it -1 as well.
  const int32_t want[2][3] = {{-1, 1, 0}, {0, 0, -1}};
  for (int p = 0; p < 2; p++)
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(m->poly[p].index[k], want[p][k]) << "polygon " << p << " corner " << k;
  cmodel_delete_vertex(m, 5);  // out of range: nothing
  EXPECT_EQ(m->vertices, 2);
  brel_destroy_model(m);
}

TEST(Model, PolygonListsMoveToTheHeapAndCopy) {
  counted c;
  cpoly *p = brel_create_poly(3);
  EXPECT_EQ(p->capacity, 4);
  EXPECT_EQ(p->index, p->inline_index);
  for (int i = 0; i < 3; i++) p->index[i] = 10 + i;
  cpoly_set_num_vertices(p, 7);
  EXPECT_EQ(p->capacity, 8) << "rounded up to even";
  EXPECT_NE(p->index, p->inline_index);
  EXPECT_EQ(p->index[2], 12) << "inline contents are carried over";
  EXPECT_EQ(p->index[6], 0) << "new corners start at index 0";
  cpoly_set_num_vertices(p, 2);
  EXPECT_EQ(p->capacity, 8) << "never shrinks";
  // Back to seven corners, within the capacity of 8, so the copies below are taken from a polygon
  // whose lists are on the heap.
  cpoly_set_num_vertices(p, 7);

  cpoly own, shared;
  cpoly_copy(&own, p, 0);
  cpoly_copy(&shared, p, 1);
  EXPECT_NE(own.index, p->index);
  EXPECT_EQ(shared.index, p->index);
  EXPECT_EQ(own.index[1], 11);
  // own lives on the stack, so its two heap lists are released by hand. shared must not be
  // released: its lists are those of p, which go with p below.
  brel_free(own.index);
  brel_free(own.uv);

  cpoly *small = brel_create_poly(4), copy;
  cpoly_copy(&copy, small, 0);
  EXPECT_EQ(copy.index, copy.inline_index) << "inline lists of a copy are its own";
  brel_destroy_cpoly(small);
  brel_destroy_cpoly(p);
}

TEST(Model, NormalsSkipShortPolygonsAndStrayIndices) {
  counted c;
  cmodel *m = skeleton({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  int tri = cmodel_new_triangle(m, 0, 1, 2);
  int line = cmodel_new_polygon(m, 1);
  int stray = cmodel_new_triangle(m, 0, 1, 99);
  // The starting normal differs from both the triangle's result and the fallback (0,1,0), so the
  // checks below show that all three polygons were written.
  expect_vec(m->poly[tri].normal, 0, 0, 1, "a new polygon");
  cmodel_calculate_normals(m);
  // (b - a) x (b - c) with a = 0, b = 1, c = 2: (1,0,0) x (1,-1,0) = (0,0,-1).
  expect_vec(m->poly[tri].normal, 0, 0, -1, "triangle");
  expect_vec(m->poly[line].normal, 0, 1, 0, "fewer than three corners");
  expect_vec(m->poly[stray].normal, 0, 1, 0, "an index outside the vertices");
  cmodel_calculate_vertex_normals(m);
  expect_vec(m->vertex_normal[2], 0, 0, -1, "vertex 2 is in the triangle only");
  brel_destroy_model(m);
}

TEST(Model, BoneParentsAndOrder) {
  counted c;
  // A bone's parent is the bone whose tip is its root, or -1. order lists bone numbers with
  // parents before children, and slots left over hold -1.
  struct order_case {
    const char *name;
    std::vector<std::pair<int, int>> bones;
    std::vector<int32_t> parents, order;
  } cases[] = {
      {"chain", {{0, 1}, {1, 2}}, {-1, 0}, {0, 1}},
      {"chain made child first", {{1, 2}, {0, 1}}, {1, -1}, {1, 0}},
      {"placed in the parent's pass or the next", {{2, 3}, {0, 1}, {1, 2}}, {2, -1, 1}, {1, 2, 0}},
      {"the last bone with that tip is the parent", {{0, 1}, {2, 1}, {1, 3}}, {-1, -1, 1}, {0, 1, 2}},
      {"a loop is never placed", {{0, 1}, {1, 0}, {2, 3}}, {1, 0, -1}, {2, -1, -1}},
      {"a bone with a stray vertex is a root", {{0, 42}, {1, 2}}, {-1, -1}, {0, 1}},
  };
  // In the third case the first pass skips bone 0, whose parent 2 is not placed yet, then places 1
  // and, in the same pass, its child 2; the second pass places 0, giving 1, 2, 0. In the loop,
  // bones 0 and 1 wait for each other, so only bone 2 is placed.
  for (const order_case &oc : cases) {
    SCOPED_TRACE(oc.name);
    cmodel *m = skeleton({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, oc.bones);
    cmodel_calculate_bone_parents(m);
    ASSERT_NE(m->bone_parent, nullptr);
    EXPECT_EQ(std::vector<int32_t>(m->bone_parent, m->bone_parent + m->bones), oc.parents);
    EXPECT_EQ(std::vector<int32_t>(m->bone_order, m->bone_order + m->bones), oc.order);
    // In bytes: four floats for each bone and four more for the skeleton as a whole.
    EXPECT_EQ(m->pose_size, m->bones * 16 + 16);
    cmodel_decorate(m);  // and every later step copes with what was left unplaced
    brel_destroy_model(m);
  }
}

TEST(Model, RestPoseAndSkinning) {
  counted c;
  // Bone 0 from the origin along -z (length 2), bone 1 from its tip along +x.
  cmodel *m = skeleton({{0, 0, 0}, {0, 0, -2}, {1, 0, -2}, {0.5f, 1, -1}}, {{0, 1}, {1, 2}});
  // Ties vertex 3 to both bones, so the rest pose check also covers a blended vertex.
  m->bone_vertex[3] = {0, 1, 0.25f, {}, {}};
  // With two bones, floats 0 to 3 and 4 to 7 are the bones and 8 to 11 place the skeleton.
  std::vector<float> pose(m->bones * 4 + 4);
  cmodel_calculate_bone_parents(m);
  cmodel_calculate_bone_vertices(m, pose.data());
  EXPECT_NEAR(pose[0], std::atan2(-1.0f, 0.0f) + PI, 1e-5) << "yaw turned half way round";
  EXPECT_NEAR(pose[1], PI, 1e-5) << "pitch mirrored past the vertical";
  EXPECT_NEAR(pose[3], 2.0f, 1e-5) << "length";
  EXPECT_NEAR(pose[7], 1.0f, 1e-5);
  // This slot holds the bits of an integer, not a float value, so they are copied out rather than
  // converted.
  int32_t root;
  std::memcpy(&root, &pose[11], 4);
  EXPECT_EQ(root, 0) << "the root bone places the skeleton";

  cmodel_decorate(m);
  ASSERT_NE(m->bone_matrix, nullptr);
  const float *b0 = m->bone_matrix;
  EXPECT_NEAR(b0[0], 0, 1e-4);
  EXPECT_NEAR(b0[3], 0, 1e-4);
  EXPECT_NEAR(b0[6], -2, 1e-4) << "the first column is the bone's vector";
  // Each bone has twelve floats: three columns of axes, stored row by row, then the position in 9
  // to 11.
  const float *b1 = m->bone_matrix + 12;
  expect_vec({b1[9], b1[10], b1[11]}, 0, 0, -2, "the child starts at its parent's tip");

  // The rest pose puts every vertex back where it was.
  std::vector<float> out(3 * m->vertices, -7);
  cmodel_evaluate_bone_vertices(m, out.data());
  for (int v = 0; v < m->vertices; v++)
    expect_vec({out[3 * v], out[3 * v + 1], out[3 * v + 2]}, m->vertex[v].x, m->vertex[v].y, m->vertex[v].z,
               "rest");

  // Turning the root bone a quarter turn of yaw and moving the skeleton.
  pose[0] += PI / 2;
  pose[8] = 10;
  // Skinning reads the matrices, not the pose, so they must be remade before a changed pose shows.
  cmodel_calculate_matrices(m, pose.data());
  cmodel_evaluate_bone_vertices(m, out.data());
  // The tip at (0,0,-2) turns to (2,0,0), and the shift makes it 12.
  expect_vec({out[3], out[4], out[5]}, 12, 0, 0, "the root's tip swings to +x, shifted by 10");

  // Stray bone numbers in bone-vertex records are passed over.
  m->bone_vertex[0].bone0 = 40;
  // The earlier run left 10 here, so the marker is put back to show that nothing is written for
  // this vertex.
  out[0] = -7;
  cmodel_evaluate_bone_vertices(m, out.data());
  EXPECT_EQ(out[0], -7);
  brel_destroy_model(m);
}

TEST(Material, NewRecordAndCounting) {
  counted c;
  cmaterial *mat = brel_create_material();
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->colour0, 0xFF336699u);
  EXPECT_EQ(mat->colour1, 0xFF606060u);
  for (uint32_t w : mat->word) EXPECT_EQ(w, 0u);
  for (uint32_t w : mat->more) EXPECT_EQ(w, 0u);
  EXPECT_EQ(brel_items_created, c.before + 1);
  brel_destroy_material(mat);
  // Destroying null does nothing; the counter check at the end would notice if it were lowered
  // again.
  brel_destroy_material(nullptr);
  brel_destroy_model(nullptr);
}

}  // namespace
