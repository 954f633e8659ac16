// Pods: the engine's typed container of items, and the pod file format that
// stores one.
//
// A pod is a growable table of slots, each holding one pointer and a type
// code that says what the pointer is and how the pod destroys it. Items read
// from a pod file land in slots 0, 1, 2, ... in file order, so readers find
// them by index ("data.pod" is such a file). A pea pod is a pod of fixed-size
// records carved out of one block; it never grows.
//
// Pod file: a CPOD header chunk, then one chunk per stored item, up to the end
// of the data or the next CPOD or CNOP chunk; a null pod is a single CNOP
// chunk. Pods may follow each other in one file or buffer. All integers are
// little-endian. Bitmap, voxel-map and file chunks have packed forms (tags
// starting with a lower-case "c") whose bulk data is one LZ4 block. A pod is
// nested in a pod file as a file item holding a whole pod file; the reader
// never recurses.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/mem.h"

// What a slot holds, and how the pod destroys it (on deletion, clearing and
// destruction; never in a pea pod).
enum cpod_item_type : int32_t {
  CPOD_NONE = 0,      // free slot
  CPOD_PLAIN = 1,     // a pointer the pod does not own; also the mark of a slot just taken
  CPOD_MEMORY = 2,    // a block of the guarded allocator: brel_free
  CPOD_POD = 3,       // a nested cpod: brel_destroy_pod
  CPOD_BITMAP = 4,    // cbitmap: brel_destroy_bitmap
  CPOD_PALETTE = 5,   // cpalette: brel_destroy_palette
  CPOD_MODEL = 6,     // cmodel: brel_destroy_model
  CPOD_MATERIAL = 7,  // cmaterial: brel_destroy_material
  CPOD_ANIM = 8,      // canim: brel_destroy_anim
  CPOD_SOUND = 9,     // csound: brel_destroy_sound
  CPOD_VOXMAP = 10,   // cvoxmap: brel_destroy_voxmap
  CPOD_SYNTH = 11,    // csynth: brel_destroy_synth
  CPOD_FILE = 12,     // cbuffer, usually a memory buffer with a name: brel_fclose
  // 13..99: anything; the slot is freed and the item left alone.
  CPOD_USER = 100,  // and up: application kinds, destroyed by the destroy hook when one is set
};

struct cpod {
  void **item_ptr;     // the item of each slot; a freed slot keeps its last pointer
  int32_t *item_type;  // cpod_item_type of each slot; 0 marks a free slot
  // A permutation of the slot indexes: positions 0..items-1 hold the used
  // slots, the free ones follow, the one at position `items` is handed out
  // next. order_pos[order[i]] == i always.
  int32_t *order;
  int32_t *order_pos;
  int32_t items;      // used slots
  int32_t max_items;  // slots (length of the four arrays)
  int32_t pea;        // 1 for a pea pod
  int32_t pea_size;   // bytes of one pea-pod record
  char name[32];      // stored in the pod file header
};

// 256 pod pointers (entries may be NULL).
constexpr int CPOD_SET_SIZE = 256;
typedef cpod *cpod_set[CPOD_SET_SIZE];

typedef void (*brel_destroy_item_func_t)(void *item, int32_t type);
// Writes chunks for a slot of type 100 or more at the handle's position.
typedef void (*brel_save_item_func_t)(cbuffer *handle, cpod *pod, int32_t slot);
// Reads the body of a chunk whose tag the reader does not know (the handle is
// at the start of the body); 0 when it consumed the chunk.
typedef int (*brel_load_item_func_t)(cbuffer *handle, cpod *pod, uint32_t tag);

extern brel_destroy_item_func_t brel_destroy_item_func;
extern brel_save_item_func_t brel_save_item_func;
extern brel_load_item_func_t brel_load_item_func;

// ---- The container ----

// An empty pod with n slots (0 allowed). Counted in brel_items_created.
cpod *brel_create_pod(int32_t n);
// A pea pod of n zeroed records of size bytes (n below 1 makes one slot).
cpod *brel_create_pea_pod(int32_t n, int32_t size);
// NULL is ignored. Destroys every owned item, then the pod.
void brel_destroy_pod(cpod *pod);
// Grows the slot arrays to n entries; a pod never shrinks.
void cpod_set_size(cpod *pod, int32_t n);
// Takes the next free slot and marks it CPOD_PLAIN, leaving its pointer as it
// was (a pea pod's fixed record). A full plain pod grows by half plus 8; a
// full pea pod returns -1.
int32_t cpod_get_free_item(cpod *pod);
// Takes a slot and stores item and type in it; -1 from a full pea pod. Into a
// pod without deletions the k-th item added lands in slot k.
int32_t cpod_add_item(cpod *pod, int32_t type, void *item);
// The item of a slot below `items`, or NULL (for a bad index, or when type is
// non-zero and differs from the slot's).
void *cpod_get_item(const cpod *pod, int32_t index, int32_t type);
// The slot of a pea-pod record; -1 when the pod has fewer than two slots.
int32_t cpod_get_item_index(const cpod *pod, const void *item);
// Destroys the item by its type (not in a pea pod), then frees the slot. A
// free slot stays free and nothing is destroyed.
void cpod_delete_item(cpod *pod, int32_t slot);
// Frees a used slot without touching its item.
void cpod_delete_item_soft(cpod *pod, int32_t slot);
// Deletes every item (newest position first) and resets the slot tables.
void cpod_clear(cpod *pod);
// The item at the last used position (the newest slot of a pod without
// deletions); NULL when empty.
void *cpod_first(const cpod *pod);
// Pea pods: the record one position older than item; NULL at the oldest.
void *cpod_next(const cpod *pod, const void *item);

