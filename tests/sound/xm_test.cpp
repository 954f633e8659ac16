// Tracker modules: the writer and reader against each other, the reader on
// a module written byte by byte by tools/make_xm.py and on crafted files,
// the player's first row against the arithmetic worked out by hand, its
// effects, and music handles on the mixer's module path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/mem.h"
#include "sound/xm.h"
#include "tests/sound/sound_support.h"

namespace {

// A module of the given shape: every cell empty, every instrument without
// a sample, tempo 6 at 125 BPM, orders 0, 1, 2, ... up to the pattern count.
cxm *new_module(int channels, int patterns, int rows, int instruments) {
  // The caller owns the result and releases it with free_module. Cells and instruments come from
  // brel_calloc, so whatever is not set here reads as zero, which is an empty cell or an
  // instrument without a sample.
  cxm *xm = brel_create_xm();
  std::strncpy(xm->name, "made in a test", sizeof xm->name);
  xm->channels = channels;
  xm->patterns = patterns;
  xm->instruments = instruments;
  xm->song_length = patterns;
  xm->tempo = 6;
  xm->bpm = 125;
  xm->flags = 1;
  for (int p = 0; p < patterns; p++) xm->order[p] = uint8_t(p);
  xm->pattern = static_cast<xm_pattern *>(brel_calloc(uint32_t(patterns) * sizeof(xm_pattern)));
  for (int p = 0; p < patterns; p++) {
    xm->pattern[p].rows = rows;
    // stored_rows is the number of rows the cell block really holds, while rows is how many are
    // played. A test may raise rows alone, and the rows beyond stored_rows then have no cells to
    // read.
    xm->pattern[p].stored_rows = rows;
    xm->pattern[p].cells = static_cast<xm_cell *>(brel_calloc(uint32_t(rows * channels) * sizeof(xm_cell)));
  }
  // Instruments are numbered from 1 in cells, so the array has one more record than the count;
  // record 0 belongs to no cell.
  xm->instrument =
      static_cast<xm_instrument *>(brel_calloc(uint32_t(instruments + 1) * sizeof(xm_instrument)));
  for (int i = 0; i <= instruments; i++) {
    xm->instrument[i].bits = 16;
    xm->instrument[i].type = XM_16BIT;
  }
  return xm;
}

void set_sample(xm_instrument &inst, const std::vector<int16_t> &samples, int loop_start, int loop_length,
                int type) {
  // Any earlier sample is freed first, so an instrument can be given a new one. Lengths and loop
  // points count samples, not bytes. The volume is reset to 64, so a caller that wants another
  // must set it after this call.
  brel_free(inst.data);
  inst.samples = 1;
  inst.length = int32_t(samples.size());
  inst.data = static_cast<int16_t *>(brel_malloc(uint32_t(samples.size() + 1) * 2));
  std::memcpy(inst.data, samples.data(), samples.size() * 2);
  // One slot past the end repeats the first sample, because interpolating at the last sample reads
  // its neighbour too. The allocation is one sample longer for this, and even an empty sample gets
  // the slot.
  inst.data[samples.size()] = samples.empty() ? 0 : samples[0];
  inst.loop_start = loop_start;
  inst.loop_length = loop_length;
  inst.type = type | XM_16BIT;
  inst.volume = 64;
}

xm_cell &cell(cxm *xm, int pattern, int row, int channel) {
  // Cells lie row by row with the channels side by side: in a module of 3 channels, row 5 channel
  // 2 is cell 17. Nothing checks the indices, so they must lie within the allocated rows.
  return xm->pattern[pattern].cells[row * xm->channels + channel];
}

void free_module(cxm *xm) {
  // brel_destroy_xm releases what the module holds but not the struct, so the struct is freed
  // second.
  brel_destroy_xm(xm);
  brel_free(xm);
}

std::string save(const cxm *xm) {
  cbuffer *out = brel_create_buffer(1024);
  EXPECT_EQ(brel_save_xm_to_file(xm, out), 0);
  // The bytes are copied out before the buffer is closed, as its data goes with it. The explicit
  // length keeps the zero bytes a module is full of.
  std::string bytes(reinterpret_cast<const char *>(out->data), size_t(out->length));
  brel_fclose(out);
  return bytes;
}

cxm *load(std::string bytes) {
  // The handle reads straight from this function's own copy of the bytes, which lives only until
  // the return, so the module must not keep pointers into it. The result is null when the reader
  // refuses the file; otherwise the caller frees it.
  cbuffer *h = brel_fopen_memory(bytes.data(), int32_t(bytes.size()));
  cxm *xm = brel_load_xm_from_file(h);
  brel_fclose(h);
  return xm;
}

std::string read_file(const std::string &path) {
  // A file that cannot be opened gives an empty string and no error, so callers must check for
  // that.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string small_module = KIRNA_BINARY_DIR "/tests/sound/small.xm";

// A module of two patterns and two instruments with envelopes, loops of
// both kinds and cells of every packing.
cxm *rich_module() {
  // Orders are 0, 1, 1, which makes the song longer than its pattern count; a reader or writer
  // that confused the two numbers would be noticed.
  cxm *xm = new_module(3, 2, 40, 2);
  xm->restart = 1;
  xm->order[2] = 1;
  xm->song_length = 3;
  cell(xm, 0, 0, 0) = {49, 1, 0x40, 4, 0x37};  // every field: a plain entry
  cell(xm, 0, 0, 2) = {61, 2, 0, 0, 0};        // packed
  // This is the last row of the pattern, so a reader that stops a row early loses it. Note 97 is
  // the key off.
  cell(xm, 0, 39, 1) = {97, 0, 0, 10, 0x0F};
  cell(xm, 1, 5, 2) = {0, 0, 0x20, 0, 0};
  xm_instrument &a = xm->instrument[1];
  std::strncpy(a.name, "lead", sizeof a.name);
  std::strncpy(a.sample_name, "lead sample", sizeof a.sample_name);
  // The XM format stores samples as differences. The step from 32767 to -32768 is -65535, which
  // must wrap to 1 in 16 bits and back again. The loop covers samples 2 to 6 and stops short of
  // the end, so loop length and sample length differ.
  set_sample(a, {0, 1000, -2000, 32767, -32768, 5, 6, 7}, 2, 5, XM_LOOP_FORWARD);
  a.finetune = -17;
  a.relative_note = 12;
  a.panning = 99;
  // This has to follow set_sample, which leaves the volume at 64.
  a.volume = 40;
  a.fadeout = 777;
  const uint8_t settings[XM_SETTINGS] = {3, 2, 1, 0, 2, 1, 0, 1, 7, 1, 2, 3, 4, 5};
  std::memcpy(a.settings, settings, sizeof settings);
  // The two envelopes get different values at every index, so swapping them or shifting one by a
  // place fails the comparison.
  for (int i = 0; i < 2 * XM_ENVELOPE_POINTS; i++) {
    a.volume_envelope[i] = uint16_t(i * 3);
    a.panning_envelope[i] = uint16_t(1000 + i);
  }
  xm_instrument &b = xm->instrument[2];
  std::strncpy(b.name, "bass", sizeof b.name);
  set_sample(b, {100, -100, 200, -200}, 0, 4, XM_LOOP_PINGPONG);
  b.relative_note = -5;
  return xm;
}

// A failed ASSERT leaves only this helper, not the test that called it. The loops take their
// bounds from the first module, and each instrument compared must have sample data, since data[0]
// is read even at length 0.
void expect_same_module(const cxm *a, const cxm *b) {
  EXPECT_EQ(std::memcmp(a->name, b->name, sizeof a->name), 0);
  EXPECT_EQ(a->song_length, b->song_length);
  EXPECT_EQ(a->restart, b->restart);
  EXPECT_EQ(a->channels, b->channels);
  EXPECT_EQ(a->patterns, b->patterns);
  EXPECT_EQ(a->instruments, b->instruments);
  EXPECT_EQ(a->flags, b->flags);
  EXPECT_EQ(a->tempo, b->tempo);
  EXPECT_EQ(a->bpm, b->bpm);
  EXPECT_EQ(std::memcmp(a->order, b->order, sizeof a->order), 0);
  for (int p = 0; p < a->patterns; p++) {
    ASSERT_EQ(a->pattern[p].rows, b->pattern[p].rows) << "pattern " << p;
    for (int r = 0; r < a->pattern[p].rows; r++)
      for (int ch = 0; ch < a->channels; ch++)
        ASSERT_EQ(std::memcmp(xm_get_cell(a, p, r, ch), xm_get_cell(b, p, r, ch), sizeof(xm_cell)), 0)
            << "pattern " << p << " row " << r << " channel " << ch;
  }
  // Record 0 is left out because the reader fills it with its own silent instrument, which a
  // module built by new_module lacks.
  for (int i = 1; i <= a->instruments; i++) {
    const xm_instrument &x = a->instrument[i], &y = b->instrument[i];
    SCOPED_TRACE("instrument " + std::to_string(i));
    EXPECT_EQ(std::memcmp(x.name, y.name, sizeof x.name), 0);
    EXPECT_EQ(std::memcmp(x.sample_name, y.sample_name, sizeof x.sample_name), 0);
    EXPECT_EQ(x.samples, y.samples);
    EXPECT_EQ(std::memcmp(x.volume_envelope, y.volume_envelope, sizeof x.volume_envelope), 0);
    EXPECT_EQ(std::memcmp(x.panning_envelope, y.panning_envelope, sizeof x.panning_envelope), 0);
    EXPECT_EQ(std::memcmp(x.settings, y.settings, sizeof x.settings), 0);
    EXPECT_EQ(x.fadeout, y.fadeout);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.loop_start, y.loop_start);
    EXPECT_EQ(x.loop_length, y.loop_length);
    EXPECT_EQ(x.volume, y.volume);
    EXPECT_EQ(x.finetune, y.finetune);
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.panning, y.panning);
    EXPECT_EQ(x.relative_note, y.relative_note);
    EXPECT_EQ(x.bits, y.bits);
    // The bound is inclusive so that the copy of the first sample after the last one is compared
    // too.
    for (int k = 0; k <= x.length; k++) ASSERT_EQ(x.data[k], y.data[k]) << "sample " << k;
  }
}

