// The online cart library's client: the one download slot and its worker,
// request addresses, the cache below "bbs/" in the application data, listing
// pictures decoded into browser lists, info files and the update check, and
// the two polls (the browser's, and a running cart's).
//
// A download runs the engine's download command on an engine thread. The
// worker writes into a file of its own ("<target>.<n>.part") and, once the
// command has ended, moves a non-empty result onto the target; a failed,
// empty or cancelled download leaves nothing behind. The worker watches the
// command while it runs: a download that is cancelled (also by a time-out or
// the player's exit) or that grows past what its reader accepts has its
// command ended and reaped and its partial file removed before the worker
// ends, and cancelling waits for that. Partial files left by a player that
// died are removed at the next start of any player on the same folder, and
// only those: a running download holds a lock on its file (see
// claim_partial_file). A picture that arrives but does not decode fails in
// the worker like a download that brought nothing; a file that its reader
// then refuses is removed by the poll that finds it so. The next try of the
// same request therefore always downloads again.
#include "shell/vistra_bbs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "console/api.h"
#include "console/app.h"
#include "console/button.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/working.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/sdl2.h"
#include "engine/str.h"
#include "engine/strtab.h"
#include "engine/video.h"
#include "shell/vistra.h"
#include "shell/vistra_screen.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/hooks.h"

