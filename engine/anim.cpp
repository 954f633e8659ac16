// Keyframe animation: actors, channels and their samplers.
#include "engine/anim.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/brel.h"
#include "engine/mem.h"

namespace {

constexpr float PI = 3.14159265358979f;
// State sizes are in bytes: 12 holds three floats, 16 holds four, and 24 holds the six words of an
// event. They serve both to create channels and as the minimum size a sampler accepts before it
// reads.
constexpr int32_t VECTOR_STATE = 12;
constexpr int32_t BONE_STATE = 16;
constexpr int32_t EVENT_STATE = 24;

// Guards the samplers, which index the arrays without further tests: a channel passes only with at
// least one state and all three arrays present.
bool has_states(const canim_channel *c) { return c && c->states > 0 && c->values && c->times && c->commands; }

// The offset is computed in 64 bits, since index times element size can exceed 32 bits. The caller
// keeps i below the state count.
const float *state_floats(const canim_channel *c, int32_t i) {
  return reinterpret_cast<const float *>(c->values + int64_t{i} * c->element_size);
}

// The interpolation fraction between states i and i + 1 at t.
float fraction(const canim_channel *c, int32_t i, int32_t t) {
  // State i + 1 must exist and have a different time, or this divides by zero. Subtracting in 64
  // bits keeps times far apart from overflowing. With times 100 and 200, t = 150 gives 0.5.
  return static_cast<float>(int64_t{t} - c->times[i]) /
         static_cast<float>(int64_t{c->times[i + 1]} - c->times[i]);
}

// Linear sampling of n floats; the steps shared by every sampler.
// Returns the state index, and whether out still needs interpolating.
bool sample_start(const canim_channel *c, int32_t t, int32_t n, float *out, int32_t *at) {
  int32_t i = canim_channel_index_for_t(c, t);
  // The state's value is copied before any test, so when the result is false out already holds the
  // final answer.
  std::memcpy(out, state_floats(c, i), sizeof(float) * n);
  *at = i;
  // Past the last state there is no partner to blend with, and before the first time the fraction
  // would be negative; both keep the copied state.
  if (i >= c->states - 1 || t < c->times[0]) return false;
  return c->times[i + 1] != c->times[i];
}

void destroy_actor_channels(cactor *a) {
  for (canim_channel *&c : a->vec) {
    brel_destroy_anim_channel(c);
    c = nullptr;
  }
  if (a->bone) {
    for (int32_t k = 0; k < a->bone_channels; k++) brel_destroy_anim_channel(a->bone[k]);
    brel_free(a->bone);
  }
  a->bone = nullptr;
  a->bone_channels = 0;
  // The destroyer ignores null, so this also works on an actor whose channels were only partly
  // created.
  brel_destroy_anim_channel(a->events);
  a->events = nullptr;
}

// Copies a state's value bytes, time and command between two indexes.
void copy_state(canim_channel *c, int32_t to, int32_t from) {
  std::memmove(c->values + int64_t{to} * c->element_size, c->values + int64_t{from} * c->element_size,
               c->element_size);
  c->times[to] = c->times[from];
  c->commands[to] = c->commands[from];
}

}  // namespace

// ---- Animations and actors ----

canim *brel_create_anim() {
  canim *a = static_cast<canim *>(brel_calloc(sizeof(canim)));
  // Counted only on success, to match the single decrement in brel_destroy_anim.
  if (a) brel_items_created++;
  return a;
}

void brel_destroy_anim(canim *anim) {
  if (!anim) return;
  for (int32_t i = 0; i < anim->actors; i++) destroy_actor_channels(&anim->actor[i]);
  brel_free(anim->actor);
  brel_free(anim);
  brel_items_created--;
}

void brel_clear_anim(canim *anim) {
  if (!anim) return;
  while (anim->actors > 0) canim_delete_actor(anim, anim->actors - 1);
}

int32_t canim_new_actor(canim *anim) { return canim_new_actors(anim, 1); }

