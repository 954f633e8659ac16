// The lexer.
#include "lang/llex.h"

#include "lang/lstate.h"
#include "lang/lstring.h"

static const char* const luaX_tokens[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in",
    "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
    "..", "...", "==", ">=", "<=", "~=", "::", "<eof>", "<number>", "<name>", "<string>",
    "<<", ">>", ">>>", "<<>", ">><", "^^"};

// Interns the reserved words once per state and numbers them 1..22.
void luaX_init(lua_State* L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString* ts = luaS_new(L, luaX_tokens[i]);
    luaS_fix(ts);
    ts->extra = cast_byte(i + 1);
  }
}
