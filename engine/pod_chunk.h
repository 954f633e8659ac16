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
// the reader cannot make (beyond the guarded allocator, or larger in all than
// cpod_object_budget allows) make the chunk bad before anything is sized by
// them: the reader returns false, having freed what it made, and the pod
// ends there.
#pragma once

#include "engine/mem.h"

// The largest object the pod reader makes, counting its bulk data, its
// tables and the records it hangs from them (an 8192 x 8192 32-bit bitmap
// fits).
constexpr int64_t CPOD_OBJECT_LIMIT = int64_t{256} << 20;
// The host bytes one object read at the handle's position may take: 255
// times the bytes the data still holds (the most an LZ4 block unpacks to)
// and 64 KiB of slack for a chunk cut short, at most CPOD_OBJECT_LIMIT. A
// claim beyond it is a broken count, not data: so a few garbage bytes never
// make the host give hundreds of megabytes.
int64_t cpod_object_budget(cbuffer *handle);

struct cpod;
struct cmodel;
struct cmaterial;
struct canim;

constexpr uint32_t CPOD_MATERIAL_BYTES = 96;

void cpod_write_model(const cmodel *model, cbuffer *handle);
void cpod_write_material(const cmaterial *material, cbuffer *handle);
void cpod_write_anim(const canim *anim, cbuffer *handle);

// Each adds the object it read to the pod (CPOD_MODEL, CPOD_MATERIAL,
// CPOD_ANIM) and returns true, or makes nothing and returns false.
bool cpod_read_model(cpod *pod, cbuffer *handle);
bool cpod_read_material(cpod *pod, cbuffer *handle);
bool cpod_read_anim(cpod *pod, cbuffer *handle);
