// The player's entry point: the engine owns the process from here on.
#include "engine/brel.h"

int main(int argc, char **argv) { return brel_main(argc, argv); }
