// Extended Module files: the reader and the writer.
//
// The reader takes the whole file into memory (at most XM_MAX_FILE bytes)
// and walks it with a cursor that never moves past its end. What it
// promises about outside data:
//   - counts past the format's limits (more than 8 channels, 256 patterns,
//     128 instruments, 16 samples to an instrument) refuse the module;
//   - a pattern's packed block must lie within the file; its rows are
//     unpacked only as far as the block goes, and only the rows that block
//     can fill are allocated (each packed entry takes at least one byte);
//   - sample data is cut to the bytes the file holds, and loop points to the
//     sample; an instrument cut short by the end of the file ends the
//     reading, the instruments after it staying silent;
//   - so what a module holds in memory is a fixed part (at most 129
//     instrument and 256 pattern records) plus at most a few times its file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/brel.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "sound/xm.h"

namespace {

constexpr char XM_ID[] = "Extended Module: ";
constexpr int32_t XM_ID_LENGTH = 17;
constexpr int32_t XM_HEADER_SIZE = 276;        // from the header-size field to the end of the order table
constexpr int32_t XM_INSTRUMENT_HEADER = 263;  // instrument header with its sample fields
constexpr int32_t XM_INSTRUMENT_MINIMUM = 29;  // up to the sample count
constexpr int32_t XM_SAMPLE_HEADER = 40;
constexpr int32_t SILENT_SAMPLES = 1024;

// A read-only view of the file with a position that stays within it.
struct cursor {
  const uint8_t *data;
  size_t size;
  size_t pos;

  size_t left() const { return size - pos; }
  bool has(size_t n) const { return n <= left(); }
  void seek(size_t to) { pos = std::min(to, size); }
  void skip(size_t n) { seek(pos + std::min(n, left())); }
  // Missing bytes read as 0.
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return uint16_t(lo | u8() << 8);
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | uint32_t(u16()) << 16;
  }
  void bytes(void *dst, size_t n) {
    const size_t k = std::min(n, left());
    std::memcpy(dst, data + pos, k);
    std::memset(static_cast<uint8_t *>(dst) + k, 0, n - k);
    pos += k;
  }
};

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

bool same_id(const uint8_t *p) {
  for (int i = 0; i < XM_ID_LENGTH; i++) {
    const int a = p[i], b = uint8_t(XM_ID[i]);
    if (a != b && !(a >= 'A' && a <= 'Z' && a + 32 == b) && !(a >= 'a' && a <= 'z' && a - 32 == b))
      return false;
  }
  return true;
}

int16_t *new_samples(int32_t count) {
  return static_cast<int16_t *>(brel_malloc(uint32_t(count) * sizeof(int16_t)));
}

void make_silent_instrument(xm_instrument *inst) {
  std::memset(inst, 0, sizeof *inst);
  inst->bits = 16;
  inst->type = XM_16BIT;
  inst->length = SILENT_SAMPLES;
  inst->data = new_samples(SILENT_SAMPLES + 1);
  if (!inst->data) inst->length = 0;
}

// Unpacks one pattern's block into its cells; entries the block does not
// reach stay empty.
bool read_pattern(cursor &c, cxm *xm, xm_pattern *p) {
  const size_t start = c.pos;
  if (!c.has(9)) return false;
  const uint32_t header = c.u32();
  if (header != 9) brel_debugf("** brel_load_xm warning: pattern reader failure!\n");
  c.u8();  // packing type
  const int32_t rows = c.u16();
  const uint32_t packed = c.u16();
  if (header > 9) c.seek(start + std::min<size_t>(header, c.size - start));
  p->rows = rows == 0 ? 64 : std::min(rows, XM_MAX_ROWS);
  if (!c.has(packed)) return false;
  const int32_t channels = xm->channels;
  if (packed == 0) return true;
  p->stored_rows = std::min<int32_t>(p->rows, int32_t((packed + channels - 1) / channels));
  p->cells = static_cast<xm_cell *>(brel_calloc(uint32_t(p->stored_rows * channels) * sizeof(xm_cell)));
  if (!p->cells) return false;
  cursor block{c.data + c.pos, packed, 0};
  const int32_t entries = p->stored_rows * channels;
  for (int32_t e = 0; e < entries && block.left() > 0; e++) {
    xm_cell &cell = p->cells[e];
    const uint8_t b = block.u8();
    if (b & 0x80) {
      uint8_t *fields[5] = {&cell.note, &cell.instrument, &cell.volume, &cell.effect, &cell.param};
      for (int f = 0; f < 5; f++)
        if (b & (1 << f)) *fields[f] = block.u8();
    } else {
      cell.note = b;
      cell.instrument = block.u8();
      cell.volume = block.u8();
      cell.effect = block.u8();
      cell.param = block.u8();
    }
  }
  c.skip(packed);
  return true;
}

