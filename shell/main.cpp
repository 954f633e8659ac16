// The player's entry point: the engine owns the process from here on.
int brel_main(int argc, char **argv);

int main(int argc, char **argv) { return brel_main(argc, argv); }
