// The pod file chunks of models (CMOD), materials (CMAT) and animations
// (CANI); the container's writer and reader call these for their slots and
// tags. Layouts (little-endian u32, i16, IEEE floats):
//
// CMOD, size 0: nv, np, nb; nv vertices (x, y, z); np polygons, each i16
//   corners k, i16 attr0, i16 attr1, then k x (u32 vertex index, u, v); when
//   the model has bone vertices, nv x (i16 bone0, i16 bone1, float weight).
// CMAT, size 96: the material record.
// CANI, size 0: na, word 0, word 1, five reserved words; per actor: name (32
//   bytes), name2 (32 bytes), word[0..2], word_a, bone channel count nbc,
//   word_b, three reserved words, the three vector channels, nbc bone
//   channels and the event channel. A channel is its state count s, then
//   (when s > 0) s values of its element size, s times and s commands.
//
// The readers take the handle just after the chunk's tag and size. A chunk
// cut short by the end of the data still gives its object, sized by its
// counts, with every value past the end 0. Counts that describe an object
// the reader cannot make (a block beyond the guarded allocator's limit, more
// bones than polygons, or more host memory in all than cpod_object_budget
// allows) make the chunk bad before anything is sized by them: the reader
// returns false, having freed what it made, and the pod ends there.
//
// The writer writes only what its reader makes again: cpod_*_readable tell
// whether an object's chunk reads back, and the pod writer refuses a pod
// holding one that does not before it writes anything.
#pragma once

#include "engine/mem.h"

// The host bytes one object read at the handle's position may take, counting
// its bulk data, its tables and the records it hangs from them: 255 times
// the bytes the data still holds (the most an LZ4 block unpacks to) and 64
// KiB of slack for a chunk cut short. A claim beyond it is a broken count,
// not data: so a few garbage bytes never make the host give hundreds of
// megabytes. Each of the object's blocks is also held to ALLOC_LIMIT by the
// allocator itself.
//
// While a pod is read, its objects together share one budget as well: 255
// times the length of the pod's data plus 64 KiB (cpod_budget_scope), so
// many small chunks cannot each claim the whole file's worth; an object
// gets no more than the pod has left. A pod read from an item of another
// gets the item's bytes back first (cpod_credit_budget).
int64_t cpod_object_budget(cbuffer *handle);
// Takes n host bytes, made for an object, from the budget of the pod being
// read (none open: nothing). Callers stay within cpod_object_budget first.
void cpod_spend_budget(int64_t n);
// Takes n host bytes for an object read at the handle's position: false,
// taking nothing, when n is more than cpod_object_budget allows.
bool cpod_claim_budget(int64_t n, cbuffer *handle);
// Whether a claim was refused for want of budget on this thread since the
// last call, which clears it: the pod reader asks after a chunk it could not
// read, to tell an object past the budget from a broken one.
bool cpod_take_budget_refusal();
// Credits n bytes of a nested pod's stored form (the file item it is read
// from, which the budget charged when the item was made) back to the budget
// open on this thread; returns the bytes credited (none when no budget is
// set). The credits under one budget never pass in all the bytes it was set
// from, however often an item is read or however deep pods nest: so the
// pods read under one budget hold at most 256 host bytes a stored byte,
// besides the slack.
int64_t cpod_credit_budget(int64_t n);
// The budget of the pods read on this thread while it lives: the first
// scope opened sets it, scopes opened inside it (a pod set's pods, a pod
// nested in an item read while its parent's listing runs) share the outer
// one. Each reader opens one from the bytes of its data, so a pod read
// alone gets cpod_budget_for its own bytes.
class cpod_budget_scope {
 public:
  // A budget of cpod_budget_for(stored).
  explicit cpod_budget_scope(int64_t stored);
  // A budget that the first pod read within the scope sets from its own
  // bytes, shared by the pods read after it while the scope lasts: a pod
  // and the pods its items hold, read after the outer read has ended.
  cpod_budget_scope();
  // What a budget had left when the reads it was opened for ended
  // (cpod_budget_left), taken up again for a pod read later from an item
  // of a pod those reads made; negative: as the scope above. What the pods
  // read within the scope spend is not kept past it, so they must be
  // destroyed before another such scope resumes the same figure. credit is
  // what could still be credited to it (cpod_budget_credit).
  struct resumed {
    int64_t left;
    int64_t credit = 0;
  };
  explicit cpod_budget_scope(resumed kept);
  ~cpod_budget_scope();
  cpod_budget_scope(const cpod_budget_scope &) = delete;
  cpod_budget_scope &operator=(const cpod_budget_scope &) = delete;

 private:
  bool opened_;
};
// What the budget open on this thread has left; -1 when none is open or
// none has been set yet.
int64_t cpod_budget_left();
// What cpod_credit_budget may still credit to the budget open on this
// thread; 0 when none is set.
int64_t cpod_budget_credit();
// The budget of an object whose chunk holds `stored` bytes after its counts
// (what the writer knows of the data its reader will find there).
int64_t cpod_budget_for(int64_t stored);

struct cpod;
struct cmodel;
struct cmaterial;
struct canim;

constexpr uint32_t CPOD_MATERIAL_BYTES = 96;

// The pod writer's handle: every write goes through it, and it remembers a
// write that fell short (a full disk, a memory buffer that cannot grow, caller
// memory that is full), after which it writes nothing more.
struct cpod_out {
  cbuffer *handle;
  bool failed;
  // n bytes of src, or n zero bytes for a NULL src.
  void put(const void *src, int64_t n);
  void u32(uint32_t v) { put(&v, sizeof v); }
  void i16(int16_t v) { put(&v, sizeof v); }
  void f32(float v) { put(&v, sizeof v); }
};

// Whether the reader makes the object again from the chunk the writer
// writes for it; the writer refuses a pod holding one that does not.
bool cpod_model_readable(const cmodel *model);
bool cpod_anim_readable(const canim *anim);

void cpod_write_model(const cmodel *model, cpod_out &out);
void cpod_write_material(const cmaterial *material, cpod_out &out);
void cpod_write_anim(const canim *anim, cpod_out &out);

// Each adds the object it read to the pod (CPOD_MODEL, CPOD_MATERIAL,
// CPOD_ANIM) and returns true, or makes nothing and returns false.
bool cpod_read_model(cpod *pod, cbuffer *handle);
bool cpod_read_material(cpod *pod, cbuffer *handle);
bool cpod_read_anim(cpod *pod, cbuffer *handle);