namespace {

constexpr int32_t LISTING_WIDTH = 1024, LISTING_HEIGHT = 544;
constexpr int32_t CELL_WIDTH = 128, CELL_HEIGHT = 136, CELLS = 32;
constexpr int PNG_RGBA = 6;  // the PNG colour type of 8-bit RGBA pixels
// Largest files the polls read: an info file, a listing picture.
constexpr int64_t INFO_FILE_MAX = 64 * 1024;
constexpr int64_t LISTING_FILE_MAX = 16 << 20;
// How long cancelling waits for a worker to end its command (it looks every
// few milliseconds).
constexpr int32_t WORKER_END_WAIT_MS = 5000;
constexpr int KEY_ESCAPE = 41;

char bbl_filename[1024];
char bbr_filename[1024];
char strip_lid_version_buffer[256];
char gsf_rgb_buf[1024];

// ---- The slot ----------------------------------------------------------------------
// The main thread owns `slot` and pstate.download_state (download_state_code,
// console/mem.h). The worker sees only its own copy of the job and, under
// `mutex`, the generation the slot waits for and the result it posts: a
// worker whose generation is no longer the slot's (cancelled, or replaced)
// posts nothing and removes its file.

struct download_slot {
  cthread *thread;
  int32_t start;
  int32_t kind;
  char url[1024];
  char local_path[1024];
  char final_path[1024];
  char title[VISTRA_TEXT];  // title of the last info file, for the "loaded" lines
};
download_slot slot;

// Whether the slot's download has run past the configured time-out at now.
bool slot_timed_out(int32_t now) { return now > slot.start + 1000 * cconfig.timeout; }

struct download_job {
  bool waiting;  // started, not yet taken by its worker
  uint32_t generation;
  int64_t max_bytes;  // the most its reader accepts; a larger download is stopped
  char url[1024];
  char path[1024];
};
constexpr int JOBS = 8;

// Plain arrays and a mutex: nothing here has a destructor that could run
// under a worker still ending after the main loop.
std::mutex mutex;
download_job jobs[JOBS];
uint32_t slot_generation = 0;  // under mutex: the download the slot waits for, 0 none
uint32_t last_generation = 0;  // under mutex: the last number given to a download
int32_t posted_result = 0;     // under mutex: 0, or DOWNLOAD_FINISHED or DOWNLOAD_FAILED posted
int32_t busy_workers = 0;      // under mutex: workers that took a job and have not ended

int32_t anim_t = 0;

bool real_file_exists(const char *path, int64_t *size = nullptr) {
  struct stat st {};
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = int64_t(st.st_size);
  return true;
}

void remove_file(const char *path) {
  if (path && path[0]) std::remove(path);
}

bool all_digits(const char *text) {
  if (!text[0]) return false;
  for (const char *p = text; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Whether path ends with suffix, in any case. A download's kind is read from
// the end of its target's name: an id inside a cache name, or a folder above
// it, may hold ".pip", ".nfo" or ".png" itself.
bool ends_with(const char *path, const char *suffix) {
  const size_t n = std::strlen(path), k = std::strlen(suffix);
  if (n < k) return false;
  for (size_t i = 0; i < k; i++) {
    const unsigned char a = static_cast<unsigned char>(path[n - k + i]),
                        b = static_cast<unsigned char>(suffix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}
bool is_listing_file(const char *path) { return ends_with(path, ".pip.png"); }
bool is_info_file(const char *path) { return ends_with(path, ".nfo"); }
bool is_cart_file(const char *path) { return ends_with(path, ".kn.png"); }

// bbl_filename := path; a path that does not fit names no file ("").
void set_cache_path(const std::string &path) {
  bbl_filename[0] = 0;
  if (path.size() < sizeof bbl_filename) std::memcpy(bbl_filename, path.c_str(), path.size() + 1);
}

char *appdata(const char *name, char *out) { return brel_prefix_with_appdata_path(name, out); }

void make_bbs_folder(const char *sub) {
  char path[BREL_PATH_MAX];
  brel_mkdir(appdata("bbs/", path));
  if (sub) brel_mkdir(appdata(sub, path));
}

// Width and height from a PNG file's header; false when it is not a PNG.
bool png_header_size(const char *path, uint32_t *w, uint32_t *h) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  uint8_t head[24] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < sizeof head || std::memcmp(head, signature, 8) || std::memcmp(head + 12, "IHDR", 4)) return false;
  auto be32 = [](const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  *w = be32(head + 16);
  *h = be32(head + 20);
  return true;
}

// The listed list that a listing file belongs to: its name is
// "temp_<short name>.pip.png" or "temp_<short name>__.pip.png". -1 for none.
int32_t list_for_listing_file(const char *path) {
  const char *name = brel_get_filename_without_path(path);
  if (!name || std::strncmp(name, "temp_", 5)) return -1;
  const std::string rest = name + 5;
  for (int32_t i = 1; i < vistra_lists && i < VISTRA_LIST_SLOTS; i++) {
    const char *shortname = vistra_list[i].short_name;
    if (!shortname) continue;
    const std::string s = shortname;
    if (rest == s + ".pip.png" || rest == s + "__.pip.png") return i;
  }
  return -1;
}

void move_cursor_up_a_line() { pstate.draw_state.cursor_y = std::max(0, pstate.draw_state.cursor_y - 6); }

// The download is over: the slot is free again.
void finish_download() {
  pstate.download_state = DOWNLOAD_IDLE;
  brel_destroy_thread(slot.thread);
  slot.thread = nullptr;
}

// The status text of a cart that downloaded but does not load.
const char *cart_error_text(int32_t error) {
  switch (error) {
    case 1: return "could not connect to bbs";
    case 2: return "could not load";
    case 3: return "future version. please update!";
    case 4: return "cartridge data is corrupted";
    case 5: return "wrong size for a kirna cart";
    default: return "could not load";
  }
}

// The console lines of a cart that arrived: "downloading.. ok" in place of
// the line that announced the download, its title and its size.
void print_cart_arrived(const char *title, const char *lid) {
  move_cursor_up_a_line();
  kirna_print("downloading.. ok");
  if (title && title[0]) kirna_print_col(title, 14);
  char line[256];
  std::snprintf(line, sizeof line, "loaded #%s (%d chars)", lid ? lid : "",
                pitem[0] && pitem[0]->code ? int(std::strlen(pitem[0]->code)) : 0);
  kirna_print(line);
}

// An id of an info file, its trailing blanks left out; empty when it does
// not fit an entry's field: cut, it would name another cart.
std::string info_id(const cdict *info, const char *key) {
  std::string id = brel_sts(info, key, 0);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  return id.size() < size_t(VISTRA_TEXT) ? id : std::string();
}

// The id of a cart cache file: the name before ".kn.png".
std::string lid_of_cache_file(const char *path) {
  std::string name = brel_get_filename_without_path(path) ? brel_get_filename_without_path(path) : "";
  return is_cart_file(name.c_str()) ? name.substr(0, name.size() - std::strlen(".kn.png")) : name;
}

}  // namespace

void bbs_message(const char *text, int32_t ms) {
  show_message(text, ms);
  brel_debugf("bbs: %s\n", text);
}

// ---- Addresses and paths --------------------------------------------------------------

int32_t is_valid_lid(const char *lid) {
  // The id is the one element of a cache file's name: it must stay that, and
  // a control character would reach file names and console lines.
  if (!lid || !lid[0] || std::strcmp(lid, "..") == 0) return 0;
  for (const char *p = lid; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
  }
  return 1;
}

const char *get_bbs_cart_filename_legacy(int32_t n, int32_t info) {
  char sub[64];
  std::snprintf(sub, sizeof sub, "bbs/%d/", n / 10000);
  make_bbs_folder(sub);
  char folder[BREL_PATH_MAX];
  bbl_filename[0] = 0;
  // A folder whose path does not fit is none: the name alone would be a
  // file of the current folder.
  if (!appdata(sub, folder)[0]) return bbl_filename;
  const std::string number = std::to_string(n);
  set_cache_path(std::string(folder) + (info ? "temp-" + number + ".nfo" : number + ".kn.png"));
  return bbl_filename;
}

const char *get_bbs_cart_filename_ex(const char *lid, int32_t info) {
  bbl_filename[0] = 0;
  if (!is_valid_lid(lid)) return bbl_filename;
  // Ids of the old numbering fit an int; longer runs of digits are names.
  if (all_digits(lid) && std::strlen(lid) <= 9) {
    int n = 0;
    std::sscanf(lid, "%d", &n);
    return get_bbs_cart_filename_legacy(n, info);
  }
  make_bbs_folder("bbs/carts/");
  char folder[BREL_PATH_MAX];
  // Without a folder (its path does not fit, or it is not taken), the id
  // alone would name a file of the current folder.
  if (!appdata("bbs/carts/", folder)[0]) return bbl_filename;
  const std::string id = lid;
  set_cache_path(std::string(folder) + (info ? "temp-" + id + ".nfo" : id + ".kn.png"));
  return bbl_filename;
}

const char *get_bbs_cart_filename(const char *lid) { return get_bbs_cart_filename_ex(lid, 0); }
const char *get_bbs_cart_filename_nfo(const char *lid) { return get_bbs_cart_filename_ex(lid, 1); }

const char *get_bbs_cart_url(const char *base, const char *lid) {
  bbr_filename[0] = 0;
  if (!lid || std::strlen(lid) < 2 || !is_valid_lid(lid)) return bbr_filename;
  // An address that does not fit names no cart: a cut one would ask for another.
  const int n = std::snprintf(bbr_filename, sizeof bbr_filename,
                              "%s/bbs/get_cart.php?cat=7&play_src=%d&lid=%s", base, app.play_src, lid);
  if (n < 0 || size_t(n) >= sizeof bbr_filename) bbr_filename[0] = 0;
  return bbr_filename;
}

const char *strip_lid_version(const char *lid) {
  // An id that does not fit names none: cut, it would be another cart's.
  const int n =
      std::snprintf(strip_lid_version_buffer, sizeof strip_lid_version_buffer, "%s", lid ? lid : "");
  if (n < 0 || size_t(n) >= sizeof strip_lid_version_buffer) strip_lid_version_buffer[0] = 0;
  if (char *dash = std::strchr(strip_lid_version_buffer, '-')) *dash = 0;
  return strip_lid_version_buffer;
}

char get_platform_char() { return KIRNA_PLATFORM_CHAR; }

// ---- The slot ---------------------------------------------------------------------------

namespace {

// The watch of a running command: false once its job is no longer the
// slot's (cancelled, timed out, replaced, or the player is ending).
bool job_still_wanted(void *generation) {
  std::lock_guard<std::mutex> lock(mutex);
  return *static_cast<const uint32_t *>(generation) == slot_generation;
}

// The most a download's reader accepts, by its target's name.
int64_t max_bytes_for(const char *path) {
  return is_info_file(path)      ? INFO_FILE_MAX
         : is_listing_file(path) ? LISTING_FILE_MAX
                                 : int64_t(PNG_CART_FILE_MAX);
}

// Whether the file a download wrote may become its target: it is there, not
// empty and no larger than its reader accepts, and a picture (a target with
// ".png" in its name, in any case) decodes. Only a picture of the size its
// reader takes (a listing's or a cart's) is decoded; one whose header gives
// another size passes, and its reader refuses it by that header. Runs on the
// worker: it reads the file itself and touches no engine state.
bool arrived_whole(const char *file, const char *target, int64_t max_bytes) {
  int64_t size = 0;
  if (!real_file_exists(file, &size) || size <= 0 || size > max_bytes) return false;
  if (!ends_with(target, ".png")) return true;
  std::vector<uint8_t> bytes(size_t(size), 0);
  FILE *f = std::fopen(file, "rb");
  const bool read = f && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) std::fclose(f);
  if (!read) return false;
  const bool listing = is_listing_file(target);
  unsigned char *pixels = nullptr;
  unsigned w = 0, h = 0;
  const unsigned error = brel_decode_png_memory(&pixels, &w, &h, bytes.data(), bytes.size(), PNG_RGBA, 8,
                                                unsigned(listing ? LISTING_WIDTH : PNG_CART_WIDTH),
                                                unsigned(listing ? LISTING_HEIGHT : PNG_CART_HEIGHT));
  std::free(pixels);
  return error == 0 || error == BREL_PNG_BAD_SIZE;
}

// The end of the slot's download number `generation`, whose command wrote
// `file` (ran: the command ended on its own). A download the slot still waits
// for has its file moved onto the target and posts 2 when it arrived whole,
// else its file is removed and it posts 3; one the slot no longer waits for
// (cancelled, or replaced) posts nothing and its file is removed. Returns 0,
// or 1 for the latter.
int32_t end_download(uint32_t generation, const char *file, const char *target, bool ran) {
  bool ok = ran && arrived_whole(file, target, max_bytes_for(target));
  std::lock_guard<std::mutex> lock(mutex);
  if (generation != slot_generation) {
    std::remove(file);
    return 1;
  }
  if (ok && std::rename(file, target) != 0) ok = false;
  if (!ok) std::remove(file);
  posted_result = ok ? DOWNLOAD_FINISHED : DOWNLOAD_FAILED;
  return 0;
}

// A download's own file is "<target>.<generation>.part": false for any other
// name.
bool split_part_name(const char *file, std::string *target, uint32_t *generation) {
  const std::string name = file ? file : "";
  const size_t suffix = name.size() >= 5 ? name.size() - 5 : std::string::npos;
  if (suffix == std::string::npos || name.compare(suffix, 5, ".part")) return false;
  const size_t dot = suffix > 0 ? name.rfind('.', suffix - 1) : std::string::npos;
  if (dot == std::string::npos || dot == 0 || suffix - dot - 1 < 1 || suffix - dot - 1 > 9) return false;
  uint32_t n = 0;
  for (size_t i = dot + 1; i < suffix; i++) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = n * 10 + uint32_t(name[i] - '0');
  }
  *target = name.substr(0, dot);
  *generation = n;
  return true;
}

// Partial files and their locks. Several players may share one
// application-data folder, and each sweeps the partial files of players
// that died when it starts. A partial file is live while the player whose
// download writes it holds an flock() lock on it: the worker creates the
// file, locks it and keeps that descriptor open until the file has become
// the target or been removed. The lock is the player's, never the
// downloader's: the descriptor is close-on-exec, so the downloader (a child
// in a process group of its own, which opens the file by name) does not
// keep it, and the kernel drops the lock however the player ends, killed
// included. An flock() lock belongs to the open file, so the worker's own
// fopen() and fclose() of the file to check it leave it held, where a POSIX
// record lock would be dropped by that close. A sweep takes a file's lock
// without waiting, so it never removes a live file; a worker whose fresh
// file is swept away before it could lock it creates it again.

// Whether the file open at fd is still the one named path.
bool still_named(int fd, const char *path) {
  struct stat open_file {};
  struct stat named {};
  return fstat(fd, &open_file) == 0 && lstat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

// Takes fd's lock without waiting: false only while another open file
// holds it. Where the file system has no such locks (flock fails for any
// other reason), no file counts as held: a sweep then removes every partial
// file it finds, and downloads go on unlocked.
bool try_lock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return errno != EWOULDBLOCK;
  }
}

// Removes path when it is a regular file that no download holds; true when
// it was such a file (removed, or gone meanwhile).
bool remove_if_unheld(const char *path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool unheld = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && try_lock(fd);
  if (unheld && still_named(fd, path)) unlink(path);
  close(fd);
  return unheld;
}

// Takes the lock of the file this worker has just created at path; false
// when the file is no longer there under that name (swept away by another
// player before the lock was taken), or when the lock stays held elsewhere
// (a player sweeping holds it only for a moment): the file is then removed.
bool lock_new_file(int fd, const char *path) {
  bool locked = try_lock(fd);
  for (int i = 0; i < 500 && !locked; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    locked = try_lock(fd);
  }
  if (!still_named(fd, path)) return false;
  if (!locked) unlink(path);
  return locked;
}

// Creates the job's own file "<target>.<generation>.part", empty and locked
// while the returned descriptor stays open; -1 when it cannot (part then
// names no file of this download). A file of that name that no download
// holds is left over and is replaced; while another player's download holds
// one (players number their downloads alike), the job takes the slot's next
// number.
int claim_partial_file(download_job &job, char *part, size_t size) {
  constexpr int TRIES = 16;
  for (int i = 0; i < TRIES; i++) {
    std::snprintf(part, size, "%s.%u.part", job.path, job.generation);
    const int fd = open(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (lock_new_file(fd, part)) return fd;
      close(fd);
      continue;
    }
    if (errno != EEXIST) return -1;
    if (remove_if_unheld(part)) continue;
    struct stat st {};
    if (lstat(part, &st) == 0 && !S_ISREG(st.st_mode)) {
      // Not a download's file (a link, say): the name is this download's.
      std::remove(part);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (job.generation != slot_generation) return -1;
    job.generation = slot_generation = ++last_generation;
  }
  return -1;
}

// A callback's end of the download whose own file is `file`.
void end_download_of_file(const char *file, bool ran) {
  std::string target;
  uint32_t generation = 0;
  if (split_part_name(file, &target, &generation)) end_download(generation, file, target.c_str(), ran);
}

// The slot's download ends now, whatever its state: its worker posts
// nothing, its command is ended and reaped and its file removed (this waits
// for the worker to do so), and the slot is free.
void end_slot_download() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    slot_generation = 0;
    posted_result = 0;
    for (download_job &job : jobs) job.waiting = false;
  }
  // The worker sees the cancel within a few milliseconds, ends its command
  // and removes its file; once this returns, neither is left.
  const int32_t end = brel_get_time() + WORKER_END_WAIT_MS;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (busy_workers == 0) break;
    }
    if (brel_get_time() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  finish_download();
}

}  // namespace

