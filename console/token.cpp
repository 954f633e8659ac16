// The console tokenizer and token count.
#include "console/token.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "engine/log.h"

namespace {

// Splits program text into coded tokens by testing the bytes at the current position, and settles
// names through a hash table built at compile time. A scan begins with token_reader_start; each
// token_read then skips blanks, picks a branch from the first byte and returns the pointer that
// the next call must be given. The reader carries the previous token codes between calls, because
// a sign or a field name can only be told from what came before. The get_ functions share g_reader
// and g_ident, so get_first_token must run before the others mean anything, while count_tokens
// scans with a reader of its own.
struct keyword_entry {
  const char *name;
  int32_t code;
};

constexpr keyword_entry kKeywords[] = {
    {"function", TOK_FUNCTION},
    {"end", TOK_END},
    {"for", TOK_FOR},
    {"if", TOK_IF},
    {"then", TOK_THEN},
    {"else", TOK_ELSE},
    {"elseif", TOK_ELSEIF},
    {"while", TOK_WHILE},
    {"do", TOK_DO},
    {"in", TOK_IN},
    {"local", TOK_LOCAL},
    {"return", TOK_RETURN},
    {"repeat", TOK_REPEAT},
    {"until", TOK_UNTIL},
    {"goto", TOK_GOTO},
    {"break", TOK_BREAK},
    {"foreach", TOK_BUILTIN},
    {"all", TOK_BUILTIN},
    {"menuitem", TOK_BUILTIN},
    {"pairs", TOK_BUILTIN},
    {"ipairs", TOK_BUILTIN},
    {"not", TOK_NOT},
    {"and", TOK_AND},
    {"or", TOK_OR},
    {"true", TOK_CONSTANT},
    {"false", TOK_CONSTANT},
    {"nil", TOK_CONSTANT},
};
constexpr int kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);

}  // namespace

// Declared extern in the header, so this constant table has external linkage.
// clang-format off
constexpr const char *kirna_api_token_names[KIRNA_API_TOKEN_NAMES] = {
    "deli", "add", "del", "count", "flip", "reset", "camera", "clip", "cls", "ls",
    "pset", "pget", "color", "print", "printh", "tostr", "cursor", "tonum", "spr", "sspr",
    "rect", "rectfill", "circ", "circfill", "oval", "ovalfill", "line", "tline", "pal", "palt",
    "fillp", "mapdraw", "map", "mget", "mset", "fget", "fset", "sget", "sset", "music",
    "sfx", "serial", "memcpy", "memset", "reload", "cstore", "rnd", "srand", "ceil", "sgn",
    "abs", "mid", "cos", "sin", "sqrt", "atan2", "bnot", "flr", "band", "bor",
    "bxor", "shl", "shr", "lshr", "rotl", "rotr", "min", "max", "peek", "peek2",
    "peek4", "poke", "poke2", "poke4", "load", "run", "stop", "time", "login", "logout",
    "bbsreq", "scoresub", "extcmd", "set_draw_slice", "btn", "btnp", "cartdata", "dget", "dset", "stat",
    "sub", "chr", "ord", "split", "type", "next", "setmetatable", "getmetatable", "rawequal", "rawlen",
    "rawget", "rawset", "assert", "cocreate", "coresume", "yield", "costatus", "unpack", "pack", "select",
};
// clang-format on

