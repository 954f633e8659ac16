// The engine log.
#include "engine/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/paths.h"
#include "engine/str.h"

char brel_debug_string[4096];
int brel_debug_indentation = 0;
int print_debug_timestamp = 1;
long long brel_log_bytes = 0;
long long brel_log_limit = 64ll << 20;

namespace {

constexpr int LOGS = int(sizeof brel_state.log / sizeof brel_state.log[0]);

// Which open logs are FIFOs (or sockets): their reader may go away, and a
// write then raises SIGPIPE, which would end the player.
bool log_is_pipe[LOGS];

// Opens a log for writing, emptied, without waiting: an open of a FIFO for
// writing would otherwise hold the player until something reads from it,
// perhaps for ever. A FIFO that nothing reads from is not opened (the slot
// stays empty); once open, writes wait as usual. *pipe: a FIFO or socket.
// A link at path is followed only where it and every link on the way are
// the user's own or root's (as for config.txt): another user's link would
// have the player empty any file that user chose and write its log, lines
// of its private files among them, where that user reads. Such a link is
// left alone and said on standard error; the run keeps no log. A folder
// that does not open (a home that cannot be made) is said elsewhere.
FILE *open_log(const char *path, bool *pipe) {
  *pipe = false;
  if (!path[0]) return nullptr;
  std::string reason;
  const int fd = brel_open_to_write(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                    0666, &reason);
  if (fd < 0 && !reason.empty())
    std::fprintf(stderr, "%s left alone: %s; this run keeps no log\n", brel_shown(path).c_str(),
                 brel_shown(reason).c_str());
  if (fd < 0) return nullptr;
  struct stat st;
  *pipe = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  const int flags = fcntl(fd, F_GETFL);
  FILE *file = flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "w") : nullptr;
  if (!file) close(fd);
  return file;
}

