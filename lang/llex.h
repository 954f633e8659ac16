// The lexer: turns program text into tokens for the parser.
#pragma once
#include "lang/lobject.h"
#include "lang/lzio.h"

#define FIRST_RESERVED 257

// Token codes above 256; single bytes stand for themselves.
enum RESERVED {
  TK_AND = FIRST_RESERVED,
  TK_BREAK,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_GOTO,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  // other multi-byte tokens
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_DBCOLON,
  TK_EOS,
  TK_NUMBER,
  TK_NAME,
  TK_STRING,
  TK_SHL,
  TK_SHR,
  TK_LSHR,
  TK_ROTL,
  TK_ROTR,
  TK_BXOR
};

#define NUM_RESERVED (cast(int, TK_WHILE - FIRST_RESERVED + 1))

union SemInfo {
  lua_Number r;
  TString *ts;
};

struct Token {
  int token;
  SemInfo seminfo;
};

struct FuncState;
struct Dyndata;

struct LexState {
  int current;  // current byte, or EOZ
  int linenumber;
  int lastline;     // line of the last token consumed
  Token t;          // current token
  Token lookahead;  // TK_EOS when there is none
  FuncState *fs;    // function being compiled
  lua_State *L;
  Zio *z;
  Mbuffer *buff;  // token buffer
  Dyndata *dyd;
  TString *source;
  TString *envn;  // "_ENV"
  char decpoint;
};

void luaX_init(lua_State *L);
void luaX_setinput(lua_State *L, LexState *ls, Zio *z, TString *source, int firstchar);
TString *luaX_newstring(LexState *ls, const char *str, size_t l);
void luaX_next(LexState *ls);
int luaX_lookahead(LexState *ls);
[[noreturn]] void luaX_syntaxerror(LexState *ls, const char *s);
const char *luaX_token2str(LexState *ls, int token);
