// Pod file chunks of models, materials and animations.
#include "engine/pod_chunk.h"

#include <cstdio>
#include <cstring>

#include "engine/anim.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/model.h"
#include "engine/pod.h"

namespace {

constexpr uint32_t TAG_CMOD = cpod_tag("CMOD");
constexpr uint32_t TAG_CMAT = cpod_tag("CMAT");
constexpr uint32_t TAG_CANI = cpod_tag("CANI");

constexpr int32_t ACTOR_NAME = 32;
constexpr int32_t ANIM_RESERVED = 5;
constexpr int32_t ACTOR_RESERVED = 3;
constexpr int32_t VECTOR_STATE = 12, BONE_STATE = 16, EVENT_STATE = 24;

// Host bytes an object's parts take, for the reader's object limit. A
// channel record and each block have the allocator's header besides.
constexpr int64_t BLOCK = sizeof(alloc_header);
constexpr int64_t CHANNEL_BYTES = sizeof(canim_channel) + BLOCK;
constexpr int64_t ACTOR_BYTES = sizeof(cactor) + 4 * CHANNEL_BYTES;
// A corner beyond a polygon's four inline ones: its index and u, v.
constexpr int64_t CORNER_BYTES = sizeof(int32_t) + 2 * sizeof(float);
// A bone's tables once the model is decorated: parent, order, pass and the
// counting sort's slot, a pose entry and a matrix.
constexpr int64_t BONE_TABLE_BYTES = 4 + 4 + 8 + 4 + 16 + 48;

// What is left of the object's budget while one chunk is read.
struct object_budget {
  int64_t left;
  explicit object_budget(cbuffer *h) : left(cpod_object_budget(h)) {}
  // False, spending nothing, when n bytes are more than is left.
  bool spend(int64_t n) {
    if (n > left) return false;
    left -= n;
    return true;
  }
};

void put32(uint32_t v, cbuffer *h) { brel_fwrite_uint32(v, h); }

// ---- Models ----

void write_bone_vertices(const cmodel *m, cbuffer *h) {
  for (int32_t v = 0; v < m->vertices; v++) {
    cbone_vertex bv{0, 0, 1.0f, {}, {}};
    if (m->bone_vertex) bv = m->bone_vertex[v];
    brel_fwrite_int16(bv.bone0, h);
    brel_fwrite_int16(bv.bone1, h);
    brel_fwrite_float(bv.weight, h);
  }
}

// A polygon record; false when its corner count cannot be made.
bool read_polygon(cpoly *p, cbuffer *h, object_budget &budget) {
  int16_t k = brel_fread_int16(h);
  if (k < 0 || k > 32766) return false;
  if (k > 4 && !budget.spend(((k + 1) & ~1) * CORNER_BYTES + 2 * BLOCK)) return false;
  cpoly_set_num_vertices(p, k);
  if (p->vertices != k) return false;
  p->attr0 = brel_fread_int16(h);
  p->attr1 = brel_fread_int16(h);
  for (int32_t i = 0; i < k; i++) {
    p->index[i] = brel_fread_int32(h);
    p->uv[2 * i] = brel_fread_float(h);
    p->uv[2 * i + 1] = brel_fread_float(h);
  }
  return true;
}

int16_t clamp_bone(int16_t b, uint32_t nb) {
  if (b < 0) return 0;
  return static_cast<uint32_t>(b) >= nb ? static_cast<int16_t>(nb - 1) : b;
}

// ---- Animations ----

void write_channel(const canim_channel *c, int32_t element_size, cbuffer *h) {
  // A channel missing from the actor, or one whose records do not match its
  // place, is stored empty so the chunk stays readable.
  if (!c || c->states <= 0 || c->element_size != element_size || !c->values) {
    put32(0, h);
    return;
  }
  put32(static_cast<uint32_t>(c->states), h);
  brel_fwrite(c->values, 1, c->states * element_size, h);
  brel_fwrite_int32s(c->times, c->states, h);
  for (int32_t i = 0; i < c->states; i++) put32(c->commands[i], h);
}

// A channel record: its state count, then the values, times and commands
// as far as the data holds them (the rest stays 0).
bool read_channel(canim_channel *c, cbuffer *h, object_budget &budget) {
  uint32_t s = brel_fread_uint32(h);
  if (!c || !budget.spend(int64_t{s} * (c->element_size + 8) + 3 * BLOCK)) return false;
  canim_channel_set_num_states(c, static_cast<int32_t>(s));
  if (c->states != static_cast<int32_t>(s)) return false;
  if (s == 0) return true;
  brel_fread(c->values, 1, static_cast<int32_t>(s) * c->element_size, h);
  brel_fread(c->times, 1, static_cast<int32_t>(s) * 4, h);
  brel_fread(c->commands, 1, static_cast<int32_t>(s) * 4, h);
  return true;
}

bool read_actor(cactor *a, cbuffer *h, object_budget &budget) {
  // Name bytes past the end of the data read as 0, as every value does.
  std::memset(a->name, 0, ACTOR_NAME);
  std::memset(a->name2, 0, ACTOR_NAME);
  brel_fread(a->name, 1, ACTOR_NAME, h);
  brel_fread(a->name2, 1, ACTOR_NAME, h);
  a->name[ACTOR_NAME - 1] = a->name2[ACTOR_NAME - 1] = 0;
  for (int32_t &w : a->word) w = brel_fread_int32(h);
  a->word_a = brel_fread_int32(h);
  uint32_t nbc = brel_fread_uint32(h);
  a->word_b = brel_fread_int32(h);
  for (int i = 0; i < ACTOR_RESERVED; i++) brel_fread_uint32(h);
  for (canim_channel *c : a->vec)
    if (!read_channel(c, h, budget)) return false;
  if (nbc > 0) {
    if (!budget.spend(int64_t{nbc} * (static_cast<int64_t>(sizeof(canim_channel *)) + CHANNEL_BYTES) + BLOCK))
      return false;
    a->bone =
        static_cast<canim_channel **>(brel_calloc(static_cast<uint32_t>(nbc * sizeof(canim_channel *))));
    if (!a->bone) return false;
    a->bone_channels = static_cast<int32_t>(nbc);
    for (uint32_t k = 0; k < nbc; k++) {
      a->bone[k] = brel_create_anim_channel(BONE_STATE);
      if (!read_channel(a->bone[k], h, budget)) return false;
    }
  }
  return read_channel(a->events, h, budget);
}

}  // namespace

