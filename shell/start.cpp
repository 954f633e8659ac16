// The player's application functions: start-up in its fixed order, the exec
// and export paths, and shut-down.
#include "shell/start.h"
#include "shell/api_hooks.h"
#include "shell/boot.h"
#include "shell/capture.h"
#include "shell/command.h"
#include "shell/console.h"
#include "shell/gif.h"
#include "shell/install.h"
#include "shell/keyconfig.h"
#include "shell/menu.h"
#include "shell/options.h"
#include "shell/screen.h"
#include "shell/update.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/api.h"
#include "console/app.h"
#include "console/cdata.h"
#include "console/gfx.h"
#include "console/gpio.h"
#include "console/mem.h"
#include "console/print.h"
#include "console/run.h"
#include "console/serial.h"
#include "console/shell_hooks.h"
#include "console/token.h"
#include "console/working.h"
#include "engine/app.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/ctext_edit.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/pod_chunk.h"
#include "engine/str.h"
#include "engine/temporaries.h"
#include "engine/video.h"
#include "lang/lua.h"
#include "shell/dbmp.h"
#include "shell/export_b.h"
#include "sound/audio.h"
#include "storage/cart.h"
#include "storage/charset.h"
#include "storage/disk.h"
#include "storage/hooks.h"

int64_t data_pod_budget_left = -1;
int64_t data_pod_credit_left = 0;

cpod *read_whole_pod(cbuffer *item) {
  cpod_read_end end;
  cpod *pod = cpod_read_nested(item, &end);
  if (pod && end.kind != CPOD_END_WHOLE) {
    brel_destroy_pod(pod);
    pod = nullptr;
  }
  return pod;
}

namespace {

// Folders of the application data, created at every start.
constexpr const char *app_folders[] = {"carts/",  "backup/", "cdata/",     "cstore/",
                                       "plates/", "bbs/",    "bbs/carts/", "bbs/labels/"};

// Items of "data.pod" and of its system graphics pod.
constexpr int POD_BOOT_CART = 0, POD_SYSTEM_GFX = 1, POD_SYSTEM_FONT = 2;
constexpr int GFX_PALETTE = 1, GFX_TITLE = 4, GFX_ICON = 6, GFX_CART_TEMPLATE = 145;
constexpr int FONT_AMPERSAND = 38;

// A file item of a pod, rewound; NULL when the slot holds none.
cbuffer *pod_file(const cpod *pod, int index) {
  cbuffer *file = static_cast<cbuffer *>(cpod_get_item(pod, index, CPOD_FILE));
  if (file) file->position = 0;
  return file;
}

// "data.pod" cannot be used: the player cannot start without it.
[[noreturn]] void data_pod_missing(const char *path) {
  // An empty path is a player's folder too long for the paths it makes.
  if (path[0]) {
    std::printf("couldn't load %s\n", brel_shown(path).c_str());
  } else {
    std::printf(
        "couldn't load data.pod: its path in the player's folder would not fit the player's %d bytes\n",
        BREL_PATH_MAX);
  }
  std::fflush(stdout);
  std::exit(1);
}

// Items 0-2 of "data.pod": boot cart, system graphics, font. Each must be
// there and readable, or the pod is not one this player can run.
void load_data_pod(const char *path) {
  // data.pod's read sets the budget from the file's bytes; the graphics and
  // font pods its items hold share it, so that a packed item cannot hold a
  // pod of 255 times its own bytes. Each item's own bytes are credited back
  // before its pod is read: they are that pod's stored form.
  cpod_budget_scope budget;
  pstate.data_pod = brel_load_pod(path);
  if (!pstate.data_pod) data_pod_missing(path);
  cbuffer *boot = pod_file(pstate.data_pod, POD_BOOT_CART);
  cbuffer *gfx = pod_file(pstate.data_pod, POD_SYSTEM_GFX);
  cbuffer *font = pod_file(pstate.data_pod, POD_SYSTEM_FONT);
  pstate.boot_cart = boot ? brel_load_kirna_cart_from_file(boot, 0) : nullptr;
  pstate.system_gfx = read_whole_pod(gfx);
  pstate.system_font = read_whole_pod(font);
  if (!pstate.boot_cart || !pstate.system_gfx || !pstate.system_font) data_pod_missing(path);
  data_pod_budget_left = cpod_budget_left();
  data_pod_credit_left = cpod_budget_credit();
}

// Mirrors the '&' glyph: columns 0 and 2 of its five rows change places.
void flip_ampersand_glyph() {
  cbitmap *glyph = static_cast<cbitmap *>(cpod_get_item(pstate.system_font, FONT_AMPERSAND, CPOD_BITMAP));
  if (!glyph || glyph->bpp != 8 || glyph->width < 3) return;
  for (int32_t y = 0; y < std::min(glyph->height, 5); y++) std::swap(glyph->rows[y][0], glyph->rows[y][2]);
}

void create_screen() {
  int32_t width, height;
  if (app.tv_frame) {
    width = 144;
    height = 136;
  } else {
    width = 128 * std::clamp(app.displays_x, 1, 8);
    height = 128 * std::clamp(app.displays_y, 1, 8);
  }
  brel_set_screen(width, height, 8, BREL_SCREEN_CONFIGURED);
  if (cbitmap *icon = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, GFX_ICON, CPOD_BITMAP)))
    brel_set_window_icon(icon);
  if (const cpalette *palette =
          static_cast<cpalette *>(cpod_get_item(pstate.system_gfx, GFX_PALETTE, CPOD_PALETTE)))
    brel_set_palette(palette);
}

