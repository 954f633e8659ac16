// Platform services any layer may use without the engine's lifecycle: the
// millisecond clock, the process-CPU stopwatch, threads, the focus flag, key
// names, the clipboard, and the outside programs that open pages and folders
// and download files.
#include <SDL.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/sdl2.h"
#include "engine/video.h"

int brel_system_active = 1;
// The application window: made and destroyed by the window layer.
SDL_Window *sdl_window = nullptr;

namespace {
timespec timer_stamp;
char key_name_buffer[256];
}  // namespace

namespace {
// The test clock's time. The audio thread reads the clock too.
std::atomic<int32_t> test_clock_now{0};
}  // namespace

int32_t brel_get_time() {
  if (cconfig.test_clock > 0) return test_clock_now.load(std::memory_order_relaxed);
  return static_cast<int32_t>(SDL_GetTicks());
}

void brel_test_clock_pass() {
  if (cconfig.test_clock > 0) test_clock_now.fetch_add(cconfig.test_clock, std::memory_order_relaxed);
}

void brel_delay(int32_t ms) { SDL_Delay(ms > 0 ? static_cast<uint32_t>(ms) : 0); }

void brel_timer_start() { clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &timer_stamp); }

int32_t brel_timer_end() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  int64_t ns = (static_cast<int64_t>(now.tv_sec) - timer_stamp.tv_sec) * 1000000000 +
               (now.tv_nsec - timer_stamp.tv_nsec);
  return static_cast<int32_t>(static_cast<uint32_t>(ns));
}

cthread *brel_create_thread(brel_thread_func function) {
  cthread *thread = static_cast<cthread *>(brel_calloc(sizeof(cthread)));
  if (thread) thread->thread = SDL_CreateThread(function, "brel_thread", nullptr);
  return thread;
}

void brel_destroy_thread(cthread *thread) {
  if (!thread) return;
  if (thread->thread) SDL_DetachThread(thread->thread);
  brel_free(thread);
}

int brel_is_app_active() {
  if (cconfig.framebuffer || brel_system_active) return 1;
  SDL_Window *focus = SDL_GetKeyboardFocus();
  return focus && (focus == sdl_window || focus == sdl_window_display) ? 1 : 0;
}

const char *brel_get_key_name(int scancode) {
  std::strcpy(key_name_buffer, "?");
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return key_name_buffer;
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  if (name) std::snprintf(key_name_buffer, sizeof key_name_buffer, "%s", name);
  for (char *c = key_name_buffer; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  return key_name_buffer;
}

// ---- Clipboard ----------------------------------------------------------------

char *brel_get_clipboard_text() {
  char *text = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetClipboardText() : nullptr;
  const size_t n = text ? std::strlen(text) : 0;
  char *copy = static_cast<char *>(brel_malloc(uint32_t(n + 1)));
  if (copy) {
    if (n) std::memcpy(copy, text, n);
    copy[n] = 0;
  }
  if (text) SDL_free(text);
  return copy;
}

int brel_set_clipboard_text(const char *text) {
  if (!text || !SDL_WasInit(SDL_INIT_VIDEO)) return -1;
  return SDL_SetClipboardText(text);
}

int brel_set_clipboard_text_preemptive(const char *) { return 0; }

int brel_has_clipboard_text() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_HasClipboardText() ? 1 : 0; }

int brel_load_clipboard_from_file(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 1;
  constexpr size_t LIMIT = 1 << 20;
  char *text = static_cast<char *>(brel_malloc(uint32_t(LIMIT + 1)));
  size_t n = text ? std::fread(text, 1, LIMIT, f) : 0;
  std::fclose(f);
  if (!text) return 1;
  text[n] = 0;
  const int result = brel_set_clipboard_text(text);
  brel_free(text);
  return result ? 1 : 0;
}

