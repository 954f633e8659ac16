// Screenshots and cart labels, and the capture files. A capture goes to the
// desktop or to the cart's output folder, named after the embedded cart's
// title and numbered (base_0.png, base_1.png, ..), or by the name a cart set
// with extcmd("set_filename"). A capture never replaces a file the player
// did not write: a set name replaces only a capture made under that same set
// name in this run by the same hand (a program's by a program, the user's
// key capture by the user), and otherwise takes the next free numbered name
// (name_0.png, name_1.png, ..). A capture is written whole into a file of
// no name in the folder of its name (O_TMPFILE), which a player killed while
// writing leaves nowhere, and only then takes the name: linked at a free
// name (a link never replaces an entry), or linked under a hidden name and
// at once renamed over the capture it replaces. So a link planted at a
// free-looking name is a taken name, never a way out, and a capture that
// fails changes no file. Where a folder takes no file without a name, the
// capture is written into a new hidden file beside its name (O_CREAT |
// O_EXCL) and renamed.
//
// Main thread only.
#include "shell/capture.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "console/api.h"
#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/video.h"
#include "shell/start.h"
#include "storage/cart.h"

namespace {

constexpr int32_t MAX_SCREENSHOT_SCALE = 32;
// Numbered names stop here: a folder this full takes no more captures.
constexpr int32_t MAX_CAPTURE_NUMBER = 100000;
// The set name itself, before its numbered names.
constexpr int32_t PLAIN_NAME = -1;

// The folder captures go to, ending in '/': the cart's output folder (false
// when its path does not fit), or the desktop (empty without one: the names
// stand alone), which is made only for a capture that is to be written.
bool capture_folder(int32_t to_output_folder, std::string &folder) {
  char out[BREL_PATH_MAX];
  if (to_output_folder) {
    folder = prefix_with_file_output_path("", out);
    return !folder.empty();
  }
  folder = brel_prefix_with_desktop_path("", out);
  return true;
}

// The files this program run (capture_run) wrote as captures, each as it was
// when written, with the set name it was made under (empty for a numbered
// capture) and who made it; only these may be replaced, each by a capture
// under the same set name from the same hand. A file the user has since
// replaced, changed or made read-only no longer matches and is left alone:
// a change of its bytes or mode also moves its change time, which nobody
// can set back.
struct written_file {
  dev_t device;
  ino_t inode;
  off_t size;
  mode_t mode;
  struct timespec modified, changed;
  std::string set_name;
  bool by_program;
};
std::map<std::string, written_file> written_captures;

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file(const written_file &a, const struct stat &st) {
  return S_ISREG(st.st_mode) && a.device == st.st_dev && a.inode == st.st_ino && a.size == st.st_size &&
         a.mode == st.st_mode && same_time(a.modified, st.st_mtim) && same_time(a.changed, st.st_ctim);
}

// path is a capture this run made under the file's set name, by the same
// hand, and still as written: the one kind of file a capture replaces.
bool may_replace(const capture_file &file, const std::string &path) {
  if (file.set_name.empty()) return false;
  const auto found = written_captures.find(path);
  struct stat st;
  return found != written_captures.end() && found->second.set_name == file.set_name &&
         found->second.by_program == file.by_program && lstat(path.c_str(), &st) == 0 &&
         same_file(found->second, st);
}

// Where the numbers of a name went on to: the capture last made under it and
// the number after it. While that capture is there, every name before it
// was taken when it was made, and the search goes on from there. Numbered
// names, a set name's captures by a program and a set name's captures by
// the user are counted apart.
struct numbering {
  std::string last;
  int32_t next = 0;
};
enum numbering_kind { NUMBERED, SET_BY_USER, SET_BY_PROGRAM };
std::map<std::pair<numbering_kind, std::string>, numbering> numberings;

// The program run the records above belong to. What was captured belongs to
// its run: when a new program starts, its captures and the user's under a
// set name are forgotten, and a set name finds their files taken.
uint64_t records_run = 0;
void forget_earlier_runs() {
  if (records_run == capture_run()) return;
  records_run = capture_run();
  written_captures.clear();
  for (auto i = numberings.begin(); i != numberings.end();)
    i = i->first.first == NUMBERED ? std::next(i) : numberings.erase(i);
}

numbering &numbering_of(const capture_file &file) {
  numbering_kind kind = NUMBERED;
  if (!file.set_name.empty()) kind = file.by_program ? SET_BY_PROGRAM : SET_BY_USER;
  return numberings[{kind, file.folder + file.stem + file.extension}];
}

bool entry_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int make_new_file(const std::string &path) {
  // Made with the mode any file the user makes gets (0666 less the umask).
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A hidden name in the folder for a capture on its way to its name: in the
// same folder (a rename stays on one file system), a name that is no
// capture's and no set name's (those hold no '.'). Empty when the path does
// not fit.
std::string hidden_name(const std::string &folder) {
  static uint64_t counter = 0;
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r))
    r = (uint64_t(getpid()) << 32) ^ uint64_t(std::time(nullptr)) ^ (++counter * 0x9E3779B97F4A7C15u);
  char name[48];
  std::snprintf(name, sizeof name, ".kirna-capture-%016llx.part", static_cast<unsigned long long>(r));
  const std::string path = folder + name;
  return path.size() < size_t(BREL_PATH_MAX) - 1 ? path : std::string();
}

