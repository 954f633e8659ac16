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
