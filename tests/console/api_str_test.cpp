// The string and value API as a cart calls it: conversions between numbers
// and text, taking strings apart, and the CPU each call charges.
#include <gtest/gtest.h>

#include <string>

#include "console/api.h"
#include "lang/lua.h"
#include "tests/console/machine_support.h"
#include "tests/console/script_support.h"

namespace {

// Base order sets lifetime: fresh_machine is constructed before cart_script and destroyed after
// it. Each test builds its own value_cart instead of sharing one.
struct value_cart : fresh_machine, cart_script {};

TEST(StringApi, Tostr) {
  value_cart c;
  // In the expected text, quotes mark a string result. The second argument acts as bit flags: 1
  // gives hex and 2 drops the binary point, so 1.5 becomes 1.5 * 65536 = 98304 with flag 2, and
  // true behaves like 1. Negative numbers show their two's complement bits: -1.5 is -2 + 0.5,
  // hence 0xfffe.8000.
  expect_results(c, {
                        {"tostr()", "\"\""},
                        {"tostr(nil)", "\"[nil]\""},
                        {"tostr({})", "\"[table]\""},
                        {"tostr(true), tostr(false)", "\"true\", \"false\""},
                        {"#tostr(\"a\\0b\")", "3"},
                        {"tostr(1.5)", "\"1.5\""},
                        {"tostr(1.5, 1)", "\"0x0001.8000\""},
                        {"tostr(-1, 3)", "\"0xffff0000\""},
                        {"tostr(1.5, 2)", "\"98304\""},
                        {"tostr(-1.5, true)", "\"0xfffe.8000\""},
                        {"tostr(-1.5, false), tostr(7, 0)", "\"-1.5\", \"7\""},
                        {"tostr(12, nil)", "\"12\""},
                    });
  EXPECT_EQ(c.units("tostr(5)"), 2);
}

TEST(StringApi, Tonum) {
  value_cart c;
  // An empty expectation means no value at all, which differs from nil. Flag 1 reads hex, flag 2
  // puts the integer straight into the low bits ("12" gives 0x0000000c, not 12.0), and flag 4
  // turns a failed conversion into 0. With flag 2, leading spaces and trailing letters are
  // tolerated, so "  -12abc" still yields -12.
  expect_results(c, {
                        {"tonum(\"ff\", 1)", "255"},
                        {"tonum(\"0x1F\", 1)", "31"},
                        {"tostr(tonum(\"ff\", 3), 3)", "\"0x000000ff\""},
                        {"tostr(tonum(\"12\", 2), 3)", "\"0x0000000c\""},
                        {"tostr(tonum(\"  -12abc\", 2), 3)", "\"0xfffffff4\""},
                        {"tonum(\"abc\", 2)", "0"},
                        {"tonum(\"x\")", ""},
                        {"tonum(\"x\", 4)", "0"},
                        {"tonum(\"0x10.8\"), tonum(\"0b101\"), tonum(\" 2.5 \")", "16.5, 5, 2.5"},
                        {"tonum(true), tonum(false)", "1, 0"},
                        {"tostr(tonum(true, 2), 3)", "\"0x00000001\""},
                        {"tonum(7.25)", "7.25"},
                        {"tonum({})", ""},
                        {"tonum(nil)", ""},
                        {"tonum()", ""},
                    });
  EXPECT_EQ(c.units("tonum(\"5\")"), 2);
  EXPECT_EQ(c.units("tonum(5)"), 0) << "only strings are charged; the call itself costs nothing";
}

TEST(StringApi, ChrAndOrd) {
  value_cart c;
  // Character codes wrap modulo 256, so 256 gives a zero byte that still counts in the length, and
  // -1 gives 255. Positions outside the string yield nil one by one, while a count below 1 raises
  // an error. An explicit nil position is not the same as an omitted one, which reads the first
  // character.
  expect_results(c, {
                        {"chr(72, 105)", "\"Hi\""},
                        {"#chr(256), ord(chr(256))", "1, 0"},
                        {"ord(chr(-1))", "255"},
                        {"chr()", "\"\""},
                        {"ord(\"abc\", 2, 3)", "98, 99, nil"},
                        {"ord(\"abc\", 0)", "nil"},
                        {"ord(\"abc\")", "97"},
                        {"ord(\"abc\", nil)", "nil"},
                        {"ord(123, 2)", "50"},
                        {"ord({}, 1, 2)", "nil, nil"},
                        {"ord(\"abc\", 1, 0)", "error: too many ord results"},
                        {"ord(\"abc\", 1, -3)", "error: too many ord results"},
                    });
  EXPECT_EQ(c.units("chr(1, 2, 3)"), 3);
  EXPECT_EQ(c.units("chr()"), 1) << "0 units still cost 2 cycles";
  EXPECT_EQ(c.units("ord(\"abc\", 1, 3)"), 3);
}

TEST(StringApi, Sub) {
  value_cart c;
  // A third argument that is present but not a number, even nil, selects one character; leaving it
  // out runs to the end. Negative positions count from the end, and clamping must not revive an
  // empty range: for "hello", -7 maps to 5 - 7 + 1 = -1, before the first character, so -10 to -7
  // gives "" and not "h".
  expect_results(c, {
                        {"sub(\"hello\", 2)", "\"ello\""},
                        {"sub(\"hello\", -3)", "\"llo\""},
                        {"sub(\"hello\", 2, \"x\")", "\"e\""},
                        {"sub(\"hello\", 2, nil)", "\"e\""},
                        {"sub(\"hello\", 6)", "\"\""},
                        {"sub(\"hello\", 0, 2)", "\"he\""},
                        {"sub(\"hello\", 2, -2)", "\"ell\""},
                        {"sub(\"hello\", -10, 100)", "\"hello\""},
                        {"sub(\"hello\", 4, 2)", "\"\""},
                        {"sub(\"hello\", -10, -7)", "\"\""},
                        {"sub(\"hello\")", "\"hello\""},
                        {"sub(12345, 2, 3)", "\"23\""},
                        {"sub(nil, 1)", ""},
                        {"sub({})", ""},
                    });
  EXPECT_EQ(c.units("sub(\"abcdefgh\", 1, 7)"), 3) << "half the result length, rounded down";
  EXPECT_EQ(c.units("sub(\"abc\", 5)"), 0);
}

TEST(StringApi, Split) {
  value_cart c;
  // A numeric separator is a group size, with 0 acting as 1, and a string separator uses only its
  // first character, so ";;" still splits at every single semicolon. Pieces that read as numbers
  // are converted unless the third argument is false. Empty input gives one empty piece when
  // splitting at a character, but no pieces when cutting into groups.
  expect_results(c, {
                        {"split(\"1,2,x\")", "{1, 2, \"x\"}"},
                        {"split(\"1,2,x\", \",\", false)", "{\"1\", \"2\", \"x\"}"},
                        {"split(\"abcde\", 2)", "{\"ab\", \"cd\", \"e\"}"},
                        {"split(\"12345\", 2)", "{12, 34, 5}"},
                        {"split(\"a1b\", \"\")", "{\"a\", 1, \"b\"}"},
                        {"split(\"a1b\", \"\", false)", "{\"a\", \"1\", \"b\"}"},
                        // the ends of the digit range, and the characters just outside it
                        {"split(\"/09:\", \"\")", "{\"/\", 0, 9, \":\"}"},
                        {"split(\"a;b;;c\", \";;\")", "{\"a\", \"b\", \"\", \"c\"}"},
                        {"split(\"a,b\", 7)", "{\"a,b\"}"},
                        {"split(\"abc\", 0)", "{\"a\", \"b\", \"c\"}"},
                        {"split(\"\")", "{\"\"}"},
                        {"split(\",\")", "{\"\", \"\"}"},
                        {"split(\"a,\")", "{\"a\", \"\"}"},
                        {"split(\"\", 3)", "{}"},
                        {"split(\"\", \"\")", "{}"},
                        {"split(\"a b\", {})", "{\"a b\"}"},
                        {"split(\"0x10 1.5\", \" \")", "{16, 1.5}"},
                        {"split(123, \"2\")", "{1, 3}"},
                        {"split()", ""},
                        {"split({})", ""},
                    });
  // No comma occurs, so the result is a single piece, yet the charge is 10: it follows the ten
  // input characters, not the number of pieces.
  EXPECT_EQ(c.units("split(\"abcdefghij\", \",\")"), 10);
}

TEST(StringApi, Type) {
  value_cart c;
  // A missing argument returns nothing, while an explicit nil returns the string "nil".
  expect_results(c, {
                        {"type()", ""},
                        {"type(nil)", "\"nil\""},
                        {"type(pset), type(print)", "\"function\", \"function\""},
                        {"type(1), type(\"\"), type({})", "\"number\", \"string\", \"table\""},
                    });
}

// ---- Constructor text ---------------------------------------------------------

// The constructor text of the value of expression, written at depth 0.
std::string stringified(cart_script &c, const std::string &expression, int max_depth = 4, size_t room = 256) {
  // EXPECT is used because gtest's ASSERT macros need a void function, and this helper returns a
  // string. Execution therefore goes on after a failure here.
  EXPECT_EQ(c.run("v = " + expression), LUA_OK) << c.error;
  lua_getglobal(c.L, "v");
  // Measured with the value already pushed, so both a leftover entry and one pop too many would
  // show up in the check after the call.
  const int top = lua_gettop(c.L);
  // The filler is not zero, so the terminator check below cannot pass on bytes that were merely
  // zero from the start.
  std::string out(room, '#');
  char *end = stringify_object(c.L, -1, out.data(), out.data() + room, 0, max_depth);
  EXPECT_EQ(lua_gettop(c.L), top) << "the stack is left as it was";
  lua_pop(c.L, 1);
  // The returned pointer must sit on the terminator itself, which makes its distance from the
  // start the text length used by the resize.
  EXPECT_EQ(*end, 0);
  out.resize(size_t(end - out.data()));
  return out;
}

TEST(ConstructorText, ValuesAsTheyWouldBeWritten) {
  value_cart c;
  // No table here has more than one keyed entry, so the expected text never depends on the order
  // in which Lua visits hash keys. After a hole the keys become explicit: 40 is written as [4]=40
  // because index 3 is missing.
  const struct {
    const char *value;
    // A table whose depth has reached this limit is written as nil. With limit 2, the outer table
    // is at depth 0, {y = {}} at 1, and the innermost at 2, giving {y=nil}; limit 0 cuts even the
    // outermost table.
    int max_depth;
    const char *text;
  } cases[] = {
      {"nil", 4, "nil"},
      {"true", 4, "true"},
      {"false", 4, "false"},
      {"3", 4, "3"},
      {"-1.5", 4, "-1.5"},
      {"'say \"hi\"'", 4, "\"say \\\"hi\\\"\""},
      {"print", 4, "nil"},
      {"{}", 4, "{}"},
      {"{1, 'a', true}", 4, "{1,\"a\",true}"},
      {"{x = 2}", 4, "{x=2}"},
      {"{[true] = 1}", 4, "{[true]=1}"},
      {"{[0.5] = 7}", 4, "{[0.5]=7}"},
      {"{10, 20, nil, 40}", 4, "{10,20,[4]=40}"},
      {"{{1}, {y = {}}}", 4, "{{1},{y={}}}"},
      {"{{1}, {y = {}}}", 2, "{{1},{y=nil}}"},
      {"{{1}}", 1, "{nil}"},
      {"{}", 0, "nil"},
  };
  for (const auto &k : cases) EXPECT_EQ(stringified(c, k.value, k.max_depth), k.text) << k.value;
}

TEST(ConstructorText, CutToItsBufferAndTerminated) {
  value_cart c;
  // The room includes the terminator: 5 bytes hold four characters and the zero, so the text stops
  // without its closing brace.
  EXPECT_EQ(stringified(c, "{1, 2, 3}", 4, 5), "{1,2");
  // One byte of room leaves space for the terminator alone.
  EXPECT_EQ(stringified(c, "'abc'", 4, 1), "");
  // A table that holds itself stops at the depth limit.
  EXPECT_EQ(stringified(c, "(function() local t = {} t[1] = t return t end)()", 3), "{{{nil}}}");
}

TEST(ConstructorText, EscapeStringQuotesAndItsLimit) {
  EXPECT_STREQ(escape_string("a\"b\"\"c"), "a\\\"b\\\"\\\"c");
  EXPECT_STREQ(escape_string(""), "");
  // Quotes only: the buffer fills with whole pairs, never a backslash alone.
  const std::string quotes(ESCAPE_STRING_SIZE, '"');
  // Each quote doubles in length, so this input cannot fit and must be cut.
  const std::string out = escape_string(quotes.c_str());
  // One byte goes to the terminator, and the odd byte left over cannot hold a pair. A buffer of 8,
  // for example, would leave 7 bytes, enough for three pairs or 6 characters.
  EXPECT_EQ(out.size(), ESCAPE_STRING_SIZE - 2);
  EXPECT_EQ(out.substr(out.size() - 2), "\\\"");
}

}  // namespace