namespace {

constexpr int kHashSlots = 8192;
constexpr int kHashStart = 1661;
constexpr int kMaxKeywordLength = 15;

// The mask keeps h in 0..8191 and the XOR constant has no higher bits, so the result is always a
// valid slot. For "if": 1661 * 105 masks to 2373 and becomes 5415, then 5415 * 102 masks to 3466
// and becomes slot 4584. keyword_code repeats this arithmetic on unterminated bytes, so the two
// must change together.
constexpr int keyword_hash(const char *s) {
  int h = kHashStart;
  for (; *s; ++s) h = ((h * static_cast<unsigned char>(*s)) & 0x1FFF) ^ 0x1C62;
  return h;
}

constexpr int name_length(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Entry i < kKeywordCount is kKeywords[i]; the rest are API names.
constexpr const char *entry_name(int i) {
  // With 27 keywords, index 26 is "nil" and index 27 is the first API name, "deli".
  return i < kKeywordCount ? kKeywords[i].name : kirna_api_token_names[i - kKeywordCount];
}
constexpr int32_t entry_code(int i) { return i < kKeywordCount ? kKeywords[i].code : TOK_BUILTIN; }
constexpr int kEntryCount = kKeywordCount + KIRNA_API_TOKEN_NAMES;
// Entry indexes are stored plus one because 0 marks an empty slot; the highest value stored equals
// kEntryCount.
static_assert(kEntryCount < 255, "slot table holds entry index + 1 in a byte");

// The first two names of a list that would share a slot of the keyword
// table: true, with a the name already in the slot and b the later one.
// Names over kMaxKeywordLength characters are not entered.
template <typename NameAt>
constexpr bool find_keyword_collision(NameAt name_at, int count, int &a, int &b) {
  std::array<int16_t, kHashSlots> slot{};
  // The bound on i keeps i + 1 within int16_t.
  for (int i = 0; i < count && i < 0x7FFF; ++i) {
    const char *name = name_at(i);
    if (name_length(name) > kMaxKeywordLength) continue;
    const int h = keyword_hash(name);
    if (slot[h] != 0) {
      a = slot[h] - 1;
      b = i;
      return true;
    }
    slot[h] = static_cast<int16_t>(i + 1);
  }
  return false;
}

// Slot -> entry index + 1 (0 = empty). Built at compile time: a hash
// collision between two fixed names makes this a compile error.
constexpr std::array<uint8_t, kHashSlots> build_keyword_slots() {
  int a = 0, b = 0;
  // A throw reached during constant evaluation is not allowed, which is what turns a clash into a
  // build error. Adding a keyword or API name can therefore stop the build until the hash
  // constants or the names change.
  if (find_keyword_collision(entry_name, kEntryCount, a, b)) throw "keyword hash collision";
  std::array<uint8_t, kHashSlots> slots{};
  for (int i = 0; i < kEntryCount; ++i)
    if (name_length(entry_name(i)) <= kMaxKeywordLength)
      slots[keyword_hash(entry_name(i))] = static_cast<uint8_t>(i + 1);
  return slots;
}
constexpr std::array<uint8_t, kHashSlots> kKeywordSlots = build_keyword_slots();

// Identifier start: bytes 30 and 31, A-Z, '_', a-z and 128-255.
constexpr std::array<uint8_t, 256> build_class(bool digits) {
  std::array<uint8_t, 256> t{};
  t[30] = t[31] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 1;
  t['_'] = 1;
  for (int c = 128; c < 256; ++c) t[c] = 1;
  if (digits)
    for (int c = '0'; c <= '9'; ++c) t[c] = 1;
  return t;
}
constexpr std::array<uint8_t, 256> kIdentStart = build_class(false);
constexpr std::array<uint8_t, 256> kIdentCont = build_class(true);

// Tokens after which '-' or '~' followed by a numeral is a sign.
constexpr int32_t kCount0Neg[] = {
    '(',          '{',     '[',     ',',    '?',    '~',        '*',       '/',       '+',        '-',
    '^',          '%',     '<',     '>',    TOK_LE, TOK_GE,     -968,      TOK_NE,    TOK_EQ,     '=',
    TOK_COMPOUND, TOK_NOT, TOK_AND, TOK_OR, TOK_IF, TOK_ELSEIF, TOK_WHILE, TOK_UNTIL, TOK_RETURN, 0};

// Code 0 ends the list and so never matches: a reader that has seen no token yet gets false, and a
// '-' opening the text is an operator.
bool takes_sign(int32_t code) {
  for (const int32_t *c = kCount0Neg; *c; ++c)
    if (*c == code) return true;
  return false;
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
// Backspace, tab, carriage return and space. The newline is left out because it is a token of its
// own; with CR LF endings the CR is skipped and the LF gives the line break.
bool is_blank(uint8_t c) { return c == 8 || c == 9 || c == 13 || c == 32; }
// A '.' needs a digit after it, so ".5" is a numeral while ".." and ".x" are left to
// read_operator.
bool starts_numeral(const uint8_t *s) { return is_digit(s[0]) || (s[0] == '.' && is_digit(s[1])); }

bool is_hex_or_dot(uint8_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.';
}

// s at the numeral's first digit or '.'; returns the end of the numeral.
const uint8_t *read_numeral(const uint8_t *s) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
    while (is_hex_or_dot(*s)) ++s;
  } else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    s += 2;
    while (*s == '0' || *s == '1' || *s == '.') ++s;
  } else {
    while (is_digit(*s) || *s == '.') ++s;
  }
  return s;
}

