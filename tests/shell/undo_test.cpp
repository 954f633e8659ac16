// Undo snapshots of sound, sprite-sheet and map data, the sprite-sheet backup
// taken before a dropped picture is applied, and the sound clipboard with its
// texts and status messages.
#include "shell/undo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/working.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/undo.h"
#include "shell/boot.h"
#include "shell/dbmp.h"
#include "storage/bbs_code.h"
#include "storage/cart.h"
#include "tests/shell/shell_support.h"

namespace {

// The machine member is built before the constructor body runs and destroyed after the destructor
// body ends, so the editor records are created on a ready machine and destroyed while it still
// stands. Keep the records out of a member that would change that order.
struct editor_machine {
  shell_machine machine;
  editor_machine() { create_editor_records(); }
  ~editor_machine() { destroy_editor_records(); }
};

// Returned as a std::string so that EXPECT_EQ compares the text and not two char pointers.
std::string message() { return app.status_message.text; }

// Sound data of every field in its range, different for every seed.
void fill_sound(kirna_cart *cart, uint32_t seed) {
  // A linear congruential generator that advances seed on each call, so equal seeds give equal
  // data. The lowest eight bits are dropped because they repeat after short periods in such a
  // generator.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return int32_t((seed >> 8) % n);
  };
  for (kirna_sfx &s : cart->sfx) {
    // Braced values are evaluated from left to right, which keeps the data repeatable. The notes
    // start as zeros and the next loop fills them; their last field is either 0 or 128.
    s = {next(128) * 2, next(2), next(256), next(32), next(32), {}};
    for (sfx_note &n : s.notes) n = {next(64), next(8), next(8), next(8), next(2) * 128};
  }
  for (int32_t p = 0; p < KIRNA_PATTERNS; p++) {
    // 0 to 127 covers the sfx numbers 0 to 63 both plain and with the silent bit 64 set.
    for (int32_t &c : cart->pattern[p].channel) c = next(128);
    cart->pattern_flags[p] = next(16);
  }
}

// The sfx, patterns, pattern flags and reserved words as bytes.
std::string sound_bytes(const kirna_cart *cart) {
  // The second part starts at the pattern array and runs on for 1296 bytes over the fields behind
  // it, so it depends on the flags and reserved words following the patterns directly in
  // kirna_cart.
  return std::string(reinterpret_cast<const char *>(cart->sfx), sizeof cart->sfx) +
         std::string(reinterpret_cast<const char *>(cart->pattern), 1296);
}

std::string pixels(const cbitmap *b) {
  return std::string(reinterpret_cast<const char *>(b->pixels), size_t(b->width) * size_t(b->height));
}

int32_t word_at(const cbuffer *b, int32_t at) {
  int32_t v;
  // Copied byte by byte because the offset need not be aligned for an int32_t.
  std::memcpy(&v, b->data + at, 4);
  return v;
}

bool same_sfx(const kirna_sfx &a, const kirna_sfx &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Counts by really undoing until the stack gives no more state, so afterwards the stack stands at
// its oldest state.
int32_t undo_steps(cundo_stack *stack) {
  int32_t n = 0;
  while (brel_undo(stack)) n++;
  return n;
}

// ---- Snapshots ---------------------------------------------------------------------

TEST(SoundSnapshot, UndoRestoresTheExactPreviousSoundBytesAndEditorWords) {
  // Two states are pushed, one before and one after the change. Undo must hand back the first and
  // redo the second, byte for byte.
  editor_machine m;
  kirna_cart *cart = pitem[0];
  fill_sound(cart, 1);
  // The values 100 to 111 all differ, so a word restored to the wrong place would show.
  for (int32_t i = 0; i < 12; i++) kirna_editor.sound_editor_state[i] = 100 + i;
  const std::string before = sound_bytes(cart);
  cundo_stack *stack = brel_create_undo_stack();
  cbuffer *first = create_undo_sfx64_state(cart);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->length, SFX64_STATE_SIZE);
  // One sfx is 5 words and 32 notes of 20 bytes, 660 bytes in all, and 64 of them make 42240. The
  // pattern block adds 1296, so the first editor word lies at 43536.
  EXPECT_EQ(word_at(first, 42240 + 1296), 100) << "editor words follow the sound data";
  brel_push_undo_state(first, stack, 0);

  fill_sound(cart, 2);
  cart->sfx[63].notes[31].volume ^= 1;  // a change at the very end too
  for (int32_t &w : kirna_editor.sound_editor_state) w = -1;
  // The changed state has to be pushed as well: undo steps back from the newest recorded state,
  // and redo needs this one to return to. A result of 1 says that a step was recorded.
  ASSERT_EQ(brel_push_undo_state(create_undo_sfx64_state(cart), stack, 0), 1);
  const std::string after = sound_bytes(cart);

  EXPECT_EQ(restore_undo_sfx64_state(brel_undo(stack), cart), 1);
  EXPECT_TRUE(sound_bytes(cart) == before);
  for (int32_t i = 0; i < 12; i++) EXPECT_EQ(kirna_editor.sound_editor_state[i], 100 + i) << i;
  EXPECT_EQ(restore_undo_sfx64_state(brel_redo(stack), cart), 1);
  EXPECT_TRUE(sound_bytes(cart) == after);
  // This stack was made by the test and belongs to no cart, so the test destroys it. Tests that
  // use cart->undo leave that stack alone.
  brel_destroy_undo_stack(stack);
}

