// The shell's command-line options and its keys of "config.txt": the reader
// and writer hooks the engine calls, and the folder fallback of the root and
// cart-data paths.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

struct cbuffer;

// The player's title, which names its folder of application data.
constexpr const char *KIRNA_APP_TITLE = "kirna";

// What makes the command line unable to work, as one line for the user, or
// nullptr when nothing does: an option that names a file or folder (-home,
// -desktop, -root_path, -cdata_path, -export, -i, -o) without its value (the
// line ends, or another option comes first) or with a value that the
// engine's pass and the shell's read differently, -x or -export without a
// cart, a path (the cart, -home, -desktop, -export, -root_path,
// -cdata_path) too long for the player's path buffers with what it adds to
// it, an -o that would lose a file the player reads or writes (the first -o
// that opens, when it is the file the cart is read from, data.pod, the
// config.txt read, the home's log.txt, sdl_controllers.txt (there or beside
// the program) or favourites.txt, or an -i file; links followed), a -home
// that is not a folder or cannot be made. A blank -home is no -home (the
// default folder is used). A missing -home folder is made here, once the
// rest of the line is found sound; nothing else is written or changed (the
// cart is read, to know which file it comes from).
//
// Any other option without its value (a negative number is taken for an
// option name), or with a value the two passes read differently (the
// engine's option waiting for its value across -run, -p X and the like,
// which the shell reads as the cart or as its own option's value), is not
// set and the player starts; so is an option that no pass knows by its
// whole name (skipped, with the argument after it). A number option's value
// that is no number is read as "%d" reads it. When notes is given, it gets
// one line for each such option and value, whether the line is refused or
// not.
const char *check_command_line(int argc, char **argv, std::vector<std::string> *notes = nullptr);
// The line the engine's option pass is to read: argv[0], then each of the
// engine's options on which both passes agree, with its value. An option
// the passes read differently, or that has no value, is left out, so the
// engine leaves it as it was. The pointers are argv's own.
std::vector<char *> engine_arguments(int argc, char **argv);
// The shell's command-line options; they override "config.txt".
void process_arguments(int argc, char **argv);
// The engine's hooks for the shell's lines of "config.txt" (both return 0).
int kirna_load_config(const char *line);
int kirna_save_config(cbuffer *file);
// Keeps a non-empty path whose folder is taken and can be listed;
// otherwise path becomes the application-data folder + fallback. A folder
// not taken is said in one line on standard error, named by its setting
// ("root_path"), with why and what is used instead. path holds 1024 bytes.
void init_path(char *path, const char *fallback, const char *setting);