int32_t canim_new_actors(canim *anim, int32_t n) {
  if (!anim || anim->actors < 0 || n < 1) return -1;
  int64_t bytes = (int64_t{anim->actors} + n) * static_cast<int64_t>(sizeof(cactor));
  // Tested on the 64-bit size, before the cast to 32 bits could cut it short.
  if (bytes > ALLOC_LIMIT - ALLOC_SPARE) return -1;
  cactor *grown = static_cast<cactor *>(brel_realloc(anim->actor, static_cast<uint32_t>(bytes)));
  if (!grown) return -1;
  // Stored at once, because growing may have moved the block and the old pointer is then dead,
  // even if a channel below fails.
  anim->actor = grown;
  const int32_t first = anim->actors;
  for (int32_t index = first; index < first + n; index++) {
    cactor &a = grown[index];
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.name, sizeof a.name, "actor%d", index);
    a.spare = -1;
    a.word[0] = a.word[1] = a.word[2] = -1;
    for (canim_channel *&c : a.vec) c = brel_create_anim_channel(VECTOR_STATE);
    a.events = brel_create_anim_channel(EVENT_STATE);
    // The count rises before the channels are checked, so that the rollback loop also deletes the
    // half-made actor and frees what it did get.
    anim->actors++;
    if (!a.vec[0] || !a.vec[1] || !a.vec[2] || !a.events) {
      while (anim->actors > first) canim_delete_actor(anim, anim->actors - 1);
      return -1;
    }
  }
  return first;
}

void canim_delete_actor(canim *anim, int32_t index) {
  if (!anim || index < 0 || index >= anim->actors) return;
  destroy_actor_channels(&anim->actor[index]);
  anim->actors--;
  // The moved record takes its channel pointers along, and its old slot falls outside the count,
  // so each channel keeps one owner. Deleting 1 of 4 actors puts actor 3 at index 1: indexes held
  // elsewhere can go stale, and its name stays "actor3".
  if (index != anim->actors) anim->actor[index] = anim->actor[anim->actors];
}

// ---- Channels ----

canim_channel *brel_create_anim_channel(int32_t element_size) {
  canim_channel *c = static_cast<canim_channel *>(brel_calloc(sizeof(canim_channel)));
  if (c) c->element_size = element_size > 0 ? element_size : 0;
  return c;
}

void brel_destroy_anim_channel(canim_channel *c) {
  if (!c) return;
  brel_free(c->values);
  brel_free(c->times);
  brel_free(c->commands);
  brel_free(c);
}

// Shrinking keeps the arrays and their contents, so raising the count again within the capacity
// brings old values back; only newly allocated states are zeroed.
void canim_channel_set_num_states(canim_channel *c, int32_t n) {
  if (!c) return;
  if (n < 0) n = 0;
  if (c->capacity < n) {
    int64_t value_bytes = int64_t{n} * c->element_size, word_bytes = int64_t{n} * 4;
    if (value_bytes > ALLOC_LIMIT - ALLOC_SPARE || word_bytes > ALLOC_LIMIT - ALLOC_SPARE) {
      c->states = 0;
      return;
    }
    void *values = value_bytes > 0 ? brel_realloc(c->values, static_cast<uint32_t>(value_bytes)) : c->values;
    // Each array is stored as soon as it has grown, since its old block may be gone even if a
    // later one fails.
    if (values) c->values = static_cast<uint8_t *>(values);
    void *times = brel_realloc(c->times, static_cast<uint32_t>(word_bytes));
    if (times) c->times = static_cast<int32_t *>(times);
    void *commands = brel_realloc(c->commands, static_cast<uint32_t>(word_bytes));
    if (commands) c->commands = static_cast<uint32_t *>(commands);
    if (!values || !times || !commands) {
      // The arrays that did grow keep their new size; the capacity is the old one.
      c->states = 0;
      return;
    }
    // New states start zero.
    if (value_bytes > 0)
      std::memset(c->values + int64_t{c->capacity} * c->element_size, 0,
                  static_cast<size_t>(value_bytes - int64_t{c->capacity} * c->element_size));
    std::memset(c->times + c->capacity, 0, sizeof(int32_t) * (n - c->capacity));
    std::memset(c->commands + c->capacity, 0, sizeof(uint32_t) * (n - c->capacity));
    c->capacity = n;
  }
  c->states = n;
}

