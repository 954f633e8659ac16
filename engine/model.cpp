// Polygon models, skeletons and materials.
#include "engine/model.h"

#include <cmath>
#include <cstring>

#include "engine/brel.h"
#include "engine/log.h"
#include "engine/mem.h"

namespace {

constexpr float PI = 3.14159265358979f;
// An odd limit such as 32767 would round up to 32768 in cpoly_set_num_vertices and no longer fit
// the int16 capacity field.
constexpr int32_t MAX_CORNERS = 32766;  // the largest even capacity an int16 holds

void assertion(const char *text) { brel_debugf("\nAssertion failed: %s\n", text); }

// The capacity a request for n entries leads to.
int32_t grown_capacity(int32_t capacity, int32_t n) {
  // Capacities never shrink: a smaller request returns the present one. A request for exactly one
  // more entry is taken as appending and gets a quarter extra, so 9 on a capacity of 8 gives 45 /
  // 4 = 11, while a larger jump gets exactly n. The product is formed in 64 bits because n * 5 can
  // exceed 32.
  if (n <= capacity) return capacity;
  if (n == capacity + 1) return static_cast<int32_t>(int64_t{n} * 5 / 4);
  return n;
}

// Resizes a block to count records of size bytes; NULL (the old block kept)
// when the size is out of reach.
void *resize(void *block, int64_t count, int64_t size) {
  // The product is formed in 64 bits so that a large count cannot wrap. ALLOC_SPARE is held back
  // because a NULL block ends up in brel_malloc, which adds those bytes itself. A fresh block is
  // therefore zeroed, but bytes gained by resizing an old one are unset and the caller must fill
  // them.
  int64_t bytes = count * size;
  if (bytes <= 0 || bytes > ALLOC_LIMIT - ALLOC_SPARE) return nullptr;
  return brel_realloc(block, static_cast<uint32_t>(bytes));
}

// The capacity alone tells where the lists live: up to 4 they are the arrays inside the record,
// above 4 they are heap blocks owned by it. Whoever changes capacity must change the pointers with
// it.
bool inline_lists(const cpoly *p) { return p->capacity <= 4; }

void point_inline(cpoly *p) {
  p->index = p->inline_index;
  p->uv = p->inline_uv;
}

// Overwrites the list pointers without freeing them, so heap lists must have been released or
// handed to another record first.
void init_poly(cpoly *p) {
  std::memset(p, 0, sizeof *p);
  p->capacity = 4;
  p->vertices = 4;
  p->normal = {0, 0, 1};
  point_inline(p);
}

// Leaves vertices as it was, possibly above the 4 inline corners, so the caller must reset the
// count or the whole record before the corners are read again.
void free_lists(cpoly *p) {
  if (inline_lists(p)) return;
  brel_free(p->index);
  brel_free(p->uv);
  p->capacity = 4;
  point_inline(p);
}

// Moves a polygon record; inline lists follow the record.
void move_poly(cpoly *dst, const cpoly *src) {
  // After the copy both records name the same heap lists; the source must be overwritten or
  // initialised again, never freed. An inline polygon needs its pointers reset because the copied
  // ones still point into the source record.
  std::memmove(dst, src, sizeof *dst);
  if (inline_lists(dst)) point_inline(dst);
}

// A weight of 1 makes the vertex follow bone0 entirely when the two bone positions are blended.
void init_bone_vertices(cbone_vertex *bv, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; i++) {
    bv[i] = cbone_vertex{};
    bv[i].weight = 1.0f;
  }
}

bool valid_vertex(const cmodel *m, int32_t v) { return v >= 0 && v < m->vertices; }
// Bones are the first m->bones entries of the polygon array, so a bone number is also a polygon
// index.
bool valid_bone(const cmodel *m, int32_t b) { return b >= 0 && b < m->bones && b < m->polys; }
// bone_matrices is the bone count at the last matrix calculation; bones added since then have no
// matrix yet.
bool has_matrix(const cmodel *m, int32_t b) {
  return m->bone_matrix && valid_bone(m, b) && b < m->bone_matrices;
}

