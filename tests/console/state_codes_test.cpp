// The numbers of the machine record's state words. They are fixed: the
// record is zeroed and range-cleared as bytes (0 must stay each word's
// resting state), the prelude's script passes the main-loop codes as
// numbers, the undo snapshots store the view word, and a quiet download is
// the one state below zero. A name may change; its number may not.
#include <gtest/gtest.h>

#include <cstdint>

#include "console/mem.h"
#include "console/run.h"

namespace {

struct state_code {
  const char *name;
  int32_t value;
  int32_t number;
};

#define CODE(name, number) \
  { #name, name, number }

TEST(StateCodes, EveryNameKeepsItsNumber) {
  const state_code cases[] = {
      CODE(MACHINE_STOPPED, 0),      CODE(MACHINE_RUNNING, 1),
      CODE(MACHINE_BOOTING, 2),      CODE(MACHINE_SPLASH_WAIT, 3),
      CODE(VIEW_CONSOLE, 0),         CODE(COMMAND_NONE, 0),
      CODE(COMMAND_RUN, 1),          CODE(COMMAND_STOP, 2),
      CODE(COMMAND_REBOOT, 3),       CODE(COMMAND_STOP_AND_RESET, 4),
      CODE(COMMAND_REBOOT_ALT, 5),   CODE(COMMAND_RESET, 6),
      CODE(LISTING_IDLE, 0),         CODE(LISTING_FOLDERS, 1),
      CODE(LISTING_TO_FILES, 2),     CODE(LISTING_FILES, 3),
      CODE(SPECIAL_NONE, 0),         CODE(SPECIAL_KEYCONFIG, 1),
      CODE(SPECIAL_CART_BROWSER, 2), CODE(DOWNLOAD_CHECKING, -1),
      CODE(DOWNLOAD_IDLE, 0),        CODE(DOWNLOAD_RUNNING, 1),
      CODE(DOWNLOAD_FINISHED, 2),    CODE(DOWNLOAD_FAILED, 3),
      CODE(MENU_CLOSED, 0),          CODE(MENU_PAGE_MAIN, 1),
      CODE(MENU_PAGE_KEYCONFIG, 2),  CODE(MENU_PAGE_CONTROLS, 3),
      CODE(MENU_PAGE_OPTIONS, 4),    CODE(SUSPEND_NONE, 0),
      CODE(SUSPEND_BY_RUNNER, 1),    CODE(SUSPEND_BY_SHELL, 2),
      CODE(MAINLOOP_NONE, 0),        CODE(MAINLOOP_CART, 1),
      CODE(MAINLOOP_EPILOGUE, 2),
  };
  for (const state_code &c : cases) EXPECT_EQ(c.value, c.number) << c.name;
}

}  // namespace
