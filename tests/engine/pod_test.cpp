// Pods: slot bookkeeping, destruction by type, pea pods, and the pod file
// format (byte layouts, packed chunks, back-to-back pods, unknown chunks,
// hooks, pod sets) with a fuzz run over truncated and mutated pod files.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/anim.h"
#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/model.h"
#include "engine/pod.h"
#include "engine/pod_chunk.h"
#include "engine/synth.h"
#include "engine/voxmap.h"
#include "tests/temp_folder.h"

namespace {

using bytes = std::string;

// Captures what the engine logs while it lives.
struct log_capture {
  FILE *file = temp_file();
  log_capture() { brel_state.log[0] = file; }
  ~log_capture() {
    brel_state.log[0] = nullptr;
    std::fclose(file);
  }
  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string s;
    for (int c; (c = std::fgetc(file)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  int count(const std::string &what) {
    std::string s = text();
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
  }
};

// Sets pod_compression for a scope.
struct packing {
  int32_t old = cconfig.pod_compression;
  explicit packing(int32_t on) { cconfig.pod_compression = on; }
  ~packing() { cconfig.pod_compression = old; }
};

bytes save(cpod *pod) {
  cbuffer *b = brel_create_buffer(64);
  EXPECT_EQ(brel_save_pod_file("", pod, b), 0);
  bytes out(reinterpret_cast<char *>(b->data), b->length);
  brel_fclose(b);
  return out;
}

// Reads one pod from the bytes; `consumed` receives the handle's final position.
cpod *load(const bytes &data, int32_t *consumed = nullptr) {
  cbuffer *h = brel_fopen_memory(const_cast<char *>(data.data()), static_cast<int32_t>(data.size()));
  cpod *pod = brel_load_pod_file("MEM_POD", h);
  if (consumed) *consumed = h->position;
  brel_fclose(h);
  return pod;
}

// Reads one pod from the bytes, with where and why the read ended.
cpod *load_to_end(const bytes &data, cpod_read_end *end) {
  cbuffer *h = brel_fopen_memory(const_cast<char *>(data.data()), static_cast<int32_t>(data.size()));
  cpod *pod = cpod_read_file(h, end);
  brel_fclose(h);
  return pod;
}

bytes u32(uint32_t v) { return bytes(reinterpret_cast<const char *>(&v), 4); }
bytes tag(const char (&t)[5]) { return bytes(t, 4); }
bytes zeros(size_t n) { return bytes(n, '\0'); }
bytes header(int32_t items) { return tag("CPOD") + u32(68) + u32(1) + zeros(32) + u32(items) + zeros(28); }

cbitmap *bitmap(int w, int h, int bpp, uint8_t seed) {
  cbitmap *b = brel_create_bitmap(w, h, bpp);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w * bpp / 8; x++) b->rows[y][x] = static_cast<uint8_t>(seed + x * 7 + y * 13);
  b->user = seed;
  return b;
}

cbuffer *file(const char *name, const bytes &data) {
  cbuffer *f = brel_create_buffer(static_cast<int32_t>(data.size()));
  brel_fwrite(data.data(), 1, static_cast<int32_t>(data.size()), f);
  std::snprintf(f->name, sizeof f->name, "%s", name);
  return f;
}

bytes file_bytes(const cbuffer *f) { return bytes(reinterpret_cast<const char *>(f->data), f->length); }

template <typename T>
T *item(cpod *pod, int i, int32_t type) {
  return static_cast<T *>(cpod_get_item(pod, i, type));
}

// ---------------------------------------------------------------- container

TEST(PodSlots, GrowthFromEmptyAndFirstSlot) {
  cpod *pod = brel_create_pod(0);
  EXPECT_EQ(pod->max_items, 0);
  static int dummy;
  const int32_t capacities[] = {8, 20, 38, 65, 105};
  int32_t added = 0;
  for (int32_t cap : capacities) {
    while (added < cap) {
      EXPECT_EQ(cpod_add_item(pod, CPOD_PLAIN, &dummy), added);
      added++;
    }
    EXPECT_EQ(pod->max_items, cap) << "after " << added << " items";
  }
  brel_destroy_pod(pod);
}

TEST(PodSlots, DeletionHandsTheFreedSlotOutNext) {
  static int a, b, c, d;
  cpod *pod = brel_create_pod(0);
  EXPECT_EQ(cpod_add_item(pod, CPOD_PLAIN, &a), 0);
  EXPECT_EQ(cpod_add_item(pod, CPOD_PLAIN, &b), 1);
  EXPECT_EQ(cpod_add_item(pod, CPOD_PLAIN, &c), 2);
  cpod_delete_item(pod, 0);
  EXPECT_EQ(pod->items, 2);
  EXPECT_EQ(cpod_get_item(pod, 2, 0), nullptr) << "index 2 is not below the used count";
  EXPECT_EQ(cpod_add_item(pod, CPOD_PLAIN, &d), 0);
  EXPECT_EQ(cpod_get_item(pod, 2, 0), &c);
  EXPECT_EQ(cpod_get_item(pod, 0, CPOD_PLAIN), &d);
  EXPECT_EQ(cpod_get_item(pod, 0, CPOD_BITMAP), nullptr) << "type mismatch";
  for (int i = 0; i < pod->max_items; i++) EXPECT_EQ(pod->order_pos[pod->order[i]], i);
  EXPECT_EQ(cpod_get_item(nullptr, 0, 0), nullptr);
  EXPECT_EQ(cpod_get_item(pod, -1, 0), nullptr);
  brel_destroy_pod(pod);
}

// Destroy-hook calls, by item.
std::vector<std::pair<void *, int32_t>> hook_calls;
void record_destroy(void *item, int32_t type) { hook_calls.push_back({item, type}); }

TEST(PodSlots, DestroyRuleByType) {
  hook_calls.clear();
  static int foreign;
  int before = brel_items_created;
  cpod *pod = brel_create_pod(0);
  cpod *nested = brel_create_pod(0);
  cpod_add_item(nested, CPOD_BITMAP, brel_create_bitmap(2, 2, 8));
  cpod_add_item(pod, CPOD_POD, nested);
  cpod_add_item(pod, CPOD_BITMAP, brel_create_bitmap(4, 4, 32));
  cpod_add_item(pod, CPOD_PALETTE, brel_create_palette());
  cpod_add_item(pod, CPOD_SOUND, brel_create_sound(100, 16));
  cpod_add_item(pod, CPOD_VOXMAP, brel_create_voxmap(2, 3, 4));
  cpod_add_item(pod, CPOD_SYNTH, brel_create_synth(10));
  cpod_add_item(pod, CPOD_FILE, file("f", "abc"));
  cpod_add_item(pod, CPOD_MEMORY, brel_malloc(32));
  cpod_add_item(pod, CPOD_PLAIN, &foreign);
  cpod_add_item(pod, 50, &foreign);
  cpod_add_item(pod, CPOD_USER + 1, &foreign);  // no hook: left alone
  brel_set_destroy_item_func(record_destroy);
  int32_t hooked = cpod_add_item(pod, CPOD_USER + 7, &foreign);
  // Deleting a slot twice destroys once.
  cpod_delete_item(pod, hooked);
  cpod_delete_item(pod, hooked);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0], std::make_pair(static_cast<void *>(&foreign), CPOD_USER + 7));
  brel_set_destroy_item_func(nullptr);
  brel_destroy_pod(pod);
  EXPECT_EQ(brel_items_created, before) << "every counted item (the nested pod's too) destroyed";
  // Null pods and sets of null entries are ignored.
  brel_destroy_pod(nullptr);
  cpod_set set;
  cpod_set_init(set);
  cpod_set_clear(set);
  EXPECT_EQ(brel_items_created, before);
}

TEST(PodSlots, ClearDestroysNewestFirstAndKeepsTheName) {
  hook_calls.clear();
  brel_set_destroy_item_func(record_destroy);
  static int items[3];
  cpod *pod = brel_create_pod(2);
  std::strcpy(pod->name, "kept");
  for (int &i : items) cpod_add_item(pod, CPOD_USER, &i);
  cpod_clear(pod);
  brel_set_destroy_item_func(nullptr);
  ASSERT_EQ(hook_calls.size(), 3u);
  EXPECT_EQ(hook_calls[0].first, &items[2]);
  EXPECT_EQ(hook_calls[2].first, &items[0]);
  EXPECT_EQ(pod->items, 0);
  EXPECT_STREQ(pod->name, "kept");
  EXPECT_EQ(cpod_add_item(pod, CPOD_PLAIN, &items[0]), 0) << "slot tables reset";
  brel_destroy_pod(pod);
}

