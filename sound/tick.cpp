// Note state, effects and tick sequencing: for every tick of a channel, what
// its oscillator plays (the note under the tick position, its effect, a
// custom instrument, the sfx flags and the effect registers), the cross-fade
// from the previous tick, and the channel's progress (loops, the end of an
// effect, the song's next pattern). Runs on the audio thread.
//
// The sfx records are read as the cart holds them; every field that picks an
// array element is range-checked here, since the main thread may poke any
// byte into them while they play.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"
#include "sound/mixer.h"

namespace {

// A tick position or count moved by one, wrapping instead of overflowing: a
// wrapped (negative) position plays silence.
inline int32_t step(int32_t v, int32_t by) { return int32_t(uint32_t(v) + uint32_t(by)); }

// Ticks per arpeggio step: effect 6 is the fast one; slow sfx step slower.
inline int32_t arpeggio_ticks(int32_t effect, int32_t raw_speed) {
  const int32_t d = effect == 6 ? 2 : 4;
  return raw_speed < 9 ? d : 2 * d;
}

// The pitch of an arpeggio: the notes of the four-note group that holds note
// n, one per d ticks.
inline int32_t arpeggio_pitch(const kirna_sfx *sfx, int32_t n, int32_t pos, int32_t d) {
  return sfx->notes[(n & 28) + (pos / d) % 4].pitch;
}

const sfx_note *note_at(const kirna_sfx *sfx, int32_t index) {
  return index >= 0 && index < KIRNA_SFX_NOTES ? &sfx->notes[index] : nullptr;
}

// The instrument (sfx 0..7 of the owning cart) of a custom note.
kirna_sfx *instrument_of(mixer_channel *c, const sfx_note &note) {
  return &c->song->sfx[std::clamp<int32_t>(note.waveform, 0, 7)];
}

// The instrument's note at play position j (si positions a note), or -1 past
// its end; a looping instrument first wraps j back to its loop's start.
int32_t instrument_note_at(const kirna_sfx *inst, int32_t si, int32_t &j) {
  if (sfx_loops(inst) && int64_t(j) >= int64_t(inst->loop_end) * si) j = inst->loop_start * si;
  const int32_t m = j / si;
  return j < 0 || m >= std::min(sfx_length_notes(inst), KIRNA_SFX_NOTES) ? -1 : m;
}

}  // namespace

int32_t sfx_length_notes(const kirna_sfx *sfx) {
  if (sfx->loop_end == 0 && sfx->loop_start >= 1) return sfx->loop_start;
  return KIRNA_SFX_NOTES;
}

void apply_meta_instrument(mixer_channel *c, const sfx_note &note, osc_state *osc) {
  const kirna_sfx *inst = instrument_of(c, note);
  const int32_t si = sfx_speed(inst);
  int32_t j = c->inst_pos;
  const int32_t m = instrument_note_at(inst, si, j);
  c->inst_pos = j;  // where the loop wrapped it
  if (m < 0) {
    osc->volume = 0;
    osc->waveform = 0;
    return;
  }
  const int32_t k = j % si;
  const sfx_note &in = inst->notes[m];
  const int32_t ip = in.pitch, iv = in.volume, iw = in.waveform, e = in.effect;
  if (k == si - 1) {
    c->inst_prev_pitch = ip;
    c->inst_prev_volume = iv;
    c->inst_prev_waveform = iw;
  }
  int64_t Q = int64_t(ip) << 16;
  int64_t Y = int64_t(iv) << 8;
  switch (e) {
    case 1: {
      const int64_t from_p = m == 0 ? 0x180000 : int64_t(c->inst_prev_pitch) << 16;
      const int64_t from_v = m == 0 ? Y : int64_t(c->inst_prev_volume) << 8;
      Q = (Q * k + from_p * (si - k)) / si;
      Y = ((si - k) * from_v + Y * k) / si;
      break;
    }
    case 3: osc->inst_drop = ((si - k) << 8) / si; break;
    case 4: Y = Y * k / si; break;
    case 5: Y = Y * (si - k) / si; break;
    case 6:
    case 7: Q = int64_t(arpeggio_pitch(inst, m, j, arpeggio_ticks(e, inst->speed))) << 16; break;
    default: break;
  }
  osc->waveform = iw & 7;
  osc->pitch = int32_t(Q + osc->pitch - 0x180000);
  osc->base_pitch += ip - 24;
  osc->env_volume = int32_t((Y * 7) / std::max(iv, 1));
  osc->volume = int32_t(Y * osc->volume / 1792);
  osc->inst_effect = e;
  osc->inst_flags = inst->filter_flags;
}