// The snapshot holds the data of seed 3 while the cart holds that of seed 4, so even a partly
// copied snapshot would make the final comparison fail. A refused restore returns 0.
TEST(SoundSnapshot, AMissingOrShortSnapshotChangesNothing) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  fill_sound(cart, 3);
  cbuffer *snapshot = create_undo_sfx64_state(cart);
  fill_sound(cart, 4);
  const std::string kept = sound_bytes(cart);
  // One byte less than a full state is already refused; sound data is restored whole or not at
  // all, unlike pictures, which restore what fits.
  snapshot->length = SFX64_STATE_SIZE - 1;
  EXPECT_EQ(restore_undo_sfx64_state(snapshot, cart), 0);
  EXPECT_EQ(restore_undo_sfx64_state(nullptr, cart), 0);
  EXPECT_EQ(restore_undo_sfx64_state(snapshot, nullptr), 0);
  EXPECT_TRUE(sound_bytes(cart) == kept);
  brel_destroy_buffer(snapshot);
}

// A snapshot begins with the pixels and ends with the caller's extra word. Between them the sheet
// and the map have a kind word and their editor data, which makes 33064 bytes for the sheet and
// 24600 for the map; another bitmap has nothing there, so 8 x 4 pixels give 36 bytes.
TEST(PictureSnapshot, SheetAndMapCarryTheirEditorSectionsOthersOnlyExtra) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  cbitmap *plain = brel_create_bitmap(8, 4, 8);
  struct {
    const char *name;
    cbitmap *bitmap;
    int32_t length;
    int32_t kind;  // -1 none
  } const cases[] = {
      {"sprite sheet", cart->gfx_bitmap, 16384 + 4 + 256 + 16384 + 32 + 4, 0},
      {"map", cart->map, 8192 + 4 + 16384 + 16 + 4, 1},
      {"any other bitmap", plain, 32 + 4, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.bitmap->rows[1][2] = 9;
    cbuffer *s = create_undo_bmp_state(c.bitmap, 77);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, c.length);
    // Rows are stored one after another without gaps, so row 1, column 2 is at width + 2: byte 10
    // for the 8 pixel wide bitmap.
    EXPECT_EQ(s->data[c.bitmap->width + 2], 9);
    if (c.kind >= 0) {
      EXPECT_EQ(word_at(s, c.bitmap->width * c.bitmap->height), c.kind);
    }
    // The 77 passed to create_undo_bmp_state is the last word whatever the kind of bitmap.
    EXPECT_EQ(word_at(s, s->length - 4), 77);
    brel_destroy_buffer(s);
  }
  brel_destroy_bitmap(plain);
}