int32_t canim_channel_insert_state(canim_channel *c, int32_t t) {
  if (!c) return -1;
  int32_t count = c->states;
  // 0 for an empty channel or t below the first time; else one past the last
  // state at or before t as the state search finds it, so that a state at a
  // shared time goes after all of them (the search itself answers the first
  // state when t is the first time, so it runs here without that stop). The
  // first time is tested on its own: a pod may carry times that do not
  // ascend, and the search alone can then answer past a later, smaller time.
  int32_t pos = 0;
  if (count > 0 && t >= c->times[0]) {
    int32_t lo = 0, hi = count;
    while (hi - lo > 1) {
      int32_t mid = lo + (hi - lo) / 2;
      if (c->times[mid] <= t) lo = mid;
      else hi = mid;
    }
    // With times 0, 10, 10, 20 and t = 10 the search ends at lo = 2, so the new state goes to
    // index 3, after both tens.
    pos = lo + 1;
  }
  canim_channel_set_num_states(c, count + 1);
  if (c->states != count + 1) {
    // A failed growth zeroes the count but leaves the old states in memory, so restoring it gives
    // the channel back unchanged.
    c->states = count;
    return -1;
  }
  // Runs from the top down so that each state is copied before it is overwritten.
  for (int32_t i = count; i > pos; i--) copy_state(c, i, i - 1);
  // The slot still holds the shifted state's bytes, or leftovers from a deleted one, so it is
  // cleared here.
  std::memset(c->values + int64_t{pos} * c->element_size, 0, c->element_size);
  c->times[pos] = t;
  c->commands[pos] = 0;
  return pos;
}

void canim_channel_delete(canim_channel *c, int32_t index) {
  if (!c || index < 0 || index >= c->states) return;
  for (int32_t i = index; i < c->states - 1; i++) copy_state(c, i, i + 1);
  c->states--;
}

void canim_channel_clear(canim_channel *c) {
  if (c) c->states = 0;
}

// ---- Sampling ----

int32_t canim_channel_index_for_t(const canim_channel *c, int32_t t) {
  if (!c || c->states < 2 || !c->times || t <= c->times[0]) return 0;
  int32_t lo = 0, hi = c->states;
  while (hi - lo > 1) {
    int32_t mid = lo + (hi - lo) / 2;
    if (c->times[mid] <= t) lo = mid;
    else hi = mid;
  }
  // Throughout, times[lo] <= t, and hi is either the count or a state later than t. Times 0, 10,
  // 20 with t = 15 give 1.
  return lo;
}

int32_t canim_channel_index_for_command(const canim_channel *c, int32_t t, uint32_t code) {
  // The event code is the first four bytes of a value, so smaller elements cannot hold one.
  if (!has_states(c) || c->element_size < 4) return -1;
  auto code_of = [c](int32_t i) {
    uint32_t v;
    std::memcpy(&v, c->values + int64_t{i} * c->element_size, sizeof v);
    return v;
  };
  int32_t i = canim_channel_index_for_t(c, t);
  if (code_of(i) == code) return i;
  for (int32_t j = i - 1; j >= 0; j--)
    if (code_of(j) == code) return j;
  for (int32_t j = i + 1; j < c->states; j++)
    if (code_of(j) == code) return j;
  return -1;
}

