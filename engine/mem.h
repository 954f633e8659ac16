// The guarded allocator and the growable byte buffer that doubles as the
// engine's file handle. Every allocation of the engine, the console machine
// and cart storage goes through brel_malloc/brel_calloc/brel_realloc and is
// released with brel_free.
#pragma once

#include <cstdint>
#include <cstdio>

// The 8 bytes directly in front of every block the allocator hands out.
struct alloc_header {
  uint32_t magic;  // ALLOC_MAGIC while the block is live
  uint32_t size;   // payload bytes, as recorded by the call that made or last resized the block
};
static_assert(sizeof(alloc_header) == 8, "alloc_header is two 32-bit words");

constexpr uint32_t ALLOC_MAGIC = 0xB2E1B10C;
constexpr uint32_t ALLOC_FREED_MAGIC = 0x00ABBA00;  // written over the magic of a freed block
constexpr uint32_t ALLOC_FREED_SIZE = 0x00CDDC00;   // written over the size of a freed block
constexpr uint32_t ALLOC_POISON = 0xDEADBEEF;       // written over the payload of a freed block
constexpr uint32_t ALLOC_LIMIT = 0x40000000;        // largest payload one request may ask for
constexpr uint32_t ALLOC_SPARE = 16;                // zero bytes brel_malloc adds behind every block

// n + 16 zeroed payload bytes (the spare bytes keep short over-reads of strings
// and tables inside the block); NULL when n + 16 exceeds ALLOC_LIMIT or wraps.
void *brel_malloc(uint32_t n);
// Exactly n zeroed payload bytes; NULL for 0 and above ALLOC_LIMIT.
void *brel_calloc(uint32_t n);
// Exactly n payload bytes, not zeroed; NULL for 0 and above ALLOC_LIMIT.
void *brel_malloc_(uint32_t n);
// NULL block: brel_malloc(n). Otherwise resizes the block (header included) to
// n payload bytes, keeps min(old, n) bytes, leaves new bytes unset and records
// n in the header. The magic is neither checked nor rewritten.
void *brel_realloc(void *block, uint32_t n);
// Poisons and releases a live block. NULL does nothing, and so does every call
// while cconfig.deferred_dealloc is set. A pointer without the live magic is
// reported ("brel_free fail") on standard output and in the log, and left alone.
void brel_free(void *block);
// brel_free without the poison: for blocks whose owner never reads them once
// freed and frees them often (the script heap), where the fill costs more
// than the release itself.
void brel_free_unpoisoned(void *block);
void *brel_memset(void *dst, int value, uint32_t n);

// What brel_free does to a live block before handing it back to the system:
// the payload's whole words become ALLOC_POISON, the header ALLOC_FREED_*.
void alloc_poison(alloc_header *header);

// The engine's file handle: a stdio stream or a block of memory.
enum cbuffer_mode : int32_t { CBUFFER_STDIO = 0, CBUFFER_MEMORY = 1 };

struct cbuffer {
  int32_t mode;      // cbuffer_mode; any other value makes every file operation a no-op
  int32_t vdisk;     // 1 for a file of the virtual disk (never freed by a close)
  FILE *file;        // the stream of a stdio handle
  uint8_t *data;     // the bytes of a memory handle
  int32_t length;    // valid bytes in data
  int32_t position;  // offset of the next read or write in data
  char name[64];     // virtual-disk file or pod item name; empty otherwise
  // Bytes allocated for data through the guarded allocator (>= 4 when owned).
  // 0: data is the caller's memory of `length` bytes, never grown or freed.
  // Bytes from length to capacity are zero until written.
  int32_t capacity;
};

// New owning memory buffer: capacity max(capacity, 4), zeroed, empty.
// NULL when the capacity is above the allocator's limit.
cbuffer *brel_create_buffer(int32_t capacity);
// Makes room for n bytes in an owning buffer: when capacity < n, data grows to
// 2n bytes (the new bytes zeroed). Returns 0, or 1 when the buffer cannot grow
// that far (it is then left as it was).
int brel_allocate_buffer_size(cbuffer *buffer, int32_t n);
// Closes a handle: a stdio stream is closed, owned data freed, the record
// freed. Virtual-disk files and NULL are left alone.
void brel_destroy_buffer(cbuffer *buffer);
// length and position to 0; data, its bytes and capacity stay.
void brel_clear_buffer(cbuffer *buffer);
// Appends at position (growing to 2 x (position + 1) when full); returns a
// pointer to the stored byte, NULL when it could not be stored.
uint8_t *cbuffer_add_uint8(cbuffer *buffer, uint8_t value);
// Writes n bytes at position as a file write does; returns where they now lie
// in data (NULL for a stdio handle or when nothing could be stored).
uint8_t *cbuffer_add_data(cbuffer *buffer, const void *bytes, int32_t n);
// Writes the string with its terminating NUL; returns the copy.
char *cbuffer_add_string(cbuffer *buffer, const char *text);
// The byte at position, which then advances; the caller keeps position < length.
uint8_t cbuffer_get_uint8(cbuffer *buffer);
