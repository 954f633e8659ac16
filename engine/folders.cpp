// The folders the player keeps its files in, as the system sees them.
#include "engine/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// ---- Where a name lies: the chosen folders' absolute forms ----

namespace {

// path with the current folder in front when it is relative; "" when the
// current folder cannot be named (a relative name then names nothing that
// can be judged).
std::string absolute(const char *path) {
  if (!path || !path[0]) return "";
  if (path[0] == '/') return path;
  char *here = getcwd(nullptr, 0);
  if (!here) return "";
  std::string out = here;
  std::free(here);
  return out + "/" + path;
}

// An absolute path with "." parts and doubled '/' dropped and each ".."
// taking the part before it away (never above the top); no final '/'.
std::string as_named(const std::string &path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string &part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// An absolute path as the system resolves it: the longest leading part
// that resolves (every link in it followed), then the rest as named. A
// name not made yet, or a link at it that leads nowhere, is not followed:
// it stands as named in the folder that is there.
std::string as_resolved(const std::string &path) {
  std::string head = path, rest;
  for (;;) {
    if (char *real = realpath(head.c_str(), nullptr)) {
      const std::string resolved = real;
      std::free(real);
      return as_named(resolved + "/" + rest);
    }
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const size_t slash = head.rfind('/');
    // The top always resolves; a path without one is no absolute path.
    if (slash == std::string::npos || head == "/") return as_named(path);
    rest = head.substr(slash + 1) + "/" + rest;
    head.erase(slash == 0 ? 1 : slash);
  }
}

struct folder_forms {
  std::string named, resolved;  // each ending in '/'; both empty for none
};
folder_forms chosen[BREL_CHOSEN_FOLDERS];

std::string with_slash(const std::string &form) { return form == "/" ? form : form + "/"; }

// Whether the form of a name (no final '/') lies in a folder's form (one
// ending in '/'), and what follows it.
bool lies_in(const std::string &name, const std::string &folder, std::string *rest) {
  if (folder.empty() || name.empty()) return false;
  if (with_slash(name) == folder) {
    if (rest) rest->clear();
    return true;
  }
  if (name.compare(0, folder.size(), folder) != 0) return false;
  if (rest) *rest = name.substr(folder.size());
  return true;
}

}  // namespace

void brel_take_chosen_folder(brel_chosen_folder which, const char *path) {
  folder_forms &forms = chosen[which];
  const std::string full = absolute(path);
  forms = {};
  if (full.empty()) return;
  forms.named = with_slash(as_named(full));
  forms.resolved = with_slash(as_resolved(full));
}

bool brel_chosen_folder_holds(brel_chosen_folder which, const char *name, std::string *rest) {
  const folder_forms &forms = chosen[which];
  const std::string full = absolute(name);
  if (full.empty() || forms.named.empty()) return false;
  return lies_in(as_named(full), forms.named, rest) || lies_in(as_resolved(full), forms.resolved, rest);
}

std::string brel_resolved_form(const char *path) {
  const std::string full = absolute(path);
  return full.empty() ? "" : as_resolved(full);
}