TEST(PictureSnapshot, UndoAndRedoRestoreTheSheetItsFlagsAndTheEditorWords) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  cbitmap *sheet = cart->gfx_bitmap;
  cundo_stack *stack = cart->undo[0];
  // Steps of 7 modulo 16 make neighbouring pixels differ while each value stays a colour from 0 to
  // 15.
  for (int32_t i = 0; i < 128 * 128; i++) sheet->pixels[i] = uint8_t(i * 7 % 16);
  cart->sprite_flags[3] = 0x81;
  kirna_editor.sprite_editor_state[0] = 17;
  kirna_editor.sprite_editor_dbmp->layer[0]->rows[8][8] = 1;
  const std::string before = pixels(sheet);
  brel_push_undo_state(create_undo_bmp_state(sheet, 0), stack, -4);

  brel_rectfill(sheet, 10, 20, 60, 90, 12);
  // The last pixel lies outside the rectangle, so the step also has a change at the very end of
  // the sheet: 16383 * 7 % 16 is 9 and becomes 8.
  sheet->pixels[128 * 128 - 1] ^= 1;
  cart->sprite_flags[3] = 0;
  kirna_editor.sprite_editor_state[0] = 99;
  brel_clear_bitmap(kirna_editor.sprite_editor_dbmp->layer[0]);
  const std::string after = pixels(sheet);
  ASSERT_EQ(brel_push_undo_state(create_undo_bmp_state(sheet, 0), stack, -4), 1);

  // Sprite flags, editor words and the layer 0 mask travel in the same snapshot as the pixels, so
  // one undo brings all of them back together.
  restore_undo_bmp_state(brel_undo(stack), sheet, stack);
  EXPECT_TRUE(pixels(sheet) == before);
  EXPECT_EQ(cart->sprite_flags[3], 0x81);
  EXPECT_EQ(kirna_editor.sprite_editor_state[0], 17);
  EXPECT_EQ(kirna_editor.sprite_editor_dbmp->layer[0]->rows[8][8], 1);
  restore_undo_bmp_state(brel_redo(stack), sheet, stack);
  EXPECT_TRUE(pixels(sheet) == after);
  EXPECT_EQ(cart->sprite_flags[3], 0);
  EXPECT_EQ(kirna_editor.sprite_editor_state[0], 99);
}

TEST(PictureSnapshot, UndoRestoresOnlyThePixelsItsStepTouched) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  cbitmap *map = cart->map;
  cundo_stack *stack = cart->undo[1];
  kirna_editor.map_editor_state[2] = 16;
  brel_push_undo_state(create_undo_bmp_state(map, 0), stack, -4);
  map->rows[5][5] = 33;
  map->rows[60][100] = 34;
  kirna_editor.map_editor_state[2] = 32;
  brel_push_undo_state(create_undo_bmp_state(map, 0), stack, -4);
  // A cell the step never touched, changed behind the stack's back, stays.
  map->rows[30][30] = 35;
  // The stack is passed along with the state because its last_patch says which pixels the step
  // changed. Cell (30, 30) is 0 in both recorded states, so copying the whole state would wipe the
  // 35; the patch leaves it out. The editor word is restored regardless.
  restore_undo_bmp_state(brel_undo(stack), map, stack);
  EXPECT_EQ(map->rows[5][5], 0);
  EXPECT_EQ(map->rows[60][100], 0);
  EXPECT_EQ(map->rows[30][30], 35);
  EXPECT_EQ(kirna_editor.map_editor_state[2], 16);
}

TEST(PictureSnapshot, ADamagedPatchOrSnapshotRestoresOnlyWhatFits) {
  editor_machine m;
  cbitmap *map = pitem[0]->map;
  cundo_stack *stack = brel_create_undo_stack();
  cbuffer *snapshot = create_undo_bmp_state(map, 0);
  snapshot->data[10] = 7;
  snapshot->data[8000] = 8;
  // Every byte marked changed, over a length far past the bitmap and the
  // patch's own mask.
  const uint32_t header[3] = {0x7FFFFFFF, 0, 0};
  // The patch that brel_undo would have left is replaced by a handmade one: a 12-byte header whose
  // first word is the length, then two mask bytes. Those two bytes reach pixel 10 but not pixel
  // 8000, so restoring must stop at the end of the mask and not trust the length.
  brel_clear_buffer(stack->last_patch);
  cbuffer_add_data(stack->last_patch, header, 12);
  for (int i = 0; i < 2; i++) cbuffer_add_uint8(stack->last_patch, 0xFF);
  restore_undo_bmp_state(snapshot, map, stack);
  EXPECT_EQ(map->pixels[10], 7) << "inside the mask";
  EXPECT_EQ(map->pixels[8000], 0) << "past the mask";
  // Now the snapshot is the shorter limit: byte 11 is the last one inside its 12 bytes and byte 14
  // lies beyond. The damaged patch stays in place from above.
  snapshot->length = 12;  // far shorter than the bitmap
  snapshot->data[11] = 6;
  snapshot->data[14] = 6;
  restore_undo_bmp_state(snapshot, map, stack);
  EXPECT_EQ(map->pixels[11], 6) << "inside the snapshot";
  EXPECT_EQ(map->pixels[14], 0) << "past the snapshot";
  // This snapshot was not pushed, so the test destroys it itself.
  brel_destroy_buffer(snapshot);
  brel_destroy_undo_stack(stack);
}

