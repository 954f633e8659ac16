// kirna-xm info MODULE: prints a module's order list and the length of one
// pass as the header tells it:
//   orders N: P0 P1 ...
//   duration SECONDS (three decimals)
// kirna-xm render MODULE OUT.wav [-seconds S]: plays the module once through
// the mixer's module path, without an audio device, into a WAV file (signed
// 16-bit, 22,050 Hz mono) of S seconds (default 10, at most 600).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "sound/audio.h"
#include "sound/xm.h"

namespace {

constexpr int RATE = 22050;
constexpr int BUFFER = 1024;

int usage() {
  std::fprintf(stderr, "usage: kirna-xm info MODULE | kirna-xm render MODULE OUT.wav [-seconds S]\n");
  return 2;
}

void put32(FILE *f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void put16(FILE *f, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

bool write_wav(const char *path, const std::vector<uint8_t> &pcm) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fwrite("RIFF", 1, 4, f);
  put32(f, uint32_t(36 + pcm.size()));
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 1);  // mono
  put32(f, RATE);
  put32(f, RATE * 2);
  put16(f, 2);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, uint32_t(pcm.size()));
  std::fwrite(pcm.data(), 1, pcm.size(), f);
  return std::fclose(f) == 0;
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
  if (!write_wav(out_path, pcm)) {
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
  for (int i = 4; i < argc; i++) {
    if (i + 1 >= argc || std::strcmp(argv[i], "-seconds")) return usage();
    seconds = std::atoi(argv[++i]);
  }
  if (seconds < 1 || seconds > 600) return usage();
  return render(argv[2], argv[3], seconds);
}