TEST(PodSlots, AddLogsBadArgumentsAndStoresAnyway) {
  log_capture log;
  static int x;
  cpod *pod = brel_create_pod(0);
  EXPECT_EQ(cpod_add_item(pod, CPOD_NONE, &x), 0);
  EXPECT_EQ(cpod_add_item(pod, CPOD_PLAIN, nullptr), 1);
  EXPECT_EQ(log.count("Assertion failed: Bad cpod_add_item type\n"), 1);
  EXPECT_EQ(log.count("Assertion failed: Bad cpod_add_item\n"), 1);
  EXPECT_EQ(pod->items, 2);
  brel_destroy_pod(pod);
}

TEST(PeaPod, FixedRecordsAndWalk) {
  cpod *pea = brel_create_pea_pod(1024, 72);
  std::vector<void *> records;
  for (int i = 0; i < 1024; i++) {
    int32_t slot = cpod_get_free_item(pea);
    ASSERT_EQ(slot, i);
    records.push_back(pea->item_ptr[slot]);
  }
  EXPECT_EQ(static_cast<uint8_t *>(records[1]) - static_cast<uint8_t *>(records[0]), 72);
  EXPECT_EQ(cpod_get_free_item(pea), -1);
  EXPECT_EQ(cpod_add_item(pea, CPOD_PLAIN, records[0]), -1);
  EXPECT_EQ(pea->items, 1024);
  EXPECT_EQ(pea->max_items, 1024) << "a pea pod never grows";
  cpod_delete_item(pea, 500);
  int32_t again = cpod_get_free_item(pea);
  EXPECT_EQ(again, 500);
  EXPECT_EQ(pea->item_ptr[again], records[500]);
  EXPECT_EQ(cpod_get_item_index(pea, records[700]), 700);
  brel_destroy_pod(pea);

  // Newest to oldest: taken a, b, c gives c, b, a, then NULL.
  cpod *small = brel_create_pea_pod(8, 16);
  EXPECT_EQ(cpod_first(small), nullptr);
  void *a = small->item_ptr[cpod_get_free_item(small)];
  void *b = small->item_ptr[cpod_get_free_item(small)];
  void *c = small->item_ptr[cpod_get_free_item(small)];
  EXPECT_EQ(cpod_first(small), c);
  EXPECT_EQ(cpod_next(small, c), b);
  EXPECT_EQ(cpod_next(small, b), a);
  EXPECT_EQ(cpod_next(small, a), nullptr);
  brel_destroy_pod(small);

  cpod *one = brel_create_pea_pod(0, 8);
  EXPECT_EQ(one->max_items, 1);
  EXPECT_EQ(cpod_get_item_index(one, one->item_ptr[0]), -1) << "needs two records";
  brel_destroy_pod(one);
}

// ---------------------------------------------------------------- byte layouts

TEST(PodFile, NullAndEmptyPods) {
  bytes null_pod = save(nullptr);
  EXPECT_EQ(null_pod, tag("CNOP") + u32(0));
  int32_t consumed = -1;
  EXPECT_EQ(load(null_pod, &consumed), nullptr);
  EXPECT_EQ(consumed, 8);

  cpod *empty = brel_create_pod(0);
  std::strcpy(empty->name, "e");
  bytes e = save(empty);
  EXPECT_EQ(e.size(), 76u);
  EXPECT_EQ(e, tag("CPOD") + u32(68) + u32(1) + "e" + zeros(31) + u32(0) + zeros(28));
  EXPECT_EQ(load(e), nullptr);
  brel_destroy_pod(empty);

  // Items whose types write no chunk: only the header, which counts them.
  cpod *unstored = brel_create_pod(0);
  cpod_add_item(unstored, CPOD_POD, brel_create_pod(0));
  cpod_add_item(unstored, CPOD_MEMORY, brel_malloc(8));
  bytes u = save(unstored);
  EXPECT_EQ(u, header(2));
  EXPECT_EQ(load(u), nullptr);
  brel_destroy_pod(unstored);

  EXPECT_EQ(brel_save_pod_file("", nullptr, nullptr), 1);
  EXPECT_EQ(brel_load_pod_file("", nullptr), nullptr);
  EXPECT_EQ(load(bytes()), nullptr);
  EXPECT_EQ(load(tag("CBMP") + u32(0)), nullptr) << "the first chunk must be CPOD";
}

TEST(PodFile, SmallBitmapPlainAndPacked) {
  cpod *pod = brel_create_pod(0);
  cbitmap *b = bitmap(3, 2, 8, 1);
  cpod_add_item(pod, CPOD_BITMAP, b);
  bytes pixels(reinterpret_cast<char *>(b->pixels), 6);
  bytes body = u32(3) + u32(2) + u32(8) + u32(1) + u32(0);
  bytes plain = save(pod);
  EXPECT_EQ(plain, header(1) + tag("CBMP") + u32(26) + body + pixels);

  bytes packed;
  {
    packing on(1);
    packed = save(pod);
  }
  bytes chunk = packed.substr(76);
  EXPECT_EQ(chunk.substr(0, 8), tag("cBMP") + u32(26)) << "the size counts the unpacked data";
  EXPECT_EQ(chunk.substr(8, 20), body);
  uint32_t p;
  std::memcpy(&p, chunk.data() + 28, 4);
  EXPECT_EQ(chunk.size(), 32u + p);

  for (const bytes &form : {plain, packed}) {
    cpod *back = load(form);
    ASSERT_NE(back, nullptr);
    cbitmap *r = item<cbitmap>(back, 0, CPOD_BITMAP);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->user, 1);
    EXPECT_EQ(bytes(reinterpret_cast<char *>(r->pixels), 6), pixels);
    brel_destroy_pod(back);
  }
  brel_destroy_pod(pod);
}

TEST(PodFile, FileItemWithoutData) {
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_FILE, file("abc", ""));
  EXPECT_EQ(save(pod), header(1) + tag("CFIL") + u32(0) + u32(0) + "abc" + zeros(61));
  cpod *back = load(save(pod));
  cbuffer *f = item<cbuffer>(back, 0, CPOD_FILE);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "abc");
  EXPECT_EQ(f->length, 0);
  EXPECT_EQ(f->mode, CBUFFER_MEMORY);
  brel_destroy_pod(back);
  brel_destroy_pod(pod);
}

TEST(PodFile, FileNameIsCutAtItsLastByte) {
  bytes name(64, 'n');
  bytes data = header(1) + tag("CFIL") + u32(0) + u32(2) + name + "hi";
  cpod *pod = load(data);
  cbuffer *f = item<cbuffer>(pod, 0, CPOD_FILE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(f->name), bytes(63, 'n'));
  EXPECT_EQ(file_bytes(f), "hi");
  EXPECT_EQ(f->position, 0);
  brel_destroy_pod(pod);
}

TEST(PodFile, TwoPodsBackToBack) {
  cpod *first = brel_create_pod(0), *second = brel_create_pod(0);
  cpod_add_item(first, CPOD_FILE, file("one", "1"));
  cpod_add_item(second, CPOD_FILE, file("two", "22"));
  cpod_add_item(second, CPOD_PALETTE, brel_create_palette());
  bytes both = save(first) + save(nullptr) + save(second);
  cbuffer *h = brel_fopen_memory(const_cast<char *>(both.data()), static_cast<int32_t>(both.size()));
  cpod *a = brel_load_pod_file("MEM_POD", h);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->items, 1) << "stops at the null pod";
  EXPECT_EQ(h->position, static_cast<int32_t>(save(first).size()));
  EXPECT_EQ(brel_load_pod_file("MEM_POD", h), nullptr) << "the null pod";
  cpod *b = brel_load_pod_file("MEM_POD", h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->items, 2);
  EXPECT_STREQ(item<cbuffer>(b, 0, CPOD_FILE)->name, "two");
  EXPECT_EQ(brel_load_pod_file("MEM_POD", h), nullptr) << "past the end";
  brel_fclose(h);
  for (cpod *p : {first, second, a, b}) brel_destroy_pod(p);
}

