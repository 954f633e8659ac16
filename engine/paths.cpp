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

// The application-data folder for a home setting and title into folder,
// ending in "/", or empty for the current folder (HOME unset); with make,
// it and the folders it names are made on the way. False when its path
// does not fit.
bool appdata_folder(const char *home_setting, const char *title, char *folder, bool make) {
  folder[0] = 0;
  if (setting_set(home_setting)) {
    if (make) brel_mkdir(home_setting);
    return append(folder, home_setting) && append_slash(folder);
  }
  const char *home = home_env();
  if (!home) return true;
#if defined(__APPLE__)
  if (!append(folder, home) || !append(folder, "/Library/Application Support/") || !append(folder, title))
    return false;
  if (make) brel_mkdir(folder);
#else
  if (!append(folder, home) || !append(folder, "/.tarvos")) return false;
  if (make) brel_mkdir(folder);
  if (!append_slash(folder) || !append(folder, title)) return false;
  if (make) brel_mkdir(folder);
#endif
  return append_slash(folder);
}

// Why the folder at path is not taken, in words that call it shown: ""
// when it is, or when nothing is there (nothing to follow).
std::string refusal(std::string path, const std::string &shown) {
  // Looked at without a final '/', which would follow a link at the name.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return "";
  const uid_t user = geteuid();
  // The folder's own name, when it is a link, is that link's owner's to
  // point anywhere.
  if (S_ISLNK(st.st_mode) && st.st_uid != user && st.st_uid != 0)
    return shown + " is a link of uid " + std::to_string(st.st_uid);
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return "";
  if (st.st_uid != user && st.st_uid != 0) return shown + " belongs to uid " + std::to_string(st.st_uid);
  if (st.st_mode & S_IWOTH) return "every user may write in " + shown;
  return "";
}

// Why the folder (ending in "/"; empty for the current one) is not taken,
// "" when it is. A folder the player chose below HOME (base) is reached
// through HOME and the folders between, which their owners could swap for
// links: each of them must be taken too, and is named when it is not.
std::string folder_refusal(const char *base, const char *folder) {
  if (!folder[0]) return refusal(".", "it");
  const size_t below = base ? std::strlen(base) : 0;
  if (base && !std::strncmp(folder, base, below)) {
    std::string why = refusal(base, base);
    const std::string path = folder;
    for (size_t slash = path.find('/', below);
         why.empty() && slash != std::string::npos && slash + 1 < path.size();
         slash = path.find('/', slash + 1))
      if (slash > 0) why = refusal(path.substr(0, slash), path.substr(0, slash));
    if (!why.empty()) return why;
  }
  return refusal(folder, "it");
}

// Why the application-data folder for a home setting (folder, as
// appdata_folder gives it) is not taken, "" when it is.
std::string appdata_refusal(const char *home_setting, const char *folder) {
  return folder_refusal(setting_set(home_setting) ? nullptr : home_env(), folder);
}

// The application-data folder as appdata_folder gives it, when it is
// taken; with make, made (only in a folder that is taken: nothing is made
// in one that is not) and looked at again once made. False when it is not
// taken or its path does not fit.
bool taken_appdata_folder(const char *home_setting, const char *title, char *folder, bool make) {
  if (!appdata_folder(home_setting, title, folder, false) || !appdata_refusal(home_setting, folder).empty())
    return false;
  return !make ||
         (appdata_folder(home_setting, title, folder, true) && appdata_refusal(home_setting, folder).empty());
}

// The application-data path of name for a home setting and title; with
// make, the folders it names are made on the way. A folder the player does
// not take names nothing, and neither does any path in it.
char *appdata_path(const char *home_setting, const char *title, const char *name, char *out, bool make) {
  char folder[BREL_PATH_MAX];
  if (!taken_appdata_folder(home_setting, title, folder, make)) return nothing(out);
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
  const std::string why = folder_refusal(setting_set(cconfig.desktop_path) ? nullptr : home_env(), folder);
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
  if (make && appdata_refusal(home_setting, out).empty()) appdata_folder(home_setting, title, out, true);
  if (out[0]) return out;
  char cwd[BREL_PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? join(cwd, "", out) : nothing(out);
}

std::string brel_appdata_refusal(const char *home_setting, const char *title) {
  char folder[BREL_PATH_MAX];
  return appdata_folder(home_setting, title, folder, false) ? appdata_refusal(home_setting, folder) : "";
}

bool brel_appdata_refused() { return !brel_appdata_refusal(cconfig.home, brel_state.app_title).empty(); }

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
  if (setting_set(cconfig.desktop_path)) brel_mkdir(cconfig.desktop_path);
  if (!desktop_folder(folder) || desktop_refused(folder)) return nothing(out);
  return folder[0] ? join(folder, name, out) : bare(name, out);
}

int brel_desktop_folder(char *out) {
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
