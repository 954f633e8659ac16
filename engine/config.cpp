// The engine configuration: defaults and the application's hooks.
#include <cstdio>
#include <cstring>

#include "engine/app.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/log.h"

brel_load_config_func_t brel_load_config_func = nullptr;
brel_save_config_func_t brel_save_config_func = nullptr;

namespace {
// The arcade cabinet's system image carries this file.
constexpr const char *PICADE_MARKER = "/boot/config.txt.picade-preinstall";
}  // namespace

void brel_config_default() {
  std::memset(&cconfig, 0, sizeof cconfig);
  cconfig.sound_volume = 256;
  cconfig.music_volume = 256;
#if defined(__APPLE__)
  cconfig.foreground_sleep_ms = 2;
#else
  cconfig.foreground_sleep_ms = 1;
#endif
  cconfig.background_sleep_ms = 10;
  cconfig.window_position = {-1, -1};
  cconfig.display = -1;
  cconfig.mix_buffer_size = 1024;
  cconfig.windib = -1;
  cconfig.fullscreen_method = 1;
  cconfig.pixel_perfect = -1;
  cconfig.keep_aspect = 1;
  cconfig.timeout = 30;
#if !defined(__APPLE__)
  if (brel_file_exists(PICADE_MARKER)) {
    brel_debug("detected picade\n");
    cconfig.picade = 1;
    cconfig.sound_volume = 64;
    cconfig.foreground_sleep_ms = 5;
  }
#endif
}

// Reading and writing "config.txt" are not built yet: the configuration is
// the defaults and the command line, and nothing is written back.
void brel_config_load() {
  cconfig.config_path[0] = 0;
  cconfig.config_sha1[0] = 0;
}

void brel_config_save() {}

void brel_set_load_config_func(brel_load_config_func_t func) { brel_load_config_func = func; }
void brel_set_save_config_func(brel_save_config_func_t func) { brel_save_config_func = func; }
