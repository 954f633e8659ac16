// The text field: a gui element (engine/gui.h) that shows a text buffer and
// turns the element's mouse and key messages into editing
// (engine/ctext_edit.h): clicks, drags, double and triple clicks, the wheel,
// cursor keys (word-wise with Ctrl, page-wise), Ctrl shortcuts for the
// clipboard, undo, line moves and comments, automatic indentation and block
// completion on Enter, Tab on selected lines, and a one-line prompt for
// finding text or going to a line.
//
// The element's user pointer is the text; the text's gui_element is the
// element, whose size is the view size. Main thread only.
#pragma once

#include <cstdint>

#include "engine/ctext.h"
#include "engine/gui.h"

struct cbitmap;

// The millisecond clock the field reads for drag steps and the cursor blink
// (the engine's clock unless a test sets another).
extern int32_t (*ctextfield_clock)();

// Adds a text field of type GUIE_TEXT_FIELD drawing into target, gives it
// the keyboard focus and returns its slot, or -1 when the list is full.
int32_t brel_gui_add_ctext_field(cbitmap *target, int32_t x, int32_t y, int32_t width, int32_t height,
                                 ctext *text);
// The element handler: a, b are the pointer position, the key code (GUI_KEY)
// or the wheel amounts (GUI_WHEEL); c the mouse buttons.
int vhand_ctextfield(cguie *element, int32_t a, int32_t b, int32_t buttons, int32_t message);
// The built-in drawing: the background, the glyphs of the text's font from
// (x, y) less the scroll, and the blinking cursor while the field has focus.
void draw_ctext(cbitmap *target, int32_t x, int32_t y, int32_t width, int32_t height, ctext *text);
// The offset under a pixel position in text space (pointer minus element
// origin plus scroll): 0 when y <= 0 or line_height is 0, the text length
// below the last line.
int32_t brel_get_ctextfield_pos_for_cursor(ctext *text, int32_t x, int32_t y);
