// Undo snapshots of a cart's sound data and of its sprite sheet and map, the
// sprite-sheet backup taken before a dropped picture is applied, and the
// sound editors' clipboard of notes, sfx and patterns. The editor state they
// read and write is kirna_editor (shell/dbmp.h).
//
// A cart's sfx and patterns are played by the mixer on the audio thread:
// every function here that writes them holds the audio lock while it does.
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;
struct cbuffer;
struct cundo_stack;
struct dbmp;
struct kirna_cart;
struct kirna_sfx;

// ---- Snapshots ---------------------------------------------------------------
// Engine memory buffers of native (little-endian) values, pushed on a
// cundo_stack (engine/undo.h).

// Sound snapshot: the 64 sfx as the cart record holds them (42,240 bytes),
// the patterns, pattern flags and the 4 reserved words (1,296 bytes), words
// 0-9 of sound_editor_state, current_view, words 10-11.
constexpr int32_t SFX64_STATE_SIZE = 42240 + 1296 + 40 + 4 + 8;
// Null for a null cart or when memory runs out.
cbuffer *create_undo_sfx64_state(const kirna_cart *cart);
// Puts a sound snapshot back into the cart (current_view goes to set_view):
// 1; 0 (nothing changed) for a null or short snapshot or a null cart.
int32_t restore_undo_sfx64_state(const cbuffer *snapshot, kirna_cart *cart);

// Picture snapshot of an 8-bit bitmap: its pixels (rows top to bottom); for
// the working cart's map then int32 1, layer 0 of the map editor's record
// (128 x 128) and map_editor_state; for the working cart's sprite sheet int32
// 0, the first 256 bytes of its sprite-flag array, layer 0 of the sprite
// editor's record and sprite_editor_state; finally int32 extra. A missing
// layer is stored as zeros. Null for a bitmap that is not 8-bit or when
// memory runs out.
cbuffer *create_undo_bmp_state(const cbitmap *bitmap, int32_t extra);
// After an undo or redo on stack that returned snapshot: the pixels the
// step's patch (stack->last_patch) marks as changed are set from the
// snapshot, the others are left; then the map's or sprite sheet's section
// is restored when the snapshot holds one whole. A patch or snapshot that
// does not fit the bitmap restores only what lies inside both.
void restore_undo_bmp_state(const cbuffer *snapshot, cbitmap *bitmap, const cundo_stack *stack);

// Before a dropped picture is applied: a snapshot of the working cart's
// sprite sheet onto its sprite-sheet undo stack (undo[0]; a snapshot equal to
// the stack's current one is dropped, comparing all but the editor words and
// extra while the stack can redo, else all but extra), the sheet copied into
// layer 2 of the sprite editor's record (restore_bmp puts it back), and
// sheet_backed_up set.
void backup_gfx();

// ---- Sound data ----------------------------------------------------------------

// copy's sound data and sprite flags := zero, then the cart's sfx, patterns,
// pattern flags and reserved words. copy may be a bare record: only those
// fields are touched.
void backup_audio(const kirna_cart *cart, kirna_cart *copy);
// Swaps the sfx, patterns, pattern flags and reserved words of two carts.
void restore_audio(kirna_cart *cart_a, kirna_cart *cart_b);
// Nothing: no editor view backs up a single sfx here.
void backup_sfx();
// The 32 notes of sfx := the 32 rows of layer 2 of the record (byte 0
// octave, 1 pitch within the octave (mod 12), 2 waveform, 3 volume, 4
// effect, 5 custom-instrument flag); every field is held to its note range
// (pitch 0..63). Then layer 2 is cleared.
void restore_sfx(kirna_sfx *sfx, dbmp *record);

// ---- Sound clipboard ---------------------------------------------------------------
// Each shows what it did as a status message for 2,000 ms. A copy of
// anything but sfx to move cancels a pending move.

// Copies the notes whose cells are selected in layer 0 of the record (column
// 0 pitch within the octave, 1 octave, 2 waveform (with the custom flag),
// 3 volume, 4 effect; row = note) into a new note clipboard, the first
// selected row as row 0; empties the system clipboard. "copied %d notes".
void do_copy_sfx(const kirna_sfx *sfx, const dbmp *record);
// Pastes the note clipboard from note row on (rows past 31 are left out):
// every stored column replaces its field. Nothing without a note clipboard.
// "pasted %d notes" with the notes that changed.
void do_paste_sfx(kirna_sfx *sfx, int32_t ignored, int32_t row);
// Copies sfx first..last (held to 0..63) into the clipboard cart and their
// text form onto the system clipboard; move marks them to be moved by the
// next sfx paste. "marked %d sfx to move", "copied sfxes %d..%d" or "copied
// sfx %d". Nothing for first > last.
void do_copy_sfxes(const kirna_cart *cart, kirna_cart *clip, int32_t first, int32_t last, int32_t move);
// Copies the clipboard's sfx into the cart from sfx at on (those below 64):
// "pasted %d sfx". A pending move of sfx copied into this clipboard first
// zeroes the marked sfx, and afterwards renumbers every pattern channel
// (bits 0-5) and every custom instrument (waveform, only to 0..7) that named
// a marked sfx: "moved %d sfx".
void do_paste_sfxes(const kirna_cart *clip, kirna_cart *cart, int32_t at);
// Copies all 64 sfx and patterns first..last (held to 0..63) into the
// clipboard cart and their song text onto the system clipboard; cut leaves
// the source patterns silent (channels 65-68, flags 0). "cut %d patterns" or
// "copied %d patterns". Nothing for first > last.
void do_copy_patterns(kirna_cart *cart, kirna_cart *clip, int32_t first, int32_t last, int32_t cut);
// Pastes the clipboard's patterns from pattern at on (those below 64). A
// channel's sfx v that differs in the cart from the clipboard's sfx v plays
// instead the first cart sfx equal to the clipboard's, else the first empty
// cart sfx (every note at volume 0), into which the clipboard's is copied;
// when there is none the channel is left silent (65-68, which every cart
// format keeps). "pasted %d patterns, added %d sfx".
void do_paste_patterns(const kirna_cart *clip, kirna_cart *cart, int32_t at);

// ---- Editor hooks ---------------------------------------------------------------
// Where an editor view would react (view and code-tab changes, cart loads);
// the player has none, so each does nothing.

void set_view(int32_t view);
void set_code_tab(int32_t tab);
void move_keyboard_cursor();
void draw_code_tab_preview();
void invalidate_capacity_cache();
void invalidate_ctext_colors();
