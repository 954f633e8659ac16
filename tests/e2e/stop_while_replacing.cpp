// Stand-ins for fsync and renameat, preloaded (LD_PRELOAD) into a tool or
// the player by tests/e2e/signal_temporaries.sh, which make the moment a
// signal comes while a file is replaced (written whole under a hidden name,
// then renamed) a fixed one. The process stops itself (SIGSTOP), the first
// time only:
//   STOP_WRITING=PREFIX   at the fsync of a file whose name begins with
//                         PREFIX, its bytes written, before they are synced;
//   STOP_RENAMED=PREFIX   right after the rename of such a file, once an
//                         empty file has been made at the name it had (a
//                         file of someone else's that took the name then,
//                         which nothing may remove).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool stopped = false;

// Whether the file name of path begins with the text of the variable.
bool named_by(const char *path, const char *variable) {
  const char *prefix = std::getenv(variable);
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  return prefix && prefix[0] && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

template <class F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  char path[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (!stopped && readlink(link.c_str(), path, sizeof path - 1) > 0 && named_by(path, "STOP_WRITING")) {
    stopped = true;
    std::raise(SIGSTOP);
  }
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd);
}

extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to) {
  static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  const bool renamed = !stopped && named_by(from, "STOP_RENAMED");
  const int result = real(from_dir, from, to_dir, to);
  const int error = errno;
  if (renamed && result == 0) {
    stopped = true;
    const int fd = openat(from_dir, from, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    std::raise(SIGSTOP);
  }
  errno = error;
  return result;
}
