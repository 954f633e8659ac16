// Path and file-name helpers.
#include <cstdlib>
#include <cstring>

#include "engine/log.h"
#include "engine/paths.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Appends n bytes of text to a path of BREL_PATH_MAX bytes; what does not
// fit is cut. False when something was cut.
bool append(char *path, const char *text, size_t n) {
  size_t used = std::strlen(path);
  const bool fits = n <= BREL_PATH_MAX - 1 - used;
  if (!fits) n = BREL_PATH_MAX - 1 - used;
  std::memcpy(path + used, text, n);
  path[used + n] = 0;
  return fits;
}

bool append(char *path, const char *text) { return append(path, text, std::strlen(text)); }

// Drops the last folder of a path: its final "/" and everything back to the
// previous "/", ":" or backslash. A path of one character stays.
void remove_last_folder(char *path) {
  size_t n = std::strlen(path);
  if (n <= 1) return;
  if (path[n - 1] == '/') n--;
  while (n > 0 && path[n - 1] != '/' && path[n - 1] != ':' && path[n - 1] != '\\') n--;
  path[n] = 0;
}

}  // namespace

void brel_split_filename(const char *path, char *folder, char *name, char *extension) {
  brel_split_filename_ex(path, folder, name, extension, 0);
}

void brel_split_filename_ex(const char *path, char *folder, char *name, char *extension,
                            int double_extension) {
  if (folder) folder[0] = 0;
  if (name) name[0] = 0;
  if (extension) extension[0] = 0;
  if (!path) return;
  size_t length = strnlen(path, BREL_PATH_MAX);
  if (length >= static_cast<size_t>(BREL_PATH_MAX)) {
    brel_debug("brel_split_filename_ex: file_name too long\n");
    return;
  }
  if (length == 0) return;
  const int n = static_cast<int>(length);

  // The last "." or "/"; the first character is where the scan stops, and is
  // taken as found without being tested.
  int found = n - 1;
  while (found > 0 && path[found] != '.' && path[found] != '/') found--;
  int extension_start = found;
  if (double_extension && path[found] == '.' && found > 0) {
    int before = found - 1;
    while (before > 0 && path[before] != '.' && path[before] != '/') before--;
    if (path[before] == '.') extension_start = before;
  }

  int name_start, cut = n;
  if (path[extension_start] == '.') {
    if (extension) std::memcpy(extension, path + extension_start, n - extension_start + 1);
    cut = extension_start;
    name_start = extension_start;
    while (name_start > 0 && path[name_start - 1] != '/') name_start--;
  } else {
    name_start = path[found] == '/' ? found + 1 : 0;
  }
  if (name) {
    std::memcpy(name, path + name_start, cut - name_start);
    name[cut - name_start] = 0;
  }
  if (folder) {
    std::memcpy(folder, path, name_start);
    folder[name_start] = 0;
  }
}

char *brel_fix_path_string(const char *source, char *destination) {
  static char fixed[BREL_PATH_MAX];
  char *out = destination ? destination : fixed;
  out[0] = 0;
  if (!source) return out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(source);
  while (*s == ' ') s++;
  // Blanks are held back until text follows them: trailing blanks are dropped
  // and so never take room. Everything stored stays in the result, which
  // holds at most BREL_PATH_MAX - 1 characters with its final "/"; a longer
  // one is refused whole, since cut it would name another folder.
  const size_t most = BREL_PATH_MAX - 1;
  size_t n = 0, blanks = 0;
  for (; *s; s++) {
    unsigned char c = *s;
    if (c < 32) continue;
    if (c == ' ') {
      blanks++;
      continue;
    }
    if (c == '\\') c = '/';
    if (blanks > 0) {
      if (blanks > most - n) break;
      std::memset(out + n, ' ', blanks);
      n += blanks;
      blanks = 0;
    }
    if (c == '/' && n > 0 && out[n - 1] == '/') continue;
    if (n == most) break;
    out[n++] = static_cast<char>(c);
  }
  if (*s || (n > 0 && out[n - 1] != '/' && n == most)) {
    out[0] = 0;
    return out;
  }
  if (n > 0 && out[n - 1] != '/') out[n++] = '/';
  out[n] = 0;
  return out;
}

char *brel_resolve_filename(const char *source, char *destination) {
  destination[0] = 0;
  if (!source || !source[0]) return destination;
  // A path that does not fit comes out empty: cut, it would name another
  // file.
  bool fits = true;
  char full[BREL_PATH_MAX] = "";
  if (is_separator(source[0]) || source[1] == ':') fits = append(full, source);
  else fits = brel_prefix_with_current_path(source, full)[0] != 0;
  if (!fits) return destination;

  bool first = true;
  for (const char *part = full;;) {
    const char *end = part;
    while (*end && !is_separator(*end)) end++;
    const size_t length = end - part;
    const bool last = *end == 0;
    if (length == 1 && part[0] == '.') {
      // the same folder
    } else if (length == 2 && part[0] == '.' && part[1] == '.' && !first) {
      remove_last_folder(destination);
    } else if (length == 1 && part[0] == '~') {
      if (const char *home = std::getenv("HOME")) {
        destination[0] = 0;
        fits = fits && append(destination, home) && append(destination, "/");
      }
    } else if (first || length > 0) {
      fits = fits && append(destination, part, length) && (last || append(destination, "/"));
    }
    if (last) break;
    part = end + 1;
    first = false;
  }
  if (!fits) destination[0] = 0;
  return destination;
}

char *brel_unroll_filename(const char *source, char *destination) {
  brel_resolve_filename(source, destination);
  append(destination, "/");
  return destination;
}

char *brel_fix_backslashes(char *text) {
  for (char *c = text; c && *c; c++)
    if (*c == '\\') *c = '/';
  return text;
}

char *brel_get_filename_extension(const char *path, char *out) {
  out[0] = 0;
  const char *dot = path ? std::strrchr(path, '.') : nullptr;
  if (dot) append(out, dot + 1);
  return out;
}

const char *brel_get_filename_without_path(const char *path) {
  if (!path) return nullptr;
  const char *after = path;
  for (const char *c = path; *c; c++)
    if (is_separator(*c)) after = c + 1;
  return after;
}

const char *brel_get_path_without_filename(const char *path) {
  static char folder[BREL_PATH_MAX];
  folder[0] = 0;
  if (!path) return folder;
  append(folder, path);
  int n = static_cast<int>(std::strlen(folder));
  if (n <= 1) return folder;
  // Drop the last character (so a folder path loses its own last folder),
  // then everything after the separator before it; the first character stays.
  int keep = n - 1;
  while (keep > 1 && folder[keep - 1] != '/' && folder[keep - 1] != ':' && folder[keep - 1] != '\\') keep--;
  folder[keep] = 0;
  return folder;
}