// Where a read ended and why: at the end of the data (whole), at a first
// chunk that is no pod header, at a following pod, at a tag of 0 with data
// after it; bytes counted from where the read began. And where the data ran
// out inside a chunk (the pod cut short): the chunk, the item it made and the
// bytes its counts ask for past the end (a packed item's block among them),
// from memory and from a file.
TEST(PodFile, AReadSaysWhereItEndedAndWhy) {
  const bytes one = header(1) + tag("CFIL") + u32(0) + u32(1) + zeros(64) + "k";  // 153 bytes
  const bytes ten = header(1) + tag("CFIL") + u32(0) + u32(10) + zeros(64) + "0123456789";
  // A file item packed into one LZ4 block (its chunk's head is 80 bytes,
  // the block's length last), of letters that pack to a few hundred bytes.
  bytes packed;
  {
    packing on(1);
    cpod *pod = brel_create_pod(0);
    bytes letters;
    for (int i = 0; i < 400; i++) letters += static_cast<char>('a' + (i * i * 7 + i * 3) % 26);
    cpod_add_item(pod, CPOD_FILE, file("k", letters));
    packed = save(pod);
    brel_destroy_pod(pod);
  }
  const int64_t packed_cut = static_cast<int64_t>(packed.size()) - 20;
  const struct {
    const char *why;
    bytes data;
    cpod_end_kind kind;
    const char *tag;  // of the chunk it ended at; "" for none
    int32_t items;
    int64_t at;
    int64_t missing;  // past the end, in the chunk that begins at cut_at
    int64_t cut_at;
    const char *cut_tag;
    int32_t cut_item;
  } cases[] = {
      {"a whole pod", one, CPOD_END_WHOLE, "", 1, 153, 0, 0, "", -1},
      {"its last value cut short: read whole, the rest 0", one.substr(0, 150), CPOD_END_WHOLE, "", 1, 150, 3,
       76, "CFIL", 0},
      {"a file item's bytes cut short", ten.substr(0, 156), CPOD_END_WHOLE, "", 1, 156, 6, 76, "CFIL", 0},
      {"a file item's bytes all cut", ten.substr(0, 152), CPOD_END_WHOLE, "", 1, 152, 10, 76, "CFIL", 0},
      {"a packed file item's block cut short", packed.substr(0, size_t(packed_cut)), CPOD_END_WHOLE, "", 1,
       packed_cut, 20, 76, "cFIL", 0},
      {"the header cut short", one.substr(0, 50), CPOD_END_WHOLE, "", 0, 50, 26, 0, "CPOD", -1},
      {"a chunk's tag cut short after a whole item", one + "CF", CPOD_END_WHOLE, "", 1, 155, 2, 153, "CF\0\0",
       -1},
      {"a header alone: no items, whole", header(0), CPOD_END_WHOLE, "", 0, 76, 0, 0, "", -1},
      {"no data", "", CPOD_END_WHOLE, "", 0, 0, 0, 0, "", -1},
      {"a bitmap first", tag("CBMP") + u32(21) + u32(1) + u32(1) + u32(8) + zeros(9), CPOD_END_NO_POD, "CBMP",
       0, 0, 0, 0, "", -1},
      {"a null pod", save(nullptr), CPOD_END_NO_POD, "CNOP", 0, 0, 0, 0, "", -1},
      {"zeros", zeros(40), CPOD_END_NO_POD, "", 0, 0, 0, 0, "", -1},
      {"another pod after it", one + one, CPOD_END_NEXT_POD, "CPOD", 1, 153, 0, 0, "", -1},
      {"a null pod after it", one + save(nullptr), CPOD_END_NEXT_POD, "CNOP", 1, 153, 0, 0, "", -1},
      {"a tag of 0 and data after it", one + zeros(5), CPOD_END_ZERO_TAG, "", 1, 153, 0, 0, "", -1},
      {"a tag of 0 at the very end: whole", one + zeros(4), CPOD_END_WHOLE, "", 1, 157, 0, 0, "", -1},
  };
  const temp_folder temp;
  const std::string path = temp / "cut.pod";
  for (const auto &c : cases) {
    for (const bool file : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (file ? ", from a file" : ", from memory"));
      cpod_read_end end;
      cpod *pod = nullptr;
      if (file) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.data.data(), 1, c.data.size(), f);
        std::fclose(f);
        cbuffer *h = brel_fopen(path.c_str(), "rb");
        ASSERT_NE(h, nullptr);
        pod = cpod_read_file(h, &end);
        brel_fclose(h);
      } else {
        pod = load_to_end(c.data, &end);
      }
      EXPECT_EQ(pod != nullptr, c.items > 0);
      EXPECT_EQ(end.kind, c.kind);
      EXPECT_EQ(bytes(reinterpret_cast<const char *>(&end.tag), 4), c.tag[0] ? bytes(c.tag, 4) : zeros(4));
      EXPECT_EQ(end.items, c.items);
      EXPECT_EQ(end.at, c.at);
      EXPECT_EQ(end.length, static_cast<int64_t>(c.data.size()));
      EXPECT_EQ(end.missing, c.missing);
      if (c.missing > 0) {
        EXPECT_EQ(end.cut_at, c.cut_at);
        EXPECT_EQ(end.cut_item, c.cut_item);
        // A file's read of a value cut short gives 0 for all of it.
        if (!file || c.cut_item >= 0 || c.cut_at == 0) {
          EXPECT_EQ(bytes(reinterpret_cast<const char *>(&end.cut_tag), 4), bytes(c.cut_tag, 4));
        }
      }
      brel_destroy_pod(pod);
    }
  }
  cpod_read_end end;
  EXPECT_EQ(cpod_read_file(nullptr, &end), nullptr);
  EXPECT_EQ(end.kind, CPOD_END_NO_POD);
}

// The item count a header gives, which readers otherwise ignore, and the
// chunks read after it, those that made no item too: a pod cut between two
// items reads fewer items than its header counts, each chunk having made
// one; a pod holding a chunk the reader passes over reads fewer items than
// chunks.
TEST(PodFile, AReadCountsTheHeadersItemsAndTheChunks) {
  cpod *one = brel_create_pod(0);
  cpod_add_item(one, CPOD_BITMAP, bitmap(2, 2, 8, 3));
  const bytes chunk = save(one).substr(76);
  const struct {
    const char *why;
    bytes data;
    uint32_t counted;
    int32_t chunks, items;
  } cases[] = {
      {"whole", header(2) + chunk + chunk, 2, 2, 2},
      {"cut between two items", header(3) + chunk, 3, 1, 1},
      {"cut after its header", header(3), 3, 0, 0},
      {"an unknown chunk passed over", header(2) + chunk + tag("XYZW") + u32(4) + zeros(4) + chunk, 2, 3, 2},
  };
  log_capture log;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    cpod_read_end end;
    cpod *pod = load_to_end(c.data, &end);
    EXPECT_EQ(end.kind, CPOD_END_WHOLE);
    EXPECT_EQ(end.missing, 0);
    EXPECT_EQ(end.counted, c.counted);
    EXPECT_EQ(end.chunks, c.chunks);
    EXPECT_EQ(end.items, c.items);
    brel_destroy_pod(pod);
  }
  brel_destroy_pod(one);
}

TEST(PodFile, UnknownChunkIsLoggedAndSkipped) {
  cpod *one = brel_create_pod(0);
  cpod_add_item(one, CPOD_BITMAP, bitmap(2, 2, 8, 3));
  bytes chunk = save(one).substr(76);
  bytes data = header(2) + chunk + tag("XYZW") + u32(12) + bytes(12, 'x') + chunk;
  log_capture log;
  cpod *pod = load(data);
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->items, 2);
  EXPECT_NE(item<cbitmap>(pod, 0, CPOD_BITMAP), nullptr);
  EXPECT_NE(item<cbitmap>(pod, 1, CPOD_BITMAP), nullptr);
  EXPECT_EQ(log.count("brel_load_pod_file: Unknown Chunk!\n"), 1);
  brel_destroy_pod(pod);
  brel_destroy_pod(one);
}

