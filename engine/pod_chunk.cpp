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
// A bone channel beyond an actor's own four: its pointer, record and arrays.
constexpr int64_t BONE_CHANNEL_BYTES = sizeof(canim_channel *) + CHANNEL_BYTES + 3 * BLOCK;
// A corner beyond a polygon's four inline ones: its index and u, v.
constexpr int64_t CORNER_BYTES = sizeof(int32_t) + 2 * sizeof(float);
// A bone's tables once the model is decorated: parent, order, pass and the
// counting sort's slot, a pose entry and a matrix.
constexpr int64_t BONE_TABLE_BYTES = 4 + 4 + 8 + 4 + 16 + 48;
// The largest block the sizing calls make (what brel_malloc can add its
// spare bytes to).
constexpr int64_t BLOCK_MAX = int64_t{ALLOC_LIMIT} - ALLOC_SPARE;
// The most corners a polygon holds (cpoly_set_num_vertices).
constexpr int32_t POLY_MAX_CORNERS = 32766;

// Every record the writer stores makes at most 255 host bytes a stored byte,
// so whatever it writes is within the budget its reader allows: a vertex
// (12 bytes, and 8 more with bones), a polygon of no corners that is also a
// bone (6 bytes), the heap lists of five corners (60 bytes), an actor with
// its four empty channels (116 bytes), a bone channel (4 bytes).
static_assert(sizeof(brel_vector) + sizeof(cbone_vertex) <= 255 * 20, "vertex");
static_assert(sizeof(cpoly) + BONE_TABLE_BYTES <= 255 * 6, "polygon");
static_assert(6 * CORNER_BYTES + 2 * BLOCK <= 255 * 60, "corners");
static_assert(ACTOR_BYTES <= 255 * 116, "actor");
static_assert(BONE_CHANNEL_BYTES <= 255 * 4, "bone channel");

// A claim was refused for want of budget (cpod_take_budget_refusal).
thread_local bool budget_refused = false;

// What is left of the object's budget while one chunk is read.
struct object_budget {
  int64_t left;
  explicit object_budget(cbuffer *h) : left(cpod_object_budget(h)) {}
  // False, spending nothing, when n bytes are more than is left.
  bool spend(int64_t n) {
    if (n > left) {
      budget_refused = true;
      return false;
    }
    left -= n;
    cpod_spend_budget(n);
    return true;
  }
};

// Whether the blocks of a model of these counts are within the allocator's
// limit, and its bones are polygons.
bool model_counts_fit(int64_t nv, int64_t np, int64_t nb) {
  return nv >= 0 && np >= 0 && nb >= 0 && nb <= np &&
         nv * static_cast<int64_t>(sizeof(brel_vector)) <= BLOCK_MAX &&
         (nb == 0 || nv * static_cast<int64_t>(sizeof(cbone_vertex)) <= BLOCK_MAX) &&
         np * static_cast<int64_t>(sizeof(cpoly)) <= BLOCK_MAX;
}

// Whether a channel of s states of e bytes can be sized (as
// canim_channel_set_num_states sizes it).
bool states_fit(int64_t s, int64_t e) { return s >= 0 && s * e <= BLOCK_MAX && s * 4 <= BLOCK_MAX; }

// Whether an actor's array of n bone channel pointers can be made.
bool bone_channels_fit(int64_t n) {
  return n >= 0 && n * static_cast<int64_t>(sizeof(canim_channel *)) <= ALLOC_LIMIT;
}

// ---- Models ----

void write_bone_vertices(const cmodel *m, cpod_out &out) {
  for (int32_t v = 0; v < m->vertices; v++) {
    cbone_vertex bv{0, 0, 1.0f, {}, {}};
    if (m->bone_vertex) bv = m->bone_vertex[v];
    out.i16(bv.bone0);
    out.i16(bv.bone1);
    out.f32(bv.weight);
  }
}