TEST(XmFile, WhatTheWriterWritesReadsBackFieldForField) {
  // The round trip is checked twice: field by field, then by writing the loaded module again. The
  // second check also covers bytes that no compared field shows.
  cxm *xm = rich_module();
  const std::string bytes = save(xm);
  EXPECT_EQ(bytes.compare(0, 17, "Extended Module: "), 0);
  // The 17-byte tag and the 20-byte module name place this marker at offset 37, with the 20-byte
  // tracker name straight after it.
  EXPECT_EQ(uint8_t(bytes[37]), 0x1A);
  EXPECT_EQ(bytes.substr(38, 20), "MilkyTracker        ");
  cxm *back = load(bytes);
  ASSERT_NE(back, nullptr);
  expect_same_module(xm, back);
  EXPECT_EQ(save(back), bytes) << "a module read back writes the same bytes";
  ASSERT_NE(back->instrument[0].data, nullptr);
  EXPECT_EQ(back->instrument[0].length, 1024) << "record 0 is the silent instrument";
  free_module(back);
  free_module(xm);
}

TEST(XmFile, AnEmptyPatternIsWrittenCellByCell) {
  cxm *xm = new_module(3, 2, 4, 0);
  cell(xm, 1, 3, 2) = {49, 1, 0, 0, 0};
  const std::string bytes = save(xm);
  // The patterns follow the 60-byte head, the 276-byte header and orders.
  const size_t first = 60 + 276;
  // The pattern header is 9 bytes, little-endian: its own length 9, packing type 0, 4 rows and 12
  // packed bytes, one for each of 4 x 3 cells. The count passed to std::string is needed because
  // the literal contains zeros.
  EXPECT_EQ(bytes.substr(first, 9), std::string("\x09\0\0\0\0\x04\0\x0c\0", 9));
  EXPECT_EQ(bytes.substr(first + 9, 12), std::string(12, '\x80')) << "one 0x80 for each empty cell";
  EXPECT_EQ(bytes.substr(first + 21, 9), std::string("\x09\0\0\0\0\x04\0\x0e\0", 9));
  // The second pattern starts 9 + 12 bytes after the first. Its last cell is 0x83, the packing
  // flag 0x80 plus 1 for a note and 2 for an instrument, then note 49 (0x31) and instrument 1, so
  // the block is 11 + 3 = 14 bytes.
  EXPECT_EQ(bytes.substr(first + 30, 14), std::string(11, '\x80') + "\x83\x31\x01");
  cxm *back = load(bytes);
  ASSERT_NE(back, nullptr);
  expect_same_module(xm, back);
  EXPECT_EQ(save(back), bytes);
  free_module(back);
  free_module(xm);
}

