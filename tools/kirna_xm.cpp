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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/str.h"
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

// The bytes of the module at path, read up to one past the most a module
// may hold; false with why in words when they cannot be read (a held
// standard input, nothing there, a folder, no permission) or are too many.
bool module_bytes(const char *path, std::vector<uint8_t> *bytes, std::string *why) {
  if (!(*why = brel_input_problem(path)).empty()) return false;
  cbuffer *file = brel_fopen(path, "rb");
  if (!file) {
    *why = std::strerror(errno ? errno : ENOENT);
    return false;
  }
  constexpr size_t PIECE = size_t(1) << 16;
  while (bytes->size() <= size_t(XM_MAX_FILE)) {
    const size_t have = bytes->size();
    bytes->resize(have + PIECE);
    const int32_t got = brel_fread(bytes->data() + have, 1, int32_t(PIECE), file);
    bytes->resize(have + size_t(std::max(got, 0)));
    if (got < int32_t(PIECE)) break;
  }
  const bool failed = brel_ferror(file) != 0;
  brel_fclose(file);
  if (failed) *why = std::strerror(EIO);
  else if (bytes->size() > size_t(XM_MAX_FILE))
    *why = "larger than a module can be (" + std::to_string(XM_MAX_FILE >> 20) + " MiB)";
  return why->empty();
}

const char *const NOT_A_MODULE = "not a module of the XM format this player reads";

// Says why the module at path cannot be used; the status.
int cannot_read(const char *path, const std::string &why) {
  return render_args::refuse("kirna-xm", "cannot read the module %s: %s", path, why.c_str());
}

int info(const char *path) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!module_bytes(path, &bytes, &why)) return cannot_read(path, why);
  cbuffer *memory = brel_fopen_memory(bytes.data(), int32_t(bytes.size()));
  cxm *xm = memory ? brel_load_xm_from_file(memory) : nullptr;
  brel_fclose(memory);
  if (!xm) return cannot_read(path, NOT_A_MODULE);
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
  std::vector<uint8_t> bytes;
  std::string why;
  if (!module_bytes(path, &bytes, &why)) return cannot_read(path, why);
  cmusic *music = brel_create_music();
  cbuffer *memory = brel_fopen_memory(bytes.data(), int32_t(bytes.size()));
  const bool loaded = memory && cmusic_load_from_file(music, memory) == 0;
  brel_fclose(memory);
  if (!loaded) {
    brel_destroy_music(music);
    return cannot_read(path, NOT_A_MODULE);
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
  std::fprintf(stderr, "%s: %d samples (%.2f s)\n", brel_shown(out_path).c_str(), int(pcm.size() / 2),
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