// ---- The sprite-sheet backup ---------------------------------------------------------

TEST(BackupGfx, ADroppedPictureThatReplacedTheSheetIsRestoredFromTheBackup) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  cbitmap *sheet = cart->gfx_bitmap;
  for (int32_t i = 0; i < 128 * 128; i++) sheet->pixels[i] = uint8_t(i / 128 % 16);
  const std::string original = pixels(sheet);
  // One call saves the sheet twice: as a state on the cart's undo stack and as a copy in the
  // sprite editor's dbmp. The two halves below restore the original from each of them.
  backup_gfx();
  EXPECT_EQ(kirna_editor.sheet_backed_up, 1);
  // The dropped picture lands on the sheet.
  for (int32_t y = 0; y < 100; y++)
    for (int32_t x = 0; x < 64; x++) sheet->rows[y][x] = uint8_t((x ^ y) & 15);
  const std::string dropped = pixels(sheet);

  // From the undo stack: the state after the drop is recorded, then undone.
  cundo_stack *stack = cart->undo[0];
  // Without this push the stack would hold no step from the original to the dropped picture, and
  // the undo would have nothing to go back over.
  ASSERT_EQ(brel_push_undo_state(create_undo_bmp_state(sheet, 0), stack, -4), 1);
  restore_undo_bmp_state(brel_undo(stack), sheet, stack);
  EXPECT_TRUE(pixels(sheet) == original);

  // From the backup layer.
  std::memcpy(sheet->pixels, dropped.data(), dropped.size());
  // The undo had already brought the original back, so the dropped picture was copied onto the
  // sheet again first; otherwise this check would pass even if restore_bmp did nothing.
  restore_bmp(sheet, kirna_editor.sprite_editor_dbmp);
  EXPECT_TRUE(pixels(sheet) == original);
}

TEST(BackupGfx, BackupsWithoutAChangeBetweenRecordNoStep) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  backup_gfx();
  backup_gfx();
  // The first backup is only the starting state, and the second equals it and is not recorded.
  // After the pixel changes, the third backup makes one step and the fourth again adds none.
  EXPECT_EQ(undo_steps(cart->undo[0]), 0);
  cart->gfx_bitmap->rows[3][3] = 5;
  backup_gfx();
  backup_gfx();
  EXPECT_EQ(undo_steps(cart->undo[0]), 1);
}

TEST(BackupGfx, InstallingACartOrBootingForgetsTheBackup) {
  editor_machine m;
  backup_gfx();
  prepare_loaded_cart(brel_create_kirna_cart(), "other.kn");
  EXPECT_EQ(kirna_editor.sheet_backed_up, 0);
  // Sets the flag again, so that the check after boot_init does not merely see the 0 left by
  // prepare_loaded_cart.
  backup_gfx();
  boot_init();
  EXPECT_EQ(kirna_editor.sheet_backed_up, 0);
}

// ---- Sound data -----------------------------------------------------------------------

TEST(SoundData, BackupCopiesAndRestoreSwapsTheSoundOfTwoCarts) {
  editor_machine m;
  kirna_cart *a = pitem[0];
  kirna_cart *b = kirna_editor.clipboard_cart;
  fill_sound(a, 5);
  // On the clipboard cart sprite_flags carries counts: the sfx copies put the number of sfx in
  // entry 0. The 9 stands for an old count, which backup_audio must reset.
  b->sprite_flags[0] = 9;
  backup_audio(a, b);
  EXPECT_TRUE(sound_bytes(b) == sound_bytes(a));
  EXPECT_EQ(b->sprite_flags[0], 0);
  const std::string first = sound_bytes(a);
  fill_sound(a, 6);
  const std::string second = sound_bytes(a);
  // Restoring exchanges the two carts' sound instead of copying it, so the sound that was replaced
  // is kept in b.
  restore_audio(a, b);
  EXPECT_TRUE(sound_bytes(a) == first);
  EXPECT_TRUE(sound_bytes(b) == second);
}

