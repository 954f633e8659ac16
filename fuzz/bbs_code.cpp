// Sfx and song clipboard texts: the reader takes any text. What it read is
// written again as a song of the patterns it read and read back: the sfx
// those patterns play and the patterns themselves must come back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "storage/bbs_code.h"
#include "storage/cart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  kirna_cart *cart = convert_bbs_code_to_song(text.c_str());
  if (!cart) return 0;
  const int32_t patterns = cart->sprite_flags[1];
  std::vector<char> song(BBS_CODE_MAX);
  convert_patterns_to_bbs_code(cart, patterns, song.data(), 0);
  kirna_cart *again = convert_bbs_code_to_song(song.data());
  if (!again || again->sprite_flags[1] != patterns) std::abort();
  for (int32_t p = 0; p < patterns; p++) {
    if (std::memcmp(&again->pattern[p], &cart->pattern[p], sizeof cart->pattern[p]) != 0 ||
        again->pattern_flags[p] != cart->pattern_flags[p])
      std::abort();
    for (int32_t id : cart->pattern[p].channel)
      if (id < KIRNA_SFX && std::memcmp(&again->sfx[id], &cart->sfx[id], sizeof cart->sfx[id]) != 0)
        std::abort();
  }
  brel_destroy_kirna_cart(again);
  brel_destroy_kirna_cart(cart);
  return 0;
}
