// The pod container: slot bookkeeping, creation and destruction by type, pea
// pods and pod sets.
#include "engine/pod.h"

#include <cstring>

#include "engine/anim.h"
#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/check.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/model.h"
#include "engine/synth.h"
#include "engine/voxmap.h"

// Hands out and takes back the slots of a pod and destroys what they hold. The slot indexes form a
// permutation with the used ones in front, so taking or freeing a slot needs no search and leaves
// the other items in their slots. Deleting runs the type's destroy function or the application's
// hook first and returns the slot to the free part afterwards. Pea pods share this bookkeeping,
// but their records are pieces of one block, released only with the pod.
brel_destroy_item_func_t brel_destroy_item_func = nullptr;

namespace {

// How a plain pod destroys an item of each owning type; types without an
// entry are dropped from the pod and left alone.
using destroy_fn = void (*)(void *item);
constexpr int32_t DESTROY_TYPES = CPOD_FILE + 1;
// The type code is the index, so entries must keep the order of cpod_item_type; a swapped pair
// would cast an item to the wrong type.
const destroy_fn destroy_by_type[DESTROY_TYPES] = {
    nullptr,                                                          // CPOD_NONE
    nullptr,                                                          // CPOD_PLAIN
    [](void *item) { brel_free(item); },                              // CPOD_MEMORY
    [](void *item) { brel_destroy_pod(static_cast<cpod *>(item)); },  // CPOD_POD
    [](void *item) { brel_destroy_bitmap(static_cast<cbitmap *>(item)); },
    [](void *item) { brel_destroy_palette(static_cast<cpalette *>(item)); },
    [](void *item) { brel_destroy_model(static_cast<cmodel *>(item)); },
    [](void *item) { brel_destroy_material(static_cast<cmaterial *>(item)); },
    [](void *item) { brel_destroy_anim(static_cast<canim *>(item)); },
    [](void *item) { brel_destroy_sound(static_cast<csound *>(item)); },
    [](void *item) { brel_destroy_voxmap(static_cast<cvoxmap *>(item)); },
    [](void *item) { brel_destroy_synth(static_cast<csynth *>(item)); },
    [](void *item) { brel_fclose(static_cast<cbuffer *>(item)); },
};

// Only logs: the caller carries on after it.
void assertion(const char *text) { brel_debugf("\nAssertion failed: %s\n", text); }

bool valid_slot(const cpod *pod, int32_t slot) { return pod && slot >= 0 && slot < pod->max_items; }

// Frees a used slot: the slot at the last used position takes its place in
// `order`, and the freed slot becomes the next one handed out.
void free_slot(cpod *pod, int32_t s) {
  // Freeing a free slot again would lower items and push a slot still in use into the free part.
  if (pod->item_type[s] == CPOD_NONE) return;
  pod->item_type[s] = CPOD_NONE;
  pod->items--;
  // With order {0, 1, 2} and 3 items, freeing slot 0 leaves items 2 and order {2, 1, 0}; order[2],
  // the next slot handed out, is 0. If s is itself the last used slot, the writes below change
  // nothing.
  int32_t last = pod->order[pod->items];
  int32_t pos = pod->order_pos[s];
  pod->order[pod->items] = s;
  pod->order[pos] = last;
  pod->order_pos[last] = pos;
  pod->order_pos[s] = pod->items;
  brel_assert(pod->items >= 0 && pod->order[pod->order_pos[last]] == last &&
              pod->order[pod->order_pos[s]] == s);
}

void destroy_item(cpod *pod, int32_t s) {
  int32_t type = pod->item_type[s];
  void *item = pod->item_ptr[s];
  if (type >= CPOD_USER) {
    if (brel_destroy_item_func) brel_destroy_item_func(item, type);
  } else if (type > 0 && type < DESTROY_TYPES && destroy_by_type[type]) {
    destroy_by_type[type](item);
  }
}

// Restores the identity order, so the next items land in slots 0, 1, 2 again. The pointers stay,
// as a pea pod needs them.
void reset_slots(cpod *pod) {
  for (int32_t i = 0; i < pod->max_items; i++) {
    pod->item_type[i] = CPOD_NONE;
    pod->order[i] = i;
    pod->order_pos[i] = i;
  }
}

}  // namespace