TEST(SoundData, RestoreSfxTakesTheNotesFromLayerTwo) {
  editor_machine m;
  dbmp *record = kirna_editor.sfx_dbmp[4];
  cbitmap *rows = record->layer[2];
  // A row of layer 2 is octave, note, waveform, volume, effect and instrument mark. Here 2 * 12 +
  // 5 gives pitch 29, and the mark 1 becomes 128 in the sfx. In row 9 the waveform 9 wraps to 1.
  const uint8_t note0[6] = {2, 5, 3, 6, 1, 1};
  const uint8_t note9[6] = {5, 23, 9, 2, 0, 0};  // octave 5 note 11: held to 63
  std::memcpy(rows->rows[0], note0, 6);
  std::memcpy(rows->rows[9], note9, 6);
  kirna_sfx &sfx = pitem[0]->sfx[4];
  // Fills the sfx with other notes first, so that the zeros expected in note 1 must come from the
  // empty row.
  fill_sound(pitem[0], 7);
  restore_sfx(&sfx, record);
  EXPECT_EQ(sfx.notes[0].pitch, 29);
  EXPECT_EQ(sfx.notes[0].waveform, 3);
  EXPECT_EQ(sfx.notes[0].volume, 6);
  EXPECT_EQ(sfx.notes[0].effect, 1);
  EXPECT_EQ(sfx.notes[0].custom, 128);
  EXPECT_EQ(sfx.notes[9].pitch, 63);
  EXPECT_EQ(sfx.notes[9].waveform, 1);
  EXPECT_EQ(sfx.notes[1].pitch | sfx.notes[1].volume, 0) << "zero rows are zero notes";
  EXPECT_EQ(selection_active(rows), 0);
}

// ---- Sound clipboard ------------------------------------------------------------------

TEST(NoteClipboard, ThreeRowsPastedAtThirtyChangeOnlyTheLastTwo) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  fill_sound(cart, 8);
  kirna_sfx &from = cart->sfx[1];
  from.notes[3] = {40, 6, 1, 2, 128};
  from.notes[4] = {14, 2, 3, 4, 0};
  from.notes[5] = {63, 7, 5, 6, 128};
  cbitmap *mask = kirna_editor.sfx_dbmp[1]->layer[0];
  // Column 0 of the mask selects the note within the octave and column 2 the waveform. Layer 2
  // orders its columns differently, with the octave first.
  for (int32_t row = 3; row <= 5; row++) mask->rows[row][0] = mask->rows[row][2] = 1;
  do_copy_sfx(&from, kirna_editor.sfx_dbmp[1]);
  EXPECT_EQ(message(), "copied 3 notes");
  EXPECT_EQ(kirna_editor.clipboard_kind, CLIPBOARD_NOTES);
  const cbitmap *clip = kirna_editor.note_clipboard;
  ASSERT_NE(clip, nullptr);
  // Pitch 40 is 3 * 12 + 4, so the note is 4. 255 marks a column that was not copied. The
  // instrument mark 128 comes along with the waveform without being selected itself.
  const uint8_t row0[6] = {4, 255, 6, 255, 255, 128};
  EXPECT_EQ(std::memcmp(clip->rows[0], row0, 6), 0);
  EXPECT_EQ(clip->rows[3][0], 255) << "only three rows";

  kirna_sfx &to = cart->sfx[2];
  to.notes[30] = {26, 0, 7, 7, 0};  // octave 2 stays, its note becomes 4 (from pitch 40)
  to.notes[31] = {60, 0, 7, 7, 0};  // octave 5 with note 2 (from pitch 14)
  const kirna_sfx before = to;
  // The third copied row would land on note 32, past the last one, and is dropped. Note 30 goes
  // from 2 * 12 + 2 to 2 * 12 + 4, which is 28; note 31 goes from 60 to 5 * 12 + 2, which is 62.
  do_paste_sfx(&to, 0, 30);
  EXPECT_EQ(message(), "pasted 2 notes");
  for (int32_t i = 0; i < 30; i++) EXPECT_EQ(std::memcmp(&to.notes[i], &before.notes[i], 20), 0) << i;
  EXPECT_EQ(to.notes[30].pitch, 28);
  EXPECT_EQ(to.notes[30].waveform, 6);
  EXPECT_EQ(to.notes[30].custom, 128);
  EXPECT_EQ(to.notes[30].volume, 7) << "not copied";
  EXPECT_EQ(to.notes[31].pitch, 62);
  EXPECT_EQ(to.notes[31].waveform, 2);
  EXPECT_EQ(to.notes[31].custom, 0);

  // The message counts notes that really changed, not rows that were visited.
  do_paste_sfx(&to, 0, 30);
  EXPECT_EQ(message(), "pasted 0 notes") << "nothing changes a second time";
}

