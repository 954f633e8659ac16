// The shell's side of the script API's output folder (console/shell_hooks.h),
// and the files beside the program.
//
// Main thread only.
#pragma once

// What it does is said at its hook (console/shell_hooks.h).
char *shell_prefix_with_file_output_path(const char *name, char *out);

// An earlier form of the cart's output folder, kept without a caller: out :=
// the program's own folder + name, or, for a program inside an application
// bundle, the folder that holds the bundle + name. Empty when the path does
// not fit in BREL_PATH_MAX bytes. Makes no folder.
char *prefix_with_file_output_path____first_attempt(const char *name, char *out);
// The same for a given program folder (with its final "/").
char *path_beside_program(const char *program_folder, const char *name, char *out);
