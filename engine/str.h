// Small string helpers used across the engine and above it.
#pragma once

#include <string>

// A trimmed copy of text: leading bytes 1..32 (blanks and control
// characters) and trailing bytes 0..32 removed; bytes of 128 and above are
// text. The copy lives in one heap block that the next call replaces.
const char *brel_trim(const char *text);
// strcpy that leaves a string copied onto itself alone.
char *brel_strcpy(char *destination, const char *source);
// The first occurrence of pattern in text ignoring ASCII case (A-Z against
// a-z only), as a pointer into text; NULL when absent. An empty pattern
// matches at the start.
const char *brel_strcasestr(const char *text, const char *pattern);
// A-Z to a-z in place.
char *brel_lowercase(char *text);

// Text (a file's name, or a message that holds one) as a terminal shows it
// safely: each control byte (0-31, 127) and each byte of no UTF-8 character
// escaped as ls and rm show them ("\e", "\n", "\t", "\x01"...), and so are
// the bytes of the C1 controls (U+0080-U+009F, "\xc2\x9b"), which some
// terminals obey too. Everything else stands as it is, backslashes
// included, so an ordinary name reads as it was given.
std::string brel_shown(const std::string &text);
