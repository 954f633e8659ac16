// The lexer.
#include "lang/llex.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lparser.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// The order must match enum RESERVED, because a token's text is found at token - FIRST_RESERVED:
// TK_BREAK, 258, is entry 1. The first NUM_RESERVED entries must be the reserved words, which
// luaX_init registers.
static const char *const luaX_tokens[] = {
    "and",      "break",  "do",       "else", "elseif", "end", "false",  "for",    "function", "goto",
    "if",       "in",     "local",    "nil",  "not",    "or",  "repeat", "return", "then",     "true",
    "until",    "while",  "..",       "...",  "==",     ">=",  "<=",     "~=",     "::",       "<eof>",
    "<number>", "<name>", "<string>", "<<",   ">>",     ">>>", "<<>",    ">><",    "^^"};

// Character classes (ASCII only; the locale is never changed). Names may
// hold the console's glyph bytes 128-255 and the bytes 30 and 31.
static inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds upper case to lower: 'F' is 70, and 70 | 32 is 102, 'f'.
static inline bool is_xdigit(int c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
static inline bool is_namestart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128 || c == 30 || c == 31;
}
static inline bool is_namechar(int c) { return is_namestart(c) || is_digit(c); }
static inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline bool is_newline(int c) { return c == '\n' || c == '\r'; }

// The macro's value is the new byte, which read_hex_escape uses directly.
#define next(ls) (ls->current = zgetc(ls->z))

[[noreturn]] static void lexerror(LexState *ls, const char *msg, int token);

// Appends a byte, doubling a full buffer: the 33rd byte takes it from 32 to 64. The size must
// start above 0, which luaX_setinput sees to. The buffer may move, so pointers into it do not
// survive a call.
static void save(LexState *ls, int c) {
  Mbuffer *b = ls->buff;
  if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
    // Token 0 leaves out the "near" part, whose text would be built by calling save on this same
    // full buffer.
    if (luaZ_sizebuffer(b) >= 2147483646u) lexerror(ls, "lexical element too long", 0);
    size_t newsize = luaZ_sizebuffer(b) * 2;
    luaZ_resizebuffer(ls->L, b, newsize);
  }
  b->buffer[luaZ_bufflen(b)++] = cast(char, c);
}

static void save_and_next(LexState *ls) {
  save(ls, ls->current);
  next(ls);
}

void luaX_init(lua_State *L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString *ts = luaS_new(L, luaX_tokens[i]);
    luaS_fix(ts);
    // Counting from 1 leaves 0 for ordinary strings. llex reverses it: "break" has i = 1 and extra
    // = 2, giving 2 - 1 + 257 = 258, TK_BREAK.
    ts->extra = cast_byte(i + 1);  // reserved word number
  }
}

const char *luaX_token2str(LexState *ls, int token) {
  if (token < FIRST_RESERVED) return luaO_pushfstring(ls->L, "'%c'", token);
  const char *s = luaX_tokens[token - FIRST_RESERVED];
  if (token >= TK_EOS && token <= TK_STRING) return s;  // <eof>, <number>, <name>, <string>
  return luaO_pushfstring(ls->L, "'%s'", s);
}

static const char *token_text(LexState *ls, int token) {
  switch (token) {
    case TK_NAME:
    case TK_STRING:
    // The buffer is not terminated while a token is read, so "%s" needs this zero. It becomes part
    // of the buffer, which is harmless as an error follows.
    case TK_NUMBER: save(ls, '\0'); return luaO_pushfstring(ls->L, "'%s'", luaZ_buffer(ls->buff));
    default: return luaX_token2str(ls, token);
  }
}

