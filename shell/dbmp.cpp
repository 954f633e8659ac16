// Editor drawing records and the editor state.
#include "shell/dbmp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/gfx.h"
#include "engine/mem.h"
#include "storage/cart.h"

// Keeps the global editor state and the operations on its layered drawing records. A backup copies
// a bitmap and the current selection mask into spare layers of a record; a restore exchanges the
// bitmap with that copy, so a second restore brings the replaced picture back. The selection
// queries read the mask in layer 0, which a restore clears. The records have to be created first,
// since backup and restore do nothing with a null record.
editor_record kirna_editor;

namespace {

constexpr int32_t SELECTION = 0, BACKUP = 2, PREVIOUS_SELECTION = 3;

bool is_8bit(const cbitmap *b) { return b && b->bpp == 8 && b->rows; }

// Applies fn(a_row, b_row, n) over the top-left area two 8-bit bitmaps share,
// at most w x h.
template <typename Fn>
void over_shared_area(cbitmap *a, cbitmap *b, int32_t w, int32_t h, Fn fn) {
  // A null bitmap, or one that is not 8 bits deep, turns the whole operation into a no-op.
  if (!is_8bit(a) || !is_8bit(b)) return;
  // INT32_MAX from a caller leaves the bitmaps' own sizes as the limit: a 128 x 64 bitmap against
  // a 128 x 128 layer covers 128 x 64.
  w = std::min({w, a->width, b->width});
  h = std::min({h, a->height, b->height});
  for (int32_t y = 0; y < h; y++) fn(a->rows[y], b->rows[y], w);
}

void copy_area(cbitmap *dst, cbitmap *src, int32_t w, int32_t h) {
  over_shared_area(dst, src, w, h, [](uint8_t *d, uint8_t *s, int32_t n) { std::memcpy(d, s, size_t(n)); });
}

}  // namespace

dbmp *create_dbmp(int32_t width, int32_t height) {
  dbmp *record = static_cast<dbmp *>(brel_calloc(sizeof(dbmp)));
  if (!record) return nullptr;
  // The record starts zeroed, so after a failure the layers not yet made are null when
  // destroy_dbmp walks all four.
  for (int32_t i : {0, 3, 1, 2}) {
    record->layer[i] = brel_create_bitmap(width, height, 8);
    if (!record->layer[i]) {
      destroy_dbmp(record);
      return nullptr;
    }
  }
  return record;
}

void destroy_dbmp(dbmp *record) {
  if (!record) return;
  for (cbitmap *layer : record->layer) brel_destroy_bitmap(layer);
  brel_free(record);
}

int32_t create_editor_records() {
  // Releases what an earlier call made and resets the view words; on the first call the static
  // zeroed state holds only null pointers.
  destroy_editor_records();
  kirna_editor.map_editor_dbmp = create_dbmp(128, 128);
  kirna_editor.sprite_editor_dbmp = create_dbmp(128, 128);
  int32_t made = (kirna_editor.map_editor_dbmp != nullptr) + (kirna_editor.sprite_editor_dbmp != nullptr);
  // The reference stores each new pointer in the array while counting it. The clipboard cart is
  // not part of the count.
  for (dbmp *&record : kirna_editor.sfx_dbmp) made += (record = create_dbmp(8, 32)) != nullptr;
  kirna_editor.clipboard_cart = static_cast<kirna_cart *>(brel_calloc(sizeof(kirna_cart)));
  return made;
}

void destroy_editor_records() {
  destroy_dbmp(kirna_editor.map_editor_dbmp);
  destroy_dbmp(kirna_editor.sprite_editor_dbmp);
  for (dbmp *record : kirna_editor.sfx_dbmp) destroy_dbmp(record);
  brel_destroy_bitmap(kirna_editor.note_clipboard);
  // The clipboard cart owns nothing: it is freed as a block.
  brel_free(kirna_editor.clipboard_cart);
  // Nulls the freed pointers, so a repeated destroy or a later create does not free them twice.
  // The move marks then become -1, because 0 is a valid sfx index.
  std::memset(&kirna_editor, 0, sizeof kirna_editor);
  kirna_editor.move_pending.first = kirna_editor.move_pending.last = -1;
}

