// Stand-ins for the shell's calls that the console and cart storage make
// (console/shell_hooks.h), for programs that link them without the shell:
// benchmarks, the pod builder and the tests of other subsystems. They do
// nothing.
#include "console/shell_hooks.h"

void kirna_print(const char *) {}
void kirna_print_col(const char *, int32_t) {}
void kirna_print_2(const char *, int32_t, int32_t) {}
void kirna_print_2_col(const char *, int32_t, int32_t, int32_t) {}
void kirna_list_files() {}
int32_t show_message_2(const char *, int32_t, int32_t, int32_t) { return 0; }
void activate_extpal_glitch() {}
int32_t show_message(const char *, int32_t) { return 0; }
void init_editor_state() {}
void clear_sheet_backup_flag() {}
void cursor_cr() {}
void scroll_immediate_mode_screen(int32_t) {}
int32_t kirna_shows_tv_frame() { return 0; }
void update_paused_menu() {}
int32_t build_paused_menu() { return 0; }
int32_t kirna_frame_step_mode() { return 0; }
int32_t kirna_rec_frames() { return 0; }
void blit_kirna_back_page_to_kirna_screen(int32_t) {}
void record_video_frame(cbitmap *) {}
void reset_vistra_animation() {}
void run_config(const char *) {}

char *prefix_with_file_output_path(const char *name, char *out) {
  out[0] = 0;
  (void)name;
  return out;
}

int32_t set_cart_label(cbitmap *) { return 0; }
int32_t save_png_screenshot(cbitmap *, int32_t, int32_t) { return 1; }
void reset_video() {}
int32_t save_gif(int32_t, int32_t) { return 9; }
int32_t get_current_gif_len() { return 0; }
void close_paused_menu() {}
void keyconfig_init() {}
void install_demo_carts() {}
void install_preloaded_bbs_carts() {}