// Stops on the newline rather than after it, so that the next read still reports the line break.
const uint8_t *to_line_end(const uint8_t *s) {
  while (*s && *s != '\n') ++s;
  return s;
}

int32_t keyword_code(const uint8_t *s, size_t n) {
  // Names longer than this are never entered in the table, so the lookup can be skipped.
  if (n > static_cast<size_t>(kMaxKeywordLength)) return TOK_IDENTIFIER;
  int h = kHashStart;
  for (size_t i = 0; i < n; ++i) h = ((h * s[i]) & 0x1FFF) ^ 0x1C62;
  int e = kKeywordSlots[h];
  if (e == 0) return TOK_IDENTIFIER;
  const char *name = entry_name(e - 1);
  // Any identifier may hash to an occupied slot, so the text itself must match. The length is
  // compared first, as s is not terminated after n bytes.
  if (std::strlen(name) != n || std::memcmp(name, s, n) != 0) return TOK_IDENTIFIER;
  return entry_code(e - 1);
}

void set_ident(token_reader *r, const uint8_t *a, const uint8_t *b) {
  if (!r->ident || r->ident_size <= 0) return;
  size_t n = static_cast<size_t>(b - a);
  size_t cap = static_cast<size_t>(r->ident_size - 1);
  // One byte of the buffer is kept for the terminator, so a text of ident_size bytes or more is
  // cut.
  if (n > cap) n = cap;
  std::memcpy(r->ident, a, n);
  r->ident[n] = 0;
}

// Operators and other single characters at s. Returns the token end.
const uint8_t *read_operator(token_reader *r, const uint8_t *s) {
  // s[2] is read only when s[1] is not the terminator. The caller has already dealt with c == 0,
  // so s[1] is always inside the text.
  uint8_t c = s[0], d = s[1], e = d ? s[2] : 0;
  auto op = [&](int32_t code, int len) {
    r->tok = code;
    return s + len;
  };
  // Longer operators are tried before their own prefixes throughout; in the other order "..."
  // would come out as ".." and ".".
  if (c == '.' && d == '.') return e == '.' ? op(TOK_DOTS, 3) : op(TOK_CONCAT, 2);
  if (c == ':' && d == ':') return op(TOK_LABEL, 2);
  if (d == '=') {
    switch (c) {
      case '!':
      case '~': return op(TOK_NE, 2);
      case '=': return op(TOK_EQ, 2);
      case '<': return op(TOK_LE, 2);
      case '>': return op(TOK_GE, 2);
      case '%':
      case '&':
      case '*':
      case '+':
      case '-':
      case '/':
      case '\\':
      case '|': return op(TOK_COMPOUND, 2);
      default: break;
    }
  }
  if (c == '/' && d == '/') {
    r->tok = TOK_COMMENT;
    return to_line_end(s);
  }
  if (c == '<' && d == '<') {
    if (e == '=') return op(TOK_COMPOUND, 3);
    if (e == '>') return op(TOK_ROTL, 3);
    return op(TOK_SHL, 2);
  }
  if (c == '>' && d == '>') {
    if (e == '=') return op(TOK_COMPOUND, 3);
    if (e == '<') return op(TOK_ROTR, 3);
    // s[3] may be read here because e is known to be '>' and not the terminator.
    if (e == '>') return s[3] == '=' ? op(TOK_COMPOUND, 4) : op(TOK_LSHR, 3);
    return op(TOK_SHR, 2);
  }
  if (c == '^' && d == '^') return e == '=' ? op(TOK_COMPOUND, 3) : op(TOK_XOR, 2);
  // The space is part of the match, so "#" before anything else, as in "#t", is a single-character
  // token.
  if (std::strncmp(reinterpret_cast<const char *>(s), "#include ", 9) == 0) {
    r->tok = TOK_INCLUDE;
    return to_line_end(s);
  }
  // Byte values are positive here and the token classes negative, so the two kinds of code cannot
  // clash.
  return op(c, 1);
}

// The module scan.
char g_ident[TOKEN_IDENT_SIZE];
token_reader g_reader;

// The registry's API-name list.
constexpr int kApiListSize = 256;
constexpr int kApiNameSize = 64;
char g_api_names[kApiListSize][kApiNameSize];
int g_api_name_count;

}  // namespace