// A polygon record; false when its corner count cannot be made.
bool read_polygon(cpoly *p, cbuffer *h, object_budget &budget) {
  int16_t k = brel_fread_int16(h);
  if (k < 0 || k > POLY_MAX_CORNERS) return false;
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

// Whether write_channel stores a channel's states: one missing from the
// actor, or whose records do not match its place, is stored empty.
bool channel_stored(const canim_channel *c, int32_t element_size) {
  return c && c->states > 0 && c->element_size == element_size && c->values;
}

void write_channel(const canim_channel *c, int32_t element_size, cpod_out &out) {
  if (!channel_stored(c, element_size)) {
    out.u32(0);
    return;
  }
  out.u32(static_cast<uint32_t>(c->states));
  out.put(c->values, int64_t{c->states} * element_size);
  out.put(c->times, int64_t{c->states} * 4);
  out.put(c->commands, int64_t{c->states} * 4);
}

bool channel_readable(const canim_channel *c, int32_t element_size) {
  return !channel_stored(c, element_size) || (states_fit(c->states, element_size) && c->times && c->commands);
}

// A channel record: its state count, then the values, times and commands
// as far as the data holds them (the rest stays 0).
bool read_channel(canim_channel *c, cbuffer *h, object_budget &budget) {
  uint32_t s = brel_fread_uint32(h);
  if (!c || !states_fit(s, c->element_size) || !budget.spend(int64_t{s} * (c->element_size + 8) + 3 * BLOCK))
    return false;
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
    if (!bone_channels_fit(nbc) || !budget.spend(int64_t{nbc} * (BONE_CHANNEL_BYTES - 3 * BLOCK) + BLOCK))
      return false;
    a->bone = static_cast<canim_channel **>(
        brel_calloc(static_cast<uint32_t>(int64_t{nbc} * static_cast<int64_t>(sizeof(canim_channel *)))));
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

void cpod_out::put(const void *src, int64_t n) {
  if (failed || n <= 0) return;
  while (n > 0 && !failed) {
    int32_t step = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    failed = brel_fwrite(src, 1, step, handle) != step;
    if (src) src = static_cast<const uint8_t *>(src) + step;
    n -= step;
  }
}

int64_t cpod_budget_for(int64_t stored) {
  constexpr int64_t LZ4_MAX_RATIO = 255;
  constexpr int64_t CLAIM_SLACK = int64_t{64} << 10;
  // Held far above any object (and any file): the product cannot overflow.
  constexpr int64_t STORED_CAP = int64_t{1} << 52;
  if (stored < 0) stored = 0;
  return (stored < STORED_CAP ? stored : STORED_CAP) * LZ4_MAX_RATIO + CLAIM_SLACK;
}

namespace {
// What the pods being read on this thread have left: NONE when no scope is
// open, UNSET while one is open that the first reader sets.
constexpr int64_t NONE = -1, UNSET = -2;
thread_local int64_t pod_budget_left = NONE;
// What may still be credited back to it: the stored bytes it was set from,
// less the credits so far; 0 while pod_budget_left is negative.
thread_local int64_t pod_credit_left = 0;
}  // namespace

cpod_budget_scope::cpod_budget_scope(int64_t stored) : opened_(pod_budget_left == NONE) {
  if (pod_budget_left < 0) {
    pod_budget_left = cpod_budget_for(stored);
    pod_credit_left = stored > 0 ? stored : 0;
  }
}

cpod_budget_scope::cpod_budget_scope() : opened_(pod_budget_left == NONE) {
  if (opened_) pod_budget_left = UNSET;
}

cpod_budget_scope::cpod_budget_scope(resumed kept) : opened_(pod_budget_left == NONE) {
  if (!opened_) return;
  pod_budget_left = kept.left >= 0 ? kept.left : UNSET;
  pod_credit_left = kept.left >= 0 && kept.credit > 0 ? kept.credit : 0;
}

cpod_budget_scope::~cpod_budget_scope() {
  if (!opened_) return;
  pod_budget_left = NONE;
  pod_credit_left = 0;
}

int64_t cpod_budget_left() { return pod_budget_left >= 0 ? pod_budget_left : -1; }

int64_t cpod_budget_credit() { return pod_budget_left >= 0 ? pod_credit_left : 0; }

int64_t cpod_credit_budget(int64_t n) {
  if (pod_budget_left < 0 || n <= 0) return 0;
  const int64_t credit = n < pod_credit_left ? n : pod_credit_left;
  pod_credit_left -= credit;
  pod_budget_left += credit;
  return credit;
}

int64_t cpod_object_budget(cbuffer *handle) {
  const int64_t own = cpod_budget_for(brel_bytes_left(handle));
  return pod_budget_left >= 0 && pod_budget_left < own ? pod_budget_left : own;
}

void cpod_spend_budget(int64_t n) {
  if (pod_budget_left < 0 || n <= 0) return;
  pod_budget_left -= n < pod_budget_left ? n : pod_budget_left;
}

bool cpod_claim_budget(int64_t n, cbuffer *handle) {
  if (n > cpod_object_budget(handle)) {
    budget_refused = true;
    return false;
  }
  cpod_spend_budget(n);
  return true;
}

bool cpod_take_budget_refusal() {
  const bool refused = budget_refused;
  budget_refused = false;
  return refused;
}

// ---- Writing ----

bool cpod_model_readable(const cmodel *m) {
  if (!model_counts_fit(m->vertices, m->polys, m->bones)) return false;
  if ((m->vertices > 0 && !m->vertex) || (m->polys > 0 && !m->poly)) return false;
  for (int32_t i = 0; i < m->polys; i++) {
    const cpoly &p = m->poly[i];
    if (p.vertices < 0 || p.vertices > POLY_MAX_CORNERS || (p.vertices > 0 && (!p.index || !p.uv)))
      return false;
  }
  return true;
}

bool cpod_anim_readable(const canim *anim) {
  if (anim->actors < 0 || int64_t{anim->actors} * static_cast<int64_t>(sizeof(cactor)) > BLOCK_MAX ||
      (anim->actors > 0 && !anim->actor))
    return false;
  for (int32_t i = 0; i < anim->actors; i++) {
    const cactor &a = anim->actor[i];
    const int32_t nbc = a.bone ? a.bone_channels : 0;
    if (!bone_channels_fit(nbc) || !channel_readable(a.events, EVENT_STATE)) return false;
    for (const canim_channel *c : a.vec)
      if (!channel_readable(c, VECTOR_STATE)) return false;
    for (int32_t k = 0; k < nbc; k++)
      if (!channel_readable(a.bone[k], BONE_STATE)) return false;
  }
  return true;
}

void cpod_write_model(const cmodel *m, cpod_out &out) {
  bool bones = m->bones > 0;
  if (bones != (m->bone_vertex != nullptr))
    brel_debugf("\nAssertion failed: %s\n", "Error: bad bone_vertex syncronisation!\n");
  out.u32(TAG_CMOD);
  out.u32(0);
  out.u32(static_cast<uint32_t>(m->vertices));
  out.u32(static_cast<uint32_t>(m->polys));
  out.u32(static_cast<uint32_t>(m->bones));
  for (int32_t v = 0; v < m->vertices; v++) {
    out.f32(m->vertex[v].x);
    out.f32(m->vertex[v].y);
    out.f32(m->vertex[v].z);
  }
  for (int32_t i = 0; i < m->polys; i++) {
    const cpoly &p = m->poly[i];
    out.i16(p.vertices);
    out.i16(p.attr0);
    out.i16(p.attr1);
    for (int32_t k = 0; k < p.vertices; k++) {
      out.u32(static_cast<uint32_t>(p.index[k]));
      out.f32(p.uv[2 * k]);
      out.f32(p.uv[2 * k + 1]);
    }
  }
  // The reader takes bone vertices exactly when there are bones, so that is
  // when they are written (default records when the array is missing).
  if (bones) write_bone_vertices(m, out);
}

void cpod_write_material(const cmaterial *mat, cpod_out &out) {
  out.u32(TAG_CMAT);
  out.u32(CPOD_MATERIAL_BYTES);
  out.put(mat, CPOD_MATERIAL_BYTES);
}

void cpod_write_anim(const canim *anim, cpod_out &out) {
  out.u32(TAG_CANI);
  out.u32(0);
  out.u32(static_cast<uint32_t>(anim->actors));
  out.u32(static_cast<uint32_t>(anim->word[0]));
  out.u32(static_cast<uint32_t>(anim->word[1]));
  for (int i = 0; i < ANIM_RESERVED; i++) out.u32(0);
  for (int32_t i = 0; i < anim->actors; i++) {
    const cactor &a = anim->actor[i];
    out.put(a.name, ACTOR_NAME);
    out.put(a.name2, ACTOR_NAME);
    for (int32_t w : a.word) out.u32(static_cast<uint32_t>(w));
    out.u32(static_cast<uint32_t>(a.word_a));
    int32_t nbc = a.bone ? a.bone_channels : 0;
    out.u32(static_cast<uint32_t>(nbc));
    out.u32(static_cast<uint32_t>(a.word_b));
    for (int k = 0; k < ACTOR_RESERVED; k++) out.u32(0);
    for (const canim_channel *c : a.vec) write_channel(c, VECTOR_STATE, out);
    for (int32_t k = 0; k < nbc; k++) write_channel(a.bone[k], BONE_STATE, out);
    write_channel(a.events, EVENT_STATE, out);
  }
}

// ---- Reading ----

bool cpod_read_model(cpod *pod, cbuffer *h) {
  uint32_t nv = brel_fread_uint32(h), np = brel_fread_uint32(h), nb = brel_fread_uint32(h);
  if (!model_counts_fit(nv, np, nb)) return false;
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
  object_budget budget(h);
  cmaterial *mat = budget.spend(sizeof(cmaterial)) ? brel_create_material() : nullptr;
  if (!mat) return false;
  // Every byte comes from the chunk: those past the end of the data read as
  // 0, not as a new material's colours.
  std::memset(mat, 0, CPOD_MATERIAL_BYTES);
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
