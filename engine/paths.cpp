// The engine's folders.
#include "engine/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/log.h"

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

// The application-data path of name for a home setting and title; with
// make, the folders it names are made on the way.
char *appdata_path(const char *home_setting, const char *title, const char *name, char *out, bool make) {
  if (setting_set(home_setting)) {
    if (make) brel_mkdir(home_setting);
    return join(home_setting, name, out);
  }
  const char *home = home_env();
  if (!home) return bare(name, out);
  char folder[BREL_PATH_MAX] = "";
#if defined(__APPLE__)
  if (!append(folder, home) || !append(folder, "/Library/Application Support/") || !append(folder, title))
    return nothing(out);
  if (make) brel_mkdir(folder);
#else
  if (!append(folder, home) || !append(folder, "/.tarvos")) return nothing(out);
  if (make) brel_mkdir(folder);
  if (!append_slash(folder) || !append(folder, title)) return nothing(out);
  if (make) brel_mkdir(folder);
#endif
  return join(folder, name, out);
}

}  // namespace

char *brel_prefix_with_appdata_path(const char *name, char *out) {
  return appdata_path(cconfig.home, brel_state.app_title, name, out, true);
}

char *brel_appdata_path_for(const char *home_setting, const char *title, const char *name, char *out) {
  return appdata_path(home_setting, title, name, out, false);
}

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
  if (setting_set(cconfig.desktop_path)) {
    brel_mkdir(cconfig.desktop_path);
    return join(cconfig.desktop_path, name, out);
  }
  const char *home = home_env();
  if (!home) return bare(name, out);
  out[0] = 0;
  return append(out, home) && append(out, "/Desktop/") && append(out, name) ? out : nothing(out);
}

int brel_desktop_folder(char *out) {
  out[0] = 0;
  if (setting_set(cconfig.desktop_path)) return join(cconfig.desktop_path, "", out)[0] ? 0 : 1;
  const char *home = home_env();
  if (!home) return 0;
  return append(out, home) && append(out, "/Desktop/") ? 0 : 1;
}

int brel_make_desktop_folder() {
  char folder[BREL_PATH_MAX];
  if (brel_desktop_folder(folder) != 0) return 1;
  if (!folder[0]) return 0;
  brel_mkdir(folder);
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