// A bone's root and tip vertex indices; false when the bone cannot be read.
bool bone_ends(const cmodel *m, int32_t b, int32_t *root, int32_t *tip) {
  // The outputs may already be written when the result is false, so they count only on true.
  if (!valid_bone(m, b)) return false;
  const cpoly &p = m->poly[b];
  if (p.vertices < 2) return false;
  *root = p.index[0];
  *tip = p.index[1];
  return valid_vertex(m, *root) && valid_vertex(m, *tip);
}

brel_vector sub(brel_vector a, brel_vector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The pose's root bone number, kept in the bits of the last entry's fourth float.
int32_t pose_root(const float *last) {
  int32_t n;
  // The integer's bits are copied rather than converted, so the float must be passed on unchanged
  // and has no meaning as a number.
  std::memcpy(&n, &last[3], sizeof n);
  return n;
}

void set_pose_root(float *last, int32_t n) { std::memcpy(&last[3], &n, sizeof n); }

// Parents and order are kept for the bone count they were computed for.
void ensure_parents(cmodel *m) {
  // pose_size is the pose's size in bytes, four floats per bone plus one final entry: 3 bones give
  // 3 * 16 + 16 = 64. It changes with the bone count only, so rewired bones of the same number
  // need an explicit cmodel_calculate_bone_parents. After a failed calculation bone_parent is NULL
  // and the next call tries again.
  if (m->bones > 0 && (!m->bone_parent || m->pose_size != m->bones * 16 + 16))
    cmodel_calculate_bone_parents(m);
}

}  // namespace

// ---- Life cycle ----

cmodel *brel_create_model() {
  // The zeroed record is a valid empty model: no arrays, and all counts 0.
  cmodel *m = static_cast<cmodel *>(brel_calloc(sizeof(cmodel)));
  if (m) brel_items_created++;
  return m;
}

void brel_destroy_model(cmodel *m) {
  if (!m) return;
  // Runs over the capacity, not just the polygons in use, and must come before the array holding
  // the list pointers is freed. Arrays that were never made are NULL, which brel_free ignores.
  for (int32_t i = 0; i < m->max_polys; i++) free_lists(&m->poly[i]);
  brel_free(m->vertex);
  brel_free(m->vertex_normal);
  brel_free(m->poly);
  brel_free(m->bone_vertex);
  brel_free(m->bone_matrix);
  brel_free(m->bone_parent);
  brel_free(m->bone_order);
  brel_free(m);
  brel_items_created--;
}

cmaterial *brel_create_material() {
  cmaterial *mat = static_cast<cmaterial *>(brel_calloc(sizeof(cmaterial)));
  if (!mat) return nullptr;
  mat->colour0 = 0xFF336699;
  mat->colour1 = 0xFF606060;
  brel_items_created++;
  return mat;
}

void brel_destroy_material(cmaterial *mat) {
  if (!mat) return;
  brel_free(mat);
  brel_items_created--;
}

cpoly *brel_create_poly(int32_t k) {
  cpoly *p = static_cast<cpoly *>(brel_malloc(sizeof(cpoly)));
  if (!p) return nullptr;
  init_poly(p);
  // With the count at 0, cpoly_set_num_vertices clears all k corners. If it cannot get the lists,
  // the polygon is still returned, with no corners.
  p->vertices = 0;
  cpoly_set_num_vertices(p, k);
  brel_items_created++;
  return p;
}

void brel_destroy_cpoly(cpoly *p) {
  if (!p) return;
  free_lists(p);
  brel_free(p);
  brel_items_created--;
}

// ---- Sizing ----

void cmodel_max_vertices(cmodel *m, int32_t n) {
  if (!m) return;
  // Grows the vertex array and, once there are bones, the bone-vertex array beside it. Calling it
  // with the present size is useful too: it creates a missing bone-vertex array.
  int32_t had = m->max_vertices;
  int32_t cap = grown_capacity(had, n);
  if (cap > had) {
    void *v = resize(m->vertex, cap, sizeof(brel_vector));
    if (!v) {
      assertion("Could not allocate vertex");
      return;
    }
    m->vertex = static_cast<brel_vector *>(v);
    // Resizing leaves the added bytes unset, so the new vertices are cleared here.
    std::memset(m->vertex + had, 0, sizeof(brel_vector) * (cap - had));
  }
  // The bone-vertex array keeps the vertex array's length once it exists.
  if ((m->bones > 0 || m->bone_vertex) && cap > 0 && (!m->bone_vertex || cap > had)) {
    void *bv = resize(m->bone_vertex, cap, sizeof(cbone_vertex));
    if (!bv) {
      assertion("Could not allocate bone_vertex");
      // max_vertices keeps its old value although the vertex array has grown. That understates the
      // room, which is harmless, and the next call resizes both arrays again.
      return;
    }
    // A newly made array has to be initialised from entry 0, an extended one only from the old
    // length: growing from 8 to 11 sets entries 8 to 10.
    int32_t kept = m->bone_vertex ? had : 0;
    m->bone_vertex = static_cast<cbone_vertex *>(bv);
    init_bone_vertices(m->bone_vertex, kept, cap);
  }
  m->max_vertices = cap;
}