// The module written byte by byte by the script: what the header, the
// patterns and the instruments hold, 8-bit samples widened.
TEST(XmFile, TheScriptsModuleReadsAsWritten) {
  cxm *xm = brel_load_xm(small_module.c_str());
  ASSERT_NE(xm, nullptr) << small_module;
  EXPECT_STREQ(std::string(xm->name, 20).c_str(), "kirna test module");
  EXPECT_EQ(xm->song_length, 3);
  EXPECT_EQ(xm->restart, 1);
  EXPECT_EQ(xm->channels, 4);
  EXPECT_EQ(xm->order[0], 0);
  EXPECT_EQ(xm->order[1], 1);
  EXPECT_EQ(xm->order[2], 0);
  // A tick is 22050 x 5 / (2 x 125) = 441 samples, with 6 ticks to a row and 3 orders of 64 rows:
  // 508,032 samples. The restart order adds nothing to the length.
  EXPECT_EQ(brel_calculate_xm_length(xm), 441 * 6 * 64 * 3);
  const xm_cell *c = xm_get_cell(xm, 0, 24, 3);
  EXPECT_EQ(c->note, 56);
  EXPECT_EQ(c->instrument, 2);
  EXPECT_EQ(c->volume, 0x30);
  EXPECT_EQ(c->effect, 10);
  EXPECT_EQ(c->param, 2);
  const xm_instrument &ramp = xm->instrument[1], &square = xm->instrument[2];
  EXPECT_EQ(ramp.length, 64);
  EXPECT_EQ(ramp.loop_length, 64) << "16-bit loop lengths are halved to samples";
  EXPECT_EQ(ramp.data[63], -8192 + 256 * 63);
  EXPECT_EQ(ramp.data[64], ramp.data[0]) << "a copy of the first sample follows the last";
  EXPECT_EQ(square.length, 32);
  EXPECT_EQ(square.data[0], 64 << 8) << "8-bit samples are widened";
  EXPECT_EQ(square.data[16], -64 * 256);
  EXPECT_EQ(square.type & XM_16BIT, XM_16BIT);
  EXPECT_EQ(square.relative_note, 12);
  EXPECT_EQ(square.settings[XM_VOL_TYPE], 5);
  // Envelopes are tick and level pairs, so entries 2 and 3 are the second point: level 16 at tick
  // 4.
  EXPECT_EQ(square.volume_envelope[2], 4);
  EXPECT_EQ(square.volume_envelope[3], 16);
  free_module(xm);
}