static void lexerror(LexState *ls, const char *msg, int token) {
  char buff[LUA_IDSIZE];
  luaO_chunkid(buff, getstr(ls->source), LUA_IDSIZE);
  char line[16];  // as text: lines above 32767 do not fit the formatter's "%d"
  snprintf(line, sizeof line, "%d", ls->linenumber);
  msg = luaO_pushfstring(ls->L, "%s:%s: %s", buff, line, msg);
  // The finished message is left on top of the stack for the throw.
  if (token) luaO_pushfstring(ls->L, "%s near %s", msg, token_text(ls, token));
  luaD_throw(ls->L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState *ls, const char *msg) { lexerror(ls, msg, ls->t.token); }

// Interns a string and anchors it in the compiling function's constant
// table, so that it lives until the compilation ends. A long string equal
// to one already there is replaced by that one: the new copy has no anchor
// and a collection could free it while the parser still holds it.
TString *luaX_newstring(LexState *ls, const char *str, size_t l) {
  // luaH_set returns the address of a value slot, and the cast to Node below works only if that
  // slot starts the node.
  static_assert(offsetof(Node, i_val) == 0, "a node's value slot leads to its key");
  lua_State *L = ls->L;
  TString *ts = luaS_newlstr(L, str, l);
  setsvalue2s(L, L->top++, ts);  // anchored while the table may grow
  TValue *o = luaH_set(L, ls->fs->h, L->top - 1);
  if (ttisnil(o)) {
    // A non-nil value marks the key as present, so that the next equal string takes the other
    // branch. A boolean is not collectable and needs no barrier.
    setbvalue(o, 1);
    luaC_checkGC(L);
  } else {
    ts = rawtsvalue(gkeyv(reinterpret_cast<Node *>(o)));
  }
  L->top--;
  return ts;
}

// Skips "\n", "\r", "\n\r" or "\r\n".
static void inclinenumber(LexState *ls) {
  // The first byte is remembered so that only a different second one joins it: "\r\n" counts as
  // one line, "\n\n" as two.
  int old = ls->current;
  next(ls);
  if (is_newline(ls->current) && ls->current != old) next(ls);
  if (++ls->linenumber >= MAX_INT) luaX_syntaxerror(ls, "chunk has too many lines");
}

// The caller has already read firstchar from z and must have set ls->buff, which is resized here.
// The current token is not set: luaX_next has to run before ls->t is read.
void luaX_setinput(lua_State *L, LexState *ls, Zio *z, TString *source, int firstchar) {
  ls->decpoint = '.';
  ls->L = L;
  ls->current = firstchar;
  ls->lookahead.token = TK_EOS;
  ls->z = z;
  // The parser must set this before a name or string is read, since luaX_newstring stores into
  // ls->fs->h.
  ls->fs = nullptr;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  ls->envn = luaS_new(L, "_ENV");
  luaS_fix(ls->envn);
  luaZ_resizebuffer(ls->L, ls->buff, LUA_MINBUFFER);
}

static bool check_next(LexState *ls, const char *set) {
  // strchr also finds the terminator, so without the first test a zero byte would match every set.
  if (ls->current == '\0' || !strchr(set, ls->current)) return false;
  save_and_next(ls);
  return true;
}

// Collects digits, hexadecimal letters, points and exponents (with their
// sign), then converts the whole text.
static void read_numeral(LexState *ls, SemInfo *seminfo) {
  const char *expo = "Ee";
  int first = ls->current;
  save_and_next(ls);
  // In hexadecimal "e" is a digit and the exponent letter is "p". So "0xe+1" stops before the "+",
  // while "0x1p+4" is a single numeral.
  if (first == '0' && check_next(ls, "Xx")) expo = "Pp";
  for (;;) {
    if (check_next(ls, expo)) check_next(ls, "+-");
    // Hexadecimal letters are taken in decimal numerals too, so "12ab" is read whole and rejected
    // as one malformed number, not split into a number and a name.
    if (is_xdigit(ls->current) || ls->current == '.') save_and_next(ls);
    else break;
  }
  save(ls, '\0');
  const char *text = luaZ_buffer(ls->buff);
  // The length leaves out the zero just saved: "3.14" fills 5 bytes and len is 4.
  size_t len = luaZ_bufflen(ls->buff) - 1;
  if (!luaO_str2d(text, len, &seminfo->r)) {
    // One more try with the locale's decimal point, which is "." here too.
    if (ls->decpoint == '.' || !luaO_str2d(text, len, &seminfo->r))
      lexerror(ls, "malformed number", TK_NUMBER);
  }
}

// "[" or "]" followed by n "=": returns n when the same bracket follows,
// else -n - 1.
static int skip_sep(LexState *ls) {
  int count = 0;
  int s = ls->current;
  save_and_next(ls);
  while (ls->current == '=') {
    save_and_next(ls);
    count++;
  }
  // The second bracket stays unread. "[==[" gives 2 and "[[" gives 0; a lone "[" gives -1 and
  // "[=x" gives -2, so a failure never looks like level 0.
  return ls->current == s ? count : (-count) - 1;
}

// Starts with current on the second bracket, after skip_sep has saved what precedes it. A null
// seminfo means a comment, whose text is dropped.
static void read_long_string(LexState *ls, SemInfo *seminfo, int sep) {
  save_and_next(ls);                               // second "["
  if (is_newline(ls->current)) inclinenumber(ls);  // a first line break is dropped
  for (;;) {
    switch (ls->current) {
      case EOZ: lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case ']':
        // On a mismatch the bytes skip_sep saved stay as text and current is examined again. At
        // level 0, "]=]]" first gives 1, then its last two brackets give 0 and close the string.
        if (skip_sep(ls) == sep) {
          save_and_next(ls);  // second "]"
          goto done;
        }
        break;
      case '\n':
      case '\r':
        // Every form of line break is stored as a single "\n".
        save(ls, '\n');
        inclinenumber(ls);
        if (!seminfo) luaZ_resetbuffer(ls->buff);  // comments keep nothing
        break;
      default:
        if (seminfo) save_and_next(ls);
        else next(ls);
    }
  }
done:
  // The delimiters are in the buffer and are cut here: "[==[ab]==]" is 10 bytes, so the text
  // starts at 4 and is 10 - 8 = 2 long.
  if (seminfo)
    seminfo->ts =
        luaX_newstring(ls, luaZ_buffer(ls->buff) + (2 + sep), luaZ_bufflen(ls->buff) - 2 * (2 + sep));
}

// An escape error shows the backslash and the bytes read of the escape.
[[noreturn]] static void escape_error(LexState *ls, const int *c, int n, const char *msg) {
  // Drops the string read so far, so that the message shows the escape alone.
  luaZ_resetbuffer(ls->buff);
  save(ls, '\\');
  for (int i = 0; i < n && c[i] != EOZ; i++) save(ls, c[i]);
  lexerror(ls, msg, TK_STRING);
}

static int read_hex_escape(LexState *ls) {
  int c[3] = {'x', 0, 0};
  int r = 0;
  for (int i = 1; i < 3; i++) {
    c[i] = next(ls);
    if (!is_xdigit(c[i])) escape_error(ls, c, i + 1, "hexadecimal digit expected");
    // Each digit shifts the earlier one up: "\x4A" gives 4, then 4 * 16 + 10 = 74. The last digit
    // stays in current for read_string to step over.
    r = (r << 4) + luaO_hexavalue(c[i]);
  }
  return r;
}

static int read_decimal_escape(LexState *ls) {
  int c[3];
  int r = 0, i;
  // Takes at most three digits, so "\0651" is byte 65 followed by "1". Unlike the hexadecimal
  // reader, this one moves past its last digit.
  for (i = 0; i < 3 && is_digit(ls->current); i++) {
    c[i] = ls->current;
    r = 10 * r + c[i] - '0';
    next(ls);
  }
  if (r > UCHAR_MAX) escape_error(ls, c, i, "decimal escape too large");
  return r;
}

static void read_string(LexState *ls, int del, SemInfo *seminfo) {
  save_and_next(ls);  // the opening quote
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ: lexerror(ls, "unfinished string", TK_EOS);
      case '\n':
      // An unescaped line break ends the string with an error that quotes the text so far; at the
      // end of input the error names <eof> instead.
      case '\r': lexerror(ls, "unfinished string", TK_STRING);
      case '\\': {
        int c;     // the byte to store
        next(ls);  // the backslash is not kept
        switch (ls->current) {
          case 'a': c = '\a'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'v': c = '\v'; break;
          // The console's print-engine control codes.
          case '*': c = 1; break;
          case '#': c = 2; break;
          case '-': c = 3; break;
          case '|': c = 4; break;
          case '+': c = 5; break;
          case '^': c = 6; break;
          case 'x': c = read_hex_escape(ls); break;
          case '\n':
          case '\r':
            // inclinenumber has already moved past the break, so this case goes back to the loop
            // and skips the shared next below.
            inclinenumber(ls);
            save(ls, '\n');
            continue;
          case '\\':
          case '"':
          case '\'': c = ls->current; break;
          case EOZ: continue;  // reported as an unfinished string
          // Skips all following white space, still counting its line breaks, and stores nothing.
          case 'z': {
            next(ls);
            while (is_space(ls->current)) {
              if (is_newline(ls->current)) inclinenumber(ls);
              else next(ls);
            }
            continue;
          }
          default: {
            if (!is_digit(ls->current)) escape_error(ls, &ls->current, 1, "invalid escape sequence");
            save(ls, read_decimal_escape(ls));
            continue;
          }
        }
        // Escapes that arrive here have left current on their last byte; those that moved past it
        // used continue.
        next(ls);
        save(ls, c);
        break;
      }
      default: save_and_next(ls);
    }
  }
  save_and_next(ls);  // the closing quote
  // Cuts the two quotes: "ab" in quotes is 4 bytes, so 2 are taken from offset 1. Escapes are
  // already replaced by their bytes.
  seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

