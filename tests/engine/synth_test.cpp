// The node-graph synthesiser: generators, parameter modulation, filters, the
// output node and its fades, and records as hostile as a pod can make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/synth.h"

namespace {

constexpr int32_t ONE = 0x10000;

csynth_node &generator(csynth *s, int k, int32_t kind, int32_t freq_hz, int32_t amp, int32_t offset = 0) {
  csynth_node &n = s->node[k];
  n.kind = CSYNTH_GENERATOR;
  n.waveform = kind;
  n.input[0].base = freq_hz << 16;
  n.input[1].base = amp;
  n.input[4].base = offset;
  return n;
}

// A constant of the given value: a generator of no amplitude and an offset.
csynth_node &constant(csynth *s, int k, int32_t value) { return generator(s, k, SYNTH_SINE, 0, 0, value); }

// The output through a mix node that keeps the sound unfaded: node k =
// value of node `from`.
csynth_node &unfaded(csynth *s, int k, int from) {
  csynth_node &n = s->node[k];
  n.kind = CSYNTH_FILTER;
  n.waveform = SYNTH_MIX;
  n.input[0] = {0, from, 1, 0};
  n.input[4].base = ONE;
  n.input[5].base = 1;
  return n;
}

std::vector<int16_t> render(csynth *s) {
  brel_synth_generate(s, nullptr, 0);
  std::vector<int16_t> out;
  if (!s->sound) return out;
  const int16_t *p = reinterpret_cast<const int16_t *>(s->sound->data);
  out.assign(p, p + s->sound->samples);
  return out;
}

TEST(Synth, ASineGeneratorPlaysItsFrequencyAndFadesInAndOut) {
  csynth *s = brel_create_synth(2000);
  generator(s, 0, SYNTH_SINE, 441, ONE / 2);
  const std::vector<int16_t> out = render(s);
  ASSERT_EQ(out.size(), 2000u);
  for (int i = 256; i < 2000 - 256; i += 7) {
    const double expected = 16384 * std::sin(2 * 3.1415 * 441 * (4 * i + 1.5) / 88200);
    ASSERT_NEAR(out[size_t(i)], expected, 200) << "sample " << i;
  }
  EXPECT_EQ(out[0], 0) << "faded in";
  EXPECT_EQ(out[1999], 0) << "faded out";
  brel_destroy_synth(s);
}

TEST(Synth, FadesScaleTheFirstAndLast256Samples) {
  csynth *s = brel_create_synth(1000);
  constant(s, 0, ONE / 2);  // 16384 as a sample
  std::vector<int16_t> out = render(s);
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out[100], 16384 * 100 / 256);
  EXPECT_EQ(out[500], 16384);
  EXPECT_EQ(out[999 - 100], 16384 * 100 / 256);
  unfaded(s, 1, 0);
  out = render(s);
  EXPECT_EQ(out[0], 16384) << "a mix node with its no-fade parameter set is not faded";
  EXPECT_EQ(out[999], 16384);
  brel_destroy_synth(s);
}

// Node 1's parameter 4 (offset) drawn from node 0, a constant 0x4000: the
// sample is half the node's value.
TEST(Synth, ParametersAddOrMultiplyTheirSourceOrIgnoreIt) {
  struct modulation_case {
    const char *name;
    int32_t base, source, mode, sample;
  };
  const modulation_case cases[] = {
      {"added", 0x1000, 0, 1, 0x5000 / 2},
      {"multiplied as 16.16", 0x8000, 0, 2, 0x2000 / 2},
      {"no mode", 0x1000, 0, 0, 0x1000 / 2},
      {"a source past the nodes", 0x1000, 32, 1, 0x1000 / 2},
      {"a negative source", 0x1000, -7, 1, 0x1000 / 2},
      {"itself", 0x1000, 1, 1, 0x1000 / 2},
  };
  for (const modulation_case &k : cases) {
    csynth *s = brel_create_synth(600);
    constant(s, 0, 0x4000);
    csynth_node &n = constant(s, 1, 0);
    n.input[4] = {k.base, k.source, k.mode, 0};
    unfaded(s, 2, 1);
    EXPECT_EQ(render(s)[300], k.sample) << k.name;
    brel_destroy_synth(s);
  }
}

// Two nodes drawing on each other: the render ends, and the one reached
// second reads the first as zeros.
TEST(Synth, ACycleOfNodesEnds) {
  csynth *s = brel_create_synth(600);
  csynth_node &a = constant(s, 0, 0x2000);
  a.input[4] = {0x2000, 1, 1, 0};
  csynth_node &b = constant(s, 1, 0x1000);
  b.input[4] = {0x1000, 0, 1, 0};
  const std::vector<int16_t> out = render(s);
  EXPECT_EQ(s->output_node, 0) << "node 1 was computed for node 0, so node 0 is the output";
  EXPECT_EQ(out[300], (0x2000 + 0x1000) / 2);
  brel_destroy_synth(s);
}

// A step sequence of +0, +12 and -12 semitones every 10 ms multiplies a
// constant: the value doubles, then halves.
TEST(Synth, StepsTurnNotesIntoFrequencyRatios) {
  csynth *s = brel_create_synth(700);
  csynth_node &steps = s->node[0];
  steps.kind = CSYNTH_GENERATOR;
  steps.waveform = SYNTH_STEPS;
  steps.input[2].base = 10 << 16;
  steps.table_length = 3;
  steps.table[1] = 12;
  steps.table[2] = -12;
  csynth_node &n = constant(s, 1, 0);
  n.input[4] = {0x4000, 0, 2, 0};
  unfaded(s, 2, 1);
  const std::vector<int16_t> out = render(s);
  EXPECT_EQ(out[100], 0x4000 / 2);
  EXPECT_EQ(out[300], 0x8000 / 2);
  EXPECT_EQ(out[500], 0x2000 / 2);
  EXPECT_EQ(out[690], 0x4000 / 2) << "the table starts again";
  brel_destroy_synth(s);
}