void cmodel_max_polygons(cmodel *m, int32_t n) {
  if (!m) return;
  int32_t cap = grown_capacity(m->max_polys, n);
  if (cap == m->max_polys) return;
  cpoly *old = m->poly;
  // A new block is filled record by record because inline list pointers point into their own
  // record and would go stale when the array moves. Pointers to polygons obtained earlier are
  // invalid after this.
  cpoly *p = static_cast<cpoly *>(resize(nullptr, cap, sizeof(cpoly)));
  if (!p) {
    assertion("Could not allocate poly");
    return;
  }
  for (int32_t i = 0; i < m->max_polys; i++) move_poly(&p[i], &old[i]);
  for (int32_t i = m->max_polys; i < cap; i++) init_poly(&p[i]);
  // Only the array goes; the heap lists now belong to the moved records.
  brel_free(old);
  m->poly = p;
  m->max_polys = cap;
}

// ---- Editing ----

int32_t cmodel_new_vertex(cmodel *m, float x, float y, float z) {
  if (!m) return -1;
  cmodel_max_vertices(m, m->vertices + 1);
  // Growth reports failure only through the unchanged capacity, so it is checked here. Adding one
  // vertex at a time from empty gives capacities 1, 2, 3, 5, 7, 10.
  if (m->vertices >= m->max_vertices) return -1;
  m->vertex[m->vertices] = {x, y, z};
  return m->vertices++;
}

int32_t cmodel_new_polygon(cmodel *m, int32_t k) {
  if (!m) return -1;
  cmodel_max_polygons(m, m->polys + 1);
  if (m->polys >= m->max_polys) return -1;
  // Two corners make a bone, which must be inserted among the bones; any other polygon is
  // appended.
  if (k != 2) {
    cpoly *p = &m->poly[m->polys];
    free_lists(p);
    init_poly(p);
    p->vertices = 0;
    cpoly_set_num_vertices(p, k);
    return m->polys++;
  }
  // The new bone takes the slot just behind the existing bones and the polygon there moves to the
  // end. With 2 bones and 5 polygons, polygon 2 moves to index 5 and the bone becomes index 2, so
  // a polygon index held by the caller can change.
  int32_t at = m->bones < m->polys ? m->bones : m->polys;
  if (at < m->polys) move_poly(&m->poly[m->polys], &m->poly[at]);
  cpoly *bone = &m->poly[at];
  // Nothing is freed first: any heap lists of this slot went along with the moved polygon.
  init_poly(bone);
  bone->vertices = 2;
  m->bones = at + 1;
  m->polys++;
  // The vertex count is already covered, so this only creates the bone-vertex array when the model
  // gets its first bone.
  cmodel_max_vertices(m, m->vertices);
  return at;
}

int32_t cmodel_new_quad(cmodel *m, int32_t a, int32_t b, int32_t c, int32_t d) {
  int32_t i = cmodel_new_polygon(m, 4);
  if (i < 0) return i;
  const int32_t corners[4] = {a, b, c, d};
  // Four corners fit the inline list, so no allocation can fail here. The indices are stored
  // unchecked; the normal and skeleton code skips those out of range.
  std::memcpy(m->poly[i].index, corners, sizeof corners);
  return i;
}

int32_t cmodel_new_triangle(cmodel *m, int32_t a, int32_t b, int32_t c) {
  int32_t i = cmodel_new_polygon(m, 3);
  if (i < 0) return i;
  const int32_t corners[3] = {a, b, c};
  std::memcpy(m->poly[i].index, corners, sizeof corners);
  return i;
}

