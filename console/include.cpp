// Code tabs, includes and the mapping of program lines back to tabs.
#include "console/include.h"

#include <algorithm>
#include <cstring>

#include "console/mem.h"
#include "console/shell_hooks.h"
#include "console/token.h"
#include "engine/ctext.h"
#include "lang/hooks.h"
#include "storage/kirna.h"

const char *const KIRNA_TAB_SEPARATOR = "\n-->8\n";

// Until the code tabs are merged into one program, every line is its own line
// of tab 0.
int find_tab_line(int line, int *tab) {
  if (tab) *tab = 0;
  return line;
}

int count_visible_tabs() {
  int n = 1;
  for (int i = 0; i < KIRNA_CODE_TABS; i++) {
    const ctext *t = pstate.code_tab[i];
    if ((t && t->text && t->text[0]) || i == pstate.current_code_tab) n = i + 1;
  }
  return n;
}

void merge_code_from_tabs() {
  kirna_cart *cart = pitem[0];
  if (!cart || !cart->code || !pstate.code_tab[0]) return;
  const int tabs = count_visible_tabs();
  const size_t sep = std::strlen(KIRNA_TAB_SEPARATOR);
  size_t length = 0;
  auto append = [&](const char *text, size_t n) {
    n = std::min(n, size_t(KIRNA_CODE_MAX) - length);
    std::memcpy(cart->code + length, text, n);
    length += n;
  };
  for (int i = 0; i < KIRNA_CODE_TABS; i++) {
    const ctext *t = pstate.code_tab[i];
    if (t && t->text) append(t->text, std::strlen(t->text));
    if (i < tabs - 1) append(KIRNA_TAB_SEPARATOR, sep);
  }
  cart->code[length] = 0;
}

void split_code_to_tabs() {
  kirna_cart *cart = pitem[0];
  for (ctext *t : pstate.code_tab)
    if (t && t->text) std::memset(t->text, 0, size_t(t->capacity) + 1);
  if (!cart || !cart->code) return;
  const size_t sep = std::strlen(KIRNA_TAB_SEPARATOR);
  const char *p = cart->code;
  for (int i = 0; i < KIRNA_CODE_TABS; i++) {
    const char *cut = i < KIRNA_CODE_TABS - 1 ? std::strstr(p, KIRNA_TAB_SEPARATOR) : nullptr;
    size_t n = cut ? size_t(cut - p) : std::strlen(p);
    ctext *t = pstate.code_tab[i];
    if (t && t->text) {
      size_t kept = std::min(n, size_t(t->capacity));
      std::memcpy(t->text, p, kept);
      t->text[kept] = 0;
    }
    if (!cut) break;
    p = cut + sep;
  }
}

int kirna_flatten_includes(const char *source, char *target) {
  target[0] = 0;
  if (!source || !source[0]) return 0;
  token_reader r;
  token_reader_start(&r, source, nullptr, 0);
  size_t length = 0;
  const char *line = source;
  int lines = 0;
  while (*line && lines < 65536) {
    // A line: its tokens up to and including the line break.
    const char *p = line;
    while (*p) {
      p = token_read(&r, p);
      if (r.tok == TOK_LINE_BREAK || r.tok == TOK_END_OF_TEXT) break;
    }
    const char *s = line;
    while (*s == ' ' || *s == '\t') s++;
    if (std::strncmp(s, "#include ", 9) == 0) {
      kirna_print("can not #include");
      return 1;
    }
    size_t n = std::min(size_t(p - line), size_t(FLATTEN_BUFFER_SIZE - 1) - length);
    std::memcpy(target + length, line, n);
    length += n;
    target[length] = 0;
    line = p;
    lines++;
  }
  return 0;
}
