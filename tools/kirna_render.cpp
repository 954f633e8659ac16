// kirna-render CART OUT.wav [-sfx N | -music N] [-seconds S]: renders one
// sound effect (default sfx 0) or a song from a pattern of a cart through the
// player's mixer, without an audio device, into a WAV file (signed 16-bit,
// 22,050 Hz mono). Rendering stops when the sound ends or after S seconds
// (default 10, at most 600). Prints what it wrote.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "sound/audio.h"
#include "storage/cart.h"
#include "tools/wav.h"

namespace {

constexpr int RATE = 22050;
constexpr int BUFFER = 1024;

int usage() {
  std::fprintf(stderr, "usage: kirna-render CART OUT.wav [-sfx N | -music N] [-seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  const char *cart_path = argv[1];
  const char *out_path = argv[2];
  int sfx = 0, music = -1, seconds = 10;
  for (int i = 3; i < argc; i++) {
    if (i + 1 >= argc) return usage();
    if (!std::strcmp(argv[i], "-sfx")) {
      sfx = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "-music")) {
      music = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "-seconds")) {
      seconds = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  if (sfx < 0 || sfx >= KIRNA_SFX || music >= KIRNA_PATTERNS || seconds < 1 || seconds > 600) return usage();

  brel_config_default();
  cconfig.console_audio = 1;
  cconfig.sound_volume = 256;
  cconfig.music_volume = 256;
  brel_state.audio_requested = {RATE, 1};
  brel_state.audio_obtained = {RATE, 1};
  brel_install_sound_hooks();
  brel_clear_mixer();

  kirna_cart *cart = brel_load_kirna_cart(cart_path);
  if (!cart) {
    std::fprintf(stderr, "kirna-render: cannot read the cart %s\n", cart_path);
    return 1;
  }
  kirna_sfx *effect = &cart->sfx[sfx];
  if (music >= 0) {
    brel_play_kirna_song(cart, music, 0);
  } else {
    brel_play_sfx(effect, cart);
  }
  // Half a second more after the sound ends lets its fade-out and echo ring.
  std::vector<uint8_t> pcm;
  int tail = -1;
  while (int(pcm.size()) < seconds * RATE * 2 && tail != 0) {
    uint8_t buffer[2 * BUFFER];
    brel_mixer_callback(nullptr, buffer, sizeof buffer);
    pcm.insert(pcm.end(), buffer, buffer + sizeof buffer);
    const bool playing = music >= 0 ? brel_music_is_playing() != 0 : brel_get_sfx_playing_note(effect) >= 0;
    if (!playing && tail < 0) tail = RATE / 2 / BUFFER + 1;
    if (tail > 0) tail--;
  }
  brel_stop_all_sounds();
  brel_destroy_kirna_cart(cart);
  if (!wav::write_mono16(out_path, pcm, RATE)) {
    std::fprintf(stderr, "kirna-render: cannot write %s\n", out_path);
    return 1;
  }
  std::printf("%s: %d samples (%.2f s) of %s %d\n", out_path, int(pcm.size() / 2),
              double(pcm.size()) / 2 / RATE, music >= 0 ? "music from pattern" : "sfx",
              music >= 0 ? music : sfx);
  return 0;
}