void cmodel_delete_vertex(cmodel *m, int32_t i) {
  if (!m || !valid_vertex(m, i)) return;
  int32_t last = m->vertices - 1;
  // The last vertex fills the gap, so vertex order is not kept. With 10 vertices, deleting 3 turns
  // corners naming 3 into -1 and corners naming 9 into 3. When the deleted vertex is the last one,
  // the first test catches it and its corners become -1.
  m->vertex[i] = m->vertex[last];
  for (int32_t p = 0; p < m->polys; p++) {
    cpoly &poly = m->poly[p];
    for (int32_t k = 0; k < poly.vertices; k++) {
      if (poly.index[k] == i) poly.index[k] = -1;
      else if (poly.index[k] == last) poly.index[k] = i;
    }
  }
  m->vertices--;
}

void cmodel_delete_polygon(cmodel *m, int32_t p) {
  if (!m || p < 0 || p >= m->polys) return;
  free_lists(&m->poly[p]);
  // Bones must stay in front, so removing one leaves two gaps to fill: the last bone takes its
  // place, then the last polygon takes that bone's old slot. With 3 bones and 6 polygons, deleting
  // 0 moves 2 to 0 and 5 to 2.
  int32_t hole = p;
  if (m->poly[p].vertices == 2 && p < m->bones) {
    m->bones--;
    if (p != m->bones) move_poly(&m->poly[p], &m->poly[m->bones]);
    hole = m->bones;
  }
  m->polys--;
  if (hole != m->polys) move_poly(&m->poly[hole], &m->poly[m->polys]);
  // The vacated slot still holds the moved polygon's list pointers; resetting it keeps them from
  // being freed twice.
  init_poly(&m->poly[m->polys]);
}

void cmodel_clear(cmodel *m) {
  if (!m) return;
  // The arrays and their capacities stay for reuse. Slots keep stale corner counts until
  // cmodel_new_polygon initialises them.
  for (int32_t i = 0; i < m->max_polys; i++) free_lists(&m->poly[i]);
  m->polys = m->vertices = m->bones = 0;
}

void cpoly_set_num_vertices(cpoly *p, int32_t k) {
  if (!p) return;
  if (k < 0) k = 0;
  if (k > MAX_CORNERS) k = MAX_CORNERS;
  // Capacities are rounded up to even numbers, so 5 corners reserve 6. Lowering the count keeps
  // the lists and their capacity.
  int32_t even = (k + 1) & ~1;
  if (even > 4 && even > p->capacity) {
    int32_t *index = static_cast<int32_t *>(brel_malloc(static_cast<uint32_t>(even * sizeof(int32_t))));
    float *uv = static_cast<float *>(brel_malloc(static_cast<uint32_t>(even * 2 * sizeof(float))));
    if (!index || !uv) {
      brel_free(index);
      brel_free(uv);
      assertion("Could not allocate poly");
      // The polygon keeps its old lists and corner count.
      return;
    }
    std::memcpy(index, p->index, sizeof(int32_t) * p->capacity);
    std::memcpy(uv, p->uv, sizeof(float) * 2 * p->capacity);
    // This has to follow the copying, since it may free the old lists, and precede the
    // assignments, since it resets the pointers and the capacity.
    free_lists(p);
    p->index = index;
    p->uv = uv;
    p->capacity = static_cast<int16_t>(even);
  }
  // Corners gained are cleared even without new lists, because the room may hold values from an
  // earlier, higher count.
  for (int32_t i = p->vertices; i < k; i++) {
    p->index[i] = 0;
    p->uv[2 * i] = p->uv[2 * i + 1] = 0;
  }
  p->vertices = static_cast<int16_t>(k);
}

