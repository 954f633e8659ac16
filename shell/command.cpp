// Pending machine commands, the status bar, the reboot, the script-error
// hook of the API, the reset glitch and the "config" console command.
#include "shell/command.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/app.h"
#include "console/cdata.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/gfx.h"
#include "engine/maths.h"
#include "engine/pod.h"
#include "engine/text.h"
#include "shell/boot.h"
#include "shell/start.h"
#include "storage/cart.h"
#include "storage/disk.h"

namespace {

// Items of pstate.system_gfx that draw_status_bar() shows as icons beside the two devkit messages.
constexpr int GFX_DEVKIT_MOUSE = 226, GFX_DEVKIT_KEYBOARD = 227;

// A null text empties the message, and one too long for the field is cut to fit, its end byte
// included.
void copy_status_text(const char *text) {
  std::snprintf(app.status_message.text, sizeof app.status_message.text, "%s", text ? text : "");
}

void print_line(const char *text, int32_t colour) { kirna_print_col(text, colour); }

// The formats handed in hold a single %d, so the 0 only fills the place of a second value.
void print_number(const char *format, int32_t n, int32_t colour) { kirna_print_2_col(format, n, 0, colour); }

// "word", "word " or "word<rest>": the text after the word when arg begins
// with it, else null.
const char *after_word(const char *arg, const char *word) {
  // This tests a prefix and not a whole word, so callers choose by the blank: "volume " finds the
  // form with a value, while "volume" also finds the bare word and must be tried second.
  const size_t n = std::strlen(word);
  return std::strncmp(arg, word, n) == 0 ? arg + n : nullptr;
}

// The number of a "word n" setting as "%d" reads it into a word that starts
// at 0, a value beyond the 32-bit range held at its end (never wrapped into
// it).
int32_t setting_number(const char *text) {
  char *end = nullptr;
  // strtoll skips leading blanks, stops at the first character that is no digit and holds its own
  // overflow at the ends of long long, so the clamp sees a usable number: "12abc" gives 12 and
  // "99999999999" gives 2147483647.
  const long long n = std::strtoll(text, &end, 10);
  // Text without a number leaves end at its start and counts as 0, which callers then clamp into
  // their own range.
  return end == text ? 0 : int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

// The name must match exactly; anything else, the empty name of a bare "theme" included, prints
// the help and leaves the theme as it is.
void config_theme(const char *name) {
  if (!std::strcmp(name, "blue")) {
    app.gui_theme = 1;
    print_line("set theme to blue", 14);
  } else if (!std::strcmp(name, "auto")) {
    app.gui_theme = 0;
    print_line("set theme to auto", 14);
  } else if (!std::strcmp(name, "classic")) {
    app.gui_theme = 3;
    print_line("set theme to classic", 14);
  } else {
    print_line("config theme [value]", 14);
    print_line("", 6);
    print_line("available themes:", 12);
    for (const char *theme : {"auto", "blue", "classic"}) print_line(theme, 6);
    print_line("", 6);
  }
}

// As with the theme, a word that is not recognised changes nothing and prints the help, here with
// the present state.
void config_filter(const char *word) {
  if (!std::strcmp(word, "on") || !std::strcmp(word, "1")) {
    app.vistra_filter = 1;
    print_line("filter on", 14);
  } else if (!std::strcmp(word, "off") || !std::strcmp(word, "0")) {
    app.vistra_filter = 0;
    print_line("filter off", 14);
  } else {
    print_line("config filter [on | off]", 14);
    print_line("", 6);
    print_line("when on, cartridges tagged as", 6);
    print_line("mature will not be downloaded.", 6);
    print_line("", 6);
    print_line(app.vistra_filter ? "filter is currently: on" : "filter is currently: off", 12);
    print_line("", 6);
  }
}

void config_usage() {
  print_line("config [setting]", 14);
  print_line("", 6);
  print_line("available settings:", 12);
  pstate.draw_state.pen_colour = 14;
  const char *settings[] = {
    "volume",
    "theme",
    "gif_len",
    "gif_reset_mode",
    "gif_scale",
    "screenshot_scale",
    "vistra_filter",
    "tab_width",
#if defined(__linux__)
    "enable_gpio",
#endif
  };
  for (const char *setting : settings) print_line(setting, 6);
  print_line("", 6);
}

// A "name n" setting clamped into its field, or the help of the bare name.
struct number_setting {
  // Given without a trailing blank: config_number() adds the blank itself to tell a value from a
  // request for help.
  const char *name;
  // Written in place, so it must point at a field that outlives the call; low and high are both
  // allowed values.
  int32_t *field;
  int32_t low, high;
  const char *help;  // first help line; the second is "current <name>: %d"
};

// Returns true when arg was meant for this setting, whether it set a value or printed the help, so
// that the caller stops looking. With limits 1 and 8, "gif_scale 20" stores 8 and prints "set
// gif_scale: 8"; "gif_scale" alone prints the help and the current value.
bool config_number(const char *arg, const number_setting &s) {
  char with_blank[64];
  std::snprintf(with_blank, sizeof with_blank, "%s ", s.name);
  char line[128];
  if (const char *value = after_word(arg, with_blank)) {
    *s.field = std::clamp(setting_number(value), s.low, s.high);
    // The doubled percent sign survives this snprintf as "%d", which makes line the format for the
    // print that follows.
    std::snprintf(line, sizeof line, "set %s: %%d", s.name);
    print_number(line, *s.field, 14);
    return true;
  }
  if (!after_word(arg, s.name)) return false;
  print_line(s.help, 14);
  std::snprintf(line, sizeof line, "current %s: %%d", s.name);
  print_number(line, *s.field, 6);
  return true;
}

// Draws the 128-wide status bar of the message at slide offset o.
void draw_status_bar(cbitmap *target, int32_t o) {
  const status_message_record &m = app.status_message;
  const cpod *font = pstate.system_font;
  // The wording of the message alone selects the devkit bar, so these strings must stay equal to
  // the ones the messages are set with.
  const bool mouse = !std::strcmp(m.text, "devkit mouse enabled");
  const bool keyboard = !std::strcmp(m.text, "devkit keyboard enabled");
  if (mouse || keyboard) {
    brel_rect(target, 0, o + 119, 101, o + 127, 0);
    brel_rectfill(target, 1, o + 120, keyboard ? 127 : 100, o + 126, 6);
    brel_draw_text_ex(target, m.text, font, 16, o + 121, BREL_TEXT_COLOUR, 1);
    const int item = mouse ? GFX_DEVKIT_MOUSE : GFX_DEVKIT_KEYBOARD;
    // The icon is left out when the item is not found. Its top moves two rows for each step of o
    // while the bar moves one, so it rises out from behind the edge faster: at o = 10 it is at row
    // 132, at o = 0 at row 112.
    if (cbitmap *icon = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, item, CPOD_BITMAP)))
      brel_draw_sprite(icon, target, 0, 0, mouse ? 2 : 109, 2 * o + 112, icon->width, icon->height);
    return;
  }
  // At o = 10 the bar starts at row 131, wholly below the last row 127; at o = 0 it fills rows 121
  // to 127.
  brel_rectfill(target, 0, o + 121, 127, o + 127, 8);
  brel_draw_text_ex(target, m.text, font, 1, o + 122, BREL_TEXT_COLOUR, uint32_t(m.colour));
}

}  // namespace

