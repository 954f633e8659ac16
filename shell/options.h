// The shell's command-line options and its keys of "config.txt": the reader
// and writer hooks the engine calls, and the folder fallback of the root and
// cart-data paths.
//
// Main thread only.
#pragma once

struct cbuffer;

// The shell's command-line options; they override "config.txt". Returns
// what makes the command line unable to work, or nullptr when nothing does.
const char *process_arguments(int argc, char **argv);
// The engine's hooks for the shell's lines of "config.txt" (both return 0).
int kirna_load_config(const char *line);
int kirna_save_config(cbuffer *file);
// Keeps a non-empty path whose folder can be listed; otherwise path becomes
// the application-data folder + fallback. path holds 1024 bytes.
void init_path(char *path, const char *fallback);
