// The player's entry point: the engine owns the process from here on. In
// exec mode the exit status tells whether the program ran without error.
#include "engine/brel.h"
#include "shell/start.h"

int main(int argc, char **argv) {
  const int result = brel_main(argc, argv);
  return result != 0 ? result : kirna_exit_status();
}