// ---- Pending commands ------------------------------------------------------------

void process_command() {
  if (pstate.pending_command == COMMAND_NONE) return;
  // A pending command cancels a glitch in progress.
  pstate.reset_glitch_frames = 0;
  // Every command ends or replaces the running program (a run restarts it, a
  // reboot forgets its cart data): what it changed in its cart data since
  // the runner last saved goes to its file first, as load() does.
  if (pstate.cart_data_dirty) save_cdata();
  if (pstate.pending_command == COMMAND_RUN) run_cart();
  if (pstate.pending_command == COMMAND_STOP) {
    // Read before suspend_program(), which may change the machine state, so that it tells whether
    // a program was running when the stop came.
    const bool running = pstate.machine_state == MACHINE_RUNNING;
    suspend_program();
    // A run that already has another result keeps it; only one still marked as running becomes
    // stopped.
    if (running && pstate.run_result == RUN_RUNNING) pstate.run_result = RUN_STOPPED;
  }
  if (pstate.pending_command == COMMAND_REBOOT) reboot_machine();
  if (pstate.pending_command == COMMAND_STOP_AND_RESET) {
    suspend_program();
    reset_lua_machine();
    kirna_print("");
    // The program's error string: nothing in the player writes it.
    kirna_print("");
  }
  if (pstate.pending_command == COMMAND_REBOOT_ALT) reboot_machine();
  if (pstate.pending_command == COMMAND_RESET) reset_lua_machine();
  // Cleared last, so a command that one of the calls above left pending does not carry over to the
  // next call.
  pstate.pending_command = COMMAND_NONE;
}