TEST(NoteClipboard, PastedPitchesStayInRangeAndNothingPastesWithoutAClipboard) {
  editor_machine m;
  kirna_sfx &sfx = pitem[0]->sfx[0];
  sfx.notes[0].pitch = 60;
  // Cleared so that the next check can tell a paste that says nothing from an old message.
  app.status_message.text[0] = 0;
  do_paste_sfx(&sfx, 0, 0);
  EXPECT_EQ(message(), "");
  sfx.notes[0].pitch = 11;  // note 11
  kirna_editor.sfx_dbmp[0]->layer[0]->rows[0][0] = 1;
  do_copy_sfx(&sfx, kirna_editor.sfx_dbmp[0]);
  sfx.notes[0].pitch = 60;  // octave 5: 5 * 12 + 11 is past the highest pitch
  do_paste_sfx(&sfx, 0, 0);
  EXPECT_EQ(sfx.notes[0].pitch, 63);
  // Start rows outside 0 to 31 are allowed: the single copied row would fall on note -1 here and
  // on note 40 below, and both are skipped.
  do_paste_sfx(&sfx, 0, -1);  // row 0 of the clipboard lands before the first note
  do_paste_sfx(&sfx, 0, 40);
  EXPECT_EQ(message(), "pasted 0 notes");
}

TEST(SfxClipboard, CopiesAndPastesWithTheirMessagesAndText) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  kirna_cart *clip = kirna_editor.clipboard_cart;
  fill_sound(cart, 9);
  // Both ends of the range count, so 10 to 12 is three sfx, stored from slot 0 of the clipboard
  // cart. The last argument chooses between a copy (0) and a move (1).
  do_copy_sfxes(cart, clip, 10, 12, 0);
  EXPECT_EQ(message(), "copied sfxes 10..12");
  EXPECT_EQ(kirna_editor.clipboard_kind, CLIPBOARD_SFX);
  EXPECT_EQ(clip->sprite_flags[0], 3);
  std::vector<char> text(BBS_CODE_MAX);
  convert_sfxes_to_bbs_code(clip, clip->sprite_flags[0], text.data(), 0);
  kirna_cart *read = convert_bbs_code_to_song(text.data());
  ASSERT_NE(read, nullptr);
  for (int32_t k = 0; k < 3; k++) EXPECT_TRUE(same_sfx(read->sfx[k], cart->sfx[10 + k])) << k;
  brel_destroy_kirna_cart(read);

  kirna_cart *target = brel_create_kirna_cart();
  const kirna_sfx untouched = target->sfx[61];
  // Slots 62 and 63 take the first two sfx; the third would need slot 64 and is left out of both
  // the cart and the message.
  do_paste_sfxes(clip, target, 62);
  EXPECT_EQ(message(), "pasted 2 sfx");
  EXPECT_TRUE(same_sfx(target->sfx[62], cart->sfx[10]));
  EXPECT_TRUE(same_sfx(target->sfx[63], cart->sfx[11]));
  EXPECT_TRUE(same_sfx(target->sfx[61], untouched));
  brel_destroy_kirna_cart(target);

  do_copy_sfxes(cart, clip, 7, 7, 0);
  EXPECT_EQ(message(), "copied sfx 7");
  app.status_message.text[0] = 0;
  do_copy_sfxes(cart, clip, 9, 8, 0);
  EXPECT_EQ(message(), "") << "an empty range copies nothing";
  // The refused range left the clipboard as it was, with the count of the single sfx 7.
  EXPECT_EQ(clip->sprite_flags[0], 1);
}

