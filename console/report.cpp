// Error reports of the program runner: syntax errors of a compile and
// runtime errors of a slice, with lines mapped back to code tabs, the
// message of a failed assert and a traceback of the program's calls.
//
// Colours: headers 14, the failing source line 7, messages 6, traceback
// lines 13. Every report line but the traceback's function lines is also
// kept in pstate.error_text.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/include.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/ctext.h"
#include "engine/mem.h"
#include "lang/hooks.h"
#include "lang/lua.h"
#include "storage/cart.h"

namespace {

constexpr size_t SYNTAX_MESSAGE_MAX = 1023;
constexpr size_t RUNTIME_MESSAGE_MAX = 8191;
constexpr size_t TRACEBACK_LINE_MAX = 511;
constexpr int TRACEBACK_LINES = 10;

char syntax_error_buffer[SYNTAX_MESSAGE_MAX + 1];
char *nth_line_buffer = nullptr;

void printf_report(int32_t colour, const char *format, ...) __attribute__((format(printf, 2, 3)));
void printf_report(int32_t colour, const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  error_kirna_print_col(line, colour);
}

// Line n (from 1) of text into nth_line_buffer; false when the text has no
// such line (the buffer then holds "<eof>").
bool copy_nth_line(const char *text, int32_t n, int32_t flatten) {
  brel_free(nth_line_buffer);
  nth_line_buffer = nullptr;
  char *flat = nullptr;
  if (flatten && text) {
    flat = static_cast<char *>(brel_calloc(FLATTEN_BUFFER_SIZE));
    if (flat && kirna_flatten_includes(text, flat) == 0) text = flat;
  }
  if (!text) text = "";
  const size_t length = std::strlen(text);
  nth_line_buffer = static_cast<char *>(brel_malloc(uint32_t(std::max<size_t>(length + 1, 32))));
  bool found = false;
  if (nth_line_buffer) {
    std::strcpy(nth_line_buffer, "<eof>");
    const char *p = text;
    for (int32_t line = 1; n >= 1 && *p && line < n; line++) {
      p = std::strchr(p, '\n');
      p = p ? p + 1 : text + length;
    }
    if (n >= 1 && *p) {
      const char *end = std::strchr(p, '\n');
      const size_t count = end ? size_t(end - p) : std::strlen(p);
      std::memcpy(nth_line_buffer, p, count);
      nth_line_buffer[count] = 0;
      found = true;
    }
  }
  brel_free(flat);
  return found;
}

}  // namespace

void clear_error_text() {
  pstate.error_text[0] = 0;
  pstate.error_text_length = 0;
}

void error_kirna_print_col(const char *text, int32_t colour) {
  kirna_print_col(text, colour);
  const int32_t room = int32_t(sizeof pstate.error_text) - 1 - pstate.error_text_length;
  const int32_t n = std::min(int32_t(std::strlen(text)), room - 1);
  if (n < 0) return;
  std::memcpy(pstate.error_text + pstate.error_text_length, text, size_t(n));
  pstate.error_text_length += n;
  pstate.error_text[pstate.error_text_length++] = '\n';
  pstate.error_text[pstate.error_text_length] = 0;
}

const char *get_nth_line_ex(const char *text, int32_t n, int32_t flatten) {
  copy_nth_line(text, n, flatten);
  return nth_line_buffer ? nth_line_buffer : "<eof>";
}

const char *get_nth_line(const char *text, int32_t n) { return get_nth_line_ex(text, n, 1); }
const char *get_nth_line_raw(const char *text, int32_t n) { return get_nth_line_ex(text, n, 0); }

void navigate_to_error_line(int32_t line, int32_t tab) {
  (void)tab;  // selecting a tab needs the code editor, which the player does not have
  ctext *view = pstate.code_tab_view;
  if (!view || !view->text || line < 1) return;
  if (ctext_get_line_number_for_pos(view->text, view->cursor) == line - 1) return;
  view->cursor = ctext_get_pos_for_line_number(view->text, line - 1);
  view->select_start = view->select_end = view->cursor;
  ctext_bound_scrolling_to_cursor(view, 52);
  pstate.error_line = line;
}