void cpod_set_init(cpod_set set);
// Destroys every pod of the set and nulls the entries.
void cpod_set_clear(cpod_set set);
void brel_set_destroy_item_func(brel_destroy_item_func_t hook);

// ---- The file format ----

// The most data bytes a file item holds: its buffer is one block of the
// guarded allocator.
constexpr int32_t CPOD_FILE_MAX = static_cast<int32_t>(ALLOC_LIMIT);

// Writes pod (NULL: a null pod) at the handle's position; packed bodies while
// cconfig.pod_compression is set (a picture whose packed form its reader
// would refuse, or bytes that cannot be packed, are written plain). name is
// not used. 0, or 1 for a NULL handle, for a pod holding an object its reader
// would not make again (nothing is then written: a file item of more than
// CPOD_FILE_MAX bytes, a bitmap whose rows hold no byte, a model with more
// bones than polygons or a polygon of a corner count outside 0..32766, an
// animation with a negative bone channel count...), and for a write that
// fell short (the handle then holds the pod as far as it went).
int brel_save_pod_file(const char *name, cpod *pod, cbuffer *handle);
// Reads one pod from the handle's position and leaves the handle after what
// it consumed (at a following CPOD or CNOP chunk, if any). NULL when the first
// chunk is not CPOD, when the pod holds no readable item, or for a NULL
// handle. name is not used.
cpod *brel_load_pod_file(const char *name, cbuffer *handle);

// Why a pod read ended.
enum cpod_end_kind : int32_t {
  CPOD_END_WHOLE = 0,  // at the end of the data: the pod was read whole
  CPOD_END_NO_POD,     // the first chunk is not a pod header
  CPOD_END_NEXT_POD,   // at a CPOD or CNOP chunk: another pod follows
  CPOD_END_ZERO_TAG,   // at a tag of 0 with data after it
  CPOD_END_BROKEN,     // at a chunk whose counts describe an object that cannot be made
  CPOD_END_BUDGET,     // at a chunk whose object would pass the memory budget
};
// Where and why a pod read ended; every kind but CPOD_END_WHOLE leaves data
// unread (CPOD_END_NO_POD all but the first chunk's tag and size).
struct cpod_read_end {
  cpod_end_kind kind;
  uint32_t tag;   // the tag of the chunk the read ended at; 0 at the end of the data
  int32_t items;  // items the pod got before it
  // The item count the pod's header gives (which readers otherwise ignore),
  // and the chunks read after the header, those that made no item too (an
  // unknown one passed over, a sound too large to make): a pod whose data
  // ends where a chunk ends, each making an item, holds fewer than its
  // header counts only when it was cut there.
  uint32_t counted;
  int32_t chunks;
  int64_t at;      // bytes from where the read began to the start of that chunk
  int64_t length;  // bytes the data held from where the read began
  // Where the data ran out inside a chunk of the pod (its header
  // included), which a read that reached the end of the data (whole) may
  // also have done: the pod was cut short there, and the item that chunk
  // made is kept with the rest zero. missing is 0 when no read came short.
  int64_t missing;   // bytes the chunk's counts ask for past the end of the data
  int64_t cut_at;    // bytes from where the read began to the start of that chunk
  uint32_t cut_tag;  // its tag (CPOD: the pod's header)
  int32_t cut_item;  // the item it made, or -1 when it made none
};
// brel_load_pod_file, which also says in *end (when not NULL) where and why
// the read ended.
cpod *cpod_read_file(cbuffer *handle, cpod_read_end *end);
// The pod that a file item of another pod holds, read from the item's start
// and with the item's position left there again (NULL for a NULL item). The
// item's bytes are the nested pod's stored form, not an object made from
// it: the budget open on this thread charged them when it made the item, so
// they are credited back to it before the nested pod's objects are charged
// (cpod_credit_budget), and a pod the writer made reads back nested as it
// does alone.
cpod *cpod_read_nested(cbuffer *item, cpod_read_end *end);
// Packs n bytes into one LZ4 block and writes its length and bytes; returns
// the packed length (0 when n is too large to pack).
int32_t brel_fwrite_lz4(const void *data, int32_t n, cbuffer *handle);
// Reads a packed length and block and unpacks at most n bytes into dest;
// returns the bytes produced, or a negative value for a broken block.
int32_t brel_fread_lz4(void *dest, int32_t n, cbuffer *handle);

// A pod to or from a path ("wb" / "rb", reading falls back to the virtual
// disk). Saving returns the writer's result, 1 when the file cannot be opened
// or not all of it was written.
int brel_save_pod(const char *path, cpod *pod);
cpod *brel_load_pod(const char *path);

// Pod sets: the 256 entries in index order, null entries as null pods. 1
// when an entry is refused or a write fails (writing stops there).
int brel_save_pod_set(const char *path, cpod_set set);
int brel_load_pod_set(const char *path, cpod_set set);
int brel_load_pod_set_from_memory(void *data, int32_t length, cpod_set set);
// A text list: "/" starts a comment line, lines under 4 characters (a line
// feed read with the line counts) are skipped, every other line is
// "index filename" and loads that pod file into the entry (indexes outside
// 0..255 are skipped). 1 when the list cannot be opened (the set is then
// untouched).
int brel_load_pod_set_from_text_file(const char *path, cpod_set set);

void brel_set_load_item_func(brel_load_item_func_t hook);
void brel_set_save_item_func(brel_save_item_func_t hook);

// The 4-character tag as the little-endian word a chunk begins with.
constexpr uint32_t cpod_tag(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}
