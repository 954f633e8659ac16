// The module player's cost: one minute of an eight-channel module in which
// every channel plays a note on every second row over looped 16-bit samples,
// with vibrato, portamento, volume slides and arpeggio, and a volume
// envelope on every note, rendered in buffers of 1024 samples at 22,050 Hz.
// Prints the host time and its ratio to the minute of sound.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/brel.h"
#include "engine/mem.h"
#include "sound/xm.h"

namespace {

constexpr int RATE = 22050;
constexpr int BUFFER = 1024;
constexpr int CHANNELS = 8;
// At 125 bpm a tick lasts 20 ms, so 6 ticks make a 120 ms row and 64 rows take 7.68 s. The four
// patterns last 30.72 s, which is why main turns looping on to fill a minute.
constexpr int PATTERNS = 4;
constexpr int ROWS = 64;
constexpr int INSTRUMENTS = 4;

cxm *busy_module() {
  cxm *xm = brel_create_xm();
  xm->channels = CHANNELS;
  xm->patterns = PATTERNS;
  xm->instruments = INSTRUMENTS;
  xm->song_length = PATTERNS;
  xm->tempo = 6;
  xm->bpm = 125;
  for (int p = 0; p < PATTERNS; p++) xm->order[p] = uint8_t(p);
  xm->pattern = static_cast<xm_pattern *>(brel_calloc(PATTERNS * sizeof(xm_pattern)));
  static const uint8_t effects[][2] = {{4, 0x46}, {1, 0x02}, {2, 0x02}, {10, 0x01}, {0, 0x37}, {3, 0x08}};
  for (int p = 0; p < PATTERNS; p++) {
    xm_pattern &pat = xm->pattern[p];
    pat.rows = pat.stored_rows = ROWS;
    pat.cells = static_cast<xm_cell *>(brel_calloc(ROWS * CHANNELS * sizeof(xm_cell)));
    for (int r = 0; r < ROWS; r++)
      for (int ch = 0; ch < CHANNELS; ch++) {
        xm_cell &c = pat.cells[r * CHANNELS + ch];
        const int k = (r + ch * 3 + p * 5) % 6;
        c.effect = effects[k][0];
        c.param = effects[k][1];
        if ((r + ch) % 2 == 0) {
          // Notes run from 25 to 72 and instruments from 1 to 4; a channel moves to the next
          // instrument after four rows.
          c.note = uint8_t(25 + (r * 7 + ch * 5 + p * 3) % 48);
          c.instrument = uint8_t(1 + (ch + r / 4) % INSTRUMENTS);
        }
      }
  }
  // Cells name instruments from 1, so the array has one slot more than INSTRUMENTS, and slot 0
  // gets its own buffer below.
  xm->instrument = static_cast<xm_instrument *>(brel_calloc((INSTRUMENTS + 1) * sizeof(xm_instrument)));
  for (int i = 1; i <= INSTRUMENTS; i++) {
    xm_instrument &inst = xm->instrument[i];
    inst.samples = 1;
    inst.length = 2000 + 500 * i;
    // The length counts samples, not bytes, and one extra sample is allocated: instrument 1 has
    // 2500 samples and takes 5002 bytes.
    inst.data = static_cast<int16_t *>(brel_calloc(uint32_t(inst.length + 1) * 2));
    for (int k = 0; k < inst.length; k++) inst.data[k] = int16_t((k * (37 + i * 11)) % 20000 - 10000);
    inst.loop_start = 200;
    inst.loop_length = inst.length - 200;
    inst.type = (i == 4 ? XM_LOOP_PINGPONG : XM_LOOP_FORWARD) | XM_16BIT;
    inst.bits = 16;
    inst.volume = 48;
    // Four pairs of tick and level: (0,64), (4,40), (12,52), (40,0). The point count set below
    // must match them.
    const uint16_t env[] = {0, 64, 4, 40, 12, 52, 40, 0};
    std::memcpy(inst.volume_envelope, env, sizeof env);
    inst.settings[XM_VOL_POINTS] = 4;
    inst.settings[XM_VOL_SUSTAIN] = 2;
    inst.settings[XM_VOL_TYPE] = 3;
    inst.fadeout = 500;
  }
  xm->instrument[0].data = static_cast<int16_t *>(brel_calloc(1025 * 2));
  xm->instrument[0].length = 1024;
  return xm;
}

}  // namespace

int main() {
  cxm *xm = busy_module();
  xm_playstate ps;
  // Must come before the two assignments: ps holds no defined values until this call.
  brel_mix_xm_init(xm, &ps, RATE);
  ps.playing = 1;
  ps.loop = 1;
  static int16_t out[BUFFER];
  const int total = 60 * RATE;
  int64_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  // Whole buffers only: 1292 of them give 1,323,008 samples, 8 more than a minute.
  for (int done = 0; done < total; done += BUFFER) {
    brel_mix_xm_chunk(&ps, out, BUFFER);
    // Keeps the output in use; a changed sum shows that the sound changed, while an equal one
    // proves nothing.
    checksum += out[BUFFER / 2];
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("one minute of an eight-channel module: %.1f ms, %.0fx real time (%.3f%% of one core)\n",
              seconds * 1000, 60.0 / seconds, seconds / 60 * 100);
  std::printf("(checksum %lld, still playing: %d)\n", static_cast<long long>(checksum), ps.playing);
  // The module's contents go first, then the struct itself, which the destroy call still has to
  // read.
  brel_destroy_xm(xm);
  brel_free(xm);
  return 0;
}