// ---- Writing ----

void cpod_write_model(const cmodel *m, cbuffer *h) {
  bool bones = m->bones > 0;
  if (bones != (m->bone_vertex != nullptr))
    brel_debugf("\nAssertion failed: %s\n", "Error: bad bone_vertex syncronisation!\n");
  put32(TAG_CMOD, h);
  put32(0, h);
  put32(static_cast<uint32_t>(m->vertices), h);
  put32(static_cast<uint32_t>(m->polys), h);
  put32(static_cast<uint32_t>(m->bones), h);
  for (int32_t v = 0; v < m->vertices; v++) {
    brel_fwrite_float(m->vertex[v].x, h);
    brel_fwrite_float(m->vertex[v].y, h);
    brel_fwrite_float(m->vertex[v].z, h);
  }
  for (int32_t i = 0; i < m->polys; i++) {
    const cpoly &p = m->poly[i];
    brel_fwrite_int16(p.vertices, h);
    brel_fwrite_int16(p.attr0, h);
    brel_fwrite_int16(p.attr1, h);
    for (int32_t k = 0; k < p.vertices; k++) {
      brel_fwrite_int32(p.index[k], h);
      brel_fwrite_float(p.uv[2 * k], h);
      brel_fwrite_float(p.uv[2 * k + 1], h);
    }
  }
  // The reader takes bone vertices exactly when there are bones, so that is
  // when they are written (default records when the array is missing).
  if (bones) write_bone_vertices(m, h);
}

void cpod_write_material(const cmaterial *mat, cbuffer *h) {
  put32(TAG_CMAT, h);
  put32(CPOD_MATERIAL_BYTES, h);
  brel_fwrite(mat, 1, CPOD_MATERIAL_BYTES, h);
}

