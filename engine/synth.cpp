// The node-graph synthesiser: its record's lifecycle and the rendering of
// the graph into a PCM sound, one node per slice.
//
// Every count and index in the record may come from a pod file: node
// indexes outside 0..31 switch a modulation off, a node that depends on
// itself (directly or round a cycle) reads zeros, the render length is held
// to CSYNTH_MAX_LENGTH points, and table lengths outside 1..64 mean 64.
#include "engine/synth.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/maths.h"
#include "engine/mem.h"

namespace {

constexpr int32_t ONE = 0x10000;
constexpr int NOISE_TABLE = 4096;

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int32_t render_points(const csynth *s) { return std::clamp(s->length, 0, CSYNTH_MAX_LENGTH); }

bool valid_node(int32_t k) { return k >= 0 && k < CSYNTH_NODES; }

int32_t table_entries(const csynth_node &n) {
  return n.table_length >= 1 && n.table_length <= CSYNTH_TABLE ? n.table_length : CSYNTH_TABLE;
}

void free_buffers(csynth *s) {
  for (csynth_node &node : s->node) {
    brel_free(node.buffer);
    node.buffer = nullptr;
  }
}

// One render's view of the graph: which nodes are being evaluated (a
// dependency on one of them is a cycle and reads zeros), which are done
// (whether or not they got a buffer: each node is evaluated at most once a
// slice, which keeps a graph of 32 nodes linear), and the points.
struct render_state {
  csynth *synth;
  int32_t points;
  bool busy[CSYNTH_NODES];
  bool done[CSYNTH_NODES];
};

// The buffer a parameter or a filter reads, or NULL for none.
const int32_t *source_buffer(const render_state &r, int32_t k) {
  return valid_node(k) ? r.synth->node[k].buffer : nullptr;
}

// Current values of the node's parameters at point i: base, plus the source's
// value (mode 1) or times it (mode 2).
void evaluate_all_p(csynth_node &node, const int32_t *const *sources, int32_t i) {
  for (int p = 0; p < CSYNTH_INPUTS; p++) {
    csynth_input &in = node.input[p];
    const int32_t *src = sources[p];
    if (!src) {
      in.value = in.base;
    } else if (in.mode == 1) {
      in.value = clamp32(int64_t(in.base) + src[i]);
    } else {
      in.value = clamp32(((int64_t(in.base) >> 4) * (int64_t(src[i]) >> 4)) >> 8);
    }
  }
}

// sin(phase x 2 x 3.1415 / 65536) as 16.16, for every 16-bit phase: the
// maths library's sine, worked out once.
const int32_t *sine_table() {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(65536);
    for (int i = 0; i < 65536; i++) t[size_t(i)] = int32_t(std::sin(double(i) * 2 * 3.1415 / 65536.0) * ONE);
    return t;
  }();
  return table.data();
}

// The 16.16 value (-1..+1) of a generator's wave at a 16-bit phase.
int32_t wave(int32_t kind, uint32_t phase, int32_t shape, const csynth_node &node, const int32_t *noise) {
  const int64_t ph = phase & 0xFFFF;
  switch (kind) {
    case SYNTH_RAMP: {
      const int64_t knee = std::clamp(shape, 0, ONE);
      if (ph < knee) return int32_t(-ONE + 2 * ONE * ph / knee);
      return int32_t(ONE - 2 * ONE * (ph - knee) / (ONE - knee));
    }
    case SYNTH_SQUARE: {
      const int32_t duty = shape > 0 ? std::min(shape, ONE) : ONE / 2;
      return ph < duty ? ONE : -ONE;
    }
    case SYNTH_SINE: return sine_table()[ph];
    case SYNTH_NOISE: {
      const int32_t i = int32_t(ph >> 4), f = int32_t(ph & 15);
      const int32_t a = noise[i], b = noise[(i + 1) & (NOISE_TABLE - 1)];
      return a + (b - a) * f / 16;
    }
    case SYNTH_TABLE: {
      const int32_t entries = table_entries(node);
      const int64_t pos = ph * entries;
      const int32_t i = int32_t(pos >> 16), f = int32_t(pos & 0xFFFF);
      const int32_t a = node.table[i], b = node.table[(i + 1) % entries];
      return int32_t((int64_t(a) * ONE + int64_t(b - a) * f) >> 7);
    }
    default: return 0;
  }
}

