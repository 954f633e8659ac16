// The player's entry point: the shell's four functions become the engine's
// application, and the engine owns the process from here on. In exec mode
// the exit status tells whether the program ran without error. A run that
// a signal ended, its cart data and config.txt written, ends by that signal,
// so that the shell that started it sees it stopped (130 for Ctrl+C) and a
// script around it stops too; but a status that says a failure (cart data or
// standard output that could not be written) is kept, as the signal's would
// hide the loss. A run ended by a closed standard output always has status 1.
#include "engine/app.h"
#include "engine/brel.h"
#include "engine/log.h"
#include "shell/screen.h"
#include "shell/start.h"
#include "shell/update.h"

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
  brel_app = {brel_main_init, brel_main_update, brel_main_draw, brel_main_exit};
  const int result = brel_main(argc, argv);
  const int status = result != 0 ? result : kirna_exit_status();
  brel_end_by_signal(status);
  return status;
}