// The fields of the kept sample's 40-byte header.
void read_sample_header(const uint8_t *h, xm_instrument *inst, uint32_t *bytes) {
  *bytes = le32(h);
  inst->loop_start = int32_t(std::min<uint32_t>(le32(h + 4), 0x7FFFFFFF));
  inst->loop_length = int32_t(std::min<uint32_t>(le32(h + 8), 0x7FFFFFFF));
  inst->volume = std::min<int32_t>(h[12], 64);
  inst->finetune = int8_t(h[13]);
  inst->type = h[14];
  inst->panning = h[15];
  inst->relative_note = int8_t(h[16]);
  std::memcpy(inst->sample_name, h + 18, sizeof inst->sample_name);
}

// Decodes the delta-coded sample data (bytes of it in the file) into 16-bit
// samples and puts the loop within them.
bool read_sample_data(cursor &c, xm_instrument *inst, uint32_t bytes) {
  const bool wide = inst->type & XM_16BIT;
  const int32_t length = int32_t(wide ? bytes / 2 : bytes);
  inst->data = new_samples(length + 1);
  if (!inst->data) return false;
  inst->length = length;
  const uint8_t *p = c.data + c.pos;
  if (wide) {
    int16_t v = 0;
    for (int32_t i = 0; i < length; i++) inst->data[i] = v = int16_t(v + int16_t(le16(p + 2 * i)));
    inst->loop_start /= 2;
    inst->loop_length /= 2;
  } else {
    uint8_t v = 0;
    for (int32_t i = 0; i < length; i++) inst->data[i] = int16_t(uint16_t((v = uint8_t(v + p[i])) << 8));
  }
  inst->data[length] = length > 0 ? inst->data[0] : 0;
  inst->loop_start = std::min(inst->loop_start, length);
  inst->loop_length = std::min(inst->loop_length, length - inst->loop_start);
  inst->type |= XM_16BIT;
  inst->bits = 16;
  return true;
}

// One instrument from the cursor; false when the file ends inside it or
// lists more samples than the format allows (*refused).
bool read_instrument(cursor &c, xm_instrument *inst, bool *refused) {
  const size_t start = c.pos;
  if (!c.has(4)) return false;
  const uint32_t header_size = std::max<uint32_t>(le32(c.data + c.pos), XM_INSTRUMENT_MINIMUM);
  if (!c.has(header_size)) return false;
  uint8_t h[XM_INSTRUMENT_HEADER] = {};
  std::memcpy(h, c.data + c.pos, std::min<uint32_t>(header_size, XM_INSTRUMENT_HEADER));
  c.seek(start + header_size);

  std::memcpy(inst->name, h + 4, sizeof inst->name);
  const int32_t samples = le16(h + 27);
  if (samples > XM_MAX_SAMPLES) {
    *refused = true;
    return false;
  }
  for (int i = 0; i < 2 * XM_ENVELOPE_POINTS; i++) {
    inst->volume_envelope[i] = le16(h + 129 + 2 * i);
    inst->panning_envelope[i] = le16(h + 177 + 2 * i);
  }
  std::memcpy(inst->settings, h + 225, XM_SETTINGS);
  inst->fadeout = le16(h + 239);
  inst->bits = 16;
  inst->type = XM_16BIT;
  if (samples == 0) return true;

  // All sample headers come first, then the data of each in turn.
  const uint32_t sample_header = std::max<uint32_t>(le32(h + 29), XM_SAMPLE_HEADER);
  if (uint64_t(samples) * sample_header > c.left()) return false;
  uint32_t bytes[XM_MAX_SAMPLES] = {};
  for (int32_t s = 0; s < samples; s++) {
    uint8_t sh[XM_SAMPLE_HEADER];
    std::memcpy(sh, c.data + c.pos, XM_SAMPLE_HEADER);
    c.skip(sample_header);
    xm_instrument other{};
    read_sample_header(sh, s == 0 ? inst : &other, &bytes[s]);
  }
  inst->samples = 1;
  // Data past the end of the file is cut off.
  const uint32_t kept = uint32_t(std::min<size_t>(bytes[0], c.left()));
  if (!read_sample_data(c, inst, kept)) return false;
  for (int32_t s = 0; s < samples; s++) c.skip(bytes[s]);
  return true;
}