// Returns the next token's code and fills seminfo for numbers, names and strings. On return
// current is the first byte after the token.
static int llex(LexState *ls, SemInfo *seminfo) {
  luaZ_resetbuffer(ls->buff);
  for (;;) {
    switch (ls->current) {
      case '\n':
      case '\r': inclinenumber(ls); break;
      case ' ':
      case '\f':
      case '\t':
      case '\v': next(ls); break;
      case '-': {
        next(ls);
        if (ls->current != '-') return '-';
        next(ls);  // a comment
        if (ls->current == '[') {
          int sep = skip_sep(ls);
          luaZ_resetbuffer(ls->buff);
          // A negative level, as in "--[=x", is an ordinary comment, skipped to the end of its
          // line.
          if (sep >= 0) {
            read_long_string(ls, nullptr, sep);
            luaZ_resetbuffer(ls->buff);
            break;
          }
        }
        while (!is_newline(ls->current) && ls->current != EOZ) next(ls);
        break;
      }
      case '[': {
        int sep = skip_sep(ls);
        if (sep >= 0) {
          read_long_string(ls, seminfo, sep);
          return TK_STRING;
        }
        // A "[" without "=" is a token of its own, but "[=" with no second bracket is an error.
        if (sep == -1) return '[';
        lexerror(ls, "invalid long string delimiter", TK_STRING);
      }
      case '=':
        next(ls);
        if (ls->current != '=') return '=';
        next(ls);
        return TK_EQ;
      case '<':
        next(ls);
        if (ls->current == '=') {
          next(ls);
          return TK_LE;
        }
        // The longest operator wins: "<<>" is TK_ROTL, while "<<=" gives TK_SHL and leaves "=" for
        // the next call.
        if (ls->current == '<') {
          next(ls);
          if (ls->current == '>') {
            next(ls);
            return TK_ROTL;
          }
          return TK_SHL;
        }
        return '<';
      case '>':
        next(ls);
        if (ls->current == '=') {
          next(ls);
          return TK_GE;
        }
        if (ls->current == '>') {
          next(ls);
          if (ls->current == '>') {
            next(ls);
            return TK_LSHR;
          }
          if (ls->current == '<') {
            next(ls);
            return TK_ROTR;
          }
          return TK_SHR;
        }
        return '>';
      case '^':
        next(ls);
        if (ls->current != '^') return '^';
        next(ls);
        return TK_BXOR;
      case '~':
        next(ls);
        if (ls->current != '=') return '~';
        next(ls);
        return TK_NE;
      case ':':
        next(ls);
        if (ls->current != ':') return ':';
        next(ls);
        return TK_DBCOLON;
      case '"':
      case '\'': read_string(ls, ls->current, seminfo); return TK_STRING;
      case '.':
        // The point is saved because it may begin a number: in ".5" read_numeral adds the digit
        // after it.
        save_and_next(ls);
        if (check_next(ls, ".")) return check_next(ls, ".") ? TK_DOTS : TK_CONCAT;
        if (!is_digit(ls->current)) return '.';
        read_numeral(ls, seminfo);
        return TK_NUMBER;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': read_numeral(ls, seminfo); return TK_NUMBER;
      // The end is not consumed, so further calls return TK_EOS again.
      case EOZ: return TK_EOS;
      default: {
        if (is_namestart(ls->current)) {
          do {
            save_and_next(ls);
          } while (is_namechar(ls->current));
          TString *ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
          seminfo->ts = ts;
          if (isreserved(ts)) return ts->extra - 1 + FIRST_RESERVED;
          return TK_NAME;
        }
        int c = ls->current;  // any other byte is a token of its own
        next(ls);
        return c;
      }
    }
  }
}

void luaX_next(LexState *ls) {
  // Taken before scanning, which may move linenumber past several line breaks.
  ls->lastline = ls->linenumber;
  // TK_EOS also stands for an empty slot. If the token looked ahead to was the real end, llex runs
  // again and returns TK_EOS once more.
  if (ls->lookahead.token != TK_EOS) {
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  } else {
    ls->t.token = llex(ls, &ls->t.seminfo);
  }
}

int luaX_lookahead(LexState *ls) {
  // There is a single slot: a second call before luaX_next would overwrite the first token and
  // lose it. The current token is untouched, but the buffer is reused.
  ls->lookahead.token = llex(ls, &ls->lookahead.seminfo);
  return ls->lookahead.token;
}