// Data in memory that ends one to three bytes into a chunk's tag: what there
// is of the tag (the rest read as 0) names no chunk, so it is logged as
// unknown; a tag that reads as 0 ends the pod quietly. The pod keeps what
// came before, and the whole data is taken.
TEST(PodFile, DataEndingInsideATagLogsItAsAnUnknownChunk) {
  const bytes one = header(1) + tag("CFIL") + u32(0) + u32(1) + zeros(64) + "k";
  const struct {
    const char *why;
    bytes data;
    int32_t items;  // of the pod read; 0 for none
    int logged;
  } cases[] = {
      {"one byte of a tag", one + "C", 1, 1},
      {"two bytes", one + "CF", 1, 1},
      {"three bytes of a pod's header tag", one + "CPO", 1, 1},
      {"three bytes, the first two zero", one + bytes("\0\0\x01", 3), 1, 1},
      {"three zero bytes", one + zeros(3), 1, 0},
      {"after a header alone", header(0) + "CF", 0, 1},
      {"the very first tag cut short: no pod", bytes("CP"), 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    log_capture log;
    int32_t consumed = -1;
    cpod *pod = load(c.data, &consumed);
    EXPECT_EQ(pod ? pod->items : 0, c.items);
    EXPECT_EQ(consumed, static_cast<int32_t>(c.data.size()));
    EXPECT_EQ(log.count("brel_load_pod_file: Unknown Chunk!\n"), c.logged);
    brel_destroy_pod(pod);
  }
}

// ---------------------------------------------------------------- every kind

cpod *pod_of_every_kind() {
  cpod *pod = brel_create_pod(0);
  std::strcpy(pod->name, "every kind");
  cpod_add_item(pod, CPOD_BITMAP, bitmap(5, 3, 8, 9));
  cpod_add_item(pod, CPOD_BITMAP, bitmap(4, 4, 32, 40));
  cvoxmap *m = brel_create_voxmap(3, 2, 4);
  for (int i = 0; i < 24; i++) m->voxels[i] = static_cast<uint8_t>(i * 3);
  m->user = 77;
  cpod_add_item(pod, CPOD_VOXMAP, m);
  cpalette *pal = brel_create_palette();
  for (int i = 0; i < 768; i++) pal->rgb[i] = static_cast<uint8_t>(i * 5);
  cpod_add_item(pod, CPOD_PALETTE, pal);
  csound *s = brel_create_sound(50, 16);
  for (int i = 0; i < 100; i++) brel_sound_lock(s)[i] = static_cast<uint8_t>(i);
  s->freq = 11025;
  s->channels = 2;
  cpod_add_item(pod, CPOD_SOUND, s);
  cpod_add_item(pod, CPOD_FILE, file("notes.txt", bytes(300, 'a') + "tail"));
  csynth *syn = brel_create_synth(1000);
  syn->seed = 1234;
  syn->node[0] = {};
  syn->node[0].kind = 3;
  syn->node[0].waveform = 2;
  syn->node[0].flags = 5;
  syn->node[0].last = -9;
  syn->node[0].table_length = 3;
  syn->node[0].table[0] = 10;
  syn->node[0].table[2] = -10;
  syn->node[0].input[7] = {100, 4, 2, 55};
  syn->node[15].kind = 1;
  syn->node[16].kind = 8;  // beyond the stored nodes
  cpod_add_item(pod, CPOD_SYNTH, syn);
  return pod;
}

TEST(PodFile, EveryKindRoundTripsPlainAndPacked) {
  cpod *pod = pod_of_every_kind();
  bytes plain = save(pod), packed;
  {
    packing on(1);
    packed = save(pod);
  }
  EXPECT_NE(plain, packed);
  for (const bytes &form : {plain, packed}) {
    SCOPED_TRACE(&form == &plain ? "plain" : "packed");
    cpod *back = load(form);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->items, pod->items);
    EXPECT_STREQ(back->name, "every kind");
    for (int i = 0; i < 2; i++) {
      cbitmap *a = item<cbitmap>(pod, i, CPOD_BITMAP), *b = item<cbitmap>(back, i, CPOD_BITMAP);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->width, a->width);
      EXPECT_EQ(b->height, a->height);
      EXPECT_EQ(b->bpp, a->bpp);
      EXPECT_EQ(b->user, a->user);
      EXPECT_EQ(std::memcmp(a->pixels, b->pixels, a->height * a->width * a->bpp / 8), 0);
    }
    cvoxmap *m = item<cvoxmap>(back, 2, CPOD_VOXMAP);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->depth, 4);
    EXPECT_EQ(m->user, 77);
    EXPECT_EQ(m->voxels[23], 69);
    EXPECT_EQ(m->slices[3]->rows[1][2], 69) << "slices lie over the voxel block";
    EXPECT_EQ(std::memcmp(item<cpalette>(back, 3, CPOD_PALETTE)->rgb,
                          item<cpalette>(pod, 3, CPOD_PALETTE)->rgb, 768),
              0);
    csound *s = item<csound>(back, 4, CPOD_SOUND);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->samples, 50);
    EXPECT_EQ(s->bits, 16);
    EXPECT_EQ(s->freq, 11025);
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(std::memcmp(s->data, item<csound>(pod, 4, CPOD_SOUND)->data, 100), 0);
    cbuffer *f = item<cbuffer>(back, 5, CPOD_FILE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_bytes(f), bytes(300, 'a') + "tail");
    EXPECT_STREQ(f->name, "notes.txt");
    csynth *syn = item<csynth>(back, 6, CPOD_SYNTH);
    ASSERT_NE(syn, nullptr);
    EXPECT_EQ(syn->length, 4000);
    EXPECT_EQ(syn->seed, 1234);
    const csynth_node &n = syn->node[0];
    EXPECT_EQ(n.kind, 3);
    EXPECT_EQ(n.waveform, 2);
    EXPECT_EQ(n.flags, 5);
    EXPECT_EQ(n.last, -9);
    EXPECT_EQ(n.table_length, 3);
    EXPECT_EQ(n.table[2], -10);
    EXPECT_EQ(n.input[7].base, 100);
    EXPECT_EQ(n.input[7].source, 4);
    EXPECT_EQ(n.input[7].mode, 2);
    EXPECT_EQ(n.input[7].value, 0) << "current values are not stored";
    EXPECT_EQ(syn->node[15].kind, 1);
    EXPECT_EQ(syn->node[16].kind, 0) << "only 16 nodes are stored";
    brel_destroy_pod(back);
  }
  brel_destroy_pod(pod);
}

// Tall, narrow pictures of one colour pack into a few bytes while their
// row tables take 8 bytes a row: what the writer made reads back whole, one
// or many.
TEST(PodFile, TallNarrowObjectsRoundTripPacked) {
  packing on(1);
  struct {
    const char *why;
    int32_t type;
    void *item;
  } cases[] = {
      {"bitmap of 1 x 40000, 8 bits", CPOD_BITMAP, brel_create_bitmap(1, 40000, 8)},
      {"voxel map of 1 x 40000 x 2", CPOD_VOXMAP, brel_create_voxmap(1, 40000, 2)},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_NE(c.item, nullptr);
    cpod *pod = brel_create_pod(0);
    cpod_add_item(pod, c.type, c.item);
    cpod *back = load(save(pod));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->items, 1);
    brel_destroy_pod(back);
    brel_destroy_pod(pod);
  }
  // Many in one pod share the pod's one budget: each is packed only while
  // it takes at most 255 host bytes a byte of its own chunk, so the reader
  // makes them all.
  cpod *pod = brel_create_pod(0);
  for (int i = 0; i < 20; i++) cpod_add_item(pod, CPOD_BITMAP, brel_create_bitmap(1, 7000, 8));
  cpod *back = load(save(pod));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->items, 20);
  brel_destroy_pod(back);
  brel_destroy_pod(pod);
}

