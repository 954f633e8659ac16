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
// name (a link never replaces an entry). A capture that replaces its own
// earlier one first moves that file off the name, in one step, and removes
// it only when what it moved is that capture: a file moved onto the name at
// the last moment is moved back. So a link planted at a free-looking name is
// a taken name, never a way out, no file the player did not write is ever
// removed, and a capture that fails changes no file. Where a folder takes no
// file without a name, the capture is written into a new hidden file beside
// its name (O_CREAT | O_EXCL) and renamed, or linked, or where neither can
// be done without replacing, copied into a new file at the free name.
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
#include <vector>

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
// The longest name a folder entry may have (NAME_MAX).
constexpr size_t FILE_NAME_MAX = 255;
// The set name itself, before its numbered names.
constexpr int32_t PLAIN_NAME = -1;

// The folder captures go to, ending in '/': the cart's output folder, or
// the desktop (empty without one, no HOME: the names stand alone), which is
// made only for a capture that is to be written. False, with *error, when
// its path does not fit (ENAMETOOLONG) or the folder, or the application
// data it is in, is not taken (EACCES, as for a folder the user cannot
// write in): a capture with nowhere to go is refused, never put in the
// current folder.
bool capture_folder(int32_t to_output_folder, std::string &folder, int *error) {
  char out[BREL_PATH_MAX];
  if (to_output_folder) {
    folder = prefix_with_file_output_path("", out);
    if (folder.empty()) *error = brel_last_path_refused() ? EACCES : ENAMETOOLONG;
    return !folder.empty();
  }
  const int refused = brel_desktop_folder(out);
  if (refused) *error = refused == 2 ? EACCES : ENAMETOOLONG;
  if (refused) return false;
  folder = out;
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

// st is the written file as it was written, its change time aside (which
// a rename moves).
bool same_moved_file(const written_file &a, const struct stat &st) {
  return S_ISREG(st.st_mode) && a.device == st.st_dev && a.inode == st.st_ino && a.size == st.st_size &&
         a.mode == st.st_mode && same_time(a.modified, st.st_mtim);
}

bool same_file(const written_file &a, const struct stat &st) {
  return same_moved_file(a, st) && same_time(a.changed, st.st_ctim);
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

// The capture last made under a name and the number after it: a set name's
// capture that may be replaced. Numbered names, a set name's captures by a
// program and a set name's captures by the user are counted apart.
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

std::pair<numbering_kind, std::string> numbering_key(const capture_file &file) {
  numbering_kind kind = NUMBERED;
  if (!file.set_name.empty()) kind = file.by_program ? SET_BY_PROGRAM : SET_BY_USER;
  return {kind, file.folder + file.stem + file.extension};
}

// The numbering of the capture's name; null before a capture under it was
// kept. Only a kept capture makes a record, so that refused captures under
// ever new names cost nothing.
const numbering *numbering_found(const capture_file &file) {
  const auto found = numberings.find(numbering_key(file));
  return found == numberings.end() ? nullptr : &found->second;
}

bool entry_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int make_new_file(const std::string &path) {
  // Made with the mode any file the user makes gets (0666 less the umask),
  // and readable, so that a capture can be copied out of it.
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A hidden name in the folder, for a capture on its way to its name or an
// earlier capture on its way out: in the same folder (a rename stays on one
// file system), a name that is no capture's and no set name's (those hold no
// '.'). Empty when the path does not fit.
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

// A file of no name in the folder, opened for writing: a player killed
// before it has a name leaves nothing. -1 where the folder's file system
// makes none, or no name could be given to it (no /proc).
int make_unnamed_file(const std::string &folder) {
  const int fd = capture_system.open_unnamed(folder.empty() ? "." : folder.c_str());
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
    if (temp.empty()) {
      errno = ENAMETOOLONG;
      break;
    }
    const int fd = make_new_file(temp);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  temp.clear();
  return -1;
}

// Removes the file at path while it is still the file st describes.
void remove_if_same(const std::string &path, const struct stat &st) {
  struct stat now;
  if (!path.empty() && lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    unlink(path.c_str());
}

bool write_all(int fd, const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    const ssize_t written = write(fd, p, n);
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    p += written;
    n -= size_t(written);
  }
  return true;
}

// What a failed rename with flags, or a failed hard link, says when the file
// system has no such call (rather than that the call failed).
bool rename_flags_missing(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
bool links_missing(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

// Gives the file at a hidden name of the player's the free name `to`,
// without replacing anything: a rename that replaces nothing or, where the
// file system has none, a hard link (which never replaces an entry either).
// 0 done, EEXIST the name is taken, EOPNOTSUPP the file system has neither,
// another errno a failure.
int name_hidden_file(const std::string &hidden, const std::string &to) {
  if (capture_system.rename_noreplace(hidden.c_str(), to.c_str()) == 0) return 0;
  if (!rename_flags_missing(errno)) return errno;
  if (capture_system.link(hidden.c_str(), to.c_str(), 0) == 0) {
    unlink(hidden.c_str());
    return 0;
  }
  return links_missing(errno) ? EOPNOTSUPP : errno;
}

// On a file system that gives a whole file no name without the risk of
// replacing another: the capture is copied into a new file made at the free
// name (O_EXCL, never through a link), which is then the capture's file,
// and its hidden file goes. The name is there before the copy is whole: a
// player killed meanwhile leaves part of it. 0 done, EEXIST the name is
// taken, another errno a failure (the new file gone again).
int copy_to_new_name(capture_file &file, const std::string &path) {
  const int to = make_new_file(path);
  if (to < 0) return errno;
  struct stat made {};
  bool copied = fstat(to, &made) == 0;
  std::vector<char> buffer(size_t(1) << 16);
  for (off_t at = 0; copied;) {
    const ssize_t n = pread(file.fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    at += n;
    copied = write_all(to, buffer.data(), size_t(n));
  }
  if (!copied || fsync(to) != 0) {
    remove_if_same(path, made);
    close(to);
    return EIO;
  }
  struct stat hidden;
  if (fstat(file.fd, &hidden) == 0) remove_if_same(file.temp, hidden);
  close(file.fd);
  file.fd = to;
  file.temp.clear();
  return 0;
}

// Gives the whole file of the capture the free name path without replacing
// anything: 0 done, EEXIST the name is taken, another errno a failure. The
// unnamed file is linked there; a file under a hidden name is renamed or
// linked there, or, where the file system has neither, copied.
int give_free_name(capture_file &file, const std::string &path) {
  if (file.temp.empty())
    return capture_system.link(fd_path(file.fd).c_str(), path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  const int error = name_hidden_file(file.temp, path);
  return error == EOPNOTSUPP ? copy_to_new_name(file, path) : error;
}

// Moves whatever is at the capture's name, in one step, to a new hidden
// name (aside), so that what was moved can be looked at: 0 moved, ENOENT
// nothing is at the name, another errno a failure. Where the file system has
// no rename that replaces nothing, the random hidden name is checked free
// and renamed onto: only a name of the player's is at stake.
int move_aside(const capture_file &file, std::string &aside) {
  for (int32_t i = 0; i < TEMP_NAME_TRIES; i++) {
    aside = hidden_name(file.folder);
    if (aside.empty()) break;
    int error = capture_system.rename_noreplace(file.path.c_str(), aside.c_str()) == 0 ? 0 : errno;
    if (rename_flags_missing(error)) {
      struct stat st;
      if (lstat(aside.c_str(), &st) == 0) error = EEXIST;
      else error = errno != ENOENT ? errno : rename(file.path.c_str(), aside.c_str()) == 0 ? 0 : errno;
    }
    if (error != EEXIST) {
      if (error != 0) aside.clear();
      return error;
    }
  }
  aside.clear();
  return EEXIST;
}

// Gives a file moved aside its name back without replacing anything; where
// the file system has no way to, only while the name is free. False when
// the file keeps its hidden name.
bool move_back(const std::string &aside, const std::string &path) {
  int error = name_hidden_file(aside, path);
  if (error == EOPNOTSUPP) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) error = EEXIST;
    else error = errno != ENOENT ? errno : rename(aside.c_str(), path.c_str()) == 0 ? 0 : errno;
  }
  return error == 0;
}

// Gives the whole file of a replacing capture the name of its own earlier
// capture, and no other file is ever removed: the earlier capture is moved
// off the name in one step and what was moved is looked at. The capture as
// written goes once the new one has the name (and takes its name back when
// the new one fails, or goes when another file took the name meanwhile:
// then the new one takes the next free name). Anything else, a file moved
// onto the name at the last moment, goes straight back to it, and the new
// capture takes the next free name. 0 done, EEXIST the name is not the
// capture's to take, another errno a failure.
int replace_own(capture_file &file) {
  if (!may_replace(file, file.path)) return EEXIST;
  if (capture_system.before_moving) capture_system.before_moving(file.path.c_str());
  std::string aside;
  const int moved = move_aside(file, aside);
  if (moved == ENOENT) return give_free_name(file, file.path);
  if (moved != 0) return moved;
  const auto found = written_captures.find(file.path);
  struct stat st {};
  // A rename moves the change time: the rest still tells the capture.
  if (lstat(aside.c_str(), &st) != 0 || found == written_captures.end() ||
      !same_moved_file(found->second, st)) {
    if (!move_back(aside, file.path))
      brel_debugf("** a file moved onto %s while a capture replaced it is kept as %s\n", file.path.c_str(),
                  aside.c_str());
    return EEXIST;
  }
  const int error = give_free_name(file, file.path);
  if (error == 0 || !move_back(aside, file.path)) {
    remove_if_same(aside, st);
  } else {
    // Back under its name the capture is as written still, but for the
    // change time the moves gave it.
    struct stat back;
    if (lstat(file.path.c_str(), &back) == 0 && same_moved_file(found->second, back))
      found->second.changed = back.st_ctim;
  }
  return error;
}

bool budget_counts(const capture_budget *budget, const std::string &path) {
  return budget && std::find(budget->files.begin(), budget->files.end(), path) != budget->files.end();
}

bool room_for_a_file(const capture_budget *budget) {
  return !budget || budget->files.size() < CAPTURE_FILES_MAX;
}

// The name a capture goes to, from number n on (PLAIN_NAME: the set name
// itself): one of its own captures to replace, or a free name while the
// budget has room for a new file. False when there is none (error says why,
// unless the budget had no room).
bool next_name(capture_file &file, int32_t n, const capture_budget *budget) {
  for (; n < MAX_CAPTURE_NUMBER; n++) {
    const std::string path =
        file.folder + file.stem + (n == PLAIN_NAME ? "" : "_" + std::to_string(n)) + file.extension;
    // A path cut short would name another file.
    if (path.size() >= size_t(BREL_PATH_MAX) - 1) {
      file.error = ENAMETOOLONG;
      return false;
    }
    const bool replaces = may_replace(file, path);
    if (!replaces) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0) continue;
      if (errno != ENOENT) {
        file.error = errno;  // the folder is a file, or cannot be searched
        return false;
      }
    }
    if (!room_for_a_file(budget) && !(replaces && budget_counts(budget, path))) return false;
    file.path = path;
    file.number = n;
    file.replaces = replaces;
    return true;
  }
  file.error = EEXIST;  // every number taken
  return false;
}

// Gives the whole file of the capture its name: its own earlier capture's
// while that is still as written, otherwise a free name (the next one when
// the name was taken meanwhile). False when it has none.
bool give_name(capture_file &file, const capture_budget *budget) {
  for (;;) {
    const int error = file.replaces ? replace_own(file) : give_free_name(file, file.path);
    if (error == 0) return true;
    if (error != EEXIST) {
      file.error = error;
      return false;
    }
    if (!next_name(file, file.number + 1, budget)) return false;
  }
}

int open_unnamed_file(const char *folder) { return open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }
int rename_without_replacing(const char *from, const char *to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int hard_link(const char *from, const char *to, int flags) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, flags);
}

}  // namespace

capture_calls capture_system = {open_unnamed_file, rename_without_replacing, hard_link, nullptr};

std::string get_output_file_name_base() {
  // A file name holds at most 255 bytes: the base leaves room for the
  // longest suffix a capture adds to it, "_99999.png" (".gif" is as long).
  // The base is all ASCII, so any cut falls between characters.
  const size_t longest_suffix = 1 + std::to_string(MAX_CAPTURE_NUMBER - 1).size() + std::strlen(".png");
  const std::string base = plain_capture_name(get_embedded_cart_title(), FILE_NAME_MAX - longest_suffix);
  return base.empty() ? "kirna" : base;
}

namespace {

// The capture about to begin: its hand, its set name or numbered stem, its
// extension and its folder (false, with file.error, when it has none).
bool describe_capture(capture_file &file, const char *extension, int32_t to_output_folder,
                      const capture_budget *budget) {
  if (budget) file.room = std::max<int64_t>(CAPTURE_BYTES_MAX - budget->bytes, 0);
  file.by_program = budget != nullptr;
  file.set_name = pstate.capture_name;
  file.stem = file.set_name.empty() ? get_output_file_name_base() : file.set_name;
  file.extension = extension;
  forget_earlier_runs();
  return capture_folder(to_output_folder, file.folder, &file.error);
}

}  // namespace

bool capture_budget_spent(const capture_budget *budget, const char *extension, int32_t to_output_folder) {
  if (!budget) return false;
  if (budget->bytes >= CAPTURE_BYTES_MAX) return true;
  if (room_for_a_file(budget)) return false;
  // No room for a new file: only a set name's own capture, counted already,
  // may still be replaced.
  if (!pstate.capture_name[0]) return true;
  capture_file file;
  if (!describe_capture(file, extension, to_output_folder, budget)) return true;
  const numbering *numbers = numbering_found(file);
  return !numbers || !budget_counts(budget, numbers->last);
}

capture_file open_capture(const char *extension, int32_t to_output_folder, const capture_budget *budget) {
  capture_file file;
  if (!describe_capture(file, extension, to_output_folder, budget)) return file;
  const numbering *numbers = numbering_found(file);
  int32_t n = file.set_name.empty() ? 0 : PLAIN_NAME;
  bool named = false;
  if (numbers && !numbers->last.empty() && entry_exists(numbers->last)) {
    // A set name's last capture is replaced first.
    if (may_replace(file, numbers->last) &&
        (room_for_a_file(budget) || budget_counts(budget, numbers->last))) {
      file.path = numbers->last;
      file.number = numbers->next - 1;
      file.replaces = named = true;
    }
  }
  if (!named && !next_name(file, n, budget)) return file;
  // Only a capture that is to be written makes the desktop, as it may be
  // missing on a fresh system.
  if (!to_output_folder && brel_make_desktop_folder() == 2) {
    // Made meanwhile by another user: not the player's.
    file.error = EACCES;
    file.path.clear();
    return file;
  }
  file.fd = make_unnamed_file(file.folder);
  if (file.fd < 0) file.fd = make_temp_file(file.folder, file.temp);
  if (file.fd < 0) {
    file.error = errno ? errno : EIO;
    file.path.clear();
  }
  return file;
}

bool write_capture(capture_file &file, const void *bytes, size_t n) {
  if (write_all(file.fd, bytes, n)) return true;
  if (!file.error) file.error = errno ? errno : EIO;
  return false;
}

bool close_capture(capture_file &file, bool written, int64_t bytes, capture_budget *budget) {
  if (file.fd < 0) return false;
  struct stat st {};
  const bool described = fstat(file.fd, &st) == 0;
  if (!described && !file.error) file.error = errno;
  // A capture is on the disk before it takes its name, so that not even a
  // power cut leaves a name with a part of a file, or neither file.
  if (written && fsync(file.fd) != 0) {
    if (!file.error) file.error = errno;
    written = false;
  }
  if (budget) budget->bytes = std::min(budget->bytes + bytes, CAPTURE_BYTES_MAX);
  const bool kept = written && described && give_name(file, budget);
  // The file as named: naming changes its change time.
  struct stat named {};
  if (kept && fstat(file.fd, &named) == 0) {
    written_captures[file.path] = {named.st_dev,  named.st_ino,  named.st_size, named.st_mode,
                                   named.st_mtim, named.st_ctim, file.set_name, file.by_program};
    numberings[numbering_key(file)] = {file.path, file.number + 1};
    if (budget && !budget_counts(budget, file.path)) budget->files.push_back(file.path);
  }
  // Nothing of a capture that failed is left; the file it was to replace,
  // and anything that took the hidden name it had on its way, stay.
  if (!kept && described) remove_if_same(file.temp, st);
  close(file.fd);
  file.fd = -1;
  return kept;
}

void note_capture_failure(capture_budget *budget, const capture_file &file) {
  if (!budget) return;
  budget->failure.clear();
  if (!file.error) return;
  if (!file.folder.empty()) budget->failure = file.folder + ": ";
  budget->failure += std::strerror(file.error);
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
  if (budget) budget->failure.clear();
  // A spent budget fails at once, before any picture is made.
  if (!bitmap || bitmap->bpp != 8 || capture_budget_spent(budget, ".png", to_output_folder)) return 1;
  const int32_t s = scale >= 1 ? std::min(scale, MAX_SCREENSHOT_SCALE)
                               : std::clamp(app.screenshot_scale, 1, MAX_SCREENSHOT_SCALE);
  cbitmap *picture = scaled_rgba(bitmap, s);
  unsigned char *png = nullptr;
  size_t size = 0;
  const unsigned encoded = picture ? brel_encode_png(picture, &png, &size) : 1;
  brel_destroy_bitmap(picture);
  // A picture the budget has no room for is not begun.
  const bool fits = !budget || int64_t(size) <= CAPTURE_BYTES_MAX - budget->bytes;
  capture_file file;
  if (encoded != 0) file.error = ENOMEM;
  else if (fits) file = open_capture(".png", to_output_folder, budget);
  if (file.fd >= 0) brel_debugf("saving screenshot to: %s\n", file.path.c_str());
  const bool written = file.fd >= 0 && write_capture(file, png, size);
  std::free(png);
  if (close_capture(file, written, int64_t(size), budget)) return 0;
  note_capture_failure(budget, file);
  return 1;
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