void backup_bmp(cbitmap *bitmap, dbmp *record) {
  if (!record) return;
  copy_area(record->layer[BACKUP], bitmap, INT32_MAX, INT32_MAX);
  copy_area(record->layer[PREVIOUS_SELECTION], record->layer[SELECTION], 128, 128);
  if (record == kirna_editor.sprite_editor_dbmp && pitem[0])
    std::memcpy(record->sprite_flags, pitem[0]->sprite_flags, sizeof record->sprite_flags);
}

void restore_bmp(cbitmap *bitmap, dbmp *record) {
  if (!record) return;
  over_shared_area(bitmap, record->layer[BACKUP], INT32_MAX, INT32_MAX,
                   [](uint8_t *a, uint8_t *b, int32_t n) { std::swap_ranges(a, a + n, b); });
  if (record == kirna_editor.sprite_editor_dbmp && pitem[0])
    std::swap(record->sprite_flags, pitem[0]->sprite_flags);
  brel_clear_bitmap(record->layer[SELECTION]);
}

int32_t selection_active(const cbitmap *bitmap) {
  if (!is_8bit(bitmap)) return 0;
  for (int32_t y = 0; y < bitmap->height; y++) {
    const uint8_t *row = bitmap->rows[y];
    if (std::any_of(row, row + bitmap->width, [](uint8_t p) { return p != 0; })) return 1;
  }
  return 0;
}

int32_t get_selected_area(const dbmp *record, selection_rect *rect) {
  selection_rect r = {0, 0, 0, 0};
  const cbitmap *mask = record ? record->layer[SELECTION] : nullptr;
  if (!is_8bit(mask)) {
    if (rect) *rect = r;
    return 0;
  }
  // The box starts inside out, so the first selected pixel sets all four sides: a lone pixel at
  // (5, 9) gives 5, 9, 5, 9. x1 stays -1 only when nothing is selected.
  r = {mask->width, mask->height, -1, -1};
  for (int32_t y = 0; y < mask->height; y++)
    for (int32_t x = 0; x < mask->width; x++)
      if (mask->rows[y][x]) {
        r = {std::min(r.x0, x), std::min(r.y0, y), std::max(r.x1, x), std::max(r.y1, y)};
      }
  const bool found = r.x1 >= 0;
  if (!found) {
    if (record == kirna_editor.sprite_editor_dbmp) {
      const int32_t sprite = std::clamp(kirna_editor.sprite_editor_state[0], 0, 255);
      const int32_t side = 8 * std::clamp(kirna_editor.sprite_editor_state[1], 1, 16);
      // The sheet holds 16 sprites of 8 pixels a row: sprite 37 with side 16 pixels gives x
      // 40..55, y 16..31.
      r.x0 = sprite % 16 * 8;
      r.y0 = sprite / 16 * 8;
      r.x1 = r.x0 + side - 1;
      r.y1 = r.y0 + side - 1;
    } else if (record == kirna_editor.map_editor_dbmp) {
      const int32_t *view = kirna_editor.map_editor_state;
      r.x0 = std::clamp(view[0], 0, mask->width - 1);
      r.y0 = std::clamp(view[1], 0, mask->height - 1);
      r.x1 = r.x0 + std::clamp(view[2], 1, mask->width) - 1;
      r.y1 = r.y0 + std::clamp(view[3], 1, mask->height) - 1;
    } else {
      r = {0, 0, mask->width - 1, mask->height - 1};
    }
    r.x0 = std::clamp(r.x0, 0, mask->width - 1);
    r.y0 = std::clamp(r.y0, 0, mask->height - 1);
    // Runs after x0 and y0 are held inside the layer, as they are the lower bounds here. Sprite
    // 255 with a block side of 2 would reach 135 and is cut to 127.
    r.x1 = std::clamp(r.x1, r.x0, mask->width - 1);
    r.y1 = std::clamp(r.y1, r.y0, mask->height - 1);
  }
  if (rect) *rect = r;
  return found ? 1 : 0;
}