cxm *read_module(cursor &c) {
  if (!c.has(60 + 4) || !same_id(c.data + c.pos)) return nullptr;
  const size_t base = c.pos;
  cxm *xm = brel_create_xm();
  if (!xm) return nullptr;
  std::memcpy(xm->name, c.data + base + 17, sizeof xm->name);
  c.seek(base + 60);
  const uint32_t header_size = c.u32();
  bool ok = header_size >= 20 && c.has(header_size - 4);
  if (ok) {
    xm->song_length = std::min<int32_t>(c.u16(), XM_ORDERS);
    xm->restart = c.u16();
    xm->channels = c.u16();
    xm->patterns = c.u16();
    xm->instruments = c.u16();
    xm->flags = c.u16();
    xm->tempo = c.u16();
    xm->bpm = c.u16();
    c.bytes(xm->order, std::min<uint32_t>(header_size - 20, XM_ORDERS));
    c.seek(base + 60 + header_size);
    ok = xm->channels >= 1 && xm->channels <= XM_MAX_CHANNELS && xm->patterns <= XM_MAX_PATTERNS &&
         xm->instruments <= XM_MAX_INSTRUMENTS && uint64_t(xm->patterns) * 9 <= c.left();
  }
  if (ok) {
    xm->pattern =
        static_cast<xm_pattern *>(brel_calloc(uint32_t(std::max(xm->patterns, 1)) * sizeof(xm_pattern)));
    xm->instrument =
        static_cast<xm_instrument *>(brel_calloc(uint32_t(xm->instruments + 1) * sizeof(xm_instrument)));
    ok = xm->pattern && xm->instrument;
  }
  if (ok) {
    make_silent_instrument(&xm->instrument[0]);
    for (int32_t p = 0; p < xm->patterns && ok; p++) ok = read_pattern(c, xm, &xm->pattern[p]);
  }
  if (ok) {
    for (int32_t i = 1; i <= xm->instruments; i++) {
      bool refused = false;
      xm_instrument *inst = &xm->instrument[i];
      if (read_instrument(c, inst, &refused)) continue;
      if (refused) {
        ok = false;
      } else if (!inst->data) {
        // Cut short: this instrument and the ones after it stay silent.
        inst->samples = 0;
        inst->length = inst->loop_start = inst->loop_length = 0;
      }
      break;
    }
  }
  if (!ok) {
    brel_destroy_xm(xm);
    brel_free(xm);
    return nullptr;
  }
  return xm;
}

// ---- Writing ----

void put8(cbuffer *h, uint32_t v) { brel_fwrite_uint8(uint8_t(v), h); }
void put16(cbuffer *h, uint32_t v) { brel_fwrite_uint16(uint16_t(v), h); }
void put32(cbuffer *h, uint32_t v) { brel_fwrite_uint32(v, h); }
void put_text(cbuffer *h, const char *text, int32_t n) { brel_fwrite(text, 1, n, h); }
void put_zeros(cbuffer *h, int32_t n) {
  for (int32_t i = 0; i < n; i++) put8(h, 0);
}

void pack_pattern(const cxm *xm, int32_t p, std::vector<uint8_t> &out) {
  out.clear();
  for (int32_t r = 0; r < xm->pattern[p].rows; r++)
    for (int32_t ch = 0; ch < xm->channels; ch++) {
      const xm_cell &c = *xm_get_cell(xm, p, r, ch);
      const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
      uint8_t mask = 0;
      for (int f = 0; f < 5; f++)
        if (fields[f]) mask |= uint8_t(1 << f);
      if (mask == 31 && !(c.note & 0x80)) {
        out.insert(out.end(), fields, fields + 5);
      } else {
        out.push_back(uint8_t(0x80 | mask));
        for (int f = 0; f < 5; f++)
          if (fields[f]) out.push_back(fields[f]);
      }
    }
}