int brel_save_clipboard_to_file(const char *path) {
  if (!path || !brel_has_clipboard_text()) return 1;
  char *text = SDL_GetClipboardText();
  if (!text) return 1;
  // Written whole under a new name beside the file, then renamed over it: a
  // write that fails leaves an old file as it was.
  const size_t n = std::strlen(text);
  const int error = n <= size_t(INT32_MAX) ? brel_replace_file(path, text, int32_t(n)) : EFBIG;
  SDL_free(text);
  return error ? 1 : 0;
}

// ---- External programs ----------------------------------------------------------
// Every program is started directly with an argument vector: no text from a
// cart, a file or the network is ever read by a shell.

namespace {
// The last time an opener was started; -1 before the first.
int32_t last_launch = -1;
// Room for an opener's encoded web address, its end included: a longer one
// is cut before the first byte whose code would not fit.
constexpr int LAUNCH_TEXT_MAX = 1024;

#if defined(__APPLE__)
const char *const OPENER = "open";
#else
const char *const OPENER = "xdg-open";
#endif

// The callback form's one download: its URL and file, its callbacks and
// its worker. busy is set from the start of a download until its callback
// has returned; the other fields change only while it is clear.
char remote_file[1024], local_file[1024];
brel_wget_callback wget_on_load = nullptr, wget_on_error = nullptr;
cthread *download_thread = nullptr;
std::atomic<bool> download_busy{false};
}  // namespace

void brel_launch_html(const char *path) {
  if (!path || !path[0]) return;
  // A headless run has no desktop to open anything on.
  if (cconfig.headless) {
    brel_debugf("launch: [%s] not started: headless\n", path);
    return;
  }
  // A program asking over and over starts at most one opener a second.
  const int32_t now = brel_get_time();
  if (last_launch >= 0 && now - last_launch < 1000) {
    brel_debugf("launch: [%s] not started: one a second\n", path);
    return;
  }
  last_launch = now;
  // A web address goes to the opener encoded; a folder or file path as it
  // stands, except that one starting with '-' would read as an option.
  std::string target;
  if (!std::strncmp(path, "http:", 5) || !std::strncmp(path, "https:", 6)) {
    char encoded[LAUNCH_TEXT_MAX];
    brel_create_osx_launch_html_string(path, encoded, int(sizeof encoded));
    target = encoded;
  } else {
    target = path[0] == '-' ? std::string("./") + path : std::string(path);
  }
  brel_debugf("launch: [%s %s] ", OPENER, target.c_str());
  // The opener runs in a grandchild, so nothing is left to reap and the
  // call does not wait for it. The result is 0 once the opener has been
  // started.
  int result = -1;
  const pid_t child = fork();
  if (child == 0) {
    const pid_t opener = fork();
    if (opener == 0) {
      char *const argv[] = {const_cast<char *>(OPENER), target.data(), nullptr};
      execvp(OPENER, argv);
      _exit(127);
    }
    _exit(opener < 0 ? 1 : 0);
  }
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  brel_debugf("result: %d\n", result);
}

namespace {

// How often a running download is looked at.
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(10);

// Starts the download program in a process group of its own, so that
// ending the group also ends anything the program started. On Linux the
// program also ends when the thread that started it does, which happens
// only when the whole player dies (the thread waits for the program). -1
// when it could not be started.
pid_t start_download_program(const char *const *argv) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid > 0) setpgid(pid, pid);  // also here, so that no signal can come before the child's own call
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until the program runs.
  setpgid(0, 0);
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
#else
  (void)parent;
#endif
  execvp(argv[0], const_cast<char *const *>(argv));
  _exit(127);
}

bool file_larger_than(const char *file, int64_t limit) {
  struct stat st;
  return limit > 0 && stat(file, &st) == 0 && int64_t(st.st_size) > limit;
}

}  // namespace

