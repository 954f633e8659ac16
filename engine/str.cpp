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
