// The shell hooks' defaults, and the formatted console lines and messages.
#include "console/shell_hooks.h"

#include <cstdio>

#include "console/app.h"

namespace {

void nothing() {}
void nothing_for(int32_t) {}
void nothing_with(cbitmap *) {}
void nothing_about(const char *) {}
int32_t zero() { return 0; }
int32_t zero_for(cbitmap *) { return 0; }
// No output folder: the result is empty.
char *no_output_path(const char *, char *out) {
  out[0] = 0;
  return out;
}
int32_t screenshot_not_written(cbitmap *, int32_t, int32_t, capture_budget *) { return 1; }
int32_t nothing_recorded(int32_t, int32_t, capture_budget *) { return 9; }

constexpr kirna_shell_hooks default_hooks = {
    nothing,         // kirna_list_files
    nothing,         // activate_extpal_glitch
    nothing,         // init_editor_state
    nothing,         // clear_sheet_backup_flag
    nothing,         // cursor_cr
    nothing_for,     // scroll_immediate_mode_screen
    zero,            // kirna_shows_tv_frame
    nothing,         // update_paused_menu
    zero,            // build_paused_menu
    zero,            // kirna_frame_step_mode
    zero,            // kirna_rec_frames
    nothing_for,     // blit_kirna_back_page_to_kirna_screen
    nothing_with,    // record_video_frame
    nothing,         // reset_vistra_animation
    nothing_about,   // run_config
    no_output_path,  // prefix_with_file_output_path
    zero_for,        // set_cart_label
    screenshot_not_written,
    nothing,           // reset_video
    nothing_recorded,  // save_gif
    zero,              // get_current_gif_len
    nothing,           // close_paused_menu
    nothing,           // keyconfig_init
    nothing,           // install_demo_carts
    nothing,           // install_preloaded_bbs_carts
};

}  // namespace

kirna_shell_hooks shell_hooks = default_hooks;

void reset_shell_hooks() { shell_hooks = default_hooks; }

// The formats are the console's own texts, never a cart's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void kirna_print_2(const char *format, int32_t a, int32_t b) { kirna_print_2_col(format, a, b, 6); }

void kirna_print_2_col(const char *format, int32_t a, int32_t b, int32_t colour) {
  char line[4096];
  std::snprintf(line, sizeof line, format, a, b);
  kirna_print_col(line, colour);
}

int32_t show_message_2(const char *format, int32_t ms, int32_t a, int32_t b) {
  char text[KIRNA_STATUS_TEXT];
  std::snprintf(text, sizeof text, format, a, b);
  return show_message(text, ms);
}

#pragma GCC diagnostic pop
