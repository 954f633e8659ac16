// kirna-xm info MODULE: prints a module's order list and the length of one
// pass as the header tells it:
//   orders N: P0 P1 ...
//   duration SECONDS (three decimals)
// kirna-xm render MODULE OUT.wav [-seconds S]: plays the module once through
// the mixer's module path, without an audio device, into a WAV file (signed
// 16-bit, 22,050 Hz mono) of S seconds (default 10, at most 600). A length
// out of range, or no number, is refused with its reason and status 1, and
// no file is written; status 2 is a command line of the wrong shape.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "sound/audio.h"
#include "sound/xm.h"
#include "tools/render_args.h"
#include "tools/wav.h"

namespace {

constexpr int RATE = 22050;
constexpr int BUFFER = 1024;

int usage() {
  std::fprintf(stderr, "usage: kirna-xm info MODULE | kirna-xm render MODULE OUT.wav [-seconds S]\n");
  return 2;
}

int info(const char *path) {
  cxm *xm = brel_load_xm(path);
  if (!xm) {
    std::fprintf(stderr, "kirna-xm: cannot read the module %s\n", path);
    return 1;
  }
  std::printf("orders %d:", xm->song_length);
  for (int i = 0; i < xm->song_length; i++) std::printf(" %d", xm->order[i]);
  std::printf("\nduration %.3f\n", double(brel_calculate_xm_length(xm)) / RATE);
  brel_destroy_xm(xm);
  brel_free(xm);
  return 0;
}

int render(const char *path, const char *out_path, int seconds) {
  brel_config_default();
  cconfig.console_audio = 1;
  cconfig.sound_volume = 256;
  cconfig.music_volume = 256;
  brel_state.audio_requested = {RATE, 1};
  brel_state.audio_obtained = {RATE, 1};
  brel_install_sound_hooks();
  brel_clear_mixer();
  cmusic *music = brel_create_music();
  if (cmusic_load(music, path)) {
    std::fprintf(stderr, "kirna-xm: cannot read the module %s\n", path);
    brel_destroy_music(music);
    return 1;
  }
  cmusic_play(music, 0, 0, 0);
  std::vector<uint8_t> pcm;
  while (int(pcm.size()) < seconds * RATE * 2 && brel_music_is_playing()) {
    uint8_t buffer[2 * BUFFER];
    brel_mixer_callback(nullptr, buffer, sizeof buffer);
    pcm.insert(pcm.end(), buffer, buffer + sizeof buffer);
  }
  brel_destroy_music(music);
  if (!wav::write_mono16(out_path, pcm, RATE)) {
    std::fprintf(stderr, "kirna-xm: cannot write %s\n", out_path);
    return 1;
  }
  std::printf("%s: %d samples (%.2f s)\n", out_path, int(pcm.size() / 2), double(pcm.size()) / 2 / RATE);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !std::strcmp(argv[1], "info")) return info(argv[2]);
  if (argc < 4 || std::strcmp(argv[1], "render")) return usage();
  int seconds = 10;
  for (int i = 4; i < argc; i += 2) {
    if (i + 1 >= argc || std::strcmp(argv[i], "-seconds")) return usage();
    if (int refused = render_args::read_option("kirna-xm", argv[i], argv[i + 1], &seconds)) return refused;
  }
  if (int refused = render_args::check_seconds("kirna-xm", seconds)) return refused;
  return render(argv[2], argv[3], seconds);
}
