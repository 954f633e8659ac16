// The pod file format: the chunk writer and reader, LZ4-packed bodies, pods
// to and from paths, and pod sets.
//
// The reader takes outside data: every count it reads is checked against
// what can be made (each block within the guarded allocator's limit) and the
// host memory of the whole object against what the data still holds and
// what the pod's one budget has left (cpod_object_budget), so a truncated
// or garbage pod gives fewer or partly zero items, or none, never a write
// outside an object nor objects of more than 255 host bytes a byte of the
// pod in all (and one more for the stored forms of the pods its items hold,
// cpod_read_nested). The writer writes only what the reader makes again: it
// refuses a pod holding an object the reader would refuse, and writes a
// picture plain where its packed form would be refused.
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

constexpr int32_t HEADER_SIZE = 68;
constexpr int32_t HEADER_RESERVED = 28;
constexpr int32_t FILE_NAME_BYTES = 64;
constexpr int32_t SYNTH_STORED_NODES = 16;

// ---- Handle helpers ----

uint32_t get32(cbuffer *h) { return brel_fread_uint32(h); }
int32_t get_i32(cbuffer *h) { return brel_fread_int32(h); }

// Moves forward by n bytes, or to the end of the data when fewer are left
// (those missing count as a short read).
void skip(cbuffer *h, int64_t n) {
  if (n <= 0) return;
  int64_t left = brel_bytes_left(h);
  if (n > left) {
    brel_count_bytes_short(n - left);
    n = left;
  }
  while (n > 0) {
    int32_t step = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    brel_fseek(h, step, SEEK_CUR);
    n -= step;
  }
}

