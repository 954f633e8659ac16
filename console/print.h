// The console's font and print engine: the default font built from the
// system font, the one print in progress with its control codes, glyph
// drawing, and the inline sound-effect text of printed strings (code 7).
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;
struct kirna_cart;

// ---- Font and print engine --------------------------------------------------

// The default font: 8 bytes a glyph, byte r of glyph g is row r, bit k lit
// at column k (bit 0 leftmost). Bytes 0-4 (glyph 0, never drawn as text)
// hold the font header: width below 128, width from 128, height, x offset,
// y offset. The custom font at 0x5600-0x5DFF has the same layout.
extern uint8_t bitwise_font_dat[2048];
// Builds bitwise_font_dat from pstate.system_font (256 glyph bitmaps; a
// missing pod leaves the glyphs blank) with the header 4, 8, 6, 0, 0.
void init_bitwise_font();

// The one print in progress. A print is in progress while `buffer` exists.
struct print_state {
  uint8_t *buffer;      // copy of the text, length + 4 zero-filled bytes, owned by the print
  const uint8_t *pos;   // read position
  const uint8_t *end;   // buffer + text length: one-off glyphs and pokes stop here
  const uint8_t *font;  // bitwise_font_dat or pstate.ram + 0x5600
  int32_t terminal;     // scroll the console when text passes the bottom
  int32_t wrap;
  int32_t right_border;  // x at which wrapping starts a new line
  int32_t home_x, home_y;
  int32_t fg, bg;  // 0..15
  cbitmap *target;
  int32_t line_h;       // tallest glyph on the current line so far
  int32_t wait_frames;  // frames still to wait before printing continues
  int32_t wide, tall, stripey, big, padding, solid_bg, invert;
  int32_t char_w, char_w2, char_h;  // char_w2: bytes 128-255
  int32_t last_x, last_y;           // where the last glyph was drawn (decorations are placed from it)
  int32_t last_advance;             // advance of the last glyph (backspace)
  int32_t tab_w;
  int32_t decoration_pending;
  int32_t saved_x, saved_y;  // cursor to return to after a decoration's glyph
  int32_t repeat;
  int32_t x_off, y_off;
  int32_t char_delay;  // frames between glyphs
};
extern print_state print_context;
// The largest cursor x reached by any glyph of the current print.
extern int32_t print_max_x;

constexpr int32_t PRINT_WRAP = 16;
constexpr int32_t PRINT_TERMINAL = 32;

// Zeroes the record (start-up).
void init_print_context();
// Starts a print of `length` bytes (zero bytes included) onto target and
// runs it as far as this frame allows. flags: PRINT_TERMINAL, PRINT_WRAP.
// colour: low nibble foreground, high nibble background. Returns 1 when the
// print is suspended until a later frame, 0 when it finished (and for null
// text).
int32_t kirna_print_text(cbitmap *target, const char *text, int32_t length, int32_t flags, int32_t colour);
// Runs the print in progress on (the runner calls it before each slice); 0
// at once when none is in progress.
int32_t continue_print_text();
// Ends the print in progress (runtime reset).
void destroy_print_buffer();
// Font, attributes, sizes and offsets from the registers 0x5F58-0x5F5B.
void reset_print_context();
// One step: a control code with its parameters, or one glyph. 1 when
// printing stops for this frame.
int32_t kirna_print_char(print_state *state);
// Draws one glyph of the given rows (8 bytes), width and height at the
// cursor; font_width is the font's byte 0 (it sets the left padding).
// 1 when printing stops for this frame (per-character delay).
int32_t draw_character(print_state *state, const uint8_t *rows, int32_t width, int32_t height,
                       int32_t font_width);

// ---- Inline sound-effect text -----------------------------------------------

// Parses the sound-effect text at p (just after a code-7 byte of a print)
// into the cart's sfx and returns where reading continues (past a closing
// space; at a closing newline or zero byte). busy_slots bit k is set when sfx
// 60 + k is playing; *sfx_index receives the sfx to play.
const uint8_t *parse_inline_sfx(const uint8_t *p, kirna_cart *cart, uint32_t busy_slots, int32_t *sfx_index);
// The print step of code 7: parses into the RAM cart and plays the sfx.
const uint8_t *play_inline_sfx(const uint8_t *p);