// The range test lets callers pass values such as EOF (-1) without indexing outside the table.
int is_identifier_char(int byte) { return byte >= 0 && byte < 256 ? kIdentStart[byte] : 0; }
int is_alphanum(int byte) { return byte >= 0 && byte < 256 ? kIdentCont[byte] : 0; }

// In "[[a[[b]]c]]" the depth goes 1, 2, 1, 0 and the result lies after the last pair. Brackets are
// consumed two at a time, so in "[[a]]]" the third ']' is left for the next token.
const char *find_multiline_end(const char *p) {
  const uint8_t *s = reinterpret_cast<const uint8_t *>(p) + 2;
  int depth = 1;
  while (*s) {
    if (s[0] == '[' && s[1] == '[') {
      ++depth;
      s += 2;
    } else if (s[0] == ']' && s[1] == ']') {
      s += 2;
      if (--depth == 0) return reinterpret_cast<const char *>(s);
    } else {
      ++s;
    }
  }
  return nullptr;
}

void token_reader_start(token_reader *r, const char *text, char *ident, int ident_size) {
  r->tok = 0;
  r->last_tok = 0;
  r->line_num = 0;
  r->s0 = text;
  r->ident = ident;
  r->ident_size = ident_size;
  if (ident && ident_size > 0) ident[0] = 0;
}

const char *token_read(token_reader *r, const char *p) {
  int32_t prev = r->tok;
  // last_tok skips line breaks and comments, so in "a=" followed by "-5" on the next line the '-'
  // is still a sign. The field-name test below uses prev instead, the token directly before.
  if (prev != TOK_LINE_BREAK && prev != TOK_COMMENT) r->last_tok = prev;
  if (r->ident && r->ident_size > 0) r->ident[0] = 0;
  r->tok = 0;

  // Bytes are read as unsigned because they index the class tables; a signed char would turn
  // 128..255 into negative indexes.
  const uint8_t *s = reinterpret_cast<const uint8_t *>(p);
  while (is_blank(*s)) ++s;
  const uint8_t *start = s;
  const uint8_t c = *s;
  const uint8_t *end;

  if (c == 0) {
    r->tok = TOK_END_OF_TEXT;
    end = s;
  } else if (c == '-' && s[1] == '-') {
    r->tok = TOK_COMMENT;
    const char *close = nullptr;
    // Without a matching "]]" the comment covers only its own line, unlike an unclosed long
    // string, which takes the rest of the text.
    if (s[2] == '[' && s[3] == '[') close = find_multiline_end(reinterpret_cast<const char *>(s + 2));
    end = close ? reinterpret_cast<const uint8_t *>(close) : to_line_end(s + 2);
  } else if ((c == '-' || c == '~') && starts_numeral(s + 1) && takes_sign(r->last_tok)) {
    // The sign is part of the numeral, so "a=-5" gives a, = and -5, while "a-5" gives a, - and 5.
    r->tok = TOK_NUMERAL;
    end = read_numeral(s + 1);
    set_ident(r, start, end);
  } else if (kIdentStart[c]) {
    end = s + 1;
    while (kIdentCont[*end]) ++end;
    // A name after '.' or ':' is a field or method name, never a keyword.
    if (prev == '.' || prev == ':') r->tok = TOK_IDENTIFIER;
    else r->tok = keyword_code(start, static_cast<size_t>(end - start));
    set_ident(r, start, end);
  } else if (starts_numeral(s)) {
    r->tok = TOK_NUMERAL;
    end = read_numeral(s);
    set_ident(r, start, end);
  } else if (c == '\n') {
    r->tok = TOK_LINE_BREAK;
    // Only line break tokens are counted; newlines inside block comments and long strings do not
    // raise line_num.
    r->line_num++;
    end = s + 1;
  } else if (c == '"' || c == '\'') {
    r->tok = TOK_STRING;
    end = s + 1;
    while (*end) {
      if (*end == '\\') {
        // A backslash as the last byte has nothing to escape, and stepping two bytes would pass
        // the terminator.
        if (end[1] == 0) {
          ++end;
          break;
        }
        // Skipping the escaped byte unseen keeps \" from closing the string and lets a backslash
        // before a newline carry it onto the next line.
        end += 2;
      } else if (*end == '\n') {
        // An unclosed string ends before the newline, which stays to be read as a line break.
        break;
      } else if (*end == c) {
        ++end;
        break;
      } else {
        ++end;
      }
    }
    // The stored text includes the quotes.
    set_ident(r, start, end);
  } else if (c == '[' && s[1] == '[') {
    r->tok = TOK_STRING;
    const char *close = find_multiline_end(reinterpret_cast<const char *>(s));
    end =
        close ? reinterpret_cast<const uint8_t *>(close) : s + std::strlen(reinterpret_cast<const char *>(s));
    set_ident(r, start, end);
  } else {
    end = read_operator(r, s);
  }

  const char *out = reinterpret_cast<const char *>(end);
  if (out == p && *p) ++out;  // a scan always advances
  return out;
}