// Row 0 plays C-4 on instrument 1 (a looped 16-bit ramp, volume 48, an
// envelope falling from 64 towards 32 over 10 ticks) and C-4 on instrument 2
// (a 32-sample 8-bit square one octave up, volume 64). Each output sample is
// the channels' interpolated samples, each x gain / 64, summed and / 3.
TEST(XmPlayer, TheFirstRowFollowsTheArithmetic) {
  cxm *xm = brel_load_xm(small_module.c_str());
  ASSERT_NE(xm, nullptr);
  // ps has no values until brel_mix_xm_init fills it, so init must come before any field is set;
  // playing is switched on after it.
  xm_playstate ps;
  brel_mix_xm_init(xm, &ps, 22050);
  EXPECT_EQ(ps.samples_per_tick, 441);
  ps.playing = 1;
  std::vector<int16_t> out(6 * 441);
  brel_mix_xm_chunk(&ps, out.data(), int32_t(out.size()));

  const int64_t step0 = 6363168;   // 8363 Hz: 8363 x 2^24 / 22050
  const int64_t step1 = 12726336;  // an octave up
  auto ramp = [](int64_t k) { return -8192 + 256 * int32_t(k % 64); };
  // Index 32 is the copy of the first sample behind the last, needed while the position is between
  // samples 31 and 32.
  auto square = [](int64_t k) { return k < 16 || k == 32 ? 16384 : -16384; };
  for (int i = 0; i < int(out.size()); i++) {
    const int t = i / 441;
    // Integer division drops the fraction at each stage, as the player must: at tick 1 the level
    // is 64 - 3 = 61 and the gain 48 x 61 / 64 = 45.
    const int level = 64 + (-32 * t) / 10;
    const int gain0 = 48 * level / 64;
    // Positions carry 24 fractional bits, of which the top 8 weigh the two neighbouring samples.
    // At i = 441 the position is sample 167, which is 39 in the loop, with fraction 66: 1792 + 66
    // = 1858, and 1858 x 45 / 64 / 3 gives the 435 checked below.
    const int64_t p0 = i * step0, k0 = p0 >> 24, f0 = (p0 >> 16) & 255;
    const int32_t v0 = ramp(k0) + int32_t(((ramp(k0 + 1) - ramp(k0)) * f0) >> 8);
    const int64_t p1 = i * step1, k1 = p1 >> 24, f1 = (p1 >> 16) & 255;
    // The square runs out after output sample 42, inside the first tick, so no later step of its
    // envelope can matter and it needs no gain of its own here.
    const int32_t v1 = k1 < 32 ? square(k1) + int32_t(((square(k1 + 1) - square(k1)) * f1) >> 8) : 0;
    ASSERT_EQ(out[size_t(i)], (v0 * gain0 / 64 + v1) / 3) << "sample " << i << " (tick " << t << ")";
  }
  // Fixed numbers that do not depend on the formula above. The first is (-8192 x 48 / 64 + 16384)
  // / 3 = 3413.
  const int16_t golden[] = {3413, 3437, 3462, 3486, 3510, 3534, 3559, 3583};
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[size_t(i)], golden[i]) << i;
  EXPECT_EQ(out[40], -6538);
  EXPECT_EQ(out[441], 435) << "the envelope lowers the gain at the second tick";
  // Six ticks complete row 0, and the row counter already names the row to be played next.
  EXPECT_EQ(ps.row, 1);
  EXPECT_EQ(ps.channel[1].playing, 0) << "the square has no loop and ended";
  free_module(xm);
}

// A noise instrument plays its generator's values 0 to 31,999 as they come.
TEST(XmPlayer, NoiseRunsFromZeroUp) {
  cxm *xm = new_module(1, 1, 64, 1);
  // The stored samples are all zero, so whatever is heard comes from the generator. The volume is
  // 64, which leaves the division by 3 as the only scaling in the bounds below.
  set_sample(xm->instrument[1], {0, 0, 0, 0}, 0, 4, XM_LOOP_FORWARD | XM_NOISE);
  cell(xm, 0, 0, 0) = {49, 1, 0, 0, 0};
  xm_playstate ps;
  brel_mix_xm_init(xm, &ps, 22050);
  ps.playing = 1;
  std::vector<int16_t> out(6 * 441);
  brel_mix_xm_chunk(&ps, out.data(), int32_t(out.size()));
  const auto [low, high] = std::minmax_element(out.begin(), out.end());
  EXPECT_GE(*low, 0);
  EXPECT_LE(*high, 31999 / 3);
  EXPECT_GT(*high, 24000 / 3) << "the top quarter of the range is reached";
  EXPECT_LT(*low, 8000 / 3);
  free_module(xm);
}

