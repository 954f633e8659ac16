// The folders the player keeps its files in: whether each is the player's,
// the walk to a file of the player's in one, and where a name lies among
// them.
#include "engine/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/log.h"
#include "engine/str.h"

// ---- Judging one folder or link ----

namespace {

// Every answer here is kept for the run; folders are asked from any thread.
std::mutex answers_lock;

struct user_entry {
  bool found = false;
  std::string name;
  gid_t group = 0;
};
struct group_entry {
  bool found = false;
  std::string name;
  std::vector<std::string> members;
};

// A buffer for the reentrant lookups: they answer ERANGE while it is too
// small, and it grows up to a size no entry reaches.
template <typename Lookup>
bool look_up(Lookup lookup) {
  long start = sysconf(_SC_GETPW_R_SIZE_MAX);
  for (size_t size = start > 0 ? size_t(start) : 4096; size <= (size_t(1) << 22); size *= 2) {
    std::vector<char> buffer(size);
    const int error = lookup(buffer.data(), size);
    if (error != ERANGE) return error == 0;
  }
  return false;
}

// The entry for key, looked up by fill (a reentrant lookup into a buffer,
// as look_up gives it) once a run.
template <typename Key, typename Entry, typename Fill>
Entry kept_entry(std::map<Key, Entry> &known, Key key, Fill fill) {
  std::lock_guard<std::mutex> hold(answers_lock);
  auto at = known.find(key);
  if (at == known.end()) {
    Entry entry;
    look_up([&](char *buffer, size_t size) { return fill(buffer, size, &entry); });
    at = known.emplace(key, entry).first;
  }
  return at->second;
}

bool system_user(uid_t uid, std::string *name, gid_t *group) {
  static std::map<uid_t, user_entry> known;
  const user_entry entry = kept_entry(known, uid, [&](char *buffer, size_t size, user_entry *found) {
    passwd record, *result = nullptr;
    const int error = getpwuid_r(uid, &record, buffer, size, &result);
    if (error == 0 && result) *found = {true, result->pw_name, result->pw_gid};
    return error;
  });
  *name = entry.name;
  *group = entry.group;
  return entry.found;
}

bool system_group(gid_t gid, std::string *name, std::vector<std::string> *members) {
  static std::map<gid_t, group_entry> known;
  const group_entry entry = kept_entry(known, gid, [&](char *buffer, size_t size, group_entry *found) {
    group record, *result = nullptr;
    const int error = getgrgid_r(gid, &record, buffer, size, &result);
    if (error == 0 && result) {
      *found = {true, result->gr_name, {}};
      for (char **member = result->gr_mem; member && *member; member++) found->members.emplace_back(*member);
    }
    return error;
  });
  *name = entry.name;
  *members = entry.members;
  return entry.found;
}

// The access ACL's binary form: a 4-byte version (2), then 8-byte entries
// of a 2-byte tag, 2-byte permissions and a 4-byte id, little-endian.
constexpr uint32_t ACL_VERSION = 2;
constexpr uint16_t ACL_USER_OBJ = 0x01, ACL_USER = 0x02, ACL_GROUP_OBJ = 0x04, ACL_GROUP = 0x08,
                   ACL_MASK = 0x10, ACL_OTHER = 0x20;
constexpr uint16_t ACL_WRITE = 0x02;

uint32_t little_endian(const std::string &bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; i++) value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
  return value;
}

struct acl_entry {
  uint16_t tag, perm;
  uint32_t id;
};

// The entries of an access ACL; false when the bytes are no such ACL.
bool parse_acl(const std::string &bytes, std::vector<acl_entry> *entries) {
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 || little_endian(bytes, 0, 4) != ACL_VERSION) return false;
  for (size_t at = 4; at < bytes.size(); at += 8) {
    const acl_entry entry{uint16_t(little_endian(bytes, at, 2)), uint16_t(little_endian(bytes, at + 2, 2)),
                          little_endian(bytes, at + 4, 4)};
    switch (entry.tag) {
      case ACL_USER_OBJ:
      case ACL_USER:
      case ACL_GROUP_OBJ:
      case ACL_GROUP:
      case ACL_MASK:
      case ACL_OTHER: break;
      default: return false;
    }
    entries->push_back(entry);
  }
  return true;
}

}  // namespace