TEST(PodFile, SynthChunkLimits) {
  // A table length of 100 writes 64 bytes, a negative one none.
  cpod *pod = brel_create_pod(0);
  csynth *syn = brel_create_synth(0);
  syn->node[0].table_length = 100;
  syn->node[1].table_length = -5;
  cpod_add_item(pod, CPOD_SYNTH, syn);
  bytes data = save(pod);
  const size_t node_bytes = 4 * 5 + 4 + 8 * 12;
  EXPECT_EQ(data.size(), 76u + 8 + 20 + 16 * node_bytes + 64);
  EXPECT_EQ(data.substr(76 + 8 + 20 + 16, 4), u32(64));
  EXPECT_EQ(data.substr(76 + 8 + 20 + node_bytes + 64 + 16, 4), u32(0));
  brel_destroy_pod(pod);

  // Version 0 halves the render length; counts beyond the record are read
  // and dropped, and the chunk after the synthesiser is still found.
  bytes node = u32(2) + u32(0) + u32(0) + u32(0) + u32(70) + bytes(70, 't') + u32(9);
  for (int i = 0; i < 9; i++) node += u32(i) + u32(1) + u32(1);
  bytes chunk = tag("CSYN") + u32(0) + u32(8000) + u32(7) + u32(0) + u32(0) + u32(33);
  for (int k = 0; k < 33; k++) chunk += node;
  cpod *back = load(header(2) + chunk + tag("CFIL") + u32(0) + u32(1) + zeros(64) + "z");
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->items, 2);
  csynth *r = item<csynth>(back, 0, CPOD_SYNTH);
  EXPECT_EQ(r->length, 4000);
  EXPECT_EQ(r->node[31].kind, 2);
  EXPECT_EQ(r->node[0].table_length, 64);
  EXPECT_EQ(r->node[0].input[7].base, 7);
  EXPECT_EQ(file_bytes(item<cbuffer>(back, 1, CPOD_FILE)), "z");
  brel_destroy_pod(back);
}

// ---------------------------------------------------------------- hooks

void save_user_item(cbuffer *h, cpod *pod, int32_t slot) {
  brel_fwrite_uint32(cpod_tag("USER"), h);
  brel_fwrite_uint32(4, h);
  brel_fwrite_uint32(*static_cast<uint32_t *>(pod->item_ptr[slot]), h);
}

std::vector<uint32_t> loaded_user_values;
int load_user_item(cbuffer *h, cpod *pod, uint32_t t) {
  if (t != cpod_tag("USER")) return 1;
  loaded_user_values.push_back(brel_fread_uint32(h));
  return 0;
}

TEST(PodFile, ItemHooks) {
  static uint32_t value = 0xC0FFEE;
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_USER, &value);
  cpod_add_item(pod, CPOD_FILE, file("after", "x"));
  brel_set_save_item_func(save_user_item);
  bytes data = save(pod);
  brel_set_save_item_func(nullptr);
  EXPECT_EQ(data.substr(76, 12), tag("USER") + u32(4) + u32(0xC0FFEE));

  loaded_user_values.clear();
  brel_set_load_item_func(load_user_item);
  cpod *back = load(data);
  brel_set_load_item_func(nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(loaded_user_values, std::vector<uint32_t>{0xC0FFEE});
  EXPECT_EQ(back->items, 1);
  EXPECT_EQ(file_bytes(item<cbuffer>(back, 0, CPOD_FILE)), "x");
  brel_destroy_pod(back);
  brel_destroy_pod(pod);
}

// ---------------------------------------------------------------- paths and sets

cpod *pod_with_file(const char *name) {
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_FILE, file(name, name));
  return pod;
}

TEST(PodFile, PathsAndSets) {
  const temp_folder dir;
  log_capture log;
  cpod *pod = pod_of_every_kind();
  EXPECT_EQ(brel_save_pod((dir / "a.pod").c_str(), pod), 0);
  EXPECT_EQ(brel_save_pod((dir / "no/such/dir.pod").c_str(), pod), 1);
  EXPECT_EQ(brel_save_pod("/dev/full", pod), 1) << "a write that fails is a failure";
  cpod *back = brel_load_pod((dir / "a.pod").c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->items, pod->items);
  EXPECT_EQ(file_bytes(item<cbuffer>(back, 5, CPOD_FILE)), bytes(300, 'a') + "tail") << "read through stdio";
  EXPECT_EQ(brel_load_pod((dir / "missing.pod").c_str()), nullptr);
  EXPECT_NE(log.text().find("brel_load_pod: " + (dir / "missing.pod") + " failed \n"), std::string::npos);
  EXPECT_NE(log.text().find("brel_load_pod: " + (dir / "a.pod") + " ok \n"), std::string::npos);
  brel_destroy_pod(back);
  brel_destroy_pod(pod);

  cpod_set set;
  cpod_set_init(set);
  set[0] = pod_with_file("zero");
  set[3] = pod_with_file("three");
  set[255] = pod_with_file("last");
  EXPECT_EQ(brel_save_pod_set((dir / "set.pod").c_str(), set), 0);
  EXPECT_EQ(brel_save_pod_set("/dev/full", set), 1);
  cpod_set_clear(set);
  ASSERT_EQ(brel_load_pod_set((dir / "set.pod").c_str(), set), 0);
  EXPECT_STREQ(item<cbuffer>(set[3], 0, CPOD_FILE)->name, "three");
  EXPECT_STREQ(item<cbuffer>(set[255], 0, CPOD_FILE)->name, "last");
  EXPECT_EQ(set[1], nullptr);
  cpod_set_clear(set);
  EXPECT_EQ(brel_load_pod_set((dir / "missing").c_str(), set), 1);

  // The same set from memory.
  cpod_set_init(set);
  set[7] = pod_with_file("seven");
  cbuffer *mem = brel_create_buffer(64);
  for (cpod *p : set) brel_save_pod_file("", p, mem);
  cpod_set_clear(set);
  EXPECT_EQ(brel_load_pod_set_from_memory(mem->data, mem->length, set), 0);
  EXPECT_STREQ(item<cbuffer>(set[7], 0, CPOD_FILE)->name, "seven");
  EXPECT_EQ(set[6], nullptr);
  cpod_set_clear(set);
  brel_fclose(mem);

  // A text list: "index file" lines; comments, short lines and indexes
  // outside the set are skipped, and a later line replaces an entry. A line
  // is measured with its line feed: "5 q" and its line feed make four
  // characters and load "q" (from the virtual disk), the last line "7 q"
  // without one is short.
  cpod *p = pod_with_file("listed");
  brel_save_pod((dir / "listed.pod").c_str(), p);
  brel_save_pod_file("", p, brel_fopen_vdisk("q", "w"));
  brel_destroy_pod(p);
  // A list names each file by one word: the path from the current folder
  // when the full one holds a blank (a checkout's path may).
  std::string listed = dir / "listed.pod";
  if (listed.find(' ') != std::string::npos) listed = std::filesystem::relative(listed).string();
  FILE *list = std::fopen((dir / "list.txt").c_str(), "w");
  std::fprintf(list, "3 %s\n/4 %s\n5 q\n256 %s\n-1 %s\n9 %s\n9 %s\n7 q", listed.c_str(), listed.c_str(),
               listed.c_str(), listed.c_str(), listed.c_str(), listed.c_str());
  std::fclose(list);
  int before = brel_items_created;
  ASSERT_EQ(brel_load_pod_set_from_text_file((dir / "list.txt").c_str(), set), 0);
  for (int i = 0; i < CPOD_SET_SIZE; i++)
    EXPECT_EQ(set[i] != nullptr, i == 3 || i == 5 || i == 9) << "entry " << i;
  EXPECT_STREQ(item<cbuffer>(set[3], 0, CPOD_FILE)->name, "listed");
  cpod_set_clear(set);
  EXPECT_EQ(brel_items_created, before) << "the replaced entry was destroyed";
  EXPECT_EQ(brel_load_pod_set_from_text_file((dir / "none.txt").c_str(), set), 1);
}

// ---------------------------------------------------------------- broken data