// One channel, instrument 1 a constant looped sample: each case sets cells
// of rows 0 and 1 and reads the channel after the given number of rows.
TEST(XmPlayer, EffectsChangePitchVolumeAndPosition) {
  struct effect_case {
    const char *name;
    xm_cell row0, row1;
    // The output covers exactly this many rows of 6 ticks at 441 samples, so the state is read on
    // a row boundary and the expected row is the next one due.
    int rows;
    int note, fine, volume, order_pos, row;
  };
  // Note 49 in a cell is note 48 in the player, and fine counts 256ths of a note. Slides act on 5
  // of the 6 ticks: up 5 x 16 x 0x10 = 1280 is 5 notes, giving 53, and down 5 x 16 x 8 = 640 is
  // two and a half, giving 45 and 128. The volume column counts from 0x10, so 0x30 is 32, and
  // sliding up by 2 a tick ends at 42. The pattern break parameter is read as decimal digits: 0x12
  // is row 12.
  const effect_case cases[] = {
      {"portamento up: 16 x 0x10 per tick after the first", {49, 1, 0, 1, 0x10}, {}, 1, 53, 0, 64, 0, 1},
      {"portamento down", {49, 1, 0, 2, 0x08}, {}, 1, 45, 128, 64, 0, 1},
      {"a zero parameter repeats the last", {49, 1, 0, 1, 0x10}, {0, 0, 0, 1, 0}, 2, 58, 0, 64, 0, 2},
      {"tone portamento stops at its target", {49, 1, 0, 0, 0}, {53, 0, 0, 3, 0x20}, 2, 52, 0, 64, 0, 2},
      {"tone portamento on its way", {49, 1, 0, 0, 0}, {53, 0, 0, 3, 0x04}, 2, 49, 64, 64, 0, 2},
      {"volume column", {49, 1, 0x30, 0, 0}, {}, 1, 48, 0, 32, 0, 1},
      {"volume slide up", {49, 1, 0x30, 10, 0x20}, {}, 1, 48, 0, 42, 0, 1},
      {"volume slide down stops at 0", {49, 1, 0x20, 10, 0x05}, {}, 1, 48, 0, 0, 0, 1},
      {"set volume is at most 64", {49, 1, 0, 12, 0x50}, {}, 1, 48, 0, 64, 0, 1},
      {"key off without an envelope silences", {49, 1, 0, 0, 0}, {97, 0, 0, 0, 0}, 2, 48, 0, 0, 0, 2},
      {"position jump", {49, 1, 0, 11, 2}, {}, 1, 48, 0, 64, 2, 0},
      {"pattern break", {49, 1, 0, 13, 0x12}, {}, 1, 48, 0, 64, 1, 12},
      {"relative note and finetune", {49, 2, 0, 0, 0}, {}, 1, 42, 236, 64, 0, 1},
  };
  for (const effect_case &k : cases) {
    SCOPED_TRACE(k.name);
    // Three patterns of 16 rows give the jump to order 2 and the break to row 12 somewhere to
    // land.
    cxm *xm = new_module(1, 3, 16, 2);
    set_sample(xm->instrument[1], std::vector<int16_t>(100, 10000), 0, 100, XM_LOOP_FORWARD);
    set_sample(xm->instrument[2], std::vector<int16_t>(100, 10000), 0, 100, XM_LOOP_FORWARD);
    xm->instrument[2].relative_note = -5;
    xm->instrument[2].finetune = -10;  // -20/256: C-4 - 5 becomes note 42 + 236/256
    cell(xm, 0, 0, 0) = k.row0;
    cell(xm, 0, 1, 0) = k.row1;
    xm_playstate ps;
    brel_mix_xm_init(xm, &ps, 22050);
    ps.playing = 1;
    std::vector<int16_t> out(size_t(441 * 6 * k.rows));
    brel_mix_xm_chunk(&ps, out.data(), int32_t(out.size()));
    const xm_channel_state &c = ps.channel[0];
    // unify_note_identity works in place, so it gets copies. The channel may hold a fine part
    // outside 0 to 255, and only the unified pair can be compared.
    int32_t note = c.note, fine = c.fine;
    unify_note_identity(&note, &fine);
    EXPECT_EQ(note, k.note);
    EXPECT_EQ(fine, k.fine);
    EXPECT_EQ(c.volume, k.volume);
    EXPECT_EQ(ps.order_pos, k.order_pos);
    EXPECT_EQ(ps.row, k.row);
    free_module(xm);
  }
}

// Arpeggio and vibrato change the pitch of single ticks; speed sets the
// ticks per row and the BPM the tick length.
TEST(XmPlayer, ArpeggioVibratoAndSpeed) {
  cxm *xm = new_module(1, 1, 16, 1);
  set_sample(xm->instrument[1], std::vector<int16_t>(100, 10000), 0, 100, XM_LOOP_FORWARD);
  cell(xm, 0, 0, 0) = {49, 1, 0, 0, 0x47};
  cell(xm, 0, 1, 0) = {0, 0, 0, 4, 0x48};
  cell(xm, 0, 2, 0) = {0, 0, 0, 15, 3};
  cell(xm, 0, 3, 0) = {0, 0, 0, 15, 80};
  xm_playstate ps;
  brel_mix_xm_init(xm, &ps, 22050);
  ps.playing = 1;
  int16_t out[441 * 2];
  // Parameter 0x47 steps through 0, +4 and +7 notes, one a tick, and the cycle fits twice into the
  // 6 ticks. Each call mixes exactly one tick, so the channel's step can be read after it.
  const int32_t arpeggio[6] = {0, 4, 7, 0, 4, 7};
  for (int t = 0; t < 6; t++) {
    brel_mix_xm_chunk(&ps, out, 441);
    EXPECT_EQ(ps.channel[0].step, get_delta(48 + arpeggio[t], 0, 22050)) << "arpeggio tick " << t;
  }
  for (int t = 0; t < 2; t++) {
    brel_mix_xm_chunk(&ps, out, 441);
    EXPECT_EQ(ps.channel[0].step, get_delta(48, 0, 22050)) << "vibrato starts at its zero, tick " << t;
  }
  // Parameter 0x48 has speed 4, so the position moves 16 a tick. The row's first tick does not
  // move it, the second uses position 0 and the third uses 16, leaving 32.
  brel_mix_xm_chunk(&ps, out, 441);
  EXPECT_GT(ps.channel[0].step, get_delta(48, 0, 22050)) << "then rises";
  EXPECT_EQ(ps.channel[0].vibrato_pos, 32) << "by 4 x its speed a tick";
  // These three ticks finish row 1. The call after them plays the first tick of row 2, where
  // effect 15 with 3 sets the ticks per row; the same effect with 80 sets the BPM instead.
  for (int t = 0; t < 3; t++) brel_mix_xm_chunk(&ps, out, 441);
  brel_mix_xm_chunk(&ps, out, 441);
  EXPECT_EQ(ps.ticks_per_row, 3);
  // Row 2 now has only 3 ticks, so two more end it, and the next call starts row 3. Its tick is
  // 689 samples long, so 441 samples stay inside it.
  brel_mix_xm_chunk(&ps, out, 441 * 2);
  brel_mix_xm_chunk(&ps, out, 441);
  EXPECT_EQ(ps.samples_per_tick, 22050 * 5 / 160) << "80 BPM";
  free_module(xm);
}