void cpoly_copy(cpoly *dst, const cpoly *src, int share) {
  if (!dst || !src || dst == src) return;
  // The whole record is replaced without freeing dst's former lists, so dst must not own heap
  // lists on entry.
  std::memcpy(dst, src, sizeof *dst);
  if (inline_lists(dst)) {
    point_inline(dst);
    return;
  }
  // A shared copy uses the source's heap lists, so only one of the two may release them or grow
  // beyond them. Inline polygons got their own corners above, whatever share says.
  if (share) return;
  int32_t k = src->vertices;
  int32_t *index =
      static_cast<int32_t *>(brel_malloc(static_cast<uint32_t>(dst->capacity * sizeof(int32_t))));
  float *uv = static_cast<float *>(brel_malloc(static_cast<uint32_t>(dst->capacity * 2 * sizeof(float))));
  if (!index || !uv) {
    // Without lists of its own the copy keeps no corners.
    brel_free(index);
    brel_free(uv);
    // The record still carries the source's list pointers and capacity; going back to the inline
    // lists keeps a later free_lists from releasing the source's memory.
    dst->capacity = 4;
    dst->vertices = 0;
    point_inline(dst);
    assertion("Could not allocate poly");
    return;
  }
  // Only the corners in use are copied; the rest of the new lists is zero from brel_malloc.
  std::memcpy(index, src->index, sizeof(int32_t) * k);
  std::memcpy(uv, src->uv, sizeof(float) * 2 * k);
  dst->index = index;
  dst->uv = uv;
}

// ---- Normals ----

void cmodel_calculate_normals(cmodel *m) {
  if (!m) return;
  for (int32_t i = 0; i < m->polys; i++) {
    cpoly &p = m->poly[i];
    // Stays in place for bones and for polygons with a bad index among their first three corners.
    // The others take the plane of those three corners; if they lie on one line the cross product
    // is zero, which brel_normalize also turns into (0, 1, 0).
    p.normal = {0, 1, 0};
    if (p.vertices < 3) continue;
    int32_t a = p.index[0], b = p.index[1], c = p.index[2];
    if (!valid_vertex(m, a) || !valid_vertex(m, b) || !valid_vertex(m, c)) continue;
    brel_vector ba = sub(m->vertex[b], m->vertex[a]), bc = sub(m->vertex[b], m->vertex[c]);
    brel_cross_product(&ba, &bc, &p.normal);
    brel_normalize(&p.normal);
  }
}

void cmodel_calculate_vertex_normals(cmodel *m) {
  if (!m) return;
  brel_free(m->vertex_normal);
  m->vertex_normal = nullptr;
  if (m->vertices <= 0) return;
  // Sized for the vertices present now, not for max_vertices, so it has to be calculated again
  // after vertices are added.
  m->vertex_normal = static_cast<brel_vector *>(resize(nullptr, m->vertices, sizeof(brel_vector)));
  if (!m->vertex_normal) return;
  std::memset(m->vertex_normal, 0, sizeof(brel_vector) * m->vertices);
  cmodel_calculate_normals(m);
  for (int32_t i = 0; i < m->polys; i++) {
    const cpoly &p = m->poly[i];
    // Each polygon adds its unit normal whatever its area, so large and small faces count alike.
    // Two-corner bones take part with their default (0, 1, 0).
    for (int32_t k = 0; k < p.vertices; k++) {
      if (!valid_vertex(m, p.index[k])) continue;
      brel_vector &n = m->vertex_normal[p.index[k]];
      n.x += p.normal.x;
      n.y += p.normal.y;
      n.z += p.normal.z;
    }
  }
  for (int32_t v = 0; v < m->vertices; v++) {
    brel_vector &n = m->vertex_normal[v];
    // Opposing faces can cancel out, as (0, 0, 1) and (0, 0, -1) do; dividing by such a tiny
    // length would give an arbitrary direction.
    if (std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) < 0.001f) n = {0, 1, 0};
    brel_normalize(&n);
  }
}

// ---- Skeleton ----

