// The module player: rows, ticks and effects, and the mixing of the
// module's channels into 16-bit samples.
//
// Time runs in ticks of samples_per_tick samples; a row lasts ticks_per_row
// ticks. At the first tick of a row every channel reads its cell; on every
// tick each channel applies its effect, steps its volume envelope and works
// out its pitch. Pitches are note x 256 + fine (1/256 semitones) and become
// sample steps through get_delta. The player allocates nothing, so it runs
// on the audio thread.
#include <algorithm>
#include <climits>

#include "engine/audio.h"
#include "sound/xm.h"

namespace {

constexpr int32_t FADE_FULL = 65536;
constexpr int32_t HIGHEST_PITCH = 95 * 256 + 255;

// Effects by their number in the effect column.
enum xm_effect {
  FX_ARPEGGIO = 0,
  FX_PORTA_UP = 1,
  FX_PORTA_DOWN = 2,
  FX_TONE_PORTA = 3,
  FX_VIBRATO = 4,
  FX_VOLUME_SLIDE = 10,
  FX_POSITION_JUMP = 11,
  FX_SET_VOLUME = 12,
  FX_PATTERN_BREAK = 13,
  FX_SPEED = 15,
};

// Effects whose zero parameter repeats the last non-zero one.
constexpr bool remembers(int32_t effect) {
  return effect == FX_PORTA_UP || effect == FX_PORTA_DOWN || effect == FX_TONE_PORTA ||
         effect == FX_VIBRATO || effect == FX_VOLUME_SLIDE;
}

// sin(i x 2 pi / 256) x 255.
int32_t vibrato_sine(int32_t i) {
  static constexpr int16_t quarter[65] = {0,   6,   13,  19,  25,  31,  37,  44,  50,  56,  62,  68,  74,
                                          80,  86,  92,  97,  103, 109, 114, 120, 125, 131, 136, 141, 146,
                                          151, 156, 161, 166, 170, 175, 180, 184, 188, 192, 196, 200, 204,
                                          207, 211, 214, 218, 221, 224, 226, 229, 232, 234, 236, 238, 240,
                                          242, 244, 245, 247, 248, 249, 250, 251, 252, 253, 254, 254, 255};
  i &= 255;
  if (i < 64) return quarter[i];
  if (i < 128) return quarter[128 - i];
  if (i < 192) return -quarter[i - 128];
  return -quarter[256 - i];
}

const xm_instrument &instrument_of(const xm_playstate *ps, const xm_channel_state &c) {
  return ps->module->instrument[c.instrument];
}

int32_t pattern_rows(const cxm *xm, int32_t order_pos) {
  const int32_t p = order_pos >= 0 && order_pos < XM_ORDERS ? xm->order[order_pos] : 0;
  return p < xm->patterns ? xm->pattern[p].rows : 64;
}

void set_bpm(xm_playstate *ps, int32_t bpm) {
  if (bpm < 1) bpm = 125;
  ps->samples_per_tick = std::max(int32_t(int64_t(ps->rate) * 5 / (bpm * 2)), 1);
}

// Volume envelope level 0..64 at the channel's envelope tick.
int32_t envelope_level(const xm_instrument &inst, int32_t t) {
  const int32_t points = std::min<int32_t>(inst.settings[XM_VOL_POINTS], XM_ENVELOPE_POINTS);
  if (!(inst.settings[XM_VOL_TYPE] & 1) || points < 1) return 64;
  const uint16_t *e = inst.volume_envelope;
  int32_t level = e[2 * (points - 1) + 1];
  for (int32_t i = 0; i + 1 < points; i++) {
    const int32_t x0 = e[2 * i], x1 = e[2 * i + 2];
    if (t < x1) {
      const int32_t y0 = e[2 * i + 1], y1 = e[2 * i + 3];
      level = x1 > x0 && t > x0 ? y0 + (y1 - y0) * (t - x0) / (x1 - x0) : y0;
      break;
    }
  }
  return std::clamp(level, 0, 64);
}

// Moves the envelope on by a tick: it holds at the sustain point until the
// key is released and jumps back from the loop end to the loop start.
void step_envelope(const xm_instrument &inst, xm_channel_state &c) {
  const int32_t points = std::min<int32_t>(inst.settings[XM_VOL_POINTS], XM_ENVELOPE_POINTS);
  const int32_t type = inst.settings[XM_VOL_TYPE];
  if (!(type & 1) || points < 1) return;
  const uint16_t *e = inst.volume_envelope;
  const int32_t sustain = inst.settings[XM_VOL_SUSTAIN];
  if ((type & 2) && !c.released && sustain < points && c.env_tick == e[2 * sustain]) return;
  c.env_tick = std::min(c.env_tick + 1, 0xFFFF);
  const int32_t loop_start = inst.settings[XM_VOL_LOOP_START], loop_end = inst.settings[XM_VOL_LOOP_END];
  if ((type & 4) && loop_start < points && loop_end < points && c.env_tick >= e[2 * loop_end])
    c.env_tick = e[2 * loop_start];
}

void trigger(xm_playstate *ps, xm_channel_state &c, int32_t pitch) {
  const xm_instrument &inst = instrument_of(ps, c);
  c.note = pitch >> 8;
  c.fine = pitch & 255;
  c.target = pitch;
  c.position = 0;
  c.fraction = 0;
  c.vibrato_pos = 0;
  c.env_tick = 0;
  c.released = 0;
  c.fade = FADE_FULL;
  c.playing = inst.length > 0 && (inst.data || inst.render);
}

// The tick-0 work of a channel: its cell's instrument, note, volume and the
// effects that act once a row.
void read_cell(xm_playstate *ps, xm_channel_state &c, const xm_cell &cell, bool *broke) {
  cxm *xm = ps->module;
  c.effect = cell.effect;
  c.param = cell.param;
  if (c.effect < 16 && remembers(c.effect)) {
    if (c.param) c.memory[c.effect] = c.param;
    else c.param = c.memory[c.effect];
  }
  if (cell.instrument) {
    c.instrument = cell.instrument <= xm->instruments ? cell.instrument : 0;
    c.volume = instrument_of(ps, c).volume;
    c.env_tick = 0;
    c.released = 0;
    c.fade = FADE_FULL;
  }
  if (cell.note >= 1 && cell.note < XM_NOTE_OFF) {
    const xm_instrument &inst = instrument_of(ps, c);
    const int32_t pitch =
        std::clamp((cell.note - 1 + inst.relative_note) * 256 + inst.finetune * 2, 0, HIGHEST_PITCH);
    if (c.effect == FX_TONE_PORTA && c.playing) {
      c.target = pitch;
    } else {
      trigger(ps, c, pitch);
    }
  } else if (cell.note >= XM_NOTE_OFF) {
    c.released = 1;
    // Without a volume envelope a key off silences the note at once.
    if (!(instrument_of(ps, c).settings[XM_VOL_TYPE] & 1)) c.volume = 0;
  }
  if (cell.volume >= 0x10 && cell.volume <= 0x50) c.volume = cell.volume - 16;

  switch (c.effect) {
    case FX_SET_VOLUME: c.volume = std::min<int32_t>(c.param, 64); break;
    case FX_POSITION_JUMP:
      ps->jump_order = c.param;
      if (!*broke) ps->jump_row = 0;
      break;
    case FX_PATTERN_BREAK:
      if (ps->jump_order < 0) ps->jump_order = ps->order_pos + 1;
      ps->jump_row = (c.param >> 4) * 10 + (c.param & 15);
      *broke = true;
      break;
    case FX_SPEED:
      if (c.param >= 32) {
        set_bpm(ps, c.param);
      } else if (c.param > 0) {
        ps->ticks_per_row = c.param;
      }
      break;
    default: break;
  }
}

// The effect's work on every tick, and the channel's gain and step.
void apply_effect(xm_playstate *ps, xm_channel_state &c) {
  const int32_t p = c.param, x = p >> 4, y = p & 15;
  const bool later = ps->tick > 0;
  int32_t pitch = c.note * 256 + c.fine;
  c.pitch_offset = 0;
  switch (c.effect) {
    case FX_ARPEGGIO:
      if (p) c.pitch_offset = 256 * (ps->tick % 3 == 0 ? 0 : ps->tick % 3 == 1 ? x : y);
      break;
    case FX_PORTA_UP:
      if (later) pitch += 16 * p;
      break;
    case FX_PORTA_DOWN:
      if (later) pitch -= 16 * p;
      break;
    case FX_TONE_PORTA:
      if (later)
        pitch = pitch < c.target ? std::min(pitch + 16 * p, c.target) : std::max(pitch - 16 * p, c.target);
      break;
    case FX_VIBRATO:
      c.pitch_offset = (vibrato_sine(c.vibrato_pos) * y) >> 3;
      if (later) c.vibrato_pos = (c.vibrato_pos + 4 * x) & 255;
      break;
    case FX_VOLUME_SLIDE:
      if (later) c.volume = std::clamp(x ? c.volume + x : c.volume - y, 0, 64);
      break;
    default: break;
  }
  pitch = std::clamp(pitch, 0, HIGHEST_PITCH);
  c.note = pitch >> 8;
  c.fine = pitch & 255;

  const xm_instrument &inst = instrument_of(ps, c);
  const int32_t level = envelope_level(inst, c.env_tick);
  step_envelope(inst, c);
  if (c.released && (inst.settings[XM_VOL_TYPE] & 1)) c.fade = std::max(c.fade - inst.fadeout, 0);
  c.gain = int32_t(int64_t(c.volume) * level / 64 * c.fade / FADE_FULL);

  int32_t note = (pitch + c.pitch_offset) >> 8, fine = (pitch + c.pitch_offset) & 255;
  unify_note_identity(&note, &fine);
  c.step = get_delta(note, fine, ps->rate);
}

// Starts a tick: at tick 0 the row's cells (and the end of the song), then
// every channel's effect; afterwards the position moves on.
void process_tick(xm_playstate *ps) {
  cxm *xm = ps->module;
  if (ps->tick == 0) {
    if (ps->order_pos >= xm->song_length || ps->order_pos < 0) {
      if (!ps->loop || xm->song_length < 1) {
        ps->playing = 0;
        return;
      }
      ps->order_pos = xm->restart >= 0 && xm->restart < xm->song_length ? xm->restart : 0;
      ps->row = 0;
    }
    const int32_t pattern = xm->order[ps->order_pos];
    bool broke = false;
    for (int32_t ch = 0; ch < xm->channels; ch++)
      read_cell(ps, ps->channel[ch], *xm_get_cell(xm, pattern, ps->row, ch), &broke);
  }
  for (int32_t ch = 0; ch < xm->channels; ch++) apply_effect(ps, ps->channel[ch]);

  if (++ps->tick < ps->ticks_per_row) return;
  ps->tick = 0;
  if (ps->jump_order >= 0) {
    ps->order_pos = ps->jump_order;
    ps->row = ps->jump_row;
    ps->jump_order = -1;
    ps->jump_row = 0;
    if (ps->order_pos < xm->song_length && ps->row >= pattern_rows(xm, ps->order_pos)) ps->row = 0;
  } else if (++ps->row >= pattern_rows(xm, ps->order_pos)) {
    ps->row = 0;
    ps->order_pos++;
  }
}

// The sample index a position reads, within the sample or its loop; -1 past
// the end of a sample that does not loop.
int32_t sample_index(const xm_instrument &inst, int64_t pos) {
  const int32_t kind = inst.type & 3, L = inst.loop_length;
  int64_t index = pos;
  if (kind != 0 && L >= 1 && pos >= inst.loop_start) {
    const int64_t v = pos - inst.loop_start;
    const int64_t w = kind == XM_LOOP_PINGPONG ? v % (2 * int64_t(L)) : v % L;
    index = inst.loop_start + (w < L ? w : 2 * int64_t(L) - 1 - w);
  }
  return index >= 0 && index < inst.length ? int32_t(index) : -1;
}

int32_t sample_at(const xm_instrument &inst, int32_t index) {
  if (index < 0) return inst.data ? inst.data[inst.length] : 0;
  if (inst.render) return inst.render(&inst, index);
  return inst.data[index];
}

// Renders n samples of the current tick.
void mix_samples(xm_playstate *ps, int16_t *out, int32_t n) {
  cxm *xm = ps->module;
  for (int32_t i = 0; i < n; i++) {
    int32_t sum = 0;
    for (int32_t ch = 0; ch < xm->channels; ch++) {
      xm_channel_state &c = ps->channel[ch];
      if (!c.playing) continue;
      const xm_instrument &inst = instrument_of(ps, c);
      if (!inst.data && !inst.render) {
        // An instrument change left the channel without samples.
        c.playing = 0;
        continue;
      }
      int32_t s;
      if (inst.type & XM_NOISE) {
        s = int32_t(brel_rng_random(&ps->rng, 32000));
      } else {
        const int32_t a = sample_at(inst, sample_index(inst, c.position));
        const int32_t b = sample_at(inst, sample_index(inst, int64_t(c.position) + 1));
        s = a + (((b - a) * (c.fraction >> 16)) >> 8);
      }
      sum += s * c.gain / 64;

      const int64_t next = int64_t(c.fraction) + c.step;
      int64_t pos = c.position + (next >> 24);
      c.fraction = int32_t(next & 0xFFFFFF);
      const int32_t kind = inst.type & 3, L = inst.loop_length;
      if (kind != 0 && L >= 1) {
        const int64_t span = kind == XM_LOOP_PINGPONG ? 2 * int64_t(L) : L;
        if (pos >= inst.loop_start + span) pos = inst.loop_start + (pos - inst.loop_start) % span;
      } else if (pos >= inst.length) {
        c.playing = 0;
      }
      c.position = int32_t(pos);
    }
    const int32_t v = sum / 3;
    out[i] = int16_t(v > 32767 ? 32767 : v < -32766 ? -32767 : v);
  }
}

}  // namespace

