/*
 * Swaps the storage hooks for recorders that append to three global lists, which a test reads back
 * afterwards. Constructing a storage_env clears the lists, installs the recorders and points the
 * home folder at the scratch folder; destroying it undoes this.
 */
#include "tests/storage/storage_support.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/config.h"
#include "storage/hooks.h"

std::vector<console_line> console_lines;
std::vector<std::string> status_messages;
std::vector<kirna_cart *> destroyed_carts;

namespace {

void record_line(const char *text, int32_t colour) { console_lines.push_back({text, colour}); }
int32_t record_message(const char *text, int32_t ms) {
  status_messages.push_back(std::string(text) + " @" + std::to_string(ms));
  return 0;
}
void record_destroyed(kirna_cart *cart) { destroyed_carts.push_back(cart); }

}  // namespace

storage_env::storage_env() {
  console_lines.clear();
  status_messages.clear();
  destroyed_carts.clear();
  storage_hooks.print_col = record_line;
  storage_hooks.show_message = record_message;
  storage_hooks.cart_destroyed = record_destroyed;
  cart_load_status = 0;
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", dir.c_str());
  cconfig.accept_future = 0;
}

storage_env::~storage_env() {
  // The slots are emptied before the hooks are reset, so the recorders are still installed during
  // these calls.
  for (kirna_cart *&cart : pitem) {
    brel_destroy_kirna_cart(cart);
    cart = nullptr;
  }
  reset_storage_hooks();
  cconfig.home[0] = 0;
}
