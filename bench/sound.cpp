// The mixer's cost: one second of sound with four busy effect channels that
// use every waveform, effect, custom instruments, detune and noise, plus the
// echo, low-pass and bit-crush registers on every lane and a song under
// them, mixed in device buffers of 1024 samples. Prints the host time per
// second of sound (as a share of one core) and per sample, and counts the
// heap allocations made while the callback runs (the goal: none).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/brel.h"
#include "engine/config.h"
#include "sound/audio.h"
#include "storage/cart.h"

// Every heap allocation of the process goes through these while counting is
// on (glibc's own entry points do the work).
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
static volatile bool counting = false;
static volatile long allocations = 0;
extern "C" void *malloc(size_t n) {
  if (counting) allocations = allocations + 1;
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
  if (counting) allocations = allocations + 1;
  return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
  if (counting) allocations = allocations + 1;
  return __libc_realloc(p, n);
}

namespace {

constexpr int RATE = 22050;
constexpr int BUFFER = 1024;

void fill_cart(kirna_cart *cart) {
  std::memset(cart, 0, sizeof *cart);
  for (int s = 0; s < KIRNA_SFX; s++) {
    kirna_sfx &sfx = cart->sfx[s];
    sfx.speed = 1 + s % 5;
    sfx.loop_start = 0;
    sfx.loop_end = 32;  // every effect loops: the channels stay busy
    sfx.filter_flags = (s & 3) << 1 | (s % 9) << 3;
    for (int k = 0; k < KIRNA_SFX_NOTES; k++) {
      const bool custom = s >= 8 && k % 3 == 0;
      sfx.notes[k] = {20 + (k * 7 + s) % 40, (k + s) & 7, 3 + (k & 3), (k + s) & 7, custom ? 128 : 0};
    }
  }
  for (int p = 0; p < KIRNA_PATTERNS; p++) {
    cart->pattern[p] = {{10 + p % 20, 11 + p % 20, 12 + p % 20, 13 + p % 20}};
    cart->pattern_flags[p] = 0;
  }
}

}  // namespace

int main() {
  brel_config_default();
  cconfig.console_audio = 1;
  cconfig.sound_volume = 200;
  cconfig.music_volume = 256;
  brel_state.audio_requested = {RATE, 1};
  brel_state.audio_obtained = {RATE, 1};
  brel_install_sound_hooks();
  brel_clear_mixer();
  int32_t fx[4] = {0x00, 0xF0, 0xF0, 0xFF};  // echo, bit mask and low-pass 15 on every lane
  int32_t mask = 0;
  brel_set_audio_registers(fx, &mask);

  auto cart = std::make_unique<kirna_cart>();
  fill_cart(cart.get());
  brel_play_kirna_song(cart.get(), 0, 0);
  for (int ch = 0; ch < 4; ch++) brel_play_sfx_ex(&cart->sfx[8 + 9 * ch], 0, 0, cart.get(), ch);

  static uint8_t buffer[2 * BUFFER];
  const int seconds = 20;
  const int buffers = seconds * RATE / BUFFER;
  for (int i = 0; i < 20; i++) brel_mixer_callback(nullptr, buffer, sizeof buffer);  // warm up

  counting = true;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < buffers; i++) brel_mixer_callback(nullptr, buffer, sizeof buffer);
  const auto end = std::chrono::steady_clock::now();
  counting = false;

  // The counter itself sees an allocation.
  counting = true;
  const long before = allocations;
  void *probe = std::malloc(16);
  counting = false;
  std::free(probe);
  const bool counter_works = allocations == before + 1;

  int busy = 0;
  for (int ch = 0; ch < 8; ch++) busy += brel_get_kirna_channel_sfx(ch) != nullptr;
  const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  const double samples = double(buffers) * BUFFER;
  std::printf("mixer: %d channels busy (4 effects, 4 music), echo, low-pass, bit mask and half rate off\n",
              busy);
  std::printf("  %.1f ns per sample, %.3f%% of one core for real-time sound (goal under 1%%)\n", ns / samples,
              100.0 * (ns / samples) * RATE / 1e9);
  std::printf("  %ld heap allocations during %d callbacks (goal 0; the counter %s)\n", long(before), buffers,
              counter_works ? "sees allocations" : "DOES NOT WORK");
  return 0;
}