// The path through which the unnamed file open at fd is given a name.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file of no name in the folder, opened for writing (O_TMPFILE, with the
// mode any file the user makes gets): a player killed before it has a name
// leaves nothing. -1 where the folder's file system makes none, or no name
// could be given to it (no /proc).
int make_unnamed_file(const std::string &folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat made, named;
  if (fstat(fd, &made) == 0 && stat(fd_path(fd).c_str(), &named) == 0 && made.st_dev == named.st_dev &&
      made.st_ino == named.st_ino)
    return fd;
  close(fd);
  return -1;
}

// The file a capture is written to where no unnamed file can be made: a new
// file under a hidden name, made with O_EXCL so that nothing planted at the
// name is opened. A player killed mid-write leaves such a file.
constexpr int32_t TEMP_NAME_TRIES = 64;
int make_temp_file(const std::string &folder, std::string &temp) {
  for (int32_t i = 0; i < TEMP_NAME_TRIES; i++) {
    temp = hidden_name(folder);
    if (temp.empty()) break;
    const int fd = make_new_file(temp);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  temp.clear();
  return -1;
}

// Links the unnamed file open at fd under a new hidden name in the folder,
// into temp: the name it is renamed from. False when none could be made.
bool link_hidden(int fd, const std::string &folder, std::string &temp) {
  for (int32_t i = 0; i < TEMP_NAME_TRIES; i++) {
    temp = hidden_name(folder);
    if (temp.empty()) break;
    if (linkat(AT_FDCWD, fd_path(fd).c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) break;
  }
  temp.clear();
  return false;
}

// Removes the file at path while it is still the file st describes.
void remove_if_same(const std::string &path, const struct stat &st) {
  struct stat now;
  if (!path.empty() && lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    unlink(path.c_str());
}

// Gives the whole file of the capture the free name path without replacing
// anything: 0 done, EEXIST the name is taken, another errno a failure. The
// unnamed file is linked there; a file under a hidden name is renamed with
// RENAME_NOREPLACE or, where the file system has no such rename, linked
// (a link never replaces an entry either). A file system with neither
// takes no capture.
int give_free_name(const capture_file &file, const std::string &path) {
  if (file.temp.empty())
    return linkat(AT_FDCWD, fd_path(file.fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                                      : errno;
  if (renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (link(file.temp.c_str(), path.c_str()) != 0) return errno;
  unlink(file.temp.c_str());
  return 0;
}

bool budget_counts(const capture_budget *budget, const std::string &path) {
  return budget && std::find(budget->files.begin(), budget->files.end(), path) != budget->files.end();
}

bool room_for_a_file(const capture_budget *budget) {
  return !budget || budget->files.size() < CAPTURE_FILES_MAX;
}

// The name a capture goes to, from number n on (PLAIN_NAME: the set name
// itself): one of its own captures to replace, or a free name while the
// budget has room for a new file. False when there is none.
bool next_name(capture_file &file, int32_t n, const capture_budget *budget) {
  for (; n < MAX_CAPTURE_NUMBER; n++) {
    const std::string path =
        file.folder + file.stem + (n == PLAIN_NAME ? "" : "_" + std::to_string(n)) + file.extension;
    // A path cut short would name another file.
    if (path.size() >= size_t(BREL_PATH_MAX) - 1) return false;
    const bool replaces = may_replace(file, path);
    if (!replaces) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0) continue;
      if (errno != ENOENT) return false;
    }
    if (!room_for_a_file(budget) && !(replaces && budget_counts(budget, path))) return false;
    file.path = path;
    file.number = n;
    file.replaces = replaces;
    return true;
  }
  return false;
}

// Gives the whole file of the capture its name: renamed over its own earlier
// capture while that is still as written (the unnamed file first linked
// under a hidden name, a moment before), otherwise given a free name (the
// next one when the name was taken meanwhile). False when it has none.
bool give_name(capture_file &file, const capture_budget *budget) {
  for (;;) {
    if (file.replaces) {
      if (file.temp.empty() && !link_hidden(file.fd, file.folder, file.temp)) return false;
      if (may_replace(file, file.path)) return rename(file.temp.c_str(), file.path.c_str()) == 0;
    } else {
      const int error = give_free_name(file, file.path);
      if (error == 0) return true;
      if (error != EEXIST) return false;
    }
    if (!next_name(file, file.number + 1, budget)) return false;
  }
}

}  // namespace

std::string get_output_file_name_base() {
  const std::string base = plain_capture_name(get_embedded_cart_title(), 64);
  return base.empty() ? "kirna" : base;
}

bool capture_budget_spent(const capture_budget *budget) {
  return budget && (budget->bytes >= CAPTURE_BYTES_MAX ||
                    (budget->files.size() >= CAPTURE_FILES_MAX && !pstate.capture_name[0]));
}

capture_file open_capture(const char *extension, int32_t to_output_folder, const capture_budget *budget) {
  capture_file file;
  if (budget) file.room = std::max<int64_t>(CAPTURE_BYTES_MAX - budget->bytes, 0);
  file.by_program = budget != nullptr;
  file.set_name = pstate.capture_name;
  file.stem = file.set_name.empty() ? get_output_file_name_base() : file.set_name;
  file.extension = extension;
  forget_earlier_runs();
  if (!capture_folder(to_output_folder, file.folder)) return file;
  const numbering &numbers = numbering_of(file);
  int32_t n = file.set_name.empty() ? 0 : PLAIN_NAME;
  bool named = false;
  if (!numbers.last.empty() && entry_exists(numbers.last)) {
    // A set name's last capture is replaced first.
    if (may_replace(file, numbers.last) && (room_for_a_file(budget) || budget_counts(budget, numbers.last))) {
      file.path = numbers.last;
      file.number = numbers.next - 1;
      file.replaces = named = true;
    }
    n = numbers.next;
  }
  if (!named && !next_name(file, n, budget)) return file;
  // Only a capture that is to be written makes the desktop, as it may be
  // missing on a fresh system.
  if (!to_output_folder) brel_make_desktop_folder();
  file.fd = make_unnamed_file(file.folder);
  if (file.fd < 0) file.fd = make_temp_file(file.folder, file.temp);
  if (file.fd < 0) file.path.clear();
  return file;
}

bool write_capture(const capture_file &file, const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    const ssize_t written = write(file.fd, p, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    n -= size_t(written);
  }
  return true;
}

bool close_capture(capture_file &file, bool written, int64_t bytes, capture_budget *budget) {
  if (file.fd < 0) return false;
  struct stat st {};
  const bool described = fstat(file.fd, &st) == 0;
  // A capture is on the disk before it takes its name, so that not even a
  // power cut leaves a name with a part of a file, or neither file.
  if (written && fsync(file.fd) != 0) written = false;
  if (budget) budget->bytes = std::min(budget->bytes + bytes, CAPTURE_BYTES_MAX);
  const bool kept = written && described && give_name(file, budget);
  // The file as named: naming changes its change time.
  struct stat named {};
  if (kept && fstat(file.fd, &named) == 0) {
    written_captures[file.path] = {named.st_dev,  named.st_ino,  named.st_size, named.st_mode,
                                   named.st_mtim, named.st_ctim, file.set_name, file.by_program};
    numbering_of(file) = {file.path, file.number + 1};
    if (budget && !budget_counts(budget, file.path)) budget->files.push_back(file.path);
  }
  // Nothing of a capture that failed is left; the file it was to replace,
  // and anything that took the hidden name it had on its way, stay.
  if (!kept && described) remove_if_same(file.temp, st);
  close(file.fd);
  file.fd = -1;
  return kept;
}

cbitmap *scaled_rgba(const cbitmap *src, int32_t s) {
  if (!src || src->bpp != 8 || s < 1) return nullptr;
  cbitmap *out = brel_create_bitmap(src->width * s, src->height * s, 32);
  if (!out) return nullptr;
  for (int32_t y = 0; y < out->height; y++) {
    const uint8_t *from = src->rows[y / s];
    uint32_t *to = reinterpret_cast<uint32_t *>(out->rows[y]);
    for (int32_t x = 0; x < out->width; x++) {
      const uint8_t *rgb = brel_palette ? brel_palette->rgb + 3 * from[x / s] : nullptr;
      // Opaque 0xAARRGGBB: the console's black is a colour, not a hole.
      to[x] = rgb ? 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2] : 0xFF000000u;
    }
  }
  return out;
}

int32_t shell_save_png_screenshot(cbitmap *bitmap, int32_t scale, int32_t to_output_folder,
                                  capture_budget *budget) {
  // A spent budget fails at once, before any picture is made.
  if (!bitmap || bitmap->bpp != 8 || capture_budget_spent(budget)) return 1;
  const int32_t s = scale >= 1 ? std::min(scale, MAX_SCREENSHOT_SCALE)
                               : std::clamp(app.screenshot_scale, 1, MAX_SCREENSHOT_SCALE);
  cbitmap *picture = scaled_rgba(bitmap, s);
  if (!picture) return 1;
  unsigned char *png = nullptr;
  size_t size = 0;
  const unsigned encoded = brel_encode_png(picture, &png, &size);
  brel_destroy_bitmap(picture);
  // A picture the budget has no room for is not begun.
  const bool fits = !budget || int64_t(size) <= CAPTURE_BYTES_MAX - budget->bytes;
  capture_file file = encoded == 0 && fits ? open_capture(".png", to_output_folder, budget) : capture_file{};
  if (file.fd >= 0) brel_debugf("saving screenshot to: %s\n", file.path.c_str());
  const bool written = file.fd >= 0 && write_capture(file, png, size);
  std::free(png);
  return close_capture(file, written, int64_t(size), budget) ? 0 : 1;
}

int32_t shell_set_cart_label(cbitmap *screen) {
  kirna_cart *cart = pitem[0];
  if (!cart || !screen || screen->bpp != 8) return 0;
  cbitmap *label = brel_create_bitmap(128, 128, 8);
  if (!label) return 0;
  brel_blit(screen, label, 0, 0, 0, 0, 128, 128);
  brel_destroy_bitmap(cart->label);
  cart->label = label;
  return 0;
}

// The shell keeps no activity log.
void log_activity() {}
void flush_activity_log_buffer() {}