int brel_wget_watched(const char *url, const char *file, const char *post_file, int64_t max_bytes,
                      bool (*keep_going)(void *), void *context) {
  if (!url || !file || !file[0] || std::strlen(url) > BREL_URL_MAX) return 1;
  // An address starting with '-' would read as an option.
  if (url[0] == '-') return 1;
  // Every byte of an address encodes to at most three: the whole of it fits.
  char encoded[3 * BREL_URL_MAX + 1];
  brel_encode_download_url(url, encoded, int(sizeof encoded));
#if defined(__APPLE__)
  (void)post_file;
  const char *argv[] = {"curl", "-L", "-s", "--max-time", "60", "-o", file, encoded, nullptr};
#else
  std::string post = post_file ? std::string("--post-file=") + post_file : std::string();
  const char *argv[] = {
      "wget", encoded, "-q", "-T", "30", "-t", "2", "-O", file, post_file ? post.c_str() : nullptr, nullptr};
#endif
  const pid_t pid = start_download_program(argv);
  if (pid < 0) return 0;
  // The program is looked at without being reaped, so its id stays its own
  // until the group has been ended below.
  bool ended = false;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return 0;  // reaped elsewhere: its id may be another's by now
    }
    if (info.si_pid == pid) {
      ended = true;
      break;
    }
    if ((keep_going && !keep_going(context)) || file_larger_than(file, max_bytes)) break;
    std::this_thread::sleep_for(WATCH_INTERVAL);
  }
  // Anything the program started ends with it; a stopped program ends now.
  kill(-pid, SIGKILL);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return ended ? 0 : 2;
}

int brel_wget_ex(const char *url, const char *file, const char *post_file) {
  return brel_wget_watched(url, file, post_file, 0, nullptr, nullptr) == 1 ? 1 : 0;
}

int brel_wget(const char *url, const char *file) { return brel_wget_ex(url, file, nullptr); }

int brel_wget_worker(void *) {
  const bool refused = std::strlen(remote_file) > BREL_URL_MAX || brel_wget(remote_file, local_file) != 0;
  brel_wget_callback done = refused ? wget_on_error : wget_on_load;
  if (done) done(local_file);
  download_busy = false;
  return 0;
}

namespace {

// Appends url to out (size bytes) byte by byte: keep(c) copies the byte (as
// lower(c) gives it), any other byte becomes "%xx". Stops before a piece
// that would not fit.
template <typename Keep, typename Lower>
void encode_url(const char *url, char *out, int size, Keep keep, Lower lower) {
  if (!out || size < 1) return;
  int n = 0;
  for (const char *c = url ? url : ""; *c; c++) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (keep(byte)) {
      if (n + 1 > size - 1) break;
      out[n++] = static_cast<char>(lower(byte));
    } else {
      if (n + 3 > size - 1) break;
      std::snprintf(out + n, 4, "%%%02x", byte);
      n += 3;
    }
  }
  out[n] = 0;
}

bool url_letter_or_digit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void brel_encode_download_url(const char *url, char *out, int size) {
  const bool web = url && (!std::strncmp(url, "http://", 7) || !std::strncmp(url, "https://", 8));
  if (!web) {
    if (out && size >= 1) std::snprintf(out, size_t(size), "%s", url ? url : "");
    return;
  }
  encode_url(
      url, out, size, [](unsigned char c) { return url_letter_or_digit(c) || std::strchr("-./:_&=?", c); },
      [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
}

void brel_create_osx_launch_html_string(const char *url, char *out, int size) {
  encode_url(
      url, out, size, [](unsigned char c) { return url_letter_or_digit(c) || std::strchr("-./:=?&_", c); },
      [](unsigned char c) { return c; });
}

int brel_wget_with_callbacks(const char *url, const char *file, brel_wget_callback on_load,
                             brel_wget_callback on_error) {
  if (!url || !file || std::strlen(file) >= sizeof local_file) return 1;
  bool idle = false;
  if (!download_busy.compare_exchange_strong(idle, true)) return 1;
  std::snprintf(remote_file, sizeof remote_file, "%s", url);
  std::snprintf(local_file, sizeof local_file, "%s", file);
  wget_on_load = on_load;
  wget_on_error = on_error;
  brel_destroy_thread(download_thread);
  download_thread = brel_create_thread(brel_wget_worker);
  if (!download_thread || !download_thread->thread) {
    download_busy = false;
    return 1;
  }
  return 0;
}
