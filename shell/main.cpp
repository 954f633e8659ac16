// The player's entry point: the shell's four functions become the engine's
// application, and the engine owns the process from here on. In exec mode
// the exit status tells whether the program ran without error.
#include "engine/app.h"
#include "engine/brel.h"
#include "shell/screen.h"
#include "shell/start.h"
#include "shell/update.h"

int main(int argc, char **argv) {
  brel_app = {brel_main_init, brel_main_update, brel_main_draw, brel_main_exit};
  const int result = brel_main(argc, argv);
  return result != 0 ? result : kirna_exit_status();
}
