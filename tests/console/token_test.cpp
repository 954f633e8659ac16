// The console tokenizer: token codes, the token count and its free tokens.
#include "console/token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Scans the whole text and gathers each token's code. The tokenizer keeps the code of the token it
// last scanned, so get_token() is read after each step. The end code is pushed too, so empty text
// gives a list of one and every expected list has to finish with TOK_END_OF_TEXT.
std::vector<int32_t> codes(const std::string &text) {
  std::vector<int32_t> out;
  const char *p = get_first_token(text.c_str());
  out.push_back(get_token());
  while (get_token() != TOK_END_OF_TEXT) {
    p = get_next_token(p);
    out.push_back(get_token());
  }
  return out;
}

struct count_case {
  const char *name;
  const char *text;
  int tokens;
};

// A minus or bnot sign joins the numeral after it when the token before it calls for a value.
// "a=-1" counts a, = and -1, while "a-1" counts a, - and 1: both give 3, by different routes. "-1"
// gives 2 because nothing comes before the sign. Free tokens are scanned but not counted, so
// "f(1,-2) return -3" comes to f, (, 1, -2, return and -3, which is 6.
TEST(CountTokens, TableOfCases) {
  const count_case cases[] = {
      {"empty text", "", 0},
      {"blanks only", " \t\r\b", 0},
      {"minus one assigned without spaces: name, =, signed numeral", "a=-1", 3},
      {"name minus one: the minus is an operator", "a-1", 3},
      {"call with minus one: closing parenthesis is free", "f(-1)", 3},
      {"signed numeral after a comma and after return", "f(1,-2) return -3", 6},
      {"bnot sign after '=' forms one numeral", "x=~1", 3},
      {"minus at the very start is an operator", "-1", 2},
      {"minus after a line break keeps the token before it", "a=\n-1", 3},
      {"signed fraction", "a=-.5", 3},
      {"dotted path: the dots are free", "a.b.c", 3},
      {"indexing: the closing bracket is free", "t[1]", 3},
      {"local and end are free", "local a=1 end", 3},
      {"colon, comma, semicolon and closing brace are free", "o:m{1,2};", 5},
      {"block comment of any length counts nothing", "--[[ a b c\n d e ]]", 0},
      {"nested block comment", "--[[ [[ x ]] y ]] z", 1},
      {"unterminated block comment ends at its line", "--[[ a b\nc d", 2},
      {"line comment", "-- a b c\nx", 1},
      {"double-slash comment", "x // a b c", 1},
      {"caret-equals is two tokens", "a^=1", 4},
      {"rotate-left-equals is two tokens", "a<<>=1", 4},
      {"rotate-right-equals is two tokens", "a>><=1", 4},
      {"plus-equals is one token", "a+=1", 3},
      {"logical-shift-equals is one token", "a>>>=1", 3},
      {"shift-equals and xor-equals are one token", "a<<=1 b>>=2 c^^=3", 9},
      {"labels: the double colons are free", "::top:: goto top", 3},
      {"include line is free", "#include other.lua\nx", 1},
      {"string with an escaped quote", "s='it\\'s'", 3},
      {"unterminated string ends at the line break", "s='ab\nc", 4},
      {"long strings, nested", "[[a]] [[b[[c]]d]]", 2},
      {"concat and varargs", "a..b f(...)", 6},
      {"hex and binary numerals with fractions", "0x1F.8 0b101.1", 2},
      {"no exponent: 1e5 is a numeral and a name", "1e5", 2},
      {"glyph bytes name variables", "\x80\x81=1", 3},
      {"keyword after a dot counts like any name", "a.end a:if", 4},
      {"not-equals in both spellings", "a!=b c~=d", 6},
  };
  for (const count_case &c : cases)
    EXPECT_EQ(count_tokens(c.text), c.tokens) << c.name << ": \"" << c.text << "\"";
}

