// Code tabs, includes and the mapping of program lines back to tabs.
#include "console/include.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/mem.h"
#include "console/shell_hooks.h"
#include "console/token.h"
#include "engine/ctext.h"
#include "engine/disk.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "storage/cart.h"
#include "storage/charset.h"
#include "storage/disk.h"

// Moves code between the working cart's single text and the per-tab buffers, and turns a line of
// the joined program into a tab and a line within it. Merging and splitting share one separator,
// and the line mapping depends on that layout when it counts its way through the tabs. The
// flattener resets the include count that the mapping reads, so a caller that still needs the
// count has to save it around the call. The remaining functions resolve an include spec to a path
// and fetch the text it names, from a cart or from a plain file.
const char *const KIRNA_TAB_SEPARATOR = "\n-->8\n";

int32_t num_includes = 0;
include_record include_info[KIRNA_INCLUDES_MAX];

int32_t last_included_files() { return num_includes; }
int32_t included_start(int32_t i) { return i >= 0 && i < num_includes ? include_info[i].start_line : 0; }
int32_t included_end(int32_t i) { return i >= 0 && i < num_includes ? include_info[i].end_line : 0; }
const char *included_name(int32_t i) { return i >= 0 && i < num_includes ? include_info[i].name : nullptr; }

// Lines of an included file that lie before r in the flattened text are not
// lines of the tab: r is taken back to the tab's own numbering. A line inside
// an included file is reported as the line of its #include, with a note
// naming the file.
static int include_adjusted_line(int r) {
  int s = 0;
  // Records must lie in ascending line order: the early return is right only if s already covers
  // each include before r.
  for (int i = 0; i < num_includes; i++) {
    const include_record &rec = include_info[i];
    if (r > rec.start_line && r <= rec.end_line) {
      char note[320];
      std::snprintf(note, sizeof note, "%s line %d", rec.name, r - rec.start_line);
      kirna_print_col(note, 9);
      return rec.start_line + 1 + s;
    }
    if (rec.end_line < r) s += rec.start_line - rec.end_line + 1;
  }
  return r + s;
}

int find_tab_line(int line, int *tab) {
  int r = line - 2;
  char *flat = static_cast<char *>(brel_malloc(FLATTEN_BUFFER_SIZE));
  for (int t = 0; t < KIRNA_CODE_TABS; t++) {
    int n = 0;
    const ctext *code = pstate.code_tab[t];
    if (flat && code && code->text && code->text[0]) {
      // The flattener's own include table is not this program's.
      const int32_t kept = num_includes;
      kirna_flatten_includes(code->text, flat);
      // The flattener clears only the count, not the records, so restoring the count brings the
      // whole table back for include_adjusted_line.
      num_includes = kept;
      for (const char *p = flat; (p = std::strchr(p, '\n')); p++) n++;
    }
    // A tab with n breaks has n + 1 lines, and the separator line after it counts as its own too.
    // With n = 3, r up to 5 belongs here; r = 6 becomes 1 in the next tab.
    if (r <= n + 2) {
      brel_free(flat);
      if (tab) *tab = t;
      return include_adjusted_line(r);
    }
    r -= n + 2;
  }
  brel_free(flat);
  if (tab) *tab = 0;
  return 0;
}

