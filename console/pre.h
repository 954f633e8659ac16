// The source preprocessor: rewrites the console dialect's shorthands into
// plain statements before compiling: "!=" -> "~=", compound assignments
// ("a += 1" -> "a = a + ( 1) "), "?" as a print statement, and one-line `if`
// and `while` without `then` and `do`. Comments become one space each.
// The output has exactly as many line breaks as the input, so line numbers
// of the compiled text are those of the source.
#pragma once

// Size of each work block (the current line, its mask, the rebuilt line). A
// line whose bytes or rewrites do not fit is cut there and reported.
constexpr int PREPROCESS_LINE_SIZE = 0x20000;
// Lines processed at most, and tokens per line (a longer line is cut there
// and the rest is processed as the next line).
constexpr int PREPROCESS_MAX_LINES = 65536;
constexpr int PREPROCESS_MAX_LINE_TOKENS = 16384;

// Writes the rewritten text into out (out_size bytes, always zero-terminated).
// Returns 0, or 1 when the text did not fit (more lines than the limit, a
// line larger than a work block, or more output than out_size - 1 bytes):
// then out holds what was rewritten up to there and the caller must refuse
// the program. Returns 2 when the work blocks could not be allocated.
int kirna_preprocess(const char *text, char *out, int out_size);

// Marks (1) the bytes of every string token of text (len bytes, followed by
// a zero byte) with the blanks before it, as the console tokenizer reads
// them; every other byte is 0. The rewrites ignore matches in marked bytes.
void kirna_string_mask(const char *text, int len, char *mask);

// The first occurrence of needle in haystack none of whose bytes is masked
// (mask holds one byte per haystack byte, non-zero = masked), or null.
const char *pstrstr(const char *haystack, const char *needle, const char *mask);
