// Temporary folders and files of the test programs (and of the fuzzers the
// test run runs). They live in the folder the run gives the tests for that
// ($TMPDIR; ./test points it into the build folder), never at a fixed place
// under /tmp, and each goes when its owner does. Header only, and linking
// nothing, so that a test program of any layer can use it.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The folder for temporary files: $TMPDIR, else /tmp; without a final "/".
inline std::string temp_root() {
  const char *given = std::getenv("TMPDIR");
  std::string root = given && given[0] ? given : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

namespace temp_folder_detail {

// Opens the folder NAME in the open folder AT for removal, never through a
// link, and gives it back to its owner (a test may have taken its read or
// write permission away). -1 when NAME is no folder.
inline int open_folder(int at, const char *name) {
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // An unreadable folder can only be opened once its mode allows it. A
    // path descriptor needs no rights on the folder and holds that very
    // folder (never a link, whatever is swapped in at NAME later); its mode
    // is changed and it is opened again through /proc/self/fd, which names
    // the folder the descriptor holds.
    const int held = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    if (chmod(self.c_str(), 0700) == 0) fd = open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(held);
  }
  if (fd >= 0) fchmod(fd, 0700);
  return fd;
}

// Removes everything in the open folder FD, and closes it. A link is removed
// as a link: nothing it points at is ever touched.
inline void empty_folder(int fd) {
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
  for (const std::string &name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;  // a file, a link, anything but a folder
    const int sub = open_folder(fd, name.c_str());
    if (sub < 0) continue;
    empty_folder(sub);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

}  // namespace temp_folder_detail

// Removes PATH and everything below it without following any link inside
// it; PATH itself, when a link, goes as the link. Nothing when it is missing.
inline void remove_tree(const std::string &path) {
  if (unlink(path.c_str()) == 0) return;
  const int fd = temp_folder_detail::open_folder(AT_FDCWD, path.c_str());
  if (fd < 0) return;
  temp_folder_detail::empty_folder(fd);
  rmdir(path.c_str());
}

// A new empty folder PREFIX_XXXXXX in temp_root(), owned by this record:
// it goes, with all it holds, when the record does.
struct temp_folder {
  std::string path;  // without a final "/"
  explicit temp_folder(const std::string &prefix = "kirna") {
    path = temp_root() + "/" + prefix + "_XXXXXX";
    if (!mkdtemp(path.data())) {
      std::perror(("temp_folder: " + path).c_str());
      std::abort();
    }
  }
  ~temp_folder() { remove_tree(path); }
  temp_folder(const temp_folder &) = delete;
  temp_folder &operator=(const temp_folder &) = delete;
  // NAME below the folder.
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A temporary file open for reading and writing that has no name, so that
// nothing is left of it once it is closed (or the process ends).
inline FILE *temp_file() {
  const std::string root = temp_root();
  int fd = open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = root + "/kirna_file_XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  FILE *file = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (!file && fd >= 0) close(fd);
  return file;
}
