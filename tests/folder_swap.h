// A folder of a path swapped for a link to another folder while a file in
// it is written over, as a user who owns the folder can do at any moment
// (two renames, or one atomic exchange): the swap is made at the moment
// brel_replace_file_hook gives, the folder open and the new file made, so
// that a writer that looks a name up again would be led into the other
// folder. Header only.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/disk.h"

class folder_swap {
 public:
  // At the next replace, folder is moved to folder + ".aside" and a link to
  // target takes its name; then() runs after it, when set.
  folder_swap(const std::string &folder, const std::string &target)
      : folder_(folder), aside_(folder + ".aside"), target_(target) {
    current() = this;
    brel_replace_file_hook = hook;
  }
  ~folder_swap() {
    brel_replace_file_hook = nullptr;
    current() = nullptr;
  }
  folder_swap(const folder_swap &) = delete;
  folder_swap &operator=(const folder_swap &) = delete;

  const std::string &aside() const { return aside_; }
  bool swapped() const { return swapped_; }
  std::function<void()> then;
  // When set, the swap waits for the replace of this file of the folder
  // (its hidden temporary file ".NAME." beside it).
  std::string only_for;

 private:
  static folder_swap *&current() {
    static folder_swap *swap = nullptr;
    return swap;
  }
  static void hook() {
    folder_swap *s = current();
    if (!s || s->swapped_ || (!s->only_for.empty() && !s->writing(s->only_for))) return;
    s->swapped_ = std::rename(s->folder_.c_str(), s->aside_.c_str()) == 0 &&
                  symlink(s->target_.c_str(), s->folder_.c_str()) == 0;
    if (s->then) s->then();
  }
  bool writing(const std::string &name) const {
    DIR *listing = opendir(folder_.c_str());
    bool found = false;
    const std::string prefix = "." + name + ".";
    while (listing && !found)
      if (const dirent *entry = readdir(listing)) found = std::string(entry->d_name).rfind(prefix, 0) == 0;
      else break;
    if (listing) closedir(listing);
    return found;
  }
  std::string folder_, aside_, target_;
  bool swapped_ = false;
};
