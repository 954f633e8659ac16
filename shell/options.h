// The shell's command-line options and its keys of "config.txt": the reader
// and writer hooks the engine calls, and the folder fallback of the root and
// cart-data paths.
//
// Main thread only.
#pragma once

struct cbuffer;

// What makes the command line unable to work, as one line for the user, or
// nullptr when nothing does: an option without the value it needs (the line
// ends, or another option comes first), -x or -export without a cart,
// -export without its file name, a path (the cart, -home, -desktop, -export,
// -root_path, -cdata_path) too long for the player's path buffers with what
// it adds to it, a -home that is blank, is not a folder or cannot be made. A missing -home folder is made
// here, once the rest of the line is found sound; nothing else is written or changed.
const char *check_command_line(int argc, char **argv);
// The shell's command-line options; they override "config.txt".
void process_arguments(int argc, char **argv);
// The engine's hooks for the shell's lines of "config.txt" (both return 0).
int kirna_load_config(const char *line);
int kirna_save_config(cbuffer *file);
// Keeps a non-empty path whose folder can be listed; otherwise path becomes
// the application-data folder + fallback. path holds 1024 bytes.
void init_path(char *path, const char *fallback);
