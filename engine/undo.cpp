// Undo and redo stacks of binary patches.
#include "engine/undo.h"

#include <cstring>

#include "engine/disk.h"

namespace {

constexpr int32_t PATCH_HEADER = 12;  // L, P, S
constexpr int32_t PATCH_FOOTER = 4;   // T

void put_u32(uint8_t *at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t *at) {
  return at[0] | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// The number of leading bytes a and b share, at most n. Compares a word at a
// time: a state is often tens of kilobytes with the edit near its end.
int32_t common_prefix(const uint8_t *a, const uint8_t *b, int32_t n) {
  int32_t i = 0;
  while (n - i >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) i++;
  return i;
}

// The number of equal bytes counted backwards from a[la - 1] and b[lb - 1];
// the count stops at the first difference and once it reaches half of
// m = min(la, lb) (rounded up), so a state is never matched as both prefix and
// suffix over more than half of it.
int32_t common_suffix(const uint8_t *a, int32_t la, const uint8_t *b, int32_t lb, int32_t m) {
  int32_t s = 0;
  const uint8_t *ea = a + la, *eb = b + lb;
  while (2 * s < m - 16) {
    uint64_t x, y;
    std::memcpy(&x, ea - s - 8, 8);
    std::memcpy(&y, eb - s - 8, 8);
    if (x != y) break;
    s += 8;
  }
  while (2 * s < m && ea[-s - 1] == eb[-s - 1]) s++;
  return s;
}

// Appends bytes at the end of an entries buffer.
bool append(cbuffer *entries, const void *bytes, int32_t n) {
  entries->position = entries->length;
  if (n == 0) return true;
  return brel_fwrite(bytes, 1, n, entries) == n;
}

// Appends a patch and its length as one entry; false (entries unchanged)
// when memory runs out.
bool push_entry(cbuffer *entries, const cbuffer *patch) {
  int32_t before = entries->length;
  uint8_t n[4];
  put_u32(n, static_cast<uint32_t>(patch->length));
  if (append(entries, patch->data, patch->length) && append(entries, n, 4)) return true;
  entries->length = entries->position = before;
  return false;
}

// The newest entry's patch: its offset in entries->data and its length; false
// when the buffer holds no well-formed entry.
bool newest_entry(const cbuffer *entries, int32_t *offset, int32_t *length) {
  if (!entries || !entries->data || entries->length < 4) return false;
  uint32_t n = get_u32(entries->data + entries->length - 4);
  if (n > static_cast<uint32_t>(entries->length - 4)) return false;
  *length = static_cast<int32_t>(n);
  *offset = entries->length - 4 - *length;
  return true;
}

cbuffer *copy_bytes(const uint8_t *bytes, int32_t n) {
  cbuffer *b = brel_create_buffer(n);
  if (!b) return nullptr;
  if (n > 0) std::memcpy(b->data, bytes, n);
  b->length = n;
  return b;
}

// One step of undo (from = undo, to = redo) or redo (the other way round).
cbuffer *step(cundo_stack *stack, cbuffer *from, cbuffer *to) {
  int32_t offset, n;
  if (!stack || !newest_entry(from, &offset, &n)) return nullptr;
  cbuffer *patch = copy_bytes(from->data + offset, n);
  if (!patch) return nullptr;
  cbuffer *restored = apply_patch(patch, stack->current);
  cbuffer *back = restored ? generate_patch(restored, stack->current, stack->trailer_size) : nullptr;
  if (!back || !push_entry(to, back)) {
    // Out of memory or a patch that does not fit: leave everything as it was.
    brel_destroy_buffer(back);
    brel_destroy_buffer(restored);
    brel_destroy_buffer(patch);
    return nullptr;
  }
  brel_destroy_buffer(back);
  from->length = from->position = offset;
  brel_destroy_buffer(stack->last_patch);
  stack->last_patch = patch;
  brel_destroy_buffer(stack->current);
  stack->current = restored;
  return restored;
}

}  // namespace

cundo_stack *brel_create_undo_stack() {
  cundo_stack *stack = static_cast<cundo_stack *>(brel_calloc(sizeof(cundo_stack)));
  if (!stack) return nullptr;
  stack->redo = brel_create_buffer(0);
  stack->undo = brel_create_buffer(0);
  stack->current = brel_create_buffer(0);
  stack->last_patch = brel_create_buffer(0);
  if (!stack->redo || !stack->undo || !stack->current || !stack->last_patch) {
    brel_destroy_undo_stack(stack);
    return nullptr;
  }
  return stack;
}

void brel_destroy_undo_stack(cundo_stack *stack) {
  if (!stack) return;
  brel_destroy_buffer(stack->redo);
  brel_destroy_buffer(stack->undo);
  brel_destroy_buffer(stack->current);
  brel_destroy_buffer(stack->last_patch);
  brel_free(stack);
}

void brel_clear_undo_stack(cundo_stack *stack) {
  if (!stack) return;
  brel_clear_buffer(stack->redo);
  brel_clear_buffer(stack->undo);
  brel_clear_buffer(stack->current);
  brel_clear_buffer(stack->last_patch);
}

cbuffer *generate_patch(const cbuffer *base, const cbuffer *target, int32_t trailer_size) {
  int32_t t = trailer_size;
  int32_t lb = base->length - t, ld = target->length - t;
  int32_t m = lb < ld ? lb : ld;
  if (t < 0 || m < 0) return brel_create_buffer(0);
  const uint8_t *b = base->data, *d = target->data;
  int32_t p = common_prefix(b, d, m);
  int32_t s = m > 0 ? common_suffix(b, lb, d, ld, m) : 0;
  int32_t middle = ld - p - s;
  int32_t mask_bytes = middle >= 1 ? (middle + 7) / 8 : 0;
  int32_t stored_max = middle >= 1 ? middle : 0;
  int64_t most = int64_t{PATCH_HEADER} + mask_bytes + stored_max + t + PATCH_FOOTER;
  if (most > ALLOC_LIMIT / 2) return nullptr;
  cbuffer *patch = brel_create_buffer(static_cast<int32_t>(most));
  if (!patch) return nullptr;
  uint8_t *out = patch->data;
  put_u32(out, static_cast<uint32_t>(ld));
  put_u32(out + 4, static_cast<uint32_t>(p));
  put_u32(out + 8, static_cast<uint32_t>(s));
  uint8_t *mask = out + PATCH_HEADER;  // zeroed by the buffer's creation
  uint8_t *stored = mask + mask_bytes;
  for (int32_t k = 0; k < stored_max; k++) {
    int32_t i = p + k;
    if (i >= lb || b[i] != d[i]) {
      mask[k >> 3] |= static_cast<uint8_t>(1 << (k & 7));
      *stored++ = d[i];
    }
  }
  if (t > 0) std::memcpy(stored, d + ld, t);
  put_u32(stored + t, static_cast<uint32_t>(t));
  patch->length = static_cast<int32_t>(stored + t + PATCH_FOOTER - out);
  patch->position = 0;
  return patch;
}

cbuffer *apply_patch(const cbuffer *patch, const cbuffer *base) {
  if (!patch || !base || patch->length < PATCH_HEADER + PATCH_FOOTER) return nullptr;
  const uint8_t *in = patch->data, *b = base->data;
  int64_t n = patch->length;
  int64_t t = static_cast<int32_t>(get_u32(in + n - 4));
  int64_t l = get_u32(in), p = get_u32(in + 4), s = get_u32(in + 8);
  int64_t lb = int64_t{base->length} - t;
  int64_t middle = l - p - s;
  int64_t mask_bytes = middle >= 1 ? (middle + 7) / 8 : 0;
  const uint8_t *mask = in + PATCH_HEADER;
  int64_t stored_at = PATCH_HEADER + mask_bytes;
  int64_t stored_end = n - PATCH_FOOTER - t;
  // Every byte the patch takes from the base must lie in the base's part
  // before its trailer, and the stored bytes and trailer inside the patch.
  if (t < 0 || lb < 0 || stored_end < stored_at || l + t > ALLOC_LIMIT / 2) return nullptr;
  int64_t prefix = p < l ? p : l;
  int64_t suffix_from = l - s > prefix ? l - s : prefix;
  if (prefix > lb || l - suffix_from > lb) return nullptr;
  cbuffer *out = brel_create_buffer(static_cast<int32_t>(l + t));
  if (!out) return nullptr;
  uint8_t *o = out->data;
  if (prefix > 0) std::memcpy(o, b, prefix);
  const uint8_t *stored = in + stored_at;
  for (int64_t i = prefix; i < suffix_from; i++) {
    int64_t k = i - p;
    bool from_patch = mask[k >> 3] & (1 << (k & 7));
    if (from_patch ? stored >= in + stored_end : i >= lb) {
      brel_destroy_buffer(out);
      return nullptr;
    }
    o[i] = from_patch ? *stored++ : b[i];
  }
  if (l > suffix_from) std::memcpy(o + suffix_from, b + lb - l + suffix_from, l - suffix_from);
  if (t > 0) std::memcpy(o + l, in + stored_end, t);
  out->length = static_cast<int32_t>(l + t);
  out->position = 0;
  return out;
}

int brel_push_undo_state(cbuffer *state, cundo_stack *stack, int32_t compare_len) {
  if (!state) return 0;
  if (!stack || state->length < stack->trailer_size) {
    brel_destroy_buffer(state);
    return 0;
  }
  cbuffer *old = stack->current;
  if (old->length == 0) {
    brel_destroy_buffer(old);
    stack->current = state;
    return 0;
  }
  if (state->length == old->length) {
    int32_t n = compare_len > 0 ? compare_len : state->length + compare_len;
    if (n > state->length) n = state->length;
    if (n <= 0 || std::memcmp(state->data, old->data, n) == 0) {
      brel_destroy_buffer(state);
      return 0;
    }
  }
  cbuffer *patch = generate_patch(state, old, stack->trailer_size);
  if (!patch || !push_entry(stack->undo, patch)) {
    // Out of memory: the step is lost, but the stack stays consistent.
    brel_destroy_buffer(patch);
    brel_destroy_buffer(state);
    return 0;
  }
  brel_destroy_buffer(patch);
  brel_clear_buffer(stack->redo);
  brel_destroy_buffer(old);
  stack->current = state;
  return 1;
}

cbuffer *brel_undo(cundo_stack *stack) { return stack ? step(stack, stack->undo, stack->redo) : nullptr; }

cbuffer *brel_redo(cundo_stack *stack) { return stack ? step(stack, stack->redo, stack->undo) : nullptr; }

cbuffer *brel_undo_peek_patch(const cbuffer *entries) {
  int32_t offset, n;
  if (!newest_entry(entries, &offset, &n)) return nullptr;
  return copy_bytes(entries->data + offset, n);
}
