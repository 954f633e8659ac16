/*
 * Hooks that log their names to one shared recorder take the engine's place during static
 * initialization, after the engine's own record has been copied aside. run_main then drives
 * brel_main, and the update hook raises brel_quit once its count reaches quit_after, so a test
 * sets its callbacks and quit_after first.
 */
#include "fake_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "engine/app.h"
#include "engine/brel.h"

fake_app fake;
const brel_app_hooks engine_default_app = brel_app;

namespace {

int fake_init(int, char **) {
  fake.calls.push_back("init");
  brel_set_application_title("kirna-test");
  brel_init();
  return 0;
}

int fake_update() {
  fake.calls.push_back("update");
  fake.updates++;
  if (fake.on_update) fake.on_update(fake.updates);
  // Checked after on_update, so the callback can still move quit_after for this very update.
  if (fake.updates >= fake.quit_after) brel_quit = 1;
  return 0;
}

int fake_draw() {
  fake.calls.push_back("draw");
  if (fake.on_draw) fake.on_draw();
  return 0;
}

int fake_exit() {
  fake.calls.push_back("exit");
  if (fake.on_exit) fake.on_exit();
  return 0;
}

// The recorder is the engine's application in every engine test.
[[maybe_unused]] const bool installed = (brel_app = {fake_init, fake_update, fake_draw, fake_exit}, true);

}  // namespace

void fake_reset() { fake = fake_app(); }

int run_main(const std::vector<std::string> &args) {
  std::vector<std::string> all = {"kirna"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  // argv points into the strings of all, which must not change from here on; argc leaves out this
  // closing null.
  argv.push_back(nullptr);
  int result = brel_main(static_cast<int>(all.size()), argv.data());
  brel_argc = 0;
  brel_argv = nullptr;
  return result;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
