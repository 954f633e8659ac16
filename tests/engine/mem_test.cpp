// The guarded allocator and byte buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "tests/temp_folder.h"

namespace {

alloc_header *header(void *block) { return static_cast<alloc_header *>(block) - 1; }

bool all_zero(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}

struct alloc_case {
  const char *name;
  std::function<void *()> call;
  bool null;
  uint32_t recorded;  // header size when not null; the payload is all zero
};

TEST(Allocator, SizesLimitsAndZeroing) {
  const alloc_case cases[] = {
      {"malloc(0) is a 16-byte block", [] { return brel_malloc(0); }, false, 16},
      {"malloc adds 16 spare bytes", [] { return brel_malloc(10); }, false, 26},
      {"malloc past the limit", [] { return brel_malloc(0x3FFFFFF1); }, true, 0},
      {"malloc wrapping to 0", [] { return brel_malloc(0xFFFFFFF0); }, true, 0},
      {"malloc wrapping past 0", [] { return brel_malloc(0xFFFFFFFF); }, true, 0},
      {"calloc(0)", [] { return brel_calloc(0); }, true, 0},
      {"calloc is exact", [] { return brel_calloc(10); }, false, 10},
      {"calloc past the limit", [] { return brel_calloc(0x40000001); }, true, 0},
      {"malloc_(0)", [] { return brel_malloc_(0); }, true, 0},
      {"malloc_ past the limit", [] { return brel_malloc_(0x40000001); }, true, 0},
      {"realloc(NULL) is malloc", [] { return brel_realloc(nullptr, 10); }, false, 26},
      // Longer blocks are cleared as words, then their odd trailing bytes.
      {"calloc of whole words and 3 bytes", [] { return brel_calloc(4099); }, false, 4099},
      {"malloc of a long block", [] { return brel_malloc(5001); }, false, 5017},
  };
  for (const alloc_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A block of the same size freed just before is likely handed out again:
    // its poisoned bytes must not show through.
    if (!c.null) brel_free(c.call());
    void *p = c.call();
    if (c.null) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header(p)->magic, ALLOC_MAGIC);
    EXPECT_EQ(header(p)->size, c.recorded);
    EXPECT_TRUE(all_zero(p, c.recorded));
    brel_free(p);
  }
}

TEST(Allocator, ReallocKeepsBytesAndRecordsTheNewSize) {
  uint8_t *p = static_cast<uint8_t *>(brel_calloc(4));
  std::memcpy(p, "abcd", 4);
  p = static_cast<uint8_t *>(brel_realloc(p, 1000));
  EXPECT_EQ(header(p)->size, 1000u);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  p = static_cast<uint8_t *>(brel_realloc(p, 2));
  EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
  p = static_cast<uint8_t *>(brel_realloc(p, 0));
  ASSERT_NE(p, nullptr) << "a block with a header only";
  EXPECT_EQ(header(p)->size, 0u);
  EXPECT_EQ(header(p)->magic, ALLOC_MAGIC);
  brel_free(p);
}

TEST(Allocator, FreedBlocksArePoisonedWholeWordsOnly) {
  // Short and long blocks take different fills; both leave 1 to 3 trailing
  // bytes as they were.
  for (uint32_t size : {10u, 1027u}) {
    SCOPED_TRACE(size);
    uint8_t *p = static_cast<uint8_t *>(brel_calloc(size));
    std::memset(p, 0x11, size);
    alloc_header *h = header(p);
    alloc_poison(h);
    bool poisoned = true;
    for (uint32_t i = 0; i < size / 4; i++) {
      uint32_t word;
      std::memcpy(&word, p + 4 * i, 4);
      poisoned = poisoned && word == 0xDEADBEEFu;
    }
    EXPECT_TRUE(poisoned);
    for (uint32_t i = size & ~3u; i < size; i++) EXPECT_EQ(p[i], 0x11) << "trailing byte " << i << " stays";
    EXPECT_EQ(h->magic, 0x00ABBA00u);
    EXPECT_EQ(h->size, 0x00CDDC00u);
    std::free(h);
  }
}

// Both ways of freeing: the poisoning one and the script heap's.
void (*const free_functions[])(void *) = {brel_free, brel_free_unpoisoned};

TEST(Allocator, FreeOfNullOrWhileDeferredDoesNothing) {
  for (auto release : free_functions) {
    release(nullptr);
    uint32_t *p = static_cast<uint32_t *>(brel_calloc(8));
    p[0] = 7;
    cconfig.deferred_dealloc = 1;
    release(p);
    cconfig.deferred_dealloc = 0;
    EXPECT_EQ(p[0], 7u) << "the block stays readable";
    EXPECT_EQ(header(p)->magic, ALLOC_MAGIC);
    release(p);
  }
}

