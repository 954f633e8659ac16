// Holds the library's place until the engine's main loop lands; remove then.
int brel_main(int argc, char **argv) { (void)argc; (void)argv; return 0; }
