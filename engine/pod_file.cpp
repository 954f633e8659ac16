// The pod file format: the chunk writer and reader, LZ4-packed bodies, pods
// to and from paths, and pod sets.
//
// The reader takes outside data: every count it reads is checked against
// what can be made (and a bulk size against what the data still holds), so
// a truncated or garbage pod gives fewer or partly zero items, or none, never
// a write outside an object or an object larger than CPOD_OBJECT_LIMIT.
#include <lz4.h>
#include <lz4hc.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/audio.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/pod.h"
#include "engine/pod_chunk.h"
#include "engine/synth.h"
#include "engine/voxmap.h"

brel_save_item_func_t brel_save_item_func = nullptr;
brel_load_item_func_t brel_load_item_func = nullptr;

namespace {

constexpr uint32_t TAG_CPOD = cpod_tag("CPOD");
constexpr uint32_t TAG_CNOP = cpod_tag("CNOP");
constexpr uint32_t TAG_CBMP = cpod_tag("CBMP");
constexpr uint32_t TAG_CBMP_PACKED = cpod_tag("cBMP");
constexpr uint32_t TAG_CVMP = cpod_tag("CVMP");
constexpr uint32_t TAG_CVMP_PACKED = cpod_tag("cVMP");
constexpr uint32_t TAG_CPAL = cpod_tag("CPAL");
constexpr uint32_t TAG_CSND = cpod_tag("CSND");
constexpr uint32_t TAG_CFIL = cpod_tag("CFIL");
constexpr uint32_t TAG_CFIL_PACKED = cpod_tag("cFIL");
constexpr uint32_t TAG_CSYN = cpod_tag("CSYN");
constexpr uint32_t PACKED_BIT = 0x20;  // of the tag's first letter: "c" for "C"

// No LZ4 block unpacks to more than 255 times its length; a plain body is
// never longer than the data. An object claiming more than that (plus some
// slack for a file cut short) is a broken size field, not data: refusing it
// keeps a few garbage bytes from claiming hundreds of megabytes.
constexpr int64_t LZ4_MAX_RATIO = 255;
constexpr int64_t CLAIM_SLACK = int64_t{64} << 10;

constexpr int32_t HEADER_SIZE = 68;
constexpr int32_t HEADER_RESERVED = 28;
constexpr int32_t FILE_NAME_BYTES = 64;
constexpr int32_t SYNTH_STORED_NODES = 16;

// ---- Handle helpers ----

void put32(uint32_t v, cbuffer *h) { brel_fwrite_uint32(v, h); }
uint32_t get32(cbuffer *h) { return brel_fread_uint32(h); }
int32_t get_i32(cbuffer *h) { return brel_fread_int32(h); }

// Moves forward by n bytes, or to the end of the data when fewer are left.
void skip(cbuffer *h, int64_t n) {
  if (n <= 0) return;
  int64_t left = brel_bytes_left(h);
  if (n > left) n = left;
  while (n > 0) {
    int32_t step = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    brel_fseek(h, step, SEEK_CUR);
    n -= step;
  }
}

void write_zeros(int32_t n, cbuffer *h) { brel_fwrite(nullptr, 1, n, h); }

// Reads n bulk bytes into dest, plain or from one LZ4 block. A plain read
// past the end leaves the rest of dest as it was (zero in new objects).
void read_bulk(void *dest, int64_t n, bool packed, cbuffer *h) {
  int32_t count = static_cast<int32_t>(n);
  if (packed) brel_fread_lz4(dest, count, h);
  else brel_fread(dest, 1, count, h);
}

void write_bulk(const void *src, int64_t n, bool packed, cbuffer *h) {
  int32_t count = static_cast<int32_t>(n);
  if (packed) brel_fwrite_lz4(src, count, h);
  else brel_fwrite(src, 1, count, h);
}

// Sizes computed from outside fields are held at SIZE_CAP: far above any
// object the reader makes, and low enough that adding a few of them cannot
// overflow.
constexpr int64_t SIZE_CAP = int64_t{1} << 60;

// a * b for a, b >= 0, held at SIZE_CAP; 0 when either is not positive.
int64_t capped_product(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  if (a > SIZE_CAP / b) return SIZE_CAP;
  return a * b;
}

// Bytes of a bitmap's pixel block, as brel_create_bitmap sizes it (held at
// SIZE_CAP for sides no bitmap can have).
int64_t pixel_bytes(int32_t width, int32_t height, int32_t bpp) {
  return capped_product(int64_t{width} * bpp / 8, height);
}

int64_t voxel_bytes(const cvoxmap *m) { return int64_t{m->width} * m->height * m->depth; }

// Sample bytes a sound chunk carries, and the bytes a sound's buffer holds.
int64_t sample_bytes(int32_t samples, int32_t bits) {
  int64_t n = int64_t{samples} * bits / 8;
  return n > 0 ? n : 0;
}
int64_t held_sample_bytes(const csound *s) {
  int64_t n = int64_t{s->samples} * (s->bits / 8);
  return s->data && n > 0 ? n : 0;
}

// ---- Writing ----

// Closes a file that was written: false when some of its bytes did not reach
// the file (a full disk shows only when the stream's buffer is flushed).
bool close_written(cbuffer *file) {
  bool ok = file && !(file->mode == CBUFFER_STDIO && file->file &&
                      (std::fflush(file->file) != 0 || std::ferror(file->file)));
  brel_fclose(file);
  return ok;
}

void write_bitmap(const cbitmap *b, cbuffer *h) {
  bool packed = cconfig.pod_compression != 0;
  int64_t n = pixel_bytes(b->width, b->height, b->bpp);
  put32(packed ? TAG_CBMP_PACKED : TAG_CBMP, h);
  put32(static_cast<uint32_t>(20 + n), h);
  put32(b->width, h);
  put32(b->height, h);
  put32(b->bpp, h);
  put32(b->user, h);
  put32(0, h);
  write_bulk(b->pixels, n, packed, h);
}

void write_voxmap(const cvoxmap *m, cbuffer *h) {
  bool packed = cconfig.pod_compression != 0;
  int64_t n = voxel_bytes(m);
  put32(packed ? TAG_CVMP_PACKED : TAG_CVMP, h);
  put32(static_cast<uint32_t>(20 + n), h);
  put32(m->width, h);
  put32(m->height, h);
  put32(m->depth, h);
  put32(m->user, h);
  put32(0, h);
  write_bulk(m->voxels, n, packed, h);
}

void write_palette(const cpalette *p, cbuffer *h) {
  put32(TAG_CPAL, h);
  put32(sizeof p->rgb, h);
  brel_fwrite(p->rgb, 1, sizeof p->rgb, h);
}

void write_sound(csound *s, cbuffer *h) {
  int64_t n = sample_bytes(s->samples, s->bits);
  int64_t held = held_sample_bytes(s);
  if (held > n) held = n;
  put32(TAG_CSND, h);
  put32(static_cast<uint32_t>(24 + n), h);
  put32(s->samples, h);
  put32(s->bits, h);
  put32(s->freq, h);
  put32(s->channels, h);
  put32(0, h);
  put32(0, h);
  brel_fwrite(brel_sound_lock(s), 1, static_cast<int32_t>(held), h);
  write_zeros(static_cast<int32_t>(n - held), h);
  brel_sound_release(s);
}

void write_file(const cbuffer *f, cbuffer *h) {
  bool packed = cconfig.pod_compression != 0;
  // Only a memory buffer has bytes to store; a stdio handle stores its name.
  int32_t n = f->mode == CBUFFER_MEMORY && f->data && f->length > 0 ? f->length : 0;
  put32(packed ? TAG_CFIL_PACKED : TAG_CFIL, h);
  put32(0, h);
  put32(n, h);
  brel_fwrite(f->name, 1, FILE_NAME_BYTES, h);
  write_bulk(f->data, n, packed, h);
}

void write_synth(const csynth *s, cbuffer *h) {
  put32(TAG_CSYN, h);
  put32(0, h);
  put32(s->length, h);
  put32(s->seed, h);
  put32(1, h);  // chunk version
  put32(0, h);
  put32(SYNTH_STORED_NODES, h);
  for (int k = 0; k < SYNTH_STORED_NODES; k++) {
    const csynth_node &node = s->node[k];
    put32(node.kind, h);
    put32(node.waveform, h);
    put32(node.flags, h);
    put32(node.last, h);
    int32_t table = node.table_length < 0              ? 0
                    : node.table_length > CSYNTH_TABLE ? CSYNTH_TABLE
                                                       : node.table_length;
    put32(table, h);
    brel_fwrite(node.table, 1, table, h);
    put32(CSYNTH_INPUTS, h);
    for (const csynth_input &in : node.input) {
      put32(in.base, h);
      put32(in.source, h);
      put32(in.mode, h);
    }
  }
}

void write_item(int32_t type, void *item, cbuffer *h) {
  if (!item) return;
  switch (type) {
    case CPOD_BITMAP: write_bitmap(static_cast<const cbitmap *>(item), h); break;
    case CPOD_VOXMAP: write_voxmap(static_cast<const cvoxmap *>(item), h); break;
    case CPOD_PALETTE: write_palette(static_cast<const cpalette *>(item), h); break;
    case CPOD_SOUND: write_sound(static_cast<csound *>(item), h); break;
    case CPOD_SYNTH: write_synth(static_cast<const csynth *>(item), h); break;
    case CPOD_FILE: write_file(static_cast<const cbuffer *>(item), h); break;
    case CPOD_MODEL: cpod_write_model(static_cast<const cmodel *>(item), h); break;
    case CPOD_MATERIAL: cpod_write_material(static_cast<const cmaterial *>(item), h); break;
    case CPOD_ANIM: cpod_write_anim(static_cast<const canim *>(item), h); break;
    default: break;  // no chunk: plain pointers, memory blocks, nested pods, foreign kinds
  }
}

// ---- Reading ----

// Whether an object of `claim` bytes may be made from what the data holds.
bool plausible(int64_t claim, cbuffer *h) { return claim <= cpod_object_budget(h); }

// Whether an object may be made that takes `bulk` bytes of stored data and
// `tables` bytes of tables besides (a row or slice table per picture). The
// tables are held to the data through the bulk: every row of a picture the
// reader makes holds one stored byte at least.
bool plausible_object(int64_t bulk, int64_t tables, cbuffer *h) {
  return bulk + tables <= CPOD_OBJECT_LIMIT && plausible(bulk, h);
}

enum class chunk_result { read, bad };

chunk_result read_bitmap(cpod *pod, bool packed, cbuffer *h) {
  int32_t w = get_i32(h), ht = get_i32(h), bpp = get_i32(h);
  // A picture whose rows hold no byte (under 8 bits a row) holds nothing.
  if (ht <= 0 || int64_t{w} * bpp / 8 <= 0 || !plausible_object(pixel_bytes(w, ht, bpp), int64_t{8} * ht, h))
    return chunk_result::bad;
  cbitmap *b = brel_create_bitmap(w, ht, bpp);
  if (!b) return chunk_result::bad;
  b->user = get_i32(h);
  get32(h);
  read_bulk(b->pixels, pixel_bytes(w, ht, bpp), packed, h);
  cpod_add_item(pod, CPOD_BITMAP, b);
  return chunk_result::read;
}

chunk_result read_voxmap(cpod *pod, bool packed, cbuffer *h) {
  int32_t w = get_i32(h), ht = get_i32(h), d = get_i32(h);
  int64_t slice_bytes = static_cast<int64_t>(sizeof(cbitmap)) + 16 + int64_t{8} * ht;
  if (w > 0 && ht > 0 && d > 0 &&
      !plausible_object(capped_product(capped_product(w, ht), d), capped_product(slice_bytes, d), h))
    return chunk_result::bad;
  cvoxmap *m = brel_create_voxmap(w, ht, d);
  if (!m) return chunk_result::bad;
  m->user = get_i32(h);
  get32(h);
  read_bulk(m->voxels, voxel_bytes(m), packed, h);
  cpod_add_item(pod, CPOD_VOXMAP, m);
  return chunk_result::read;
}

chunk_result read_palette(cpod *pod, cbuffer *h) {
  cpalette *p = brel_create_palette();
  if (!p) return chunk_result::bad;
  brel_fread(p->rgb, 1, sizeof p->rgb, h);
  cpod_add_item(pod, CPOD_PALETTE, p);
  return chunk_result::read;
}

chunk_result read_sound(cpod *pod, uint32_t size, cbuffer *h) {
  int32_t samples = get_i32(h), bits = get_i32(h);
  csound *s = plausible(sample_bytes(samples, bits), h) ? brel_create_sound(samples, bits) : nullptr;
  if (!s) {
    skip(h, int64_t{size} - 8);
    return chunk_result::read;
  }
  int32_t freq = get_i32(h);
  s->freq = freq;
  s->channels = get_i32(h);
  get32(h);
  get32(h);
  // The buffer takes what it can hold; the rest of the stored samples is passed over.
  int64_t stored = sample_bytes(samples, bits);
  int64_t held = held_sample_bytes(s);
  if (held > stored) held = stored;
  brel_fread(brel_sound_lock(s), 1, static_cast<int32_t>(held), h);
  brel_sound_release(s);
  skip(h, stored - held);
  csound_set_frequency(s, freq);
  cpod_add_item(pod, CPOD_SOUND, s);
  return chunk_result::read;
}

chunk_result read_file(cpod *pod, bool packed, cbuffer *h) {
  uint32_t n = get32(h);
  cbuffer *f = plausible(n, h) ? brel_create_buffer(static_cast<int32_t>(n)) : nullptr;
  if (!f) return chunk_result::bad;
  cpod_add_item(pod, CPOD_FILE, f);
  brel_fread(f->name, 1, FILE_NAME_BYTES, h);
  f->name[FILE_NAME_BYTES - 1] = 0;
  read_bulk(f->data, n, packed, h);
  f->length = static_cast<int32_t>(n);
  return chunk_result::read;
}

void read_synth_node(csynth_node &node, cbuffer *h) {
  node.kind = get_i32(h);
  node.waveform = get_i32(h);
  node.flags = get_i32(h);
  node.last = get_i32(h);
  uint32_t table = get32(h);
  uint32_t kept = table > CSYNTH_TABLE ? CSYNTH_TABLE : table;
  node.table_length = static_cast<int32_t>(kept);
  brel_fread(node.table, 1, static_cast<int32_t>(kept), h);
  skip(h, int64_t{table} - kept);
  uint32_t inputs = get32(h);
  for (uint32_t i = 0; i < inputs && !brel_feof(h); i++) {
    csynth_input in{};
    in.base = get_i32(h);
    in.source = get_i32(h);
    in.mode = get_i32(h);
    if (i < CSYNTH_INPUTS) node.input[i] = in;
  }
}

chunk_result read_synth(cpod *pod, cbuffer *h) {
  csynth *s = brel_create_synth(0);
  if (!s) return chunk_result::bad;
  cpod_add_item(pod, CPOD_SYNTH, s);
  std::memset(s, 0, sizeof *s);
  s->length = get_i32(h);
  s->seed = get_i32(h);
  uint32_t version = get32(h);
  get32(h);
  if (version == 0) s->length /= 2;
  // Nodes beyond the record's are read and dropped.
  uint32_t nodes = get32(h);
  for (uint32_t k = 0; k < nodes && !brel_feof(h); k++) {
    csynth_node spare{};
    read_synth_node(k < CSYNTH_NODES ? s->node[k] : spare, h);
  }
  return chunk_result::read;
}

}  // namespace