TEST(CountTokens, LargeProgramCountsEveryStatement) {
  // 2,730 statements of 3 counted tokens and one of 2: exactly 8,192.
  std::string text;
  // Both kinds of statement come to 3: a, = and -1 with the comment uncounted, or b, = and c with
  // local and end free.
  for (int i = 0; i < 2730; ++i) text += (i % 2) ? "a=-1 -- note\n" : "local b=c end\n";
  // The block comment adds nothing and f() adds f and its opening parenthesis, so the sum is 2730
  // * 3 + 2.
  text += "--[[ tail ]] f()";
  EXPECT_EQ(count_tokens(text.c_str()), 8192);
  // The x after the closing parenthesis is a name of its own. The count goes on past 8,192 and
  // does not stick there.
  EXPECT_EQ(count_tokens((text + "x").c_str()), 8193);
}

struct codes_case {
  const char *text;
  std::vector<int32_t> want;
};

// An operator of one character has that character as its code. Keywords match whole words only, so
// "ends" is an identifier, and a keyword right after a dot or colon is a plain name. A line break
// undoes that: in "c.\nend" the end is a keyword again, although for a sign the break leaves the
// token before it in force.
TEST(Tokenizer, CodesOfOperatorsAndClasses) {
  const codes_case cases[] = {
      {"<<> << >>< >>>= >>> >> ^^",
       {TOK_ROTL, TOK_SHL, TOK_ROTR, TOK_COMPOUND, TOK_LSHR, TOK_SHR, TOK_XOR, TOK_END_OF_TEXT}},
      {"<<>=", {TOK_ROTL, '=', TOK_END_OF_TEXT}},
      {"<= >= != ~= == = ^=", {TOK_LE, TOK_GE, TOK_NE, TOK_NE, TOK_EQ, '=', '^', '=', TOK_END_OF_TEXT}},
      {"%= &= *= += -= /= \\= |=",
       {TOK_COMPOUND, TOK_COMPOUND, TOK_COMPOUND, TOK_COMPOUND, TOK_COMPOUND, TOK_COMPOUND, TOK_COMPOUND,
        TOK_COMPOUND, TOK_END_OF_TEXT}},
      {"... .. . :: :", {TOK_DOTS, TOK_CONCAT, '.', TOK_LABEL, ':', TOK_END_OF_TEXT}},
      {"if x then else elseif end",
       {TOK_IF, TOK_IDENTIFIER, TOK_THEN, TOK_ELSE, TOK_ELSEIF, TOK_END, TOK_END_OF_TEXT}},
      {"true false nil not and or",
       {TOK_CONSTANT, TOK_CONSTANT, TOK_CONSTANT, TOK_NOT, TOK_AND, TOK_OR, TOK_END_OF_TEXT}},
      {"pset pairs foreach _update trace ends",
       {TOK_BUILTIN, TOK_BUILTIN, TOK_BUILTIN, TOK_IDENTIFIER, TOK_IDENTIFIER, TOK_IDENTIFIER,
        TOK_END_OF_TEXT}},
      {"a.end b:if c.\nend",
       {TOK_IDENTIFIER, '.', TOK_IDENTIFIER, TOK_IDENTIFIER, ':', TOK_IDENTIFIER, TOK_IDENTIFIER, '.',
        TOK_LINE_BREAK, TOK_END, TOK_END_OF_TEXT}},
      {"x--c\n//d\ny",
       {TOK_IDENTIFIER, TOK_COMMENT, TOK_LINE_BREAK, TOK_COMMENT, TOK_LINE_BREAK, TOK_IDENTIFIER,
        TOK_END_OF_TEXT}},
      {"#include a.lua\n#", {TOK_INCLUDE, TOK_LINE_BREAK, '#', TOK_END_OF_TEXT}},
      {"@$!?", {'@', '$', '!', '?', TOK_END_OF_TEXT}},
  };
  for (const codes_case &c : cases) EXPECT_EQ(codes(c.text), c.want) << "\"" << c.text << "\"";
}