const brel_account_lookups brel_system_accounts = {system_user, system_group};

bool brel_private_group(uid_t owner, gid_t gid, const brel_account_lookups &lookups) {
  if (owner == 0 && gid == 0) return true;
  std::string name, group_name;
  gid_t primary = 0;
  std::vector<std::string> members;
  if (!lookups.user(owner, &name, &primary) || primary != gid || !lookups.group(gid, &group_name, &members) ||
      group_name != name)
    return false;
  for (const std::string &member : members)
    if (member != name) return false;
  return true;
}

std::string brel_judge_folder(const brel_folder_facts &facts, bool above, uid_t user,
                              const std::string &shown, const brel_account_lookups &lookups) {
  const bool ours = facts.uid == user || facts.uid == 0;
  if (S_ISLNK(facts.mode)) return ours ? "" : shown + " is a link of uid " + std::to_string(facts.uid);
  if (!ours) return shown + " belongs to uid " + std::to_string(facts.uid);
  // In a sticky folder only an entry's owner (or the folder's) may rename
  // or remove the entry: the next folder down, the user's or root's, stays.
  if (above && (facts.mode & S_ISVTX)) return "";
  if (facts.mode & S_IWOTH) return "every user may write in " + shown;
  // The owning group's write: as the mode says, unless an ACL with a mask
  // holds it (the mode's group bits then show the mask).
  bool group_writes = facts.mode & S_IWGRP;
  if (facts.acl_error) return shown + " has an access ACL that cannot be read";
  if (!facts.acl.empty()) {
    std::vector<acl_entry> entries;
    if (!parse_acl(facts.acl, &entries)) return shown + " has an access ACL that cannot be read";
    bool mask_writes = true;
    for (const acl_entry &e : entries)
      if (e.tag == ACL_MASK) mask_writes = e.perm & ACL_WRITE;
    for (const acl_entry &e : entries) {
      const bool writes = (e.perm & ACL_WRITE) && mask_writes;
      if (e.tag == ACL_GROUP_OBJ) group_writes = writes;
      if (writes && e.tag == ACL_USER && e.id != user && e.id != 0)
        return "uid " + std::to_string(e.id) + " may write in " + shown + " by an access ACL";
      if (writes && e.tag == ACL_GROUP && !brel_private_group(facts.uid, e.id, lookups))
        return "group " + std::to_string(e.id) + " may write in " + shown + " by an access ACL";
    }
  }
  if (group_writes && !brel_private_group(facts.uid, facts.gid, lookups))
    return "group " + std::to_string(facts.gid) + " may write in " + shown;
  return "";
}

// ---- The walk ----

namespace {

// The most links followed on the way to a folder, as the system's own walk.
constexpr int FOLDER_LINKS_MAX = 40;
// The most folders whose answers are kept.
constexpr size_t KNOWN_FOLDERS_MAX = 4096;

// A descriptor closed when it goes.
struct held_descriptor {
  int fd = -1;
  held_descriptor() = default;
  held_descriptor(const held_descriptor &) = delete;
  held_descriptor &operator=(const held_descriptor &) = delete;
  ~held_descriptor() {
    if (fd >= 0) close(fd);
  }
  void hold(int next) {
    if (fd >= 0) close(fd);
    fd = next;
  }
};

// The access ACL of the folder or link held at fd, into facts. A path
// descriptor reads no attribute itself; /proc names what it holds (and,
// without /proc, a folder opened for reading from it does).
void read_acl(int fd, brel_folder_facts *facts) {
#if defined(__linux__)
  const std::string name = "system.posix_acl_access";
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> bytes(256);
  for (int tries = 0; tries < 8; tries++) {
    ssize_t n = getxattr(self.c_str(), name.c_str(), bytes.data(), bytes.size());
    if (n < 0 && errno == ENOENT && S_ISDIR(facts->mode)) {
      const int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (readable < 0) {
        facts->acl_error = errno;
        return;
      }
      n = fgetxattr(readable, name.c_str(), bytes.data(), bytes.size());
      const int error = errno;
      close(readable);
      errno = error;
    }
    if (n >= 0) {
      facts->acl.assign(bytes.data(), size_t(n));
      return;
    }
    // A file system without ACLs, or a folder without one, has none.
    if (errno == ENODATA || errno == ENOTSUP) return;
    if (errno != ERANGE) break;
    bytes.resize(bytes.size() * 4);
  }
  facts->acl_error = errno ? errno : E2BIG;
#else
  // No access ACLs as this attribute elsewhere.
  (void)fd;
  (void)facts;
#endif
}

// The facts of what fd holds, by that descriptor; false when it has none.
bool facts_of(int fd, brel_folder_facts *facts) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  facts->uid = st.st_uid;
  facts->gid = st.st_gid;
  facts->mode = st.st_mode;
  // An ACL that gives anyone write shows in the group bits (its mask);
  // without them there is none to read.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_IWGRP)) read_acl(fd, facts);
  return true;
}