int64_t cpod_object_budget(cbuffer *handle) {
  const int64_t claim = brel_bytes_left(handle) * LZ4_MAX_RATIO + CLAIM_SLACK;
  return claim < CPOD_OBJECT_LIMIT ? claim : CPOD_OBJECT_LIMIT;
}

// ---- Packed bulk data ----

int32_t brel_fwrite_lz4(const void *data, int32_t n, cbuffer *handle) {
  if (n < 0) n = 0;
  int bound = LZ4_compressBound(n);
  char *block = bound > 0 ? static_cast<char *>(brel_malloc(static_cast<uint32_t>(bound))) : nullptr;
  int32_t packed = 0;
  const char nothing = 0;
  if (!data && n == 0) data = &nothing;
  if (block && data)
    packed = LZ4_compress_HC(static_cast<const char *>(data), block, n, bound, LZ4HC_CLEVEL_DEFAULT);
  brel_fwrite_uint32(static_cast<uint32_t>(packed), handle);
  brel_fwrite(block, 1, packed, handle);
  brel_free(block);
  return packed;
}

int32_t brel_fread_lz4(void *dest, int32_t n, cbuffer *handle) {
  if (!handle) return -1;
  uint32_t p = brel_fread_uint32(handle);
  // A block longer than the data left is cut there; LZ4 then reports it broken.
  int64_t available = brel_bytes_left(handle);
  int64_t take = p < available ? p : available;
  if (take > INT32_MAX) take = INT32_MAX;
  char *block = static_cast<char *>(brel_malloc(static_cast<uint32_t>(take)));
  if (!block) return -1;
  int32_t got = brel_fread(block, 1, static_cast<int32_t>(take), handle);
  char spare;
  if (!dest || n < 0) n = 0;
  int32_t result = LZ4_decompress_safe(block, dest ? static_cast<char *>(dest) : &spare, got, n);
  brel_free(block);
  return result;
}

