// kirna-window [engine options]: opens the engine's window at 580 x 540 and
// presents a known 128 x 128 page at every pass, for the window test
// (tests/e2e/window.sh, which gives it a home of its own). The
// page is colour 1 with colour 8 at (0, 0) and colour 12 at (127, 127).
// Prints "blit S P" (the software_blit and pixel_perfect settings after
// start-up), "ready" after the first presentation, "key N" for every new key
// press (SDL scancode), "char N" for every key-queue entry and "mouse X Y" when
// the pointer moves to another page pixel, "buttons N" when the button mask
// changes. Escape ends it, and so does the end of the test that started it
// (its parent process), however that ends: it has no clock of its own to
// end on, as a test may take long between two steps on a busy machine.
#include <csignal>
#include <cstdio>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "engine/app.h"
#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/video.h"

namespace {

constexpr int KEY_ESCAPE = 41;

int draws = 0;
int32_t last_x = -10000, last_y = -10000, last_buttons = 0;

// A line that cannot be written ends the tool: the test reading it would
// wait for it in vain.
void say(const char *format, int a, int b = 0) {
  std::printf(format, a, b);
  if (brel_flush_stdout() != 0) brel_quit = 1;
}

int window_init(int, char **) {
  brel_set_application_title("kirna-window-test");
  brel_init();
  say("blit %d %d\n", cconfig.software_blit, cconfig.pixel_perfect);
  brel_set_window_size(580, 540);
  cconfig.windowed = 1;
  brel_set_screen(128, 128, 8, BREL_SCREEN_CONFIGURED);
  cpalette *pal = brel_create_palette();
  pal->rgb[1 * 3 + 1] = 64;    // 1: dark green
  pal->rgb[8 * 3] = 255;       // 8: red
  pal->rgb[12 * 3 + 2] = 255;  // 12: blue
  brel_set_palette(pal);
  brel_destroy_palette(pal);
  brel_rectfill(brel_back_page, 0, 0, 127, 127, 1);
  brel_putpixel(brel_back_page, 0, 0, 8);
  brel_putpixel(brel_back_page, 127, 127, 12);
  return 0;
}

int window_update() {
  for (int code = 0; code < BREL_KEYS; code++)
    if (brel_get_key_state(code) == 3 && last_brelkey[code] == 0) say("key %d\n", code);
  while (brel_keypressed()) say("char %d\n", brel_readkey());
  int32_t x = 0, y = 0, buttons = 0;
  brel_get_mouse(&x, &y, &buttons);
  if (buttons != last_buttons) {
    say("buttons %d\n", buttons);
    last_buttons = buttons;
  }
  if (draws > 0 && (x != last_x || y != last_y)) {
    say("mouse %d %d\n", x, y);
    last_x = x;
    last_y = y;
  }
  if (brel_get_key_state(KEY_ESCAPE)) brel_quit = 1;
  return 0;
}

int window_draw() {
  if (draws++ == 1) say("ready\n", 0);  // the first presentation is done by now
  return 0;
}

int window_exit() { return 0; }

}  // namespace

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
#if defined(__linux__)
  // SDL reads the signal as a request to quit.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  brel_app = {window_init, window_update, window_draw, window_exit};
  return brel_stdout_status("kirna-window", brel_main(argc, argv));
}