void cmodel_calculate_bone_parents(cmodel *m) {
  if (!m) return;
  brel_free(m->bone_parent);
  brel_free(m->bone_order);
  m->bone_parent = m->bone_order = nullptr;
  // Cleared before the work starts, so that after a failed allocation ensure_parents does not take
  // the parents as present.
  m->pose_size = 0;
  int32_t nb = m->bones;
  if (nb <= 0) return;
  int32_t *parent = static_cast<int32_t *>(resize(nullptr, nb, sizeof(int32_t)));
  int32_t *order = static_cast<int32_t *>(resize(nullptr, nb, sizeof(int32_t)));
  int64_t *pass = static_cast<int64_t *>(resize(nullptr, nb, sizeof(int64_t)));
  int32_t *last_tip =
      m->vertices > 0 ? static_cast<int32_t *>(resize(nullptr, m->vertices, sizeof(int32_t))) : nullptr;
  if (!parent || !order || !pass || (m->vertices > 0 && !last_tip)) {
    brel_free(parent);
    brel_free(order);
    brel_free(pass);
    brel_free(last_tip);
    return;
  }
  // A bone's parent is the last bone (in index order) whose tip is its root.
  for (int32_t v = 0; v < m->vertices; v++) last_tip[v] = -1;
  for (int32_t j = 0; j < nb; j++) {
    int32_t root, tip;
    if (bone_ends(m, j, &root, &tip)) last_tip[tip] = j;
  }
  for (int32_t i = 0; i < nb; i++) {
    int32_t root, tip;
    // For bones 0 (vertex 0 to 1) and 1 (vertex 1 to 2), last_tip[1] is 0, so bone 1 gets parent
    // 0, while no tip lies on vertex 0 and bone 0 gets -1. Unreadable bones also count as roots.
    parent[i] = bone_ends(m, i, &root, &tip) ? last_tip[root] : -1;
  }
  // The order is that of repeated passes over the bones in index order, each
  // placing every bone whose parent is none or already placed, until a pass
  // places nothing. Instead of running the passes, each bone's pass is worked
  // out along its chain: a root is placed in pass 1, a bone that follows its
  // parent in index order in the parent's pass, any other in the pass after.
  // A chain that loops is never placed. The order lists the bones by pass,
  // then by index.
  constexpr int64_t UNSEEN = 0, WALKING = -1, NEVER = -2;
  // Each bone is pushed at most once over the whole run, so nb entries are enough.
  int32_t *stack = order;  // the way up one chain; the order is written after
  for (int32_t b = 0; b < nb; b++) pass[b] = UNSEEN;
  for (int32_t b = 0; b < nb; b++) {
    int32_t depth = 0;
    for (int32_t x = b; x >= 0 && pass[x] == UNSEEN; x = parent[x]) {
      pass[x] = WALKING;
      stack[depth++] = x;
    }
    // The chain is unwound from its top end, so a parent's pass is known before its child's. If
    // bone 2 is a root, 0 its child and 1 the child of 0, the passes are 1 for bone 2, 2 for bone
    // 0 and 2 for bone 1, as 1 follows 0 in index order.
    while (depth > 0) {
      int32_t node = stack[--depth], up = parent[node];
      if (up < 0) pass[node] = 1;
      else if (pass[up] < 0) pass[node] = NEVER;  // up is on this walk (a loop) or never placed
      else pass[node] = up < node ? pass[up] : pass[up] + 1;
    }
  }
  // Counting sort by pass; passes run from 1 to at most nb.
  int32_t *first =
      static_cast<int32_t *>(brel_calloc(static_cast<uint32_t>((int64_t{nb} + 2) * sizeof(int32_t))));
  int32_t placed = 0;
  if (first) {
    // Counting one place further up makes first[p] the starting position of pass p after the
    // running sum, which is why the array has nb + 2 entries. For passes 2, 2, 1 the starts are
    // first[1] = 0 and first[2] = 1, and the order becomes 2, 0, 1.
    for (int32_t b = 0; b < nb; b++)
      if (pass[b] > 0) first[pass[b] + 1]++;
    for (int32_t p = 1; p <= nb; p++) first[p + 1] += first[p];
    for (int32_t b = 0; b < nb; b++)
      if (pass[b] > 0) {
        order[first[pass[b]]++] = b;
        placed++;
      }
    brel_free(first);
  }
  // Overwrites what the chain walk left behind. Looping bones end up as -1 at the tail, and
  // without the counting array the whole order does.
  for (int32_t k = placed; k < nb; k++) order[k] = -1;
  brel_free(pass);
  brel_free(last_tip);
  m->bone_parent = parent;
  m->bone_order = order;
  m->pose_size = nb * 16 + 16;
}

