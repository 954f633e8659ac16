// The engine's folders: application data, the program's own folder, the
// desktop and the current folder. Each prefix function writes the full path
// of a file name into the caller's buffer of BREL_PATH_MAX bytes (a longer
// path is cut) and returns that buffer.
#pragma once

constexpr int BREL_PATH_MAX = 1024;

// "home" option when set (the folder is created); else $HOME/.tarvos/<title>/
// (both created); without HOME, the bare name.
char *brel_prefix_with_appdata_path(const char *name, char *out);
// The folder of the running executable.
char *brel_prefix_with_program_path(const char *name, char *out);
// The desktop_path setting when set (created); else $HOME/Desktop/.
char *brel_prefix_with_desktop_path(const char *name, char *out);
char *brel_prefix_with_current_path(const char *name, char *out);

// mkdir with mode 0755: 0 on success, -1 on failure (also when it exists).
int brel_mkdir(const char *path);
int brel_remove(const char *path);
