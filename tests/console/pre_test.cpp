// The source preprocessor: input text to output text.
#include "console/pre.h"
#include "console/token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::string preprocess(const std::string &text, int *status = nullptr) {
  std::vector<char> out(0x40000);
  int s = kirna_preprocess(text.c_str(), out.data(), static_cast<int>(out.size()));
  if (status) *status = s;
  return out.data();
}

struct pre_case {
  const char *name;
  const char *in;
  const char *out;
};

// Blanks in the outputs: a numeral gains one space after it, a comment,
// line break or the end of text becomes one space, and the line breaks a
// line consumed follow it.
TEST(Preprocess, TableOfCases) {
  const pre_case cases[] = {
      {"empty text", "", ""},
      {"plain statement", "x=y", "x=y "},
      {"not-equals", "if a!=b then end", "if a~=b then end "},
      {"compound assignment", "a+=1", "a = a + (1  ) "},
      {"indexed target keeps its brackets and expression", "a[i+1] -= 2", "a[i+1 ] = a[i+1 ] - ( 2  ) "},
      {"dotted and indexed path stays whole", "p.q[k].x*=2", "p.q[k].x = p.q[k].x * (2  ) "},
      {"call inside an index", "t[f(x)]/=3", "t[f(x)] = t[f(x)] / (3  ) "},
      {"value ends before the next statement", "a+=1 b=2", "a = a + (1)   b=2  "},
      {"value runs through operators and calls", "a+=f(x)*-2 b=1", "a = a + (f(x)*-2)   b=1  "},
      {"value ends before a keyword", "if c then n+=1 end", "if c then n = n + (1)   end "},
      {"several assignments, one per pass", "b-=1 a+=2", "b = b - (1)   a = a + (2  ) "},
      {"integer division", "a\\=2", "a = a \\ (2  ) "},
      {"xor, rotate, logical shift and concat forms", "a^^=b c<<>=1 d>>>=2 e..=f g^=h",
       "a = a ^^ (b)  c = c <<> (1)   d = d >>> (2)   e = e .. (f)  g = g ^ (h ) "},
      {"operators inside strings stay", "s=\"a!=b\" t..=\"x+=1\"", "s=\"a!=b\" t = t .. (\"x+=1\" ) "},
      {"operators inside comments vanish with it", "a=1 -- x+=1 != 2\nb=2", "a=1   \nb=2  "},
      {"double-slash comment", "a=1 // b+=1", "a=1   "},
      {"question mark prints to the end of the line", "?a+1\nb", " print(a+1  )\nb "},
      {"one-line if gains then and end", "if (a) b=1", "if (a) then  b=1    end "},
      {"one-line if without a space", "if(a)b=1", "if(a) then b=1    end "},
      {"one-line if with a printed statement", "if (a) ?b", "if (a) then  print(b  ) end "},
      {"a line with then is left alone", "if (a) then b=1 end", "if (a) then b=1  end "},
      {"condition continuing with or is left alone", "if (a) or b", "if (a) or b "},
      {"statement starting with a digit is left alone", "if (a) 1", "if (a) 1  "},
      {"condition not closed on the line", "if (a\n) b()", "if (a \n) b() "},
      {"elseif is not an if", "elseif(a) b=1", "elseif(a) b=1  "},
      {"one-line while with a compound body", "while (i<10) i+=1", "while (i<10 ) do  i = i + (1  )   end "},
      {"while with do is left alone", "while (x) do y() end", "while (x) do y() end "},
  };
  for (const pre_case &c : cases) EXPECT_EQ(preprocess(c.in), c.out) << c.name;
}