// ---- Pods ----

int brel_save_pod_file(const char *name, cpod *pod, cbuffer *handle) {
  (void)name;
  if (!handle) return 1;
  if (!pod) {
    put32(TAG_CNOP, handle);
    put32(0, handle);
    return 0;
  }
  put32(TAG_CPOD, handle);
  put32(HEADER_SIZE, handle);
  put32(1, handle);  // version
  brel_fwrite(pod->name, 1, sizeof pod->name, handle);
  put32(pod->items, handle);
  write_zeros(HEADER_RESERVED, handle);
  for (int32_t i = 0; i < pod->items; i++) {
    if (pod->item_type[i] >= CPOD_USER && brel_save_item_func) brel_save_item_func(handle, pod, i);
    write_item(pod->item_type[i], pod->item_ptr[i], handle);
  }
  return 0;
}

cpod *brel_load_pod_file(const char *name, cbuffer *handle) {
  (void)name;
  if (!handle) return nullptr;
  cpod *pod = brel_create_pod(0);
  if (!pod) return nullptr;
  for (bool first = true;; first = false) {
    if (brel_feof(handle)) break;
    uint32_t tag = get32(handle);
    if (tag == 0) break;
    uint32_t size = get32(handle);
    if (first) {
      if (tag != TAG_CPOD) {
        brel_destroy_pod(pod);
        return nullptr;
      }
      get32(handle);  // version
      brel_fread(pod->name, 1, sizeof pod->name, handle);
      pod->name[sizeof pod->name - 1] = 0;
      get32(handle);  // item count
      skip(handle, HEADER_RESERVED);
      continue;
    }
    if (tag == TAG_CPOD || tag == TAG_CNOP) {
      brel_fseek(handle, -8, SEEK_CUR);
      break;
    }
    bool packed = (tag & PACKED_BIT) != 0;
    chunk_result r = chunk_result::read;
    switch (tag) {
      case TAG_CBMP:
      case TAG_CBMP_PACKED: r = read_bitmap(pod, packed, handle); break;
      case TAG_CVMP:
      case TAG_CVMP_PACKED: r = read_voxmap(pod, packed, handle); break;
      case TAG_CPAL: r = read_palette(pod, handle); break;
      case TAG_CSND: r = read_sound(pod, size, handle); break;
      case TAG_CFIL:
      case TAG_CFIL_PACKED: r = read_file(pod, packed, handle); break;
      case TAG_CSYN: r = read_synth(pod, handle); break;
      case cpod_tag("CMOD"): r = cpod_read_model(pod, handle) ? chunk_result::read : chunk_result::bad; break;
      case cpod_tag("CMAT"):
        r = cpod_read_material(pod, handle) ? chunk_result::read : chunk_result::bad;
        break;
      case cpod_tag("CANI"): r = cpod_read_anim(pod, handle) ? chunk_result::read : chunk_result::bad; break;
      default:
        if (brel_load_item_func && brel_load_item_func(handle, pod, tag) == 0) break;
        brel_debug("brel_load_pod_file: Unknown Chunk!\n");
        skip(handle, size);
        break;
    }
    // An object that cannot be made leaves no way to find the chunk's end:
    // the pod ends there.
    if (r == chunk_result::bad) {
      brel_debug("brel_load_pod_file: Bad Chunk!\n");
      break;
    }
  }
  if (pod->items == 0) {
    brel_destroy_pod(pod);
    return nullptr;
  }
  return pod;
}

