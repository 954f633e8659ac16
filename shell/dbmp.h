// The editor drawing records (`dbmp`) and the editor state that the sound
// clipboard and the undo snapshots keep: the records for the map and sprite
// editors and one per sfx, the note clipboard, the clipboard cart, the
// pending sfx move and the editors' view words. The player has no editor
// views: start-up makes the records, and only the sprite-sheet backup taken
// before a dropped picture is applied draws into them.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;
struct kirna_cart;

// Four 8-bit layers of one size.
struct dbmp {
  cbitmap *layer[4];  // 0 selection mask (non-zero selected), 1 unused, 2 backup copy, 3 previous selection
  uint8_t editor_state[1024];  // zero; no editor view uses it in the player
  int32_t sprite_flags[256];   // the working cart's flags saved with a sprite-editor backup
  uint8_t spare[16];
};

constexpr int32_t NOTE_CLIPBOARD_COLUMNS = 6;  // pitch mod 12, octave, waveform, volume, effect, custom
constexpr uint8_t NOTE_CLIPBOARD_EMPTY = 255;  // a column that was not selected
enum clipboard_kind_code : int32_t { CLIPBOARD_NOTES = 1, CLIPBOARD_SFX = 2, CLIPBOARD_PATTERNS = 3 };

struct editor_record {
  dbmp *map_editor_dbmp;     // 128 x 128
  dbmp *sprite_editor_dbmp;  // 128 x 128
  dbmp *sfx_dbmp[64];        // 8 x 32 each: 8 note columns by 32 notes
  // 6 x 32: row r one copied note, columns as NOTE_CLIPBOARD_COLUMNS says;
  // null until the first note copy.
  cbitmap *note_clipboard;
  // A bare cart record (no bitmaps, code or undo stacks) of which only the
  // sound data and sprite flags 0 (sfx copied) and 1 (patterns copied) are
  // used.
  kirna_cart *clipboard_cart;
  int32_t clipboard_kind;  // clipboard_kind_code of the last copy, 0 before any
  // An sfx copy made to be moved: while pending is 1 the clipboard holds
  // sfx first..last, and the next sfx paste moves them.
  struct {
    int32_t pending;
    int32_t first, last;  // -1 when nothing is marked
  } move_pending;
  // The editors' view words, saved in and restored from undo snapshots.
  // sprite_editor_state: 0 the selected sprite (0..255), 1 the selected
  // block's side in sprites (1..16). map_editor_state: the visible map area
  // in cells: left, top, width, height.
  int32_t sound_editor_state[12];
  int32_t sprite_editor_state[8];
  int32_t map_editor_state[4];
  int32_t sheet_backed_up;  // set by backup_gfx, cleared when a cart is installed and at boot
};

extern editor_record kirna_editor;

// A zeroed record whose layers are new zeroed 8-bit bitmaps of that size;
// null when memory runs out.
dbmp *create_dbmp(int32_t width, int32_t height);
// Null is accepted.
void destroy_dbmp(dbmp *record);

// Start-up's 66 records (map, sprite sheet, 64 sfx) and the clipboard cart,
// with every other word of kirna_editor zeroed (no move marked); returns how
// many records were made. The exit destroys them and the note clipboard.
int32_t create_editor_records();
void destroy_editor_records();

// Copies the bitmap into layer 2 and layer 0 into layer 3 (the area the two
// share); for the sprite editor's record also the working cart's 256 sprite
// flags into the record.
void backup_bmp(cbitmap *bitmap, dbmp *record);
// Swaps the bitmap with layer 2 (the area they share); for the sprite
// editor's record also the record's flags with the working cart's; then
// clears layer 0.
void restore_bmp(cbitmap *bitmap, dbmp *record);
// 1 when any pixel is non-zero, else 0 (null: 0).
int32_t selection_active(const cbitmap *bitmap);

// Inclusive pixel bounds.
struct selection_rect {
  int32_t x0, y0, x1, y1;
};
// 1 and the bounding box of layer 0's non-zero pixels; 0 when none, with the
// editor's fallback: the selected sprite block for the sprite editor's
// record, the visible map area for the map editor's, the whole layer for any
// other; held inside the layer, always x0 <= x1 and y0 <= y1.
int32_t get_selected_area(const dbmp *record, selection_rect *rect);