// An envelope holds at its sustain point until a key off (row 2, tick 12);
// then the envelope goes on past that point and the note fades out by the
// instrument's fade-out per tick. Gains are read tick by tick.
TEST(XmPlayer, EnvelopeSustainsUntilKeyOffThenFades) {
  struct envelope_case {
    const char *name;
    std::vector<uint16_t> points;  // tick, level pairs; the second is the sustain point
    int32_t fadeout;
    std::vector<int32_t> gains;
  };
  // The gain falls from 64 to 32 in two ticks and holds. In the first case a fade-out of 8192 is
  // an eighth of the full 65536, so each tick from 12 on takes 4 off 32 and reaches 0 at tick 19.
  // In the second the envelope drops 32 in 4 ticks, 8 a tick; tick 12 still reads the sustain
  // point, so the fall shows from tick 13.
  const envelope_case cases[] = {
      {"flat after the sustain point: the fade-out alone lowers it",
       {0, 64, 2, 32, 30, 32},
       8192,
       {64, 48, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 28, 24, 20, 16, 12, 8, 4, 0, 0}},
      {"falling after the sustain point, no fade-out: the envelope alone lowers it",
       {0, 64, 2, 32, 6, 0},
       0,
       {64, 48, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 24, 16, 8, 0, 0, 0}},
  };
  for (const envelope_case &k : cases) {
    SCOPED_TRACE(k.name);
    cxm *xm = new_module(1, 1, 16, 1);
    xm_instrument &inst = xm->instrument[1];
    set_sample(inst, std::vector<int16_t>(100, 10000), 0, 100, XM_LOOP_FORWARD);
    std::memcpy(inst.volume_envelope, k.points.data(), k.points.size() * sizeof(uint16_t));
    // Points are counted in pairs, so 6 values are 3 points.
    inst.settings[XM_VOL_POINTS] = uint8_t(k.points.size() / 2);
    inst.settings[XM_VOL_SUSTAIN] = 1;
    // Bit 1 turns the envelope on and bit 2 its sustain point; without the second it would not
    // wait for the key off.
    inst.settings[XM_VOL_TYPE] = 1 | 2;
    inst.fadeout = k.fadeout;
    cell(xm, 0, 0, 0) = {49, 1, 0, 0, 0};
    cell(xm, 0, 2, 0) = {97, 0, 0, 0, 0};
    xm_playstate ps;
    brel_mix_xm_init(xm, &ps, 22050);
    ps.playing = 1;
    std::vector<int16_t> out(441);
    for (size_t t = 0; t < k.gains.size(); t++) {
      brel_mix_xm_chunk(&ps, out.data(), 441);
      EXPECT_EQ(ps.channel[0].gain, k.gains[t]) << "tick " << t;
      // Dividing in the player's order matters for rounding: gain 48 gives 480,000 / 64 = 7500,
      // then / 3 = 2500.
      EXPECT_EQ(out[0], 10000 * k.gains[t] / 64 / 3) << "tick " << t;
    }
    free_module(xm);
  }
}

TEST(XmPlayer, TheSongEndsOrRestartsAfterItsLastOrder) {
  for (int loop : {0, 1}) {
    // Two patterns of one row make a song of 2 rows, and 3 rows are mixed. The third is either
    // silence or order 1 again.
    cxm *xm = new_module(1, 2, 1, 1);
    xm->restart = 1;
    xm_playstate ps;
    brel_mix_xm_init(xm, &ps, 22050);
    ps.playing = 1;
    ps.loop = loop;
    // Filled with 1 so that the 0 read at the end shows that the mixer wrote silence and did not
    // merely leave the buffer alone.
    std::vector<int16_t> out(441 * 6 * 3, 1);
    brel_mix_xm_chunk(&ps, out.data(), int32_t(out.size()));
    EXPECT_EQ(ps.playing, loop) << "loop " << loop;
    if (loop) {
      // The position stays one past the last order until another row is due, so it reads 2 here
      // and not 1.
      EXPECT_EQ(ps.order_pos, 2) << "restarted at order 1 and played through it";
    } else {
      EXPECT_EQ(out.back(), 0) << "silence after the end";
    }
    free_module(xm);
  }
  cxm *xm = new_module(1, 1, 64, 1);
  xm->song_length = 0;
  EXPECT_EQ(brel_calculate_xm_length(xm), 0);
  // 256 orders of 64 rows, 65,535 ticks a row and 441 samples a tick come to about 4.7 x 10^11
  // samples, far past INT32_MAX.
  xm->song_length = 256;
  xm->tempo = 65535;
  EXPECT_EQ(brel_calculate_xm_length(xm), INT32_MAX) << "a length past 32 bits is held";
  // The BPM is a divisor in the tick length, so 0 needs an answer of its own.
  xm->bpm = 0;
  EXPECT_EQ(brel_calculate_xm_length(xm), 0);
  free_module(xm);

  // Patterns of other lengths count their own rows, as the song plays them:
  // orders 0 1 0 and a pattern the module does not hold (64 rows).
  xm = new_module(1, 2, 100, 1);
  // Only rows is raised; stored_rows stays at the 100 rows allocated, so the player has to treat
  // the other 156 as empty.
  xm->pattern[1].rows = 256;
  xm->song_length = 4;
  xm->order[2] = 0;
  xm->order[3] = 9;
  const int32_t rows = 100 + 256 + 100 + 64;
  EXPECT_EQ(brel_calculate_xm_length(xm), 441 * 6 * rows);
  xm_playstate ps;
  brel_mix_xm_init(xm, &ps, 22050);
  ps.playing = 1;
  ps.loop = 0;
  // One sample short of the length, so the song must still be playing. The 2 samples mixed next
  // take the last one and ask for one more, which ends it.
  std::vector<int16_t> out(441 * 6 * rows - 1);
  brel_mix_xm_chunk(&ps, out.data(), int32_t(out.size()));
  EXPECT_EQ(ps.playing, 1) << "the song plays for the whole length";
  brel_mix_xm_chunk(&ps, out.data(), 2);
  EXPECT_EQ(ps.playing, 0) << "and no longer";
  free_module(xm);
}

