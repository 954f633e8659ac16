// Shared helpers of the cart storage tests: test doubles of the storage hooks
// that record what they were asked, a scratch folder that is also the
// application-data folder, and the cart helpers of cart_support.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/cart.h"
#include "tests/storage/cart_support.h"
#include "tests/temp_folder.h"

struct console_line {
  std::string text;
  int32_t colour;
};
// Everything the doubles were asked since the last storage_env.
extern std::vector<console_line> console_lines;
extern std::vector<std::string> status_messages;
extern std::vector<kirna_cart *> destroyed_carts;  // in the order of the hook's calls

// Recording storage hooks, cart_load_status 0 and a new, empty scratch
// folder that serves as the application-data folder; removes the folder,
// the working-cart slots and the hooks at scope end.
struct storage_env {
  temp_folder folder;
  std::string dir = folder.path + "/";
  storage_env();
  ~storage_env();
  std::string path(const std::string &name) const { return dir + name; }
};
