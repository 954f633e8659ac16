// Cart files: the 32 KiB cart image and ROM files, the cart hash, reading a
// cart file of any format, plain ".lua" source, what installing a cart does
// to the cart itself (migration, the shared half, its sandbox patch name),
// and the embedded carts.
//
// Every cart read here is a new kirna_cart owned by the caller; only the
// console's prepare_loaded_cart installs one. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct cbitmap;
struct cbuffer;
struct kirna_cart;

// ---- Cart images ------------------------------------------------------------
//
// Image bytes 0x0000-0x42FF are the cart's ROM bytes exactly as the memory
// map shows them; the code area 0x4300-0x7FFF holds the program text as a
// compressed block or as plain text padded with zero bytes. A ROM file is
// the image itself.

constexpr int32_t CART_IMAGE_SIZE = 0x8000;
constexpr int32_t CART_ROM_SIZE = 0x4300;  // ROM bytes; also where the code area starts
constexpr int CART_HASH_SIZE = 41;         // the hash text and its zero

// Fills image (CART_IMAGE_SIZE bytes) with the cart's ROM bytes and code
// (the cart's own code when null) as a compressed block. 0 ok; 1 the code does
// not fit the code area (the area stays zero).
int save_kirna_cart_32k_text(kirna_cart *cart, uint8_t *image, const char *code);
int save_kirna_cart_32k(kirna_cart *cart, uint8_t *image);
// Fills an existing cart from an image; the version field is left alone.
// 0 ok; 1 the code area holds a corrupt compressed block (the ROM bytes are
// in, the code holds what was decoded before the fault).
int load_kirna_cart_32k(kirna_cart *cart, const uint8_t *image);

// A ROM file from disk: shorter files count as padded with zero bytes,
// bytes past the image are ignored. NULL when the file cannot be read or
// its code block is corrupt. Version 35.
kirna_cart *load_kirna_cart_rom(const char *path);
// Writes a cart image as a ROM file, replacing the file at path whole. 0
// written; 1 when it cannot be written (the old file stays as it was).
int write_cart_image_file(const uint8_t *image, const char *path);

// The cart hash: 40 lower-case hex digits and a zero into out (CART_HASH_SIZE
// bytes), the SHA-1 of the cart's image with the code area holding the SHA-1
// text of the code. A null cart gives forty '0'.
void hash_cart(kirna_cart *cart, char *out);

// Old exchange forms (no caller in the player). The hex form: two-digit
// values two characters apart over the first 17,152 characters, poked into
// ROM addresses 0x0000 on; code empty. The script form: the 32,768 decimal
// numbers after "_cartdat=[" as an image; version 35.
kirna_cart *load_kirna_cart_hex(const char *path);
kirna_cart *load_kirna_cart_js(const char *path);

// ---- PNG carts (storage/png.cpp) -------------------------------------------------
//
// A PNG cart is a 160 x 205 8-bit RGBA picture of a cartridge (the template
// picture, the cart's label at (16, 24), the first two code lines when they
// are comments) whose 32,800 payload bytes sit one a pixel, in row order, in
// the two low bits of its colour bytes: bits 0-1 in blue, 2-3 in green, 4-5
// in red, 6-7 in alpha. The payload is the cart image and a 32-byte trailer:
// the format version, the writer's version 0, 2, 4, its platform character,
// 1, the SHA-1 of the image (binary; all zero is accepted unchecked) and six
// zero bytes. Image editors that keep the low bits may change the picture.

constexpr int32_t PNG_CART_WIDTH = 160;
constexpr int32_t PNG_CART_HEIGHT = 205;
constexpr int32_t PNG_CART_PAYLOAD = 32800;
constexpr int32_t PNG_TRAILER_VERSION = 0x8000;
constexpr int32_t PNG_TRAILER_DIGEST = 0x8006;
constexpr int32_t PNG_CART_FILE_MAX = 16 << 20;  // bytes a PNG cart file may hold
constexpr char KIRNA_PLATFORM_CHAR = 'r';

// Result of the last PNG cart read: 0 none, 1 not a decodable PNG, 2 no file,
// 3 future version refused, 4 corrupted, 5 not 160 x 205. The shell shows it.
extern int32_t cart_load_error;

// Reads a PNG cart from the bytes of a file; sets cart_load_error. The size
// is taken from the header before anything is decoded. A version above the
// current one is refused ("future version: %d" on the console) unless the
// engine's accept_future is set; a digest that does not match the image, or
// a code block that does not decode, is "cartridge data is corrupted". With
// label non-null it receives the label area of the picture in console
// colours (NULL on failure).
kirna_cart *read_kirna_cart_png(const uint8_t *bytes, int32_t length, cbitmap **label);
// The same from an open file, from where it stands to its end (at most
// PNG_CART_FILE_MAX bytes); the cart's label is cut out of its picture.
kirna_cart *load_kirna_cart_png_from_file(cbuffer *file);
// Opens path (disk, else virtual disk) and reads it so.
kirna_cart *load_kirna_cart_png(const char *path);
// 1 when the bytes begin with the PNG signature (n >= 8).
int is_png_data(const uint8_t *bytes, int32_t n);
// A new 128 x 128 label: from a 160 x 205 PNG, its area at (16, 24) as the
// nearest console colours (0-15, 128-143) through the current palette; from
// a text cart, a copy of its label. NULL for anything else.
cbitmap *create_label_from_file(const char *path);