void write_instrument(const xm_instrument *inst, cbuffer *h) {
  const bool has_sample = inst->samples > 0 && inst->data;
  put32(h, XM_INSTRUMENT_HEADER);
  put_text(h, inst->name, sizeof inst->name);
  put8(h, 0);
  put16(h, has_sample ? 1 : 0);
  put32(h, XM_SAMPLE_HEADER);
  put_zeros(h, 96);
  for (uint16_t v : inst->volume_envelope) put16(h, v);
  for (uint16_t v : inst->panning_envelope) put16(h, v);
  brel_fwrite(inst->settings, 1, XM_SETTINGS, h);
  put16(h, uint32_t(inst->fadeout));
  put_zeros(h, 22);
  if (!has_sample) return;
  put32(h, uint32_t(inst->length) * 2);
  put32(h, uint32_t(inst->loop_start) * 2);
  put32(h, uint32_t(inst->loop_length) * 2);
  put8(h, uint32_t(inst->volume));
  put8(h, uint32_t(inst->finetune));
  put8(h, uint32_t(inst->type | XM_16BIT));
  put8(h, uint32_t(inst->panning));
  put8(h, uint32_t(inst->relative_note));
  put8(h, 0);
  put_text(h, inst->sample_name, sizeof inst->sample_name);
  int16_t previous = 0;
  for (int32_t i = 0; i < inst->length; i++) {
    put16(h, uint16_t(inst->data[i] - previous));
    previous = inst->data[i];
  }
}

}  // namespace

const xm_cell *xm_get_cell(const cxm *xm, int32_t pattern, int32_t row, int32_t channel) {
  static const xm_cell empty{};
  if (!xm || pattern < 0 || pattern >= xm->patterns || channel < 0 || channel >= xm->channels) return &empty;
  const xm_pattern &p = xm->pattern[pattern];
  if (!p.cells || row < 0 || row >= p.stored_rows) return &empty;
  return &p.cells[row * xm->channels + channel];
}

cxm *brel_create_xm() { return static_cast<cxm *>(brel_calloc(sizeof(cxm))); }

void brel_destroy_xm(cxm *xm) {
  if (!xm) return;
  if (xm->instrument) {
    for (int32_t i = 0; i <= xm->instruments; i++) brel_free(xm->instrument[i].data);
    brel_free(xm->instrument);
  }
  if (xm->pattern) {
    for (int32_t p = 0; p < xm->patterns; p++) brel_free(xm->pattern[p].cells);
    brel_free(xm->pattern);
  }
  xm->instrument = nullptr;
  xm->pattern = nullptr;
}

cxm *brel_load_xm(const char *path) {
  cbuffer *h = path ? brel_fopen(path, "rb") : nullptr;
  if (!h) {
    brel_debugf("could not open\n");
    return nullptr;
  }
  cxm *xm = brel_load_xm_from_file(h);
  brel_fclose(h);
  return xm;
}

cxm *brel_load_xm_from_file(cbuffer *handle) {
  if (!handle) return nullptr;
  std::vector<uint8_t> bytes;
  constexpr int32_t PIECE = 1 << 16;
  for (;;) {
    const size_t have = bytes.size();
    if (have > size_t(XM_MAX_FILE)) return nullptr;
    bytes.resize(have + PIECE);
    const int32_t got = brel_fread(bytes.data() + have, 1, PIECE, handle);
    bytes.resize(have + size_t(std::max(got, 0)));
    if (got < PIECE) break;
  }
  cursor c{bytes.data(), bytes.size(), 0};
  return read_module(c);
}

int brel_save_xm(const cxm *xm, const char *path) {
  cbuffer *h = path ? brel_fopen(path, "wb") : nullptr;
  if (!h) return 1;
  brel_save_xm_to_file(xm, h);
  bool ok = true;
  if (h->mode == CBUFFER_STDIO && h->file) ok = std::fflush(h->file) == 0 && !std::ferror(h->file);
  brel_fclose(h);
  return ok ? 0 : 1;
}

int brel_save_xm_to_file(const cxm *xm, cbuffer *h) {
  if (!xm || !h) return 0;
  put_text(h, XM_ID, XM_ID_LENGTH);
  put_text(h, xm->name, sizeof xm->name);
  put8(h, 0x1A);
  put_text(h, "MilkyTracker        ", 20);
  put16(h, 0x0104);
  put32(h, XM_HEADER_SIZE);
  const int32_t header[8] = {xm->song_length, xm->restart, xm->channels, xm->patterns,
                             xm->instruments, xm->flags,   xm->tempo,    xm->bpm};
  for (int32_t v : header) put16(h, uint32_t(v));
  brel_fwrite(xm->order, 1, XM_ORDERS, h);
  std::vector<uint8_t> packed;
  for (int32_t p = 0; p < xm->patterns; p++) {
    pack_pattern(xm, p, packed);
    put32(h, 9);
    put8(h, 0);
    put16(h, uint32_t(xm->pattern[p].rows));
    put16(h, uint32_t(packed.size()));
    brel_fwrite(packed.data(), 1, int32_t(packed.size()), h);
  }
  for (int32_t i = 1; i <= xm->instruments; i++) write_instrument(&xm->instrument[i], h);
  return 0;
}