void create_bitmaps() {
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  pstate.kirna_screen = brel_create_bitmap(128, 128, 8);
  app.gif_frame = brel_create_bitmap(128, 128, 8);
  brel_debugf("editor records: %d\n", create_editor_records());
  pitem[0] = brel_create_kirna_cart();
  pitems = 1;
}

// Exec and export: the cart named on the command line, loaded before the
// engine's future-version acceptance is switched on.
void load_start_cart() {
  // No boot animation runs in exec mode: the machine is stopped from here
  // on, so what the readers print about the cart (an unsupported format, a
  // refused version, old-version migration) reaches standard output.
  if (pstate.exec_mode) pstate.machine_state = MACHINE_STOPPED;
  char path[BREL_PATH_MAX];
  brel_resolve_filename(app.start_cart, path);
  working_cart_refusal refusal;
  if (!app.start_cart[0] || load_working_cart(path, &refusal) != 0) {
    std::printf("could not load %s\n", brel_shown(app.start_cart).c_str());
    std::fflush(stdout);
    // Why, on standard error: standard output is the cart's.
    if (!refusal.why.empty())
      std::fprintf(stderr, "%s: %s\n", brel_shown(refused_cart_shown(app.start_cart, refusal.file)).c_str(),
                   brel_shown(refusal.why).c_str());
    std::exit(1);
  }
  app.start_cart_loaded = 1;
}

// Everything start-up and the machine made, newest first, so that no engine
// object outlives the player: the script state, the code tabs, the carts
// (each stops its own sounds), the editor records, the console's bitmaps and
// the pods of data.pod.
void destroy_machine_objects() {
  if (L0_cart) lua_close(L0_cart);
  L0_cart = L0_command = L0 = nullptr;
  destroy_code_tabs();
  free_draw_scratch();
  free_screen_work();
  for (kirna_cart *&cart : pitem) {
    brel_destroy_kirna_cart(cart);
    cart = nullptr;
  }
  pitems = 0;
  destroy_editor_records();
  free_video_ring();
  brel_destroy_bitmap(app.gif_frame);
  brel_destroy_bitmap(pstate.kirna_screen);
  app.gif_frame = pstate.kirna_screen = nullptr;
  for (cbitmap *&page : pstate.display_page) {
    brel_destroy_bitmap(page);
    page = nullptr;
  }
  pstate.draw_target = nullptr;
  brel_destroy_kirna_cart(pstate.ram_cart);
  brel_destroy_kirna_cart(pstate.boot_cart);
  brel_destroy_kirna_cart(app.dropped_cart);
  app.dropped_cart = nullptr;
  pstate.ram_cart = pstate.boot_cart = nullptr;
  brel_destroy_pod(pstate.system_font);
  brel_destroy_pod(pstate.system_gfx);
  brel_destroy_pod(pstate.data_pod);
  pstate.system_font = pstate.system_gfx = pstate.data_pod = nullptr;
}

}  // namespace

