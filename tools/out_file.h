// The files the tools write. An output that is one of the tool's own inputs
// is refused before anything is written: written over, the input would be
// gone before it was read, or replaced by what was made of it. An output is
// written whole under a hidden name beside it and renamed over the old file
// only when complete, so a write that fails part-way (a full disk, a
// file-size limit) leaves the old file as it was and no part of the new one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk.h"

namespace out_file {

// The first of inputs that is the same file as out (brel_same_file: links
// followed), or "" when none is.
inline std::string input_named_by(const std::string &out, const std::vector<std::string> &inputs) {
  for (const std::string &input : inputs)
    if (brel_same_file(out.c_str(), input.c_str())) return input;
  return "";
}

// The reason an output that is the input (what names the input's role, "the
// cart") is refused, as one line.
inline std::string refusal(const std::string &out, const char *what, const std::string &input) {
  return out + " is the same file as " + what + " " + input + ": an output never replaces its input";
}

// Writes bytes straight into the device or pipe open at fd (/dev/null, a
// named pipe, /dev/stdout on a pipe), which holds no old file to keep, and
// closes it.
inline int write_into(int fd, const void *bytes, size_t length) {
  int error = 0;
  const char *p = static_cast<const char *>(bytes);
  while (!error && length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else p += n, length -= size_t(n);
  }
  if (close(fd) != 0 && !error) error = errno;
  return error;
}

// Called, when set, by write once it has opened the output (or failed to),
// before anything is decided from it: tests swap the name there to show
// that what is written into is what was opened.
inline void (*write_hook)() = nullptr;

// Makes bytes the whole content of path, as described at the top. A
// symbolic link at path is followed: the file it names is replaced, beside
// itself, and the link stays; a link to nothing is refused, and so is a
// chain of more than 40 links. A folder there is refused; a device or a
// pipe gets the bytes as they come. 0 written, otherwise the errno of the
// step that failed.
//
// Each folder on the way is opened once and each link read once, by the
// descriptor of the folder it is in: the file is written, by descriptor,
// into the folder the last link led to, never into one a path looked up
// again would find after a folder was swapped for a link.
inline int write(const std::string &path, const void *bytes, size_t length) {
  // Past a file-size limit the write fails (EFBIG) rather than ending the
  // tool at once, which would leave the temporary file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  if (length > size_t(INT32_MAX)) return EFBIG;
  // The output is opened once and its kind read from that descriptor: a
  // device or a pipe gets the bytes through it, so a name swapped meanwhile
  // (from a link to /dev/null to a link to another's file) is never written
  // into in place. Opened without O_CREAT or O_TRUNC, a file is left as it
  // was, and closed again to be replaced below; what does not open (a new
  // file, a link to nothing, a file that may be replaced but not written)
  // goes there too.
  struct stat st;
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  const int open_error = errno;
  if (write_hook) write_hook();
  if (fd >= 0) {
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return write_into(fd, bytes, length);
    close(fd);
  } else if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device or a socket that does not open for writing says why; nothing
    // is written, so the name looked at again only chooses the reason.
    return open_error;
  }
  const char *last = nullptr;
  int dir = brel_open_folder_of(path.c_str(), &last);
  if (dir < 0) return errno;
  std::string name = last;
  int error = 0;
  for (int links = 0; !error; links++) {
    const bool found = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found || !S_ISLNK(st.st_mode)) {
      // A link that leads nowhere is refused rather than replaced: it may be
      // a system's own (/dev/stdout on a file since removed).
      if (!found && links > 0) error = errno;
      else if (found && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) error = EINVAL;
      else error = brel_replace_file_at(dir, name.c_str(), bytes, int32_t(length), -1);
      break;
    }
    char target[PATH_MAX];
    const ssize_t n = links < 40 ? readlinkat(dir, name.c_str(), target, sizeof target - 1) : -1;
    if (n <= 0) {
      error = links >= 40 ? ELOOP : n < 0 ? errno : ENOENT;
      break;
    }
    target[n] = 0;
    // The target's folder, relative to the folder the link is in.
    char *slash = std::strrchr(target, '/');
    name = slash ? slash + 1 : target;
    if (slash) *(slash == target ? slash + 1 : slash) = 0;
    const int next = openat(dir, slash ? target : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) error = errno;
    close(dir);
    dir = next;
  }
  if (dir >= 0) close(dir);
  return error;
}

}  // namespace out_file
