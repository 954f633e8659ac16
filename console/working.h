// The working cart in the machine: installing a cart as the working cart
// (pitem[0], the cart the machine's ROM side reads at reload and at a program
// start), its image with the code tabs' includes flattened, and the bytes that
// reload() and cstore() move between the running machine and other cart
// files.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kirna_cart;

// ---- Installing ---------------------------------------------------------------

// The names a cart file is looked for by, in order: path, then
// inject_kn_extention(path), that + ".png", path + ".png", each once; a name
// too long for the player's paths is left out.
std::vector<std::string> working_cart_names(const char *path);
// Why no name of a cart gave a cart: the file whose refusal ended the
// search (a refused future version), else the first name tried where
// something stands, else the first name tried; and why, in words
// (cart_refusal).
struct working_cart_refusal {
  std::string file;
  std::string why;
};
// Tries the names working_cart_names gives for path, stopping early when a
// future version was refused; installs the first cart read under the name
// that gave it. 0 installed, 1 not (and why in *refusal when given).
int load_working_cart(const char *path, working_cart_refusal *refusal = nullptr);
// The refused file as the name given (on the command line) would put it:
// that name with its last part changed to the file's (the names a cart is
// looked for by differ only there); the file's own path when the name given
// ends in no file name.
std::string refused_cart_shown(const char *given, const std::string &file);
// The file load_working_cart(path) would read the cart from (it reads it, and
// installs nothing): the name that gives a cart, or the one whose refused
// version ends the search; "" when no name gives one.
std::string working_cart_source(const char *path);
// Installs cart as the working cart (pitem[0]), destroying the one before:
// legacy migration, shared sprite/map half, cart hashes, code tabs, file name
// (name, or the sandbox patch path when null), the sandbox patch, editor
// state. NULL does nothing.
void prepare_loaded_cart(kirna_cart *cart, const char *name);

// ---- Images with includes flattened ---------------------------------------------

// Fills image (CART_IMAGE_SIZE bytes). 0 ok; 1 the code does not fit the code
// area (the area stays zero); 2 flatten was asked for and the code holds an
// "#include" line.
int save_kirna_cart_32k_ex(kirna_cart *cart, uint8_t *image, int flatten);
int save_kirna_cart_32k_flattened(kirna_cart *cart, uint8_t *image);
// 0 written; 1 when the image cannot be built ("could not compress code" on
// the console in colour 8) or the file cannot be written.
int save_kirna_cart_rom(kirna_cart *cart, const char *path);
// The cart as a PNG cart (storage/disk.h) replacing the file at path whole.
// 0 written; 1 the file cannot be written (the old one stays as it was); 2
// the image cannot be built ("could not compress code" on the console in
// colour 8). save_kirna_cart_png keeps "#include" lines as they stand.
int save_kirna_cart_png_ex(kirna_cart *cart, const char *path, int flatten);
int save_kirna_cart_png(kirna_cart *cart, const char *path);
int save_kirna_cart_png_flattened(kirna_cart *cart, const char *path);

// ---- Other carts' bytes -----------------------------------------------------------
//
// reload() and cstore() with another cart: bytes are copied between that
// cart file and the running machine. Writes that would change an embedded
// cart or the running cart's own file go to the cart's sandbox patch
// (storage/disk.h), which installing the cart lays over it.

constexpr int KIRNA_CSTORE_FILES = 256;  // distinct files one program may cstore to

// Copies len bytes of the cart file (any format) from src to dest of the
// running machine's memory. 0 read; 1 no cart.
int reload_cart_partial(const char *file, int32_t dest, int32_t src, int32_t len);
// Copies len bytes of the running machine's memory from src into the cart
// file at dest: the file is read (a new empty cart when there is no file,
// with its change mask cleared in patch mode) and written back, as a PNG
// cart when the name holds ".png" or ".rom" (any case), else as a text cart.
// also_working writes the same bytes into the working cart; patch_mode marks
// them in the change mask. 0 written; 2 the file cannot be written, or is
// there but cannot be read as a cart (it is left as it is); 3 too many files.
int cstore_cart_partial(const char *file, int32_t dest, int32_t src, int32_t len, int also_working,
                        int patch_mode);
// Forgets the files written by cstore_cart_partial (at a program start after
// a console command).
void reset_cstore_touched_files();

// ---- Dropped carts ------------------------------------------------------------------

// Keeps a cart dropped on the window as app.dropped_cart (the one kept
// before is destroyed), to be installed by load("@dropped"); says so in the
// status bar.
void keep_dropped_cart(kirna_cart *cart);

// ---- Host names and a debug line ------------------------------------------------------

// The host path of a console file name: root_path + name for a name starting
// with '/', else root_path + current_dir + name, in a shared buffer of
// KIRNA_PATH bytes that the next call overwrites. A path that would not fit
// gives "" (a cut path would name another file).
const char *resolve_to_host_filename(const char *name);
// Prints "channels [LABEL] t:TIME :: A B C D" with the label (right-aligned in
// 20 characters), the engine time in ms and the four channel sfx ids of the
// working cart's pattern 0; nothing without a working cart.
void debug_pattern_dat(const char *label);
