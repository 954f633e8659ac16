// Shared fixture of the sound tests: a quiet mixer in console mode at
// 22,050 Hz mono, effect registers of the test's own, and a cart whose sound
// effects and patterns the tests write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sound/mixer.h"
#include "storage/cart.h"

struct SoundTest : ::testing::Test {
  std::unique_ptr<kirna_cart> cart = std::make_unique<kirna_cart>();
  int32_t fx[4] = {};  // 0x5F40-0x5F43
  int32_t mask = 0;    // music channel mask

  void SetUp() override;
  void TearDown() override;

  // sfx i of the cart; every note silent until set.
  kirna_sfx &sfx(int i) { return cart->sfx[i]; }
  void note(int s, int i, int pitch, int waveform, int volume, int effect = 0, int custom = 0) {
    cart->sfx[s].notes[i] = {pitch, waveform, volume, effect, custom};
  }
  // Pattern p plays sfx ids a..d on lanes 0..3 (64 and above: silent).
  void pattern(int p, int a, int b, int c, int d, int flags = 0) {
    cart->pattern[p] = {{a, b, c, d}};
    cart->pattern_flags[p] = flags;
  }
  // One device buffer of n samples through the callback.
  std::vector<int16_t> render(int n);
  // n samples in device buffers of at most `buffer` samples each.
  std::vector<int16_t> render_in(int n, int buffer);
  // The first pass after start-up opens with one silent tick (the channels
  // start zeroed); tests of what follows a start hear it first.
  void hear_start_up_tick();
};
