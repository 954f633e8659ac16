/*
 * Gives shell tests a complete console built on the program's globals, plus a settable clock,
 * scratch folders and captured output. The shell_machine constructor installs the hooks, zeroes
 * app and pstate, then builds carts, pages and code tabs; its destructor releases them and zeroes
 * both again, so only one machine may exist at a time. The system pods are loaded once and shared
 * by the machines of a process. The guards for the clock and the log each replace a global for
 * their lifetime.
 */
#include "tests/shell/shell_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/app.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "console/print.h"
#include "console/run.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "lang/lua.h"
#include "shell/boot.h"
#include "shell/console.h"
#include "shell/start.h"
#include "shell/update.h"
#include "storage/cart.h"
#include "tests/temp_folder.h"

namespace {

cpod *data_pod = nullptr;
cpod *system_gfx = nullptr;
cpod *system_font = nullptr;

// The graphics and font pods of the built data.pod, read once.
void load_pods() {
  // A failed ASSERT below returns from this function only, so the constructor carries on after the
  // failure is recorded.
  if (data_pod) return;
  data_pod = brel_load_pod((std::string(KIRNA_BINARY_DIR) + "/data.pod").c_str());
  ASSERT_NE(data_pod, nullptr) << "data.pod is built beside kirna";
  for (int i : {1, 2}) {
    cbuffer *file = static_cast<cbuffer *>(cpod_get_item(data_pod, i, CPOD_FILE));
    ASSERT_NE(file, nullptr);
    file->position = 0;
    (i == 1 ? system_gfx : system_font) = brel_load_pod_file("", file);
  }
}

int32_t read_fake_clock() { return fake_now; }

}  // namespace

int32_t fake_now = 0;

clock_override::clock_override(int32_t start) {
  fake_now = start;
  kirna_clock = read_fake_clock;
}

// Goes back to the real clock, not to the one set before, so overrides do not nest.
clock_override::~clock_override() { kirna_clock = brel_get_time; }

// Every test sees the shell's functions behind the hooks, as after start-up.
static const bool hooks_installed = (install_shell_hooks(), true);

shell_machine::shell_machine() {
  install_shell_hooks();
  load_pods();
  std::memset(&app, 0, sizeof app);
  std::memset(&pstate, 0, sizeof pstate);
  app.tab_width = 1;
  app.allow_function_keys = 1;
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", fresh_folder("home").c_str());
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s",
                (std::string(cconfig.home) + "/carts/").c_str());
  take_chosen_folders();
  pstate.system_gfx = system_gfx;
  pstate.system_font = system_font;
  init_bitwise_font();
  init_print_context();
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  // An alias of the first page, not a bitmap of its own: the destructor frees it through
  // display_page.
  pstate.draw_target = pstate.display_page[0];
  pstate.kirna_screen = brel_create_bitmap(128, 128, 8);
  pitem[0] = brel_create_kirna_cart();
  pitems = 1;
  create_code_tabs();
  reset_frame_clock();
  boot_init();
}

shell_machine::~shell_machine() {
  if (L0_cart) lua_close(L0_cart);
  L0_cart = L0_command = L0 = nullptr;
  destroy_print_buffer();
  close_file_listing();
  destroy_code_tabs();
  brel_destroy_kirna_cart(pitem[0]);
  pitem[0] = nullptr;
  brel_destroy_kirna_cart(pstate.ram_cart);
  for (cbitmap *page : pstate.display_page) brel_destroy_bitmap(page);
  brel_destroy_bitmap(pstate.kirna_screen);
  // Comes last, since the calls above still read their pointers from pstate.
  std::memset(&pstate, 0, sizeof pstate);
  std::memset(&app, 0, sizeof app);
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> stdout_lines_of(void (*fn)()) {
  // Sends text still buffered to the real output, so that it is not captured as the function's
  // own.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return split_lines(testing::internal::GetCapturedStdout());
}

namespace {
// The folders this test process made; removed when it ends. Each process has
// its own, since the tests run as parallel processes.
struct process_folders {
  std::vector<std::string> paths;
  ~process_folders() {
    // Chooses the overload that reports failure instead of throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    for (const std::string &p : paths) std::filesystem::remove_all(p, ignored);
  }
} made_folders;
}  // namespace

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

log_capture::log_capture() : file(temp_file()), saved(brel_state.log[0]) { brel_state.log[0] = file; }

log_capture::~log_capture() {
  brel_state.log[0] = saved;
  if (file) std::fclose(file);
}

std::string log_capture::text() const {
  if (!file) return "";
  // Reading to the end leaves the position there, so later log text is appended and the next call
  // returns everything again.
  std::fflush(file);
  std::rewind(file);
  std::string s;
  for (int c; (c = std::fgetc(file)) != EOF;) s += static_cast<char>(c);
  return s;
}

// A match is cut to begin at the first occurrence of the text sought, which drops any prefix on
// the line.
std::vector<std::string> log_capture::lines_from(const std::string &what) const {
  std::vector<std::string> lines;
  for (const std::string &line : split_lines(text()))
    if (line.find(what) != std::string::npos) lines.push_back(line.substr(line.find(what)));
  return lines;
}

// A second call with the same name in one process empties the folder made by the first.
std::string fresh_folder(const std::string &name) {
  const std::string path =
      std::string(KIRNA_BINARY_DIR) + "/tests/shell/" + name + "." + std::to_string(getpid());
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  made_folders.paths.push_back(path);
  return path;
}

void write_file(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