TEST(PodFile, DataEndingInsideAChunkKeepsTheItem) {
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_BITMAP, bitmap(3, 2, 8, 1));
  bytes whole = save(pod);
  cpod *cut = load(whole.substr(0, whole.size() - 2));
  ASSERT_NE(cut, nullptr);
  cbitmap *b = item<cbitmap>(cut, 0, CPOD_BITMAP);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bytes(reinterpret_cast<char *>(b->pixels), 6),
            bytes(reinterpret_cast<char *>(item<cbitmap>(pod, 0, CPOD_BITMAP)->pixels), 4) + zeros(2));
  brel_destroy_pod(cut);
  brel_destroy_pod(pod);
}

// The read says which of the two ended it: an object that cannot be made
// at all, or one past the budget of what the data could unpack to.
TEST(PodFile, ObjectsThatCannotBeMadeEndThePod) {
  bytes name = zeros(64);
  constexpr cpod_end_kind BROKEN = CPOD_END_BROKEN, BUDGET = CPOD_END_BUDGET;
  struct {
    const char *why;
    bytes chunk;
    cpod_end_kind ended;
  } cases[] = {
      {"bitmap of zero width", tag("CBMP") + u32(20) + u32(0) + u32(2) + u32(8) + u32(0) + u32(0), BROKEN},
      {"bitmap of negative height", tag("CBMP") + u32(20) + u32(2) + u32(-2) + u32(8) + u32(0) + u32(0),
       BROKEN},
      {"bitmap whose rows hold no byte", tag("CBMP") + u32(20) + u32(7) + u32(2) + u32(1) + u32(0) + u32(0),
       BROKEN},
      {"bitmap past the allocator's limit",
       tag("CBMP") + u32(0) + u32(70000) + u32(70000) + u32(32) + zeros(8), BROKEN},
      {"bitmap far larger than the data could fill",
       tag("CBMP") + u32(0) + u32(4000) + u32(4000) + u32(32) + zeros(8), BUDGET},
      // Row bytes times height wraps a signed 64-bit product to 468.
      {"bitmap whose size overflows 64 bits",
       tag("CBMP") + u32(0) + u32(137846754) + u32(499) + u32(2145421458) + zeros(8), BROKEN},
      {"voxel map of zero depth", tag("CVMP") + u32(20) + u32(2) + u32(2) + u32(0) + zeros(8), BROKEN},
      // Width times height times depth wraps a signed 64-bit product to 150634.
      {"voxel map whose size overflows 64 bits",
       tag("CVMP") + u32(0) + u32(1064822425) + u32(132046) + u32(131195) + zeros(8), BROKEN},
      {"file longer than memory allows", tag("CFIL") + u32(0) + u32(0xFFFFFFF0) + name, BROKEN},
      // 8.4 MB of data could unpack to the 2 GiB claimed, which no block holds.
      {"file of 2 GiB with the data the budget asks for",
       tag("CFIL") + u32(0) + u32(0x80000000) + name + zeros((size_t{1} << 31) / 255), BROKEN},
      // 60,000 bytes of pixels or voxels are within what the few bytes left
      // could unpack to, but not with a row pointer a row, or a slice record
      // a slice, besides.
      {"bitmap whose row table is far more than the data",
       tag("CBMP") + u32(0) + u32(1) + u32(60000) + u32(8) + zeros(8), BUDGET},
      {"voxel map whose slices are far more than the data",
       tag("CVMP") + u32(0) + u32(1) + u32(1) + u32(60000) + zeros(8), BUDGET},
      {"model of more bones than polygons", tag("CMOD") + u32(0) + u32(1) + u32(1) + u32(2) + zeros(12),
       BROKEN},
      {"model of more vertices than the data could unpack to",
       tag("CMOD") + u32(0) + u32(2000000) + u32(0) + u32(0), BUDGET},
  };
  log_capture log;
  const bytes first = tag("CFIL") + u32(0) + u32(1) + name + "k";
  for (auto &c : cases) {
    SCOPED_TRACE(c.why);
    // One good item first: the pod keeps it and stops at the broken chunk.
    const bytes data = header(2) + first + c.chunk + tag("CFIL") + u32(0) + u32(0) + name;
    cpod_read_end end;
    cpod *pod = load_to_end(data, &end);
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(pod->items, 1);
    EXPECT_EQ(end.kind, c.ended);
    EXPECT_EQ(bytes(reinterpret_cast<const char *>(&end.tag), 4), c.chunk.substr(0, 4));
    EXPECT_EQ(end.items, 1);
    EXPECT_EQ(end.at, static_cast<int64_t>(76 + first.size()));
    EXPECT_EQ(end.length, static_cast<int64_t>(data.size()));
    brel_destroy_pod(pod);
  }
  EXPECT_EQ(log.count("brel_load_pod_file: Bad Chunk!\n"), 14);
}

// The reader's budget at its edge: an object of exactly 255 times the bytes
// left plus 64 KiB is made, one byte more is refused. A file item's host
// bytes are its data, a bitmap's its pixels and a row pointer a row.
TEST(PodFile, AnObjectOfTheWholeBudgetIsMadeAndOneByteMoreIsNot) {
  const struct {
    const char *why;
    uint32_t edge;
    bytes (*chunk)(uint32_t n);
  } cases[] = {
      // After the length: the 64 name bytes, and no data.
      {"file item of n bytes", 255 * 64 + 65536,
       [](uint32_t n) { return tag("CFIL") + u32(0) + u32(n) + zeros(64); }},
      // After the sides: the user and reserved words, and no pixels.
      {"bitmap of n x 1 8-bit pixels", 255 * 8 + 65536 - 8,
       [](uint32_t n) { return tag("CBMP") + u32(0) + u32(n) + u32(1) + u32(8) + zeros(8); }},
  };
  const bytes first = tag("CFIL") + u32(0) + u32(1) + zeros(64) + "k";
  log_capture log;
  for (const auto &c : cases) {
    for (uint32_t n : {c.edge, c.edge + 1}) {
      SCOPED_TRACE(testing::Message() << c.why << ", n = " << n);
      cpod *pod = load(header(2) + first + c.chunk(n));
      ASSERT_NE(pod, nullptr);
      ASSERT_EQ(pod->items, n == c.edge ? 2 : 1);
      if (n == c.edge) {
        cbuffer *f = item<cbuffer>(pod, 1, CPOD_FILE);
        cbitmap *b = item<cbitmap>(pod, 1, CPOD_BITMAP);
        EXPECT_EQ(f ? f->length : b ? b->width : -1, static_cast<int32_t>(n));
      }
      brel_destroy_pod(pod);
    }
  }
}

// A pod read from an item of another after that one's read has ended shares
// its budget all the same inside a scope that the first read sets, and what
// that budget has left can be taken up again for a later read. The parent's
// packed item of some 900 bytes holds a pod of a 200,000-byte file item:
// alone, the nested pod reads; after the parent's read, which spent its
// 200,152 bytes of 255 times its own bytes, it does not.
TEST(PodFile, APodReadFromAnItemLaterSharesItsParentsBudget) {
  constexpr int64_t big = 200000;
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_FILE, file("big", zeros(big)));
  const bytes nested = save(pod);
  brel_destroy_pod(pod);
  pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_FILE, file("nested", nested));
  bytes parent;
  {
    packing on(1);
    parent = save(pod);
  }
  brel_destroy_pod(pod);
  const int64_t budget = cpod_budget_for(static_cast<int64_t>(parent.size()));
  ASSERT_LT(budget, 2 * big) << "the parent's budget holds the big item once";
  const auto read_nested = [](cpod *from) {
    cbuffer *f = item<cbuffer>(from, 0, CPOD_FILE);
    f->position = 0;
    cpod *read = brel_load_pod_file("MEM_POD", f);
    const bool made = read != nullptr;
    brel_destroy_pod(read);
    return made;
  };

  cpod *held = load(parent);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(read_nested(held)) << "each read alone has a budget of its own bytes";
  brel_destroy_pod(held);
  int64_t kept = -1;
  {
    cpod_budget_scope shared;
    EXPECT_EQ(cpod_budget_left(), -1) << "set by the first read, not before";
    held = load(parent);
    ASSERT_NE(held, nullptr);
    kept = cpod_budget_left();
    EXPECT_EQ(kept, budget - static_cast<int64_t>(nested.size()));
    EXPECT_FALSE(read_nested(held));
  }
  EXPECT_EQ(cpod_budget_left(), -1) << "closed with its scope";

  const struct {
    const char *why;
    int64_t left;
    bool made;
  } resumed[] = {
      {"what the parent's read left", kept, false},
      {"room for the big item", big, true},
      {"the same again: what a scope spends is not kept", big, true},
      {"one byte short of it", big - 1, false},
      {"none kept: a budget of the nested pod's own bytes", -1, true},
  };
  for (const auto &c : resumed) {
    SCOPED_TRACE(c.why);
    cpod_budget_scope again(cpod_budget_scope::resumed{c.left});
    EXPECT_EQ(read_nested(held), c.made);
  }
  brel_destroy_pod(held);
}