// Reads n bulk bytes into dest, plain or from one LZ4 block. A plain read
// past the end leaves the rest of dest as it was (zero in new objects). n is
// the size of a block the reader made, so within the allocator's limit.
void read_bulk(void *dest, int64_t n, bool packed, cbuffer *h) {
  int32_t count = static_cast<int32_t>(n);
  if (packed) brel_fread_lz4(dest, count, h);
  else brel_fread(dest, 1, count, h);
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

// The largest block a creator makes that brel_malloc adds its spare bytes to.
constexpr int64_t BLOCK_MAX = int64_t{ALLOC_LIMIT} - ALLOC_SPARE;
constexpr int64_t BLOCK = sizeof(alloc_header);

// Bytes of a bitmap's pixel block, as brel_create_bitmap sizes it (held at
// SIZE_CAP for sides no bitmap can have).
int64_t pixel_bytes(int32_t width, int32_t height, int32_t bpp) {
  return capped_product(int64_t{width} * bpp / 8, height);
}

// Whether brel_create_bitmap makes a bitmap of these sides whose rows hold
// a byte at least (a picture of emptier rows holds nothing).
bool bitmap_can_be_made(int32_t w, int32_t h, int32_t bpp) {
  return w > 0 && h > 0 && int64_t{w} * bpp / 8 > 0 && pixel_bytes(w, h, bpp) <= BLOCK_MAX &&
         static_cast<int64_t>(sizeof(cbitmap)) + int64_t{8} * h <= ALLOC_LIMIT;
}

// Host bytes of a bitmap the reader makes: its pixels and a row pointer a row.
int64_t bitmap_host_bytes(int32_t w, int32_t h, int32_t bpp) {
  return pixel_bytes(w, h, bpp) + int64_t{8} * (h > 0 ? h : 0);
}

int64_t voxel_bytes(int32_t w, int32_t h, int32_t d) { return capped_product(capped_product(w, h), d); }

// Whether brel_create_voxmap makes a voxel map of these sides.
bool voxmap_can_be_made(int32_t w, int32_t h, int32_t d) {
  return w > 0 && h > 0 && d > 0 && voxel_bytes(w, h, d) <= BLOCK_MAX &&
         static_cast<int64_t>(sizeof(cvoxmap)) + int64_t{8} * d <= ALLOC_LIMIT &&
         static_cast<int64_t>(sizeof(cbitmap)) + int64_t{8} * h <= ALLOC_LIMIT;
}

// Host bytes of a voxel map the reader makes: its voxels, a slice pointer a
// slice, and a slice record (a block of its own) with a row pointer a row.
int64_t voxmap_host_bytes(int32_t w, int32_t h, int32_t d) {
  if (w <= 0 || h <= 0 || d <= 0) return 0;
  const int64_t slice = static_cast<int64_t>(sizeof(cbitmap)) + BLOCK + int64_t{8} * h;
  return voxel_bytes(w, h, d) + int64_t{8} * d + capped_product(slice, d);
}

// Sample bytes a sound chunk carries, and the bytes a sound's buffer holds.
int64_t sample_bytes(int32_t samples, int32_t bits) {
  int64_t n = int64_t{samples} * bits / 8;
  return n > 0 ? n : 0;
}
int64_t held_sample_bytes(const csound *s) {
  int64_t n = int64_t{s->samples} * (s->bits / 8);
  return s->data && n > 0 ? n : 0;
}

// The data bytes a file item stores: only a memory buffer has bytes to
// store; a stdio handle stores its name.
int64_t stored_file_bytes(const cbuffer *f) {
  return f->mode == CBUFFER_MEMORY && f->data && f->length > 0 ? f->length : 0;
}

// ---- Writing ----

// The packed form of some bytes: one LZ4 block from the guarded allocator.
struct lz4_block {
  char *bytes = nullptr;
  int32_t length = 0;
  lz4_block() = default;
  lz4_block(const lz4_block &) = delete;
  lz4_block &operator=(const lz4_block &) = delete;
  ~lz4_block() { brel_free(bytes); }
};

// Packs n bytes into block; false when they cannot be packed (more than LZ4
// takes, or a worst-case block beyond the allocator's limit).
bool pack(const void *data, int64_t n, lz4_block &block) {
  if (n < 0 || n > LZ4_MAX_INPUT_SIZE) return false;
  const int bound = LZ4_compressBound(static_cast<int>(n));
  if (bound <= 0 || bound > BLOCK_MAX) return false;
  block.bytes = static_cast<char *>(brel_malloc(static_cast<uint32_t>(bound)));
  const char nothing = 0;
  if (!data && n == 0) data = &nothing;
  if (!block.bytes || !data) return false;
  block.length = LZ4_compress_HC(static_cast<const char *>(data), block.bytes, static_cast<int>(n), bound,
                                 LZ4HC_CLEVEL_DEFAULT);
  return block.length > 0;
}

void write_block(const lz4_block &block, cpod_out &out) {
  out.u32(static_cast<uint32_t>(block.length));
  out.put(block.bytes, block.length);
}

// Closes a file that was written: false when some of its bytes did not reach
// the file (a full disk shows only when the stream's buffer is flushed).
bool close_written(cbuffer *file) {
  bool ok = file && !(file->mode == CBUFFER_STDIO && file->file &&
                      (std::fflush(file->file) != 0 || std::ferror(file->file)));
  brel_fclose(file);
  return ok;
}

// A bitmap or voxel map chunk: tag, size, three sides, the user word, a
// reserved word, the bulk. Packed while pod_compression is set, unless the
// packed bulk is too short for the reader to make an object of `host` bytes
// from it (a tall, narrow picture of one colour) or cannot be packed: then
// plain, which every picture the reader makes fits.
void write_picture(uint32_t tag, const int32_t (&sides)[3], int32_t user, const void *bulk, int64_t n,
                   int64_t host, cpod_out &out) {
  lz4_block block;
  // The pod's objects share one budget of 255 times the pod's bytes: a
  // picture packed takes at most 255 host bytes a byte of its own chunk
  // (tag, size, sides, the two words, the block's length and the block), so
  // that however many of them a pod holds, its reader makes them all.
  const bool packed = cconfig.pod_compression != 0 && pack(bulk, n, block) &&
                      host <= cpod_budget_for(32 + int64_t{block.length}) - cpod_budget_for(0);
  out.u32(packed ? tag | PACKED_BIT : tag);
  out.u32(static_cast<uint32_t>(20 + n));
  for (int32_t side : sides) out.u32(static_cast<uint32_t>(side));
  out.u32(static_cast<uint32_t>(user));
  out.u32(0);
  if (packed) write_block(block, out);
  else out.put(bulk, n);
}

void write_bitmap(const cbitmap *b, cpod_out &out) {
  write_picture(TAG_CBMP, {b->width, b->height, b->bpp}, b->user, b->pixels,
                pixel_bytes(b->width, b->height, b->bpp), bitmap_host_bytes(b->width, b->height, b->bpp),
                out);
}

void write_voxmap(const cvoxmap *m, cpod_out &out) {
  write_picture(TAG_CVMP, {m->width, m->height, m->depth}, m->user, m->voxels,
                voxel_bytes(m->width, m->height, m->depth), voxmap_host_bytes(m->width, m->height, m->depth),
                out);
}

void write_palette(const cpalette *p, cpod_out &out) {
  out.u32(TAG_CPAL);
  out.u32(sizeof p->rgb);
  out.put(p->rgb, sizeof p->rgb);
}

void write_sound(csound *s, cpod_out &out) {
  int64_t n = sample_bytes(s->samples, s->bits);
  int64_t held = held_sample_bytes(s);
  if (held > n) held = n;
  out.u32(TAG_CSND);
  out.u32(static_cast<uint32_t>(24 + n));
  out.u32(static_cast<uint32_t>(s->samples));
  out.u32(static_cast<uint32_t>(s->bits));
  out.u32(static_cast<uint32_t>(s->freq));
  out.u32(static_cast<uint32_t>(s->channels));
  out.u32(0);
  out.u32(0);
  out.put(brel_sound_lock(s), held);
  out.put(nullptr, n - held);
  brel_sound_release(s);
}

// Packed while pod_compression is set and the bytes can be packed; plain
// otherwise.
void write_file(const cbuffer *f, cpod_out &out) {
  int64_t n = stored_file_bytes(f);
  lz4_block block;
  const bool packed = cconfig.pod_compression != 0 && pack(f->data, n, block);
  out.u32(packed ? TAG_CFIL_PACKED : TAG_CFIL);
  out.u32(0);
  out.u32(static_cast<uint32_t>(n));
  out.put(f->name, FILE_NAME_BYTES);
  if (packed) write_block(block, out);
  else out.put(f->data, n);
}

void write_synth(const csynth *s, cpod_out &out) {
  out.u32(TAG_CSYN);
  out.u32(0);
  out.u32(static_cast<uint32_t>(s->length));
  out.u32(static_cast<uint32_t>(s->seed));
  out.u32(1);  // chunk version
  out.u32(0);
  out.u32(SYNTH_STORED_NODES);
  for (int k = 0; k < SYNTH_STORED_NODES; k++) {
    const csynth_node &node = s->node[k];
    out.u32(static_cast<uint32_t>(node.kind));
    out.u32(static_cast<uint32_t>(node.waveform));
    out.u32(static_cast<uint32_t>(node.flags));
    out.u32(static_cast<uint32_t>(node.last));
    int32_t table = node.table_length < 0              ? 0
                    : node.table_length > CSYNTH_TABLE ? CSYNTH_TABLE
                                                       : node.table_length;
    out.u32(static_cast<uint32_t>(table));
    out.put(node.table, table);
    out.u32(CSYNTH_INPUTS);
    for (const csynth_input &in : node.input) {
      out.u32(static_cast<uint32_t>(in.base));
      out.u32(static_cast<uint32_t>(in.source));
      out.u32(static_cast<uint32_t>(in.mode));
    }
  }
}

// Whether the reader makes the item again from the chunk written for it.
// Kinds that write no chunk, palettes and synthesisers always pass.
bool item_readable(int32_t type, const void *item) {
  if (!item) return true;
  switch (type) {
    case CPOD_BITMAP: {
      const cbitmap *b = static_cast<const cbitmap *>(item);
      return bitmap_can_be_made(b->width, b->height, b->bpp) && b->pixels;
    }
    case CPOD_VOXMAP: {
      const cvoxmap *m = static_cast<const cvoxmap *>(item);
      return voxmap_can_be_made(m->width, m->height, m->depth) && m->voxels;
    }
    case CPOD_SOUND: {
      const csound *s = static_cast<const csound *>(item);
      return sample_bytes(s->samples, s->bits) <= BLOCK_MAX;
    }
    case CPOD_FILE: {
      const cbuffer *f = static_cast<const cbuffer *>(item);
      return f->mode != CBUFFER_MEMORY || f->length <= CPOD_FILE_MAX;
    }
    case CPOD_MODEL: return cpod_model_readable(static_cast<const cmodel *>(item));
    case CPOD_ANIM: return cpod_anim_readable(static_cast<const canim *>(item));
    default: return true;
  }
}

void write_item(int32_t type, void *item, cpod_out &out) {
  if (!item) return;
  switch (type) {
    case CPOD_BITMAP: write_bitmap(static_cast<const cbitmap *>(item), out); break;
    case CPOD_VOXMAP: write_voxmap(static_cast<const cvoxmap *>(item), out); break;
    case CPOD_PALETTE: write_palette(static_cast<const cpalette *>(item), out); break;
    case CPOD_SOUND: write_sound(static_cast<csound *>(item), out); break;
    case CPOD_SYNTH: write_synth(static_cast<const csynth *>(item), out); break;
    case CPOD_FILE: write_file(static_cast<const cbuffer *>(item), out); break;
    case CPOD_MODEL: cpod_write_model(static_cast<const cmodel *>(item), out); break;
    case CPOD_MATERIAL: cpod_write_material(static_cast<const cmaterial *>(item), out); break;
    case CPOD_ANIM: cpod_write_anim(static_cast<const canim *>(item), out); break;
    default: break;  // no chunk: plain pointers, memory blocks, nested pods, foreign kinds
  }
}

// ---- Reading ----

// Whether an object of `claim` host bytes may be made from what the data
// holds; when it may, the bytes are taken from the pod's budget.
bool plausible(int64_t claim, cbuffer *h) { return cpod_claim_budget(claim, h); }

enum class chunk_result { read, bad };

chunk_result read_bitmap(cpod *pod, bool packed, cbuffer *h) {
  int32_t w = get_i32(h), ht = get_i32(h), bpp = get_i32(h);
  if (!bitmap_can_be_made(w, ht, bpp) || !plausible(bitmap_host_bytes(w, ht, bpp), h))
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
  if (!voxmap_can_be_made(w, ht, d) || !plausible(voxmap_host_bytes(w, ht, d), h)) return chunk_result::bad;
  cvoxmap *m = brel_create_voxmap(w, ht, d);
  if (!m) return chunk_result::bad;
  m->user = get_i32(h);
  get32(h);
  read_bulk(m->voxels, voxel_bytes(w, ht, d), packed, h);
  cpod_add_item(pod, CPOD_VOXMAP, m);
  return chunk_result::read;
}

chunk_result read_palette(cpod *pod, cbuffer *h) {
  cpalette *p = plausible(sizeof(cpalette), h) ? brel_create_palette() : nullptr;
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
  cbuffer *f = n <= CPOD_FILE_MAX && plausible(n, h) ? brel_create_buffer(static_cast<int32_t>(n)) : nullptr;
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
  csynth *s = plausible(sizeof(csynth), h) ? brel_create_synth(0) : nullptr;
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

// ---- Packed bulk data ----

int32_t brel_fwrite_lz4(const void *data, int32_t n, cbuffer *handle) {
  lz4_block block;
  pack(data, n < 0 ? 0 : n, block);
  cpod_out out{handle, false};
  write_block(block, out);
  return block.length;
}

int32_t brel_fread_lz4(void *dest, int32_t n, cbuffer *handle) {
  if (!handle) return -1;
  uint32_t p = brel_fread_uint32(handle);
  // A block longer than the data left is cut there; LZ4 then reports it broken.
  int64_t available = brel_bytes_left(handle);
  int64_t take = p < available ? p : available;
  brel_count_bytes_short(p - take);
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
  cpod_out out{handle, false};
  if (!pod) {
    out.u32(TAG_CNOP);
    out.u32(0);
    return out.failed ? 1 : 0;
  }
  // Whatever the writer writes, its reader reads back: a pod holding an
  // object the reader would not make again is refused before anything of it
  // is written.
  for (int32_t i = 0; i < pod->items; i++)
    if (!item_readable(pod->item_type[i], pod->item_ptr[i])) return 1;
  out.u32(TAG_CPOD);
  out.u32(HEADER_SIZE);
  out.u32(1);  // version
  out.put(pod->name, sizeof pod->name);
  out.u32(static_cast<uint32_t>(pod->items));
  out.put(nullptr, HEADER_RESERVED);
  for (int32_t i = 0; i < pod->items && !out.failed; i++) {
    if (pod->item_type[i] >= CPOD_USER && brel_save_item_func) {
      brel_save_item_func(handle, pod, i);
      // The hook may have changed the slot into a kind that has a chunk.
      if (!item_readable(pod->item_type[i], pod->item_ptr[i])) return 1;
    }
    write_item(pod->item_type[i], pod->item_ptr[i], out);
  }
  return out.failed ? 1 : 0;
}

cpod *brel_load_pod_file(const char *name, cbuffer *handle) {
  (void)name;
  return cpod_read_file(handle, nullptr);
}

cpod *cpod_read_file(cbuffer *handle, cpod_read_end *end) {
  cpod_read_end ended{};
  if (!end) end = &ended;
  *end = cpod_read_end{};
  end->cut_item = -1;
  // The read ends at the chunk that begins `at` bytes in, for that reason.
  const auto ends_at = [end](cpod_end_kind kind, uint32_t tag, int64_t at) {
    end->kind = kind;
    end->tag = tag;
    end->at = at;
  };
  if (!handle) {
    end->kind = CPOD_END_NO_POD;
    return nullptr;
  }
  const int64_t length = brel_bytes_left(handle);
  end->length = length;
  // The pod's objects share one budget, from the bytes of its data, unless
  // one is open already (a set's, or a parent pod's, which it shares); a
  // scope opened without a figure takes this pod's.
  cpod_budget_scope budget(length);
  cpod *pod = brel_create_pod(0);
  if (!pod) return nullptr;
  // The chunk that began at `at` asked for bytes past the end of the data
  // when reads came short since `short_before`: the first such is where the
  // data ran out.
  const auto note_cut = [end, pod](int64_t at, uint32_t tag, int32_t items_before, int64_t short_before) {
    const int64_t missing = brel_bytes_short() - short_before;
    if (missing <= 0 || end->missing > 0) return;
    end->missing = missing;
    end->cut_at = at;
    end->cut_tag = tag;
    end->cut_item = pod->items > items_before ? pod->items - 1 : -1;
  };
  for (bool first = true;; first = false) {
    // A read that failed goes on to the tag, which it reads as 0: the pod
    // then ends without passing for one read whole.
    if (brel_feof(handle) && !brel_ferror(handle)) break;
    const int64_t at = length - brel_bytes_left(handle);
    const int64_t short_before = brel_bytes_short();
    const int32_t items_before = pod->items;
    uint32_t tag = get32(handle);
    if (brel_bytes_short() > short_before) {
      // The data ends inside a tag. A stdio read finds the end so after the
      // last chunk; data that ends a few bytes into a tag was cut there, or
      // holds no pod when that is the first.
      if (at < length) {
        if (first) {
          ends_at(CPOD_END_NO_POD, tag, at);
        } else {
          note_cut(at, tag, items_before, short_before);
          // What there is of the tag names no chunk the reader knows.
          if (tag != 0) brel_debug("brel_load_pod_file: Unknown Chunk!\n");
        }
      }
      break;
    }
    if (tag == 0) {
      // Data after a zero tag is not read, and data that begins with one
      // holds no pod.
      if (first) ends_at(CPOD_END_NO_POD, 0, at);
      else if (brel_bytes_left(handle) > 0) ends_at(CPOD_END_ZERO_TAG, 0, at);
      break;
    }
    uint32_t size = get32(handle);
    if (first) {
      if (tag != TAG_CPOD) {
        ends_at(CPOD_END_NO_POD, tag, at);
        brel_destroy_pod(pod);
        return nullptr;
      }
      get32(handle);  // version
      brel_fread(pod->name, 1, sizeof pod->name, handle);
      pod->name[sizeof pod->name - 1] = 0;
      end->counted = get32(handle);
      skip(handle, HEADER_RESERVED);
      note_cut(at, tag, items_before, short_before);
      continue;
    }
    if (tag == TAG_CPOD || tag == TAG_CNOP) {
      brel_fseek(handle, -8, SEEK_CUR);
      ends_at(CPOD_END_NEXT_POD, tag, at);
      break;
    }
    bool packed = (tag & PACKED_BIT) != 0;
    chunk_result r = chunk_result::read;
    cpod_take_budget_refusal();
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
    end->chunks++;
    note_cut(at, tag, items_before, short_before);
    // An object that cannot be made leaves no way to find the chunk's end:
    // the pod ends there.
    if (r == chunk_result::bad) {
      brel_debug("brel_load_pod_file: Bad Chunk!\n");
      ends_at(cpod_take_budget_refusal() ? CPOD_END_BUDGET : CPOD_END_BROKEN, tag, at);
      break;
    }
  }
  end->items = pod->items;
  if (end->kind == CPOD_END_WHOLE) end->at = length;
  if (pod->items == 0) {
    brel_destroy_pod(pod);
    return nullptr;
  }
  return pod;
}

cpod *cpod_read_nested(cbuffer *item, cpod_read_end *end) {
  if (!item) return cpod_read_file(nullptr, end);
  item->position = 0;
  // Only a memory item that holds a pod is its stored form: its bytes are
  // the ones the reader of its parent charged when it made the item.
  if (item->mode == CBUFFER_MEMORY && item->data && item->length >= 4 &&
      std::memcmp(item->data, "CPOD", 4) == 0)
    cpod_credit_budget(item->length);
  cpod *pod = cpod_read_file(item, end);
  item->position = 0;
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
  // An entry that is refused or falls short fails the set: the entries after
  // it would read back under the wrong indexes.
  int result = 0;
  for (int i = 0; i < CPOD_SET_SIZE && result == 0; i++) result = brel_save_pod_file(path, set[i], handle);
  if (!close_written(handle)) result = 1;
  return result;
}

namespace {

void load_set(cbuffer *handle, const char *name, cpod_set set) {
  cpod_budget_scope budget(brel_bytes_left(handle));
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