void cmodel_calculate_matrices(cmodel *m, const float *pose) {
  if (!m || !pose || m->bones <= 0) return;
  int32_t nb = m->bones;
  // If the parents cannot be had, the rotations are still calculated but the bones are not chained
  // together.
  ensure_parents(m);
  float *mat = static_cast<float *>(resize(m->bone_matrix, int64_t{nb} * 12, sizeof(float)));
  if (!mat) return;
  m->bone_matrix = mat;
  m->bone_matrices = nb;
  for (int32_t b = 0; b < nb; b++) {
    // A bone's pose entry is yaw, pitch and roll in radians and then its length, which scales all
    // three axes.
    const float *e = pose + 4 * b;
    float ca = std::cos(e[0]), sa = std::sin(e[0]);
    float cp = std::cos(e[1]), sp = std::sin(e[1]);
    float cr = std::cos(e[2]), sr = std::sin(e[2]);
    float s = e[3];
    // The unit direction from root to tip. It becomes column 0, so after scaling that column is
    // the whole bone vector: angles 0 with length 2 give (2, 0, 0).
    brel_vector r0 = {ca * cp, sp, sa * cp};
    brel_vector r1 = {-sp * sr * ca - sa * cr, cp * sr, ca * cr - sp * sr * sa};
    brel_vector r2;
    brel_cross_product(&r0, &r1, &r2);
    const brel_vector rows[3] = {r0, r1, r2};
    float *out = mat + 12 * b;
    // Transposed: row k of the bone's frame becomes column k.
    for (int k = 0; k < 3; k++) {
      out[k] = rows[k].x * s;
      out[3 + k] = rows[k].y * s;
      out[6 + k] = rows[k].z * s;
    }
    out[9] = out[10] = out[11] = 0;
  }
  if (m->bone_parent && m->bone_order) {
    for (int32_t k = 0; k < nb; k++) {
      int32_t b = m->bone_order[k];
      if (b < 0) break;
      int32_t parent = m->bone_parent[b];
      if (parent < 0) continue;
      const float *pm = mat + 12 * parent;
      float *bm = mat + 12 * b;
      // A child starts at its parent's tip, which is the parent's translation plus its column 0.
      // This relies on bone_order listing parents before their children.
      bm[9] = pm[9] + pm[0];
      bm[10] = pm[10] + pm[3];
      bm[11] = pm[11] + pm[6];
    }
  }
  const float *last = pose + 4 * nb;
  int32_t n = pose_root(last);
  // The final pose entry fixes one point of the skeleton: a number n >= 0 means the root of bone
  // n, a negative one the tip of bone -n, so -2 is the tip of bone 2. Negating in 64 bits keeps
  // the lowest int32 value valid for the range check.
  int64_t anchor_bone = n < 0 ? -int64_t{n} : n;
  if (anchor_bone >= m->bone_matrices) return;
  const float *am = mat + 12 * anchor_bone;
  brel_vector anchor = {am[9], am[10], am[11]};
  if (n < 0) anchor = {anchor.x + am[0], anchor.y + am[3], anchor.z + am[6]};
  // The chain was built around the origin; one common shift brings the anchor to the position in
  // the pose and keeps the bones' relative places.
  brel_vector move = {last[0] - anchor.x, last[1] - anchor.y, last[2] - anchor.z};
  for (int32_t b = 0; b < nb; b++) {
    float *bm = mat + 12 * b;
    bm[9] += move.x;
    bm[10] += move.y;
    bm[11] += move.z;
  }
}