// A pod read from a file item of another gets the item's bytes (its stored
// form, charged when the item was made) back in the budget before its own
// objects are charged; but the credits under one budget never pass the
// bytes it was set from. So an item read again gets only what is left of
// them, and so does an item of a packed parent, which can hold 255 times
// the parent's bytes. An item that holds no pod gets nothing back, and a
// budget taken up again keeps what is left to credit.
TEST(PodFile, ANestedPodsItemIsCreditedBackWithinTheOutermostBytes) {
  constexpr int64_t big = 200000;
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_FILE, file("big", zeros(big)));
  const bytes nested = save(pod);
  brel_destroy_pod(pod);
  const int64_t n = static_cast<int64_t>(nested.size());
  const auto parent = [&nested](int32_t packed) {
    cpod *p = brel_create_pod(0);
    cpod_add_item(p, CPOD_FILE, file("nested", nested));
    cpod_add_item(p, CPOD_FILE, file("no pod", zeros(1000)));
    packing on(packed);
    const bytes b = save(p);
    brel_destroy_pod(p);
    return b;
  };
  // Reads the pod of the parent's item i; whether it was made.
  const auto read_item = [](cpod *from, int i) {
    cpod *read = cpod_read_nested(item<cbuffer>(from, i, CPOD_FILE), nullptr);
    brel_destroy_pod(read);
    return read != nullptr;
  };

  const bytes plain = parent(0);
  const int64_t p = static_cast<int64_t>(plain.size());
  {
    cpod_budget_scope shared;
    cpod *held = load(plain);
    ASSERT_NE(held, nullptr);
    int64_t left = cpod_budget_for(p) - n - 1000;
    EXPECT_EQ(cpod_budget_left(), left);
    EXPECT_EQ(cpod_budget_credit(), p) << "the parent's bytes";
    EXPECT_FALSE(read_item(held, 1));
    EXPECT_EQ(cpod_budget_left(), left) << "no pod, nothing back while there is credit to give";
    EXPECT_EQ(cpod_budget_credit(), p);
    ASSERT_TRUE(read_item(held, 0));
    left += n - big;
    EXPECT_EQ(cpod_budget_left(), left) << "the item back, the nested pod's file charged";
    EXPECT_EQ(cpod_budget_credit(), p - n);
    ASSERT_TRUE(read_item(held, 0));
    left += (p - n) - big;
    EXPECT_EQ(cpod_budget_left(), left) << "read again: what was left of the parent's bytes";
    EXPECT_EQ(cpod_budget_credit(), 0);
    EXPECT_FALSE(read_item(held, 1));
    EXPECT_EQ(cpod_budget_left(), left) << "no pod, nothing back";
    brel_destroy_pod(held);
  }
  const struct {
    const char *why;
    cpod_budget_scope::resumed kept;
    int64_t credit;
  } resumed[] = {
      {"both figures", {5000, 700}, 700},
      {"no credit kept", {5000}, 0},
      {"no budget kept: the first read sets both", {-1, 700}, 0},
  };
  for (const auto &c : resumed) {
    SCOPED_TRACE(c.why);
    cpod_budget_scope again(c.kept);
    EXPECT_EQ(cpod_budget_credit(), c.credit);
    EXPECT_EQ(cpod_credit_budget(1000), c.credit);
    EXPECT_EQ(cpod_budget_left(), c.kept.left < 0 ? -1 : c.kept.left + c.credit);
  }
  EXPECT_EQ(cpod_credit_budget(1000), 0) << "no budget open";

  // A packed parent of some 1,100 bytes: its nested item of 200,152 bytes
  // gets back only those, too few for the nested pod's file.
  const bytes packed = parent(1);
  ASSERT_LT(static_cast<int64_t>(packed.size()), 2000);
  cpod_budget_scope shared;
  cpod *held = load(packed);
  ASSERT_NE(held, nullptr);
  const int64_t left = cpod_budget_left();
  EXPECT_FALSE(read_item(held, 0));
  EXPECT_EQ(cpod_budget_credit(), 0);
  EXPECT_EQ(cpod_budget_left(), left + static_cast<int64_t>(packed.size()));
  brel_destroy_pod(held);
}

// Objects of more than 256 MiB of host memory are read. The file item goes
// through the writer and back, with an item after it. The bitmap and the
// model are read from chunks that hold only as many bytes as the reader's
// budget asks for (the rest reads as 0, and nothing can follow such a
// chunk), which spares the test a few hundred megabytes of first touches.
TEST(PodFile, ObjectsOverAQuarterGibibyteAreRead) {
  // A file item of 256 MiB + 1 byte, on pages that read as zero until
  // written (no allocator's block, so nothing poisons them at the end).
  constexpr int32_t big = (256 << 20) + 1;
  const size_t span = size_t{big} + (2 << 20);
  char *pages = static_cast<char *>(
      mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  madvise(pages, span, MADV_HUGEPAGE);
  pages[0] = 'a';
  pages[big - 1] = 'z';
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_FILE, brel_fopen_memory(pages, big));
  cpod_add_item(pod, CPOD_FILE, file("after", "tail"));
  cbuffer *out = brel_create_buffer(big + 1024);
  ASSERT_EQ(brel_save_pod_file("", pod, out), 0);
  brel_destroy_pod(pod);
  munmap(pages, span);
  cbuffer *in = brel_fopen_memory(out->data, out->length);
  cpod *back = brel_load_pod_file("MEM_POD", in);
  brel_fclose(in);
  brel_fclose(out);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->items, 2);
  cbuffer *f = item<cbuffer>(back, 0, CPOD_FILE);
  ASSERT_EQ(f->length, big);
  EXPECT_EQ(f->data[0], 'a');
  EXPECT_EQ(f->data[big - 1], 'z');
  EXPECT_EQ(file_bytes(item<cbuffer>(back, 1, CPOD_FILE)), "tail");
  brel_destroy_pod(back);

  // An 8,200 x 8,200 32-bit bitmap: 269 MB of pixels and 66 KB of rows. Its
  // pixels, untouched past the data, are freed without the poison fill.
  const int64_t host = int64_t{8200} * 8200 * 4 + int64_t{8} * 8200;
  const bytes pixels((host - (64 << 10)) / 255 + 1 - 8, '\x11');
  back =
      load(header(1) + tag("CBMP") + u32(0) + u32(8200) + u32(8200) + u32(32) + u32(5) + zeros(4) + pixels);
  ASSERT_NE(back, nullptr);
  cbitmap *b = item<cbitmap>(back, 0, CPOD_BITMAP);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->user, 5);
  EXPECT_EQ(b->rows[0][0], 0x11);
  EXPECT_EQ(b->rows[8199][4 * 8199], 0);
  brel_free_unpoisoned(b->pixels);
  b->pixels = nullptr;
  brel_destroy_pod(back);

  // A model of 3.2 million triangles: its polygon records take 282 MB.
  constexpr uint32_t triangles = 3200000;
  const bytes triangle =
      bytes("\x03\0\0\0\0\0", 6) + u32(2) + zeros(8) + u32(1) + zeros(8) + u32(0) + zeros(8);
  const size_t needed = (triangles * sizeof(cpoly) + 36 - (64 << 10)) / 255 + 1;
  bytes model = tag("CMOD") + u32(0) + u32(3) + u32(triangles) + u32(0) + zeros(36);
  while (model.size() - 20 < needed) model += triangle;
  back = load(header(1) + model);
  ASSERT_NE(back, nullptr);
  cmodel *m = item<cmodel>(back, 0, CPOD_MODEL);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->polys, static_cast<int32_t>(triangles));
  EXPECT_EQ(m->poly[0].vertices, 3);
  EXPECT_EQ(m->poly[0].index[0], 2);
  brel_destroy_pod(back);

  // The budget has no cap of its own.
  int32_t anything = 0;
  cbuffer *h = brel_fopen_memory(&anything, INT32_MAX);
  EXPECT_EQ(cpod_object_budget(h), int64_t{INT32_MAX} * 255 + (64 << 10));
  brel_fclose(h);
}

