// The engine's folders: application data, the program's own folder, the
// desktop and the current folder. Each prefix function writes the full path
// of a file name into the caller's buffer of BREL_PATH_MAX bytes and returns
// that buffer; a path that would not fit comes out empty, never cut (a cut
// path would name another file).
//
// A folder the player keeps files in (the application data, each folder
// made inside it, the desktop) is taken only when no other user can change
// it or any folder on its path (engine/folders.h says how it is judged). A
// folder not taken names nothing, and neither does any path in it (empty,
// as a path that does not fit); a folder not made yet is taken (nothing is
// there to follow), and judged again once made.
#pragma once

#include <string>

constexpr int BREL_PATH_MAX = 1024;

// "home" option when set (the folder is created); else $HOME/.tarvos/<title>/
// (both created); without HOME, the bare name (the current folder). The
// folders name holds ("cdata/", "bbs/labels/") are made too, each judged
// once made: one not taken is said once on standard error, and the path is
// empty.
char *brel_prefix_with_appdata_path(const char *name, char *out);
// The same path for a home setting (null or blank for none) and an
// application title, before the engine has either, with nothing made.
char *brel_appdata_path_for(const char *home_setting, const char *title, const char *name, char *out);
// The application-data folder itself for a home setting and title, ending
// in "/" (the current folder's full path without HOME), whether or not it
// is taken; with make, made as the first path in it makes it (only where
// it is taken). Empty when its path does not fit.
char *brel_appdata_folder_for(const char *home_setting, const char *title, char *out, bool make);
// Why the application-data folder for a home setting and title is not
// taken: "it belongs to uid N", "every user may write in it", "it is a link
// of uid N" (a link at its name), or the like of a folder or link on its
// path, named by that path (brel_folder_refusal); empty when it is taken
// or nothing is there.
std::string brel_appdata_refusal(const char *home_setting, const char *title);
// Whether the engine's application-data folder is there and not taken.
bool brel_appdata_refused();
// Whether the last path brel_prefix_with_appdata_path or a desktop function
// below gave came out empty because a folder on it is not taken, rather
// than because it does not fit. For the thread that asked.
bool brel_last_path_refused();
// The folder of the running executable; empty when its path does not fit
// BREL_PATH_MAX (a cut one would name a folder above it).
char *brel_prefix_with_program_path(const char *name, char *out);
// The desktop_path setting when set (created); else $HOME/Desktop/.
// A desktop not taken is said once on standard error, by the functions below
// too.
char *brel_prefix_with_desktop_path(const char *name, char *out);
// The desktop folder, ending in "/", into out, and nothing made: the
// desktop_path setting when set, else $HOME/Desktop/. 0 with out empty when
// there is no desktop (no setting and no HOME: the file names stand alone,
// in the current folder); out empty and 1 when the path does not fit, 2
// when the folder is not taken, which a file for the desktop must take as
// a refusal, never as a bare name.
int brel_desktop_folder(char *out);
// Makes the desktop folder when it is missing, as it may be on a fresh
// system, for a file about to be written there (only the last folder is
// made). 0 when it is a folder afterwards, or when there is no desktop (no
// HOME: the file names stand alone); 1 when it is not, or its path does not
// fit; 2 when it is not taken.
int brel_make_desktop_folder();
char *brel_prefix_with_current_path(const char *name, char *out);

// mkdir with mode 0755: 0 on success, -1 on failure (also when it exists).
int brel_mkdir(const char *path);
int brel_remove(const char *path);

// ---- Path and file-name helpers ----
// Paths are at most BREL_PATH_MAX - 1 characters and use "/" as separator;
// user input may use backslashes. Outputs hold BREL_PATH_MAX bytes.

// Splits a path into folder (with its trailing "/"), name and extension
// (with its dot); each output may be NULL. carts/game.kn.png gives carts/,
// game.kn and .png. With double_extension a double extension stays whole
// (game and .kn.png). A path of BREL_PATH_MAX characters or more is refused
// (logged; every output empty).
void brel_split_filename(const char *path, char *folder, char *name, char *extension);
void brel_split_filename_ex(const char *path, char *folder, char *name, char *extension,
                            int double_extension);
// A folder path as a user typed it, normalised: leading and trailing blanks
// and control characters gone, backslashes turned into "/", runs of
// separators collapsed, a final "/" added; empty input gives "", and so does
// a result (its "/" included) over BREL_PATH_MAX - 1 characters. A NULL
// destination gives a static buffer that the next such call overwrites.
char *brel_fix_path_string(const char *source, char *destination);
// The absolute path: relative paths get the current folder in front, "."
// parts are dropped, ".." removes the folder before it, "~" restarts at HOME.
// "" when the path, or any step on the way, does not fit BREL_PATH_MAX bytes.
char *brel_resolve_filename(const char *source, char *destination);
// brel_resolve_filename with a "/" appended.
char *brel_unroll_filename(const char *source, char *destination);
// Every backslash to "/" in place.
char *brel_fix_backslashes(char *text);
// The text after the last "." (without it), or "".
char *brel_get_filename_extension(const char *path, char *out);
// Pointer just after the last "/" or backslash; the path itself when it has
// none; NULL for NULL.
const char *brel_get_filename_without_path(const char *path);
// The folder part of a path: its last character dropped, then everything
// after the last "/", ":" or backslash; the first character always stays.
// The text lives in a static buffer that the next call overwrites.
const char *brel_get_path_without_filename(const char *path);