void unify_note_identity(int32_t *note, int32_t *fine) {
  *note += *fine >> 8;  // arithmetic: a negative fine borrows whole steps
  *fine &= 255;
}

void brel_mix_xm_init(cxm *xm, xm_playstate *ps, int32_t rate) {
  *ps = xm_playstate{};
  ps->module = xm;
  for (int32_t ch = 0; ch < XM_MAX_CHANNELS; ch++) {
    ps->channel[ch].index = ch;
    ps->channel[ch].fade = FADE_FULL;
  }
  ps->rate = rate;
  ps->ticks_per_row = xm && xm->tempo > 0 ? xm->tempo : 6;
  set_bpm(ps, xm ? xm->bpm : 125);
  ps->jump_order = -1;
  brel_rng_seed(&ps->rng, 0x584D);
}

void brel_mix_xm_chunk(xm_playstate *ps, int16_t *out, int32_t n) {
  while (n > 0) {
    if (!ps->playing || !ps->module) break;
    if (ps->samples_left <= 0) {
      process_tick(ps);
      if (!ps->playing) break;
      ps->samples_left = ps->samples_per_tick;
    }
    const int32_t k = std::min(n, ps->samples_left);
    mix_samples(ps, out, k);
    out += k;
    n -= k;
    ps->samples_left -= k;
  }
  for (int32_t i = 0; i < n; i++) out[i] = 0;
}

void brel_mix_xm(cxm *xm, csound *sound) {
  if (!xm || !sound || sound->bits != 16 || !sound->data) return;
  xm_playstate ps;
  brel_mix_xm_init(xm, &ps, sound->freq);
  ps.playing = 1;
  brel_mix_xm_chunk(&ps, reinterpret_cast<int16_t *>(brel_sound_lock(sound)), sound->samples);
  brel_sound_release(sound);
}

int32_t brel_calculate_xm_length(const cxm *xm) {
  if (!xm || xm->song_length < 1 || xm->bpm < 1) return 0;
  // Each order plays its own pattern's rows (64 for a pattern the module
  // does not hold), as the player walks them.
  int64_t rows = 0;
  for (int32_t i = 0; i < std::min(xm->song_length, XM_ORDERS); i++) rows += pattern_rows(xm, i);
  const int64_t samples = int64_t(110250 / (xm->bpm * 2)) * xm->tempo * rows;
  return int32_t(std::clamp<int64_t>(samples, 0, INT32_MAX));
}