const char *extract_syntax_error(const char *message, int32_t with_line) {
  if (!message) return nullptr;
  if (std::strstr(message, "_end_of_program")) return nullptr;
  if (const char *close = std::strstr(message, "to close '")) {
    int line = 0, tab = 0;
    if (const char *at = std::strstr(message, "at line ")) {
      if (std::sscanf(at + 8, "%d (tab %d)", &line, &tab) < 1) line = tab = 0;
    }
    char word[64] = {0};
    const char *w = close + 10;
    const char *end = std::strchr(w, '\'');
    const size_t n = std::min(end ? size_t(end - w) : std::strlen(w), sizeof word - 1);
    std::memcpy(word, w, n);
    if (with_line) printf_report(6, "unclosed %s at line %d (tab %d)", word, line, tab);
    else printf_report(6, "unclosed %s", word);
    if (line > 0) navigate_to_error_line(line, tab);
    return nullptr;
  }
  // The text after the position ":<line>: " (the message itself may hold
  // colons, as in "near '::'"); without a position, after the last colon.
  const char *colon = nullptr;
  for (const char *p = std::strchr(message, ':'); p && !colon; p = std::strchr(p + 1, ':')) {
    const char *digits = p + 1;
    while (*digits >= '0' && *digits <= '9') digits++;
    if (digits > p + 1 && *digits == ':') colon = digits;
  }
  if (!colon) colon = std::strrchr(message, ':');
  const char *from = message;
  if (colon) from = colon[1] ? colon + 2 : colon + 1;
  if (from > message + std::strlen(message)) from = message + std::strlen(message);
  std::snprintf(syntax_error_buffer, sizeof syntax_error_buffer, "%s", from);
  return syntax_error_buffer;
}

void report_syntax_error(const char *program_text, int32_t is_command) {
  const char *message = L0 ? lua_tostring(L0, -1) : nullptr;
  int32_t with_line = 0;
  const char *source = nullptr;
  if (!is_command) {
    int tab = 0;
    int line = find_tab_line(kirna_last_line_number, &tab);
    // A statement of the epilogue (a block left open at the program's end
    // reaches it) is no line of the program.
    if (tab >= count_visible_tabs()) line = 0;
    if (line > 0) {
      navigate_to_error_line(line, tab);
      printf_report(14, "syntax error line %d (tab %d)", line, tab);
      if (copy_nth_line(program_text, kirna_last_line_number - 2, 1)) {
        source = nth_line_buffer;
        error_kirna_print_col(source, 7);
      }
    } else {
      error_kirna_print_col("syntax error", 14);
      with_line = 1;
    }
  } else {
    error_kirna_print_col("syntax error", 14);
  }
  const char *out = extract_syntax_error(message, with_line);
  if (out) {
    if (!std::strcmp(out, "unexpected symbol near 'end'") && source && !std::strstr(source, "end"))
      error_kirna_print_col("unexpected end of line", 6);
    else error_kirna_print_col(out, 6);
  }
  pstate.suspend_reason = SUSPEND_BY_RUNNER;
}

void extract_runtime_error(const char *message) {
  static char copy[RUNTIME_MESSAGE_MAX + 1];
  std::memset(copy, 0, sizeof copy);
  if (message) std::strncpy(copy, message, RUNTIME_MESSAGE_MAX);
  if (std::strstr(copy, "-- kirna header")) {
    // A message raised with a position: only these phrases say more than
    // the report's header already does.
    if (std::strstr(copy, "assertion failed")) {
      error_kirna_print_col("assertion failed", 6);
      if (pstate.assert_message[0]) error_kirna_print_col(pstate.assert_message, 7);
    }
    if (char *bounds = std::strstr(copy, "position out of bounds")) {
      const size_t n = std::strlen(bounds);
      if (n > 0) bounds[n - 1] = 0;
      error_kirna_print_col(bounds, 6);
    }
    return;
  }
  if (!std::strcmp(copy, "not enough memory")) return;
  error_kirna_print_col(copy, 6);
}

