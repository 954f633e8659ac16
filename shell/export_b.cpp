// The exporter: parameters, the exported game's data pod, the platform
// folders with the player executables of the runtimes pod, the zip archives,
// and the icon with the files made from it (icns, the Windows executable's
// icon pixels, Info.plist).
#include "shell/export_b.h"

#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/app.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/check.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/pod_chunk.h"
#include "engine/str.h"
#include "engine/video.h"
#include "shell/start.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/hooks.h"

export_parameters param_list0;

namespace {

// Items of data.pod, of its graphics pod and of the runtimes pod.
constexpr int POD_RUNTIMES = 7;
constexpr int GFX_PALETTE = 1, GFX_TITLE = 4, GFX_ICON = 6;
enum runtime_item {
  RUNTIME_WINDOWS = 0,
  RUNTIME_WINDOWS_SDL = 1,
  RUNTIME_LINUX = 2,
  RUNTIME_MAC = 3,
  RUNTIME_MAC_FRAMEWORK = 5,
  RUNTIME_RASPI_STATIC = 6,
  RUNTIME_RASPI_DYN = 7,
  RUNTIME_RASPI_64 = 8,
};

constexpr int32_t ZIP_DEPTH_MAX = 32;
constexpr uint16_t ZIP_MADE_BY = 0x031E;  // Unix, version 3.0
constexpr uint32_t ZIP_FILE_MODE = 0100644, ZIP_EXEC_MODE = 0100775, ZIP_DIR_MODE = 0775;
constexpr uint32_t ZIP_DIR_ATTRIBUTE = 0x10;
constexpr mode_t EXEC_MODE = 0775, FRAMEWORK_BINARY_MODE = 0755;
constexpr int32_t FRAMEWORK_BINARY_SIZE = 0x100000;
// A file larger than this is not read into an archive.
constexpr long ZIP_FILE_MAX = 0x40000000;

// ---- Names and paths ----------------------------------------------------------

bool separator(char c) { return c == '/' || c == '\\'; }

// A name that would reach outside the folder it is meant for: an absolute
// path (also "C:"), or a ".." or "~" component (the path resolver climbs up
// at the one and restarts at the home folder at the other).
bool leaves_its_folder(const char *name) {
  if (separator(name[0]) || (name[0] && name[1] == ':')) return true;
  for (const char *part = name;;) {
    const char *end = part;
    while (*end && !separator(*end)) end++;
    const size_t length = size_t(end - part);
    if ((length == 2 && part[0] == '.' && part[1] == '.') || (length == 1 && part[0] == '~')) return true;
    if (!*end) return false;
    part = end + 1;
  }
}

std::string folder_of(const char *path) {
  char folder[BREL_PATH_MAX];
  brel_split_filename(path, folder, nullptr, nullptr);
  return folder;
}

// The name part alone (no folder, no extension).
std::string name_of(const char *path) {
  char name[BREL_PATH_MAX];
  brel_split_filename(path, nullptr, name, nullptr);
  return name;
}

// Name and extension, without the folder; with double_extension ".kn.png"
// stays whole.
std::string file_name_of(const char *path, bool double_extension) {
  char name[BREL_PATH_MAX], extension[BREL_PATH_MAX];
  brel_split_filename_ex(path, nullptr, name, extension, double_extension ? 1 : 0);
  return std::string(name) + extension;
}

std::string resolved(const std::string &path) {
  char out[BREL_PATH_MAX];
  brel_resolve_filename(path.c_str(), out);
  return out;
}

// Creates every folder along path (already existing ones are no error).
void make_folders(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    brel_mkdir(path.substr(0, at).c_str());
  brel_mkdir(path.c_str());
}

void print_col(const std::string &text, int32_t colour) { kirna_print_col(text.c_str(), colour); }

// The faults of the export in progress, counted as they happen: files that
// could not be written or read. Any of them keeps the export from reporting
// success.
int32_t export_faults = 0;

// Prints "could not write %s" with the file name and extension of path.
int could_not_write(const std::string &path) {
  print_col("could not write " + file_name_of(path.c_str(), false), 6);
  export_faults++;
  return 1;
}

// Replaces the file at path whole (a link there is replaced, not followed).
// An executable gets its mode before it is renamed into place, in the
// folder the bytes went to: a mode set by name afterwards could land on a
// file another user swapped in.
int write_file(const std::string &path, const void *bytes, int32_t length, int mode = -1) {
  if (path.size() >= BREL_PATH_MAX || brel_replace_file_mode(path.c_str(), bytes, length, mode) != 0)
    return could_not_write(path);
  return 0;
}

// A binary item written as an executable of the mode.
void write_executable(const std::string &path, cbuffer *file, mode_t mode) {
  if (!file) {
    write_file(path, "empty", 5, int(mode));
    return;
  }
  file->position = 0;
  write_file(path, file->data, file->length, int(mode));
}

// ---- Pods -----------------------------------------------------------------------

cbuffer *pod_file(const cpod *pod, int32_t index) {
  cbuffer *file = static_cast<cbuffer *>(cpod_get_item(pod, index, CPOD_FILE));
  if (file) file->position = 0;
  return file;
}

// A copy of a pod, made by writing it and reading it back; none when the
// copy does not read back whole.
cpod *copy_pod(cpod *pod) {
  cbuffer *buffer = brel_create_buffer(0x10000);
  if (!buffer) return nullptr;
  brel_save_pod_file("", pod, buffer);
  cpod *copy = read_whole_pod(buffer);
  brel_destroy_buffer(buffer);
  return copy;
}

// Puts item into slot index of pod in place of what the slot held (which is
// destroyed); missing slots below it are filled with 1 x 1 bitmaps.
void put_pod_item(cpod *pod, int32_t index, int32_t type, void *item) {
  while (pod->items < index) cpod_add_item(pod, CPOD_BITMAP, brel_create_bitmap(1, 1, 8));
  if (index < pod->items) cpod_delete_item(pod, index);
  [[maybe_unused]] const int32_t slot = cpod_add_item(pod, type, item);
  brel_assert(slot == index);
}

// A new in-memory file holding the bytes, named name (cut to the 63
// characters the name field holds).
cbuffer *named_file(const std::string &name) {
  cbuffer *file = brel_create_buffer(64);
  if (file) std::snprintf(file->name, sizeof file->name, "%s", name.c_str());
  return file;
}

// The icon slot of the graphics pod as a 128 x 128 32-bit bitmap, replaced
// by a new one when it holds anything else.
cbitmap *icon_slot(cpod *gfx) {
  cbitmap *icon = static_cast<cbitmap *>(cpod_get_item(gfx, GFX_ICON, CPOD_BITMAP));
  if (icon && icon->width == EXPORT_ICON_SIZE && icon->height == EXPORT_ICON_SIZE && icon->bpp == 32)
    return icon;
  icon = brel_create_bitmap(EXPORT_ICON_SIZE, EXPORT_ICON_SIZE, 32);
  put_pod_item(gfx, GFX_ICON, CPOD_BITMAP, icon);
  return icon;
}

// The embedded cart title becomes the game name (a NUL-terminated text).
void set_title(cpod *gfx, const std::string &name) {
  cbuffer *title = named_file("");
  brel_fwrite(name.c_str(), 1, int32_t(name.size() + 1), title);
  put_pod_item(gfx, GFX_TITLE, CPOD_FILE, title);
}

const cpalette *palette_of(const cpod *gfx) {
  if (const cpalette *p = static_cast<const cpalette *>(cpod_get_item(gfx, GFX_PALETTE, CPOD_PALETTE)))
    return p;
  return brel_palette;
}

// ---- Zip archives -----------------------------------------------------------------

// A file read whole into a block that libzip frees with free(); NULL when it
// cannot be read.
void *read_for_zip(const std::string &path, zip_uint64_t *length) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  struct stat st;
  void *data = nullptr;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= ZIP_FILE_MAX) {
    const size_t size = size_t(st.st_size);
    data = std::malloc(size ? size : 1);
    if (data && std::fread(data, 1, size, f) != size) {
      std::free(data);
      data = nullptr;
    }
    *length = size;
  }
  std::fclose(f);
  return data;
}

