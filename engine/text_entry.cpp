// The blocking line-entry prompt. Kept apart from the text drawing: it runs
// event passes, which only programs with an application loop link.
#include <cstring>

#include "engine/input.h"
#include "engine/mem.h"
#include "engine/text.h"
#include "engine/video.h"

namespace {

// Item i of a font when it is a bitmap, else NULL.
const cbitmap *font_glyph(const cpod *font, int32_t i) {
  return font ? static_cast<const cbitmap *>(cpod_get_item(font, i, CPOD_BITMAP)) : nullptr;
}

}  // namespace

int brel_get_keyboard_string_ex(char *buf, int32_t x, int32_t y, const cpod *font, int32_t maxlen,
                                int32_t width) {
  if (!buf || maxlen <= 0) return 0;
  buf[0] = 0;
  int32_t length = 0;
  const cbitmap *dash = font_glyph(font, 45);
  const cbitmap *underscore = font_glyph(font, 95);
  cbitmap *entry =
      brel_create_bitmap(width, (dash ? dash->height : 0) + 2, brel_screen ? brel_screen->bpp : 8);
  // The text shown with its cursor, drawn from a copy: buf itself may have no
  // room for the cursor behind a full entry.
  char *shown = static_cast<char *>(brel_malloc(static_cast<uint32_t>(maxlen) + 1));
  for (;;) {
    if (entry && shown) {
      if (brel_back_page) brel_blit(brel_back_page, entry, x, y, 0, 0, entry->width, entry->height);
      else brel_clear_bitmap(entry);
      std::memcpy(shown, buf, length);
      shown[length] = 127;
      shown[length + 1] = 0;
      brel_draw_text_ex(entry, shown, font, 0, 0, 0, 0);
      brel_blit(entry, brel_screen, 0, 0, x, y, entry->width, entry->height);
      brel_blit_back_page();
    }
    brel_handle_system_messages();
    int key = brel_readkey();
    if (key == 13) break;
    if (key == 8) {
      if (length > 0) buf[--length] = 0;
      continue;
    }
    // 0 and the -1 of a key without a character add nothing; only character
    // codes go into the text.
    if (key < 1 || key > 255 || length >= maxlen - 1) continue;
    buf[length++] = static_cast<char>(key);
    buf[length] = 0;
    if (brel_get_text_width(buf, font) >= width - (underscore ? underscore->width : 0)) buf[--length] = 0;
  }
  brel_free(shown);
  brel_destroy_bitmap(entry);
  return 1;
}

int brel_get_keyboard_string(char *buf, int32_t x, int32_t y, const cpod *font, int32_t maxlen) {
  return brel_get_keyboard_string_ex(buf, x, y, font, maxlen, brel_screen ? brel_screen->width : 0);
}