TEST(SfxClipboard, AMoveClearsTheSourceAndRenumbersChannelsAndInstruments) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  kirna_cart *clip = kirna_editor.clipboard_cart;
  fill_sound(cart, 10);
  // Clears the random instrument marks, so that just the notes marked below can be renumbered.
  for (kirna_sfx &s : cart->sfx)
    for (sfx_note &n : s.notes) n.custom = 0;
  cart->pattern[0] = {{10, 11 | 64, 12, 13}};  // 75: sfx 11 on a silent channel
  cart->pattern[1] = {{9, 66, 67, 68}};
  cart->sfx[40].notes[0] = {1, 2, 3, 0, 128};  // instrument 2: moves to 5
  cart->sfx[40].notes[1] = {1, 3, 3, 0, 128};  // instrument 3: moves to 6
  cart->sfx[40].notes[2] = {1, 2, 3, 0, 0};    // waveform 2, no instrument
  cart->sfx[41].notes[0] = {1, 4, 3, 0, 128};  // instrument 4: not marked
  const std::vector<kirna_sfx> moved = {cart->sfx[10], cart->sfx[11], cart->sfx[12]};

  // Marking changes nothing in the cart yet; the sources are cleared and the references renumbered
  // by the paste.
  do_copy_sfxes(cart, clip, 10, 12, 1);
  EXPECT_EQ(message(), "marked 3 sfx to move");
  do_paste_sfxes(clip, cart, 20);
  EXPECT_EQ(message(), "moved 3 sfx");
  for (int32_t k = 0; k < 3; k++) {
    EXPECT_TRUE(same_sfx(cart->sfx[20 + k], moved[k])) << k;
    EXPECT_TRUE(same_sfx(cart->sfx[10 + k], kirna_sfx{})) << k;
  }
  // Sfx 10 to 12 moved up by 10, and the silent bit is kept: 11 | 64 becomes 21 | 64. Sfx 13 and
  // those of the second pattern are outside the moved range.
  const int32_t want0[4] = {20, 21 | 64, 22, 13};
  const int32_t want1[4] = {9, 66, 67, 68};
  EXPECT_EQ(std::memcmp(cart->pattern[0].channel, want0, 16), 0);
  EXPECT_EQ(std::memcmp(cart->pattern[1].channel, want1, 16), 0);
  EXPECT_EQ(kirna_editor.move_pending.pending, 0);

  // Instruments: sfx 2..3 to 5, then 5..6 to 7, where 6 would become 8.
  do_copy_sfxes(cart, clip, 2, 3, 1);
  // With the mark 128 a note's waveform is the number of an sfx from 0 to 7 used as instrument, so
  // it follows the move: 2 becomes 5 and 3 becomes 6. Without the mark, 2 is a plain waveform and
  // stays.
  do_paste_sfxes(clip, cart, 5);
  EXPECT_EQ(cart->sfx[40].notes[0].waveform, 5);
  EXPECT_EQ(cart->sfx[40].notes[1].waveform, 6);
  EXPECT_EQ(cart->sfx[40].notes[2].waveform, 2);
  EXPECT_EQ(cart->sfx[41].notes[0].waveform, 4);
  do_copy_sfxes(cart, clip, 5, 6, 1);
  do_paste_sfxes(clip, cart, 7);
  EXPECT_EQ(cart->sfx[40].notes[0].waveform, 7);
  EXPECT_EQ(cart->sfx[40].notes[1].waveform, 6) << "no instrument 8";
}

TEST(SfxClipboard, AnyOtherCopyCancelsAPendingMove) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  kirna_cart *clip = kirna_editor.clipboard_cart;
  fill_sound(cart, 11);
  cart->pattern[0] = {{10, 11, 12, 13}};
  const kirna_sfx marked = cart->sfx[10];
  do_copy_sfxes(cart, clip, 10, 12, 1);
  // Puts all 64 sfx on the clipboard and drops the pending move. If the move survived, the paste
  // below would clear sfx 10 and renumber the pattern.
  do_copy_patterns(cart, clip, 0, 0, 0);
  do_paste_sfxes(clip, cart, 20);
  EXPECT_EQ(message(), "pasted 44 sfx") << "the pattern copy's 64 sfx, from 20 on";
  EXPECT_TRUE(same_sfx(cart->sfx[10], marked)) << "not cleared";
  EXPECT_EQ(cart->pattern[0].channel[0], 10) << "not renumbered";
}

TEST(PatternClipboard, CopyAndCutWithMessagesAndSongText) {
  editor_machine m;
  kirna_cart *cart = pitem[0];
  kirna_cart *clip = kirna_editor.clipboard_cart;
  fill_sound(cart, 12);
  cart->pattern[2] = {{1, 2, 70, 3}};
  cart->pattern_flags[2] = 1;
  cart->pattern[3] = {{4, 65, 66, 67}};
  do_copy_patterns(cart, clip, 2, 3, 0);
  EXPECT_EQ(message(), "copied 2 patterns");
  EXPECT_EQ(kirna_editor.clipboard_kind, CLIPBOARD_PATTERNS);
  // For copied patterns entry 0 is the count of sfx and entry 1 the count of patterns.
  EXPECT_EQ(clip->sprite_flags[0], 64);
  EXPECT_EQ(clip->sprite_flags[1], 2);
  std::vector<char> text(BBS_CODE_MAX);
  convert_patterns_to_bbs_code(clip, 2, text.data(), 0);
  kirna_cart *read = convert_bbs_code_to_song(text.data());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::memcmp(read->pattern[0].channel, cart->pattern[2].channel, 16), 0);
  EXPECT_EQ(read->pattern_flags[0], 1);
  // These are the sfx on the sounding channels of both patterns; 70, 65, 66 and 67 have the silent
  // bit.
  for (int32_t id : {1, 2, 3, 4}) EXPECT_TRUE(same_sfx(read->sfx[id], cart->sfx[id])) << id;
  brel_destroy_kirna_cart(read);

  do_copy_patterns(cart, clip, 2, 3, 1);
  EXPECT_EQ(message(), "cut 2 patterns");
  // The clipboard must hold the pattern as it was before the cut emptied it.
  EXPECT_EQ(clip->pattern[0].channel[0], 1);
  for (int32_t p : {2, 3}) {
    // An emptied pattern holds channel number plus 64, counted from 1, and not zeros, since 0
    // would play sfx 0.
    const int32_t silent[4] = {65, 66, 67, 68};
    EXPECT_EQ(std::memcmp(cart->pattern[p].channel, silent, 16), 0) << p;
    EXPECT_EQ(cart->pattern_flags[p], 0);
  }
}

