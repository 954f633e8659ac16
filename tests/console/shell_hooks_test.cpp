// The hook records' defaults, which programs without the shell run on, and
// the formatted console lines and messages that go through the hooks.
#include "console/shell_hooks.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/cart.h"
#include "storage/hooks.h"
#include "tests/console/machine_support.h"

namespace {

// The defaults while it lives; the test doubles again at scope end.
struct default_hooks {
  default_hooks() {
    reset_shell_hooks();
    reset_storage_hooks();
  }
  ~default_hooks() { install_test_hooks(); }
};

TEST(ShellHooks, DefaultsDoNothingAndReportNothingDone) {
  fresh_machine m;  // empties what the doubles recorded
  default_hooks defaults;
  char out[16] = "untouched";
  EXPECT_STREQ(prefix_with_file_output_path("shot.png", out), "") << "no output folder";
  EXPECT_EQ(save_png_screenshot(nullptr, 2, 1), 1) << "a screenshot is not written";
  EXPECT_EQ(save_gif(2, 1), 9) << "nothing recorded";
  EXPECT_EQ(get_current_gif_len(), 0);
  EXPECT_EQ(set_cart_label(nullptr), 0);
  EXPECT_EQ(build_paused_menu(), 0);
  EXPECT_EQ(kirna_frame_step_mode(), 0);
  EXPECT_EQ(kirna_rec_frames(), 0);
  EXPECT_EQ(kirna_shows_tv_frame(), 0);
  EXPECT_EQ(show_message("nobody sees this", 100), 0);
  EXPECT_EQ(show_message_2("%d %d", 100, 1, 2), 0);
  // Console lines, the cursor steps and the shell's work go nowhere.
  kirna_print("nowhere");
  kirna_print_2_col("%d", 1, 0, 8);
  cursor_cr();
  scroll_immediate_mode_screen(6);
  run_config("theme x");
  reset_video();
  close_paused_menu();
  EXPECT_TRUE(printed_lines.empty());
  EXPECT_TRUE(config_commands.empty());
  EXPECT_TRUE(shell_calls.empty());
  // A destroyed cart is freed with no machine hook to tell.
  brel_destroy_kirna_cart(brel_create_kirna_cart());
}

TEST(ShellHooks, FormattedLinesAndMessagesGoThroughTheHooks) {
  fresh_machine m;
  kirna_print_2("%dmb + %dk", 3, 17);
  kirna_print_2_col("tab %d of %d", 2, 16, 12);
  kirna_print("plain");
  ASSERT_EQ(printed_lines, (std::vector<std::string>{"3mb + 17k", "tab 2 of 16", "plain"}));
  EXPECT_EQ(printed_colours, (std::vector<int32_t>{6, 12, 6}));
  show_message_2("saved %d second gif", 1500, 8, 0);
  EXPECT_EQ(status_messages, std::vector<std::string>{"saved 8 second gif @1500"});
}

}  // namespace
