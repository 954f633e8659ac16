// The engine's folders.
#include "engine/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/folders.h"
#include "engine/log.h"
#include "engine/str.h"

namespace {

// A setting is empty when it starts with the end of the text or a blank.
bool setting_set(const char *value) { return value && *value && *value != ' ' && *value != '\t'; }

// Appends to a path of BREL_PATH_MAX bytes. A path that would not fit is
// emptied instead of cut, and false returned: a cut path names another
// file, an empty one opens nothing. Callers stop at the first false.
bool append(char *out, const char *text) {
  const size_t used = std::strlen(out), n = std::strlen(text);
  if (used + n >= size_t(BREL_PATH_MAX)) {
    brel_debug("path too long\n");
    out[0] = 0;
    return false;
  }
  std::memcpy(out + used, text, n + 1);
  return true;
}

bool append_slash(char *out) {
  size_t used = std::strlen(out);
  return used > 0 && out[used - 1] == '/' ? true : append(out, "/");
}

char *nothing(char *out) {
  out[0] = 0;
  return out;
}

// out = folder, a "/" unless it ends with one, then name.
char *join(const char *folder, const char *name, char *out) {
  out[0] = 0;
  return append(out, folder) && append_slash(out) && append(out, name) ? out : nothing(out);
}

char *bare(const char *name, char *out) {
  out[0] = 0;
  append(out, name);
  return out;
}

const char *home_env() {
  const char *home = std::getenv("HOME");
  return home && *home ? home : nullptr;
}

// Why the folder (ending in "/"; empty for the current one) is not taken,
// "" when it is (or when it is not there yet).
std::string folder_refusal(const char *folder) { return brel_folder_refusal(folder[0] ? folder : "."); }

// Makes the folder (a path ending in "/") when it is missing, as the player
// keeps files in it: true when it is taken once made. A folder is made only
// in one that is taken (the caller made and judged that first).
bool made_and_taken(const char *folder) {
  brel_mkdir(folder);
  return folder_refusal(folder).empty();
}

// The application-data folder for a home setting and title into folder,
// ending in "/", or empty for the current folder (HOME unset); with make,
// it and the folders it names are made on the way, each judged once made
// before the next is made in it (a folder not taken stops the making).
// False when its path does not fit.
bool appdata_folder(const char *home_setting, const char *title, char *folder, bool make) {
  folder[0] = 0;
  if (setting_set(home_setting)) {
    if (!append(folder, home_setting) || !append_slash(folder)) return false;
    if (make) made_and_taken(folder);
    return true;
  }
  const char *home = home_env();
  if (!home) return true;
#if defined(__APPLE__)
  if (!append(folder, home) || !append(folder, "/Library/Application Support/") || !append(folder, title) ||
      !append_slash(folder))
    return false;
  if (make) made_and_taken(folder);
  return true;
#else
  if (!append(folder, home) || !append(folder, "/.tarvos/")) return false;
  make = make && made_and_taken(folder);
  if (!append(folder, title) || !append_slash(folder)) return false;
  if (make) made_and_taken(folder);
  return true;
#endif
}

// Whether the last path asked for came out empty because a folder on it is
// not taken.
thread_local bool last_refused = false;

// The application-data folder as appdata_folder gives it, when it is
// taken; with make, made (only in a folder that is taken: nothing is made
// in one that is not) and judged again once made. False when it is not
// taken or its path does not fit.
bool taken_appdata_folder(const char *home_setting, const char *title, char *folder, bool make) {
  if (!appdata_folder(home_setting, title, folder, false) || !folder_refusal(folder).empty()) return false;
  return !make || (appdata_folder(home_setting, title, folder, true) && folder_refusal(folder).empty());
}

// Whether each folder name holds (each part before a '/') in the taken
// application-data folder is taken too: with make, each is made when
// missing, and judged once made, before the next one down is made in it.
// One not taken is said once. The caller has found that the whole path
// fits.
bool inner_folders_taken(const char *folder, const char *name, bool make) {
  for (const char *slash = std::strchr(name, '/'); slash; slash = std::strchr(slash + 1, '/')) {
    const std::string inner = std::string(folder) + std::string(name, slash + 1);
    if (make) brel_mkdir(inner.c_str());
    if (!brel_inner_folder_taken(inner.c_str())) return false;
  }
  return true;
}

// The application-data path of name for a home setting and title; with
// make, the folders it names are made on the way. A folder the player does
// not take names nothing, and neither does any path in it.
char *appdata_path(const char *home_setting, const char *title, const char *name, char *out, bool make) {
  char folder[BREL_PATH_MAX];
  last_refused = false;
  // A path that does not fit names nothing, and makes nothing either.
  if (!appdata_folder(home_setting, title, folder, false) ||
      !(folder[0] ? join(folder, name, out) : bare(name, out))[0])
    return nothing(out);
  last_refused =
      !taken_appdata_folder(home_setting, title, folder, make) || !inner_folders_taken(folder, name, make);
  if (last_refused) return nothing(out);
  return folder[0] ? join(folder, name, out) : bare(name, out);
}

// The desktop folder, ending in "/", into out; empty without one (no
// setting and no HOME: the file names stand alone). False when its path
// does not fit.
bool desktop_folder(char *out) {
  out[0] = 0;
  if (setting_set(cconfig.desktop_path)) return join(cconfig.desktop_path, "", out)[0] != 0;
  const char *home = home_env();
  return !home || (append(out, home) && append(out, "/Desktop/"));
}

// Whether the desktop folder (folder; empty for the current one) is not
// the player's: said on standard error once for each folder found so.
bool desktop_refused(const char *folder) {
  const std::string why = folder_refusal(folder);
  last_refused = !why.empty();
  if (why.empty()) return false;
  static bool said_any = false;
  static std::string said;
  if (!said_any || said != folder) {
    said_any = true;
    said = folder;
    char shown[BREL_PATH_MAX];
    if (folder[0]) std::snprintf(shown, sizeof shown, "%s", folder);
    else brel_prefix_with_current_path("", shown);
    const size_t n = std::strlen(shown);
    if (n > 1 && shown[n - 1] == '/') shown[n - 1] = 0;
    std::fprintf(stderr, "the desktop folder %s is not taken: %s; nothing is written there\n",
                 brel_shown(shown).c_str(), brel_shown(why).c_str());
  }
  return true;
}

}  // namespace