TEST(Synth, FiltersClampQuantiseAndKeepDelaysBounded) {
  struct filter_case {
    const char *name;
    int32_t kind, input, p0, p1, p2, sample, tolerance;
  };
  const filter_case cases[] = {
      {"clamp above", SYNTH_CLAMP, 0x8000, -0x2000, 0x4000, 0, 0x4000 / 2, 0},
      {"clamp with the bounds swapped", SYNTH_CLAMP, -0x8000, 0x4000, -0x2000, 0, -0x2000 / 2, 0},
      {"quantised", SYNTH_CLAMP, 0x3456, -ONE, ONE, 0x1000, 0x3000 / 2, 0},
      {"feedback above unity stays within eight times full scale", SYNTH_DELAY, ONE, 1 << 16, 2 * ONE, 0,
       32767, 0},
      {"a high-pass takes a constant away", SYNTH_BAND, ONE, 0x4000, ONE, 0, 0, 2},
  };
  for (const filter_case &k : cases) {
    csynth *s = brel_create_synth(20000);
    constant(s, 0, k.input);
    csynth_node &f = s->node[1];
    f.kind = CSYNTH_FILTER;
    f.waveform = k.kind;
    f.last = 0;
    f.input[0].base = k.p0;
    f.input[1].base = k.p1;
    f.input[2].base = k.p2;
    unfaded(s, 2, 1);
    EXPECT_NEAR(render(s)[19999], k.sample, k.tolerance) << k.name;
    brel_destroy_synth(s);
  }
}

TEST(Synth, NoiseFollowsTheSeed) {
  auto noise = [](int32_t seed) {
    csynth *s = brel_create_synth(500);
    s->seed = seed;
    generator(s, 0, SYNTH_NOISE, 2000, ONE);
    std::vector<int16_t> out = render(s);
    brel_destroy_synth(s);
    return out;
  };
  const std::vector<int16_t> a = noise(1), b = noise(1), c = noise(2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  int loud = 0;
  for (int16_t v : a) loud += std::abs(v) > 1000;
  EXPECT_GT(loud, 100) << "noise is not silence";
}

TEST(Synth, RendersIntoAGivenSoundAndKeepsBuffersOnRequest) {
  csynth *s = brel_create_synth(1000);
  constant(s, 0, ONE / 2);
  csound *given = brel_create_sound(600, 16);
  brel_synth_generate(s, given, 1);
  EXPECT_EQ(s->sound, nullptr) << "a given sound is filled, none is made";
  const int16_t *filled = reinterpret_cast<int16_t *>(given->data);
  EXPECT_EQ(filled[300], 16384);
  EXPECT_EQ(filled[599 - 44], 16384 * 44 / 256) << "the fade-out ends with the sound";
  EXPECT_NE(s->node[0].buffer, nullptr) << "bit 0 of keep keeps the node buffers";
  brel_synth_generate(s, nullptr, 0);
  EXPECT_EQ(s->node[0].buffer, nullptr);
  const int before = brel_items_created;
  brel_synth_clear_buffers(s);
  EXPECT_EQ(s->sound, nullptr);
  EXPECT_EQ(brel_items_created, before - 1) << "the rendered sound went";
  brel_destroy_synth(s);
  brel_destroy_sound(given);
  brel_synth_generate(nullptr, nullptr, 0);
}

// Fields as a pod file may hold them: lengths past the limit or negative,
// node indexes anywhere, oversized tables and voice counts, every node a
// generator of every kind drawing on every other.
TEST(Synth, HostileRecordsRenderWithinBounds) {
  const int32_t lengths[] = {-400, 0, 3, 4000};
  for (int32_t length : lengths) {
    csynth *s = brel_create_synth(0);
    s->length = length;
    for (int k = 0; k < CSYNTH_NODES; k++) {
      csynth_node &n = s->node[k];
      n.kind = 1 + k % 3;  // 3: no such type
      n.waveform = k % 9;
      n.flags = k % 2 ? 0x7FFFFFFF : -1;
      n.table_length = k % 2 ? 1000 : -5;
      n.last = (k * 37) % 70 - 20;
      for (int p = 0; p < CSYNTH_INPUTS; p++)
        n.input[p] = {(k + 1) * 0x3000, (k * 7 + p * 5) % 40 - 4, p % 3, 0};
    }
    const std::vector<int16_t> out = render(s);
    EXPECT_EQ(int(out.size()), std::max(length, 0) / 4) << "length " << length;
    brel_destroy_synth(s);
  }
  // A length past the limit renders the limit.
  csynth *s = brel_create_synth(0);
  s->length = INT32_MAX;
  constant(s, 0, ONE / 2);
  EXPECT_EQ(int(render(s).size()), CSYNTH_MAX_LENGTH / 4);
  brel_destroy_synth(s);
  EXPECT_EQ(fmul_i(3 * ONE, ONE / 2), 3 * ONE / 2);
  EXPECT_EQ(fmul_i(-ONE, ONE / 4), -ONE / 4);
}

}  // namespace