// ---- Status messages ---------------------------------------------------------------

int32_t shell_show_message(const char *text, int32_t ms) {
  const int32_t now = kirna_clock();
  // The extra 400 ms are the rise and the sinking, 200 ms each, so the message stands still for
  // ms. With now = 5000 and ms = 1000 it ends at 6400: it rises until 5200 and sinks from 6200.
  set_status_message(text, now, now + ms + 400);
  return app.status_message.end;
}

int32_t show_message_ex(const char *text, int32_t ms) { return show_message(text, ms); }

int32_t show_message_2_ex(const char *format, int32_t ms, int32_t a, int32_t b) {
  return show_message_2(format, ms, a, b);
}

// A start of 0 shows the message without sliding. The colour goes back to 15 with each message, so
// another colour has to be set after this call.
void set_status_message(const char *text, int32_t start, int32_t end) {
  copy_status_text(text);
  app.status_message.start = start;
  app.status_message.end = end;
  app.status_message.colour = 15;
}

void show_message_hover(const char *format, int32_t a, int32_t b) {
  // While a message has more than 10 ms to go the hover text is left as it was. Both values are
  // always passed; a format that uses fewer ignores the rest.
  if (app.status_message.end - kirna_clock() > 10) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(app.hover_text, sizeof app.hover_text, format, a, b);
#pragma GCC diagnostic pop
}

void draw_status_message(cbitmap *target) {
  if (!target) return;
  const int32_t now = kirna_clock();
  const status_message_record &m = app.status_message;
  if (now < m.end) {
    // Rises from below over the first 200 ms and sinks over the last 200 ms.
    int32_t o = 0;
    if (m.start != 0) {
      // The offset runs from 10 down to 0: 50 ms after the start it is (200 - 50) / 20 = 7. In a
      // message shorter than 400 ms both conditions can hold at once, and then the sinking
      // decides.
      if (now - m.start < 200) o = (200 - (now - m.start)) / 20;
      if (m.end - now < 200) o = (200 - (m.end - now)) / 20;
    }
    draw_status_bar(target, o);
  } else if (app.hover_text[0]) {
    brel_rectfill(target, 0, 121, 127, 127, 8);
    brel_draw_text_ex(target, app.hover_text, pstate.system_font, 1, 122, BREL_TEXT_COLOUR, 2);
  }
}

// ---- Reboot -------------------------------------------------------------------------

void reboot_machine() {
  // The carts and code tabs are released before the wipe below and made again after it.
  brel_destroy_kirna_cart(pstate.ram_cart);
  brel_destroy_kirna_cart(pitem[0]);
  pitem[0] = nullptr;
  destroy_code_tabs();

  // The machine from the cart's file name to the listing state starts over.
  // The script heap's byte count stays: the state it counts is still alive
  // until boot_init replaces it. So does a failed cart-data save (the one
  // before this reboot, say): cart data lost is the run's failure still.
  const int32_t heap = pstate.lua_memory;
  const int32_t cdata_save_failed = pstate.cdata_save_failed;
  // The order of fields in machine_record decides what a reboot clears: everything from
  // cart_filename up to, but not including, listing_state becomes zero bytes. A field added in
  // between is wiped too, so whatever it owns must be released first and a value that should
  // survive must be saved and put back as these two are.
  char *from = reinterpret_cast<char *>(&pstate) + offsetof(machine_record, cart_filename);
  char *to = reinterpret_cast<char *>(&pstate) + offsetof(machine_record, listing_state);
  std::memset(from, 0, size_t(to - from));
  pstate.lua_memory = heap;
  pstate.cdata_save_failed = cdata_save_failed;
  init_editor_state();

  pstate.current_dir[0] = 0;
  pstate.ram_cart = brel_create_kirna_cart();
  pitem[0] = brel_create_kirna_cart();
  pitems = 1;
  create_code_tabs();
  boot_init();
  calculate_dormant_tokens();
  set_untitled_filename();
  // Taken after boot_init(), so the hash is of the cart as the boot leaves it.
  hash_cart(pitem[0], pstate.cart_hash);
  update_window_title();
}