TEST(Tokenizer, TokenTextsAndPositions) {
  const char *text = "  abc=-12.5 'q\\'x' -- c\n[[s]]";
  const char *p = get_first_token(text);
  EXPECT_EQ(get_token(), TOK_IDENTIFIER);
  EXPECT_STREQ(get_token_ident(), "abc");
  // Two blanks and three letters: the returned pointer stands just past the token, where the next
  // scan has to start.
  EXPECT_EQ(p, text + 5);
  p = get_next_token(p);
  EXPECT_EQ(get_token(), '=');
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOK_NUMERAL);
  // The sign is part of the numeral's text because '=' came before it.
  EXPECT_STREQ(get_token_ident(), "-12.5");
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOK_STRING);
  // String text keeps its quotes and its backslash; nothing is unescaped.
  EXPECT_STREQ(get_token_ident(), "'q\\'x'");
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOK_COMMENT);
  EXPECT_EQ(*p, '\n');  // a line comment stops before the line break
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOK_LINE_BREAK);
  // Line breaks and comments never become the last token.
  EXPECT_EQ(get_last_token(), TOK_STRING);
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOK_STRING);
  EXPECT_EQ(*p, 0);
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOK_END_OF_TEXT);
  EXPECT_EQ(*p, 0);  // the end of text does not move
}

TEST(Tokenizer, UnterminatedTextsStopAtTheEnd) {
  const char *cases[] = {"'abc\\", "\"abc", "[[ab[[c]]", "--[[ x", "0x", "#include "};
  for (const char *text : cases) {
    const char *p = get_first_token(text);
    // The scan may reach the terminating zero but must not step over it, whatever is left open.
    EXPECT_LE(p, text + std::strlen(text)) << text;
    EXPECT_GT(count_tokens(text), -1) << text;
  }
  const char *s = "'ab\\";
  // Four characters: a quote, a, b and a backslash. The escape has no character to take, so the
  // scan must stop on the zero at s + 4 and not skip it as the escaped one.
  EXPECT_EQ(get_first_token(s), s + 4);
  EXPECT_EQ(get_token(), TOK_STRING);
}

TEST(Tokenizer, IdentifierTextIsCutToItsBuffer) {
  std::string name(70000, 'q');
  const char *p = get_first_token(name.c_str());
  EXPECT_EQ(get_token(), TOK_IDENTIFIER);
  // Only the stored text is cut. The scan still passes all 70,000 characters, or the rest of the
  // name would come back as a second token.
  EXPECT_EQ(p, name.c_str() + name.size());
  EXPECT_EQ(std::strlen(get_token_ident()), static_cast<size_t>(TOKEN_IDENT_SIZE - 1));
}

TEST(Tokenizer, MultilineEnd) {
  const char *t = "[[a[[b]]c]]d";
  // The inner pair closes at 6 and 7 and the outer at 9 and 10, so the result is 11, the d just
  // past the end. Without the nesting count it would be 8.
  EXPECT_EQ(find_multiline_end(t), t + 11);
  EXPECT_EQ(find_multiline_end("[[a[[b]]c"), nullptr);
  EXPECT_EQ(find_multiline_end("[["), nullptr);
}

TEST(Tokenizer, Colours) {
  struct {
    const char *text;
    int colour;
  } cases[] = {
      {"#include x", 9}, {"spr", 11},  {"pairs", 11}, {"function", 14}, {"break", 14},
      {"and", 14},       {"-- c", 13}, {"'s'", 12},   {"12", 12},       {"nil", 12},
      {"name", 6},       {"<=", 7},    {"+", 7},
  };
  for (const auto &c : cases) {
    // The colour is that of the token last scanned, so the scan has to come first.
    get_first_token(c.text);
    EXPECT_EQ(get_token_color(), c.colour) << c.text;
  }
}

