// The string and value API: tostr, tonum, chr, ord, sub, split and type, and
// the constructor text of a value.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/api.h"
#include "console/run.h"
#include "lang/lauxlib.h"
#include "lang/lobject.h"
#include "lang/lualib.h"

namespace {

// The text of argument i: a string, or a number's text (converted in place);
// null for every other type.
const char *arg_text(lua_State *L, int i, size_t *length) {
  const int t = lua_type(L, i);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return nullptr;
  return lua_tolstring(L, i, length);
}

// The language's number conversion of n bytes (which need not be
// zero-terminated); false when they are not a numeral.
bool to_number(const char *s, size_t n, lua_Number *out) {
  std::string piece(s, n);
  return luaO_str2d(piece.c_str(), piece.size(), out) != 0;
}

// Pushes n bytes as a number when convert is on and they are a numeral,
// else as a string.
void push_piece(lua_State *L, const char *s, size_t n, bool convert) {
  lua_Number v;
  if (convert && to_number(s, n, &v)) lua_pushnumber(L, v);
  else lua_pushlstring(L, s, n);
}

// The hexadecimal digits of the text, every other byte skipped, into 32 bits.
uint32_t hex_digits(const char *s, size_t n) {
  uint32_t v = 0;
  for (size_t k = 0; k < n; k++) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else continue;
    v = v * 16 + uint32_t(d);
  }
  return v;
}

// The decimal integer at the text's start as "%d" reads it: blanks, a sign,
// digits; 0 when there are none. Too many digits wrap to 32 bits.
uint32_t leading_decimal(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + uint32_t(*s - '0');
  return negative ? 0u - v : v;
}

}  // namespace

int kn_tostr(lua_State *L) {
  spend_cpu(2);
  const int n = lua_gettop(L);
  if (n == 0) {
    lua_pushstring(L, "");
    return 1;
  }
  switch (lua_type(L, 1)) {
    case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); return 1;
    case LUA_TSTRING: lua_pushvalue(L, 1); return 1;
    case LUA_TNUMBER: break;
    default: lua_pushfstring(L, "[%s]", luaL_typename(L, 1)); return 1;
  }
  int32_t flags = 0;
  if (n >= 2) flags = lua_type(L, 2) == LUA_TBOOLEAN ? lua_toboolean(L, 2) : arg_int(L, 2);
  const uint32_t raw = uint32_t(lua_tonumber(L, 1));
  char text[32];
  if (flags & 1) {
    if (flags & 2) std::snprintf(text, sizeof text, "0x%08x", raw);
    else std::snprintf(text, sizeof text, "0x%04x.%04x", raw >> 16, raw & 0xFFFF);
  } else if (flags & 2) {
    std::snprintf(text, sizeof text, "%d", int32_t(raw));
  } else {
    lua_pushvalue(L, 1);
    lua_tolstring(L, -1, nullptr);
    return 1;
  }
  lua_pushstring(L, text);
  return 1;
}

int kn_tonum(lua_State *L) {
  const int32_t flags = lua_gettop(L) >= 2 ? arg_int(L, 2) : 0;
  switch (lua_type(L, 1)) {
    case LUA_TBOOLEAN: lua_pushnumber(L, lua_toboolean(L, 1) ? (flags & 2 ? 1 : 0x10000) : 0); return 1;
    case LUA_TNUMBER: lua_pushvalue(L, 1); return 1;
    case LUA_TSTRING: break;
    default: return 0;
  }
  spend_cpu(2);
  size_t length = 0;
  const char *s = lua_tolstring(L, 1, &length);
  switch (flags & 3) {
    case 1: push_int(L, int32_t(hex_digits(s, length))); return 1;
    case 3: lua_pushnumber(L, int32_t(hex_digits(s, length))); return 1;
    case 2: lua_pushnumber(L, int32_t(leading_decimal(s))); return 1;
    default: break;
  }
  lua_Number v;
  if (luaO_str2d(s, length, &v)) {
    lua_pushnumber(L, v);
    return 1;
  }
  if (flags & 4) {
    lua_pushnumber(L, 0);
    return 1;
  }
  return 0;
}

