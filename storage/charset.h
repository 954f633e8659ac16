// The console character set and its UTF-8 form.
//
// Inside the system every text is a zero-terminated string of console bytes:
// 0-15 are the print engine's control codes, 16-255 glyphs of the console
// font. Outside (text carts, ".lua" files, the clipboard, log output) text is
// UTF-8. The two converters translate with fixed tables; every console byte
// 1..255 except 13 survives encoding and decoding.
#pragma once

// Console bytes to UTF-8. out must hold 7 bytes per input byte plus the
// terminating zero (UTF8_BYTES_PER_GLYPH); with out null such a buffer is
// allocated with brel_malloc and returned, for the caller to brel_free (null
// only when it cannot be allocated). keep_letters 1 writes 'A'..'Z' as
// themselves, 0 as the console's puny letters (U+1D622..U+1D63B).
char *convert_glyphs_to_escaped_ex(const char *text, char *out, int keep_letters);
// The same with keep_letters 1 (text carts, printh).
char *convert_glyphs_to_escaped(const char *text, char *out);

// UTF-8 to console bytes: every sequence of the tables becomes its console
// byte, a carriage return is dropped, every other byte is kept. The output is
// never longer than the input: out must hold strlen(text) + 1 bytes, and may
// be text itself (every byte is read before its place is written); with out
// null such a buffer is allocated as above.
char *convert_escaped_to_glyphs(const char *text, char *out);

// Most UTF-8 bytes one console byte can become.
constexpr int UTF8_BYTES_PER_GLYPH = 7;