const sfx_note *generate_sfx_inst_note(mixer_channel *c, const sfx_note &note) {
  // Two slots used in turn: the note of the previous call stays readable
  // while the next one is made.
  static sfx_note slots[2];
  static int slot = 0;
  if (!c->song) {
    std::printf("no cart!\n");
    return nullptr;
  }
  sfx_note &out = slots[slot];
  slot ^= 1;
  const kirna_sfx *inst = instrument_of(c, note);
  const int32_t si = sfx_speed(inst);
  int32_t j = c->inst_pos;
  const int32_t m = instrument_note_at(inst, si, j);
  if (m < 0) {
    out = {note.pitch, 0, 0, 0, 0};
    return &out;
  }
  const sfx_note &in = inst->notes[m];
  // The instrument plays relative to pitch 24, at the note's share of its
  // own volume.
  out.pitch = std::clamp(note.pitch + in.pitch - 24, 0, 63);
  out.waveform = in.waveform & 7;
  out.volume = std::clamp(in.volume, 0, 7) * std::clamp(note.volume, 0, 7) / 7;
  out.effect = in.effect;
  out.custom = 0;
  return &out;
}

void calculate_osc_state(mixer_channel *c, osc_state *osc) {
  const kirna_sfx *sfx = c->sfx;
  const int32_t s = sfx ? sfx_speed(sfx) : 1;
  const int32_t pos = c->tick_pos;
  const int32_t n = pos / s, k = pos % s;
  const int32_t lane = c->console_index & 3;
  const sfx_note *note = sfx ? note_at(sfx, n) : nullptr;
  if (!note || k < 0) {
    osc->volume = osc->waveform = osc->dx = 0;
    return;
  }
  osc->note_volume = note->volume;
  osc->note_pitch = note->pitch;
  osc->note_waveform = note->waveform;
  osc->waveform = note->waveform & 7;
  int64_t P = int64_t(note->pitch) << 16;
  int64_t W = int64_t(note->volume) << 8;
  osc->inst_effect = osc->inst_flags = 0;
  switch (note->effect) {
    case 1: {
      const int64_t from_p = n == 0 ? 0x180000 : int64_t(c->prev_pitch) << 16;
      const int64_t from_v = n == 0 ? W : int64_t(c->prev_volume) << 8;
      P = (P * k + from_p * (s - k)) / s;
      W = ((s - k) * from_v + W * k) / s;
      break;
    }
    case 4: W = W * k / s; break;
    case 5: W = (s - k) * W / s; break;
    case 6:
    case 7: P = int64_t(arpeggio_pitch(sfx, n, pos, arpeggio_ticks(note->effect, sfx->speed))) << 16; break;
    default: break;
  }
  osc->pitch = int32_t(P);
  osc->base_pitch = note->pitch;
  osc->env_volume = osc->volume = int32_t(W);

  // A custom note plays sfx 0..7 of the owning cart as its instrument; on a
  // channel without an owning cart it plays as an ordinary note.
  if (note->custom && c->song) {
    if (k == 0) {
      const kirna_sfx *inst = instrument_of(c, *note);
      const int64_t len = sfx_loops(inst) ? 0x1000000 : int64_t(sfx_length_notes(inst)) * sfx_speed(inst);
      const bool same_waveform = note->waveform == c->prev_waveform;
      const bool joins = c->inst_pos < len && (note->effect == 1 || (n > 0 && note->pitch == c->prev_pitch));
      const bool keeps = joins ? note->effect != 3 && note->effect != 4 && same_waveform
                               : note->effect == 3 && same_waveform;
      if (!keeps) c->inst_pos = 0;
    }
    apply_meta_instrument(c, *note, osc);
  } else {
    c->inst_pos = 0;
  }

  const int32_t fx0 = audio_fx_register(0), fx1 = audio_fx_register(1);
  if (fx0 & (16 << lane)) osc->pitch -= 0xC0000;
  osc->dx = get_dx_for_note_fine(osc->pitch);

  const bool vibrato = note->effect == 2, inst_vibrato = osc->inst_effect == 2;
  const int32_t v = (pos >> 1) & 7;
  if (vibrato || inst_vibrato) {
    // Both vibratos together swing twice as wide.
    static constexpr int32_t one[8] = {128, 129, 130, 129, 128, 127, 126, 127};
    static constexpr int32_t both[8] = {128, 130, 132, 130, 128, 126, 124, 126};
    osc->dx = (osc->dx * (vibrato && inst_vibrato ? both : one)[v]) >> 7;
  }
  if (!(vibrato && inst_vibrato)) {
    if (note->effect == 3 && !note->custom) osc->dx = int32_t(int64_t(osc->dx) * (s - k) / s);
    if (osc->inst_effect == 3) osc->dx = int32_t(int64_t(osc->dx) * osc->inst_drop / 256);
  }

  if (c->is_music) {
    const int64_t music =
        std::clamp<int32_t>(__atomic_load_n(&cconfig.music_volume, __ATOMIC_RELAXED), 0, 256);
    osc->volume = int32_t((music * ((int64_t(osc->volume) * (fade_vol >> 8)) / 256)) / 256);
  }

  const int32_t F = sfx->filter_flags, G = osc->inst_flags;
  const int32_t d = std::max((F >> 3) % 3, (G >> 3) % 3);
  osc->detune = d;
  osc->alt_shape = ((F | G) >> 2) & 1;
  osc->alt_noise = ((F | G) >> 1) & 1;
  if (osc->waveform == 6 && osc->alt_noise && c->lowpass_level > 11) {
    // The interpolated noise stands in for the strong low-pass.
    osc->alt_noise = 2;
    c->lowpass_level = 0;
  }

  const int32_t dx = osc->dx;
  if (d == 0) {
    osc->dx2 = osc->waveform == 7 ? dx * 254 / 256 : dx;
  } else if (osc->waveform == 0) {
    osc->dx2 = d == 1 ? dx * 193 / 256 : dx * 384 / 256;
  } else if (osc->waveform == 7) {
    osc->dx2 = d == 1 ? dx * 250 / 256 : dx * 508 / 256;
  } else {
    osc->dx2 = dx * 255 / 256;
  }
  if (d > 0 && osc->waveform < 6) osc->volume = osc->volume * 5 / 4;

  int32_t echo = std::max(((F >> 3) / 3) % 3, ((G >> 3) / 3) % 3);
  if (fx1 & (16 << lane)) echo = std::max(echo, 1);
  if (fx1 & (1 << lane)) echo = 2;
  osc->echo = echo;
}

