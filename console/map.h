// The tile map: the view that registers 0x5F56 (base address, high byte) and
// 0x5F57 (width in cells, 0 = 256) select, and one-cell access through it.
// The two copies of a cart's shared half (sprite rows 64-127 = map rows
// 32-63) are kept in step by the cart image layout (storage/image.h).
// Main thread only.
#pragma once

#include <cstdint>

// The current view. 0x2000 <= map_addr <= 0x3F00: the RAM cart's map bitmap
// at cell offset map_addr - 0x2000; map_addr >= 0x8000: the machine's flat
// ram. All zero until the registers are first written: then nothing is in view.
extern int32_t map_w;     // cells per row, 1..256
extern int32_t map_h;     // rows
extern int32_t map_addr;  // where cell (0, 0) lies

// Recomputes the view from ram bytes 0x5F56 and 0x5F57.
void update_map_mapping();
// The cell, or 0 outside the view.
int32_t map_getpixel(int32_t x, int32_t y);
// Stores the low 8 bits; nothing outside the view. A cell of the shared half
// also updates the two sprite pixels that show it.
void map_putpixel(int32_t x, int32_t y, int32_t value);

// The map editor's sprite move, on the working cart (pitem[0]). The block of
// sprites from sprite cell (x0, y0) to (x1, y1) (inclusive, 16 x 16 cells of
// 8 x 8 pixels, corners in any order) moves with its flags so that its
// top-left sprite becomes sprite `to` (a block that would stick out past the
// sheet's right or bottom edge stops at that edge). The sprites the block leaves are cleared
// (pixels and flags 0). The map cells of map_area (x0, y0, x1, y1 inclusive;
// null for the whole 128 x 64 map) that held a moved sprite's number get its
// new number; cell 0, the empty cell, is never renumbered. The shared half
// (sprite rows 64-127 = map rows 32-63) ends up equal in both stores: the
// moved sheet is packed into the map before the renumbering, and the map
// rows are unpacked into the sheet after it.
void move_map_sprites(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t to, const int32_t *map_area);