TEST(XmPlayer, NoteIdentityCarriesWholeSteps) {
  struct unify_case {
    int32_t note, fine, want_note, want_fine;
  };
  // The fine part always ends in 0 to 255, so a negative one borrows from the note: -1 becomes 255
  // one note down, and -512 is exactly two notes. 700 is 2 x 256 + 188.
  const unify_case cases[] = {
      {48, 0, 48, 0}, {48, 256, 49, 0}, {48, -1, 47, 255}, {48, -512, 46, 0}, {10, 700, 12, 188}};
  for (const unify_case &k : cases) {
    int32_t note = k.note, fine = k.fine;
    unify_note_identity(&note, &fine);
    EXPECT_EQ(note, k.want_note) << k.note << " " << k.fine;
    EXPECT_EQ(fine, k.want_fine) << k.note << " " << k.fine;
  }
  EXPECT_EQ(get_delta(48, 0, 22050), 6363168);
  EXPECT_EQ(get_delta(60, 0, 22050), 2 * get_delta(48, 0, 22050)) << "an octave doubles the step";
  // Notes outside 0 to 95 are held to the nearest end, and a rate of 0 gives step 0 where a
  // division would fail.
  EXPECT_EQ(get_delta(-5, 0, 22050), get_delta(0, 0, 22050));
  EXPECT_EQ(get_delta(200, 0, 22050), get_delta(95, 0, 22050));
  EXPECT_EQ(get_delta(48, 0, 0), 0);
}

// Crafted files: each is refused, or read with every count held within
// what the file holds.
TEST(XmFile, CraftedModulesAreRefusedOrReadWithinTheirBytes) {
  cxm *xm = rich_module();
  const std::string good = save(xm);
  free_module(xm);
  // Returns a changed copy with a little-endian word at the given offset; good itself stays whole
  // for the next case.
  auto with16 = [&](size_t at, uint16_t v) {
    std::string b = good;
    b[at] = char(v & 255);
    b[at + 1] = char(v >> 8);
    return b;
  };
  // Header words from offset 64: song length, restart, channels, patterns, instruments.
  const size_t first_pattern = 60 + 276;
  size_t first_instrument = first_pattern;
  // Walks over both patterns to find the first instrument: each takes its 9-byte header plus the
  // packed size held in header bytes 7 and 8. The casts to uint8_t keep bytes from 0x80 up from
  // counting as negative.
  for (int p = 0; p < 2; p++)
    first_instrument += 9 + uint8_t(good[first_instrument + 7]) + 256 * uint8_t(good[first_instrument + 8]);
  struct refused_case {
    const char *name;
    std::string bytes;
  };
  // Each case breaks one thing. The misspelt tag is also 17 bytes long, so all later offsets hold.
  // 200 patterns is fewer than the 257 refused above it, so that refusal has to come from the data
  // running out.
  const refused_case refused[] = {
      {"nine channels", with16(68, 9)},
      {"no channels", with16(68, 0)},
      {"257 patterns", with16(70, 257)},
      {"129 instruments", with16(72, 129)},
      {"not a module", "Extended Mojule: " + good.substr(17)},
      {"cut inside the header", good.substr(0, 200)},
      {"more patterns than the file holds", with16(70, 200)},
      {"a packed block past the end", with16(first_pattern + 7, 60000)},
      {"17 samples in an instrument", with16(first_instrument + 27, 17)},
      {"empty", ""},
  };
  for (const refused_case &k : refused) EXPECT_EQ(load(k.bytes), nullptr) << k.name;

  // A sample longer than the file is cut to the bytes there are; its loop
  // is held within it.
  std::string longer = good;
  // The sample header follows the 263-byte instrument header. It opens with three 32-bit words,
  // length, loop start and loop length, so bytes 3 and 7 are the highest bytes of the first two,
  // and the volume is at byte 12.
  const size_t sample_header = first_instrument + 263;
  longer[sample_header + 3] = 0x10;  // length + 256 MiB
  longer[sample_header + 7] = 0x10;  // loop start too
  cxm *cut = load(longer);
  ASSERT_NE(cut, nullptr);
  const xm_instrument &a = cut->instrument[1];
  // The length counts 16-bit samples, so it is doubled to compare with the file's bytes.
  EXPECT_LE(a.length * 2, int32_t(good.size()));
  EXPECT_LE(a.loop_start + a.loop_length, a.length);
  EXPECT_EQ(cut->instrument[2].samples, 0) << "the file ended inside instrument 1: instrument 2 is silent";
  free_module(cut);

  // A sample volume above 64 plays at 64.
  std::string loud = good;
  loud[sample_header + 12] = char(0xFF);
  cxm *held = load(loud);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->instrument[1].volume, 64);
  free_module(held);

  // A pattern of 0 rows plays 64; one of 1000 is held to 256.
  for (auto rows : {std::pair<uint16_t, int>{0, 64}, {1000, 256}}) {
    // The row count is the word at byte 5 of the pattern header. The packed data still describes
    // 40 rows, so the stored rows may be fewer than the rows played but not more.
    cxm *r = load(with16(first_pattern + 5, rows.first));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pattern[0].rows, rows.second);
    EXPECT_LE(r->pattern[0].stored_rows, r->pattern[0].rows);
    free_module(r);
  }
}

