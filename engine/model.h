// Polygon models with an optional skeleton, and materials.
//
// A model is a list of vertices and a list of polygons. The first `bones`
// polygons may be bones (two-vertex polygons from a bone's root to its tip);
// each vertex is then bound to two bones with the weight of the first. A pose
// gives every bone a yaw, pitch, roll and length and places the skeleton; the
// bone matrices built from it move the vertices (skinning).
//
// Nothing here trusts the indices a model holds: a vertex index outside the
// vertex range, a bone number outside the bone range or a bone graph that
// loops is skipped, never followed outside an array. Models and materials are
// pod items (CPOD_MODEL, CPOD_MATERIAL). Main thread only.
#pragma once

#include <cstdint>

#include "engine/maths.h"

// One polygon. Up to four vertices the lists are the inline arrays of the
// record (capacity 4); beyond that they live on the heap (capacity > 4, even,
// never shrinking). Whoever moves a record with inline lists re-points them.
struct cpoly {
  int32_t inline_index[4];
  float inline_uv[8];
  int32_t *index;        // vertex index of each corner
  float *uv;             // u, v of each corner
  int16_t vertices;      // corners in use
  int16_t capacity;      // 4 while inline, else the heap lists' length
  brel_vector normal;    // (0, 0, 1) in a new polygon; set by cmodel_calculate_normals
  int16_t attr0, attr1;  // the two attribute words; stored in pod files
  int32_t spare;
};

// A vertex's binding to two bones.
struct cbone_vertex {
  int16_t bone0, bone1;
  float weight;      // of bone0 (1.0 in a new record); bone1 gets 1 - weight
  brel_vector pos0;  // the vertex in bone0's frame
  brel_vector pos1;  // the vertex in bone1's frame
};
static_assert(sizeof(cbone_vertex) == 32, "a bone-vertex record is 32 bytes");

struct cmodel {
  brel_vector *vertex;
  int32_t vertices;      // in use
  int32_t max_vertices;  // length of vertex and of bone_vertex
  cpoly *poly;
  int32_t polys;               // in use
  int32_t max_polys;           // length of poly
  int32_t bones;               // nb: polygons 0 .. nb-1 are the bones
  cbone_vertex *bone_vertex;   // one per vertex slot; present exactly when bones > 0
  brel_vector *vertex_normal;  // vertices entries, made by cmodel_calculate_vertex_normals
  int32_t *bone_parent;        // bones entries: parent bone, -1 for a root
  int32_t *bone_order;         // bones entries: parent before child; -1 after the last placed bone
  int32_t pose_size;           // bones * 16 + 16: bytes of a pose
  float *bone_matrix;          // bone_matrices * 12 floats
  int32_t bone_matrices;       // bones the matrices were last built for
};

// 96 bytes that travel whole in pod files.
struct cmaterial {
  uint32_t word[8];   // 0 in a new material
  uint32_t colour0;   // 0xAARRGGBB, 0xFF336699 in a new material
  uint32_t colour1;   // 0xFF606060 in a new material
  uint32_t more[14];  // 0 in a new material
};
static_assert(sizeof(cmaterial) == 96, "a material is 96 bytes");

// Both counted in brel_items_created; NULL is ignored by the destroyers.
cmodel *brel_create_model();
void brel_destroy_model(cmodel *model);
cmaterial *brel_create_material();
void brel_destroy_material(cmaterial *material);
// A stand-alone polygon of k corners (counted); NULL when out of memory.
cpoly *brel_create_poly(int32_t k);
void brel_destroy_cpoly(cpoly *poly);

// Room for n vertices or polygons. A request for exactly capacity + 1 grows
// to n * 5 / 4, any larger one to n. With bones and no bone-vertex array the
// array is made first; new bone-vertex records bind to bone 0 with weight 1.
void cmodel_max_vertices(cmodel *model, int32_t n);
void cmodel_max_polygons(cmodel *model, int32_t n);
// The new vertex's index; -1 when no room could be made.
int32_t cmodel_new_vertex(cmodel *model, float x, float y, float z);
// A polygon of k corners (all index 0). k = 2 makes a bone at index `bones`
// (the polygon there moves to the end) and returns its index. -1 when no room.
int32_t cmodel_new_polygon(cmodel *model, int32_t k);
int32_t cmodel_new_quad(cmodel *model, int32_t a, int32_t b, int32_t c, int32_t d);
int32_t cmodel_new_triangle(cmodel *model, int32_t a, int32_t b, int32_t c);
// The last vertex moves into slot i; indices i become -1, indices of the
// former last vertex become i.
void cmodel_delete_vertex(cmodel *model, int32_t i);
// The last bone fills a deleted bone's slot, then the last polygon the hole.
void cmodel_delete_polygon(cmodel *model, int32_t p);
// No polygons, vertices or bones; arrays and capacities stay.
void cmodel_clear(cmodel *model);

// Sets the corner count (0 .. 32766); new corners get index 0 and uv (0, 0).
void cpoly_set_num_vertices(cpoly *poly, int32_t k);
// Copies src into dst. Heap lists are duplicated (share 0) or shared.
// dst's own heap lists, if any, are the caller's to free first.
void cpoly_copy(cpoly *dst, const cpoly *src, int share);

void cmodel_calculate_normals(cmodel *model);
void cmodel_calculate_vertex_normals(cmodel *model);
void cmodel_calculate_bone_parents(cmodel *model);
// Bone matrices from a pose of bones + 1 entries of 4 floats.
void cmodel_calculate_matrices(cmodel *model, const float *pose);
// Builds the rest pose from the bones' shapes. pose_out NULL: the matrices
// and every vertex's bone-frame positions follow from it; otherwise the pose
// (pose_size bytes) is copied there and nothing else changes.
void cmodel_calculate_bone_vertices(cmodel *model, float *pose_out);
// Skinned positions, 3 floats per vertex, from the current bone matrices.
void cmodel_evaluate_bone_vertices(cmodel *model, float *positions_out);
// The float index of a bone's pose entry.
int32_t cmodel_get_bone_dat_index(const cmodel *model, int32_t bone);
// Normals, bone parents and order, and the rest-pose bone-frame positions:
// what a model read from a file needs before use.
void cmodel_decorate(cmodel *model);