bool marked_executable(const char *name) { return !std::strchr(name, '.') || std::strstr(name, ".exe"); }

void set_unix_attributes(zip_t *archive, zip_int64_t index, uint32_t mode, uint32_t dos) {
  zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16 | dos);
}

// The names of folder in byte order, without those beginning with '.'.
std::vector<std::string> listing(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Adds folder's tree to the archive; files that cannot be read are left out
// and counted.
void add_to_zip_file(zip_t *archive, const std::string &folder, const std::string &prefix, int32_t depth) {
  if (depth > ZIP_DEPTH_MAX) return;
  for (const std::string &name : listing(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    // Links are not followed: nothing outside the folder reaches the archive.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const std::string entry = prefix + name + "/";
      const zip_int64_t index = zip_dir_add(archive, entry.c_str(), ZIP_FL_ENC_UTF_8);
      if (index >= 0) set_unix_attributes(archive, index, ZIP_DIR_MODE, ZIP_DIR_ATTRIBUTE);
      add_to_zip_file(archive, path, entry, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    zip_uint64_t length = 0;
    void *data = read_for_zip(path, &length);
    zip_source_t *source = data ? zip_source_buffer(archive, data, length, 1) : nullptr;
    if (!source) {
      std::free(data);
      std::printf("** export error: couldn't read: %s\n", brel_shown(path).c_str());
      brel_flush_stdout();
      export_faults++;
      continue;
    }
    const std::string entry = prefix + name;
    const zip_int64_t index =
        zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      export_faults++;
      continue;
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    set_unix_attributes(archive, index, marked_executable(name.c_str()) ? ZIP_EXEC_MODE : ZIP_FILE_MODE, 0);
  }
}

uint32_t get_le(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

// Sets the made-by word of every central-directory record of the archive
// to Unix, version 3.0 (the archive library writes its own version). false
// when the archive holds no end record that can be read.
bool set_made_by(std::vector<uint8_t> &zip) {
  // The end record (22 bytes and a comment of at most 65,535) closes the archive.
  const size_t size = zip.size();
  const size_t tail = std::min<size_t>(size, 22 + 65535);
  for (size_t at = size >= 22 ? size - 22 : 0; tail >= 22 && at + tail >= size; at--) {
    if (get_le(&zip[at], 4) == 0x06054b50) {
      const uint32_t directory_size = get_le(&zip[at + 12], 4);
      const uint32_t directory_at = get_le(&zip[at + 16], 4);
      if (directory_at == 0xFFFFFFFF || size_t(directory_at) + directory_size > size) return false;
      uint8_t *directory = zip.data() + directory_at;
      for (size_t p = 0; p + 46 <= directory_size && get_le(&directory[p], 4) == 0x02014b50;
           p += 46 + get_le(&directory[p + 28], 2) + get_le(&directory[p + 30], 2) +
                get_le(&directory[p + 32], 2)) {
        directory[p + 4] = ZIP_MADE_BY & 0xFF;
        directory[p + 5] = ZIP_MADE_BY >> 8;
      }
      return true;
    }
    if (at == 0) break;
  }
  return false;
}

// The bytes an archive library source holds; false when it cannot be read.
bool source_bytes(zip_source_t *source, std::vector<uint8_t> *bytes) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > uint64_t(INT32_MAX) ||
      zip_source_open(source) != 0)
    return false;
  bytes->resize(size_t(st.size));
  const bool read = zip_source_read(source, bytes->data(), st.size) == zip_int64_t(st.size);
  zip_source_close(source);
  return read;
}

// ---- Icon ---------------------------------------------------------------------------

uint32_t pixel32(const cbitmap *b, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t *>(b->rows[y])[x];
}
void set_pixel32(cbitmap *b, int32_t x, int32_t y, uint32_t v) {
  reinterpret_cast<uint32_t *>(b->rows[y])[x] = v;
}

bool is_icon(const cbitmap *icon) {
  return icon && icon->width == EXPORT_ICON_SIZE && icon->height == EXPORT_ICON_SIZE && icon->bpp == 32;
}

void icon_from_label(cbitmap *icon, const cbitmap *label, int32_t transparent, const uint8_t *rgb) {
  if (!label || label->width != EXPORT_ICON_SIZE || label->height != EXPORT_ICON_SIZE || label->bpp != 8)
    return;
  kirna_convert_bitmap(label, icon, rgb);
  for (int32_t y = 0; y < EXPORT_ICON_SIZE; y++)
    for (int32_t x = 0; x < EXPORT_ICON_SIZE; x++) {
      const bool clear = transparent >= 0 && label->rows[y][x] == transparent;
      set_pixel32(icon, x, y, clear ? 0 : pixel32(icon, x, y) | 0xFF000000u);
    }
}

// The area pixel that drawn pixel i of a side-pixel area stretched to drawn
// pixels shows: the same nearest-neighbour steps as brel_stretch_blit, worked
// out per pixel so that no area is made for a huge block.
int64_t stretched_from(int64_t side, int32_t drawn, int32_t i) {
  const int64_t step = (side << 16) / drawn;
  return (step / 2 + i * step) >> 16;
}

void icon_from_sprites(cbitmap *icon, const cbitmap *sheet, int32_t sprite, int32_t blocks,
                       int32_t transparent, const uint8_t *rgb) {
  if (!sheet || sheet->bpp != 8 || blocks < 1) return;
  const int64_t side = 8 * int64_t{blocks};
  int32_t margin = 8, drawn = 112;
  if (blocks == 3 || blocks == 5) margin = 4, drawn = 120;
  if (blocks == 4) margin = 0, drawn = 128;

  cbitmap *colours = brel_create_bitmap(EXPORT_ICON_SIZE, EXPORT_ICON_SIZE, 8);
  if (!colours) return;
  // Sprite n sits at column n mod 16, row n div 16 of the sheet; the block's
  // pixels beyond the sheet are colour 0.
  const int64_t left = 8 * int64_t{sprite & 15}, top = 8 * int64_t{sprite >> 4};
  for (int32_t j = 0; j < drawn; j++) {
    const int64_t y = top + stretched_from(side, drawn, j);
    for (int32_t i = 0; i < drawn; i++) {
      const int64_t x = left + stretched_from(side, drawn, i);
      const bool on_sheet = x >= 0 && y >= 0 && x < sheet->width && y < sheet->height;
      colours->rows[margin + j][margin + i] = on_sheet ? sheet->rows[y][x] : 0;
    }
  }
  kirna_convert_bitmap(colours, icon, rgb);
  // The mask picks the same area pixels, so it is the drawn square less colour t.
  for (int32_t y = 0; y < EXPORT_ICON_SIZE; y++)
    for (int32_t x = 0; x < EXPORT_ICON_SIZE; x++) {
      const bool drawn_here = x >= margin && y >= margin && x < margin + drawn && y < margin + drawn;
      const bool opaque = drawn_here && colours->rows[y][x] != transparent;
      set_pixel32(icon, x, y, opaque ? pixel32(icon, x, y) | 0xFF000000u : 0);
    }
  brel_destroy_bitmap(colours);
}

void put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

const char *xml_escape(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
  }
}

// ---- Platform folders ----------------------------------------------------------------

struct export_job {
  std::string game;    // the game name
  std::string folder;  // the export folder, ".bin" included
  cpod *runtimes;
  cbitmap *icon;
  const uint8_t *data_pod;  // the exported data pod's bytes
  int32_t data_pod_length;
  const char *extra;  // the -e file, or ""
};

// Starts a platform folder: created, its path from the export folder's name
// on printed, the extra file and the data pod written into data_folder.
void begin_platform(const export_job &job, const std::string &folder, const std::string &data_folder) {
  make_folders(folder);
  print_col(job.game + ".bin" + folder.substr(job.folder.size()), 14);
  show_kirna_screen();
  if (job.extra[0]) save_extras(folder.c_str(), job.extra);
  write_file(data_folder + "/data.pod", job.data_pod, job.data_pod_length);
}

// A player executable of the runtimes pod, written and marked executable.
void write_player(const export_job &job, int item, const std::string &path) {
  write_executable(path, pod_file(job.runtimes, item), EXEC_MODE);
}

// Encoded in memory and written whole, as every file of the export.
void write_png_icon(const export_job &job, const std::string &path) {
  if (path.size() >= BREL_PATH_MAX || brel_replace_png(path.c_str(), job.icon) != 0) could_not_write(path);
}

void export_windows(const export_job &job) {
  const std::string folder = job.folder + "/windows";
  begin_platform(job, folder, folder);
  if (cbuffer *exe = pod_file(job.runtimes, RUNTIME_WINDOWS)) inject_windows_icon(job.icon, exe);
  write_player(job, RUNTIME_WINDOWS, folder + "/" + job.game + ".exe");
  save_binary_file((folder + "/SDL2.dll").c_str(), pod_file(job.runtimes, RUNTIME_WINDOWS_SDL));
}

void export_linux(const export_job &job) {
  const std::string folder = job.folder + "/linux";
  begin_platform(job, folder, folder);
  write_player(job, RUNTIME_LINUX, folder + "/" + job.game);
  write_png_icon(job, folder + "/" + job.game + ".png");
}

void export_bundle(const export_job &job) {
  const std::string bundle = job.folder + "/" + job.game + ".app";
  const std::string contents = bundle + "/Contents";
  const std::string framework = contents + "/Frameworks/SDL2.framework";
  make_folders(contents);
  for (const char *sub : {"/MacOS", "/Resources", "/Frameworks"}) brel_mkdir((contents + sub).c_str());
  for (const char *sub : {"", "/Versions", "/Versions/A"}) brel_mkdir((framework + sub).c_str());
  begin_platform(job, bundle, contents + "/MacOS");
  write_player(job, RUNTIME_MAC, contents + "/MacOS/" + job.game);
  const std::string icns = contents + "/Resources/" + job.game + ".icns";
  if (save_icns(job.icon, icns.c_str()) != 0) could_not_write(icns);
  save_osx_framework((framework + "/").c_str(), pod_file(job.runtimes, RUNTIME_MAC_FRAMEWORK));
  const std::string plist = contents + "/Info.plist";
  if (create_plist_file(plist.c_str(), job.game.c_str()) != 0) could_not_write(plist);
}

void export_raspi(const export_job &job) {
  const std::string folder = job.folder + "/raspi";
  begin_platform(job, folder, folder);
  write_player(job, RUNTIME_RASPI_STATIC, folder + "/" + job.game);
  write_player(job, RUNTIME_RASPI_DYN, folder + "/" + job.game + "_dyn");
  write_player(job, RUNTIME_RASPI_64, folder + "/" + job.game + "_64");
  write_png_icon(job, folder + "/" + job.game + ".png");
}

void export_archives(const export_job &job) {
  const struct {
    const char *archive, *folder, *prefix;
  } archives[] = {
      {"_windows.zip", "windows", "_windows/"},
      {"_linux.zip", "linux", "_linux/"},
      {"_osx.zip", nullptr, ".app/"},
      {"_raspi.zip", "raspi", "_raspi/"},
  };
  for (const auto &a : archives) {
    const std::string name = job.game + a.archive;
    const std::string folder = a.folder ? job.folder + "/" + a.folder : job.folder + "/" + job.game + ".app";
    print_col(name, 12);
    show_kirna_screen();
    generate_zip_file((job.folder + "/" + name).c_str(), folder.c_str(), (job.game + a.prefix).c_str());
  }
}

// Reads the number of an option value as "%d" does; 0 when it is none.
int32_t read_value(const char *word) {
  char *end = nullptr;
  const long long v = std::strtoll(word, &end, 10);
  return end == word ? 0 : int32_t(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

// ---- Parameters -------------------------------------------------------------------

export_parameters *extract_parameters(const char *text) {
  export_parameters &p = param_list0;
  std::memset(&p, 0, sizeof p);
  std::fill(p.option, p.option + 255, -1);

  std::vector<std::string> words;
  const std::string all = text ? text : "";
  for (size_t at = 0; (at = all.find_first_not_of(" ,", at)) != std::string::npos;) {
    const size_t end = std::min(all.find_first_of(" ,", at), all.size());
    words.push_back(all.substr(at, end - at));
    at = end;
  }

  for (size_t i = 0; i < words.size(); i++) {
    const std::string &word = words[i];
    if (word[0] == '-') {
      const char letter = word.size() > 1 ? word[1] : 0;
      const bool flag = letter == 'f' || letter == 'j' || letter == 'w';
      if (letter < 'a' || letter > 'z' || (!flag && i + 1 >= words.size())) {
        kirna_print("bad argument");
        return nullptr;
      }
      if (flag) {
        p.option[uint8_t(letter)] = 1;
        continue;
      }
      const std::string &value = words[++i];
      p.option[uint8_t(letter)] = read_value(value.c_str());
      if (letter == 'p') std::snprintf(p.p_text, sizeof p.p_text, "%s", value.c_str());
      if (letter == 'e') {
        // Cut to fit, the name would name another file.
        if (leaves_its_folder(value.c_str()) || value.size() >= sizeof p.e_text) {
          kirna_print("bad argument");
          return nullptr;
        }
        std::snprintf(p.e_text, sizeof p.e_text, "%s", value.c_str());
      }
      continue;
    }
    if (leaves_its_folder(word.c_str()) ||
        (p.name_count < EXPORT_NAMES_KEPT && word.size() >= EXPORT_NAME_SIZE)) {
      kirna_print("bad argument");
      return nullptr;
    }
    if (p.name_count < EXPORT_NAMES_KEPT)
      std::snprintf(p.name[p.name_count++], EXPORT_NAME_SIZE, "%s", word.c_str());
  }
  return &p;
}

// ---- Data pod ---------------------------------------------------------------------

int save_cart_to_file_as_32k_flattened_block(kirna_cart *cart, cbuffer *file) {
  if (!cart || !file || brel_allocate_buffer_size(file, CART_IMAGE_SIZE) != 0) return 1;
  file->length = CART_IMAGE_SIZE;
  file->position = 0;
  return save_kirna_cart_32k_flattened(cart, file->data);
}

cpod *generate_dat_file(const export_parameters *parameters, cpod *gfx) {
  const int32_t saved_compression = cconfig.pod_compression;
  cconfig.pod_compression = 1;
  cpod *pod = brel_create_pod(parameters->name_count + 3);
  cbuffer *boot = named_file(""), *graphics = named_file(""), *font = named_file("");
  if (pstate.boot_cart) brel_save_kirna_cart_to_file(pstate.boot_cart, boot, 0);
  brel_save_pod_file("", gfx, graphics);
  brel_save_pod_file("", pstate.system_font, font);
  cconfig.pod_compression = saved_compression;
  for (cbuffer *file : {boot, graphics, font}) cpod_add_item(pod, CPOD_FILE, file);

  // The working cart goes by its file name; a ".png" extension is left off.
  char name[BREL_PATH_MAX], extension[BREL_PATH_MAX];
  brel_split_filename(pstate.cart_filename, nullptr, name, extension);
  cbuffer *working = named_file(std::string(name) + (std::strcmp(extension, ".png") ? extension : ""));
  cpod_add_item(pod, CPOD_FILE, working);
  const int result = save_cart_to_file_as_32k_flattened_block(pitem[0], working);
  if (result != 0) {
    if (result == 1) kirna_print("failed: code block too large");
    brel_destroy_pod(pod);
    return nullptr;
  }

  for (int32_t k = 1; k < parameters->name_count; k++) {
    const char *cart_name = parameters->name[k];
    cbuffer *file = named_file(file_name_of(cart_name, true));
    cpod_add_item(pod, CPOD_FILE, file);
    const std::string path = resolved(std::string(pstate.root_path) + pstate.current_dir + cart_name);
    kirna_cart *cart = load_kirna_cart_any_format(path.c_str());
    if (!cart) {
      print_col(std::string("** ") + cart_name + " not found", 6);
      brel_destroy_pod(pod);
      return nullptr;
    }
    const int flattened = save_cart_to_file_as_32k_flattened_block(cart, file);
    brel_destroy_kirna_cart(cart);
    if (flattened != 0) {
      if (flattened == 1) kirna_print("failed: code block too large");
      kirna_print(("  (cart #" + std::to_string(k) + ")\n").c_str());
      brel_destroy_pod(pod);
      return nullptr;
    }
  }
  return pod;
}

// ---- Files --------------------------------------------------------------------------

int save_binary_file(const char *path, cbuffer *file) {
  if (!file) return write_file(path, "empty", 5);
  file->position = 0;
  return write_file(path, file->data, file->length);
}

int save_osx_framework(const char *folder, cbuffer *item) {
  if (!item) return 0;
  cpod *tree = read_whole_pod(item);
  if (!tree) {
    // The item is there but does not read whole: the bundle would lack its
    // framework, which is a fault of the export, not an absence.
    print_col("could not read SDL2.framework", 6);
    export_faults++;
    return 1;
  }
  const int32_t faults_before = export_faults;
  const std::string base = folder;
  for (const char *sub : {"Versions", "Versions/A", "Versions/Current"}) brel_mkdir((base + sub).c_str());
  const char *const passes[] = {"", "Versions/A/", "Versions/Current/"};
  for (int pass = 0; pass < 3; pass++) {
    for (int32_t i = 0; i < tree->items; i++) {
      cbuffer *file = pod_file(tree, i);
      if (!file || std::strlen(file->name) < 2) continue;
      const char *name = file->name + 2;
      if (!name[0] || leaves_its_folder(name)) continue;
      if (pass == 0 && std::strstr(name, "_CodeSignature")) continue;
      const std::string path = base + passes[pass] + name;
      if (file->length == 0) {
        brel_mkdir(path.c_str());
      } else {
        write_file(path, file->data, file->length,
                   file->length > FRAMEWORK_BINARY_SIZE ? FRAMEWORK_BINARY_MODE : -1);
      }
    }
  }
  brel_destroy_pod(tree);
  return export_faults - faults_before;
}

int save_extras(const char *folder, const char *name) {
  if (!name || !name[0]) return 0;
  const std::string source = resolved(std::string(pstate.root_path) + pstate.current_dir + name);
  cbuffer *file = brel_load_file(source.c_str());
  if (!file) return 0;
  const int result =
      write_file(std::string(folder) + "/" + file_name_of(name, false), file->data, file->length);
  brel_destroy_buffer(file);
  return result;
}

int generate_zip_file(const char *zip_path, const char *folder, const char *prefix) {
  const int32_t faults_before = export_faults;
  // The archive is made in memory and written as every other file of the
  // export is (write_file): the library's own writer would give a replaced
  // archive the old file's mode, set-id bits included, under the writer's
  // ownership.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t *archive = memory ? zip_open_from_source(memory, ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(memory);
    return could_not_write(zip_path);
  }
  zip_source_keep(memory);
  add_to_zip_file(archive, folder, prefix, 0);
  std::vector<uint8_t> bytes;
  bool made = true;
  if (zip_get_num_entries(archive, 0) == 0) {
    // The library makes nothing for an archive without entries: the end
    // record alone is the empty archive.
    zip_discard(archive);
    bytes = {'P', 'K', 5, 6};
    bytes.resize(22);
  } else if (zip_close(archive) != 0) {
    zip_discard(archive);
    made = false;
  } else {
    made = source_bytes(memory, &bytes) && set_made_by(bytes);
  }
  zip_source_free(memory);
  if (!made) could_not_write(zip_path);
  else write_file(zip_path, bytes.data(), int32_t(bytes.size()));
  return export_faults - faults_before;
}

void show_kirna_screen() {
  if (cconfig.headless || !brel_back_page || !pstate.kirna_screen) return;
  brel_blit(pstate.kirna_screen, brel_back_page, 0, 0, 0, 0, 128, 128);
  brel_blit_back_page();
  brel_handle_messages();
}

// ---- Exporting ----------------------------------------------------------------------

int export_bin(const char *arguments) {
  export_parameters *parameters = extract_parameters(arguments);
  if (!parameters) return 1;
  const std::string game = parameters->name_count > 0 ? name_of(parameters->name[0]) : "";
  if (game.empty()) {
    kirna_print("no output file");
    return 1;
  }
  kirna_cart *cart = pitem[0];
  if (parameters->option[uint8_t('i')] == -1 && (!cart || !cart->label)) {
    kirna_print("no icon found");
    kirna_print("please capture a label or use -i");
    return 1;
  }
  if (parameters->name_count > EXPORT_CARTS_MAX) {
    kirna_print("too many carts! max: 16");
    return 1;
  }
  if (parameters->name_count > 1)
    kirna_print(("exporting " + std::to_string(parameters->name_count) + " carts\n").c_str());

  if (parameters->e_text[0]) {
    // The extra file is checked once, before anything is written.
    cbuffer *extra = brel_load_file(
        resolved(std::string(pstate.root_path) + pstate.current_dir + parameters->e_text).c_str());
    if (!extra) {
      print_col(std::string("** ") + parameters->e_text + " not found", 6);
      return 1;
    }
    brel_destroy_buffer(extra);
  }
  // The exported game's graphics: the player's own with the game's icon and
  // title. The copy is of a pod already in memory, not an item of data.pod,
  // so it is made before data.pod's budget is taken up again.
  cpod *gfx = copy_pod(pstate.system_gfx);
  if (!gfx) gfx = brel_create_pod(8);
  // The runtimes pod and the framework pods its items hold take what the
  // data pod's budget has left; all are destroyed before the export ends.
  cpod_budget_scope budget(cpod_budget_scope::resumed{data_pod_budget_left, data_pod_credit_left});
  cpod *runtimes = read_whole_pod(pod_file(pstate.data_pod, POD_RUNTIMES));
  if (!runtimes) {
    brel_destroy_pod(gfx);
    kirna_print("no player runtimes in data.pod");
    return 1;
  }
  cbitmap *icon = icon_slot(gfx);
  const cpalette *palette = palette_of(gfx);
  build_export_icon(icon, cart, parameters, palette);
  generate_shadow(icon);

  const std::string base = app.export_target[0] ? folder_of(parameters->name[0])
                                                : std::string(pstate.root_path) + pstate.current_dir +
                                                      folder_of(parameters->name[0]);
  export_job job{game, base + game + ".bin", runtimes, icon, nullptr, 0, parameters->e_text};
  make_folders(job.folder);
  print_col(game + ".bin", 12);
  pstate.draw_state.pen_colour = 12;
  set_title(gfx, game);

  export_faults = 0;
  cpod *data_pod = generate_dat_file(parameters, gfx);
  cbuffer *data_bytes = data_pod ? brel_create_buffer(0x10000) : nullptr;
  if (data_bytes) {
    brel_save_pod_file("", data_pod, data_bytes);
    job.data_pod = data_bytes->data;
    job.data_pod_length = data_bytes->length;
    export_windows(job);
    export_linux(job);
    export_bundle(job);
    export_raspi(job);
    export_archives(job);
    if (export_faults == 0) kirna_print_col("ok", 6);
    else kirna_print(("export incomplete: " + std::to_string(export_faults) + " faults").c_str());
  }
  const int result = data_bytes && export_faults == 0 ? 0 : 1;
  brel_destroy_buffer(data_bytes);
  brel_destroy_pod(data_pod);
  brel_destroy_pod(gfx);
  brel_destroy_pod(runtimes);
  return result;
}

// ---- Icon and bundle files ------------------------------------------------------------

void build_export_icon(cbitmap *icon, const kirna_cart *cart, const export_parameters *parameters,
                       const cpalette *palette) {
  if (!is_icon(icon)) return;
  brel_clear_bitmap(icon);
  if (!cart) return;
  static const cpalette black{};
  const uint8_t *rgb = (palette ? palette : &black)->rgb;
  const int32_t sprite = parameters->option[uint8_t('i')];
  const int32_t blocks = parameters->option[uint8_t('s')] == -1 ? 1 : parameters->option[uint8_t('s')];
  const int32_t transparent = parameters->option[uint8_t('c')];
  if (sprite == -1 || blocks < 1) icon_from_label(icon, cart->label, transparent, rgb);
  else icon_from_sprites(icon, cart->gfx_bitmap, sprite, blocks, transparent == -1 ? 0 : transparent, rgb);
}

void generate_shadow(cbitmap *icon) {
  if (!is_icon(icon)) return;
  constexpr int32_t N = EXPORT_ICON_SIZE;
  // Opaqueness of the unchanged icon, with a border of 7 transparent pixels.
  constexpr int32_t B = 7, W = N + 2 * B;
  std::vector<uint8_t> solid(size_t(W * W), 0);
  for (int32_t y = 0; y < N; y++)
    for (int32_t x = 0; x < N; x++) solid[size_t((y + B) * W + x + B)] = (pixel32(icon, x, y) >> 24) != 0;
  int32_t weight[11][11], total = 0;
  for (int32_t dy = -5; dy <= 5; dy++)
    for (int32_t dx = -5; dx <= 5; dx++)
      total += weight[dy + 5][dx + 5] = 2048 / std::max(dx * dx + dy * dy, 1);

  for (int32_t y = 0; y < N; y++)
    for (int32_t x = 0; x < N; x++) {
      if (solid[size_t((y + B) * W + x + B)]) continue;
      int32_t covered = 0;
      for (int32_t dy = -5; dy <= 5; dy++)
        for (int32_t dx = -5; dx <= 5; dx++)
          if (solid[size_t((y - 2 + dy + B) * W + x - 2 + dx + B)]) covered += weight[dy + 5][dx + 5];
      const uint32_t alpha = uint32_t(80 * covered / total);
      set_pixel32(icon, x, y, alpha << 24 | (pixel32(icon, x, y) & 0x100820u));
    }
}

void build_icns(const cbitmap *icon, uint8_t *out) {
  constexpr int32_t N = EXPORT_ICON_SIZE;
  constexpr uint32_t PICTURE = 8 + 4 + 3 * N * (N + 1), MASK = 8 + N * N;
  std::memset(out, 0, ICNS_FILE_SIZE);
  std::memcpy(out, "icns", 4);
  put_be32(out + 4, ICNS_FILE_SIZE);
  std::memcpy(out + 8, "it32", 4);
  put_be32(out + 12, PICTURE);
  uint8_t *p = out + 20;
  for (int shift : {16, 8, 0})
    for (int32_t y = 0; y < N; y++) {
      // One run of 128 literal bytes per row.
      *p++ = 0x7F;
      for (int32_t x = 0; x < N; x++) *p++ = uint8_t(pixel32(icon, x, y) >> shift);
    }
  std::memcpy(p, "t8mk", 4);
  put_be32(p + 4, MASK);
  p += 8;
  for (int32_t y = 0; y < N; y++)
    for (int32_t x = 0; x < N; x++) *p++ = (pixel32(icon, x, y) >> 24) ? 0xFF : 0;
  brel_assert(p == out + ICNS_FILE_SIZE);
}

int save_icns(const cbitmap *icon, const char *path) {
  if (!is_icon(icon)) return 1;
  std::vector<uint8_t> bytes(ICNS_FILE_SIZE);
  build_icns(icon, bytes.data());
  return brel_replace_file(path, bytes.data(), ICNS_FILE_SIZE) == 0 ? 0 : 1;
}

int inject_windows_icon(const cbitmap *icon, cbuffer *executable) {
  static const uint8_t marker[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                                     0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};
  if (!is_icon(icon) || !executable || !executable->data || executable->length <= 16) {
    brel_debug("export: couldn't find icon in exe\n");
    return 1;
  }
  const uint8_t *bytes = executable->data;
  const uint8_t *found = std::search(bytes, bytes + executable->length, marker, marker + sizeof marker);
  if (found == bytes + executable->length) {
    brel_debug("export: couldn't find icon in exe\n");
    return 1;
  }
  const int64_t start = int64_t(found - bytes) - WINDOWS_ICON_MARKER_OFFSET;
  if (start < 0 || start + WINDOWS_ICON_BLOCK > executable->length) return 1;
  uint8_t *block = executable->data + start;
  for (int32_t r = 0; r < EXPORT_ICON_SIZE; r++)
    for (int32_t x = 0; x < EXPORT_ICON_SIZE; x++) {
      const uint32_t v = pixel32(icon, x, EXPORT_ICON_SIZE - 1 - r);
      uint8_t *p = block + (r * EXPORT_ICON_SIZE + x) * 4;
      for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
    }
  return 0;
}

std::string plist_text(const char *name) {
  // XML's own characters are escaped; control characters, which XML cannot
  // hold at all, become '_'.
  std::string game;
  for (const char *c = name; *c; c++) {
    if (const char *escaped = xml_escape(*c)) game += escaped;
    else game += uint8_t(*c) < 0x20 ? '_' : *c;
  }
  const struct {
    const char *key;
    std::string value;
  } entries[] = {
      {"CFBundleExecutable", game},
      {"CFBundleGetInfoString", game},
      {"CFBundleIconFile", game + ".icns"},
      {"CFBundleIdentifier", "com.kirna_author." + game},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", game},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", game},
      {"CFBundleSignature", "????"},
      {"CFBundleVersion", game},
      {"LSMinimumSystemVersion", "10.6"},
      {"NSHighResolutionCapable", "YES"},
      {"NSSupportsAutomaticGraphicsSwitching", "TRUE"},
  };
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  for (const auto &e : entries)
    text += std::string("\t<key>") + e.key + "</key>\n\t<string>" + e.value + "</string>\n";
  text += "</dict>\n</plist>\n";
  return text;
}

int create_plist_file(const char *path, const char *name) {
  const std::string text = plist_text(name);
  return brel_replace_file(path, text.data(), int32_t(text.size())) == 0 ? 0 : 1;
}
