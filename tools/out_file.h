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
#include "engine/folders.h"
#include "engine/log.h"
#include "engine/temporaries.h"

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
// Called, when set, by write between the walk to the output and its open:
// tests swap the name there to show that the open follows no link.
inline void (*walked_hook)() = nullptr;

// Makes bytes the whole content of path, as described at the top. A
// symbolic link at path is followed where every link on the way is the
// running user's own or root's (brel_walk_to_write): the file it names is
// replaced, beside itself, and the link stays. Another user's link is
// refused, and so are a link to nothing and a chain of more than 40 links.
// A folder there is refused; a device or a pipe gets the bytes as they
// come. "" written, otherwise why not, as words to follow "cannot write
// PATH: " (where the walk stopped, its own words: "a link that leads
// nowhere", "PATH/file: Not a directory").
//
// A signal whose default action ends the tool (SIGINT, SIGTERM, SIGQUIT,
// SIGPIPE, SIGALRM, SIGXCPU...) ends it from here on as before, but removes
// the hidden file of a replace under way first
// (brel_remove_temporaries_on_signals); one ignored from the start stays
// ignored.
//
// The walk opens each folder on the way once and reads each link once, by
// the descriptor of the folder it is in; the output is then opened there,
// by that folder's descriptor and without following a link, so nothing is
// opened (a device, a pipe) or written before every link that leads to it
// has been judged, and a name swapped meanwhile is never followed.
inline std::string write(const std::string &path, const void *bytes, size_t length) {
  // Past a file-size limit the write fails (EFBIG) rather than ending the
  // tool at once, which would leave the temporary file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  brel_remove_temporaries_on_signals();
  if (length > size_t(INT32_MAX)) return std::strerror(EFBIG);
  brel_write_target target;
  std::string reason;
  if (!brel_walk_to_write(path.c_str(), &target, &reason))
    return reason.empty() ? std::strerror(target.error) : reason;
  if (walked_hook) walked_hook();
  // The output is opened once and its kind read from that descriptor: a
  // device or a pipe gets the bytes through it. Opened without O_CREAT or
  // O_TRUNC, a file is left as it was, and closed again to be replaced
  // below; what does not open (a new file, a file that may be replaced but
  // not written) goes there too. A link of the system's that leads to an
  // open pipe or device is the one link followed here.
  const char *name = target.name.c_str();
  struct stat st;
  const int fd =
      openat(target.dir, name, O_WRONLY | O_NOCTTY | O_CLOEXEC | (target.system_link ? 0 : O_NOFOLLOW));
  const int open_error = errno;
  if (write_hook) write_hook();
  if (fd >= 0) {
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      return std::strerror(error);
    }
    // A standard descriptor closed at start holds /dev/null only so that no
    // file takes its number: writing there is writing into the closed
    // descriptor, which takes no bytes, not into /dev/null.
    if (target.system_link && brel_held_descriptor_link(target.name, st)) {
      close(fd);
      return std::strerror(EBADF);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      const int error = write_into(fd, bytes, length);
      return error ? std::strerror(error) : "";
    }
    close(fd);
    // What the system's link leads to changed from a stream to a file since
    // the walk: the file's folder is not known, and nothing is ever made
    // in /proc.
    if (target.system_link) return std::strerror(EINVAL);
  } else if (fstatat(target.dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
             !S_ISDIR(st.st_mode)) {
    // A device or a socket that does not open for writing says why, and so
    // does a link swapped in since the walk: nothing is written.
    return std::strerror(open_error);
  }
  const int error = brel_replace_file_at(target.dir, name, bytes, int32_t(length), -1);
  return error ? std::strerror(error) : "";
}

}  // namespace out_file