void mix_sfx_tick(mixer_channel *c, int16_t *tick) {
  std::fill(tick, tick + TICK_SAMPLES, int16_t(0));
  kirna_sfx *sfx = c->sfx;
  const int32_t s = sfx ? sfx_speed(sfx) : 1;
  int32_t a;
  if (sfx) {
    const int32_t pos = c->tick_pos;
    a = step(pos, 1) / s;
    osc_state prev = c->osc;
    if (pos % s == 0) {
      c->prev_waveform = c->osc.note_waveform;
      c->prev_pitch = c->osc.note_pitch;
      c->prev_volume = c->osc.note_volume;
    }
    calculate_osc_state(c, &c->osc);
    mix_osc_tick_new(&c->osc, tick, TICK_SAMPLES, c);
    // A short cross-fade from where the previous tick's oscillator would have
    // gone on: no click at a change of note or volume.
    int16_t ramp[RAMP_SAMPLES] = {};
    mix_osc_tick_new(&prev, ramp, RAMP_SAMPLES, c);
    for (int i = 0; i < RAMP_SAMPLES; i++)
      tick[i] = int16_t((ramp[i] * (RAMP_SAMPLES - i) + i * tick[i]) / RAMP_SAMPLES);
    c->inst_pos = step(c->inst_pos, 1);
    c->tick_pos = step(c->tick_pos, 1);
    c->end_count = step(c->end_count, -1);
    if (c->loop_hold && sfx_loops(sfx) && int64_t(sfx->loop_end) * s <= c->tick_pos)
      c->tick_pos = sfx->loop_start * s;
  } else {
    // The note that was playing fades out once.
    if (c->osc.dx != 0 && c->osc.volume != 0) {
      mix_osc_tick_new(&c->osc, tick, RAMP_SAMPLES, c);
      for (int i = 0; i < RAMP_SAMPLES; i++) tick[i] = int16_t((RAMP_SAMPLES - i) * tick[i] / RAMP_SAMPLES);
    }
    c->tick_pos = step(c->tick_pos, 1);
    c->end_count = step(c->end_count, -1);
    c->osc.volume = 0;
    c->inst_pos = 1;
    a = c->tick_pos;
  }

  // The end of an effect.
  if (sfx && !c->is_music) {
    bool plays;
    if (c->end_count == 0) {
      plays = false;
    } else if (sfx_loops(sfx)) {
      plays = true;
    } else if (sfx_length_notes(sfx) <= a) {
      plays = false;
    } else if (a >= 0 && a < 31 && sfx->notes[a].effect == 1) {
      plays = true;
    } else if (c->echo_level != 0 && c->tick_pos < (s + 4) * 32) {
      plays = true;
    } else {
      plays = false;
      for (int i = std::max(a, 0); i < KIRNA_SFX_NOTES; i++)
        if (sfx->notes[i].volume > 0) plays = true;
    }
    if (!plays) c->sfx = nullptr;
  }

  // The song's next pattern.
  kirna_cart *song = c->song;
  if (song && c->is_music && c->end_count == 0 && c->pattern >= 0 && c->pattern < KIRNA_PATTERNS) {
    advanced_pattern = 1;
    const int32_t flags = song->pattern_flags[c->pattern];
    if (flags & 4) {
      c->pattern = -1;
      brel_state.song_pattern = -1;
      clear_mixer_channel(c);
      return;
    }
    if (flags & 2) {
      if (c->pattern != 0 && !(flags & 1)) {
        int32_t start = 0;
        for (int32_t q = c->pattern - 1; q >= 1; q--)
          if (song->pattern_flags[q] & 1) {
            start = q;
            break;
          }
        c->pattern = start;
      }
    } else {
      c->pattern++;
    }
    brel_state.song_pattern = c->pattern;
    if (c->pattern >= KIRNA_PATTERNS || get_pattern_ticks_length(song, c->pattern) == 0) {
      clear_mixer_channel(c);
      return;
    }
    c->sfx = pattern_lane_sfx(song, song->pattern[c->pattern].channel[c->console_index & 3]);
    c->tick_pos = 0;
    c->end_count = get_pattern_ticks_length(song, c->pattern);
  }
}