void dl_on_load(const char *file) { end_download_of_file(file, true); }

void dl_on_error(const char *file) { end_download_of_file(file, false); }

int32_t download_worker(void *) {
  download_job job{};
  {
    std::lock_guard<std::mutex> lock(mutex);
    int found = -1;
    for (int i = 0; i < JOBS; i++)
      if (jobs[i].waiting && (found < 0 || jobs[i].generation < jobs[found].generation)) found = i;
    if (found < 0) return 1;
    job = jobs[found];
    jobs[found].waiting = false;
    busy_workers++;
  }
  char part[1100];
  const int held = claim_partial_file(job, part, sizeof part);
  int32_t result = 0;
  if (held < 0) {
    // No file of its own: the download fails, and whatever has the name
    // stays.
    std::lock_guard<std::mutex> lock(mutex);
    if (job.generation == slot_generation) posted_result = DOWNLOAD_FAILED;
    else result = 1;
  } else {
    const int ran =
        brel_wget_watched(job.url, part, nullptr, job.max_bytes, job_still_wanted, &job.generation);
    // The file becomes the target or goes while its lock is still held.
    result = end_download(job.generation, part, job.path, ran == 0);
    close(held);
  }
  std::lock_guard<std::mutex> lock(mutex);
  busy_workers--;
  return result;
}