void run_generator(render_state &r, csynth_node &node, int32_t k, const int32_t *const *sources) {
  int32_t *out = node.buffer;
  const int32_t voices = std::clamp(node.flags & 31, 1, CSYNTH_VOICES);
  uint32_t phase[CSYNTH_VOICES];
  for (int v = 0; v < voices; v++) phase[v] = uint32_t(v) * 0x9E3779B9u;
  int32_t *noise = nullptr;
  if (node.waveform == SYNTH_NOISE) {
    noise = static_cast<int32_t *>(brel_malloc(NOISE_TABLE * sizeof(int32_t)));
    if (!noise) return;
    brel_rng rng;
    brel_rng_seed(&rng, uint32_t(r.synth->seed) ^ (uint32_t(k) * 0x9E3779B9u));
    for (int i = 0; i < NOISE_TABLE; i++) noise[i] = int32_t(brel_rng_random(&rng, 2 * ONE + 1)) - ONE;
  }
  const int32_t *resampled = node.waveform == SYNTH_RESAMPLE ? source_buffer(r, node.last) : nullptr;
  int64_t read_pos = 0;  // 20.12 position in the resampled buffer
  const int32_t d49 = get_delta(49, 0, 22050);

  for (int32_t i = 0; i < r.points; i++) {
    evaluate_all_p(node, sources, i);
    const int32_t freq = node.input[0].value, amp = node.input[1].value, shape = node.input[2].value;
    const int32_t detune = std::clamp(node.input[3].value, 0, ONE), offset = node.input[4].value;
    int64_t value = 0;
    if (node.waveform == SYNTH_STEPS) {
      const int64_t ms = std::max(shape >> 16, 1);
      const int64_t step_points = ms * CSYNTH_POINT_RATE / 1000;
      const int32_t step = int32_t((i / step_points) % table_entries(node));
      value = (int64_t(get_delta(49 + node.table[step], 0, 22050)) << 16) / d49;
    } else if (node.waveform == SYNTH_RESAMPLE) {
      const int64_t at = read_pos >> 12;
      const int64_t f = read_pos & 0xFFF;
      if (resampled && at + 1 < r.points) {
        value = resampled[at] + ((int64_t(resampled[at + 1]) - resampled[at]) * f >> 12);
      } else if (resampled && at < r.points) {
        value = resampled[at];
      }
      value = (int64_t(clamp32(value)) * amp) >> 16;
      read_pos += int64_t(freq) >> 4;
      if (read_pos < 0) read_pos = 0;
    } else {
      int64_t sum = 0;
      for (int v = 0; v < voices; v++) {
        // Voices spread evenly around the frequency, detune apart.
        const int64_t spread = int64_t(2 * v - (voices - 1)) * detune / 2;
        const int64_t f = freq + ((int64_t(freq) * spread) >> 16);
        sum += wave(node.waveform, phase[v] >> 16, shape, node, noise);
        phase[v] += uint32_t(f * 65536 / CSYNTH_POINT_RATE);
      }
      value = ((sum / voices) * amp) >> 16;
    }
    out[i] = clamp32(value + offset);
  }
  brel_free(noise);
}

void run_filter(render_state &r, csynth_node &node, const int32_t *const *sources) {
  int32_t *out = node.buffer;
  const int32_t *in = source_buffer(r, node.last);
  int64_t low = 0, lp = 0;
  for (int32_t i = 0; i < r.points; i++) {
    evaluate_all_p(node, sources, i);
    const csynth_input *p = node.input;
    const int64_t x = in ? in[i] : 0;
    int64_t y = 0;
    switch (node.waveform) {
      case SYNTH_BAND:
        low += ((x - low) * std::clamp(p[0].value, 0, ONE)) >> 16;
        lp += ((x - low - lp) * std::clamp(p[1].value, 0, ONE)) >> 16;
        y = lp;
        break;
      case SYNTH_DELAY: {
        y = x;
        const int64_t d1 = int64_t(std::max(p[0].value >> 16, 0)) * CSYNTH_POINT_RATE / 1000;
        const int64_t d2 = int64_t(std::max(p[2].value >> 16, 0)) * CSYNTH_POINT_RATE / 1000;
        if (d1 >= 1 && i >= d1) y += (int64_t(out[i - d1]) * p[1].value) >> 16;
        if (d2 >= 1 && i >= d2) y += (int64_t(out[i - d2]) * p[3].value) >> 16;
        // Feedback above unity grows without end: keep it within eight times full scale.
        y = std::clamp<int64_t>(y, -8 * ONE, 8 * ONE);
        break;
      }
      case SYNTH_CLAMP: {
        const int64_t lo = std::min(p[0].value, p[1].value), hi = std::max(p[0].value, p[1].value);
        y = std::clamp(x, lo, hi);
        if (p[2].value > 0) y = y / p[2].value * p[2].value;
        break;
      }
      case SYNTH_MIX:
        y = (int64_t(clamp32(int64_t(p[0].value) + p[1].value + p[2].value + p[3].value)) * p[4].value) >> 16;
        break;
      default: break;
    }
    out[i] = clamp32(y);
  }
}

