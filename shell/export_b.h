// The exporter: the working cart and up to 15 further carts made into
// stand-alone games for four platforms. It builds a data pod in the layout
// the player reads at start, copies the player executables out of the
// runtimes pod (item 7 of data.pod), gives each copy the game's name and
// icon, and packs each platform folder into a zip archive. Also the icon
// with its drop shadow and the files made from it: the macOS icon file, the
// icon pixels inside the Windows executable and the bundle's Info.plist.
//
// Every name that reaches a path (the output name, further carts, the extra
// file, the items of the runtimes pod) stays inside its folder: a name with
// an absolute path or a ".." or "~" component is refused.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct cbitmap;
struct cbuffer;
struct cpalette;
struct cpod;
struct kirna_cart;

// ---- Parameters ---------------------------------------------------------------

constexpr int EXPORT_NAME_SLOTS = 32;
constexpr int EXPORT_NAMES_KEPT = 31;  // further names are ignored
constexpr int EXPORT_CARTS_MAX = 16;   // the output name counts as the working cart
constexpr int EXPORT_NAME_SIZE = 1024;
constexpr int EXPORT_TEXT_SIZE = 128;

struct export_parameters {
  int32_t name_count;  // 0..EXPORT_NAMES_KEPT
  // name[0] is the output name, name[1..] further carts, in the order given
  char name[EXPORT_NAME_SLOTS][EXPORT_NAME_SIZE];
  // The value of each one-letter option by its character code: -1 when not
  // given (codes 0-254; 255 stays 0); 1 for the flags f, j and w.
  int32_t option[256];
  char p_text[EXPORT_TEXT_SIZE];  // the text of -p (127 characters kept)
  char e_text[EXPORT_TEXT_SIZE];  // the text of -e: the extra file
};

// The parameters of the export in progress.
extern export_parameters param_list0;

// Reads the words of text, split at blanks and commas, into param_list0: a
// word "-x" with x in a..z is an option (f, j and w are flags, every other
// letter takes the next word as its value, read as a whole number, 0 when it
// is none; the values of p and e are also kept as text); any other word is a
// file name. NULL after printing "bad argument" for an option that is no
// letter or lacks its value, or for a name or extra file that would leave
// its folder or not fit its field (cut, it would name another file).
export_parameters *extract_parameters(const char *text);

// ---- Exporting ----------------------------------------------------------------

// The export command: "OUTPUT [options] [CART...]". Prints its progress and
// any failure on the console and ends with "ok" once every file was written.
// Returns 0 exported; 1 nothing or not everything exported.
int export_bin(const char *arguments);
// The data pod of an exported game (every item an in-memory file): 0 the boot
// cart as a text cart, 1 the graphics pod gfx, 2 the system font, 3 the
// working cart as a 32 KiB cart image, 4.. each further cart, named by their
// file names. NULL after printing the reason.
cpod *generate_dat_file(const export_parameters *parameters, cpod *gfx);
// Sizes the in-memory file to 32,768 bytes and fills it with the cart's
// image, includes flattened. 0 ok; 1 the code does not fit; 2 an include
// could not be flattened.
int save_cart_to_file_as_32k_flattened_block(kirna_cart *cart, cbuffer *file);
// Replaces the file at path with the in-memory file's bytes, or with the
// five bytes "empty" when file is NULL. 0 written; 1 not, after printing
// "could not write %s" with path's file name and extension.
int save_binary_file(const char *path, cbuffer *file);
// Writes the framework tree held in item (a pod file of in-memory files,
// each named with a two-character prefix) below folder (ending in '/'):
// into folder itself (leaving out "_CodeSignature"), "Versions/A/" and
// "Versions/Current/". An empty item is a folder; files above 1 MiB get
// mode 0755. Returns the number of files that could not be written.
int save_osx_framework(const char *folder, cbuffer *item);
// Copies root_path + current_dir + name into folder under its own file name;
// nothing for an empty name or a file that cannot be read. 0 copied or
// nothing to copy; 1 not written.
int save_extras(const char *folder, const char *name);
// Writes the zip archive of folder's tree afresh (an existing archive is
// replaced), every entry named prefix + its path below folder; names that
// begin with '.' and anything that is neither a file nor a folder (links
// included) are left out. Entries are deflated at level 9 and carry Unix
// attributes and a made-by word of 0x031E: 0100775 for files whose name has
// no '.' or holds ".exe", 0100644 for other files, 0775 with the directory
// bit 0x10 for folders. Returns the number of faults: files that could not
// be read ("** export error: couldn't read: %s" on standard output), and 1
// when the archive could not be written ("could not write %s").
int generate_zip_file(const char *zip_path, const char *folder, const char *prefix);
// Presents the console screen and runs one engine event pass, so that
// progress lines appear while an export runs; nothing when headless.
void show_kirna_screen();

// ---- Icon and bundle files ----------------------------------------------------

constexpr int32_t EXPORT_ICON_SIZE = 128;
constexpr int32_t ICNS_FILE_SIZE = 65948;
constexpr int32_t WINDOWS_ICON_MARKER_OFFSET = 14632;  // of the marker in the pixel block
constexpr int32_t WINDOWS_ICON_BLOCK = 65536;          // bytes of the pixel block

// Draws the game's icon into icon (128 x 128, 32-bit, cleared first): from
// the cart's label, or with -i n and -s s of 1 or more from the s x s sprites
// at sprite n (a larger block than 16 x 16 counts as 16 x 16). -c names the
// colour shown transparent. palette gives the colours (256 RGB triples).
void build_export_icon(cbitmap *icon, const kirna_cart *cart, const export_parameters *parameters,
                       const cpalette *palette);
// Adds the drop shadow in place: every transparent pixel gets alpha
// 80 x (weight of opaque pixels around it) / (total weight), the silhouette
// blurred and moved 2 pixels right and down.
void generate_shadow(cbitmap *icon);
// The icns file of a 128 x 128 icon: 0 written; 1 not.
int save_icns(const cbitmap *icon, const char *path);
// The icns bytes (ICNS_FILE_SIZE) of a 128 x 128 icon into out.
void build_icns(const cbitmap *icon, uint8_t *out);
// Overwrites the icon pixels inside the in-memory Windows executable, found
// by their marker. 0 done; 1 no marker or no room for the block (the file is
// left as it was).
int inject_windows_icon(const cbitmap *icon, cbuffer *executable);
// The Info.plist text of a game (the name escaped for XML).
std::string plist_text(const char *name);
// Writes the Info.plist: 0 written; 1 not.
int create_plist_file(const char *path, const char *name);
