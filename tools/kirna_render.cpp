// kirna-render CART OUT.wav [-sfx N | -music N] [-seconds S]: renders one
// sound effect (default sfx 0) or a song from a pattern of a cart through the
// player's mixer, without an audio device, into a WAV file (signed 16-bit,
// 22,050 Hz mono). Rendering stops when the sound ends or after S seconds
// (default 10, at most 600): the file holds at most S seconds. Says what it
// wrote on standard error, so that an OUT of /dev/stdout holds the WAV alone.
//
// A render that could only be silent is refused with a message, status 1 and
// no file: a number out of range or no number at all, a sound effect without
// a note that sounds, a pattern where no music plays. So is an OUT that is
// the cart itself (through a link too). Status 2 is a command line of the
// wrong shape. The WAV file is written whole or not at all (tools/out_file.h).
#include <algorithm>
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
#include "sound/mixer.h"
#include "storage/cart.h"
#include "tools/out_file.h"
#include "tools/render_args.h"
#include "tools/wav.h"

namespace {

constexpr int RATE = 22050;
constexpr int BUFFER = 1024;

int usage() {
  std::fprintf(stderr, "usage: kirna-render CART OUT.wav [-sfx N | -music N] [-seconds S]\n");
  return 2;
}

constexpr const char *TOOL = "kirna-render";

// A note sounds when its volume is above 0 (an instrument note plays at the
// note's own volume too).
bool has_notes(const kirna_sfx &sfx) {
  for (const sfx_note &note : sfx.notes)
    if (note.volume > 0) return true;
  return false;
}

// The song starting at pattern p plays something there: one of its channels
// holds a sound effect with a note that sounds.
bool pattern_has_music(kirna_cart &cart, int p) {
  for (int32_t id : cart.pattern[p].channel) {
    const kirna_sfx *sfx = pattern_lane_sfx(&cart, id);
    if (sfx && has_notes(*sfx)) return true;
  }
  return false;
}

}  // namespace

static int run_tool(int argc, char **argv) {
  if (argc < 3) return usage();
  const char *cart_path = argv[1];
  const char *out_path = argv[2];
  int sfx = 0, music = -1, seconds = 10;
  bool sfx_given = false, music_given = false;
  for (int i = 3; i < argc; i++) {
    if (i + 1 >= argc) return usage();
    const char *option = argv[i];
    int *field = !std::strcmp(option, "-sfx")       ? &sfx
                 : !std::strcmp(option, "-music")   ? &music
                 : !std::strcmp(option, "-seconds") ? &seconds
                                                    : nullptr;
    if (!field) return usage();
    if (int refused = render_args::read_option(TOOL, option, argv[++i], field)) return refused;
    sfx_given |= field == &sfx;
    music_given |= field == &music;
  }
  if (sfx_given && music_given) return usage();
  if (sfx < 0 || sfx >= KIRNA_SFX)
    return render_args::refuse(TOOL, "sfx %d is out of range (0-%d)", sfx, KIRNA_SFX - 1);
  if (music_given && (music < 0 || music >= KIRNA_PATTERNS))
    return render_args::refuse(TOOL, "pattern %d is out of range (0-%d)", music, KIRNA_PATTERNS - 1);
  if (int refused = render_args::check_seconds(TOOL, seconds)) return refused;
  if (brel_same_file(out_path, cart_path))
    return render_args::refuse(TOOL, "%s", out_file::refusal(out_path, "the cart", cart_path).c_str());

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
    return render_args::refuse(
        TOOL, "cannot read the cart %s: %s", cart_path,
        cart_refusal(cart_path, "not a text cart: its first line is no cart header").c_str());
  }
  const bool silent = music >= 0 ? !pattern_has_music(*cart, music) : !has_notes(cart->sfx[sfx]);
  if (silent) {
    brel_destroy_kirna_cart(cart);
    return music >= 0 ? render_args::refuse(TOOL, "%s has no music at pattern %d", cart_path, music)
                      : render_args::refuse(TOOL, "sfx %d of %s has no notes", sfx, cart_path);
  }
  kirna_sfx *effect = &cart->sfx[sfx];
  if (music >= 0) {
    brel_play_kirna_song(cart, music, 0);
  } else {
    brel_play_sfx(effect, cart);
  }
  // Half a second more after the sound ends lets its fade-out and echo ring.
  // The mixer fills whole blocks; the file ends at S seconds however far
  // the last block goes past.
  const size_t most = size_t(seconds) * RATE * 2;
  std::vector<uint8_t> pcm;
  int tail = -1;
  while (pcm.size() < most && tail != 0) {
    uint8_t buffer[2 * BUFFER];
    brel_mixer_callback(nullptr, buffer, sizeof buffer);
    pcm.insert(pcm.end(), buffer, buffer + std::min(sizeof buffer, most - pcm.size()));
    const bool playing = music >= 0 ? brel_music_is_playing() != 0 : brel_get_sfx_playing_note(effect) >= 0;
    if (!playing && tail < 0) tail = RATE / 2 / BUFFER + 1;
    if (tail > 0) tail--;
  }
  brel_stop_all_sounds();
  brel_destroy_kirna_cart(cart);
  const std::vector<uint8_t> file = wav::mono16(pcm, RATE);
  if (const std::string why = out_file::write(out_path, file.data(), file.size()); !why.empty())
    return render_args::refuse(TOOL, "cannot write %s: %s", out_path, why.c_str());
  std::fprintf(stderr, "%s: %d samples (%.2f s) of %s %d\n", brel_shown(out_path).c_str(),
               int(pcm.size() / 2), double(pcm.size()) / 2 / RATE, music >= 0 ? "music from pattern" : "sfx",
               music >= 0 ? music : sfx);
  return 0;
}

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
  return brel_stdout_status("kirna-render", run_tool(argc, argv));
}
