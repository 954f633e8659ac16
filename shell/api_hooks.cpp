// The shell's side of the script API's output folder and installer calls
// (console/shell_hooks.h).
#include "shell/api_hooks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/log.h"
#include "engine/paths.h"
#include "shell/start.h"

namespace {

// The longest name a folder entry may have (NAME_MAX).
constexpr size_t FOLDER_NAME_MAX = 255;

// The title as one folder name: every byte below 32, 127, '/' and '\\'
// becomes '_'; a title that is empty or only dots (which would name this
// folder or the one above) is "kirna". A title longer than a folder name
// may be is cut to the longest that fits, never inside a UTF-8 character
// (some file systems take only names that are whole UTF-8).
std::string title_folder_name(const char *title) {
  // One byte past the most a folder name holds tells where to cut.
  std::string name;
  for (const char *p = title; *p && name.size() <= FOLDER_NAME_MAX; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name += c < 32 || c == 127 || c == '/' || c == '\\' ? '_' : char(c);
  }
  if (name.size() > FOLDER_NAME_MAX) {
    // When the first byte cut off continues a character begun at most three
    // bytes before, the cut goes before that character's first byte.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
    size_t cut = FOLDER_NAME_MAX;
    for (size_t i = cut; i > FOLDER_NAME_MAX - 3 && (byte(i) & 0xC0) == 0x80; i--) {
      if (byte(i - 1) >= 0xC0) {
        cut = i - 1;
        break;
      }
    }
    name.resize(cut);
  }
  if (name.find_first_not_of('.') == std::string::npos) name = "kirna";
  return name;
}

}  // namespace

// The cart's output folder is the application data's "appdata/" + the
// embedded cart's title + "/"; both folders are made when missing, and
// each judged once made (one not taken names nothing). A path that does
// not fit is left empty, so that no other file is named.
char *shell_prefix_with_file_output_path(const char *name, char *out) {
  char folder[BREL_PATH_MAX];
  out[0] = 0;
  // The application data's path comes out empty only when it does not fit
  // or a folder on it is not taken: the names below would then stand
  // alone, in the current folder. Without HOME the application data is the
  // current folder, and "appdata/" is named from it.
  const std::string relative = "appdata/" + title_folder_name(get_embedded_cart_title()) + "/";
  if (relative.size() >= sizeof folder || !brel_prefix_with_appdata_path(relative.c_str(), folder)[0])
    return out;
  const std::string path = folder + std::string(name ? name : "");
  if (path.size() >= size_t(BREL_PATH_MAX)) return out;
  std::memcpy(out, path.c_str(), path.size() + 1);
  // Logged when it changes: a cart logging every frame would fill the log.
  static std::string last_logged;
  if (path != last_logged) brel_debugf("file output path: %s\n", out);
  last_logged = path;
  return out;
}

char *path_beside_program(const char *program_folder, const char *name, char *out) {
  std::string folder = program_folder ? program_folder : "";
  // A program inside an application bundle ("NAME.app/Contents/MacOS/")
  // writes beside the bundle.
  const std::string inside = ".app/Contents/MacOS/";
  if (folder.size() > inside.size() &&
      !folder.compare(folder.size() - inside.size(), inside.size(), inside)) {
    folder.erase(folder.size() - inside.size());
    const size_t slash = folder.rfind('/');
    folder.erase(slash == std::string::npos ? 0 : slash + 1);
  }
  const std::string path = folder + (name ? name : "");
  out[0] = 0;
  if (path.size() < size_t(BREL_PATH_MAX)) std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

char *prefix_with_file_output_path____first_attempt(const char *name, char *out) {
  char folder[BREL_PATH_MAX];
  return path_beside_program(brel_prefix_with_program_path("", folder), name, out);
}