cpod *brel_create_pod(int32_t n) {
  cpod *pod = static_cast<cpod *>(brel_calloc(sizeof(cpod)));
  if (!pod) return nullptr;
  brel_items_created++;
  // If sizing fails the pod is still returned, with no slots; cpod_get_free_item tries to grow it
  // later.
  if (n > 0) cpod_set_size(pod, n);
  return pod;
}

cpod *brel_create_pea_pod(int32_t n, int32_t size) {
  if (n < 1) n = 1;
  if (size < 1) size = 1;
  // Multiplied in 64 bits: 70000 records of 70000 bytes would overflow an int32_t.
  int64_t block_bytes = int64_t{n} * size;
  if (block_bytes > ALLOC_LIMIT) return nullptr;
  cpod *pod = brel_create_pod(n);
  if (!pod) return nullptr;
  uint8_t *block = static_cast<uint8_t *>(brel_calloc(static_cast<uint32_t>(block_bytes)));
  // pea is still 0 here, so brel_destroy_pod would not release the record block; it is freed
  // separately.
  if (!block || pod->max_items != n) {
    brel_free(block);
    brel_destroy_pod(pod);
    return nullptr;
  }
  pod->pea = 1;
  pod->pea_size = size;
  for (int32_t i = 0; i < n; i++) pod->item_ptr[i] = block + int64_t{i} * size;
  return pod;
}

// A failure leaves the pod as it was and is reported nowhere, so callers compare max_items
// afterwards.
void cpod_set_size(cpod *pod, int32_t n) {
  if (!pod || n <= pod->max_items) return;
  brel_assert(!pod->pea);  // a pea pod's records are carved once and never grow
  // The four arrays live in one block: pointers first, then the three int arrays.
  int64_t bytes = int64_t{n} * (sizeof(void *) + 3 * sizeof(int32_t));
  if (bytes > ALLOC_LIMIT) return;
  uint8_t *block = static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(bytes)));
  if (!block) return;
  void **item_ptr = reinterpret_cast<void **>(block);
  // With 8-byte pointers and n = 10, the types start at byte 80, order at 120 and order_pos at
  // 160, 200 bytes in all.
  int32_t *item_type = reinterpret_cast<int32_t *>(item_ptr + n);
  int32_t *order = item_type + n;
  int32_t *order_pos = order + n;
  int32_t old = pod->max_items;
  if (old > 0) {
    std::memcpy(item_ptr, pod->item_ptr, old * sizeof(void *));
    std::memcpy(item_type, pod->item_type, old * sizeof(int32_t));
    std::memcpy(order, pod->order, old * sizeof(int32_t));
    std::memcpy(order_pos, pod->order_pos, old * sizeof(int32_t));
  }
  for (int32_t i = old; i < n; i++) {
    item_ptr[i] = nullptr;
    item_type[i] = CPOD_NONE;
    order[i] = i;
    order_pos[i] = i;
  }
  // item_ptr is the start of the shared block, so this releases all four old arrays; it must
  // follow the copying.
  brel_free(pod->item_ptr);
  pod->item_ptr = item_ptr;
  pod->item_type = item_type;
  pod->order = order;
  pod->order_pos = order_pos;
  pod->max_items = n;
}

int32_t cpod_get_free_item(cpod *pod) {
  if (!pod) return -1;
  brel_assert(pod->items >= 0 && pod->items <= pod->max_items);
  if (pod->items >= pod->max_items) {
    if (pod->pea) return -1;
    // From empty the sizes run 8, 20, 38; the added 8 gets a pod of 0 slots growing at all.
    cpod_set_size(pod, pod->max_items + pod->max_items / 2 + 8);
    if (pod->items >= pod->max_items) return -1;  // the allocator gave up
  }
  int32_t slot = pod->order[pod->items];
  // Positions from `items` on hold the free slots.
  brel_assert(pod->item_type[slot] == CPOD_NONE && pod->order_pos[slot] == pod->items);
  pod->items++;
  // A reused slot still has its old pointer; CPOD_PLAIN keeps a deletion from destroying it before
  // the caller sets a type.
  pod->item_type[slot] = CPOD_PLAIN;
  return slot;
}