// The writer refuses, with nothing written, a pod holding an object that its
// reader would refuse and so end the pod there.
TEST(PodFile, TheWriterRefusesWhatItsReaderWouldNotMake) {
  log_capture log;
  // A file item past the allocator's limit, in memory no allocator made.
  const size_t huge = size_t{CPOD_FILE_MAX} + 1;
  void *pages = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  cbuffer *over = brel_fopen_memory(pages, static_cast<int32_t>(huge));
  std::strcpy(over->name, "over");

  cmodel *bones = brel_create_model();
  cmodel_new_vertex(bones, 0, 0, 0);
  cmodel_new_triangle(bones, 0, 0, 0);
  bones->bones = 2;
  cmodel *corners = brel_create_model();
  cmodel_new_vertex(corners, 0, 0, 0);
  cmodel_new_triangle(corners, 0, 0, 0);
  corners->poly[0].vertices = -1;
  canim *anim = brel_create_anim();
  canim_new_actor(anim);
  anim->actor[0].bone = static_cast<canim_channel **>(brel_calloc(sizeof(canim_channel *)));
  anim->actor[0].bone_channels = -1;
  const struct {
    const char *why;
    int32_t type;
    void *item;
  } cases[] = {
      {"file item of CPOD_FILE_MAX + 1 bytes", CPOD_FILE, over},
      {"bitmap whose row holds no byte", CPOD_BITMAP, brel_create_bitmap(1, 1, 4)},
      {"model with more bones than polygons", CPOD_MODEL, bones},
      {"polygon of -1 corners", CPOD_MODEL, corners},
      {"actor with -1 bone channels", CPOD_ANIM, anim},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_NE(c.item, nullptr);
    cpod *pod = brel_create_pod(0);
    cpod_add_item(pod, CPOD_FILE, file("before", "x"));
    cpod_add_item(pod, c.type, c.item);
    cbuffer *out = brel_create_buffer(64);
    EXPECT_EQ(brel_save_pod_file("", pod, out), 1);
    EXPECT_EQ(out->length, 0) << "nothing is written";
    brel_fclose(out);
    // What the pod holds stays the caller's to mend; these die here.
    if (c.type == CPOD_MODEL) static_cast<cmodel *>(c.item)->poly[0].vertices = 0;
    brel_destroy_pod(pod);
  }
  munmap(pages, huge);
}

// A write that falls short fails the pod: caller memory that is full, a
// file that cannot take more, a set with an entry the writer refuses.
TEST(PodFile, AWriteThatFallsShortIsAFailure) {
  cpod *pod = pod_with_file("name");
  bytes room(100, '\0');
  cbuffer *h = brel_fopen_memory(&room[0], static_cast<int32_t>(room.size()));
  EXPECT_EQ(brel_save_pod_file("", pod, h), 1) << "header and name fill 100 bytes, the data does not fit";
  brel_fclose(h);
  h = brel_fopen_memory(&room[0], 4);
  EXPECT_EQ(brel_save_pod_file("", nullptr, h), 1) << "a null pod of 8 bytes";
  brel_fclose(h);

  const temp_folder dir;
  cpod_set set;
  cpod_set_init(set);
  set[0] = pod;
  set[1] = brel_create_pod(0);
  cpod_add_item(set[1], CPOD_BITMAP, brel_create_bitmap(1, 1, 4));
  set[2] = pod_with_file("two");
  EXPECT_EQ(brel_save_pod_set((dir / "set.pod").c_str(), set), 1);
  cpod_set_clear(set);
  EXPECT_EQ(brel_load_pod_set((dir / "set.pod").c_str(), set), 0);
  EXPECT_EQ(set[1], nullptr) << "nothing follows the refused entry";
  EXPECT_EQ(set[2], nullptr);
  cpod_set_clear(set);
}

TEST(PodFile, BrokenLz4BlocksStayInsideTheirObjects) {
  // A packed file item whose block is garbage, or claims more bytes than the
  // data holds: the item is kept, its unfilled bytes zero.
  bytes name = zeros(64);
  // clang-format off
  const bytes bodies[] = {u32(4) + "\xff\xff\xff\xff", u32(1000) + "\x40" "abcd", u32(0)};
  // clang-format on
  for (const bytes &body : bodies) {
    cpod *pod = load(header(1) + tag("cFIL") + u32(0) + u32(16) + name + body);
    ASSERT_NE(pod, nullptr);
    cbuffer *f = item<cbuffer>(pod, 0, CPOD_FILE);
    EXPECT_EQ(f->length, 16);
    brel_destroy_pod(pod);
  }
  // brel_fread_lz4 reports a broken block and writes no more than its limit.
  bytes good;
  {
    cbuffer *w = brel_create_buffer(64);
    brel_fwrite_lz4(bytes(100, 'q').data(), 100, w);
    good = bytes(reinterpret_cast<char *>(w->data), w->length);
    brel_fclose(w);
  }
  char out[101] = {};
  out[50] = 'g';
  cbuffer *h = brel_fopen_memory(const_cast<char *>(good.data()), static_cast<int32_t>(good.size()));
  EXPECT_LT(brel_fread_lz4(out, 50, h), 0) << "the block unpacks to more than the limit";
  EXPECT_EQ(out[50], 'g');
  brel_fclose(h);
  h = brel_fopen_memory(const_cast<char *>(good.data()), static_cast<int32_t>(good.size()));
  EXPECT_EQ(brel_fread_lz4(out, 100, h), 100);
  EXPECT_EQ(bytes(out, 100), bytes(100, 'q'));
  brel_fclose(h);
}

// Every truncation and thousands of mutations of a pod that holds every kind
// of chunk, plain and packed: the reader returns a pod or NULL, and the
// sanitizers see no access outside an object.
TEST(PodFile, FuzzTruncatedAndMutatedPods) {
  cpod *pod = pod_of_every_kind();
  bytes plain = save(pod), packed;
  {
    packing on(1);
    packed = save(pod);
  }
  brel_destroy_pod(pod);
  int before = brel_items_created;
  log_capture log;  // keeps the unknown-chunk lines out of the way
  std::mt19937 rng(20240601);
  for (const bytes &source : {plain, packed, plain + packed}) {
    for (size_t n = 0; n <= source.size(); n++) brel_destroy_pod(load(source.substr(0, n)));
    for (int round = 0; round < 3000; round++) {
      bytes data = source;
      int changes = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < changes; k++) {
        size_t at = rng() % data.size();
        switch (rng() % 3) {
          case 0: data[at] = static_cast<char>(rng()); break;                          // any byte
          case 1: data[at] = static_cast<char>(data[at] ^ (1 << (rng() % 8))); break;  // one bit
          default: data.resize(at); break;                                             // cut
        }
        if (data.empty()) break;
      }
      // Read every pod the bytes hold, as a pod-set reader would.
      cbuffer *h = brel_fopen_memory(const_cast<char *>(data.data()), static_cast<int32_t>(data.size()));
      for (int pods = 0; pods < 4; pods++) brel_destroy_pod(brel_load_pod_file("MEM_POD", h));
      brel_fclose(h);
    }
  }
  EXPECT_EQ(brel_items_created, before) << "whatever was read was destroyed with its pod";

  // Truncations through a stdio handle, which finds the end of the data by
  // its own means.
  const temp_folder dir;
  for (size_t n = 0; n <= packed.size(); n += 7) {
    FILE *f = std::fopen((dir / "cut.pod").c_str(), "wb");
    std::fwrite(packed.data(), 1, n, f);
    std::fclose(f);
    brel_destroy_pod(brel_load_pod((dir / "cut.pod").c_str()));
  }
  EXPECT_EQ(brel_items_created, before);
}

}  // namespace
