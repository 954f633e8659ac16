// kirna-xm info MODULE: prints a module's order list and the length of one
// pass as the header tells it:
//   orders N: P0 P1 ...
//   duration SECONDS (three decimals)
// kirna-xm render MODULE OUT.wav [-seconds S]: plays the module once through
// the mixer's module path, without an audio device, into a WAV file (signed
// 16-bit, 22,050 Hz mono) of at most S seconds (default 10, at most 600;
// the module may end sooner). A length out of range, or no number, is
// refused with its reason and status 1, and no file is written, as is an
// OUT that is the module itself (through a link too); status 2 is a command
// line of the wrong shape. The WAV file is written whole or not at all
// (tools/out_file.h); what was written is said on standard error, so that
// an OUT of /dev/stdout holds the WAV alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "sound/audio.h"
#include "sound/xm.h"
#include "tools/out_file.h"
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
  // The mixer fills whole blocks; the file ends at S seconds however far
  // the last block goes past.
  const size_t most = size_t(seconds) * RATE * 2;
  std::vector<uint8_t> pcm;
  while (pcm.size() < most && brel_music_is_playing()) {
    uint8_t buffer[2 * BUFFER];
    brel_mixer_callback(nullptr, buffer, sizeof buffer);
    pcm.insert(pcm.end(), buffer, buffer + std::min(sizeof buffer, most - pcm.size()));
  }
  brel_destroy_music(music);
  const std::vector<uint8_t> file = wav::mono16(pcm, RATE);
  if (const std::string why = out_file::write(out_path, file.data(), file.size()); !why.empty())
    return render_args::refuse("kirna-xm", "cannot write %s: %s", out_path, why.c_str());
  std::fprintf(stderr, "%s: %d samples (%.2f s)\n", out_path, int(pcm.size() / 2),
               double(pcm.size()) / 2 / RATE);
  return 0;
}

}  // namespace

static int run_tool(int argc, char **argv) {
  if (argc == 3 && !std::strcmp(argv[1], "info")) return info(argv[2]);
  if (argc < 4 || std::strcmp(argv[1], "render")) return usage();
  int seconds = 10;
  for (int i = 4; i < argc; i += 2) {
    if (i + 1 >= argc || std::strcmp(argv[i], "-seconds")) return usage();
    if (int refused = render_args::read_option("kirna-xm", argv[i], argv[i + 1], &seconds)) return refused;
  }
  if (int refused = render_args::check_seconds("kirna-xm", seconds)) return refused;
  if (brel_same_file(argv[3], argv[2]))
    return render_args::refuse("kirna-xm", "%s", out_file::refusal(argv[3], "the module", argv[2]).c_str());
  return render(argv[2], argv[3], seconds);
}

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
  return brel_stdout_status("kirna-xm", run_tool(argc, argv));
}