char *brel_prefix_with_appdata_path(const char *name, char *out) {
  return appdata_path(cconfig.home, brel_state.app_title, name, out, true);
}

char *brel_appdata_path_for(const char *home_setting, const char *title, const char *name, char *out) {
  return appdata_path(home_setting, title, name, out, false);
}

char *brel_appdata_folder_for(const char *home_setting, const char *title, char *out, bool make) {
  if (!appdata_folder(home_setting, title, out, false)) return nothing(out);
  // Made only where it is taken.
  if (make && folder_refusal(out).empty()) appdata_folder(home_setting, title, out, true);
  if (out[0]) return out;
  char cwd[BREL_PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? join(cwd, "", out) : nothing(out);
}

std::string brel_appdata_refusal(const char *home_setting, const char *title) {
  char folder[BREL_PATH_MAX];
  return appdata_folder(home_setting, title, folder, false) ? folder_refusal(folder) : "";
}

bool brel_appdata_refused() { return !brel_appdata_refusal(cconfig.home, brel_state.app_title).empty(); }

bool brel_last_path_refused() { return last_refused; }

char *brel_prefix_with_program_path(const char *name, char *out) {
  char folder[BREL_PATH_MAX];
#if defined(__APPLE__)
  // The folder of the first argument; inside an application bundle that is
  // the bundle's executable folder.
  std::snprintf(folder, sizeof folder, "%s", brel_argv0);
  char *slash = std::strrchr(folder, '/');
  char *backslash = std::strrchr(folder, '\\');
  if (backslash > slash) slash = backslash;
  if (slash) {
    slash[0] = '/';
    slash[1] = 0;
  } else {
    std::strcpy(folder, "/");
  }
#else
  std::memset(folder, 0, sizeof folder);
  const ssize_t n = readlink("/proc/self/exe", folder, sizeof folder - 1);
  if (n <= 0 || !folder[0]) {
    brel_debug("** ERROR: brel_prefix_with_program_path failed.\n");
    std::strcpy(folder, "./");
  } else if (n >= static_cast<ssize_t>(sizeof folder - 1)) {
    // Cut, the path would name one of the program's folders above its own.
    brel_debug("path too long\n");
    return nothing(out);
  } else {
    char *slash = std::strrchr(folder, '/');
    if (slash) slash[1] = 0;
  }
#endif
  out[0] = 0;
  return append(out, folder) && append(out, name) ? out : nothing(out);
}

char *brel_prefix_with_desktop_path(const char *name, char *out) {
  char folder[BREL_PATH_MAX];
  last_refused = false;
  if (setting_set(cconfig.desktop_path)) brel_mkdir(cconfig.desktop_path);
  if (!desktop_folder(folder) || desktop_refused(folder)) return nothing(out);
  return folder[0] ? join(folder, name, out) : bare(name, out);
}

int brel_desktop_folder(char *out) {
  last_refused = false;
  const int result = !desktop_folder(out) ? 1 : desktop_refused(out) ? 2 : 0;
  if (result) out[0] = 0;
  return result;
}

int brel_make_desktop_folder() {
  char folder[BREL_PATH_MAX];
  if (!desktop_folder(folder)) return 1;
  if (desktop_refused(folder)) return 2;
  if (!folder[0]) return 0;
  brel_mkdir(folder);
  // Made meanwhile by another user, it is that user's.
  if (desktop_refused(folder)) return 2;
  struct stat st;
  return stat(folder, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

char *brel_prefix_with_current_path(const char *name, char *out) {
  char folder[BREL_PATH_MAX];
  if (!getcwd(folder, sizeof folder)) return bare(name, out);
  return join(folder, name, out);
}

int brel_mkdir(const char *path) { return mkdir(path, 0755); }

int brel_remove(const char *path) { return std::remove(path); }