void calculate_dormant_tokens() {}
void update_window_title() {}

// ---- Reset glitch ----------------------------------------------------------------------

void update_reset_glitch() {
  // A count of 0 means no glitch. Started at 1, the first call makes it 2 and scrambles memory,
  // and the program restarts on the call that passes the limit: the twelfth at 60 fps, the sixth
  // otherwise.
  if (pstate.reset_glitch_frames == 0) return;
  const int32_t n = ++pstate.reset_glitch_frames;
  const int32_t limit = pstate.fps == 60 ? 12 : 6;
  if (n > limit) {
    pstate.reset_glitch_frames = 0;
    pstate.pending_command = COMMAND_RUN;
    // A parameter already set for the next run wins; without one the restart repeats the parameter
    // of the present run.
    if (!pstate.next_run_param[0])
      std::memcpy(pstate.next_run_param, pstate.run_param, sizeof pstate.run_param);
    return;
  }
  if (n != 2) return;

  // The first glitch step scrambles the console memory.
  machine_record *m = &pstate;
  kirna_cart *cart = pstate.ram_cart;
  auto poke = [&](int32_t a, uint32_t v) { kirna_poke(m, cart, a, int32_t(v)); };
  // Read before the scrambling and written back as its last poke, so the byte at 0x5F2E comes out
  // with the value it had.
  const int32_t kept = kirna_peek(m, cart, 0x5F2E);
  if (brel_random(8) == 0) pstate.draw_state.screen_mode = int32_t(brel_random(4));
  for (int i = 0; i < 4; i++) poke(0x5F40, brel_random(256));
  // The OR sets the upper four bits, leaving a value from 0xF0 to 0xFF.
  if (brel_random(4) == 0) poke(0x5F5E, brel_random(16) | 0xF0);
  // These two results are dropped, but the draws still count: without them the later draws would
  // get different numbers from the same generator state.
  brel_random(3);
  brel_random(10);
  // In a glitch test the damage grows with the number of restarts; at 2 restarts it equals the
  // ordinary 40 pokes and 2 rounds.
  const int32_t pokes = pstate.glitch_test ? 20 * app.glitch_test_restarts : 40;
  for (int32_t i = 0; i < pokes; i++) {
    // Drawn into a variable first because C++ does not fix the order in which arguments are
    // evaluated; this way the address is always drawn before the value.
    const uint32_t address = brel_random(12288);
    poke(int32_t(address), brel_random(256));
  }
  for (int i = 0; i < 2; i++) {
    const uint32_t address = 0x5F00 + brel_random(32);
    poke(int32_t(address), brel_random(140));
  }
  if (brel_random(4) == 0)
    for (int32_t a = 0x5F31; a <= 0x5F33; a++) poke(a, brel_random(256));
  if (brel_random(4) == 0)
    for (int32_t a = 0x5F58; a <= 0x5F5B; a++) poke(a, brel_random(256));
  const int32_t rounds = pstate.glitch_test ? app.glitch_test_restarts : 2;
  for (int32_t r = 0; r < rounds; r++) {
    const int32_t a = int32_t(brel_random(10240));
    const int32_t c1 = int32_t(brel_random(2048));
    const int32_t c2 = int32_t(brel_random(2048));
    int32_t length = int32_t(brel_random(1024));
    // The source lies up to 2047 bytes to either side of the destination: a = 0, c1 = 300 and c2 =
    // 100 copy from 1224 to 1024. The last byte written is at most 12285, within the 12288 bytes
    // the pokes cover.
    kirna_memcpy(m, cart, a + 1024, a + 1024 - c2 + c1, length);
    const int32_t dest = int32_t(brel_random(11264));
    const int32_t src = int32_t(brel_random(11264));
    length = int32_t(brel_random(1024));
    kirna_memcpy(m, cart, dest, src, length);
  }
  // The fills come after all the copies, so no filled run is copied elsewhere.
  for (int32_t r = 0; r < rounds; r++) {
    const int32_t dest = int32_t(brel_random(11776));
    const int32_t value = int32_t(brel_random(256));
    const int32_t length = int32_t(brel_random(512));
    kirna_memset(m, cart, dest, value, length);
  }
  poke(0x5F2E, uint32_t(kept));
}

