// The guarded allocator and byte buffers.
#include "engine/mem.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/log.h"

namespace {

// Blocks from this size on come from calloc: the system allocator takes them
// from fresh pages that it knows to be zero and skips the fill.
constexpr size_t CALLOC_THRESHOLD = 128 * 1024;

// Fills count 32-bit words at p (8-byte aligned, behind a header) with value.
// For longer runs the C library's wide-character fill is the fastest form:
// its plain byte fill switches to string instructions that are slow on some
// hosts.
void fill_words(void *p, uint32_t value, uint32_t count) {
  static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit words");
  uint32_t *words = static_cast<uint32_t *>(p);
  if (count < 64) {
    for (uint32_t i = 0; i < count; i++) words[i] = value;
  } else {
    std::wmemset(reinterpret_cast<wchar_t *>(words), static_cast<wchar_t>(value), count);
  }
}

// Zeroes the n payload bytes behind a header: short blocks with the byte
// fill, longer ones as words.
void zero_payload(alloc_header *header, uint32_t n) {
  uint8_t *payload = reinterpret_cast<uint8_t *>(header + 1);
  if (n < 1024) {
    std::memset(payload, 0, n);
    return;
  }
  fill_words(payload, 0, n / 4);
  std::memset(payload + (n & ~3u), 0, n & 3);
}

alloc_header *header_of(void *block) { return static_cast<alloc_header *>(block) - 1; }

void *payload_of(alloc_header *header) { return header + 1; }

// One system allocation of header + n payload bytes. Requests the host cannot
// even express (on 32-bit hosts) fail like an exhausted system allocator.
alloc_header *system_alloc(uint32_t n, bool zeroed) {
  if (static_cast<size_t>(n) > SIZE_MAX - sizeof(alloc_header)) return nullptr;
  size_t bytes = sizeof(alloc_header) + n;
  // Blocks below the threshold are cheaper to clear by hand than through
  // calloc, which bypasses the system allocator's per-thread cache.
  void *raw = zeroed && bytes >= CALLOC_THRESHOLD ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!raw) return nullptr;
  if (zeroed && bytes < CALLOC_THRESHOLD) zero_payload(static_cast<alloc_header *>(raw), n);
  alloc_header *header = static_cast<alloc_header *>(raw);
  header->magic = ALLOC_MAGIC;
  header->size = n;
  return header;
}

}  // namespace

void *brel_malloc(uint32_t n) {
  uint32_t total = n + ALLOC_SPARE;
  if (total < n || total > ALLOC_LIMIT) return nullptr;
  alloc_header *header = system_alloc(total, true);
  return header ? payload_of(header) : nullptr;
}

void *brel_calloc(uint32_t n) {
  if (n == 0 || n > ALLOC_LIMIT) return nullptr;
  alloc_header *header = system_alloc(n, true);
  return header ? payload_of(header) : nullptr;
}

void *brel_malloc_(uint32_t n) {
  if (n == 0 || n > ALLOC_LIMIT) return nullptr;
  alloc_header *header = system_alloc(n, false);
  return header ? payload_of(header) : nullptr;
}

void *brel_realloc(void *block, uint32_t n) {
  if (!block) return brel_malloc(n);
  if (static_cast<size_t>(n) > SIZE_MAX - sizeof(alloc_header)) return nullptr;
  // On failure the old block stays valid, as with the system's realloc.
  void *raw = std::realloc(header_of(block), sizeof(alloc_header) + n);
  if (!raw) return nullptr;
  alloc_header *header = static_cast<alloc_header *>(raw);
  header->size = n;
  return payload_of(header);
}

void alloc_poison(alloc_header *header) {
  // Whole words only: 1 to 3 trailing bytes keep their contents.
  fill_words(payload_of(header), ALLOC_POISON, header->size / 4);
  header->magic = ALLOC_FREED_MAGIC;
  header->size = ALLOC_FREED_SIZE;
}

namespace {

// The live header of a block being freed, or null (reported) when it has none.
alloc_header *live_header(void *block) {
  alloc_header *header = header_of(block);
  if (header->magic == ALLOC_MAGIC) return header;
  char line[64];
  std::snprintf(line, sizeof line, "brel_free fail %x %x\n", header->magic, header->size);
  std::fputs(line, stdout);
  brel_flush_stdout();
  brel_debug(line);
  return nullptr;
}

}  // namespace

void brel_free(void *block) {
  if (!block || cconfig.deferred_dealloc) return;
  alloc_header *header = live_header(block);
  if (!header) return;
  alloc_poison(header);
  std::free(header);
}

void brel_free_unpoisoned(void *block) {
  if (!block || cconfig.deferred_dealloc) return;
  alloc_header *header = live_header(block);
  if (!header) return;
  header->magic = ALLOC_FREED_MAGIC;
  header->size = ALLOC_FREED_SIZE;
  std::free(header);
}

void *brel_memset(void *dst, int value, uint32_t n) { return std::memset(dst, value, n); }

cbuffer *brel_create_buffer(int32_t capacity) {
  if (capacity < 4) capacity = 4;
  cbuffer *buffer = static_cast<cbuffer *>(brel_calloc(sizeof(cbuffer)));
  if (!buffer) return nullptr;
  buffer->data = static_cast<uint8_t *>(brel_calloc(static_cast<uint32_t>(capacity)));
  if (!buffer->data) {
    brel_free(buffer);
    return nullptr;
  }
  buffer->mode = CBUFFER_MEMORY;
  buffer->capacity = capacity;
  return buffer;
}

int brel_allocate_buffer_size(cbuffer *buffer, int32_t n) {
  if (buffer->capacity >= n) return 0;
  if (buffer->capacity <= 0 || n > static_cast<int32_t>(ALLOC_LIMIT / 2)) return 1;
  int32_t grown = 2 * n;
  uint8_t *data = buffer->data
                      ? static_cast<uint8_t *>(brel_realloc(buffer->data, static_cast<uint32_t>(grown)))
                      : static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(grown)));
  if (!data) return 1;
  std::memset(data + buffer->capacity, 0, grown - buffer->capacity);
  buffer->data = data;
  buffer->capacity = grown;
  return 0;
}

void brel_destroy_buffer(cbuffer *buffer) { brel_fclose(buffer); }

void brel_clear_buffer(cbuffer *buffer) {
  if (!buffer) return;
  buffer->length = 0;
  buffer->position = 0;
}

uint8_t *cbuffer_add_uint8(cbuffer *buffer, uint8_t value) {
  if (buffer->mode != CBUFFER_MEMORY) return nullptr;
  int32_t at = buffer->position;
  if (brel_fwrite(&value, 1, 1, buffer) != 1) return nullptr;
  return buffer->data + at;
}

uint8_t *cbuffer_add_data(cbuffer *buffer, const void *bytes, int32_t n) {
  if (buffer->mode != CBUFFER_MEMORY) {
    brel_fwrite(bytes, n, 1, buffer);
    return nullptr;
  }
  int32_t at = buffer->position;
  if (brel_fwrite(bytes, n, 1, buffer) <= 0) return nullptr;
  return buffer->data + at;
}

char *cbuffer_add_string(cbuffer *buffer, const char *text) {
  return reinterpret_cast<char *>(
      cbuffer_add_data(buffer, text, static_cast<int32_t>(std::strlen(text)) + 1));
}

uint8_t cbuffer_get_uint8(cbuffer *buffer) { return buffer->data[buffer->position++]; }