std::string joined(const std::vector<std::string> &parts) {
  std::string path;
  for (const std::string &part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// Whether the parts left name nothing more ("." and empty parts only).
bool nothing_left(const std::deque<std::string> &parts) {
  for (const std::string &part : parts)
    if (!part.empty() && part != ".") return false;
  return true;
}

void split_into(const std::string &text, std::deque<std::string> *parts) {
  std::deque<std::string> split;
  for (size_t at = 0;;) {
    const size_t slash = text.find('/', at);
    split.push_back(text.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  parts->insert(parts->begin(), split.begin(), split.end());
}

// The walk's answer for an absolute path: why it is not taken ("" when it
// is), and whether it was there, every folder on the way with it.
struct walk_answer {
  std::string why;
  bool there = false;
};

walk_answer walk(const std::string &path) {
  walk_answer answer;
  const uid_t user = geteuid();
  held_descriptor folder;
  folder.hold(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return answer;
  std::vector<std::string> resolved;  // the folder held, as a path from "/"
  std::deque<std::string> todo;
  split_into(path, &todo);
  int links = 0;
  const auto judge = [&](int fd, bool above, const std::string &shown) {
    brel_folder_facts facts;
    if (!facts_of(fd, &facts)) return std::string("the folder ") + shown + " cannot be looked at";
    return brel_judge_folder(facts, above, user, shown, brel_system_accounts);
  };
  while (!nothing_left(todo)) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    // The walk goes on from the folder held: it is above the chosen one.
    if (!(answer.why = judge(folder.fd, true, joined(resolved))).empty()) return answer;
    if (part == "..") {
      folder.hold(openat(folder.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (folder.fd < 0) return answer;
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    // O_DIRECTORY mounts an automounted folder before it is held.
    const int next = openat(folder.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
      folder.hold(next);
      resolved.push_back(part);
      continue;
    }
    if (errno != ENOTDIR && errno != ELOOP) return answer;  // not there (yet), or not to be entered
    held_descriptor link;
    link.hold(openat(folder.fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (link.fd < 0 || fstat(link.fd, &st) != 0 || !S_ISLNK(st.st_mode)) return answer;  // no folder
    std::vector<std::string> at = resolved;
    at.push_back(part);
    if (!(answer.why = judge(link.fd, false, nothing_left(todo) ? "it" : joined(at))).empty()) return answer;
    char target[4096];
    const ssize_t n = readlinkat(link.fd, "", target, sizeof target - 1);
    if (n <= 0 || ++links > FOLDER_LINKS_MAX) return answer;  // it leads nowhere the system goes either
    target[n] = 0;
    if (target[0] == '/') {
      folder.hold(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (folder.fd < 0) return answer;
      resolved.clear();
    }
    split_into(target, &todo);
  }
  answer.why = judge(folder.fd, false, "it");
  answer.there = true;
  return answer;
}

// path with the current folder in front when it is relative; "" when the
// current folder cannot be named (a relative name then names nothing that
// can be judged).
std::string absolute(const char *path) {
  if (!path || !path[0]) return "";
  if (path[0] == '/') return path;
  char *here = getcwd(nullptr, 0);
  if (!here) return "";
  std::string out = here;
  std::free(here);
  return out + "/" + path;
}

}  // namespace

std::string brel_folder_refusal(const char *path) {
  const std::string whole = absolute(path && path[0] ? path : ".");
  if (whole.empty()) return "the current folder cannot be named";
  static std::map<std::string, std::string> known;
  {
    std::lock_guard<std::mutex> hold(answers_lock);
    const auto at = known.find(whole);
    if (at != known.end()) return at->second;
  }
  const walk_answer answer = walk(whole);
  // A folder not there yet is walked again: once made it is judged.
  // The answers kept are bounded: past that many (carts naming folders
  // without end), a folder is walked each time it is asked for.
  if (answer.there) {
    std::lock_guard<std::mutex> hold(answers_lock);
    if (known.size() < KNOWN_FOLDERS_MAX) known.emplace(whole, answer.why);
  }
  return answer.why;
}

bool brel_folder_taken(const char *path) { return brel_folder_refusal(path).empty(); }

namespace {

// path without its final '/' ("/" stays).
std::string without_final_slash(const char *path) {
  std::string shown = path ? path : "";
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown;
}

// Whether the folder shown is new to said, which keeps at most as many
// folders as the walk's answers: past that many (a cart naming folders
// without end) nothing more is said.
bool first_said(std::set<std::string> *said, const std::string &shown) {
  std::lock_guard<std::mutex> hold(answers_lock);
  return said->size() < KNOWN_FOLDERS_MAX && said->insert(shown).second;
}

}  // namespace

bool brel_inner_folder_taken(const char *path) {
  const std::string why = brel_folder_refusal(path);
  if (why.empty()) return true;
  const std::string shown = without_final_slash(path);
  static std::set<std::string> said;
  if (first_said(&said, shown))
    std::fprintf(stderr, "the folder %s is not taken: %s; nothing is written there\n",
                 brel_shown(shown).c_str(), brel_shown(why).c_str());
  return false;
}

bool brel_named_folder_taken(const char *folder) {
  const std::string shown = without_final_slash(folder);
  const std::string why = brel_folder_refusal(shown.c_str());
  if (why.empty()) return true;
  static std::set<std::string> said;
  if (first_said(&said, shown)) brel_debugf("the folder %s is not taken: %s\n", shown.c_str(), why.c_str());
  return false;
}

bool brel_named_file_folder_taken(const char *path) {
  const std::string name = without_final_slash(path);
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return brel_named_folder_taken(".");
  return brel_named_folder_taken(slash == 0 ? "/" : name.substr(0, slash).c_str());
}

// ---- The walk to a file of the player's ----

brel_write_target::~brel_write_target() {
  if (dir >= 0) close(dir);
}

namespace {

// The most links followed from the name given to the file written.
constexpr int WRITE_LINKS_MAX = 40;

// Moves the walk to the folder open at next (closing the one before);
// false, with out->error, when it did not open.
bool enter(brel_write_target *out, int next) {
  if (next < 0) out->error = errno;
  if (out->dir >= 0) close(out->dir);
  out->dir = next;
  return next >= 0;
}

// Stops the walk: false, with out->error and *reason.
bool stop(brel_write_target *out, int error, std::string *reason, const std::string &why) {
  out->error = error;
  *reason = why;
  return false;
}

// Whether the link name in the folder open at dir is one of the system's
// in /proc (where no user makes or swaps a name), and what it leads to,
// opened as the kernel follows it, is neither a folder nor a regular file:
// a pipe, a socket or a device, which its text (pipe:[N]) may not name.
bool leads_to_an_open_stream(int dir, const char *name) {
#if defined(__linux__)
  constexpr long PROC_FILE_SYSTEM = 0x9fa0;
  struct statfs fs;
  if (fstatfs(dir, &fs) != 0 || long(fs.f_type) != PROC_FILE_SYSTEM) return false;
  struct stat st;
  const int fd = openat(dir, name, O_PATH | O_CLOEXEC);
  const bool stream = fd >= 0 && fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  if (fd >= 0) close(fd);
  return stream;
#else
  (void)dir;
  (void)name;
  return false;
#endif
}

}  // namespace

bool brel_walk_to_write(const char *path, brel_write_target *out, std::string *reason,
                        void (*looked)(const char *path)) {
  const char *last = nullptr;
  if (!enter(out, brel_open_folder_of(path, &last)))
    return stop(out, out->error, reason, std::string("its folder: ") + std::strerror(out->error));
  out->shown = std::string(path, last);
  std::deque<std::string> todo = {last};
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    const std::string next = out->shown + part;
    if (part == "..") {
      if (!enter(out, openat(out->dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)))
        return stop(out, out->error, reason, std::strerror(out->error));
      out->shown = next + "/";
      continue;
    }
    struct stat st;
    const bool found = fstatat(out->dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int error = errno;
    if (looked) looked(next.c_str());
    if (!found) {
      // Nothing there: a new file, unless a link led here.
      if (error == ENOENT && todo.empty() && links == 0) {
        out->name = part;
        out->shown = next;
        return true;
      }
      return stop(out, error, reason, links ? "a link that leads nowhere" : std::strerror(error));
    }
    if (!S_ISLNK(st.st_mode)) {
      if (todo.empty()) {
        out->name = part;
        out->shown = next;
        return true;
      }
      if (!enter(out, openat(out->dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)))
        return stop(out, out->error, reason, next + ": " + std::strerror(out->error));
      out->shown = next + "/";
      continue;
    }
    // The link is held by a descriptor of its own, and its owner and text
    // are taken from that descriptor: a link swapped in since the look (by
    // a user who may write in its folder) is judged as itself, never read
    // on the looked-at one's owner.
    const int link = openat(out->dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool held = link >= 0 && fstat(link, &st) == 0 && S_ISLNK(st.st_mode);
    char target[PATH_MAX];
    const ssize_t n = held ? readlinkat(link, "", target, sizeof target - 1) : -1;
    const int read_error = errno;
    if (link >= 0) close(link);
    if (!held) {
      out->refused = true;
      return stop(out, EAGAIN, reason, next + ": changed while it was looked at");
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
      out->refused = true;
      return stop(out, EPERM, reason, "a link of another user's: " + next);
    }
    if (++links > WRITE_LINKS_MAX) return stop(out, ELOOP, reason, "too many links");
    if (n <= 0)
      return stop(out, n < 0 ? read_error : ENOENT, reason,
                  n < 0 ? std::strerror(read_error) : "an empty link");
    if (leads_to_an_open_stream(out->dir, part.c_str())) {
      if (!todo.empty()) return stop(out, ENOTDIR, reason, next + ": " + std::strerror(ENOTDIR));
      out->name = part;
      out->shown = next;
      out->system_link = true;
      return true;
    }
    target[n] = 0;
    if (target[0] == '/') {
      if (!enter(out, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)))
        return stop(out, out->error, reason, std::strerror(out->error));
      out->shown = "/";
    }
    // Split at every '/': a text that ends in one ends in an empty part,
    // which asks for a folder as "/." does.
    std::vector<std::string> parts;
    for (const char *p = target;;) {
      const char *end = std::strchr(p, '/');
      parts.emplace_back(p, end ? end : p + std::strlen(p));
      if (!end) break;
      p = end + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  // The walk ended on a folder ("." or ".." last, or a link to one): the
  // folder a link led to is named, the one the path names is the path's.
  if (links == 0) return stop(out, EISDIR, reason, std::strerror(EISDIR));
  return stop(out, EISDIR, reason, (out->shown.empty() ? "." : out->shown) + ": " + std::strerror(EISDIR));
}

void (*brel_open_to_write_hook)() = nullptr;

int brel_open_to_write(const char *path, int flags, int mode, std::string *reason) {
  reason->clear();
  // A folder that does not open is no more than an open that failed.
  const char *name = nullptr;
  const int folder = brel_open_folder_of(path, &name);
  if (folder < 0) return -1;
  close(folder);
  brel_write_target target;
  if (!brel_walk_to_write(path, &target, reason)) {
    errno = target.error ? target.error : EINVAL;
    return -1;
  }
  if (brel_open_to_write_hook) brel_open_to_write_hook();
  // The name the walk ended on is opened without following a link: one
  // put there since is not followed. A link of the system's to an open
  // stream (/dev/stdout on a pipe) leads where its text cannot say.
  return openat(target.dir, target.name.c_str(), flags | (target.system_link ? 0 : O_NOFOLLOW), mode_t(mode));
}

int brel_open_kept(const char *path, std::string *reason, bool regular_only,
                   void (*looked)(const char *path)) {
  reason->clear();
  if (!path) {
    *reason = std::strerror(EINVAL);
    return -1;
  }
  // A folder that does not open is no more than an open that failed: where
  // it is not there, nothing is at path either.
  const char *name = nullptr;
  errno = ENOENT;
  const int folder = path[0] ? brel_open_folder_of(path, &name) : -1;
  if (folder < 0) {
    if (errno != ENOENT) *reason = std::strerror(errno);
    return -1;
  }
  close(folder);
  brel_write_target target;
  if (!brel_walk_to_write(path, &target, reason, looked)) {
    if (reason->empty()) *reason = std::strerror(target.error ? target.error : EIO);
    return -1;
  }
  // The name the walk ended on is opened without following a link, and
  // without waiting for a FIFO's writer: a link put there since is not
  // followed. A link of the system's to an open stream (/dev/stdin on a
  // pipe) leads where its text cannot say.
  const int fd = openat(target.dir, target.name.c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (target.system_link ? 0 : O_NOFOLLOW));
  const int error = errno;
  if (fd < 0) {
    // Nothing there (gone since the walk looked): the one case in which
    // the file may be made anew.
    if (error != ENOENT)
      *reason =
          error == ELOOP ? target.shown + ": a link put there while it was opened" : std::strerror(error);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || (regular_only && !S_ISREG(st.st_mode))) {
    *reason = "not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

// ---- Where a name lies: the chosen folders' absolute forms ----

namespace {

// An absolute path with "." parts and doubled '/' dropped and each ".."
// taking the part before it away (never above the top); no final '/'.
std::string as_named(const std::string &path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string &part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// An absolute path as the system resolves it: the longest leading part
// that resolves (every link in it followed), then the rest as named. A
// name not made yet, or a link at it that leads nowhere, is not followed:
// it stands as named in the folder that is there.
std::string as_resolved(const std::string &path) {
  std::string head = path, rest;
  for (;;) {
    if (char *real = realpath(head.c_str(), nullptr)) {
      const std::string resolved = real;
      std::free(real);
      return as_named(resolved + "/" + rest);
    }
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const size_t slash = head.rfind('/');
    // The top always resolves; a path without one is no absolute path.
    if (slash == std::string::npos || head == "/") return as_named(path);
    rest = head.substr(slash + 1) + "/" + rest;
    head.erase(slash == 0 ? 1 : slash);
  }
}

struct folder_forms {
  std::string named, resolved;  // each ending in '/'; both empty for none
};
folder_forms chosen[BREL_CHOSEN_FOLDERS];

std::string with_slash(const std::string &form) { return form == "/" ? form : form + "/"; }

// Whether the form of a name (no final '/') lies in a folder's form (one
// ending in '/'), and what follows it.
bool lies_in(const std::string &name, const std::string &folder, std::string *rest) {
  if (folder.empty() || name.empty()) return false;
  if (with_slash(name) == folder) {
    if (rest) rest->clear();
    return true;
  }
  if (name.compare(0, folder.size(), folder) != 0) return false;
  if (rest) *rest = name.substr(folder.size());
  return true;
}

}  // namespace

void brel_take_chosen_folder(brel_chosen_folder which, const char *path) {
  folder_forms &forms = chosen[which];
  const std::string full = absolute(path);
  forms = {};
  if (full.empty()) return;
  forms.named = with_slash(as_named(full));
  forms.resolved = with_slash(as_resolved(full));
}

bool brel_chosen_folder_holds(brel_chosen_folder which, const char *name, std::string *rest) {
  const folder_forms &forms = chosen[which];
  const std::string full = absolute(name);
  if (full.empty() || forms.named.empty()) return false;
  return lies_in(as_named(full), forms.named, rest) || lies_in(as_resolved(full), forms.resolved, rest);
}

std::string brel_resolved_form(const char *path) {
  const std::string full = absolute(path);
  return full.empty() ? "" : as_resolved(full);
}