int32_t download_file(const char *url, const char *path, int32_t kind) {
  if (!url || !path || !path[0]) return 1;
  // The quiet update check gives way to any other download: the user never
  // waits on it, and it is dropped with whatever it brought.
  if (kind != DOWNLOAD_INFO && pstate.download_state == DOWNLOAD_CHECKING) end_slot_download();
  if (pstate.download_state != DOWNLOAD_IDLE) return 1;
  if (std::strlen(url) >= sizeof slot.url || std::strlen(path) >= sizeof slot.local_path) return 1;
  std::snprintf(slot.url, sizeof slot.url, "%s", url);
  std::snprintf(slot.local_path, sizeof slot.local_path, "%s", path);
  slot.kind = kind;
  slot.start = brel_get_time();
  anim_t = 0;
  brel_debugf("bbs: download %s -> %s\n", url, path);
  {
    std::lock_guard<std::mutex> lock(mutex);
    int free_job = -1;
    for (int i = 0; i < JOBS && free_job < 0; i++)
      if (!jobs[i].waiting) free_job = i;
    if (free_job < 0) return 1;
    download_job &job = jobs[free_job];
    job.generation = slot_generation = ++last_generation;
    job.max_bytes = max_bytes_for(path);
    std::snprintf(job.url, sizeof job.url, "%s", url);
    std::snprintf(job.path, sizeof job.path, "%s", path);
    job.waiting = true;
    posted_result = 0;
  }
  pstate.download_state = DOWNLOAD_RUNNING;
  brel_destroy_thread(slot.thread);
  slot.thread = brel_create_thread(download_worker);
  if (!slot.thread || !slot.thread->thread) {
    // No worker: the download fails as a missing file would.
    std::lock_guard<std::mutex> lock(mutex);
    for (download_job &job : jobs)
      if (job.generation == slot_generation) job.waiting = false;
    posted_result = DOWNLOAD_FAILED;
  }
  return 0;
}

void collect_download_result() {
  if (pstate.download_state != DOWNLOAD_RUNNING && pstate.download_state != DOWNLOAD_CHECKING) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (posted_result) pstate.download_state = posted_result;
  posted_result = 0;
}

bool wait_for_download(int32_t ms) {
  const int32_t end = brel_get_time() + ms;
  do {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (posted_result) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (brel_get_time() < end);
  return false;
}

const char *download_local_path() { return slot.local_path; }
int32_t download_kind_of_slot() { return slot.kind; }

void cancel_download(const char *message) {
  end_slot_download();
  if (message) bbs_message(message, 1500);
  pstate.load_indicator = 0;
}

void remove_stale_downloads() {
  namespace fs = std::filesystem;
  char bbs[BREL_PATH_MAX];
  if (!appdata("bbs/", bbs)[0]) return;
  std::error_code error;
  // Partial files lie in "bbs/" (listings) and in its folders (carts and
  // info files); each is "<target>.<number>.part".
  auto clean = [&](const fs::path &folder) {
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      const size_t suffix = name.size() >= 5 ? name.size() - 5 : std::string::npos;
      if (suffix == std::string::npos || name.compare(suffix, 5, ".part")) continue;
      const size_t dot = name.rfind('.', suffix - 1);
      if (dot == std::string::npos || dot + 1 >= suffix) continue;
      if (!all_digits(name.substr(dot + 1, suffix - dot - 1).c_str())) continue;
      remove_if_unheld(it->path().c_str());
    }
    error.clear();
  };
  clean(bbs);
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(bbs, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // Only a folder taken: in another user's, that user chooses the names.
    if (fs::is_directory(fs::symlink_status(it->path(), ignored)) &&
        brel_inner_folder_taken(it->path().c_str()))
      folders.push_back(it->path());
  }
  for (const fs::path &folder : folders) clean(folder);
}

