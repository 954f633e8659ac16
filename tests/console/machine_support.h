// A machine for the console's tests: the RAM cart, four display pages and the
// register page as a program start leaves it; plus the test doubles of the
// shell's and storage's hooks (console/shell_hooks.h, storage/hooks.h), which
// every test of the program sees.
#pragma once

#include <string>
#include <vector>

#include "console/mem.h"
#include "storage/cart.h"
#include "tests/temp_folder.h"

// Console lines printed through kirna_print / kirna_print_2 since the last
// fresh machine, and how often the extended-palette glitch was armed.
extern std::vector<std::string> printed_lines;
extern std::vector<int32_t> printed_colours;      // the colour of each printed line
extern std::vector<std::string> config_commands;  // arguments handed to run_config
extern int extpal_glitches;
extern int editor_state_resets;  // calls of init_editor_state
// Status messages shown since the last fresh machine: "text @ms".
extern std::vector<std::string> status_messages;
// The shell's capture, pause-menu, key-configuration, installer and listing
// calls since the last fresh machine, with their arguments: "reset_video",
// "save_gif(2,1)". Captures return capture_result.
extern std::vector<std::string> shell_calls;
extern int32_t capture_result;
// The cart output folder of prefix_with_file_output_path (with its final "/").
extern std::string output_folder;
// What the pause menu double reports as its entry count (4 in a fresh machine).
extern int32_t paused_menu_entries;
// The console's line advances (0) and scrolls (n rows) since the last fresh
// machine; the doubles move the print cursor as the shell does, no pixels.
extern std::vector<int32_t> console_scrolls;

// Fills the hook records with the doubles (done before any test runs).
void install_test_hooks();

// Builds pstate afresh (zeroed, then the shell's objects and a program
// start) and tears it down at scope end.
struct fresh_machine {
  fresh_machine();
  ~fresh_machine();
  kirna_cart *cart() const { return pstate.ram_cart; }
};

// Pixel (x, y) of an 8-bit bitmap.
uint8_t &pixel(cbitmap *bmp, int x, int y);

// A folder of its own in the temporary folder, removed at scope end. The
// cart output folder and the application-data folder point into it
// meanwhile.
struct scratch_folder {
  temp_folder folder;
  std::string path = folder.path;  // without a final "/"
  scratch_folder();
  ~scratch_folder();
  // The whole file below the folder, "(missing)" when it cannot be read.
  std::string read(const std::string &name) const;
  void write(const std::string &name, const std::string &text) const;
  bool exists(const std::string &name) const;
};
