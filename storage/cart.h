// The in-memory cart: code text, sprite sheet, map, sprite flags, sound
// effects, music patterns and label. Its bytes in the cart-image layout are
// in storage/image.h; the mixer plays its sound effects and patterns
// directly, on the audio thread.
#pragma once

#include <cstdint>
#include <string>

struct cbitmap;
struct cundo_stack;

constexpr int KIRNA_CODE_MAX = 65536;       // characters of program text
constexpr int KIRNA_CODE_CAPACITY = 65538;  // bytes of the code buffer
constexpr int KIRNA_SFX = 64;
constexpr int KIRNA_SFX_NOTES = 32;
constexpr int KIRNA_PATTERNS = 64;
constexpr int KIRNA_SPRITE_FLAGS = 256;
constexpr int KIRNA_CHANGE_MASK = 2144;   // one bit per ROM byte 0..17151
constexpr int KIRNA_CART_VERSION = 35;    // format version of current carts
constexpr int KIRNA_SILENT_CHANNEL = 64;  // channel ids from here on play nothing

// One note. The mixer reads each field as one aligned word.
struct sfx_note {
  int32_t pitch;     // 0..63
  int32_t waveform;  // 0..7; with custom set: sfx 0..7 of the same cart as instrument
  int32_t volume;    // 0..7
  int32_t effect;    // 0..7
  int32_t custom;    // 0 or 128
};

struct kirna_sfx {
  int32_t filter_flags;  // the sfx's memory byte 64 without bit 0 (bits 1..7)
  int32_t editor_mode;   // 0 or 1: bit 0 of that byte
  int32_t speed;         // ticks per note
  int32_t loop_start;
  int32_t loop_end;
  sfx_note notes[KIRNA_SFX_NOTES];
};

// Four channel sfx ids: 0..63 plays that sfx, 64 and above is silent.
struct kirna_pattern {
  int32_t channel[4];
};

struct kirna_cart {
  char *code;           // KIRNA_CODE_CAPACITY bytes, zero-terminated console text
  cbitmap *gfx_bitmap;  // 128 x 128 sprite sheet, one colour index per pixel
  // The bitmap the memory map and sprite drawing read as the sprite sheet:
  // gfx_bitmap, or on the machine's ram_cart a display page while 0x5F54 is
  // 0x60. Not owned.
  cbitmap *current_gfx_bitmap;
  cbitmap *map;  // 128 x 64 cells; rows 32-63 mirror sprite rows 64-127
  kirna_sfx sfx[KIRNA_SFX];
  kirna_pattern pattern[KIRNA_PATTERNS];
  int32_t pattern_flags[KIRNA_PATTERNS];  // bit 0 loop start, 1 loop back, 2 stop
  int32_t reserved[4];                    // always 0
  int32_t sprite_flags[KIRNA_SPRITE_FLAGS];
  cbitmap *label;          // 128 x 128 or NULL
  int32_t version;         // format version the cart was read with
  int32_t legacy_applied;  // 1 once the legacy migration ran
  cundo_stack *undo[4];    // 0: sprite-sheet snapshots; 1-3 have no use
  // Bit (a & 7) of byte a >> 3 is set when ROM byte a belongs to the cart.
  uint8_t change_mask[KIRNA_CHANGE_MASK];
};

// The working-cart slots: entry 0 is the working cart, the cart installed in
// the machine whose image the console's ROM side reads (reload, program start).
constexpr int KIRNA_CART_SLOTS = 4;
extern kirna_cart *pitem[KIRNA_CART_SLOTS];
extern int32_t pitems;

// A new empty cart: zero code, cleared sprite sheet and map, sfx speeds 1
// (sfx 0) and 16, every pattern on the silent channels 65-68, the whole change
// mask set, no label, version 0. NULL when memory runs out.
kirna_cart *brel_create_kirna_cart();
// Calls storage_hooks.cart_destroyed (which stops the cart's sounds and
// clears the machine's pointers to it), then frees everything the cart owns
// and the record. NULL does nothing.
void brel_destroy_kirna_cart(kirna_cart *cart);

// ---- Text carts ".kn" ---------------------------------------------------------
//
// A line-oriented UTF-8 file: the header line, "version N", then one section
// per kind of data ("__lua__", "__gfx__", "__label__", "__gff__", "__map__",
// "__sfx__", "__music__", "__change_mask__"). Every line the writer produces
// ends with "\n"; the reader also takes CR and CR LF line ends.

struct cbuffer;

// The first line of a text cart.
extern const char *const KIRNA_CART_HEADER;

// Result of the last text-cart read: 0 read or no header, 1 future version
// refused, 2 code too long (also set by the plain-source reader).
extern int32_t cart_load_status;

// Reads a text cart from an open file (the whole rest of it). NULL when the
// header is missing, the version is newer than this player reads (unless
// cconfig.accept_future; cart_load_status 1) or the code holds more than
// 65,536 characters, or is one line of 65,536 (cart_load_status 2); every
// other fault in the content reads as 0.
// allow_headerless reads a file without the header text on its first line as
// version 35 content.
kirna_cart *brel_load_kirna_cart_from_file(cbuffer *file, int allow_headerless);
// Opens path with mode "r" (disk, else the virtual disk) and reads it.
kirna_cart *brel_load_kirna_cart(const char *path);

// Why a cart file gave no cart, for the messages that say it could not be
// loaded. Each reader of a cart file by its name (text, PNG, ROM, plain
// source, any format) clears the note as it starts; the readers note there
// what they refused in what they read (a later version, too much code,
// damaged data), in words.
void clear_cart_refusal();
void note_cart_refusal(const std::string &why);
// Why the file at path gave no cart, in words: first what stands at the
// name, read from the file system (a standard descriptor closed at start:
// "Bad file descriptor"; nothing there, a folder, not a regular file, no
// read permission, an empty file), then what the last reader noted, else
// otherwise.
std::string cart_refusal(const char *path, const char *otherwise);
// The words for a cart of a format version later than this player reads.
std::string cart_version_refusal(int version);
// Writes the cart as a text cart (no_header 1 leaves out the header line).
// Always 0: write errors are not detected here.
int brel_save_kirna_cart_to_file(kirna_cart *cart, cbuffer *file, int no_header);
// Replaces the file at path whole with the text cart. 1 when it cannot be
// written (no folder, no room): the old file is then left as it was; else 0.
int brel_save_kirna_cart(kirna_cart *cart, const char *path);

// Digits of the text form. int2base32char: the low nibble as '0'..'9',
// 'a'..'f', plus 16 ('g'..'v') for v above 127. base32char2int: '0'..'9',
// 'a'..'v' and 'A'..'V' back to 0..15 and 128..143; other characters 0.
// hexchar2int: '0'..'9' and 'a'..'f'; other characters 0.
int int2base32char(int v);
int base32char2int(int ch);
int hexchar2int(int ch);
// The format version an old code text was most likely written for: 9 when it
// holds "[[" at its start or after a character other than '-'; else 10 when a
// "printh" is followed (after blanks and line breaks) by something other than
// "(" or by an argument list with a comma at its outer level; else 8.
int brel_determine_cart_version(const char *code);