void download_bbs_cart(const char *lid) {
  if (!lid || std::strlen(lid) < 2 || !is_valid_lid(lid)) {
    cancel_download("download failed");
    return;
  }
  char url[1024], path[BREL_PATH_MAX];
  std::snprintf(url, sizeof url, "%s", get_bbs_cart_url(BBS_BASE, lid));
  std::snprintf(path, sizeof path, "%s", get_bbs_cart_filename_ex(lid, 0));
  // No cache file can be named for it (the application data's path leaves
  // no room), or no address: nothing could be downloaded, or only another cart.
  if (!path[0] || !url[0]) {
    cancel_download("download failed");
    return;
  }
  if (download_file(url, path, DOWNLOAD_CART_OR_LIST) == 0) {
    slot.final_path[0] = 0;
    slot.title[0] = 0;
  }
}

void download_list(const char *short_name, const char *query, int32_t start_index) {
  if (!short_name || pstate.download_state > DOWNLOAD_IDLE) return;
  make_bbs_folder(nullptr);
  char name[128], target[BREL_PATH_MAX], final_path[BREL_PATH_MAX] = "";
  if (start_index <= 0) {
    start_index = 0;
    std::snprintf(name, sizeof name, "bbs/temp_%s.pip.png", short_name);
    appdata(name, target);
    std::snprintf(name, sizeof name, "bbs/%s.pip.png", short_name);
    appdata(name, final_path);
  } else {
    std::snprintf(name, sizeof name, "bbs/temp_%s__.pip.png", short_name);
    appdata(name, target);
  }
  char url[2048];
  std::snprintf(url, sizeof url, "%s/bbs/cpost_lister3.php?max=32&start_index=%d&%s&version=%s%c&cfil=%d",
                BBS_BASE, start_index, query ? query : "", BBS_VERSION, get_platform_char(),
                app.vistra_filter);
  if (download_file(url, target, DOWNLOAD_CART_OR_LIST) == 0)
    std::snprintf(slot.final_path, sizeof slot.final_path, "%s", final_path);
}

void download_cart_info(const char *lid) {
  // A download under way keeps the slot: the check is simply not made.
  if (pstate.download_state != DOWNLOAD_IDLE) return;
  char id[256], url[1024], path[BREL_PATH_MAX];
  std::snprintf(id, sizeof id, "%s", strip_lid_version(lid));
  std::snprintf(path, sizeof path, "%s", get_bbs_cart_filename_ex(id, 1));
  if (!path[0]) return;
  std::snprintf(url, sizeof url, "%s/bbs/cpost_lister3.php?nfo=1&version=%s%c&lid=%s", BBS_BASE, BBS_VERSION,
                get_platform_char(), id);
  if (download_file(url, path, DOWNLOAD_INFO) == 0) {
    slot.final_path[0] = 0;
    pstate.download_state = DOWNLOAD_CHECKING;
  }
}

// ---- The browser's poll --------------------------------------------------------------

void poll_cart_info_check() {
  if (slot.kind != DOWNLOAD_INFO) return;
  if (pstate.download_state == DOWNLOAD_IDLE) {
    // The machine lets go of the slot when a program stops: a check still
    // under way (its worker not yet done with) ends with the cart it was
    // made for.
    if (slot.thread) end_slot_download();
    return;
  }
  collect_download_result();
  if (pstate.download_state == DOWNLOAD_FINISHED) {
    finish_download();
    check_cart_update_nfo(slot.local_path);
  } else if (pstate.download_state == DOWNLOAD_FAILED) {
    finish_download();
  } else if (slot_timed_out(brel_get_time())) {
    // A library that never answers the check: it ends as a download that
    // timed out does, without a word, as it began.
    end_slot_download();
  }
}

void update_vistra_download() {
  if (slot.kind == DOWNLOAD_INFO) return;
  collect_download_result();
  const int32_t state = pstate.download_state;
  if (state == DOWNLOAD_IDLE || state == DOWNLOAD_CHECKING) return;
  const int32_t now = brel_get_time();
  if (state == DOWNLOAD_RUNNING && slot_timed_out(now)) {
    cancel_download("timeout");
    return;
  }
  if (now - slot.start < 500 || state == DOWNLOAD_RUNNING) return;
  finish_download();
  const char *path = slot.local_path;
  if (state == DOWNLOAD_FAILED) {
    bbs_message("could not connect to bbs.", 1500);
    return;
  }
  if (is_listing_file(path)) {
    const int32_t list = list_for_listing_file(path);
    if (list < 0) {
      remove_file(path);
      return;
    }
    const int32_t append = std::strstr(brel_get_filename_without_path(path), "__") ? 1 : 0;
    const int32_t r = populate_vistra_list_from_png_file(list, path, append);
    if (r == 0) {
      if (slot.final_path[0] && std::rename(path, slot.final_path) != 0) remove_file(path);
      if (!slot.final_path[0]) remove_file(path);
      vistra_list_slot &current = vistra_list[list_index];
      if (!append && current.count() >= 2) current.selected = 1;
    } else {
      remove_file(path);
      bbs_message("could not connect to bbs", 1500);
    }
    validate_current_list();
    selected_t = now;
  } else if (is_info_file(path)) {
    check_cart_update_nfo(path);
  } else if (is_cart_file(path)) {
    kirna_cart *cart = load_kirna_cart_png(path);
    if (cart) {
      prepare_loaded_cart(cart, path);
      cart_launch_t = 1;
      print_cart_arrived(running_item.title, lid_of_cache_file(path).c_str());
      bbs_message("downloading.. ok", 1500);
      brel_debugf("bbs: loaded %s\n", path);
    } else {
      remove_file(path);
      bbs_message(cart_error_text(cart_load_error), 1500);
    }
  }
}