int kn_chr(lua_State *L) {
  const int n = lua_gettop(L);
  spend_cpu(n);
  std::string text(size_t(n), '\0');
  for (int k = 1; k <= n; k++) text[size_t(k - 1)] = char(arg_int(L, k) & 255);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int kn_ord(lua_State *L) {
  const int top = lua_gettop(L);
  size_t length = 0;
  const char *s = arg_text(L, 1, &length);
  const int64_t i = top >= 2 ? int64_t(arg_int(L, 2)) - 1 : 0;
  const int32_t n = top >= 3 ? arg_int(L, 3) : 1;
  if (n < 1 || !lua_checkstack(L, n)) {
    kirna_runtime_error(L, "too many ord results");
    return 0;
  }
  spend_cpu(n);
  for (int64_t k = i; k < i + n; k++) {
    if (s && k >= 0 && k < int64_t(length)) lua_pushinteger(L, uint8_t(s[k]));
    else lua_pushnil(L);
  }
  return n;
}

int kn_sub(lua_State *L) {
  const int top = lua_gettop(L);
  size_t length = 0;
  const char *s = arg_text(L, 1, &length);
  if (!s) return 0;
  const int64_t len = int64_t(length);
  int64_t i = top >= 2 ? arg_int(L, 2) : 1;
  int64_t j = len;
  if (top >= 3) j = lua_type(L, 3) == LUA_TNUMBER ? arg_int(L, 3) : i;
  if (i < 0) i = len + 1 + i;
  if (j < 0) j = len + 1 + j;
  if (i > len || j < i || j < 1) {
    lua_pushstring(L, "");
    return 1;
  }
  const int64_t start = std::max<int64_t>(i, 1), end = std::min(j, len);
  lua_pushlstring(L, s + start - 1, size_t(end - start + 1));
  spend_cpu(int32_t((end - start + 1) / 2));
  return 1;
}

int kn_split(lua_State *L) {
  const int top = lua_gettop(L);
  if (top == 0) return 0;
  size_t length = 0;
  const char *s = arg_text(L, 1, &length);
  if (!s) return 0;
  // The text may be a number's text converted in place: keep it as it is.
  const std::string text(s, length);
  const bool convert = top < 3 || lua_toboolean(L, 3);
  const int sep_type = lua_type(L, 2);
  lua_createtable(L, 0, 0);
  const int t = lua_gettop(L);
  spend_cpu(int32_t(std::min<size_t>(length, 0x7FFFFFFF)));

  int index = 0;
  auto store = [&](const char *p, size_t n, bool numeric) {
    push_piece(L, p, n, numeric);
    lua_rawseti(L, t, ++index);
  };

  if (sep_type == LUA_TNUMBER) {
    int64_t size = std::min<int64_t>(arg_int(L, 2), int64_t(length));
    if (size <= 0) size = 1;
    for (size_t at = 0; at < length; at += size_t(size))
      store(text.data() + at, std::min(size_t(size), length - at), convert);
    return 1;
  }
  size_t sep_length = 0;
  const char *sep = sep_type == LUA_TSTRING ? lua_tolstring(L, 2, &sep_length) : nullptr;
  if (sep && sep_length == 0) {
    for (size_t at = 0; at < length; at++) {
      const char c = text[at];
      if (convert && c >= '0' && c <= '9') {
        lua_pushinteger(L, c - '0');
        lua_rawseti(L, t, ++index);
      } else {
        store(text.data() + at, 1, false);
      }
    }
    return 1;
  }
  const char separator = sep ? sep[0] : ',';
  size_t from = 0;
  for (;;) {
    const void *found = std::memchr(text.data() + from, separator, length - from);
    const size_t to = found ? size_t(static_cast<const char *>(found) - text.data()) : length;
    store(text.data() + from, to - from, convert);
    if (!found) break;
    from = to + 1;
  }
  return 1;
}

int kn_type(lua_State *L) {
  if (lua_gettop(L) == 0) return 0;
  return luaB_type(L);
}

// ---- Constructor text -----------------------------------------------------------

const char *escape_string(const char *text) {
  static char buffer[ESCAPE_STRING_SIZE];
  size_t n = 0;
  for (const char *p = text ? text : ""; *p; p++) {
    const size_t need = *p == '"' ? 2 : 1;
    if (n + need >= sizeof buffer) break;
    if (*p == '"') buffer[n++] = '\\';
    buffer[n++] = *p;
  }
  buffer[n] = 0;
  return buffer;
}

namespace {

// Appends text to [out, end) and keeps it terminated; returns the new end of
// the text.
char *put_text(char *out, char *end, const char *text) {
  if (out >= end) return out;
  const size_t room = size_t(end - out) - 1;
  const size_t n = std::min(std::strlen(text), room);
  std::memcpy(out, text, n);
  out[n] = 0;
  return out + n;
}

// The number's text, with a trailing ".0" removed.
char *put_number(lua_State *L, int index, char *out, char *end) {
  lua_pushvalue(L, index);  // converting a copy leaves a table key intact
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return put_text(out, end, text.c_str());
}

// Whether the key at index is the whole number next (the raw word is 16.16).
bool is_next_array_key(lua_State *L, int index, int64_t next) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  return int64_t(lua_tonumber(L, index)) == next * 65536;
}

}  // namespace

char *stringify_object(lua_State *L, int index, char *out, char *out_end, int depth, int max_depth) {
  if (out >= out_end) return out;
  *out = 0;
  index = lua_absindex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TSTRING:
      out = put_text(out, out_end, "\"");
      out = put_text(out, out_end, escape_string(lua_tostring(L, index)));
      return put_text(out, out_end, "\"");
    case LUA_TNUMBER: return put_number(L, index, out, out_end);
    case LUA_TBOOLEAN: return put_text(out, out_end, lua_toboolean(L, index) ? "true" : "false");
    case LUA_TTABLE: break;
    default: return put_text(out, out_end, "nil");
  }
  // A table at the depth limit, or one the stack has no room to walk.
  if (depth >= max_depth || !lua_checkstack(L, 3)) return put_text(out, out_end, "nil");
  out = put_text(out, out_end, "{");
  int64_t next = 1;
  bool first = true;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    const int key = lua_gettop(L) - 1, value = key + 1;
    if (!first) out = put_text(out, out_end, ",");
    first = false;
    if (is_next_array_key(L, key, next)) {
      next++;
    } else if (lua_type(L, key) == LUA_TSTRING) {
      out = put_text(out, out_end, lua_tostring(L, key));
      out = put_text(out, out_end, "=");
    } else {
      out = put_text(out, out_end, "[");
      out = stringify_object(L, key, out, out_end, depth + 1, max_depth);
      out = put_text(out, out_end, "]=");
    }
    out = stringify_object(L, value, out, out_end, depth + 1, max_depth);
    lua_pop(L, 1);
  }
  return put_text(out, out_end, "}");
}