void cpod_write_anim(const canim *anim, cbuffer *h) {
  put32(TAG_CANI, h);
  put32(0, h);
  put32(static_cast<uint32_t>(anim->actors), h);
  put32(static_cast<uint32_t>(anim->word[0]), h);
  put32(static_cast<uint32_t>(anim->word[1]), h);
  for (int i = 0; i < ANIM_RESERVED; i++) put32(0, h);
  for (int32_t i = 0; i < anim->actors; i++) {
    const cactor &a = anim->actor[i];
    brel_fwrite(a.name, 1, ACTOR_NAME, h);
    brel_fwrite(a.name2, 1, ACTOR_NAME, h);
    for (int32_t w : a.word) put32(static_cast<uint32_t>(w), h);
    put32(static_cast<uint32_t>(a.word_a), h);
    int32_t nbc = a.bone ? a.bone_channels : 0;
    put32(static_cast<uint32_t>(nbc), h);
    put32(static_cast<uint32_t>(a.word_b), h);
    for (int k = 0; k < ACTOR_RESERVED; k++) put32(0, h);
    for (const canim_channel *c : a.vec) write_channel(c, VECTOR_STATE, h);
    for (int32_t k = 0; k < nbc; k++) write_channel(a.bone[k], BONE_STATE, h);
    write_channel(a.events, EVENT_STATE, h);
  }
}

// ---- Reading ----

bool cpod_read_model(cpod *pod, cbuffer *h) {
  uint32_t nv = brel_fread_uint32(h), np = brel_fread_uint32(h), nb = brel_fread_uint32(h);
  // The bones are polygons: a model cannot have more of them.
  if (nb > np) return false;
  object_budget budget(h);
  const int64_t per_vertex =
      static_cast<int64_t>(sizeof(brel_vector)) + (nb > 0 ? static_cast<int64_t>(sizeof(cbone_vertex)) : 0);
  if (!budget.spend(int64_t{nv} * per_vertex + int64_t{np} * static_cast<int64_t>(sizeof(cpoly)) +
                    int64_t{nb} * BONE_TABLE_BYTES))
    return false;
  cmodel *m = brel_create_model();
  if (!m) return false;
  m->bones = static_cast<int32_t>(nb);
  cmodel_max_vertices(m, static_cast<int32_t>(nv));
  cmodel_max_polygons(m, static_cast<int32_t>(np));
  bool ok = m->max_vertices >= static_cast<int32_t>(nv) && m->max_polys >= static_cast<int32_t>(np) &&
            (nb == 0 || nv == 0 || m->bone_vertex);
  if (ok) {
    // Sizing zeroed the vertices: those past the end of the data stay so.
    m->vertices = static_cast<int32_t>(nv);
    for (uint32_t v = 0; v < nv && !brel_feof(h); v++) {
      m->vertex[v].x = brel_fread_float(h);
      m->vertex[v].y = brel_fread_float(h);
      m->vertex[v].z = brel_fread_float(h);
    }
    // Every polygon record is read, also past the end of the data: a new
    // polygon has four corners, a missing record none.
    for (uint32_t i = 0; ok && i < np; i++) {
      ok = read_polygon(&m->poly[i], h, budget);
      m->polys = static_cast<int32_t>(i + 1);
    }
  }
  if (!ok) {
    brel_destroy_model(m);
    return false;
  }
  if (nb > 0) {
    for (uint32_t v = 0; v < nv; v++) {
      cbone_vertex &bv = m->bone_vertex[v];
      bv.bone0 = clamp_bone(brel_fread_int16(h), nb);
      bv.bone1 = clamp_bone(brel_fread_int16(h), nb);
      bv.weight = brel_fread_float(h);
    }
  }
  cmodel_decorate(m);
  cpod_add_item(pod, CPOD_MODEL, m);
  return true;
}

bool cpod_read_material(cpod *pod, cbuffer *h) {
  cmaterial *mat = brel_create_material();
  if (!mat) return false;
  brel_fread(mat, 1, CPOD_MATERIAL_BYTES, h);
  cpod_add_item(pod, CPOD_MATERIAL, mat);
  return true;
}

bool cpod_read_anim(cpod *pod, cbuffer *h) {
  uint32_t na = brel_fread_uint32(h);
  object_budget budget(h);
  if (!budget.spend(int64_t{na} * ACTOR_BYTES)) return false;
  canim *anim = brel_create_anim();
  if (!anim) return false;
  anim->word[0] = brel_fread_int32(h);
  anim->word[1] = brel_fread_int32(h);
  for (int i = 0; i < ANIM_RESERVED; i++) brel_fread_uint32(h);
  bool ok = na == 0 || canim_new_actors(anim, static_cast<int32_t>(na)) == 0;
  for (uint32_t i = 0; ok && i < na; i++) ok = read_actor(&anim->actor[i], h, budget);
  if (!ok) {
    brel_destroy_anim(anim);
    return false;
  }
  cpod_add_item(pod, CPOD_ANIM, anim);
  return true;
}
