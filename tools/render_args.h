// The command-line numbers of the tools that render sound into a WAV file
// (kirna-render, kirna-xm): how they are read, and the refusal of one that
// cannot be rendered, with its reason on standard error and status 1.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/str.h"

namespace render_args {

// A render is at least 1 second long and at most this many.
constexpr int SECONDS_MAX = 600;

// Prints "TOOL: reason" on standard error, the reason as a terminal shows it
// safely (brel_shown: a file's name or a value given may hold any byte);
// returns 1, the status of a refused render.
inline int refuse(const char *tool, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline int refuse(const char *tool, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string reason(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&reason[0], size_t(n) + 1, format, again);
  va_end(again);
  std::fprintf(stderr, "%s: %s\n", tool, brel_shown(reason).c_str());
  return 1;
}

// A whole decimal number in int range, sign allowed; nothing else.
inline bool read_number(const char *text, int *out) {
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = int(v);
  return true;
}

// The value of an option that takes a number into *out: 0, or the refusal's
// status when it is no number.
inline int read_option(const char *tool, const char *option, const char *value, int *out) {
  return read_number(value, out) ? 0 : refuse(tool, "%s takes a number, not '%s'", option, value);
}

// 0 for a render length in range, else the refusal's status.
inline int check_seconds(const char *tool, int seconds) {
  if (seconds >= 1 && seconds <= SECONDS_MAX) return 0;
  return refuse(tool, "-seconds %d is out of range (1-%d)", seconds, SECONDS_MAX);
}

}  // namespace render_args