TEST(Allocator, FreeRefusesAPointerWithoutTheLiveMagic) {
  for (auto release : free_functions) {
    // A fake header in front of a pointer that the allocator never made.
    uint32_t block[4] = {0x12345678, 9, 0xAAAAAAAA, 0xBBBBBBBB};
    FILE *log = temp_file();
    brel_state.log[0] = log;
    print_debug_timestamp = 0;
    brel_debug_indentation = 0;
    ::testing::internal::CaptureStdout();
    release(&block[2]);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "brel_free fail 12345678 9\n");
    brel_state.log[0] = nullptr;
    char text[64] = {};
    std::rewind(log);
    EXPECT_GT(std::fread(text, 1, sizeof text - 1, log), 0u);
    std::fclose(log);
    EXPECT_EQ(std::string(text), "brel_free fail 12345678 9\n");
    EXPECT_EQ(block[0], 0x12345678u);
    EXPECT_EQ(block[2], 0xAAAAAAAAu) << "left alone";
    print_debug_timestamp = 1;
  }
}

TEST(Buffer, CreateGrowClearAndAppend) {
  cbuffer *b = brel_create_buffer(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mode, CBUFFER_MEMORY);
  EXPECT_EQ(b->capacity, 4) << "the smallest capacity";
  EXPECT_EQ(b->length, 0);

  // Five bytes into four: room for 2 x 5, the new bytes zero.
  ASSERT_NE(cbuffer_add_data(b, "12345", 5), nullptr);
  EXPECT_EQ(b->capacity, 10);
  EXPECT_EQ(b->length, 5);
  EXPECT_TRUE(all_zero(b->data + 5, 5));

  // Clearing keeps the bytes; a later read past the new length sees them.
  brel_clear_buffer(b);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(b->position, 0);
  EXPECT_EQ(b->capacity, 10);
  b->position = 2;
  EXPECT_EQ(cbuffer_get_uint8(b), '3');
  EXPECT_EQ(b->position, 3);

  // One byte past the capacity grows to 2 x (position + 1).
  b->position = 10;
  uint8_t *stored = cbuffer_add_uint8(b, 0x7F);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, 0x7F);
  EXPECT_EQ(b->capacity, 22);
  EXPECT_EQ(b->length, 11);
  EXPECT_EQ(b->position, 11);

  char *copy = cbuffer_add_string(b, "hi");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hi");
  EXPECT_EQ(b->length, 14) << "the string and its NUL";
  brel_destroy_buffer(b);
}

TEST(Buffer, CapacityAndGrowthEdges) {
  struct {
    int32_t create, grow_to;
    int32_t capacity;  // after the grow request
    int result;
  } cases[] = {
      {-5, 0, 4, 0},          // a negative capacity is the smallest one
      {100, 50, 100, 0},      // room enough: nothing happens
      {100, 101, 202, 0},     // double the size asked for
      {4, 0x40000000, 4, 1},  // past the allocator's limit: left as it was
      {4, 0x7FFFFFFF, 4, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "create " << c.create << " grow " << c.grow_to);
    cbuffer *b = brel_create_buffer(c.create);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(brel_allocate_buffer_size(b, c.grow_to), c.result);
    EXPECT_EQ(b->capacity, c.capacity);
    EXPECT_TRUE(all_zero(b->data, b->capacity));
    brel_destroy_buffer(b);
  }
  EXPECT_EQ(brel_create_buffer(0x40000001), nullptr);
}

TEST(Buffer, CallerMemoryNeverGrowsOrOverflows) {
  uint8_t memory[8] = {};
  cbuffer wrap = {};
  wrap.mode = CBUFFER_MEMORY;
  wrap.data = memory;
  wrap.length = 4;  // the caller's block ends here
  wrap.position = 2;
  EXPECT_NE(cbuffer_add_data(&wrap, "abcdef", 6), nullptr);
  EXPECT_EQ(wrap.position, 4) << "only what fits is written";
  EXPECT_EQ(std::memcmp(memory, "\0\0ab\0", 5), 0);
  EXPECT_EQ(cbuffer_add_uint8(&wrap, 1), nullptr);
  EXPECT_EQ(wrap.capacity, 0);
}

TEST(Buffer, DestroyLeavesVirtualDiskFilesAndNullAlone) {
  brel_destroy_buffer(nullptr);
  cbuffer *b = brel_create_buffer(16);
  b->vdisk = 1;
  brel_destroy_buffer(b);
  EXPECT_EQ(b->capacity, 16) << "still there";
  b->vdisk = 0;
  brel_destroy_buffer(b);
}

}  // namespace
