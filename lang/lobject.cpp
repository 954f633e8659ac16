// Script numbers (text to number, number to text, the arithmetic dispatch),
// the internal message formatter and chunk names.
#include "lang/lobject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lang/hooks.h"
#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lfixed.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/lvm.h"

const TValue luaO_nilobject_ = {{nullptr}, LUA_TNIL};

// Floating-point byte: eeeeexxx stands for (1xxx) * 2^(eeeee - 1), or xxx
// when eeeee is 0. Encodes x rounded up.
int luaO_int2fb(unsigned int x) {
  int e = 0;
  if (x < 8) return (int)x;
  while (x >= 0x10) {
    x = (x + 1) >> 1;
    e++;
  }
  return ((e + 1) << 3) | ((int)x - 8);
}

int luaO_fb2int(int x) {
  int e = (x >> 3) & 0x1f;
  if (e == 0) return x;
  return ((x & 7) + 8) << (e - 1);
}

// Smallest k with 2^k >= x (x >= 1).
int luaO_ceillog2(unsigned int x) {
  int k = 0;
  x--;
  while (x > 0) {
    x >>= 1;
    k++;
  }
  return k;
}

lua_Number luaO_arith(int op, lua_Number a, lua_Number b) {
  uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
  switch (op) {
    case LUA_OPADD: return (lua_Number)(ua + ub);
    case LUA_OPSUB: return (lua_Number)(ua - ub);
    case LUA_OPMUL: return kn_fmul(a, b);
    case LUA_OPDIV: return kn_fdiv(a, b);
    case LUA_OPMOD: return kn_fmod(a, b);
    case LUA_OPPOW: return kn_fpow(a, b);
    case LUA_OPBAND: return (lua_Number)(ua & ub);
    case LUA_OPBOR: return (lua_Number)(ua | ub);
    case LUA_OPBXOR: return (lua_Number)(ua ^ ub);
    case LUA_OPSHL: return kirna_shl(a, b);
    case LUA_OPSHR: return kirna_ashr(a, b);
    case LUA_OPLSHR: return kirna_lshr(a, b);
    case LUA_OPROTL: return kirna_rotl(a, b);
    case LUA_OPROTR: return kirna_rotr(a, b);
    case LUA_OPBNOT: return (lua_Number)~ua;
    case LUA_OPIDIV: return (lua_Number)((uint32_t)kn_fdiv(a, b) & 0xFFFF0000u);
    case LUA_OPPEEK: return lua_console.peek_1(a);
    case LUA_OPPEEK2: return lua_console.peek_2(a);
    case LUA_OPPEEK4: return lua_console.peek_4(a);
    case LUA_OPUNM: return (lua_Number)(0u - ua);
    default: return 0;
  }
}

int luaO_hexavalue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

static bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool is_hex(int c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// "0x" (shift 4, 4 fraction digits) or "0b" (shift 1, 16 fraction digits)
// numerals. Reads from s; returns the end of the numeral or null.
static const char *read_radix(const char *s, int shift, lua_Number *result) {
  const int maxfrac = 16 / shift;
  bool neg = false;
  while (is_space((unsigned char)*s)) s++;
  if (*s == '-' || *s == '+') neg = (*s++ == '-');
  char letter = shift == 4 ? 'x' : 'b';
  if (s[0] != '0' || (s[1] | 0x20) != letter) return nullptr;
  s += 2;
  auto digit = [shift](int c) -> int {
    if (shift == 4) return is_hex(c) ? luaO_hexavalue(c) : -1;
    return (c == '0' || c == '1') ? c - '0' : -1;
  };
  uint32_t acc = 0, frac = 0;
  int ndigits = 0, nfrac = 0, d;
  for (; (d = digit((unsigned char)*s)) >= 0; s++, ndigits++) acc = (acc << shift) + (uint32_t)d;
  if (*s == '.') {
    for (s++; (d = digit((unsigned char)*s)) >= 0; s++, ndigits++) {
      if (nfrac < maxfrac) {
        frac = (frac << shift) + (uint32_t)d;
        nfrac++;
      }
    }
  }
  if (ndigits == 0) return nullptr;
  if ((*s | 0x20) == 'p') return nullptr;  // no exponents in these forms
  if (nfrac > 0) frac <<= 16 - shift * nfrac;
  uint32_t v = (acc << 16) + frac;
  *result = (lua_Number)(neg ? 0u - v : v);
  return s;
}

static const char *read_decimal(const char *s, lua_Number *result) {
  char *end;
  double d = strtod(s, &end);
  if (end == s) return nullptr;
  double scaled = d * 65536.0;
  // Beyond the 64-bit range the value saturates before taking the low word.
  int64_t i;
  if (!(scaled == scaled)) i = 0;
  else if (scaled >= 9.2233720368547758e18) i = INT64_MAX;
  else if (scaled <= -9.2233720368547758e18) i = INT64_MIN;
  else i = (int64_t)scaled;
  *result = (lua_Number)(uint32_t)(uint64_t)i;
  return end;
}

int luaO_str2d(const char *s, size_t len, lua_Number *result) {
  const char *e;
  *result = 0;
  if (strpbrk(s, "nN")) return 0;  // rejects "inf" and "nan"
  if (strpbrk(s, "xX")) e = read_radix(s, 4, result);
  else if (strpbrk(s, "bB")) e = read_radix(s, 1, result);
  else e = read_decimal(s, result);
  if (e == nullptr) return 0;
  while (is_space((unsigned char)*e)) e++;
  return e == s + len;
}

// The text of any number by the general rule: four decimals (three when
// five decimals read .9999 or .0000), without trailing zeros or point. Out
// of line, so that the whole numbers' short path needs no frame.
[[gnu::noinline]] static int fraction_to_string(char *out, lua_Number value) {
  char buf[32];
  double x = value / 65536.0;
  snprintf(buf, sizeof buf, "%0.5f", x);
  if (strstr(buf, ".9999") || strstr(buf, ".0000")) snprintf(buf, sizeof buf, "%0.3f", x);
  else snprintf(buf, sizeof buf, "%0.4f", x);
  size_t n = strlen(buf);
  while (n > 0 && buf[n - 1] == '0') n--;
  if (n > 0 && buf[n - 1] == '.') n--;
  memcpy(out, buf, n);
  out[n] = '\0';
  return (int)n;
}

const char kirna_digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int kirna_fixed_to_string(char *out, lua_Number value) {
  // Whole numbers come out of the general rule as their integer digits;
  // this is the same text without the floating-point formatting.
  if ((value & 0xFFFF) == 0) {
    int32_t whole = value >> 16;  // -32768..32767
    uint32_t magnitude = whole < 0 ? (uint32_t)(-whole) : (uint32_t)whole;
    int len = whole < 0 ? 1 : 0;
    out[0] = '-';
    // The digits go straight into place, the last first.
    len += magnitude < 10 ? 1 : magnitude < 100 ? 2 : magnitude < 1000 ? 3 : magnitude < 10000 ? 4 : 5;
    out[len] = '\0';
    kirna_digits_before(out + len, magnitude);
    return len;
  }
  return fraction_to_string(out, value);
}

char *kirna_fraction_text_before(char *end, lua_Number value) {
  char text[32];
  const int len = fraction_to_string(text, value);
  std::memcpy(end - len, text, (size_t)len);
  return end - len;
}

static void push_piece(lua_State *L, const char *s, size_t n) {
  setsvalue2s(L, L->top, luaS_newlstr(L, s, n));
  incr_top(L);
}

const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  int pieces = 0;
  for (;;) {
    const char *e = strchr(fmt, '%');
    if (e == nullptr) break;
    luaD_checkstack(L, 2);
    push_piece(L, fmt, (size_t)(e - fmt));
    switch (e[1]) {
      case 's': {
        const char *s = va_arg(argp, const char *);
        if (s == nullptr) s = "(null)";
        push_piece(L, s, strlen(s));
        break;
      }
      case 'c': {
        char c = (char)va_arg(argp, int);
        push_piece(L, &c, 1);
        break;
      }
      case 'd':
      case 'f':  // both take a raw script number
        setnvalue(L->top, (lua_Number)va_arg(argp, int));
        incr_top(L);
        break;
      case 'p': {
        char buf[2 + 2 * sizeof(void *) + 1];
        int n = snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)(uintptr_t)va_arg(argp, void *));
        push_piece(L, buf, (size_t)n);
        break;
      }
      case '%': push_piece(L, "%", 1); break;
      default: luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", e[1]);
    }
    pieces += 2;
    fmt = e + 2;
  }
  luaD_checkstack(L, 1);
  push_piece(L, fmt, strlen(fmt));
  if (pieces > 0) luaV_concat(L, pieces + 1);
  return svalue(L->top - 1);
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char *s = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return s;
}

// The printable name of a chunk, within `size` bytes including the NUL.
void luaO_chunkid(char *out, const char *source, size_t size) {
  size_t len = strlen(source);
  if (source[0] == '=' || source[0] == '@') {
    const char *name = source + 1;
    size_t n = len - 1;
    if (n < size) {
      memcpy(out, name, n + 1);
    } else if (source[0] == '=') {  // cut the end off
      memcpy(out, name, size - 1);
      out[size - 1] = '\0';
    } else {  // keep the end of a file name behind "..."
      size_t keep = size - 1 - 3;
      memcpy(out, "...", 3);
      memcpy(out + 3, name + n - keep, keep);
      out[size - 1] = '\0';
    }
    return;
  }
  // [string "first line..."]
  static const char pre[] = "[string \"", post[] = "\"]";
  size_t room = size - (sizeof pre - 1) - 3 - (sizeof post - 1) - 1;
  const char *nl = strchr(source, '\n');
  size_t n = nl ? (size_t)(nl - source) : len;
  bool cut = nl != nullptr || n >= room;
  if (n > room) n = room;
  char *p = out;
  memcpy(p, pre, sizeof pre - 1);
  p += sizeof pre - 1;
  memcpy(p, source, n);
  p += n;
  if (cut) {
    memcpy(p, "...", 3);
    p += 3;
  }
  memcpy(p, post, sizeof post);
}