int brel_main_init(int argc, char **argv) {
  // A reader of standard output that stops reading (`| head`) never ends
  // the player unseen: the writes fail, and an exec run then ends through
  // its exit, a run with a window goes on until the user quits, an export
  // runs to its end; the failed write makes the status 1 either way.
  brel_outlive_closed_pipes();
  brel_set_exit_status_func(kirna_exit_status);
  // A command line that cannot work ends the player before it writes
  // anything, with the reason on standard error: standard output is the
  // cart's in exec mode.
  // An option left unset is said there first, and the player goes on
  // unless the line is refused.
  std::vector<std::string> notes;
  const char *problem = check_command_line(argc, argv, &notes);
  // Each line as a terminal shows it safely: the names in it are the
  // user's, and may hold any byte.
  for (const std::string &note : notes) std::fprintf(stderr, "%s\n", brel_shown(note).c_str());
  if (problem) {
    std::fprintf(stderr, "%s\n", brel_shown(problem).c_str());
    std::exit(1);
  }
  install_shell_hooks();
  brel_install_sound_hooks();
  // The serial channel's PCM queue is mixed in after every mix.
  brel_set_post_mix_func(mix_serial_sound_buffer);
  // Two built-in names sharing a slot of the tokenizer's keyword table would
  // miscount every cart's tokens: the player does not start.
  if (init_keyword_hash_table() != 0) std::exit(1);
  brel_set_audio_registers(pstate.audio_fx, &pstate.music_channel_mask);
  std::memset(&app, 0, sizeof app);
  init_print_context();
  set_default_app_config();
  brel_set_application_title(KIRNA_APP_TITLE);
  brel_set_load_config_func(kirna_load_config);
  brel_set_save_config_func(kirna_save_config);
  // Text fields copy and paste in the console's character set.
  brel_set_ctext_glyph_converters(
      {[](const char *glyphs, int keep) { return convert_glyphs_to_escaped_ex(glyphs, nullptr, keep); },
       [](const char *text) { return convert_escaped_to_glyphs(text, nullptr); }});
  std::memset(&pstate, 0, sizeof pstate);
  // A default of the shell's configuration that the runner keeps in the
  // machine record.
  pstate.host_framerate_control = 1;
  // The engine's option passes read only the options both passes read
  // alike: one that the shell reads otherwise (its value taken for the cart
  // or for a shell option's) is left as it was, as said above.
  std::vector<char *> engine_line = engine_arguments(argc, argv);
  const int whole_argc = brel_argc;
  char **whole_argv = brel_argv;
  brel_argc = int(engine_line.size());
  brel_argv = engine_line.data();
  brel_init();
  brel_argc = whole_argc;
  brel_argv = whole_argv;
  process_arguments(argc, argv);

  char path[BREL_PATH_MAX];
  for (const char *folder : app_folders) brel_mkdir(brel_prefix_with_appdata_path(folder, path));
  remove_stale_downloads();

  if (cconfig.screen_size.w < 32 || cconfig.screen_size.h < 32) cconfig.screen_size = {580, 540};
  brel_set_window_size(cconfig.window_size.w, cconfig.window_size.h);
  init_path(pstate.root_path, "carts/", "root_path");
  init_path(pstate.cdata_path, "cdata/", "cdata_path");
  take_chosen_folders();
  init_editor_state();
  pstate.ram_cart = brel_create_kirna_cart();

  brel_prefix_with_program_path("data.pod", path);
  // No window turns Ctrl+C into a quit here: the signal does, so that cart
  // data and config.txt are written as after a quit; and an export, which
  // never reaches the main loop, runs to its end, its files written whole,
  // and then ends by the signal. From before the first line on, so that a
  // reader gone before it ends an exec run the same way.
  if (pstate.exec_mode || app.export_target[0]) brel_end_on_signals();
  // Any other signal that ends the player at once (SIGQUIT, SIGALRM, a CPU
  // or file-size limit...) removes the hidden file of a write under way
  // first; the ones taken above, by SDL's quit or the hang-up, keep theirs.
  brel_remove_temporaries_on_other_signals();
  if (pstate.exec_mode) {
    std::printf("RUNNING: %s\n", brel_shown(app.start_cart).c_str());
    brel_flush_stdout();
  }
  load_data_pod(path);
  // The mirror goes into the font pod itself, before the print table is
  // built from it, so that print draws the glyph mirrored too and any later
  // build of the table keeps it.
  if (app.flip_ampersand) flip_ampersand_glyph();
  init_bitwise_font();

  brel_set_window_title("kirna");
  brel_set_window_title(get_embedded_cart_title());
  create_screen();
  create_bitmaps();
  if (load_splash_bmp()) pstate.machine_state = MACHINE_SPLASH_WAIT;
  else boot_init();
  create_code_tabs();
  set_untitled_filename();
  hash_cart(pitem[0], pstate.cart_hash);
  // The mixer reads the mode from the first callback on.
  cconfig.console_audio = 1;
  brel_sound_init(22050, 1);
  reset_frame_clock();

  if (!pstate.exec_mode && !app.export_target[0]) {
    cconfig.accept_future = app.accept_future;
    app.play_src = 2;
    return 0;
  }
  load_start_cart();
  if (app.export_target[0]) {
    pstate.exec_mode = 1;
    char root[sizeof pstate.root_path];
    std::memcpy(root, pstate.root_path, sizeof root);
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "./");
    pstate.current_dir[0] = 0;
    const int status = brel_stdout_status("kirna", do_export());
    std::memcpy(pstate.root_path, root, sizeof root);
    // The log whole before a signal's default action ends the process.
    brel_log_close();
    brel_end_by_signal(status);
    std::exit(status);
  }
  pstate.machine_state = MACHINE_STOPPED;
  pstate.pending_command = COMMAND_RUN;
  cconfig.accept_future = app.accept_future;
  app.play_src = 2;
  return 0;
}

