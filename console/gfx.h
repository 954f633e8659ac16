// The console's drawing glue: which bitmap is drawn into and which is read as
// the sprite sheet, and how the clip registers reach the draw target.
#pragma once

#include <cstdint>

// Resets the clip of the sprite sheet (the RAM cart's gfx_bitmap) and of the
// draw target to their whole bitmaps, then clips the draw target to
// clip_rect (x1, y1 exclusive, clamped to the bitmap).
void update_gfx_clipping();
// Selects display page `display` (clamped to 0..3, kept in current_display):
// the sprite source is that page while ram 0x5F54 is exactly 0x60, else the
// sprite sheet; the draw target is that page while ram 0x5F55 is non-zero,
// else the sprite sheet. Then the clips are reapplied.
void set_draw_display(int32_t display);