// The PNG file of a cart whose image (CART_IMAGE_SIZE bytes) is built: a new
// guarded block in *png of *length bytes. 0 made; 1 out of memory.
int encode_kirna_cart_png(kirna_cart *cart, const uint8_t *image, uint8_t **png, int32_t *length);
// Encodes and replaces the file at path whole. 0 written; 1 not (the old
// file is left as it was).
int write_kirna_cart_png(kirna_cart *cart, const uint8_t *image, const char *path);
// Draws one caption line in the console font, as the writer does.
void draw_cart_comment(cbitmap *bitmap, const char *text, int32_t x, int32_t y);

// ---- Reading a cart file -----------------------------------------------------

// A cart file of any format: PNG (by content), text cart (by content), ROM
// (".rom" in the name, any case), plain source (".lua"). NULL when none reads,
// and at once for a name of anything but a regular file (a folder, FIFO,
// device or socket), which is never opened.
kirna_cart *load_kirna_cart_any_format(const char *path);
// A cart file the player writes back (the file cstore() writes into, a
// cart's sandbox patch), read as load_kirna_cart_any_format reads one but
// opened once, by brel_fopen_kept: a link on the way is followed only where
// it and every link before it are the running user's own or root's, and
// anything but a regular file is refused. NULL when no cart reads, *reason
// then saying why the file was not opened, or empty when nothing is at
// path or the file opened and holds no cart.
kirna_cart *load_kirna_cart_kept(const char *path, std::string *reason);
// out (BREL_PATH_MAX bytes) := name unchanged when it holds ".kn" (any
// case); else with ".kn" inserted before a ".png" or ".rom" extension, or
// appended; "" when that does not fit BREL_PATH_MAX bytes. Returns out.
char *inject_kn_extention(const char *name, char *out);
// Plain source (UTF-8, or UTF-16/32 after a byte-order mark) as the code of a
// new version-0 cart; NULL when the file cannot be opened, and also when its
// reading would lose program text, so that no part of it runs: past its
// first 131,071 bytes or 65,534 characters once decoded (cart_load_status
// 2), or after a zero byte or unit (cart_load_status 0). Line feeds and
// carriage returns at the file's end, and zeros after the first, are no
// program text: a file that loses only those is read.
kirna_cart *load_kirna_cart_lua(const char *path);

// ---- Installing: what happens to the cart itself -----------------------------
// The one-time migration of carts of old format versions.
void apply_legacy_changes(kirna_cart *cart);
// Brings map rows 32-63 and sprite rows 64-127 into step: the map wins when
// any of its shared cells is non-zero, else the sprite sheet.
void sync_shared_data_on_load(kirna_cart *cart);

// The sandbox patch file of a cart hash: application-data folder + "cstore/"
// + "__" + hash + ".kn", in a shared buffer that the next call overwrites.
const char *get_sandboxed_cstore_filename(const char *hash);

// The compatibility block put in front of the code of the one old cart that
// holds the trigger line (versions up to 4).
extern const char *const KIRNA_LEGACY_TRIGGER;
extern const char *const KIRNA_LEGACY_API;

// ---- Embedded carts and sandbox patches (storage/cross.cpp) -------------------
//
// Writes by cstore() that would change an embedded cart or the running cart's
// own file go to the cart's sandbox patch, whose change mask records the
// bytes written; installing the cart lays the patch over it.

constexpr int KIRNA_EMBEDDED_CARTS = 64;

// out (BREL_PATH_MAX bytes) := application-data folder + "cstore/" + prefix + name.
char *kirna_prefix_with_cstore_path(const char *name, const char *prefix, char *out);

// The embedded carts, mounted at boot as text carts on the virtual disk.
void clear_embedded_carts();
// Records the cart's hash under name and writes it to the virtual disk (at
// most KIRNA_EMBEDDED_CARTS; names of 256 characters or more are refused).
void mount_embedded_cart(kirna_cart *cart, const char *name);
// The hash (40 hex digits) of the first embedded cart named name, or with
// try_extensions also inject_kn_extention(name) or that + ".png"; null when
// there is none.
const char *get_embedded_cart_hash_for_filename(const char *name, int try_extensions);
// The name of the embedded cart with that hash, or null.
const char *get_embedded_cart_filename_for_hash(const char *hash);