// Random damage to a module: the reader never reads or writes out of
// bounds (the sanitizers watch), what it keeps stays within a few times
// the file, and whatever it reads plays and writes.
TEST(XmFile, DamagedModulesStayWithinBounds) {
  cxm *xm = rich_module();
  const std::string good = save(xm);
  free_module(xm);
  const std::string script = read_file(small_module);
  ASSERT_FALSE(script.empty());
  brel_rng rng;
  // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
  brel_rng_seed(&rng, 27);
  int read = 0;
  for (int round = 0; round < 3000; round++) {
    std::string b = round & 1 ? good : script;
    // Kind 0 cuts the file short and then also changes bytes at random, kind 1 only changes bytes,
    // and kind 2 writes 0xFF, which pushes counts and lengths to their largest values.
    const uint32_t kind = brel_rng_random(&rng, 3);
    if (kind == 0) b.resize(brel_rng_random(&rng, uint32_t(b.size())));
    const int flips = 1 + int(brel_rng_random(&rng, 8));
    // A cut can leave nothing at all, and an empty string has no byte to change.
    for (int f = 0; f < flips && !b.empty(); f++) {
      const size_t at = brel_rng_random(&rng, uint32_t(b.size()));
      b[at] = kind == 2 ? char(0xFF) : char(brel_rng_random(&rng, 256));
    }
    cxm *m = load(b);
    if (!m) continue;
    read++;
    int64_t held = 0;
    for (int p = 0; p < m->patterns; p++) held += int64_t(m->pattern[p].stored_rows) * m->channels * 5;
    for (int i = 1; i <= m->instruments; i++) held += 2 * int64_t(m->instrument[i].length);
    // One packed byte can become a 5-byte cell and one 8-bit sample 2 bytes, so what is kept is
    // bounded by a multiple of the file. The constant allows for one pattern of 256 rows on 8
    // channels. Without such a limit a few damaged bytes could ask for a huge allocation.
    ASSERT_LE(held, 6 * int64_t(b.size()) + 8 * 5 * 256) << "round " << round;
    xm_playstate ps;
    brel_mix_xm_init(m, &ps, 22050);
    ps.playing = 1;
    ps.loop = 1;
    int16_t out[2000];
    brel_mix_xm_chunk(&ps, out, 2000);
    // Whatever the reader accepted must be written in a form that it accepts again, even when the
    // source was damaged.
    cxm *again = load(save(m));
    ASSERT_NE(again, nullptr) << "round " << round;
    free_module(again);
    free_module(m);
  }
  // Guards the test itself: if nearly every file were refused, the checks in the loop would hardly
  // run.
  EXPECT_GT(read, 100) << "most damage leaves a readable module";
}

// Adds nothing to the fixture but a suite name of its own; mixer set-up and clean-up are
// inherited.
struct MusicTest : SoundTest {};

// A handle plays its module on the module path, scaled by the music volume
// and the fade; a stop fades it out and ends the player.
TEST_F(MusicTest, AHandlePlaysOnTheModulePathUntilStopped) {
  cmusic *music = brel_create_music();
  // A failed load returns 1 and leaves the handle empty but usable, so the same handle can load
  // the next file.
  EXPECT_EQ(cmusic_load(music, "/no/such/module.xm"), 1);
  EXPECT_EQ(music->xm, nullptr);
  EXPECT_EQ(cmusic_load(music, small_module.c_str()), 0);
  EXPECT_EQ(brel_music_is_playing(), 0);

  cmusic_play(music, 0, 0, 1);
  EXPECT_EQ(brel_get_current_music(), music);
  EXPECT_EQ(brel_music_is_playing(), 1);
  EXPECT_EQ(fade_vol, 0x10000);
  const std::vector<int16_t> full = render(64);
  EXPECT_EQ(full[0], 3413) << "the first sample at full volume";

  // Playing again starts from the first row, so the first sample can be compared with the 3413
  // heard before: at 128 of 256 it is 1706. SetUp restores the volume for the next test.
  cmusic_play(music, 0, 0, 1);
  cconfig.music_volume = 128;
  const std::vector<int16_t> half = render(64);
  EXPECT_EQ(half[0], 3413 / 2) << "half the music volume";

  // A fade of 0 stops at once, so the player is already idle before another buffer is mixed.
  cmusic_stop(music, 0);
  EXPECT_EQ(brel_music_is_playing(), 0);
  EXPECT_EQ(brel_get_xm_playstate()->playing, 0);
  const std::vector<int16_t> quiet = render(64);
  EXPECT_EQ(quiet[0], 0);

  // The song has 3 orders, so 99 is held to the last one, 2.
  cmusic_play(music, 0, 99, 0);
  EXPECT_EQ(brel_get_xm_playstate()->order_pos, 2) << "the start order is held within the song";
  // The handle is destroyed while it plays. The player must let go of the module first, since the
  // mixing after it would otherwise read freed memory.
  brel_destroy_music(music);
  EXPECT_EQ(brel_get_current_music(), nullptr);
  EXPECT_EQ(brel_get_xm_playstate()->module, nullptr) << "destroying the playing handle stops the player";
  render(64);
  brel_destroy_music(nullptr);
}

}  // namespace
