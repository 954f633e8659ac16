// The engine's lifecycle and main loop. This is the only file that calls the
// application's four functions (through brel_app).
#include "engine/brel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/app.h"
#include "engine/audio.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/gui.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/maths.h"
#include "engine/sdl2.h"
#include "engine/temporaries.h"
#include "engine/text.h"
#include "engine/video.h"

namespace {

// The application record's defaults: without an application the engine
// starts, runs one pass and shuts down.
int default_init(int, char **) { return brel_init(); }
int default_update() {
  brel_quit = 1;
  return 0;
}
int no_draw() { return 0; }
int no_exit() { return 0; }

int skip_frame = 0;

volatile std::sig_atomic_t ending_signal = 0;

void end_on_signal(int signal) {
  if (ending_signal) {
    // The exit is taking too long for the user: the default action, now,
    // with the hidden file of a write under way removed.
    brel_remove_temporary_files();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  ending_signal = signal;
}

// SIGPIPE: a write to a pipe nobody reads then fails with EPIPE, and the
// writer decides (an exec run ends by a failed write of standard output; the
// signal does not say which pipe raised it). A handler, not SIG_IGN, which
// the programs the player starts would inherit.
void take_pipe_signal(int) {}

// The application's exit status after a quit through the window.
int (*exit_status_func)() = nullptr;

// Set by brel_end_on_signals: a closed standard output ends the run too.
bool ends_on_closed_stdout = false;

// The "perf_timing" report: stage 0 events, gui, pointer and fades; 1 update;
// 2 draw; 3 presentation. Stage 0 counts every pass, 1-3 only drawn passes.
constexpr int STAGES = 4;
int stage_samples[STAGES];
int stage_sum_us[STAGES];
int stage_max_ns[STAGES];
int perf_passes = 0;

void close_stage(int k) {
  int ns = brel_timer_end();
  stage_samples[k]++;
  stage_sum_us[k] += ns / 1000;
  if (ns >= stage_max_ns[k]) stage_max_ns[k] = ns;
  brel_timer_start();
}

void print_perf_report() {
  double average[STAGES], max[STAGES];
  for (int k = 0; k < STAGES; k++) {
    average[k] = stage_sum_us[k] / ((stage_samples[k] > 1 ? stage_samples[k] : 1) * 1000.0);
    max[k] = stage_max_ns[k] / 1000000.0;
  }
  std::printf("[brel] %6.3f[%6.3f] %6.3f[%6.3f] %6.3f[%6.3f] %6.3f[%6.3f]   %d/%d\n", average[0], max[0],
              average[1], max[1], average[2], max[2], average[3], max[3], stage_samples[1], stage_samples[0]);
  brel_flush_stdout();
  for (int k = 0; k < STAGES; k++) stage_samples[k] = stage_sum_us[k] = stage_max_ns[k] = 0;
}

void main_pass() {
  const bool timing = cconfig.perf_timing != 0;
  brel_test_clock_pass();
  brel_register_frame_start_for_fps();
  if (timing) brel_timer_start();
  brel_handle_system_messages();
  if (!brel_processing_gui) {
    brel_processing_gui = 1;
    brel_process_gui();
    brel_processing_gui = 0;
  }
  brel_get_mouse(&brel_last_mouse_x, &brel_last_mouse_y, nullptr);
  brel_sound_layer.update_music_fading();
  if (timing) close_stage(0);
  skip_frame = 0;

  brel_app.update();
  if (!skip_frame) {
    if (timing) close_stage(1);
    brel_app.draw();
    if (timing) close_stage(2);
    if (!cconfig.headless) brel_blit_back_page();
    if (timing) close_stage(3);
    brel_register_frame_end_for_fps();
  }
  if (timing) {
    perf_passes++;
    if (perf_passes % cconfig.perf_timing == 0) print_perf_report();
  }
}

}  // namespace

brel_app_hooks brel_app = {default_init, default_update, no_draw, no_exit};

void brel_skip_frame() { skip_frame = 1; }

void brel_take_signal(int signal, void (*handler)(int)) {
  // A signal ignored from the start stays ignored: nohup's hang-up, an
  // interrupt of a shell's background job, a SIGPIPE the parent ignores
  // (then the write fails with EPIPE all the same).
  struct sigaction before {};
  if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a write or a wait cut short would read as a failure.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void brel_outlive_closed_pipes() { brel_take_signal(SIGPIPE, take_pipe_signal); }

void brel_end_on_signals() {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal : signals) brel_take_signal(signal, end_on_signal);
  brel_outlive_closed_pipes();
  ends_on_closed_stdout = true;
}

void brel_end_by_signal(int status) {
  const int signal = ending_signal;
  if (!signal || status != 0) return;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void brel_set_exit_status_func(int (*func)()) { exit_status_func = func; }

int brel_exit_status() { return exit_status_func ? exit_status_func() : 0; }

int brel_ending_signal() { return ending_signal; }

int brel_main(int argc, char **argv) {
  brel_set_argv0(argc > 0 && argv && argv[0] ? argv[0] : "");
  brel_argc = argc;
  brel_argv = argv;
  brel_app.init(argc, argv);
  brel_quit = 0;
  while (!brel_quit && !ending_signal) {
    main_pass();
    // Nothing reads what the run prints any more: it ends as a signal ends
    // it, through the exit, and the failed write gives its status.
    if (ends_on_closed_stdout && brel_stdout_closed() && !ending_signal) ending_signal = SIGPIPE;
  }
  if (brel_inited) brel_exit();
  return 0;
}

int brel_init() {
  if (brel_inited) return 0;
  brel_items_created = 0;
  std::memset(&brel_state, 0, sizeof brel_state);
  std::memcpy(brel_state.app_title, app_title_pending, sizeof app_title_pending);
  std::memcpy(brel_state.window_title_text, app_title_pending, sizeof app_title_pending);
  brel_state.window_title = brel_state.window_title_text;
  update_sdl_window_title(brel_state.window_title);

  brel_config_default();
  // The first option pass decides where "log.txt" and "config.txt" are. The
  // file is then read over the defaults with that folder alone, so that the
  // snapshot (the values some keys are written back with) holds what the
  // file gave and never a value an option gave for this run; the second
  // pass lays the options over the file.
  const engine_config defaults = cconfig;
  if (brel_argc > 0 && brel_argv) brel_process_arguments(brel_argc, brel_argv);
  brel_log_open();
  brel_debug(">brel_init\n");
#if defined(__APPLE__)
  brel_debug("platform: Max OS X\n");
#else
  brel_debug("platform: Linux\n");
#endif
  const engine_config optioned = cconfig;
  cconfig = defaults;
  std::memcpy(cconfig.home, optioned.home, sizeof cconfig.home);
  brel_config_load();
  cconfig0 = cconfig;
  if (brel_argc > 0 && brel_argv) brel_process_arguments(brel_argc, brel_argv);

#if defined(__linux__)
  if (cconfig.pixel_perfect == 0) {
    brel_debug("forcing driver to rpi for pixel_perfect:0\n");
    setenv("SDL_VIDEODRIVER", "rpi", 0);
  }
#endif

  if (!brel_console) {
    brel_debug("brel_system_init\n");
    brel_system_init();
    brel_debug("brel_reset_timer\n");
    brel_reset_timer();
    brel_debug("brel_gui_init\n");
    brel_gui_init();
    brel_debug("brel_keys_init\n");
    brel_keys_init();
    brel_debug("brel_text_init\n");
    brel_text_init();
    brel_debug("brel_video_init\n");
    brel_video_init();
    brel_debug("brel_mouse_init\n");
    brel_mouse_init();
    brel_debug("brel_joystick_init\n");
    brel_joystick_init();
  }
  brel_srand(0);
  cconfig.sessions++;
  brel_debug("<ok\n");
  brel_inited = 1;
  return 0;
}

int brel_exit() {
  if (!brel_inited) return 0;
  brel_inited = 0;  // a call made during shut-down returns at once
  brel_debug(">brel_exit\n");
  brel_debug("cmusic_stop\n");
  brel_sound_layer.stop_music(0);
  brel_debug("brel_main_exit\n");
  brel_app.exit();
  brel_debug("brel_config_save\n");
  brel_config_save();
  brel_debug("brel_sound_exit\n");
  brel_sound_exit();
  brel_debug("brel_video_exit\n");
  brel_video_exit();
  brel_debug("brel_joystick_exit\n");
  brel_joystick_exit();
  brel_debug("brel_system_exit\n");
  if (!brel_console) {
    brel_text_exit();
    brel_keys_exit();
    brel_gui_exit();
    brel_system_exit();
  }
  brel_debugf("brel_items_created: %d\n", brel_items_created);
  brel_debug("<ok\n");
  brel_log_close();
  return 0;
}

int brel_handle_messages() {
  int result = brel_handle_system_messages();
  if (!brel_processing_gui) {
    brel_processing_gui = 1;
    brel_process_gui();
    brel_processing_gui = 0;
  }
  brel_get_mouse(&brel_last_mouse_x, &brel_last_mouse_y, nullptr);
  brel_sound_layer.update_music_fading();
  return result;
}

int brel_restart() {
  if (brel_inited) brel_exit();
  brel_app.init(brel_argc, brel_argv);
  return 0;
}