// ---- A running cart's poll --------------------------------------------------------------

namespace {

// What a running cart (or a console command) sees of a failure.
void report(const char *text, int32_t ms) {
  if (pstate.running_is_cart) show_message(text, ms);
  else kirna_print(text);
}

void cancel_for_program(const char *printed) {
  cancel_download(nullptr);
  run_chain_cancel_pending();
  if (!pstate.running_is_cart) {
    move_cursor_up_a_line();
    kirna_print(printed);
  }
}

// A cart that arrived: printed, or run when a cart program waits for it.
void cart_arrived(const char *lid) {
  if (!pstate.running_is_cart || pstate.exec_mode) {
    print_cart_arrived(slot.title, lid);
  } else {
    run_chain_confirm_pending();
    pstate.pending_command = COMMAND_RUN;
    pstate.load_indicator = 20;
  }
}

// Copies the small file source over destination whole, replacing a link
// at destination rather than writing where it leads.
void copy_whole(const char *source, const char *destination) {
  cbuffer *file = brel_load_file(source);
  if (!file) return;
  brel_replace_file(destination, file->data, file->length);
  brel_destroy_buffer(file);
}

void info_arrived(const char *path) {
  int64_t size = 0;
  cdict *info =
      real_file_exists(path, &size) && size <= INFO_FILE_MAX ? brel_load_stable_config(path) : nullptr;
  // The final name drops "temp-" from the file name.
  std::string final_path = path;
  const size_t name_at = final_path.size() - std::strlen(brel_get_filename_without_path(path));
  if (final_path.compare(name_at, 5, "temp-") == 0) final_path.erase(name_at, 5);
  char lid[VISTRA_TEXT] = "";
  if (info) {
    std::snprintf(lid, sizeof lid, "%s", info_id(info, "lid").c_str());
    if (std::strlen(lid) >= 2 && is_valid_lid(lid)) copy_whole(path, final_path.c_str());
    if (std::strcmp(brel_sts(info, "catsub", 0), "0") != 0) {
      brel_destroy_stable(info);
      info = brel_load_stable_config(final_path.c_str());
    }
  }
  remove_file(path);
  if (!info) {
    report("could not connect to bbs", 1900);
    run_chain_cancel_pending();
    pstate.download_result = -3;
    return;
  }
  std::snprintf(lid, sizeof lid, "%s", info_id(info, "lid").c_str());
  if (std::strlen(lid) >= 2 && is_valid_lid(lid)) {
    set_running_item_from_nfo(info);
    char cached[BREL_PATH_MAX];
    std::snprintf(cached, sizeof cached, "%s", get_bbs_cart_filename(lid));
    if (real_file_exists(cached) && load_working_cart(cached) == 0) {
      pstate.download_result = 5;
      std::snprintf(slot.title, sizeof slot.title, "%s", running_item.title);
      cart_arrived(lid);
    } else {
      char title[VISTRA_TEXT];
      std::snprintf(title, sizeof title, "%s", brel_sts(info, "title", 0));
      trim_trailing_space(title);
      download_bbs_cart(lid);
      std::snprintf(slot.title, sizeof slot.title, "%s", title);
    }
  } else {
    const bool missing = !std::strcmp(brel_sts(info, "catsub", 0), "0");
    if (missing) report("could not find cart", 1900);
    else report("could not fetch cart", 1900);
    pstate.download_result = missing ? -1 : -2;
    run_chain_cancel_pending();
    pstate.load_indicator = 0;
  }
  brel_destroy_stable(info);
  app.indicator_ticks = 0;
}

}  // namespace

void update_load_download() {
  if (slot.kind == DOWNLOAD_INFO) return;
  collect_download_result();
  if (pstate.download_state == DOWNLOAD_RUNNING && slot_timed_out(brel_get_time())) {
    cancel_for_program("download timed out");
    if (pstate.download_state == DOWNLOAD_IDLE) return;
  }
  const bool pause_held = pstate.running_is_cart && pstate.button_state.button_held[0][6];
  if (pstate.download_state > DOWNLOAD_IDLE && (brel_get_key_state(KEY_ESCAPE) || pause_held)) {
    cancel_for_program("downloading.. cancelled");
    pstate.button_state.button_held[0][6] = 0;
    pstate.button_state.blocked[0][6] = 1;
    return;
  }
  const int32_t state = pstate.download_state;
  if (state == DOWNLOAD_FINISHED) {
    finish_download();
    const char *path = slot.local_path;
    if (is_info_file(path)) {
      if (slot.kind == DOWNLOAD_INFO) check_cart_update_nfo(path);
      else info_arrived(path);
      return;
    }
    kirna_cart *cart = load_kirna_cart_png(path);
    if (cart) {
      prepare_loaded_cart(cart, path);
      pstate.download_result = 6;
      cart_arrived(lid_of_cache_file(path).c_str());
    } else {
      pstate.download_result = -10 - cart_load_error;
      remove_file(path);
      show_message(cart_error_text(cart_load_error), 1900);
      run_chain_cancel_pending();
    }
  } else if (state == DOWNLOAD_FAILED) {
    finish_download();
    pstate.download_result = -3;
    run_chain_cancel_pending();
    report("download failed", 1900);
  }
}

// ---- Listing pictures ------------------------------------------------------------------

const char *get_string_from_rgb(const uint8_t *row) {
  std::memset(gsf_rgb_buf, 0, sizeof gsf_rgb_buf);
  for (int i = 0; i < 128; i++) gsf_rgb_buf[i] = char(row[i * 4 + 1]);
  return gsf_rgb_buf;
}

