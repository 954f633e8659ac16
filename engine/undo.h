// Undo and redo stacks of binary patches.
//
// The owner of an editable object serialises its whole state into a memory
// buffer and pushes it. The stack keeps only the current state whole; its
// undo and redo stacks hold patches that rebuild the neighbouring states from
// the current one. The last trailer_size bytes of every state (the owner's
// view state, say) are stored whole in every patch.
//
// Patch layout (integers little-endian), rebuilding a target D from a base B:
//   u32 L       length of D without its trailer
//   u32 P       length of the common prefix of B and D
//   u32 S       length of the common suffix of their parts before the trailers
//   mask        ceil(M / 8) bytes over the M = L - P - S middle bytes of D
//               (absent when M < 1); bit k (byte k / 8, value 1 << (k % 8))
//               set means middle byte k is stored
//   bytes       D[P + k] for every set bit k, in increasing k
//   trailer     the last T bytes of D
//   i32 T       the trailer size
// In the undo and redo buffers each patch is followed by its own length as an
// i32, the newest entry last. Patches live in memory only.
//
// Main thread only (whoever owns the edited object).
#pragma once

#include <cstdint>

#include "engine/mem.h"

struct cundo_stack {
  cbuffer *redo;         // redo entries, newest last
  cbuffer *undo;         // undo entries, newest last
  cbuffer *current;      // the current state, whole (empty before the first push)
  cbuffer *last_patch;   // the patch applied by the last undo or redo
  int32_t trailer_size;  // T: bytes at the end of every state stored whole in every patch
};

// A stack with four empty buffers and trailer_size 0; NULL when out of memory.
cundo_stack *brel_create_undo_stack();
// NULL does nothing.
void brel_destroy_undo_stack(cundo_stack *stack);
// Forgets everything, the current state included (the next push is a first
// push again); the buffers keep their memory. NULL does nothing.
void brel_clear_undo_stack(cundo_stack *stack);

// Takes ownership of state. The first push (or any push while the current
// state is empty) only stores it. A state equal in
// length to the current one and equal over the compared range is released
// (compare_len > 0: its first compare_len bytes; compare_len <= 0: all but
// its last -compare_len bytes). Otherwise the patch that rebuilds the old
// state from the new one goes onto the undo stack, the redo stack is
// emptied, and state becomes current. A state shorter than trailer_size is
// released unrecorded. Returns 1 when a patch was pushed, else 0.
int brel_push_undo_state(cbuffer *state, cundo_stack *stack, int32_t compare_len);
// Steps back (forward): the restored state, which becomes current and stays
// owned by the stack; NULL (nothing changed) when there is nothing to undo
// (redo).
cbuffer *brel_undo(cundo_stack *stack);
cbuffer *brel_redo(cundo_stack *stack);
// A new buffer (position 0) with a copy of the newest patch of an undo or
// redo buffer, which is left unchanged; NULL for NULL or an empty buffer.
cbuffer *brel_undo_peek_patch(const cbuffer *entries);

// The patch that rebuilds target from base, in a new buffer at position 0.
// Empty (no bytes) when either state is shorter than trailer_size.
cbuffer *generate_patch(const cbuffer *base, const cbuffer *target, int32_t trailer_size);
// The state the patch rebuilds from base, in a new buffer at position 0;
// NULL when the patch is malformed or does not fit base.
cbuffer *apply_patch(const cbuffer *patch, const cbuffer *base);
