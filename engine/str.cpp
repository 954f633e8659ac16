// Small string helpers.
#include "engine/str.h"

#include <cstring>

#include "engine/mem.h"

namespace {
char *trimmed = nullptr;  // brel_trim's result, replaced by every call

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

const char *brel_trim(const char *text) {
  brel_free(trimmed);
  trimmed = nullptr;
  const unsigned char *start = reinterpret_cast<const unsigned char *>(text ? text : "");
  while (*start >= 1 && *start <= 32) start++;
  size_t n = std::strlen(reinterpret_cast<const char *>(start));
  while (n > 0 && start[n - 1] <= 32) n--;
  trimmed = static_cast<char *>(brel_malloc(static_cast<uint32_t>(n)));
  if (!trimmed) return "";
  std::memcpy(trimmed, start, n);
  trimmed[n] = 0;  // brel_malloc leaves spare zero bytes behind n
  return trimmed;
}

char *brel_strcpy(char *destination, const char *source) {
  if (destination != source) std::memmove(destination, source, std::strlen(source) + 1);
  return destination;
}

const char *brel_strcasestr(const char *text, const char *pattern) {
  if (!text || !pattern) return nullptr;
  size_t n = std::strlen(pattern);
  for (const char *at = text;; at++) {
    size_t i = 0;
    while (i < n && at[i] && lower(at[i]) == lower(pattern[i])) i++;
    if (i == n) return at;
    if (!*at) return nullptr;
  }
}

char *brel_lowercase(char *text) {
  for (char *c = text; c && *c; c++) *c = lower(*c);
  return text;
}

namespace {

// The length of the UTF-8 character that starts at text[i] (of n bytes),
// or 0 when no character of the encoding starts there: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate
// or a value past U+10FFFF.
size_t utf8_length(const unsigned char *text, size_t i, size_t n) {
  const unsigned char c = text[i];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) length = 2;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
  if (length == 0 || i + length > n || text[i + 1] < low || text[i + 1] > high) return 0;
  for (size_t k = 2; k < length; k++)
    if (text[i + k] < 0x80 || text[i + k] > 0xBF) return 0;
  return length;
}

}  // namespace

std::string brel_shown(const std::string &text) {
  static const char hex[] = "0123456789abcdef";
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  std::string shown;
  shown.reserve(n);
  const auto escape = [&](unsigned char c) {
    const char *named = c == 7    ? "\\a"
                        : c == 8  ? "\\b"
                        : c == 9  ? "\\t"
                        : c == 10 ? "\\n"
                        : c == 11 ? "\\v"
                        : c == 12 ? "\\f"
                        : c == 13 ? "\\r"
                        : c == 27 ? "\\e"
                                  : nullptr;
    if (named) {
      shown += named;
    } else {
      const char code[] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      shown.append(code, sizeof code);
    }
  };
  for (size_t i = 0; i < n;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) escape(c);
      else shown += char(c);
      i++;
      continue;
    }
    const size_t length = utf8_length(bytes, i, n);
    // U+0080-U+009F: 0xC2 then 0x80-0x9F.
    const bool control = length == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F;
    if (length == 0 || control) {
      for (size_t k = 0; k < (length ? length : 1); k++) escape(bytes[i + k]);
      i += length ? length : 1;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  return shown;
}