namespace {

// Copies a text row of the cell into out (at most 127 characters).
void cell_text(const cbitmap *picture, int32_t x0, int32_t y, char *out) {
  const char *row = get_string_from_rgb(picture->rows[y] + x0 * 4);
  const size_t n = strnlen(row, VISTRA_TEXT - 1);
  std::memcpy(out, row, n);
  out[n] = 0;
}

// Whether a text row of the cell fits an entry's field: a row of 128
// characters does not.
bool cell_text_fits(const cbitmap *picture, int32_t x0, int32_t y) {
  return strnlen(get_string_from_rgb(picture->rows[y] + x0 * 4), VISTRA_TEXT) < size_t(VISTRA_TEXT);
}

// Labels in console colours (the nearest of the 32, as kirna_convert_bitmap
// finds them); each distinct colour of a listing is matched once.
struct label_converter {
  cbitmap *one32 = brel_create_bitmap(1, 1, 32);
  cbitmap *one8 = brel_create_bitmap(1, 1, 8);
  std::unordered_map<uint32_t, uint8_t> known;
  ~label_converter() {
    brel_destroy_bitmap(one32);
    brel_destroy_bitmap(one8);
  }
  uint8_t index_of(const uint8_t *pixel) {
    const uint32_t key = uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
    const auto found = known.find(key);
    if (found != known.end()) return found->second;
    std::memcpy(one32->rows[0], pixel, 3);
    one32->rows[0][3] = 0xFF;
    kirna_convert_bitmap(one32, one8, brel_palette->rgb);
    const uint8_t index = one8->rows[0][0];
    if (known.size() < 4096) known.emplace(key, index);
    return index;
  }
  // The 128 x 128 cell at (x0, y0) into label. Without the palette (no
  // screen yet) the label stays blank.
  void cell(const cbitmap *picture, int32_t x0, int32_t y0, cbitmap *label) {
    if (!label || !brel_palette || !one32 || !one8) return;
    for (int32_t y = 0; y < 128; y++)
      for (int32_t x = 0; x < 128; x++) label->rows[y][x] = index_of(picture->rows[y0 + y] + (x0 + x) * 4);
  }
};

// A cell's number row as "%d %d %d" reads it (a missing number stays 0),
// each number whole: an id past the 32-bit range is its own, never wrapped
// into another cart's id or into 0, which ends the listing; one that does
// not fit 64 bits does not parse.
void read_cell_numbers(const char *row, long long numbers[3]) {
  const char *p = row;
  for (int i = 0; i < 3; i++) {
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(p, &end, 10);
    // Past even 64 bits a number does not parse: it and the rest stay 0.
    if (end == p || errno == ERANGE) return;
    numbers[i] = n;
    p = end;
  }
}

// The heading entry of a list that is filled from the library.
void add_heading(int32_t list) {
  clear_vistra_list(list);
  vistra_item *e = add_vistra_item(list, 0);
  if (!e) return;
  e->icon = ICON_MORE;
  const bool search = vistra_list[list].short_name && !std::strcmp(vistra_list[list].short_name, "search");
  std::snprintf(e->title, sizeof e->title, "%s", search ? "[search]" : "[update]");
  e->item_type = search ? VISTRA_SEARCH : VISTRA_UPDATE;
  vistra_list[list].first_item = 1;
}

int32_t populate(int32_t list, const cbitmap *picture, bool have_picture, int32_t append) {
  if (list < 0 || list >= VISTRA_LIST_SLOTS) return 1;
  vistra_list_slot &l = vistra_list[list];
  const bool favourites = list == VISTRA_FAVOURITES;
  l.first_item = 0;
  if (!append) {
    if (!have_picture && (favourites || l.count() > 0)) return 1;
    if (!favourites) add_heading(list);
    if (!have_picture) return 1;
  } else {
    if (!have_picture) return 1;
    if (l.count() > 0 && l.items.back().item_type == VISTRA_LOAD_MORE)
      remove_vistra_item(list, l.count() - 1);
  }
  if (!picture || picture->bpp != 32 || picture->width != LISTING_WIDTH || picture->height != LISTING_HEIGHT)
    return 2;
  label_converter convert;
  bool end_seen = false;
  for (int32_t k = 0; k < CELLS; k++) {
    const int32_t x0 = CELL_WIDTH * (k % 8), y0 = CELL_HEIGHT * (k / 8);
    long long numbers[3] = {0, 0, 0};
    read_cell_numbers(get_string_from_rgb(picture->rows[y0 + 128] + x0 * 4), numbers);
    const long long id = numbers[0], id2 = numbers[1];
    if (id == 0) {
      end_seen = true;
      continue;
    }
    if (l.count() >= VISTRA_MAX_ITEMS) break;
    // A cart whose id does not fit names none: cut, it would name another.
    // The second id names nothing and is cut to fit, as the other rows are.
    if (!cell_text_fits(picture, x0, y0 + 131)) continue;
    vistra_item *e = add_vistra_item(list, 0);
    if (!e) break;
    e->catsub = int32_t(std::clamp<long long>(numbers[2], INT32_MIN, INT32_MAX));
    cell_text(picture, x0, y0 + 129, e->title);
    cell_text(picture, x0, y0 + 130, e->author);
    cell_text(picture, x0, y0 + 131, e->lid);
    cell_text(picture, x0, y0 + 132, e->mid);
    if (!e->lid[0]) std::snprintf(e->lid, sizeof e->lid, "%lld", id);
    if (!e->mid[0]) std::snprintf(e->mid, sizeof e->mid, "%lld", id2);
    sanitise_title_string(e->title);
    sanitise_author_string(e->author);
    e->item_type = VISTRA_CART;
    e->label = brel_create_bitmap(128, 128, 8);
    convert.cell(picture, x0, y0, e->label);
    extract_label_palette(e);
  }
  if (!end_seen && l.count() >= 2 && l.count() < VISTRA_MAX_ITEMS) {
    if (vistra_item *more = add_vistra_item(list, 0)) {
      more->icon = ICON_MORE;
      std::snprintf(more->title, sizeof more->title, "[load more]");
      more->label = brel_create_bitmap(128, 128, 8);
      more->item_type = VISTRA_LOAD_MORE;
    }
  }
  l.extra_rows = 0;
  if (!favourites) update_list_favourites(list);
  return 0;
}

}  // namespace