TEST(Tokenizer, CharacterClasses) {
  for (int b : std::initializer_list<int>{30, 31, 'A', 'Z', '_', 'a', 'z', 128, 255}) {
    EXPECT_TRUE(is_identifier_char(b)) << b;
    EXPECT_TRUE(is_alphanum(b)) << b;
  }
  for (int b : std::initializer_list<int>{'0', '9'}) {
    EXPECT_FALSE(is_identifier_char(b)) << b;
    EXPECT_TRUE(is_alphanum(b)) << b;
  }
  // The argument is a byte value from 0 to 255. Where char is signed, byte 255 passed without a
  // cast arrives as -1 and is refused, though 255 itself is accepted.
  for (int b : std::initializer_list<int>{0, 29, ' ', '.', '@', '[', '`', '{', 127, 256, -1}) {
    EXPECT_FALSE(is_identifier_char(b)) << b;
    EXPECT_FALSE(is_alphanum(b)) << b;
  }
}

// Names added at run time go into a list of 256 slots holding 63 characters each. Longer names are
// cut, and names past the last slot are dropped.
TEST(ApiNameList, EveryFixedNameIsABuiltInAndTheListIsBounded) {
  for (int i = 0; i < KIRNA_API_TOKEN_NAMES; ++i) {
    get_first_token(kirna_api_token_names[i]);
    EXPECT_EQ(get_token(), TOK_BUILTIN) << kirna_api_token_names[i];
  }
  init_api_function_names();
  EXPECT_EQ(api_function_names(), 0);
  std::string long_name(100, 'n');
  add_api_function_name(long_name.c_str());
  EXPECT_EQ(std::strlen(api_function_name(0)), 63u);
  // These 299 names follow the long one, 300 in all. Equal names are not merged, or the list would
  // stop at 2.
  for (int i = 1; i < 300; ++i) add_api_function_name("x");
  EXPECT_EQ(api_function_names(), 256);
  EXPECT_EQ(api_function_name(256), nullptr);
  // The list outlives the test, so it is emptied again.
  init_api_function_names();
}

// The start-up check of the keyword table: the built-in names have a slot
// each, and a name that would take a slot already held is reported by name.
TEST(KeywordTable, CollisionsAreFoundAndReported) {
  EXPECT_EQ(init_keyword_hash_table(), 0) << "the built-in names have a slot each";

  // Search short names for one that would take the slot of "print".
  std::string other;
  for (int n = 0; n < 26 * 26 * 26 && other.empty(); ++n) {
    // Counts through the names in base 26, from "aaa" on: n = 28 gives a, b, c.
    const std::string name = {char('a' + n / 676), char('a' + n / 26 % 26), char('a' + n % 26)};
    // The order matters: "print" takes its slot first, so the report names it before the newcomer.
    const char *pair[] = {"print", name.c_str()};
    testing::internal::CaptureStdout();
    const int found = check_keyword_names(pair, 2);
    // The capture is ended before the loop can continue, since each pass starts a new one.
    const std::string out = testing::internal::GetCapturedStdout();
    if (!found) continue;
    EXPECT_EQ(out, "keyword hash collision: print " + name + "\n");
    other = name;
  }
  ASSERT_FALSE(other.empty()) << "no three-letter name shares a slot with print";

  // Among the built-in names, the later name is the one reported.
  std::vector<const char *> names = {"if", "then"};
  for (int i = 0; i < KIRNA_API_TOKEN_NAMES; ++i) names.push_back(kirna_api_token_names[i]);
  names.push_back(other.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_keyword_names(names.data(), int(names.size())), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "keyword hash collision: print " + other + "\n");
  // With the colliding name gone the same list passes, so that name alone caused the report.
  names.pop_back();
  EXPECT_EQ(check_keyword_names(names.data(), int(names.size())), 0);

  // A name over 15 characters is never entered, so it never collides.
  const std::string long_name = other + std::string(16, 'z');
  // The name has 3 + 16 = 19 characters. Given twice it would have to meet itself in one slot if
  // it were entered.
  const char *twice[] = {long_name.c_str(), long_name.c_str()};
  EXPECT_EQ(check_keyword_names(twice, 2), 0);
}

}  // namespace