// While a pipe log is open, holds SIGPIPE back from the calling thread for
// its life: a write to a pipe whose reader has gone then fails with EPIPE,
// and the signal it raised is taken before the thread's mask is restored.
class pipe_signal_held {
 public:
  pipe_signal_held() {
    for (int i = 0; i < LOGS; i++)
      if (brel_state.log[i] && log_is_pipe[i]) held_ = true;
    if (!held_) return;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0;
  }
  ~pipe_signal_held() {
    if (!held_) return;
    sigset_t pending;
    if (!sigismember(&before_, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  pipe_signal_held(const pipe_signal_held &) = delete;
  pipe_signal_held &operator=(const pipe_signal_held &) = delete;

 private:
  bool held_ = false;
  sigset_t pipe_, before_;
};

// Flushes every log; a pipe log whose reader has gone is closed, and no log
// is kept there from then on. The caller holds SIGPIPE back.
void flush_logs() {
  for (int i = 0; i < LOGS; i++) {
    FILE *&log = brel_state.log[i];
    if (!log || std::fflush(log) == 0 || !log_is_pipe[i]) continue;
    std::fclose(log);
    log = nullptr;
  }
}

void write_all(const char *text, size_t n) {
  for (FILE *log : brel_state.log)
    if (log) std::fwrite(text, 1, n, log);
  brel_log_bytes += static_cast<long long>(n);
}

}  // namespace

int brel_debug(const char *text) {
  // Past the limit only after the note below was written.
  if (!text || brel_log_bytes > brel_log_limit) return 0;
  const pipe_signal_held held;
  // The most the message takes with its stamp and indentation.
  const long long most = static_cast<long long>(std::strlen(text)) + 16 + 2LL * brel_debug_indentation;
  if (brel_log_bytes + most > brel_log_limit) {
    static const char full[] = "\n** log full: later messages are dropped\n";
    write_all(full, sizeof full - 1);
    flush_logs();
    brel_log_bytes = brel_log_limit + 1;
    return 0;
  }
  if (print_debug_timestamp) {
    char stamp[32];
    int n = std::snprintf(stamp, sizeof stamp, "[%06d] ", brel_get_time());
    write_all(stamp, n);
  }
  size_t length = std::strlen(text);
  if (length > BREL_DEBUG_MAX) {
    static const char too_long[] = "[debug string too long!]\n";
    write_all(too_long, sizeof too_long - 1);
  } else {
    if (*text == '<') {
      if (brel_debug_indentation > 0) brel_debug_indentation--;
      text++;
    }
    for (int i = 0; i < brel_debug_indentation; i++) write_all("  ", 2);
    if (*text == '>') {
      brel_debug_indentation++;
      text++;
    }
    length = std::strlen(text);
    write_all(text, length);
    print_debug_timestamp = length > 0 && text[length - 1] == '\n';
  }
  flush_logs();
  return 0;
}

int brel_log_write(const char *text) {
  if (!text || brel_log_bytes > brel_log_limit) return 0;
  const size_t length = std::strlen(text);
  if (brel_log_bytes + static_cast<long long>(length) > brel_log_limit) return brel_debug(text);
  const pipe_signal_held held;
  write_all(text, length);
  if (length > 0) print_debug_timestamp = text[length - 1] == '\n';
  flush_logs();
  return 0;
}

int brel_debugf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(brel_debug_string, sizeof brel_debug_string, format, args);
  va_end(args);
  return brel_debug(brel_debug_string);
}

void brel_log_open() {
  char path[BREL_PATH_MAX];
  brel_prefix_with_appdata_path("log.txt", path);
  brel_state.log[0] = open_log(path, &log_is_pipe[0]);
  brel_log_bytes = 0;
#if defined(__APPLE__)
  // The macOS build keeps a second copy where the system's log viewer looks.
  const char *home = std::getenv("HOME");
  if (home && *home) {
    char second[BREL_PATH_MAX];
    std::snprintf(second, sizeof second, "%s/Library/Logs/%s.log", home, brel_state.app_title);
    brel_state.log[1] = open_log(second, &log_is_pipe[1]);
  }
#endif
}

void brel_log_close() {
  const pipe_signal_held held;
  for (int i = 0; i < LOGS; i++) {
    if (brel_state.log[i]) std::fclose(brel_state.log[i]);
    brel_state.log[i] = nullptr;
    log_is_pipe[i] = false;
  }
}

namespace {
// The errno of the first flush of standard output that failed: the stream
// keeps only that one did.
int stdout_error = 0;
// A flush failed because nothing reads standard output any more.
bool stdout_closed = false;
}  // namespace

int brel_flush_stdout() {
  errno = 0;
  if (std::fflush(stdout) == 0) return 0;
  if (!stdout_error) stdout_error = errno ? errno : EIO;
  if (errno == EPIPE || errno == EBADF) stdout_closed = true;
  return EOF;
}

namespace {
// The standard descriptors found closed at start, a bit each.
int held_descriptors = 0;
}  // namespace

bool brel_standard_descriptor_held(int fd) { return fd >= 0 && fd <= 2 && (held_descriptors >> fd & 1); }

void brel_hold_standard_descriptors() {
  // In order, so that the descriptor checked is the lowest free one, which
  // the next open takes.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Not closed on exec: a program the player starts finds them held too.
    int held = open("/dev/null", (fd == 2 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held < 0) {
      // No /dev/null (a bare chroot): the read end of a pipe without a
      // writer reads as empty and refuses writes just as well.
      int ends[2];
      if (pipe(ends) == 0) {
        held = ends[0];
        close(ends[1]);
      }
    }
    if (held >= 0 && held != fd) close(held);
    if (held == fd) held_descriptors |= 1 << fd;
    if (fd == 1) stdout_error = EBADF;
  }
}

bool brel_stdout_closed() { return stdout_closed; }

int brel_stdout_status(const char *program, int status) {
  brel_flush_stdout();
  if (!std::ferror(stdout)) return status;
  if (stdout_error)
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(stdout_error));
  else std::fprintf(stderr, "%s: cannot write standard output\n", program);
  return status ? status : 1;
}
