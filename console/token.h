// The console's light tokenizer of program text: token counting against the
// 8,192-token limit, the source preprocessor's token stream, line splitting
// for includes, and the editor's syntax colours.
//
// The module functions (get_first_token, get_next_token, get_token...) work
// over one current position and are not re-entrant. Code that scans text of
// its own while another scan is in progress uses a token_reader of its own.
#pragma once

#include <cstdint>

// Token codes. Negative codes are token classes; a single character that
// forms no longer token has its own byte value as code.
enum : int32_t {
  TOK_END_OF_TEXT = -1000,
  TOK_LINE_BREAK = -999,
  TOK_IDENTIFIER = -998,  // not a keyword
  TOK_NUMERAL = -997,
  TOK_STRING = -996,   // quoted or long
  TOK_COMMENT = -995,  // also a "//" comment
  TOK_FUNCTION = -993,
  TOK_END = -992,
  TOK_FOR = -991,
  TOK_IF = -990,
  TOK_THEN = -989,
  TOK_ELSE = -988,
  TOK_ELSEIF = -987,
  TOK_WHILE = -986,
  TOK_DO = -985,
  TOK_IN = -984,
  TOK_LOCAL = -983,
  TOK_RETURN = -982,
  TOK_REPEAT = -981,
  TOK_UNTIL = -980,
  TOK_GOTO = -979,
  TOK_BREAK = -978,
  TOK_BUILTIN = -977,  // foreach, all, menuitem, pairs, ipairs and the API names
  TOK_NOT = -974,
  TOK_AND = -973,
  TOK_OR = -972,
  TOK_LE = -970,        // "<="
  TOK_GE = -969,        // ">="
  TOK_NE = -967,        // "!=" or "~="
  TOK_EQ = -966,        // "=="
  TOK_COMPOUND = -965,  // "+=" "-=" "*=" "/=" "%=" "&=" "|=" "\=" "<<=" ">>=" ">>>=" "^^="
  TOK_CONCAT = -964,    // ".."
  TOK_CONSTANT = -963,  // true, false, nil
  TOK_INCLUDE = -962,   // "#include " to the end of the line
  TOK_DOTS = -961,      // "..."
  TOK_LABEL = -960,     // "::"
  TOK_SHL = -958,       // "<<"
  TOK_SHR = -957,       // ">>"
  TOK_LSHR = -956,      // ">>>"
  TOK_ROTL = -955,      // "<<>"
  TOK_ROTR = -954,      // ">><"
  TOK_XOR = -953,       // "^^"
};

// Size of the module's identifier buffer (the text of the current
// identifier, numeral or string; longer texts are cut to size - 1 bytes).
constexpr int TOKEN_IDENT_SIZE = 0x10000;

// One scan over a zero-terminated text. `ident` may be null when the caller
// does not need token texts; otherwise it holds ident_size bytes.
struct token_reader {
  int32_t tok = 0;       // code of the current token
  int32_t last_tok = 0;  // last token that was neither a line break nor a comment
  int32_t line_num = 0;  // line breaks seen
  const char *s0 = nullptr;
  char *ident = nullptr;
  int ident_size = 0;
};

// Starts a scan of `text` (state as after get_first_token, before reading).
void token_reader_start(token_reader *r, const char *text, char *ident, int ident_size);
// Reads one token at p and returns the position just after it. The result is
// always past p unless p is at the end of the text.
const char *token_read(token_reader *r, const char *p);

// Module scan (one current position).
const char *get_first_token(const char *text);
const char *get_next_token(const char *p);
int32_t get_token();
int32_t get_last_token();
const char *get_token_ident();
int get_token_color();
bool is_free_token(int32_t code);

// Number of tokens that count against the limit.
int count_tokens(const char *text);

// p points at "[["; returns the position after the matching "]]" (nested
// "[[" pairs count), or null when there is none.
const char *find_multiline_end(const char *p);

// The keyword table's check: the keywords and the built-in names are hashed
// into 8,192 slots, one name a slot. check_keyword_names returns 1 when two
// names of the list (names over 15 characters are not entered) share a
// slot, after printing "keyword hash collision: %s %s\n" with the name
// already in the slot and the later one on standard output and in the log;
// 0 when every name has a slot of its own. init_keyword_hash_table runs the
// check over the tokenizer's own names (the start-up check; the table built
// at compile time makes the same check a build error).
int check_keyword_names(const char *const *names, int count);
int init_keyword_hash_table();

// Character classes; 0 for values outside 0..255.
int is_identifier_char(int byte);  // may start an identifier
int is_alphanum(int byte);         // may continue an identifier

// Names the tokenizer reads as built-in names (code TOK_BUILTIN): the API
// globals that the registry enters in the API-name list, in registration order.
extern const char *const kirna_api_token_names[];
constexpr int KIRNA_API_TOKEN_NAMES = 110;

// The registry's API-name list: at most 256 names of at most 63 bytes (longer
// names are cut, further names ignored). The keyword table is built from
// kirna_api_token_names, so the tokenizer reads the same whatever the order
// in which the registry and the tokenizer first run.
void init_api_function_names();
void add_api_function_name(const char *name);
int api_function_names();
const char *api_function_name(int i);
