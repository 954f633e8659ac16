// The source preprocessor.
#include "console/pre.h"

#include <array>
#include <cstring>

#include "console/token.h"
#include "engine/mem.h"

namespace {

// Compound assignment operators, in the order in which a line is searched.
constexpr const char *kCompoundOps[] = {
    "+=", "-=", "*=", "/=", "%=", "\\=", "&=", "|=", "^^=", "<<>=", ">><=", "<<=", ">>>=", ">>=", "^=", "..=",
};

// One statement line. text and mask hold PREPROCESS_LINE_SIZE bytes; text is
// kept zero-terminated so that the tokenizer can read it.
struct line_buf {
  char *text;
  char *mask;   // 1 where the byte belongs to a string token (with the blanks before it)
  char *spare;  // the rebuilt line is assembled here, then swapped in
  int len;
  bool print;  // a "?" was rewritten and its ")" is still to be written
  bool has_then;
  bool has_do;
  int breaks;     // line breaks consumed
  bool overflow;  // something did not fit; the line is cut
};

bool append(line_buf *l, const char *s, size_t n, char masked) {
  if (l->overflow) return false;
  if (n > static_cast<size_t>(PREPROCESS_LINE_SIZE - 1 - l->len)) {
    l->overflow = true;
    return false;
  }
  std::memcpy(l->text + l->len, s, n);
  std::memset(l->mask + l->len, masked, n);
  l->len += static_cast<int>(n);
  l->text[l->len] = 0;
  return true;
}

int count_breaks(const char *a, const char *b) {
  int n = 0;
  for (; a < b; ++a) n += *a == '\n';
  return n;
}

// First occurrence of needle at or after from with no masked byte, or -1.
int find_unmasked(const line_buf *l, const char *needle, int from = 0) {
  size_t n = std::strlen(needle);
  const char *hay = l->text;
  for (int i = from; i + static_cast<int>(n) <= l->len; ++i) {
    const char *hit = static_cast<const char *>(std::memchr(hay + i, needle[0], l->len - i));
    if (!hit) return -1;
    i = static_cast<int>(hit - hay);
    if (i + static_cast<int>(n) > l->len) return -1;
    if (std::memcmp(hay + i, needle, n) != 0) continue;
    bool masked = false;
    for (size_t k = 0; k < n && !masked; ++k) masked = l->mask[i + k] != 0;
    if (!masked) return i;
  }
  return -1;
}

void rebuild_mask(line_buf *l) { kirna_string_mask(l->text, l->len, l->mask); }

// Assembles pieces into the spare buffer and swaps it in as the line.
struct rebuild {
  line_buf *l;
  int len = 0;
  bool ok = true;
  void add(const char *s, int n) {
    if (!ok || n <= 0) return;
    if (n > PREPROCESS_LINE_SIZE - 1 - len) {
      ok = false;
      return;
    }
    std::memcpy(l->spare + len, s, n);
    len += n;
  }
  void add(const char *s) { add(s, static_cast<int>(std::strlen(s))); }
  // Returns false (line left as it was, marked cut) when the result did not fit.
  bool finish() {
    if (!ok) {
      l->overflow = true;
      return false;
    }
    l->spare[len] = 0;
    char *t = l->text;
    l->text = l->spare;
    l->spare = t;
    l->len = len;
    return true;
  }
};

bool is_open(int32_t t) { return t == '(' || t == '[' || t == '{'; }
bool is_close(int32_t t) { return t == ')' || t == ']' || t == '}'; }

// Tokens after which the value of a compound assignment expects an operand.
bool is_value_operator(int32_t t) {
  switch (t) {
    case '-':
    case '.':
    case '/':
    case '*':
    case '+':
    case '<':
    case '|':
    case '#':
    case '$':
    case '%':
    case '&':
    case '@':
    case ':':
    case '>':
    case '~':
    case '\\':
    case '^':
    case TOK_CONCAT:
    case TOK_LE:
    case TOK_GE:
    case TOK_NE:
    case TOK_EQ:
    case TOK_NOT:
    case TOK_AND:
    case TOK_OR:
    case TOK_SHL:
    case TOK_SHR:
    case TOK_LSHR:
    case TOK_ROTL:
    case TOK_ROTR:
    case TOK_XOR: return true;
    default: return false;
  }
}

bool is_bracket(char c) { return c == '[' || c == ']' || c == '(' || c == ')'; }

// Start of the assignment target that ends at `last` (the operator at op).
int target_start(const line_buf *l, int op, int last) {
  const char *s = l->text;
  // A ':' joins the target unless the byte two before the operator is ':'.
  const bool colon_joins = !(op >= 2 && s[op - 2] == ':');
  int depth = s[last] == ']' ? 1 : 0;
  bool after_separator = false;
  int i = last - 1;
  for (; i >= 0; --i) {
    char c = s[i];
    bool belongs = depth > 0 || c == '.' || (is_bracket(c) && after_separator) || (c == ':' && colon_joins) ||
                   is_alphanum(static_cast<uint8_t>(c));
    if (!belongs) break;
    bool closed = false;
    if (c == ']' || c == ')') {
      ++depth;
    } else if (c == '[' || c == '(') {
      --depth;
      closed = c == '[' && depth == 0;
    }
    after_separator = c == '.' || c == ':' || closed;
  }
  int start = i + 1;
  while (start < last && !is_identifier_char(static_cast<uint8_t>(s[start]))) ++start;
  return start;
}

// End of the value of a compound assignment whose operator ends at from.
int value_end(const line_buf *l, int from) {
  token_reader r;
  token_reader_start(&r, l->text, nullptr, 0);
  int state = 0;  // 0: an operand may follow; 1: inside brackets; 2: after an operand
  int depth = 0;
  const char *p = l->text + from;
  for (;;) {
    const char *before = p;
    p = token_read(&r, p);
    int32_t t = r.tok;
    if (t == TOK_END_OF_TEXT || t == TOK_LINE_BREAK) return l->len;
    if (state == 1) {
      if (is_open(t)) {
        ++depth;
      } else if (is_close(t) && --depth == 0) {
        state = 2;
      }
    } else if (is_open(t)) {
      state = 1;
      depth = 1;
    } else if (t == TOK_STRING) {
      state = 2;
    } else if (is_value_operator(t)) {
      state = 0;
    } else if (state == 2) {
      return static_cast<int>(before - l->text);
    } else {
      state = 2;
    }
  }
}

// One rewriting pass; returns whether the line changed.
bool rewrite_pass(line_buf *l) {
  bool changed = false;
  int ne = find_unmasked(l, "!=");
  if (ne >= 0) {
    l->text[ne] = '~';
    changed = true;
  }

  const char *op = nullptr;
  int at = -1;
  for (const char *candidate : kCompoundOps) {
    at = find_unmasked(l, candidate);
    if (at >= 0) {
      op = candidate;
      break;
    }
  }
  if (!op || at == 0) return changed;

  int last = at - 1;
  while (last >= 0 && (l->text[last] == ' ' || l->text[last] == '\t')) --last;
  if (last < 0) return changed;  // nothing but blanks before the operator
  int start = target_start(l, at, last);
  int op_len = static_cast<int>(std::strlen(op));
  int op_end = at + op_len;
  int v_end = value_end(l, op_end);

  const char *s = l->text;
  rebuild b{l};
  b.add(s, last + 1);
  b.add(" = ");
  b.add(s + start, last + 1 - start);
  b.add(" ");
  b.add(op, op_len - 1);
  b.add(" (");
  b.add(s + op_end, v_end - op_end);
  b.add(") ");
  b.add(s + v_end, l->len - v_end);
  if (!b.finish()) return false;
  rebuild_mask(l);
  return true;
}

// The earlier of the unmasked occurrences of a + "(" and a + " ", or -1.
int find_keyword(const line_buf *l, const char *paren, const char *space) {
  int a = find_unmasked(l, paren), b = find_unmasked(l, space);
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

bool starts_statement(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128 || c == 30 || c == 31 || c == '_' ||
         c == ';';
}

// Gives a one-line `if (cond) stmt` its `then ... end` (or `while` its `do ... end`).
void rewrite_one_line_block(line_buf *l) {
  bool is_if = false;
  int at = -1;
  if (!l->has_then) {
    at = find_keyword(l, "if(", "if ");
    is_if = at >= 0;
  }
  if (at < 0 && !l->has_do) at = find_keyword(l, "while(", "while ");
  if (at < 0) return;

  const char *s = l->text;
  // Not the end of a longer word such as elseif.
  if (at > 0 && is_alphanum(static_cast<uint8_t>(s[at - 1]))) return;
  int i = at + (is_if ? 2 : 5);
  while (s[i] == ' ' || s[i] == '\t') ++i;
  if (s[i] != '(') return;
  int depth = 0, close = -1;
  for (; i < l->len; ++i) {
    if (l->mask[i]) continue;
    if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close < 0) return;  // the condition goes on past this line

  int stmt = close + 1;
  while (s[stmt] == ' ' || s[stmt] == '\t') ++stmt;
  if (!starts_statement(static_cast<uint8_t>(s[stmt]))) return;
  token_reader r;
  token_reader_start(&r, s, nullptr, 0);
  token_read(&r, s + stmt);
  if (r.tok == TOK_AND || r.tok == TOK_OR) return;  // the condition continues on the next line

  rebuild b{l};
  b.add(s, close + 1);
  b.add(is_if ? " then " : " do ");
  b.add(s + close + 1, l->len - close - 1);
  b.add(" ");
  if (l->print) b.add(")");
  b.add(" end ");
  if (b.finish()) l->print = false;
}

struct output {
  char *out;
  int size;
  int len = 0;
  bool overflow = false;
  void add(const char *s, int n) {
    if (overflow) return;
    if (n > size - 1 - len) {
      n = size - 1 - len;
      overflow = true;
    }
    std::memcpy(out + len, s, n);
    len += n;
    out[len] = 0;
  }
};

}  // namespace

// The console tokenizer's string tokens, found without reading the other
// tokens: a quote, "[[", "--", "//" and "#include " never occur inside any
// other token, so every such byte is a token start unless it lies inside a
// string or comment, which are skipped whole by the tokenizer's own rules.
namespace {
// Bytes that may start a string, a comment or an include line.
constexpr std::array<uint8_t, 256> build_mask_starts() {
  std::array<uint8_t, 256> t{};
  t['"'] = t['\''] = t['['] = t['-'] = t['/'] = t['#'] = 1;
  return t;
}
constexpr std::array<uint8_t, 256> kMaskStart = build_mask_starts();
}  // namespace

void kirna_string_mask(const char *text, int len, char *mask) {
  std::memset(mask, 0, len);
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  const uint8_t *end = s + len;
  const uint8_t *floor = s;  // end of the last string or comment
  auto line_end = [&](const uint8_t *p) {
    const void *nl = std::memchr(p, '\n', end - p);
    return nl ? static_cast<const uint8_t *>(nl) : end;
  };
  auto mark = [&](const uint8_t *from, const uint8_t *to) {
    while (from > floor && (from[-1] == 8 || from[-1] == 9 || from[-1] == 13 || from[-1] == 32)) --from;
    std::memset(mask + (from - s), 1, to - from);
  };
  const uint8_t *p = s;
  while (p < end) {
    while (p < end && !kMaskStart[*p]) ++p;
    if (p == end) break;
    const uint8_t c = *p;
    const uint8_t *q;
    if (c == '"' || c == '\'') {
      q = p + 1;
      while (q < end) {
        if (*q == '\\') {
          q += q + 1 < end ? 2 : 1;
        } else if (*q == '\n') {
          break;
        } else if (*q++ == c) {
          break;
        }
      }
      mark(p, q);
    } else if (c == '[' && p[1] == '[') {
      const char *close = find_multiline_end(reinterpret_cast<const char *>(p));
      q = close ? reinterpret_cast<const uint8_t *>(close) : end;
      mark(p, q);
    } else if (c == '-' && p[1] == '-') {
      const char *close = nullptr;
      if (p[2] == '[' && p[3] == '[') close = find_multiline_end(reinterpret_cast<const char *>(p + 2));
      q = close ? reinterpret_cast<const uint8_t *>(close) : line_end(p + 2);
    } else if ((c == '/' && p[1] == '/') ||
               (c == '#' && std::strncmp(reinterpret_cast<const char *>(p), "#include ", 9) == 0)) {
      q = line_end(p);
    } else {
      ++p;
      continue;
    }
    p = floor = q;
  }
}

const char *pstrstr(const char *haystack, const char *needle, const char *mask) {
  size_t n = std::strlen(needle);
  for (const char *p = std::strstr(haystack, needle); p; p = std::strstr(p + 1, needle)) {
    const char *m = mask + (p - haystack);
    bool masked = false;
    for (size_t k = 0; k < n && !masked; ++k) masked = m[k] != 0;
    if (!masked) return p;
  }
  return nullptr;
}

int kirna_preprocess(const char *text, char *out, int out_size) {
  if (out_size < 1) return 1;
  out[0] = 0;
  line_buf l{};
  l.text = static_cast<char *>(brel_malloc(PREPROCESS_LINE_SIZE));
  l.mask = static_cast<char *>(brel_malloc(PREPROCESS_LINE_SIZE));
  l.spare = static_cast<char *>(brel_malloc(PREPROCESS_LINE_SIZE));
  if (!l.text || !l.mask || !l.spare) {
    brel_free(l.text);
    brel_free(l.mask);
    brel_free(l.spare);
    return 2;
  }

  output o{out, out_size};
  token_reader r;
  token_reader_start(&r, text, nullptr, 0);
  const char *p = text;
  int lines = 0;
  bool cut = false;
  while (*p && !cut) {
    if (lines == PREPROCESS_MAX_LINES) {
      cut = true;
      break;
    }
    ++lines;

    // 1. Gather the line's tokens with the blanks in front of each.
    l.len = 0;
    l.text[0] = 0;
    l.print = l.has_then = l.has_do = false;
    l.breaks = 0;
    for (int tokens = 0; tokens < PREPROCESS_MAX_LINE_TOKENS; ++tokens) {
      const char *from = p;
      p = token_read(&r, p);
      int32_t t = r.tok;
      size_t span = static_cast<size_t>(p - from);
      if (t == TOK_END_OF_TEXT || t == TOK_LINE_BREAK || t == TOK_COMMENT) {
        append(&l, " ", 1, 0);
        l.breaks += count_breaks(from, p);
      } else if (t == '?') {
        append(&l, " print(", 7, 0);
        l.print = true;
      } else if (t == TOK_STRING) {
        append(&l, from, span, 1);
      } else {
        append(&l, from, span, 0);
        if (t == TOK_NUMERAL) append(&l, " ", 1, 0);
        if (t == TOK_THEN) l.has_then = true;
        if (t == TOK_DO) l.has_do = true;
      }
      if (t == TOK_END_OF_TEXT || t == TOK_LINE_BREAK) break;
    }

    // 2. Rewrite "!=" and compound assignments until nothing changes.
    while (!l.overflow && rewrite_pass(&l)) {}
    // 3. One one-line if or while.
    if (!l.overflow) rewrite_one_line_block(&l);
    if (l.overflow) cut = true;

    // 4. The line, its pending ")" and the line breaks it consumed.
    o.add(l.text, l.len);
    if (l.print) o.add(")", 1);
    for (int i = 0; i < l.breaks; ++i) o.add("\n", 1);
    if (o.overflow) cut = true;
  }

  brel_free(l.text);
  brel_free(l.mask);
  brel_free(l.spare);
  return cut ? 1 : 0;
}