// Computes node k's buffer after the buffers it draws on; a node already
// computed, empty, or part of a cycle is left as it is.
void evaluate_synth_node(render_state &r, int32_t k) {
  csynth_node &node = r.synth->node[k];
  if (node.kind == CSYNTH_EMPTY || node.buffer || r.busy[k] || r.done[k]) return;
  r.busy[k] = true;
  const int32_t *sources[CSYNTH_INPUTS];
  for (const csynth_input &in : node.input)
    if ((in.mode == 1 || in.mode == 2) && valid_node(in.source)) evaluate_synth_node(r, in.source);
  const bool reads_source =
      node.kind == CSYNTH_FILTER || (node.kind == CSYNTH_GENERATOR && node.waveform == SYNTH_RESAMPLE);
  if (reads_source && valid_node(node.last)) evaluate_synth_node(r, node.last);
  // Read after the dependencies ran: a source still busy (a cycle) has no buffer yet.
  for (int p = 0; p < CSYNTH_INPUTS; p++) {
    const csynth_input &in = node.input[p];
    sources[p] = (in.mode == 1 || in.mode == 2) && valid_node(in.source) && in.source != k
                     ? source_buffer(r, in.source)
                     : nullptr;
  }
  if (r.points > 0) {
    node.buffer = static_cast<int32_t *>(brel_malloc(uint32_t(r.points) * sizeof(int32_t)));
    if (node.buffer) {
      if (node.kind == CSYNTH_GENERATOR) {
        run_generator(r, node, k, sources);
      } else if (node.kind == CSYNTH_FILTER) {
        run_filter(r, node, sources);
      }
    }
  }
  r.busy[k] = false;
  r.done[k] = true;
}

// The output node's points, four to a sample, into the sound.
void write_sound(csynth *s, csound *sound, int32_t points) {
  if (!sound || sound->bits != 16 || !sound->data) return;
  int16_t *out = reinterpret_cast<int16_t *>(brel_sound_lock(sound));
  const int32_t samples = std::min(points / 4, sound->samples);
  const csynth_node *node = valid_node(s->output_node) ? &s->node[s->output_node] : nullptr;
  const int32_t *in = node ? node->buffer : nullptr;
  for (int32_t i = 0; i < samples; i++) {
    int32_t v = 0;
    if (in) {
      const int64_t sum = int64_t(in[4 * i]) + in[4 * i + 1] + in[4 * i + 2] + in[4 * i + 3];
      const int64_t half = sum / 8;  // the average of four, halved: 0x10000 is 32768
      v = half > 32767 ? 32767 : half < -32766 ? -32767 : int32_t(half);
    }
    out[i] = int16_t(v);
  }
  const bool no_fade =
      node && node->kind == CSYNTH_FILTER && node->waveform == SYNTH_MIX && node->input[5].base;
  if (points >= 257 && !no_fade) {
    for (int32_t k = 0; k < 256 && k < samples; k++) {
      out[k] = int16_t(out[k] * k / 256);
      out[samples - 1 - k] = int16_t(out[samples - 1 - k] * k / 256);
    }
  }
  brel_sound_release(sound);
}

}  // namespace

int32_t fmul_i(int32_t a, int32_t b) { return int32_t(uint32_t(uint64_t(int64_t(a) * b) >> 16)); }

csynth *brel_create_synth(int32_t n) {
  csynth *synth = static_cast<csynth *>(brel_calloc(sizeof(csynth)));
  if (!synth) return nullptr;
  synth->length = static_cast<int32_t>(static_cast<uint32_t>(n) * 4);
  brel_items_created++;
  return synth;
}

void brel_synth_clear_buffers(csynth *synth) {
  if (!synth) return;
  brel_destroy_sound(synth->sound);
  synth->sound = nullptr;
  free_buffers(synth);
}

void brel_destroy_synth(csynth *synth) {
  if (!synth) return;
  brel_synth_clear_buffers(synth);
  brel_free(synth);
  brel_items_created--;
}

void brel_synth_generate_slice(csynth *synth, csound *sound, int32_t keep) {
  if (!synth || !synth->generating) return;
  if (synth->next_node <= 0) {
    free_buffers(synth);
    synth->next_node = 0;
    synth->output_node = -1;
  }
  render_state r{};
  r.synth = synth;
  r.points = render_points(synth);
  const int32_t k = synth->next_node;
  if (k < CSYNTH_NODES) {
    csynth_node &node = synth->node[k];
    if (node.kind != CSYNTH_EMPTY && !node.buffer) {
      synth->output_node = k;
      evaluate_synth_node(r, k);
    }
    synth->next_node = k + 1;
  }
  if (synth->next_node < CSYNTH_NODES) return;

  if (!sound) {
    brel_destroy_sound(synth->sound);
    synth->sound = brel_create_sound(r.points / 4, 16);
    sound = synth->sound;
  }
  write_sound(synth, sound, r.points);
  if (!(keep & 1)) free_buffers(synth);
  synth->generating = 0;
  synth->next_node = 0;
}

void brel_synth_generate(csynth *synth, csound *sound, int32_t keep) {
  if (!synth) return;
  synth->generating = 1;
  synth->next_node = 0;
  while (synth->generating) brel_synth_generate_slice(synth, sound, keep);
}
