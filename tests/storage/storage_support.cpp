#include "tests/storage/storage_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"

std::vector<console_line> console_lines;
std::vector<std::string> status_messages;
int editor_state_resets = 0;

void kirna_print(const char *text) { console_lines.push_back({text, 6}); }
void kirna_print_col(const char *text, int32_t colour) { console_lines.push_back({text, colour}); }
void kirna_print_2(const char *format, int32_t a, int32_t b) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b);
  console_lines.push_back({line, 6});
}
void activate_extpal_glitch() {}
int32_t show_message(const char *text, int32_t ms) {
  status_messages.push_back(std::string(text) + " @" + std::to_string(ms));
  return 0;
}
void init_editor_state() { editor_state_resets++; }
void clear_sheet_backup_flag() {}
// The rest of the shell's calls, which the console makes: nothing to see here.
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
  std::snprintf(out, 1024, "%s", name);
  return out;
}

storage_env::storage_env() {
  std::memset(&pstate, 0, sizeof pstate);
  console_lines.clear();
  status_messages.clear();
  editor_state_resets = 0;
  char tmpl[] = "/tmp/kirna_storage_XXXXXX";
  char *made = mkdtemp(tmpl);
  EXPECT_NE(made, nullptr);
  dir = std::string(made ? made : "/tmp") + "/";
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", dir.c_str());
  cconfig.accept_future = 0;
}

storage_env::~storage_env() {
  for (kirna_cart *&cart : pitem) {
    brel_destroy_kirna_cart(cart);
    cart = nullptr;
  }
  std::memset(&pstate, 0, sizeof pstate);
  cconfig.home[0] = 0;
  std::string cmd = "rm -rf '" + dir + "'";
  if (dir.rfind("/tmp/kirna_storage_", 0) == 0) {
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string cart_text(kirna_cart *cart) {
  cbuffer *buf = brel_create_buffer(1024);
  brel_save_kirna_cart_to_file(cart, buf, 0);
  std::string text(reinterpret_cast<char *>(buf->data), size_t(buf->length));
  brel_destroy_buffer(buf);
  return text;
}

kirna_cart *cart_from_text(const std::string &text) {
  std::string copy = text;
  cbuffer *file = brel_fopen_memory(copy.data(), int32_t(copy.size()));
  kirna_cart *cart = brel_load_kirna_cart_from_file(file, 0);
  brel_fclose(file);
  return cart;
}

std::string rom_bytes(kirna_cart *cart) {
  std::string bytes(0x4300, '\0');
  for (int a = 0; a < 0x4300; a++) bytes[size_t(a)] = char(kirna_peek(nullptr, cart, a));
  return bytes;
}

kirna_cart *full_cart() {
  kirna_cart *cart = brel_create_kirna_cart();
  // Glyphs of every kind, both letter cases, a tab and an empty line.
  const char code[] = "-- full cart\nprint(\"Hi \x80\x9a\xcc\x10\x7f\x01\")\n\n\tx=1 -- end";
  std::memcpy(cart->code, code, sizeof code);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) cart->gfx_bitmap->rows[y][x] = uint8_t((x * 7 + y * 3) % 16 * (y < 100));
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 128; x++) cart->map->rows[y][x] = uint8_t((x + 5 * y) & 255);
  cart->label = brel_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) cart->label->rows[y][x] = uint8_t((x + y) % 3 == 0 ? 135 : (x ^ y) & 15);
  for (int i = 0; i < 256; i++) cart->sprite_flags[i] = (i * 37) & 255;
  for (int i = 0; i < 40; i++) {
    kirna_sfx &s = cart->sfx[i];
    s.filter_flags = (i * 2) & 0xFE;
    s.editor_mode = i & 1;
    s.speed = 1 + i;
    s.loop_start = i / 2;
    s.loop_end = i;
    for (int k = 0; k < 32; k++) {
      sfx_note &n = s.notes[k];
      n.pitch = (i + k) & 63;
      n.waveform = k & 7;
      n.volume = (k + 1) & 7;
      n.effect = (i + 2 * k) & 7;
      n.custom = k % 5 == 0 ? 128 : 0;
    }
  }
  for (int i = 0; i < 20; i++) {
    for (int c = 0; c < 4; c++) cart->pattern[i].channel[c] = (i + c * 9) % 70;
    cart->pattern_flags[i] = i % 8;
  }
  cart->change_mask[3] = 0x5A;
  return cart;
}

std::string first_difference(const std::string &a, const std::string &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  if (i == a.size() && i == b.size()) return "same";
  auto around = [i](const std::string &s) { return testing::PrintToString(s.substr(i, 24)); };
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i) + ": " + around(a) + " vs " + around(b);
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
void kirna_list_files() {}
int32_t show_message_2(const char *, int32_t, int32_t, int32_t) { return 0; }