void canim_channel_evaluate(const canim_channel *c, int32_t t, float *out) {
  if (!has_states(c) || !out || c->element_size < VECTOR_STATE) return;
  int32_t i;
  if (!sample_start(c, t, 3, out, &i)) return;
  float f = fraction(c, i, t);
  const float *a = state_floats(c, i), *b = state_floats(c, i + 1);
  // At f = 0.25 the result is three quarters of state i and one quarter of the next.
  for (int k = 0; k < 3; k++) out[k] = a[k] * (1 - f) + b[k] * f;
}

void canim_channel_evaluate_nonlinear(const canim_channel *c, int32_t t, float *out) {
  if (!has_states(c) || !out || c->element_size < VECTOR_STATE) return;
  int32_t i;
  if (!sample_start(c, t, 3, out, &i)) return;
  float f = fraction(c, i, t);
  // Four states around t, weighted by a windowed cosine; the weights are
  // summed as they are, so a constant channel stays constant.
  float sum[3] = {0, 0, 0}, total = 0;
  for (int k = -1; k <= 2; k++) {
    int32_t s = i + k;
    // Neighbours beyond either end repeat the end state, so two states are enough.
    if (s < 0) s = 0;
    if (s > c->states - 1) s = c->states - 1;
    float x = static_cast<float>(k) - f;
    // At f = 0 only state i has weight, so the curve passes through the keyframes. At f = 0.5 the
    // inner weights are about 0.53 and the outer ones about -0.18: the result can overshoot the
    // states, and the total of about 0.71 is why the sum is divided.
    float w = (2 - std::fabs(x)) * std::cos(x * PI / 2) / 2;
    const float *v = state_floats(c, s);
    for (int j = 0; j < 3; j++) sum[j] += v[j] * w;
    total += w;
  }
  for (int j = 0; j < 3; j++) out[j] = total > 0 ? sum[j] / total : 0;
}

void cactor_evaluate(const cactor *a, int32_t t, float *out1, float *out2, float *out3) {
  float *outs[3] = {out1, out2, out3};
  for (int k = 0; k < 3; k++) {
    if (!outs[k]) continue;
    float start = k == 0 ? 1.0f : 0.0f;
    // Set first because the evaluation leaves out untouched for an empty channel; a null actor
    // gives just these defaults.
    outs[k][0] = outs[k][1] = outs[k][2] = start;
    if (a) canim_channel_evaluate(a->vec[k], t, outs[k]);
  }
}

void cactor_evaluate_bones(const cactor *a, int32_t t, float *pose) {
  if (!a || !pose) return;
  for (int32_t k = 0; a->bone && k < a->bone_channels; k++) {
    const canim_channel *c = a->bone[k];
    // A skipped bone leaves its pose entry as the caller filled it.
    if (!has_states(c) || c->element_size < BONE_STATE) continue;
    int32_t i = canim_channel_index_for_t(c, t);
    float *entry = pose + 4 * k;
    std::memcpy(entry, state_floats(c, i), sizeof(float) * 4);
    // Besides the end cases, a held state keeps its copied value, and equal times are ruled out
    // before the division.
    if (i >= c->states - 1 || t < c->times[0] || c->commands[i] == CANIM_HOLD ||
        c->times[i + 1] == c->times[i])
      continue;
    float f = fraction(c, i, t);
    const float *x = state_floats(c, i), *y = state_floats(c, i + 1);
    for (int j = 0; j < 4; j++) entry[j] = x[j] * (1 - f) + y[j] * f;
  }
  const canim_channel *ev = a->events;
  if (!ev || ev->element_size < EVENT_STATE) return;
  int32_t i = canim_channel_index_for_command(ev, t, CANIM_EVENT_PLACE);
  if (i < 0) return;
  const uint8_t *v = ev->values + int64_t{i} * ev->element_size;
  // The entry after the last bone takes the placement; without such an event it is left as it was.
  float *last = pose + 4 * int64_t{a->bone_channels};
  std::memcpy(last, v + 12, sizeof(float) * 3);
  // The bone number's integer bits are copied unconverted into the float slot, so a reader must
  // copy them back out as an int32_t.
  std::memcpy(&last[3], v + 4, sizeof(int32_t));
}
