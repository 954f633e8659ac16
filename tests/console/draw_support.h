// Drawing-test helpers: the console font and palette from the built data.pod,
// the screen as text or a hash, and golden pictures kept as PNG files beside
// the tests for a person to look at.
#pragma once

#include <cstdint>
#include <string>

struct cbitmap;

// Loads the font pod (item 2 of data.pod) once per process into
// pstate.system_font and rebuilds the print engine's bit font from it.
// Returns false when data.pod cannot be read.
bool use_console_font();
// The 256-entry RGB palette (768 bytes) of the system graphics in data.pod,
// or null.
const uint8_t *data_palette();

// FNV-1a 64 of the bitmap's index bytes, as 16 hex digits.
std::string bitmap_hash(const cbitmap *bmp);
// Rows of the rectangle as text, one hex digit a pixel and '/' between rows
// ("." for 0): small pictures read in a failure message.
std::string picture(const cbitmap *bmp, int x0, int y0, int w, int h);
// Writes the bitmap through the data palette, scaled 2x, as
// build/.../tests/console/golden/NAME.png. Returns the path.
std::string write_golden_png(const std::string &name, const cbitmap *bmp);
// Compares the bitmap with the golden picture kept in the source tree as
// tests/console/golden/NAME.png (written by write_golden_png: 2x, through the
// data palette). Returns "" when every pixel matches, else what differed.
// A changed picture is accepted by copying the build's PNG over the kept one.
std::string compare_golden_png(const std::string &name, const cbitmap *bmp);