TEST(PatternClipboard, PastedChannelsFindTheirSfxAddItOrFallSilent) {
  editor_machine m;
  kirna_cart *source = pitem[0];
  kirna_cart *clip = kirna_editor.clipboard_cart;
  fill_sound(source, 13);
  for (kirna_sfx &s : source->sfx) s.notes[0].volume = 5;  // no empty sfx
  source->pattern[0] = {{3, 4, 5, 64}};
  source->pattern_flags[0] = 2;
  do_copy_patterns(source, clip, 0, 0, 0);

  // Each sounding channel first looks for an equal sfx in the target, then takes an empty one, and
  // falls silent when neither exists. A silent channel, 64 here, is pasted as it is.
  struct {
    const char *name;
    int32_t empty_from;  // the target's sfx from here on are empty (64: none)
    bool same_3;         // the target's sfx 3 equals the source's
    int32_t copy_4_at;   // the target holds the source's sfx 4 there (-1: nowhere)
    int32_t channels[4];
    int32_t added;
  } const cases[] = {
      {"every sfx already there", 64, true, 4, {3, 4, 5, 64}, 0},
      {"sfx 4 found elsewhere", 64, true, 50, {3, 50, 67, 64}, 0},
      {"sfx 4 and 5 added to empty ones", 60, true, -1, {3, 60, 61, 64}, 2},
      {"no empty sfx left", 64, false, -1, {65, 66, 67, 64}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kirna_cart *target = brel_create_kirna_cart();
    fill_sound(target, 14);
    // An sfx counts as empty when every note has volume 0, whatever its other fields hold. The
    // rest get volume 6 in note 0, where the source has 5, so none matches by chance.
    for (int32_t i = 0; i < KIRNA_SFX; i++)
      if (i >= c.empty_from)
        for (sfx_note &n : target->sfx[i].notes) n.volume = 0;
      else target->sfx[i].notes[0].volume = 6;  // differs from every source sfx
    // Has to come after the loop above, which would otherwise alter the copied sfx and spoil the
    // match.
    if (c.same_3) target->sfx[3] = source->sfx[3];
    if (c.copy_4_at >= 0) target->sfx[c.copy_4_at] = source->sfx[4];
    if (c.copy_4_at == 4) target->sfx[5] = source->sfx[5];
    do_paste_patterns(clip, target, 7);
    EXPECT_EQ(message(), "pasted 1 patterns, added " + std::to_string(c.added) + " sfx");
    EXPECT_EQ(std::memcmp(target->pattern[7].channel, c.channels, 16), 0)
        << target->pattern[7].channel[0] << " " << target->pattern[7].channel[1] << " "
        << target->pattern[7].channel[2] << " " << target->pattern[7].channel[3];
    EXPECT_EQ(target->pattern_flags[7], 2);
    // Checks the contents behind each number as well: a channel that still sounds must point to an
    // sfx equal to the source's 3, 4 or 5.
    for (int32_t c2 = 0; c2 < 3; c2++) {
      const int32_t id = target->pattern[7].channel[c2];
      if (id < 64) {
        EXPECT_TRUE(same_sfx(target->sfx[id], source->sfx[3 + c2])) << "channel " << c2;
      }
    }
    brel_destroy_kirna_cart(target);
  }

  // With a pattern count of 0 the paste has nothing to do but still reports it.
  clip->sprite_flags[1] = 0;
  do_paste_patterns(clip, pitem[0], 0);
  EXPECT_EQ(message(), "pasted 0 patterns, added 0 sfx");
}

}  // namespace