int count_visible_tabs() {
  int n = 1;
  for (int i = 0; i < KIRNA_CODE_TABS; i++) {
    const ctext *t = pstate.code_tab[i];
    // Storing the index instead of counting keeps gaps: with only tabs 0 and 4 filled the result
    // is 5, so the merge writes separators for the empty tabs between and tab 4 keeps its number.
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
    // Since length never passes KIRNA_CODE_MAX, the subtraction can't wrap. The closing zero may
    // land at index KIRNA_CODE_MAX, so the code buffer needs one byte more than that.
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
  // Clearing comes before the cart check and the cutting loop: tabs that get no piece, or all of
  // them without a cart, must not keep old code.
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
      // Only the copy is shortened; p still advances by the full piece, so an overlong tab does
      // not shift the ones after it.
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
  num_includes = 0;
  if (!source || !source[0]) return 0;
  token_reader r;
  token_reader_start(&r, source, nullptr, 0);
  size_t length = 0;
  const char *line = source;
  int lines = 0;
  while (*line && lines < 65536) {
    // A line: its tokens up to and including the line break.
    const char *p = line;
    // Line breaks inside a multi-line string or comment belong to that token and do not end the
    // line, so an #include written there is not refused.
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
    // One byte stays free for the zero. Once the target is full n is 0, but the loop goes on, so a
    // later #include is still refused.
    size_t n = std::min(size_t(p - line), size_t(FLATTEN_BUFFER_SIZE - 1) - length);
    std::memcpy(target + length, line, n);
    length += n;
    target[length] = 0;
    line = p;
    lines++;
  }
  return 0;
}

// ---- Include helpers --------------------------------------------------------

int get_include_filename(const char *spec, char *path_out, int32_t *tab_out, char *name_out) {
  if (tab_out) *tab_out = -1;
  if (path_out) path_out[0] = 0;
  if (name_out) name_out[0] = 0;
  if (!spec) return 1;
  while (*spec == ' ' || *spec == '\t') spec++;
  size_t n = std::strlen(spec);
  while (n > 0 && uint8_t(spec[n - 1]) <= ' ') n--;
  // A name cut short would name another file: a longer one names none.
  char name[256];
  if (n >= sizeof name) return 1;
  std::memcpy(name, spec, n);
  name[n] = 0;
  // "file:3" names tab 3 (hexadecimal) of a cart file.
  if (char *colon = std::strrchr(name, ':')) {
    char *end = nullptr;
    const long t = std::strtol(colon + 1, &end, 16);
    // The suffix counts only if it has digits and nothing follows them: "cart:1f" gives tab 31,
    // while in "cart:" or "a:xyz" the colon stays part of the name.
    if (end != colon + 1 && *end == 0) {
      if (tab_out) *tab_out = int32_t(t);
      *colon = 0;
    }
  }
  if (path_out) {
    char folder[BREL_PATH_MAX];
    int length;
    // Neither format inserts a slash, so the root path and the split-off folder must each end in
    // one.
    if (name[0] == '/') {
      // Without a root folder (the application data not taken) it names
      // nothing, never a file of the current folder.
      length = pstate.root_path[0]
                   ? std::snprintf(path_out, BREL_PATH_MAX, "%s%s", pstate.root_path, name + 1)
                   : BREL_PATH_MAX;
    } else {
      brel_split_filename(pstate.cart_filename, folder, nullptr, nullptr);
      length = std::snprintf(path_out, BREL_PATH_MAX, "%s%s", folder, name);
    }
    // snprintf returns the length it needed, so a value at the limit or above means a cut path,
    // which could name another file.
    if (length < 0 || length >= BREL_PATH_MAX) {
      path_out[0] = 0;
      if (tab_out) *tab_out = -1;
      return 1;
    }
  }
  if (name_out) std::snprintf(name_out, 256, "%s", name);
  return 0;
}

// The result points into text and is not zero-terminated at the tab's end, so callers need the
// length. In "a\n-->8\nb", tab 1 is "b" with length 1. An empty text still has tab 0.
const char *find_tab_content(const char *text, int32_t n, int32_t *length_out) {
  if (!text || n < 0) return nullptr;
  const size_t sep = std::strlen(KIRNA_TAB_SEPARATOR);
  const char *p = text;
  for (int32_t i = 0; i < n; i++) {
    p = std::strstr(p, KIRNA_TAB_SEPARATOR);
    if (!p) return nullptr;
    p += sep;
  }
  const char *end = std::strstr(p, KIRNA_TAB_SEPARATOR);
  if (length_out) *length_out = int32_t(end ? end - p : std::strlen(p));
  return p;
}

namespace {

// Text of a file that is not a cart: UTF-8, or UTF-16 / UTF-32 after a
// byte-order mark; a code unit above one byte becomes "_x" and its bytes in
// hex, as the plain-source reader writes them.
cbuffer *read_include_text_file(const char *path) {
  constexpr int32_t READ_MAX = 0x1FFFF;
  cbuffer *file = brel_fopen_regular(path);
  if (!file) return nullptr;
  uint8_t *raw = static_cast<uint8_t *>(brel_malloc(READ_MAX + 1));
  // The longest escape is 10 characters, for a 4-byte unit, so ten per input byte is ample.
  char *text = static_cast<char *>(brel_malloc(READ_MAX * 10 + 1));
  cbuffer *out = nullptr;
  if (raw && text) {
    const int32_t n = std::max(brel_fread(raw, 1, READ_MAX, file), 0);
    int unit = 1, big_endian = 0, start = 0;
    // The UTF-32 little-endian mark starts with the UTF-16 one, so it has to be tested first.
    if (n >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF) {
      start = 3;
    } else if (n >= 4 && raw[0] == 0xFF && raw[1] == 0xFE && raw[2] == 0 && raw[3] == 0) {
      unit = 4, start = 4;
    } else if (n >= 4 && raw[0] == 0 && raw[1] == 0 && raw[2] == 0xFE && raw[3] == 0xFF) {
      unit = 4, big_endian = 1, start = 4;
    } else if (n >= 2 && raw[0] == 0xFF && raw[1] == 0xFE) {
      unit = 2, start = 2;
    } else if (n >= 2 && raw[0] == 0xFE && raw[1] == 0xFF && !(n >= 4 && raw[2] == 0 && raw[3] == 0)) {
      unit = 2, big_endian = 1, start = 2;
    }
    size_t length = 0;
    // An incomplete unit at the end of the file is dropped.
    for (int32_t i = start; i + unit <= n; i += unit) {
      const uint8_t *u = raw + i;
      const int low = big_endian ? unit - 1 : 0;
      bool one_byte = true;
      for (int k = 0; k < unit; k++)
        if (k != low && u[k]) one_byte = false;
      // In UTF-16 little-endian, bytes 41 00 give "A", while AC 20 gives "_xac20". Single-byte
      // units always take this branch, so UTF-8 passes through to the conversion unchanged.
      if (one_byte) {
        if (u[low] != '\r') text[length++] = char(u[low]);
      } else {
        // The unit's bytes as they lie in the file.
        text[length++] = '_';
        text[length++] = 'x';
        for (int k = 0; k < unit; k++) length += size_t(std::snprintf(text + length, 3, "%02x", u[k]));
      }
    }
    text[length] = 0;
    char *glyphs = convert_escaped_to_glyphs(text, nullptr);
    if (glyphs) {
      glyphs[std::min(std::strlen(glyphs), size_t(65535))] = 0;
      out = brel_create_buffer(int32_t(std::strlen(glyphs)) + 2);
      if (out) {
        cbuffer_add_data(out, glyphs, int32_t(std::strlen(glyphs)));
        cbuffer_add_data(out, "\n", 1);
      }
      brel_free(glyphs);
    }
  }
  brel_free(raw);
  brel_free(text);
  brel_fclose(file);
  return out;
}

}  // namespace

cbuffer *load_included_text(const char *path, int32_t tab) {
  kirna_cart *cart = load_kirna_cart_any_format(path);
  // For a plain file the tab number is ignored.
  if (!cart) return read_include_text_file(path);
  cbuffer *out = nullptr;
  const char *code = cart->code ? cart->code : "";
  int32_t length = 0;
  if (tab >= 0 && !find_tab_content(code, tab, &length)) {
    char message[64];
    std::snprintf(message, sizeof message, "could not find tab %d", tab);
    kirna_print_col(message, 6);
  } else if ((out = brel_create_buffer(int32_t(std::strlen(code)) + 32))) {
    for (int32_t t = tab < 0 ? 0 : tab; t <= (tab < 0 ? KIRNA_CODE_TABS - 1 : tab); t++) {
      const char *piece = find_tab_content(code, t, &length);
      if (!piece) break;
      cbuffer_add_data(out, piece, length);
      cbuffer_add_data(out, "\n", 1);
    }
  }
  // The pieces point into the cart's code, so the cart can go only after the loop has added them.
  brel_destroy_kirna_cart(cart);
  return out;
}