void cmodel_calculate_bone_vertices(cmodel *m, float *pose_out) {
  if (!m) return;
  // Without bones pose_out is left untouched.
  if (m->bones <= 0) {
    brel_free(m->bone_vertex);
    m->bone_vertex = nullptr;
    return;
  }
  int32_t nb = m->bones;
  ensure_parents(m);
  // Asking for the present capacity creates the missing array without resizing the vertices.
  if (!m->bone_vertex && m->max_vertices > 0) cmodel_max_vertices(m, m->max_vertices);
  float *pose = static_cast<float *>(resize(nullptr, int64_t{nb} + 1, 4 * sizeof(float)));
  if (!pose) return;
  // Bones that cannot be read keep an all-zero entry, so their length is 0.
  std::memset(pose, 0, sizeof(float) * 4 * (nb + 1));
  for (int32_t b = 0; b < nb; b++) {
    int32_t root, tip;
    if (!bone_ends(m, b, &root, &tip)) continue;
    brel_vector d = sub(m->vertex[tip], m->vertex[root]);
    float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    brel_normalize(&d);
    float yaw = std::atan2(d.z, d.x);
    float r = std::sqrt(d.x * d.x + d.z * d.z);
    // A vertical bone has no horizontal part to divide by. A bone of zero length lands here too,
    // since brel_normalize makes it (0, 1, 0).
    float pitch = r != 0 ? std::atan(d.y / r) : d.y >= 0 ? PI / 2 : -PI / 2;
    // Past the vertical the same direction is reached from the other side,
    // which selects the other roll frame.
    if (d.z < 0) {
      yaw += PI;
      // A pitch of 30 degrees gets a turn of 120 and becomes 150, and -30 becomes -150. The cosine
      // changes sign together with the half turn of yaw and the sine stays, so the direction is
      // the same.
      float turn = 2 * (PI / 2 - std::fabs(pitch));
      pitch += d.y >= 0 ? turn : -turn;
    }
    float *e = pose + 4 * b;
    e[0] = yaw;
    e[1] = pitch;
    e[2] = 0;
    e[3] = length;
    // Each parentless bone overwrites the entry, so the last one in index order anchors the pose,
    // by its root.
    if (m->bone_parent && m->bone_parent[b] == -1) {
      float *last = pose + 4 * nb;
      last[0] = m->vertex[root].x;
      last[1] = m->vertex[root].y;
      last[2] = m->vertex[root].z;
      set_pose_root(last, b);
    }
  }
  // With pose_out the call only reports the pose and changes neither matrices nor bone positions;
  // the caller provides room for 4 * (bones + 1) floats.
  if (pose_out) {
    std::memcpy(pose_out, pose, sizeof(float) * 4 * (nb + 1));
  } else {
    cmodel_calculate_matrices(m, pose);
    if (m->bone_vertex && m->bone_matrix) {
      // Stores each vertex in the frames of its two bones. As the matrices include the bone
      // length, a vertex at the bone's tip becomes (1, 0, 0), and a later pose with another length
      // stretches the vertices along.
      for (int32_t v = 0; v < m->vertices; v++) {
        cbone_vertex &bv = m->bone_vertex[v];
        if (has_matrix(m, bv.bone0))
          brel_apply_matrix_inverse(m->bone_matrix + 12 * bv.bone0, &m->vertex[v], &bv.pos0);
        if (has_matrix(m, bv.bone1))
          brel_apply_matrix_inverse(m->bone_matrix + 12 * bv.bone1, &m->vertex[v], &bv.pos1);
      }
    }
  }
  brel_free(pose);
}

void cmodel_evaluate_bone_vertices(cmodel *m, float *out) {
  if (!m || !out || !m->bone_vertex || !m->bone_matrix) return;
  for (int32_t v = 0; v < m->vertices; v++) {
    const cbone_vertex &bv = m->bone_vertex[v];
    // Both bones need a matrix, even when the weight gives one of them no share. Skipped vertices
    // leave their three floats in out unchanged, so the caller should fill out beforehand.
    if (!has_matrix(m, bv.bone0) || !has_matrix(m, bv.bone1)) continue;
    brel_vector p1, p2;
    brel_apply_matrix(m->bone_matrix + 12 * bv.bone0, &bv.pos0, &p1);
    brel_apply_matrix(m->bone_matrix + 12 * bv.bone1, &bv.pos1, &p2);
    // The weight is bone0's share: 0.25 takes a quarter of p1 and three quarters of p2.
    float w = bv.weight;
    out[3 * v] = w * p1.x + (1 - w) * p2.x;
    out[3 * v + 1] = w * p1.y + (1 - w) * p2.y;
    out[3 * v + 2] = w * p1.z + (1 - w) * p2.z;
  }
}

// Counts floats, not bytes: bone 3 starts at 12 in the pose array.
int32_t cmodel_get_bone_dat_index(const cmodel *m, int32_t bone) { return bone * 4; }

void cmodel_decorate(cmodel *m) {
  cmodel_calculate_normals(m);
  // The parents are rebuilt explicitly, before the bone vertices that use them, because the check
  // made there notices only a changed bone count.
  cmodel_calculate_bone_parents(m);
  cmodel_calculate_bone_vertices(m, nullptr);
}
