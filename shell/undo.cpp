// Undo snapshots, the sprite-sheet backup and the sound clipboard.
#include "shell/undo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/audio.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/sdl2.h"
#include "engine/undo.h"
#include "shell/dbmp.h"
#include "storage/bbs_code.h"
#include "storage/cart.h"

namespace {

// The patterns, their flags and the reserved words lie back to back in the
// cart record and travel as one block.
constexpr size_t PATTERN_BLOCK = 1296;
// 5 words make 20 bytes and 32 notes of 20 bytes make 640, so 660 in all. Sfx are compared and
// copied as raw bytes, so a change to the struct also changes what a snapshot holds.
static_assert(sizeof(kirna_sfx) == 660, "an sfx is 5 words and 32 notes of 5 words");
static_assert(sizeof(kirna_cart::sfx) == 42240, "64 sfx");
// Each pattern copy runs from cart->pattern across all three arrays. A member inserted or
// reordered among them would be copied as pattern data, so the build stops here instead.
static_assert(offsetof(kirna_cart, pattern_flags) == offsetof(kirna_cart, pattern) + 1024 &&
                  offsetof(kirna_cart, reserved) == offsetof(kirna_cart, pattern_flags) + 256 &&
                  offsetof(kirna_cart, reserved) + sizeof(kirna_cart::reserved) ==
                      offsetof(kirna_cart, pattern) + PATTERN_BLOCK,
              "patterns, pattern flags and reserved words are one block");

constexpr int32_t LAYER_BYTES = 128 * 128;
constexpr int32_t KIND_MAP = 1, KIND_SPRITES = 0;
constexpr int32_t SHEET_FLAG_BYTES = 256;
constexpr int32_t SILENT_FIRST = KIRNA_SILENT_CHANNEL + 1;  // 65..68: channel c of an empty pattern
constexpr int32_t MESSAGE_MS = 2000;

uint8_t *pattern_block(kirna_cart *cart) { return reinterpret_cast<uint8_t *>(cart->pattern); }
const uint8_t *pattern_block(const kirna_cart *cart) {
  return reinterpret_cast<const uint8_t *>(cart->pattern);
}

// Holds the audio lock for a scope: the mixer reads the carts' sound data.
struct audio_lock {
  audio_lock() { brel_lock_audio(); }
  ~audio_lock() { brel_unlock_audio(); }
  // A copied lock would run the destructor twice and release the audio lock once too often.
  audio_lock(const audio_lock &) = delete;
  audio_lock &operator=(const audio_lock &) = delete;
};

// True only when all n bytes went in. Callers chain these with &&, so the first short write skips
// the rest and the half-made snapshot is destroyed.
bool put(cbuffer *b, const void *bytes, int32_t n) { return brel_fwrite(bytes, 1, n, b) == n; }
bool put_word(cbuffer *b, int32_t v) { return put(b, &v, 4); }

// Layer 0 of an editor record, or zeros when there is no such 128 x 128 layer.
bool put_layer(cbuffer *b, const dbmp *record) {
  const cbitmap *layer = record ? record->layer[0] : nullptr;
  if (!layer || layer->width * layer->height != LAYER_BYTES) return put(b, nullptr, LAYER_BYTES);
  return put(b, layer->pixels, LAYER_BYTES);
}

// A missing layer, or one of another size, is left as it is. The caller steps over the stored
// bytes by a fixed offset either way.
void get_layer(dbmp *record, const uint8_t *from) {
  cbitmap *layer = record ? record->layer[0] : nullptr;
  if (layer && layer->width * layer->height == LAYER_BYTES) std::memcpy(layer->pixels, from, LAYER_BYTES);
}

// The words of a sound or picture snapshot, read from a known offset.
int32_t word_at(const uint8_t *p) {
  int32_t v;
  // The offset follows a run of pixels and need not be a multiple of four, so the word is copied
  // out rather than read through an int32_t pointer.
  std::memcpy(&v, p, 4);
  return v;
}

// Takes no lock itself; backup_audio calls it with the lock held. The sprite flags go too because
// a clipboard cart keeps its counts in the first two of them.
void clear_cart_data(kirna_cart *cart) {
  std::memset(cart->sfx, 0, sizeof cart->sfx);
  std::memset(pattern_block(cart), 0, PATTERN_BLOCK);
  std::memset(cart->sprite_flags, 0, sizeof cart->sprite_flags);
}

// Compares the whole record, so two sfx with equal notes but different leading words count as
// different.
bool same_sfx(const kirna_sfx &a, const kirna_sfx &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Only volume decides: an sfx with pitches or leading words set but every note at volume 0 still
// counts as empty, and do_paste_patterns may overwrite it.
bool empty_sfx(const kirna_sfx &s) {
  return std::all_of(std::begin(s.notes), std::end(s.notes), [](const sfx_note &n) { return n.volume == 0; });
}

void cancel_move() { kirna_editor.move_pending = {0, -1, -1}; }

// first..last held to 0..63; false when nothing is left.
bool sfx_range(int32_t &first, int32_t &last, int32_t most) {
  first = std::max(first, 0);
  last = std::min(last, most - 1);
  // With most 64, 60..70 becomes 60..63, while 70..80 becomes 70..63 and is refused.
  return first <= last;
}

}  // namespace

// ---- Snapshots ---------------------------------------------------------------------

cbuffer *create_undo_sfx64_state(const kirna_cart *cart) {
  if (!cart) return nullptr;
  cbuffer *s = brel_create_buffer(8192);
  if (!s) return nullptr;
  const int32_t *words = kirna_editor.sound_editor_state;
  // The order is fixed by restore_undo_sfx64_state: sfx at 0, the pattern block at 42240, ten
  // editor words at 43536, the view at 43576 and two more editor words at 43580, ending at 43588.
  const bool made = put(s, cart->sfx, int32_t(sizeof cart->sfx)) &&
                    put(s, pattern_block(cart), int32_t(PATTERN_BLOCK)) && put(s, words, 40) &&
                    put_word(s, pstate.current_view) && put(s, words + 10, 8);
  if (!made) {
    brel_destroy_buffer(s);
    return nullptr;
  }
  s->position = 0;
  return s;
}

// Returns 1 when the snapshot was applied and 0 when it was refused. Its length is checked before
// anything is written, so a short snapshot leaves cart and editor untouched.
int32_t restore_undo_sfx64_state(const cbuffer *snapshot, kirna_cart *cart) {
  if (!snapshot || !cart || !snapshot->data || snapshot->length < SFX64_STATE_SIZE) return 0;
  const uint8_t *p = snapshot->data;
  {
    // The lock covers just the two copies into the cart, so the mixer can't read half-replaced
    // sound data; the editor words are copied after it is released.
    audio_lock lock;
    std::memcpy(cart->sfx, p, sizeof cart->sfx);
    std::memcpy(pattern_block(cart), p + sizeof cart->sfx, PATTERN_BLOCK);
  }
  p += sizeof cart->sfx + PATTERN_BLOCK;
  int32_t *words = kirna_editor.sound_editor_state;
  std::memcpy(words, p, 40);
  set_view(word_at(p + 40));
  std::memcpy(words + 10, p + 44, 8);
  return 1;
}

// Writes the pixels, then a section for the working cart's map or sprite sheet, then the extra
// word. NULL for a bitmap that is not 8-bit, is too large or could not be written whole. The
// caller owns the result.
cbuffer *create_undo_bmp_state(const cbitmap *bitmap, int32_t extra) {
  if (!bitmap || bitmap->bpp != 8 || !bitmap->rows) return nullptr;
  // Widened before multiplying so that a large bitmap can't overflow the size test below.
  const int64_t pixels = int64_t(bitmap->width) * bitmap->height;
  if ((pixels + 512) * 2 > ALLOC_LIMIT / 2) return nullptr;
  // A 128 x 128 sheet asks for (16384 + 512) * 2 = 33792 bytes, which covers its pixels, kind
  // word, 256 flags, layer, editor words and extra word.
  cbuffer *s = brel_create_buffer(int32_t((pixels + 512) * 2));
  if (!s) return nullptr;
  bool made = true;
  for (int32_t y = 0; y < bitmap->height && made; y++) made = put(s, bitmap->rows[y], bitmap->width);
  // The section is chosen by pointer, so only bitmaps of the cart in pitem[0] get one. Any other
  // bitmap's snapshot is its pixels and the extra word.
  const kirna_cart *cart = pitem[0];
  if (cart && bitmap == cart->map) {
    made = made && put_word(s, KIND_MAP) && put_layer(s, kirna_editor.map_editor_dbmp) &&
           put(s, kirna_editor.map_editor_state, int32_t(sizeof kirna_editor.map_editor_state));
  } else if (cart && bitmap == cart->gfx_bitmap) {
    made = made && put_word(s, KIND_SPRITES) && put(s, cart->sprite_flags, SHEET_FLAG_BYTES) &&
           put_layer(s, kirna_editor.sprite_editor_dbmp) &&
           put(s, kirna_editor.sprite_editor_state, int32_t(sizeof kirna_editor.sprite_editor_state));
  }
  if (!made || !put_word(s, extra)) {
    brel_destroy_buffer(s);
    return nullptr;
  }
  s->position = 0;
  return s;
}

// Pixels are put back only where the stack's last patch marks a change, so without a patch the
// bitmap keeps its pixels. The section after them is restored whole, whatever the patch says.
void restore_undo_bmp_state(const cbuffer *snapshot, cbitmap *bitmap, const cundo_stack *stack) {
  if (!snapshot || !snapshot->data || !bitmap || bitmap->bpp != 8 || !bitmap->rows) return;
  const uint8_t *s = snapshot->data;
  const int64_t pixels = int64_t(bitmap->width) * bitmap->height;
  // Caps the pixel loop at both the bitmap and the snapshot, so a patch reaching into the section
  // can't index past the last row.
  const int64_t have = std::min<int64_t>(pixels, snapshot->length);

  // The patch: u32 total length, first changed offset, unchanged tail, then
  // from byte 12 one bit per byte from the first changed offset on.
  const cbuffer *patch = stack ? stack->last_patch : nullptr;
  if (patch && patch->data && patch->length >= 12) {
    const uint8_t *p = patch->data;
    const int64_t total = uint32_t(word_at(p)), first = uint32_t(word_at(p + 4)),
                  tail = uint32_t(word_at(p + 8));
    // The patch describes the whole snapshot, not just its pixels. For a 128 x 128 sheet the end
    // is held to 16384 even when the changes run on into the flags or layer.
    const int64_t end = std::min(total - tail, have);
    const int64_t mask_bytes = patch->length - 12;
    for (int64_t i = first; i < end && (i - first) / 8 < mask_bytes; i++) {
      // Bits are counted from the first changed offset, lowest bit first: k = 10 is bit 2 of mask
      // byte 1, at patch byte 13.
      const int64_t k = i - first;
      if (p[12 + k / 8] & (1 << (k % 8))) bitmap->rows[i / bitmap->width][i % bitmap->width] = s[i];
    }
  }

  // The map's or sprite sheet's section, when whole, then the extra word.
  if (snapshot->length < pixels + 4) return;
  const uint8_t *at = s + pixels;
  // Bytes after the kind word. A snapshot without a section has none, so its extra word, read as
  // the kind just below, fails both size tests and restores nothing.
  const int64_t left = snapshot->length - pixels - 4;
  const int32_t kind = word_at(at);
  at += 4;
  if (kind == KIND_MAP && left >= LAYER_BYTES + 16 + 4) {
    get_layer(kirna_editor.map_editor_dbmp, at);
    std::memcpy(kirna_editor.map_editor_state, at + LAYER_BYTES, 16);
  } else if (kind == KIND_SPRITES && left >= SHEET_FLAG_BYTES + LAYER_BYTES + 32 + 4) {
    if (pitem[0]) std::memcpy(pitem[0]->sprite_flags, at, SHEET_FLAG_BYTES);
    get_layer(kirna_editor.sprite_editor_dbmp, at + SHEET_FLAG_BYTES);
    std::memcpy(kirna_editor.sprite_editor_state, at + SHEET_FLAG_BYTES + LAYER_BYTES, 32);
  }
}

// Pushes a snapshot of the working cart's sheet on its undo stack and copies the pixels to the
// sprite editor's layer 2. The snapshot is destroyed here only when it was not pushed.
void backup_gfx() {
  kirna_cart *cart = pitem[0];
  if (!cart || !cart->gfx_bitmap) return;
  cbitmap *sheet = cart->gfx_bitmap;
  cundo_stack *stack = cart->undo[0];
  cbuffer *snapshot = create_undo_bmp_state(sheet, 0);
  if (snapshot && stack) {
    // The pixels, kind, flag bytes and layer; with redo steps kept, a change
    // of the editor words alone is not worth losing them.
    const int32_t compare =
        stack->redo && stack->redo->length > 0 ? (sheet->width * sheet->height + 130) * 2 : -4;
    brel_push_undo_state(snapshot, stack, compare);
  } else {
    brel_destroy_buffer(snapshot);
  }
  // The copy is one block, so it is made only when the sizes match and the sheet has one byte per
  // pixel.
  if (dbmp *record = kirna_editor.sprite_editor_dbmp) {
    cbitmap *backup = record->layer[2];
    if (backup && backup->width == sheet->width && backup->height == sheet->height && sheet->bpp == 8)
      std::memcpy(backup->pixels, sheet->pixels, size_t(sheet->width) * size_t(sheet->height));
  }
  kirna_editor.sheet_backed_up = 1;
}

// ---- Sound data -------------------------------------------------------------------

void backup_audio(const kirna_cart *cart, kirna_cart *copy) {
  if (!cart || !copy || cart == copy) return;
  audio_lock lock;
  clear_cart_data(copy);
  std::memcpy(copy->sfx, cart->sfx, sizeof copy->sfx);
  std::memcpy(pattern_block(copy), pattern_block(cart), PATTERN_BLOCK);
}

// Exchanges rather than copies, so a second call with the same carts undoes the first. Sprite
// flags stay where they are.
void restore_audio(kirna_cart *cart_a, kirna_cart *cart_b) {
  if (!cart_a || !cart_b || cart_a == cart_b) return;
  audio_lock lock;
  std::swap(cart_a->sfx, cart_b->sfx);
  std::swap_ranges(pattern_block(cart_a), pattern_block(cart_a) + PATTERN_BLOCK, pattern_block(cart_b));
}

void backup_sfx() {}

// Rebuilds the notes from the record's layer 2, one row a note with columns octave, note,
// waveform, volume, effect and custom. Notes beyond the layer's height are left alone.
void restore_sfx(kirna_sfx *sfx, dbmp *record) {
  cbitmap *rows = record ? record->layer[2] : nullptr;
  if (!sfx || !rows || rows->bpp != 8 || rows->width < 6) return;
  {
    audio_lock lock;
    for (int32_t r = 0; r < std::min(rows->height, KIRNA_SFX_NOTES); r++) {
      const uint8_t *b = rows->rows[r];
      sfx_note &n = sfx->notes[r];
      // Octave 2 with note 4 gives 28; octave 5 with note 9 would give 69 and is held to 63.
      n.pitch = std::min(b[0] * 12 + b[1] % 12, 63);
      n.waveform = b[2] & 7;
      n.volume = b[3] & 7;
      n.effect = b[4] & 7;
      n.custom = b[5] ? 128 : 0;
    }
  }
  // The rows are cleared once they have been read, so they must be filled again before another
  // call.
  brel_clear_bitmap(rows);
}

// ---- Sound clipboard ---------------------------------------------------------------

void do_copy_sfx(const kirna_sfx *sfx, const dbmp *record) {
  // Layer 0 is the selection: a nonzero cell at row i, column c picks field c of note i.
  const cbitmap *mask = record ? record->layer[0] : nullptr;
  if (!sfx || !mask || mask->bpp != 8) return;
  brel_set_clipboard_text("");
  kirna_editor.clipboard_kind = CLIPBOARD_NOTES;
  cancel_move();
  brel_destroy_bitmap(kirna_editor.note_clipboard);
  // The old bitmap is already destroyed, so the result is stored even when it is NULL;
  // do_paste_sfx then finds no clipboard and returns.
  cbitmap *clip = kirna_editor.note_clipboard =
      brel_create_bitmap(NOTE_CLIPBOARD_COLUMNS, KIRNA_SFX_NOTES, 8);
  if (!clip) return;
  // Marks every field as not copied. Pasting leaves such a field of the target note unchanged.
  std::memset(clip->pixels, NOTE_CLIPBOARD_EMPTY, size_t(NOTE_CLIPBOARD_COLUMNS) * KIRNA_SFX_NOTES);

  int32_t first = -1, rows = 0;
  for (int32_t i = 0; i < std::min(mask->height, KIRNA_SFX_NOTES); i++) {
    const sfx_note &n = sfx->notes[i];
    const int32_t fields[5] = {n.pitch % 12, n.pitch / 12, n.waveform, n.volume, n.effect};
    bool any = false;
    for (int32_t c = 0; c < std::min(mask->width, 5); c++) {
      if (!mask->rows[i][c]) continue;
      if (first < 0) first = i;
      // Rows are kept relative to the first selected one: with notes 5 and 7 selected, 7 lands in
      // row 2 and row 1 stays empty, so the gap survives pasting.
      uint8_t *out = clip->rows[i - first];
      out[c] = uint8_t(fields[c]);
      // The custom mark has no column of its own in the selection; it goes with the waveform,
      // whose meaning it changes.
      if (c == 2) out[5] = uint8_t(n.custom);
      any = true;
    }
    rows += any;
  }
  show_message_2("copied %d notes", MESSAGE_MS, rows, 0);
}

void do_paste_sfx(kirna_sfx *sfx, int32_t ignored, int32_t row) {
  (void)ignored;
  const cbitmap *clip = kirna_editor.note_clipboard;
  if (!sfx || !clip) return;
  int32_t changed = 0;
  {
    audio_lock lock;
    for (int32_t r = 0; r < clip->height; r++) {
      // Summed in 64 bits so that an extreme row can't overflow. Clipboard rows that fall outside
      // the sfx are dropped.
      const int64_t target = int64_t(row) + r;
      if (target < 0 || target >= KIRNA_SFX_NOTES) continue;
      const uint8_t *v = clip->rows[r];
      sfx_note &n = sfx->notes[target];
      const sfx_note before = n;
      // Pitch is split so that note and octave paste separately: pasting only note 7 over pitch 28
      // (octave 2, note 4) gives 31.
      int32_t note = n.pitch % 12, octave = n.pitch / 12;
      if (v[0] != NOTE_CLIPBOARD_EMPTY) note = v[0] % 12;
      if (v[1] != NOTE_CLIPBOARD_EMPTY) octave = v[1];
      n.pitch = std::min(octave * 12 + note, 63);
      if (v[2] != NOTE_CLIPBOARD_EMPTY) n.waveform = v[2] & 7;
      if (v[3] != NOTE_CLIPBOARD_EMPTY) n.volume = v[3] & 7;
      if (v[4] != NOTE_CLIPBOARD_EMPTY) n.effect = v[4] & 7;
      if (v[5] != NOTE_CLIPBOARD_EMPTY) n.custom = v[5] ? 128 : 0;
      // Counts notes that really differ afterwards, so pasting the same notes again reports 0.
      changed += std::memcmp(&before, &n, sizeof n) != 0;
    }
  }
  show_message_2("pasted %d notes", MESSAGE_MS, changed, 0);
}

void do_copy_sfxes(const kirna_cart *cart, kirna_cart *clip, int32_t first, int32_t last, int32_t move) {
  if (!cart || !clip || !sfx_range(first, last, KIRNA_SFX)) return;
  const int32_t n = last - first + 1;
  kirna_editor.clipboard_kind = CLIPBOARD_SFX;
  clear_cart_data(clip);
  std::copy(cart->sfx + first, cart->sfx + last + 1, clip->sfx);
  // The clipboard cart carries its own counts: flag 0 the number of sfx, flag 1 the number of
  // patterns. The paste functions read them back from there.
  clip->sprite_flags[0] = n;
  clip->sprite_flags[1] = 0;
  convert_sfxes_to_bbs_code(clip, n, nullptr, 0);
  if (move) {
    // Only the range is remembered; the cart keeps its sfx until do_paste_sfxes carries out the
    // move.
    kirna_editor.move_pending = {1, first, last};
    show_message_2("marked %d sfx to move", MESSAGE_MS, n, 0);
  } else {
    cancel_move();
    if (first == last) show_message_2("copied sfx %d", MESSAGE_MS, first, 0);
    else show_message_2("copied sfxes %d..%d", MESSAGE_MS, first, last);
  }
}

void do_paste_sfxes(const kirna_cart *clip, kirna_cart *cart, int32_t at) {
  if (!clip || !cart) return;
  const int32_t n = std::clamp(clip->sprite_flags[0], 0, KIRNA_SFX);
  // A move needs the marked sfx in the clipboard: any other copy since
  // the mark has cancelled it.
  const bool move = kirna_editor.move_pending.pending && kirna_editor.clipboard_kind == CLIPBOARD_SFX;
  const int32_t first = kirna_editor.move_pending.first, last = kirna_editor.move_pending.last;
  int32_t pasted = 0;
  {
    audio_lock lock;
    // The old slots are emptied before the new ones are written, since the ranges may overlap:
    // moving 2..4 to 3 clears 2, 3 and 4, then fills 3, 4 and 5. The other order would blank 3 and
    // 4 again.
    if (move)
      for (int32_t i = std::max(first, 0); i < std::min(first + n, KIRNA_SFX); i++)
        cart->sfx[i] = kirna_sfx{};
    for (int32_t k = 0; k < n; k++) {
      const int64_t to = int64_t(at) + k;
      if (to < 0 || to >= KIRNA_SFX) continue;
      cart->sfx[to] = clip->sfx[k];
      pasted++;
    }
    if (move) {
      const int32_t shift = at - first;
      // Moving 2..4 to 10 shifts by 8, so a reference to 3 becomes 11. A reference whose new
      // number would fall outside the limit keeps its old one.
      auto moved = [&](int32_t id, int32_t limit) {
        return id >= first && id <= last && id + shift >= 0 && id + shift < limit;
      };
      // Only the low six bits are the sfx number. The bits above are kept, so a channel value of
      // 64 or more stays at 64 or more.
      for (kirna_pattern &p : cart->pattern)
        for (int32_t &channel : p.channel)
          if (moved(channel & 63, KIRNA_SFX)) channel = (channel & ~63) | ((channel & 63) + shift);
      // A note marked custom names an sfx in its waveform. That field holds 0..7, hence the limit
      // of 8.
      for (kirna_sfx &s : cart->sfx)
        for (sfx_note &note : s.notes)
          if (note.custom && moved(note.waveform, 8)) note.waveform += shift;
    }
  }
  if (!move) {
    show_message_2("pasted %d sfx", MESSAGE_MS, pasted, 0);
    return;
  }
  show_message_2("moved %d sfx", MESSAGE_MS, pasted, 0);
  // The mark serves one paste; the next one is an ordinary copy from the same clipboard.
  kirna_editor.move_pending.pending = 0;
}

void do_copy_patterns(kirna_cart *cart, kirna_cart *clip, int32_t first, int32_t last, int32_t cut) {
  if (!cart || !clip || !sfx_range(first, last, KIRNA_PATTERNS)) return;
  const int32_t n = last - first + 1;
  kirna_editor.clipboard_kind = CLIPBOARD_PATTERNS;
  cancel_move();
  clear_cart_data(clip);
  // All 64 sfx go along, not just those the patterns use, so do_paste_patterns can look up each
  // channel's sound under its original number.
  std::memcpy(clip->sfx, cart->sfx, sizeof clip->sfx);
  for (int32_t k = 0; k < n; k++) {
    clip->pattern[k] = cart->pattern[first + k];
    clip->pattern_flags[k] = cart->pattern_flags[first + k];
  }
  if (cut) {
    // Cutting comes after the clipboard copy, which would otherwise hold the silenced patterns.
    audio_lock lock;
    for (int32_t p = first; p <= last; p++) {
      for (int32_t c = 0; c < 4; c++) cart->pattern[p].channel[c] = SILENT_FIRST + c;
      cart->pattern_flags[p] = 0;
    }
  }
  clip->sprite_flags[0] = KIRNA_SFX;
  clip->sprite_flags[1] = n;
  convert_patterns_to_bbs_code(clip, n, nullptr, 0);
  show_message_2(cut ? "cut %d patterns" : "copied %d patterns", MESSAGE_MS, n, 0);
}

// Pastes patterns from slot at, dropping those past the ends, and makes each channel play the
// sound it had when copied, even if the cart's sfx differ.
void do_paste_patterns(const kirna_cart *clip, kirna_cart *cart, int32_t at) {
  if (!clip || !cart) return;
  const int32_t count = std::clamp(clip->sprite_flags[1], 0, KIRNA_PATTERNS);
  int32_t pasted = 0, added = 0;
  {
    audio_lock lock;
    for (int32_t k = 0; k < count; k++) {
      const int64_t to = int64_t(at) + k;
      if (to < 0 || to >= KIRNA_PATTERNS) continue;
      kirna_pattern &p = cart->pattern[to];
      p = clip->pattern[k];
      cart->pattern_flags[to] = clip->pattern_flags[k];
      pasted++;
      for (int32_t c = 0; c < 4; c++) {
        const int32_t v = p.channel[c];
        // A silent channel names no sfx, and a slot that already holds the same sound needs no new
        // number.
        if (v < 0 || v >= KIRNA_SFX || same_sfx(cart->sfx[v], clip->sfx[v])) continue;
        const kirna_sfx &wanted = clip->sfx[v];
        // An equal sfx is looked for before an empty slot is taken. If the copied sfx 5 also lies
        // at 9, the channel becomes 9. A sound added for one channel is found here by the next, so
        // it is added once.
        const auto equal = std::find_if(std::begin(cart->sfx), std::end(cart->sfx),
                                        [&](const kirna_sfx &s) { return same_sfx(s, wanted); });
        if (equal != std::end(cart->sfx)) {
          p.channel[c] = int32_t(equal - cart->sfx);
          continue;
        }
        const auto empty = std::find_if(std::begin(cart->sfx), std::end(cart->sfx), empty_sfx);
        if (empty != std::end(cart->sfx)) {
          *empty = wanted;
          p.channel[c] = int32_t(empty - cart->sfx);
          added++;
        } else {
          // With no equal sfx and no empty slot, the channel is silenced rather than left to play
          // whatever sound has that number here.
          p.channel[c] = SILENT_FIRST + c;
        }
      }
    }
  }
  show_message_2("pasted %d patterns, added %d sfx", MESSAGE_MS, pasted, added);
}

// ---- Editor hooks -----------------------------------------------------------------

void set_view(int32_t view) { (void)view; }
void set_code_tab(int32_t tab) { (void)tab; }
void move_keyboard_cursor() {}
void draw_code_tab_preview() {}
void invalidate_capacity_cache() {}
void invalidate_ctext_colors() {}