int brel_main_exit() {
  save_cdata();
  flush_activity_log_buffer();
  close_file_listing();
  gpio_close();
  // A download still running ends with the player: its command is ended and
  // its partial file removed.
  cancel_download(nullptr);
  vistra_exit();
  if (app.input_stream) std::fclose(app.input_stream);
  if (app.output_stream) std::fclose(app.output_stream);
  app.input_stream = app.output_stream = nullptr;
  destroy_machine_objects();
  brel_exit();
  return 0;
}

const char *get_embedded_cart_title() {
  const cbuffer *title = static_cast<cbuffer *>(cpod_get_item(pstate.system_gfx, GFX_TITLE, CPOD_FILE));
  if (!title || !title->data || title->length < 1) return "";
  // The item holds a NUL-terminated text; one without the NUL is not used.
  if (!std::memchr(title->data, 0, size_t(title->length))) return "";
  return reinterpret_cast<const char *>(title->data);
}

namespace {
int run_status() {
  // Cart data that could not be written is lost data, whatever the program did.
  if (pstate.cdata_save_failed) return 1;
  switch (pstate.run_result) {
    case RUN_REFUSED:
    case RUN_SYNTAX_ERROR:
    case RUN_RUNTIME_ERROR:
    case RUN_OUT_OF_MEMORY:
    case RUN_HOST_ALLOC_ERROR: return 1;
    default: return 0;
  }
}
}  // namespace

int kirna_exit_status() {
  // Output the user never got (a full disk, a reader gone) is no success
  // either, with a window too.
  return brel_stdout_status("kirna", pstate.exec_mode ? run_status() : 0);
}

void create_code_tabs() {
  for (ctext *&tab : pstate.code_tab) {
    tab = brel_create_ctext(nullptr, 0x10002);
    if (!tab) continue;
    tab->char_width = 4;
    tab->line_height = 6;
    tab->tab_width = 4 * std::clamp(app.tab_width, 1, 4);
    tab->glyph_escape = 0;
  }
  pstate.code_tab_view = pstate.code_tab[0];
}

void destroy_code_tabs() {
  for (ctext *&tab : pstate.code_tab) {
    brel_destroy_ctext(tab);
    tab = nullptr;
  }
  pstate.code_tab_view = nullptr;
}

void take_chosen_folders() {
  char library[BREL_PATH_MAX];
  brel_take_chosen_folder(BREL_ROOT_FOLDER, pstate.root_path);
  brel_take_chosen_folder(BREL_LIBRARY_FOLDER, brel_prefix_with_appdata_path("bbs/", library));
}