int32_t populate_vistra_list_from_picture(int32_t list, const cbitmap *picture, int32_t append) {
  return populate(list, picture, picture != nullptr, append);
}

int32_t populate_vistra_list_from_png_file(int32_t list, const char *path, int32_t append) {
  uint32_t w = 0, h = 0;
  int64_t size = 0;
  const bool png = real_file_exists(path, &size) && size <= LISTING_FILE_MAX && png_header_size(path, &w, &h);
  // Only a picture of the listing's size is decoded; any other counts as a
  // picture of the wrong size without being read.
  if (png && (w != uint32_t(LISTING_WIDTH) || h != uint32_t(LISTING_HEIGHT)))
    return populate(list, nullptr, true, append);
  cbitmap *picture = png ? brel_load_png(path) : nullptr;
  const int32_t r = populate(list, picture, picture != nullptr, append);
  brel_destroy_bitmap(picture);
  return r;
}

// ---- Labels ---------------------------------------------------------------------------------

void save_bbs_cart_label(const vistra_item *entry) {
  if (!entry || !entry->label || !is_valid_lid(entry->lid)) return;
  make_bbs_folder("bbs/labels/");
  char path[BREL_PATH_MAX];
  appdata(("bbs/labels/" + std::string(entry->lid) + ".png").c_str(), path);
  if (real_file_exists(path) || !path[0]) return;
  // Written whole under its name, a link there replaced, never followed.
  brel_replace_png(path, entry->label);
}

cbitmap *create_label_from_cart_lid(const char *lid) {
  if (!is_valid_lid(lid)) return nullptr;
  if (cbitmap *label = create_label_from_file(get_bbs_cart_filename(lid))) return label;
  char path[BREL_PATH_MAX];
  appdata(("bbs/labels/" + std::string(lid) + ".png").c_str(), path);
  uint32_t w = 0, h = 0;
  if (!png_header_size(path, &w, &h) || w != 128 || h != 128) return nullptr;
  cbitmap *picture = brel_load_png(path);
  cbitmap *label = picture && brel_palette ? brel_create_bitmap(128, 128, 8) : nullptr;
  if (label) kirna_convert_bitmap(picture, label, brel_palette->rgb);
  brel_destroy_bitmap(picture);
  return label;
}

int32_t check_bbs_file_ok(const char *path) {
  if (!real_file_exists(path)) return 0;
  if (!brel_strcasestr(path, ".png")) return 1;
  cbitmap *picture = brel_load_png(path);
  brel_destroy_bitmap(picture);
  return picture ? 1 : 0;
}

// ---- Info files ----------------------------------------------------------------------------

void set_item_from_nfo(vistra_item *entry, const cdict *info) {
  if (!entry || !info) return;
  cbitmap *label = entry->label;
  *entry = vistra_item{};
  entry->label = label;
  std::snprintf(entry->title, sizeof entry->title, "%s", brel_sts(info, "title", 0));
  std::snprintf(entry->author, sizeof entry->author, "%s", brel_sts(info, "author", 0));
  std::snprintf(entry->lid, sizeof entry->lid, "%s", info_id(info, "lid").c_str());
  // The second id names nothing: cut to fit, as the title and author are.
  std::snprintf(entry->mid, sizeof entry->mid, "%s", brel_sts(info, "mid", 0));
  if (std::sscanf(brel_sts(info, "catsub", 0), "%d", &entry->catsub) != 1) entry->catsub = 0;
  entry->item_type = VISTRA_CART;
  sanitise_vistra_item(entry);
}

void set_running_item_from_nfo(const cdict *info) { set_item_from_nfo(&running_item, info); }

int32_t check_cart_update_nfo(const char *path) {
  int64_t size = 0;
  if (!real_file_exists(path, &size) || size > INFO_FILE_MAX) return 0;
  cdict *info = brel_load_stable_config(path);
  if (!info) return 0;
  const std::string id = info_id(info, "lid");
  brel_destroy_stable(info);
  const char *lid = id.c_str();
  // The two files are compared as the system names them: the running cart
  // may have been named another way (relative, through a link).
  const std::string newest = brel_resolved_form(get_bbs_cart_filename(lid)),
                    running = brel_resolved_form(pstate.cart_filename);
  if (std::strlen(lid) < 2 || newest.empty() || pstate.special_mode == SPECIAL_NONE ||
      get_run_chain_label() || newest == running)
    return 0;
  // The two cache files must agree up to the version separator of the
  // newest cart's name: the folder and the id before its "-version".
  const size_t name = newest.rfind('/') + 1, dash = newest.rfind('-');
  const size_t agree = dash != std::string::npos && dash >= name ? dash : name;
  if (running.compare(0, agree, newest, 0, agree) != 0) return 0;
  app.cart_update_available = 1;
  return 1;
}

void vistra_update_cartridge_to_newer_version() {
  int64_t size = 0;
  const char *path = slot.local_path;
  // Only the info file of the update check names the newer version.
  if (slot.kind != DOWNLOAD_INFO || !is_info_file(path)) return;
  cdict *info =
      real_file_exists(path, &size) && size <= INFO_FILE_MAX ? brel_load_stable_config(path) : nullptr;
  if (!info) return;
  vistra_list_slot &l = vistra_list[list_index];
  // Only a cart the file names is the newer version.
  const std::string lid = info_id(info, "lid");
  if (l.selected >= 0 && l.selected < l.count() && lid.size() >= 2 && is_valid_lid(lid.c_str())) {
    set_item_from_nfo(&l.items[size_t(l.selected)], info);
    if (list_index == VISTRA_FAVOURITES) save_vistra_favourites();
    suspend_program();
    pstate.suspend_reason = SUSPEND_BY_SHELL;
    action_current_vistra_item();
  }
  brel_destroy_stable(info);
}