int brel_save_pod(const char *path, cpod *pod) {
  cbuffer *handle = path ? brel_fopen(path, "wb") : nullptr;
  int result = handle ? brel_save_pod_file(path, pod, handle) : 1;
  if (!close_written(handle)) result = 1;
  brel_debugf("brel_save_pod: %s %d \n", path ? path : "", result);
  return result;
}

cpod *brel_load_pod(const char *path) {
  cbuffer *handle = path ? brel_fopen(path, "rb") : nullptr;
  if (!handle) {
    brel_debugf("brel_load_pod: %s %s \n", path ? path : "", "failed");
    return nullptr;
  }
  cpod *pod = brel_load_pod_file(path, handle);
  brel_fclose(handle);
  brel_debugf("brel_load_pod: %s %s \n", path, pod ? "ok" : "failed");
  return pod;
}

// ---- Pod sets ----

int brel_save_pod_set(const char *path, cpod_set set) {
  cbuffer *handle = path ? brel_fopen(path, "wb") : nullptr;
  if (!handle) return 1;
  int result = 0;
  for (int i = 0; i < CPOD_SET_SIZE; i++) result = brel_save_pod_file(path, set[i], handle);
  if (!close_written(handle)) result = 1;
  return result;
}

namespace {

void load_set(cbuffer *handle, const char *name, cpod_set set) {
  for (int i = 0; i < CPOD_SET_SIZE; i++) set[i] = brel_load_pod_file(name, handle);
}

}  // namespace