void set_untitled_filename() {
  const std::string root = pstate.root_path;
  std::string name = root + "untitled.kn";
  for (int i = 1; i <= 1000 && brel_file_exists(name.c_str()); i++)
    name = root + "untitled_" + std::to_string(i) + ".kn";
  // Cut to fit, the name would name another file: the cart is left without
  // one, and a save asks for a name. So it is without a root folder (the
  // application data not taken), where it would name a file of the current
  // folder.
  if (name.size() >= sizeof pstate.cart_filename || root.empty()) name.clear();
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", name.c_str());
}

void set_default_app_config() {
  app.show_backup_messages = 1;
  app.shift_glyphs = 1;
  app.tab_width = 1;
  app.record_activity_log = 1;
  app.check_for_cart_updates = 1;
  app.allow_function_keys = 1;
  app.enable_gpio = 1;
  app.gif_len = 16;
  app.gpio_base = -1;
  app.auto_hide_mouse_cursor = 5;
  app.screenshot_scale = 3;
  app.gif_scale = 3;
  app.vistra_filter = 0;
}

void test_strstr(const char *a, const char *b) {
  const char *found = brel_strcasestr(a ? a : "", b ? b : "");
  std::printf("%s %s -> %s\n", a ? a : "", b ? b : "", found ? found : "NULL");
}

void blah(int16_t *samples, int32_t n) {
  std::printf("post mix len: %d samples\n", n);
  for (int32_t i = 0; i < n; i += 2) samples[i] = 0;
}

void open_filesystem() {}
void do_file_test() {}
int do_export() { return export_bin(app.export_target); }
void do_import() {}

// ---- The shell's side of the console's hooks -------------------------------------

// The player has no editor views: of the editor state only the current code
// tab matters.
void shell_init_editor_state() { pstate.current_code_tab = 0; }

void shell_clear_sheet_backup_flag() { kirna_editor.sheet_backed_up = 0; }

int32_t shell_frame_step_mode() { return pstate.frame_step_mode; }
int32_t shell_rec_frames() { return app.rec_frames; }
void shell_reset_vistra_animation() { selected_t = brel_get_time(); }

const cbitmap *shell_png_cart_template() {
  return static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, GFX_CART_TEMPLATE, CPOD_BITMAP));
}
const cpod *shell_png_cart_font() { return pstate.system_font; }

void install_shell_hooks() {
  storage_hooks.print_col = shell_print_col;
  storage_hooks.show_message = shell_show_message;
  storage_hooks.cart_destroyed = forget_destroyed_cart;
  storage_hooks.png_cart_template = shell_png_cart_template;
  storage_hooks.png_cart_font = shell_png_cart_font;

  kirna_shell_hooks &h = shell_hooks;
  h.kirna_list_files = shell_list_files;
  h.activate_extpal_glitch = shell_activate_extpal_glitch;
  h.init_editor_state = shell_init_editor_state;
  h.clear_sheet_backup_flag = shell_clear_sheet_backup_flag;
  h.cursor_cr = shell_cursor_cr;
  h.scroll_immediate_mode_screen = shell_scroll_immediate_mode_screen;
  h.kirna_shows_tv_frame = shell_shows_tv_frame;
  h.update_paused_menu = shell_update_paused_menu;
  h.build_paused_menu = shell_build_paused_menu;
  h.kirna_frame_step_mode = shell_frame_step_mode;
  h.kirna_rec_frames = shell_rec_frames;
  h.blit_kirna_back_page_to_kirna_screen = shell_blit_back_page;
  h.record_video_frame = shell_record_video_frame;
  h.reset_vistra_animation = shell_reset_vistra_animation;
  h.run_config = shell_run_config;
  h.prefix_with_file_output_path = shell_prefix_with_file_output_path;
  h.set_cart_label = shell_set_cart_label;
  h.save_png_screenshot = shell_save_png_screenshot;
  h.reset_video = shell_reset_video;
  h.save_gif = shell_save_gif;
  h.get_current_gif_len = shell_get_current_gif_len;
  h.close_paused_menu = shell_close_paused_menu;
  h.keyconfig_init = shell_keyconfig_init;
  h.install_demo_carts = shell_install_demo_carts;
  h.install_preloaded_bbs_carts = shell_install_preloaded_bbs_carts;
}
