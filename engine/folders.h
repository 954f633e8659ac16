// The folders the player keeps its files in, as the system sees them.
#pragma once

#include <string>

// ---- Where a name lies: the chosen folders' absolute forms ----
//
// The player builds, stores and prints its folders as they were chosen,
// which may be relative to the current folder (HOME unset, a relative
// -home or -root_path: "carts/", "bbs/"), or empty for a folder it does not
// take. Asked whether a cart's name lies in one of them (a cart of the
// console's own folder, or one of the library's), it compares absolute
// forms instead: a relative folder's text may stand inside any other path
// ("carts/" in "bbs/carts/", "bbs" in "hobbs.kn"), and an empty text in
// every one. A folder not taken (empty) holds nothing.
//
// Each form is taken once, at start: against the current folder of the
// start, and twice, as named (".", ".." and doubled '/' dropped) and as the
// system resolves it (every link followed; the part not made yet, such as a
// folder made later, appended as named to the part that is). A name lies in
// a folder when either of its forms, taken the same way, lies in the
// folder's form of that kind: so a folder linked inside the console's
// folder stays inside it, and a cart named through a link to the home (or
// the home through one) is judged where it is.

enum brel_chosen_folder {
  BREL_ROOT_FOLDER,     // the console's own carts (root_path)
  BREL_LIBRARY_FOLDER,  // the library's cache (the application data's "bbs/")
  BREL_CHOSEN_FOLDERS
};

// Takes the absolute forms of path (null or empty: none) as the folder
// which, until taken again. The player takes each at start, once its path
// is chosen.
void brel_take_chosen_folder(brel_chosen_folder which, const char *path);
// Whether name (a file or a folder; absolute, or relative to the current
// folder) is the folder which or lies inside it; rest (when given) gets
// what follows the folder in the name, without a leading '/' ("" for the
// folder itself). False for an empty name and for a folder that is none.
bool brel_chosen_folder_holds(brel_chosen_folder which, const char *name, std::string *rest = nullptr);
// The absolute form of path as the system resolves it (see above), without
// a final '/' ("/" for the top); "" for an empty path, or when the current
// folder cannot be named.
std::string brel_resolved_form(const char *path);