TEST(Preprocess, LineBreaksArePreserved) {
  const pre_case cases[] = {
      {"block comment over lines keeps its line breaks after the line", "a=1 --[[x\ny]] b=2\nc=3",
       "a=1   b=2  \n\nc=3  "},
      {"long string keeps its line breaks inside", "s=[[a\nb]]\nx", "s=[[a\nb]] \nx "},
      {"blank lines", "\n\n\n", " \n \n \n"},
  };
  for (const pre_case &c : cases) EXPECT_EQ(preprocess(c.in), c.out) << c.name;

  // Random programs made of fragments that include every rewrite: the
  // output always has the input's number of line breaks.
  // clang-format off
  const char *fragments[] = {"a+=1", " ", "\n", "if (x) y-=2", "?z", "--[[c\nd]]", "'s\\\nt'", "b!=c",
                             "while(q) w*=3", "t[i]..=\"x\"", "-- c", "[[l\n]]", "(", ")", "'"};
  // clang-format on
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int n = rng() % 40;
    for (int i = 0; i < n; ++i) text += fragments[rng() % (sizeof fragments / sizeof fragments[0])];
    int status = -1;
    std::string out = preprocess(text, &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(text.begin(), text.end(), '\n')) << text;
  }
}

TEST(Preprocess, BuffersAreBounded) {
  int status = -1;
  // Output larger than the caller's buffer: cut, terminated, reported.
  std::vector<char> small(16, 'x');
  status = kirna_preprocess("abc=1 def=2 ghi=3 jkl=4", small.data(), static_cast<int>(small.size()));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::string(small.data()), "abc=1  def=2  g");

  // A line whose bytes outgrow the line block.
  std::string long_string = "x='" + std::string(PREPROCESS_LINE_SIZE, 'a') + "'";
  preprocess(long_string, &status);
  EXPECT_EQ(status, 1);

  // A compound assignment whose rewrite would outgrow the line block.
  std::string long_target = std::string(0x10000, 'v') + "+=1";
  preprocess(long_target, &status);
  EXPECT_EQ(status, 1);

  // More lines than the limit: the rest is dropped and reported.
  std::string lines(PREPROCESS_MAX_LINES + 5, '\n');
  std::string out = preprocess(lines, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), PREPROCESS_MAX_LINES);

  // A line of more tokens than the limit is split, not lost.
  std::string tokens;
  for (int i = 0; i < PREPROCESS_MAX_LINE_TOKENS + 10; ++i) tokens += "x ";
  out = preprocess(tokens, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), PREPROCESS_MAX_LINE_TOKENS + 10);
}

// The string mask agrees with a full tokenizer scan: the bytes of each string
// token and the blanks before it, nothing else.
TEST(Preprocess, StringMaskAgreesWithTheTokenizer) {
  const char *fragments[] = {"'a'",      "\"b\\\"c\"", "'unterminated",
                             "[[long]]", "[[open",     "--[[c]]",
                             "--c",      "//d",        "#include x",
                             "  ",       "\t",         "\n",
                             "x",        "-",          "--",
                             "/",        "[",          "]]",
                             "\\",       "1.5",        "a.b",
                             "~=",       "'",          "\"",
                             "-1",       ">>=",        "\r"};
  std::mt19937 rng(9);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int n = rng() % 16;
    for (int i = 0; i < n; ++i) text += fragments[rng() % (sizeof fragments / sizeof fragments[0])];
    std::string want(text.size(), '\0');
    token_reader r;
    token_reader_start(&r, text.c_str(), nullptr, 0);
    for (const char *p = text.c_str(); *p;) {
      const char *before = p;
      p = token_read(&r, p);
      if (r.tok == TOK_STRING)
        std::fill(want.begin() + (before - text.c_str()), want.begin() + (p - text.c_str()), '\1');
    }
    std::string got(text.size(), '\7');
    kirna_string_mask(text.c_str(), static_cast<int>(text.size()), &got[0]);
    ASSERT_EQ(got, want) << text;
  }
}

TEST(Preprocess, MaskedSearch) {
  const char *hay = "a!='!='!=";
  const char mask[] = {0, 0, 0, 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(pstrstr(hay, "!=", mask), hay + 1);
  const char mask2[] = {0, 1, 0, 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(pstrstr(hay, "!=", mask2), hay + 7);
  const char mask3[] = {0, 1, 0, 1, 1, 1, 1, 1, 0};
  EXPECT_EQ(pstrstr(hay, "!=", mask3), nullptr);
}

}  // namespace
