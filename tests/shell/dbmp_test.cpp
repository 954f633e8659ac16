// The editor drawing records: what start-up makes, the backup layer and its
// swap, and the selected area with each editor's fallback.
#include "shell/dbmp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/gfx.h"
#include "storage/cart.h"
#include "tests/shell/shell_support.h"

namespace {

// The member machine is built before the constructor body and torn down after the destructor body,
// so the editor records exist only while the shell machine does. The 66 records are one for the
// map, one for the sprites and 64 for the sfx.
struct editor_machine {
  shell_machine machine;
  editor_machine() { EXPECT_EQ(create_editor_records(), 66); }
  ~editor_machine() { destroy_editor_records(); }
};

// A failed ASSERT in here returns only from this helper, so the calling test carries on. The null
// checks come first because the size checks read through the pointers.
void expect_layers(const dbmp *record, int32_t w, int32_t h) {
  ASSERT_NE(record, nullptr);
  for (const cbitmap *layer : record->layer) {
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->width, w);
    EXPECT_EQ(layer->height, h);
    EXPECT_EQ(layer->bpp, 8);
  }
}

TEST(EditorRecords, StartUpMakesTheMapSpriteAndSixtyFourSfxRecords) {
  editor_machine m;
  expect_layers(kirna_editor.map_editor_dbmp, 128, 128);
  expect_layers(kirna_editor.sprite_editor_dbmp, 128, 128);
  for (const dbmp *record : kirna_editor.sfx_dbmp) expect_layers(record, 8, 32);
  EXPECT_NE(kirna_editor.clipboard_cart, nullptr);
  EXPECT_EQ(kirna_editor.note_clipboard, nullptr) << "made by the first note copy";
  EXPECT_EQ(kirna_editor.move_pending.pending, 0);
  EXPECT_EQ(kirna_editor.move_pending.first, -1);
}

TEST(Dbmp, RestoreSwapsThePictureAndSpriteFlagsBackAndClearsTheSelection) {
  editor_machine m;
  dbmp *record = kirna_editor.sprite_editor_dbmp;
  cbitmap *sheet = pitem[0]->gfx_bitmap;
  // 128 is no multiple of 13, so neighbouring rows start with different values and a picture
  // shifted by whole rows would not match.
  for (int32_t i = 0; i < 128 * 128; i++) sheet->pixels[i] = uint8_t(i % 13);
  pitem[0]->sprite_flags[7] = 0x55;
  record->layer[0]->rows[4][9] = 1;
  backup_bmp(sheet, record);
  EXPECT_EQ(record->layer[3]->rows[4][9], 1) << "the selection is kept as the previous one";
  EXPECT_EQ(record->sprite_flags[7], 0x55);

  // Picture and flags now differ from what was backed up, so the checks below can tell a swap from
  // a plain copy: the old values must reach the cart and these must land in the record.
  std::memset(sheet->pixels, 3, 128 * 128);
  pitem[0]->sprite_flags[7] = 0x0F;
  restore_bmp(sheet, record);
  for (int32_t i = 0; i < 128 * 128; i++) ASSERT_EQ(sheet->pixels[i], i % 13) << i;
  EXPECT_EQ(record->layer[2]->pixels[500], 3) << "the replaced picture is the new backup";
  EXPECT_EQ(pitem[0]->sprite_flags[7], 0x55);
  EXPECT_EQ(record->sprite_flags[7], 0x0F);
  EXPECT_EQ(selection_active(record->layer[0]), 0);

  // Another record leaves the cart's flags alone.
  restore_bmp(sheet, kirna_editor.map_editor_dbmp);
  EXPECT_EQ(pitem[0]->sprite_flags[7], 0x55);
}

TEST(Dbmp, SelectedAreaIsTheMaskBoundsOrTheEditorsFallback) {
  editor_machine m;
  // Marks are given as x, y and rectangles have inclusive corners: marks (40, 9) and (3, 70) give
  // 3, 9 to 40, 70. Sprite 17 is column 1, row 1, so it starts at 8, 8, and a block of 2 ends at 8
  // + 16 - 1 = 23. Sprite 255 starts at 120, and its block of 4 is cut at 127.
  struct {
    const char *name;
    dbmp *record;
    int32_t marks[2][2];  // pixels set in layer 0; {-1, -1} none
    int32_t sprite[2];    // sprite_editor_state 0, 1
    int32_t view[4];      // map_editor_state
    int32_t found;
    selection_rect rect;
  } const cases[] = {
      {"two marks", kirna_editor.map_editor_dbmp, {{40, 9}, {3, 70}}, {}, {}, 1, {3, 9, 40, 70}},
      {"one mark", kirna_editor.sfx_dbmp[5], {{2, 31}, {-1, -1}}, {}, {}, 1, {2, 31, 2, 31}},
      {"sprite 17 alone",
       kirna_editor.sprite_editor_dbmp,
       {{-1, -1}, {-1, -1}},
       {17, 1},
       {},
       0,
       {8, 8, 15, 15}},
      {"block of 2 at 17",
       kirna_editor.sprite_editor_dbmp,
       {{-1, -1}, {-1, -1}},
       {17, 2},
       {},
       0,
       {8, 8, 23, 23}},
      {"block past the edge",
       kirna_editor.sprite_editor_dbmp,
       {{-1, -1}, {-1, -1}},
       {255, 4},
       {},
       0,
       {120, 120, 127, 127}},
      {"map view",
       kirna_editor.map_editor_dbmp,
       {{-1, -1}, {-1, -1}},
       {},
       {16, 8, 16, 12},
       0,
       {16, 8, 31, 19}},
      {"map view past the edge",
       kirna_editor.map_editor_dbmp,
       {{-1, -1}, {-1, -1}},
       {},
       {120, -5, 400, 0},
       0,
       {120, 0, 127, 0}},
      {"sfx record: all of it", kirna_editor.sfx_dbmp[0], {{-1, -1}, {-1, -1}}, {}, {}, 0, {0, 0, 7, 31}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A mark left by an earlier case would be found in place of the fallback, so the selection
    // layers of both shared records are cleared as well as the case's own.
    for (const dbmp *r : {kirna_editor.map_editor_dbmp, kirna_editor.sprite_editor_dbmp, c.record})
      brel_clear_bitmap(r->layer[0]);
    for (const auto &mark : c.marks)
      if (mark[0] >= 0) c.record->layer[0]->rows[mark[1]][mark[0]] = 1;
    std::memcpy(kirna_editor.sprite_editor_state, c.sprite, sizeof c.sprite);
    std::memcpy(kirna_editor.map_editor_state, c.view, sizeof c.view);
    EXPECT_EQ(selection_active(c.record->layer[0]), c.found);
    // No expected rectangle contains -9, so a corner that the call leaves unwritten fails the
    // checks. The rectangle must be filled in even when the result is 0.
    selection_rect r = {-9, -9, -9, -9};
    EXPECT_EQ(get_selected_area(c.record, &r), c.found);
    EXPECT_EQ(r.x0, c.rect.x0);
    EXPECT_EQ(r.y0, c.rect.y0);
    EXPECT_EQ(r.x1, c.rect.x1);
    EXPECT_EQ(r.y1, c.rect.y1);
  }
}

}  // namespace
