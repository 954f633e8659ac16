// The program control API: loading and starting carts, stopping, talking to
// the host, log files and the clipboard, the console commands and the
// message-only functions of this player.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/api.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/sdl2.h"
#include "lang/lauxlib.h"
#include "storage/charset.h"

char *clip_text = nullptr;

namespace {

// What the running program has logged through printh: the files it wrote
// (each counted once) and the bytes.
constexpr size_t PRINTH_FILES_MAX = 64;
constexpr size_t PRINTH_BYTES_MAX = 0xA00000;
std::vector<std::string> printh_files;
size_t printh_bytes = 0;

// Extensions a log file keeps; any other name gets ".knl".
constexpr const char *log_extensions[] = {".knl", ".txt", ".obj", ".mtl", ".svg", ".pov", ".sfd", ".csv", ".ppm"};

bool log_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '/' || c == '_';
}

// The text printh writes for a value: a string's bytes (zero bytes kept), a
// number's text, true or false, else "[type]".
std::string value_text(lua_State *L, int i) {
  switch (lua_type(L, i)) {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
      lua_pushvalue(L, i);
      size_t n = 0;
      const char *s = lua_tolstring(L, -1, &n);
      std::string text(s, n);
      lua_pop(L, 1);
      return text;
    }
    case LUA_TBOOLEAN: return lua_toboolean(L, i) ? "true" : "false";
    default: return std::string("[") + luaL_typename(L, i) + "]";
  }
}

// An engine block freed at scope end.
struct engine_text {
  char *p;
  explicit engine_text(char *block) : p(block) {}
  ~engine_text() { brel_free(p); }
  engine_text(const engine_text &) = delete;
  engine_text &operator=(const engine_text &) = delete;
};

struct file_closer {
  FILE *f;
  ~file_closer() {
    if (f) std::fclose(f);
  }
};

}  // namespace

void reset_printh_limits() {
  printh_files.clear();
  printh_bytes = 0;
}

int get_knl_log_file_name(const char *name, char *out, int32_t max, int32_t desktop) {
  if (!name || !out || max > 1023) return 1;
  if (std::strlen(name) + std::strlen(pstate.root_path) + std::strlen(pstate.current_dir) + 4 >= size_t(max)) return 1;
  // A log file never leaves its folder.
  if (std::strstr(name, "..") || name[0] == '/') return 1;
  for (const char *p = name; *p; p++)
    if (!log_name_char(*p)) return 1;
  char extension[BREL_PATH_MAX];
  brel_split_filename(name, nullptr, nullptr, extension);
  const bool kept = std::any_of(std::begin(log_extensions), std::end(log_extensions),
                                [&](const char *e) { return !std::strcmp(extension, e); });
  char file[BREL_PATH_MAX];
  std::snprintf(file, sizeof file, "%s%s", name, kept ? "" : ".knl");
  char path[BREL_PATH_MAX];
  if (desktop) brel_prefix_with_desktop_path(file, path);
  else prefix_with_file_output_path(file, path);
  std::snprintf(out, size_t(max), "%s", path);
  return 0;
}

int kn_printh(lua_State *L) {
  const int n = lua_gettop(L);
  if (n == 0) return 0;
  const std::string text = value_text(L, 1);
  engine_text utf8(convert_glyphs_to_escaped_ex(text.c_str(), nullptr, 1));
  if (!utf8.p) return 0;
  if (n == 1) {
    std::fputs(utf8.p, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }

  const char *file = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr;
  if (!file) return 0;
  const bool overwrite = n >= 3 && lua_toboolean(L, 3);
  const bool desktop = n >= 4 && lua_toboolean(L, 4);

  if (!std::strcmp(file, "@clip")) {
    brel_set_clipboard_text(utf8.p);
    brel_free(clip_text);
    clip_text = utf8.p;
    utf8.p = nullptr;
    return 0;
  }

  char path[BREL_PATH_MAX];
  if (get_knl_log_file_name(file, path, 1023, desktop)) return kirna_runtime_error(L, "printh: bad log file name");
  const size_t bytes = std::strlen(text.c_str());
  if (printh_bytes + bytes >= PRINTH_BYTES_MAX) return kirna_runtime_error(L, "printh: too much log data (10mb max)");
  printh_bytes += bytes;
  if (std::find(printh_files.begin(), printh_files.end(), path) == printh_files.end()) {
    if (printh_files.size() >= PRINTH_FILES_MAX) return kirna_runtime_error(L, "too many printh files");
    printh_files.emplace_back(path);
  }

  file_closer out{std::fopen(path, overwrite ? "w" : "a")};
  if (!out.f) {
    show_message("printh: could not write file", 1500);
    return 0;
  }
  std::fputs(utf8.p, out.f);
  // A text cut by a zero byte ends without its line break.
  if (bytes == text.size()) std::fputc('\n', out.f);
  return 0;
}