const char *get_first_token(const char *text) {
  token_reader_start(&g_reader, text, g_ident, TOKEN_IDENT_SIZE);
  return token_read(&g_reader, text);
}

// The reader does not remember where it stopped: p must be the pointer that the previous call
// returned.
const char *get_next_token(const char *p) { return token_read(&g_reader, p); }
int32_t get_token() { return g_reader.tok; }
int32_t get_last_token() { return g_reader.last_tok; }
const char *get_token_ident() { return g_ident; }

int get_token_color() {
  int32_t t = g_reader.tok;
  if (t == TOK_INCLUDE) return 9;
  // Must come before the range test below, since TOK_BUILTIN (-977) lies inside -994..-976.
  if (t == TOK_BUILTIN) return 11;
  if ((t >= -994 && t <= -976) || (t >= TOK_NOT && t <= TOK_OR)) return 14;
  if (t == TOK_COMMENT) return 13;
  if (t == TOK_STRING || t == TOK_NUMERAL || t == TOK_CONSTANT) return 12;
  // What is left below -975 is identifiers, line breaks and the end of the text; operators and
  // single characters fall through to 7.
  if (t < -975) return 6;
  return 7;
}

// Closing brackets are free while opening ones count, so a pair costs one token. "local a=f(1)"
// costs five: a, =, f, ( and 1.
bool is_free_token(int32_t code) {
  switch (code) {
    case TOK_END_OF_TEXT:
    case TOK_LINE_BREAK:
    case TOK_COMMENT:
    case TOK_END:
    case TOK_LOCAL:
    case TOK_INCLUDE:
    case TOK_LABEL:
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case ']':
    case '}': return true;
    default: return false;
  }
}

int count_tokens(const char *text) {
  token_reader r;
  token_reader_start(&r, text, nullptr, 0);
  int n = 0;
  const char *p = text;
  // The body runs once even for an empty text, whose end token is free, giving 0.
  do {
    p = token_read(&r, p);
    if (!is_free_token(r.tok)) ++n;
  } while (*p);
  return n;
}

// Only the count is reset; old names stay in the array but api_function_name no longer reaches
// them.
void init_api_function_names() { g_api_name_count = 0; }

void add_api_function_name(const char *name) {
  if (g_api_name_count >= kApiListSize) return;
  std::strncpy(g_api_names[g_api_name_count], name, kApiNameSize - 1);
  // strncpy writes no terminator when the name fills the space it is given.
  g_api_names[g_api_name_count][kApiNameSize - 1] = 0;
  ++g_api_name_count;
}

int api_function_names() { return g_api_name_count; }
const char *api_function_name(int i) { return i >= 0 && i < g_api_name_count ? g_api_names[i] : nullptr; }

// ---- The keyword table's check ------------------------------------------------

int check_keyword_names(const char *const *names, int count) {
  int a = 0, b = 0;
  // A null list counts as having no clash. Only the first clash is reported, so a list may hold
  // more than the one printed.
  if (!names || !find_keyword_collision([names](int i) { return names[i]; }, count, a, b)) return 0;
  std::printf("keyword hash collision: %s %s\n", names[a], names[b]);
  std::fflush(stdout);
  brel_debugf("keyword hash collision: %s %s\n", names[a], names[b]);
  return 1;
}

// Runs the same search over the same entries as build_keyword_slots, so it returns 0 in any
// program that was built.
int init_keyword_hash_table() {
  const char *names[kEntryCount];
  for (int i = 0; i < kEntryCount; ++i) names[i] = entry_name(i);
  return check_keyword_names(names, kEntryCount);
}