int brel_load_pod_set(const char *path, cpod_set set) {
  cpod_set_init(set);
  cbuffer *handle = path ? brel_fopen(path, "rb") : nullptr;
  if (!handle) return 1;
  brel_debugf("brel_load_pod_set: %s ", path);
  load_set(handle, path, set);
  brel_fclose(handle);
  brel_debug("ok\n");
  return 0;
}

int brel_load_pod_set_from_memory(void *data, int32_t length, cpod_set set) {
  cbuffer *handle = brel_fopen_memory(data, length);
  brel_debugf("brel_load_pod_set_from_memory  len %d ", length);
  load_set(handle, "MEM_POD", set);
  brel_fclose(handle);
  brel_debug("ok\n");
  return 0;
}

int brel_load_pod_set_from_text_file(const char *path, cpod_set set) {
  cbuffer *handle = path ? brel_fopen(path, "r") : nullptr;
  if (!handle) return 1;
  cpod_set_init(set);
  char line[256];
  while (brel_fgets(line, 255, handle)) {
    // The length is the line's as the reader gives it: a stdio line keeps its
    // line feed, a line of the virtual disk comes without one.
    if (line[0] == '/' || std::strlen(line) < 4) continue;
    line[std::strcspn(line, "\r\n")] = 0;
    int index = -1;
    char file[256];
    if (std::sscanf(line, "%d %255s", &index, file) != 2 || index < 0 || index >= CPOD_SET_SIZE) continue;
    // A later line for the same entry replaces the earlier pod.
    brel_destroy_pod(set[index]);
    set[index] = brel_load_pod(file);
  }
  brel_fclose(handle);
  return 0;
}

void brel_set_load_item_func(brel_load_item_func_t hook) { brel_load_item_func = hook; }
void brel_set_save_item_func(brel_save_item_func_t hook) { brel_save_item_func = hook; }