void print_traceback(lua_State *thread) {
  if (!thread) return;
  // A thread that died keeps only its error value in its frame: room for
  // the function and its result is asked for before anything is pushed.
  if (!lua_checkstack(thread, 2)) return;
  lua_getglobal(thread, "__trace");
  // Called protected: the result, or the error a cart's own "__trace"
  // raised, is the text that is parsed.
  lua_pcall(thread, 0, 1, 0);
  const char *text = lua_type(thread, -1) == LUA_TSTRING ? lua_tostring(thread, -1) : nullptr;
  if (!text || !text[0]) {
    lua_settop(thread, -2);
    return;
  }
  // Copy before popping: the text belongs to the value on the stack.
  static char trace[8192];
  std::snprintf(trace, sizeof trace, "%s", text);
  lua_settop(thread, -2);

  int tab = 0;
  const char *p = trace;
  for (int i = 0; i < TRACEBACK_LINES && *p; i++) {
    const char *end = std::strchr(p, '\n');
    const size_t length = end ? size_t(end - p) : std::strlen(p);
    char line[TRACEBACK_LINE_MAX + 1];
    const size_t n = std::min(length, TRACEBACK_LINE_MAX);
    std::memcpy(line, p, n);
    line[n] = 0;
    p = end ? end + 1 : p + length;

    if (std::strstr(line, "stack traceback") || std::strstr(line, "'_mainloop")) continue;
    const char *colon = std::strchr(line, ':');
    int number = 0;
    // Lines 1 and 2 are the prelude's: its wrappers (print, printh, all...)
    // have no line in any tab.
    if (!colon || std::sscanf(colon + 1, "%d", &number) != 1 || number <= 2) continue;
    if (const char *in = std::strstr(line, "in function '")) {
      char name[TRACEBACK_LINE_MAX + 1] = {0};
      const char *from = in + 13;
      const char *quote = std::strchr(from, '\'');
      std::memcpy(name, from, quote ? size_t(quote - from) : std::strlen(from));
      const int tab_line = find_tab_line(number, &tab);
      char out[TRACEBACK_LINE_MAX + 64];
      std::snprintf(out, sizeof out, "in %s line %d (tab %d)", name, tab_line, tab);
      kirna_print_col(out, 13);
    } else if (std::strstr(line, "in main chunk")) {
      const int tab_line = find_tab_line(number, &tab);
      // The call of the main loop lies in the epilogue, past the program's tabs.
      if (tab_line >= 0 && tab < count_visible_tabs())
        printf_report(13, "at line %d (tab %d)", tab_line, tab);
    }
  }
}

void report_runtime_error() {
  const char *message = L0 ? lua_tostring(L0, -1) : nullptr;
  if (pstate.running_is_cart == 1) {
    const int32_t n = kirna_runtime_line;
    if (n > 2) {
      const kirna_cart *cart = pitem[0];
      const bool have_source = copy_nth_line(cart ? cart->code : nullptr, n - 2, 1);
      int tab = 0;
      const int line = find_tab_line(n, &tab);
      if (tab < count_visible_tabs()) {
        printf_report(14, "runtime error line %d tab %d", line, tab);
        if (have_source) error_kirna_print_col(nth_line_buffer, 7);
        if (line >= 1) navigate_to_error_line(line, tab);
      } else {
        error_kirna_print_col("runtime error", 14);
      }
    }
  } else {
    error_kirna_print_col("runtime error", 14);
  }
  extract_runtime_error(message);
  // The kept message is this error's only when the error carries it: an
  // assert that failed inside a coroutine whose error coresume caught leaves
  // its message behind for no later error.
  if (pstate.assert_message[0] && message && std::strstr(message, pstate.assert_message))
    error_kirna_print_col(pstate.assert_message, 6);
  if (pstate.host_alloc_failed) {
    pstate.host_alloc_failed = 0;
    return;
  }
  if (pstate.running_is_cart == 1) print_traceback(L0);
}