int32_t cpod_add_item(cpod *pod, int32_t type, void *item) {
  if (type == CPOD_NONE) assertion("Bad cpod_add_item type");
  if (!item) assertion("Bad cpod_add_item");
  int32_t slot = cpod_get_free_item(pod);
  // Nothing was stored, so the item remains the caller's to destroy.
  if (slot < 0) return -1;
  pod->item_ptr[slot] = item;
  pod->item_type[slot] = type;
  return slot;
}

void *cpod_get_item(const cpod *pod, int32_t index, int32_t type) {
  if (!pod || index < 0 || index >= pod->items) return nullptr;
  if (type != CPOD_NONE && pod->item_type[index] != type) return nullptr;
  return pod->item_ptr[index];
}

int32_t cpod_get_item_index(const cpod *pod, const void *item) {
  if (!pod || !pod->pea || pod->max_items < 2) return -1;
  uintptr_t base = reinterpret_cast<uintptr_t>(pod->item_ptr[0]);
  uintptr_t step = reinterpret_cast<uintptr_t>(pod->item_ptr[1]) - base;
  // Division rounds down, so a pointer inside a record finds its slot: with 24-byte records, byte
  // 50 gives slot 2. The result is not range-checked; item must point into the block.
  return static_cast<int32_t>((reinterpret_cast<uintptr_t>(item) - base) / step);
}

void cpod_delete_item(cpod *pod, int32_t slot) {
  if (!valid_slot(pod, slot) || pod->item_type[slot] == CPOD_NONE) return;
  if (!pod->pea) destroy_item(pod, slot);
  // A destroy hook may have freed the slot itself.
  if (pod->item_type[slot] != CPOD_NONE) free_slot(pod, slot);
}

void cpod_delete_item_soft(cpod *pod, int32_t slot) {
  if (valid_slot(pod, slot)) free_slot(pod, slot);
}

void cpod_clear(cpod *pod) {
  if (!pod) return;
  // n caps the deletions at the starting count, so a destroy hook that adds items cannot keep the
  // loop running; the second test covers a hook that frees other slots.
  for (int32_t n = pod->items; n > 0 && pod->items > 0; n--)
    cpod_delete_item(pod, pod->order[pod->items - 1]);
  reset_slots(pod);
}

void brel_destroy_pod(cpod *pod) {
  if (!pod) return;
  if (pod->pea) {
    // Record 0 starts the block, so this frees all records. It must come before item_ptr itself is
    // freed.
    if (pod->max_items > 0) brel_free(pod->item_ptr[0]);
  } else {
    cpod_clear(pod);
    if (pod->items != 0) brel_debug("brel_destroy_pod: cpod->items != 0\n");
  }
  brel_free(pod->item_ptr);
  brel_free(pod);
  brel_items_created--;
}

void *cpod_first(const cpod *pod) {
  if (!pod || pod->items <= 0) return nullptr;
  return pod->item_ptr[pod->order[pod->items - 1]];
}

void *cpod_next(const cpod *pod, const void *item) {
  if (!pod || !pod->pea || pod->max_items < 1 || !item) return nullptr;
  intptr_t offset = reinterpret_cast<intptr_t>(item) - reinterpret_cast<intptr_t>(pod->item_ptr[0]);
  intptr_t slot = offset / pod->pea_size;
  // The sign needs its own test: an offset of -5 divided by 24 truncates to slot 0.
  if (offset < 0 || slot >= pod->max_items) return nullptr;
  // To delete during a walk, fetch the next record first. Freeing the current one moves the last
  // used slot, already visited, into its position and leaves the older positions alone.
  int32_t pos = pod->order_pos[slot];
  return pos > 0 ? pod->item_ptr[pod->order[pos - 1]] : nullptr;
}

// Needed before the first cpod_set_clear, which hands every entry to brel_destroy_pod.
void cpod_set_init(cpod_set set) {
  for (int i = 0; i < CPOD_SET_SIZE; i++) set[i] = nullptr;
}

void cpod_set_clear(cpod_set set) {
  for (int i = 0; i < CPOD_SET_SIZE; i++) {
    brel_destroy_pod(set[i]);
    set[i] = nullptr;
  }
}

// One hook serves all pods and is looked up when an item is destroyed, so it must still be set
// when pods with application items are cleared.
void brel_set_destroy_item_func(brel_destroy_item_func_t hook) { brel_destroy_item_func = hook; }