// ---- The config command -------------------------------------------------------------

void shell_run_config(const char *arg) {
  // A null argument acts as an empty one, matches no setting and ends in the list of settings.
  if (!arg) arg = "";
  pstate.draw_state.pen_colour = 6;
  if (const char *name = after_word(arg, "theme")) {
    // One blank is skipped, no more: "theme blue" sets the theme, while a second blank stays in
    // the name and brings up the help.
    config_theme(name[0] == ' ' ? name + 1 : name);
    return;
  }
  if (const char *word = after_word(arg, "vistra_filter")) {
    config_filter(word[0] == ' ' ? word + 1 : word);
    return;
  }
  if (const char *value = after_word(arg, "volume ")) {
    app.last_volume = std::clamp(setting_number(value), 8, 256);
    // A sound volume of 0 stays 0, so changing the level does not turn muted sound back on; the
    // new level is only remembered in last_volume.
    if (cconfig.sound_volume != 0) cconfig.sound_volume = app.last_volume;
    print_number("set volume: %d", app.last_volume, 14);
    return;
  }
  if (after_word(arg, "volume")) {
    print_line("config volume [val]", 14);
    print_line("val: 8 quiet .. 256 loud", 12);
    print_number("current volume: %d", app.last_volume, 6);
    return;
  }
  if (config_number(arg, {"gif_len", &app.gif_len, 1, 120, "config gif_len [seconds]"})) {
    // Only the form with a value resets the video; asking for the help leaves it alone.
    if (after_word(arg, "gif_len ")) reset_video();
    return;
  }
  if (const char *value = after_word(arg, "gif_reset_mode ")) {
    app.gif_reset_mode = std::clamp(setting_number(value), 0, 1);
    print_number("set gif_reset_mode: %d", app.gif_reset_mode, 14);
    return;
  }
  if (after_word(arg, "gif_reset_mode")) {
    print_line("config gif_reset_mode [mode]", 14);
    print_line(" 0: don't reset after recording", 12);
    print_line(" 1: reset after each recording", 12);
    print_line("", 6);
    print_number("current gif_reset_mode: %d", app.gif_reset_mode, 6);
    return;
  }
  // There is no help for the bare word, which falls through to the list of settings.
  if (const char *value = after_word(arg, "sfx_filters ")) {
    app.sfx_filters = std::clamp(setting_number(value), 0, 1);
    print_number("set sfx_filters: %d", app.sfx_filters, 14);
    return;
  }
  if (config_number(arg, {"gif_scale", &app.gif_scale, 1, 8, "config gif_scale [size]"})) return;
  if (config_number(arg, {"screenshot_scale", &app.screenshot_scale, 1, 8, "config screenshot_scale [size]"}))
    return;
  if (config_number(arg, {"tab_width", &app.tab_width, 1, 8, "config tab_width [width]"})) {
    // Tabs already open take the new width at once, in units of 4 and for no more than 4 columns:
    // a setting of 3 gives 12, and 6 is kept as 6 in app but gives 16 here.
    if (after_word(arg, "tab_width "))
      for (ctext *tab : pstate.code_tab)
        if (tab) tab->tab_width = 4 * std::min(app.tab_width, 4);
    return;
  }
#if defined(__linux__)
  // On other platforms the word is unknown and ends in the list of settings, which leaves it out
  // there as well.
  if (config_number(arg, {"enable_gpio", &app.enable_gpio, 0, 1, "config enable_gpio [0|1]"})) return;
#endif
  config_usage();
}
