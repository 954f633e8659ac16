// The folders the player keeps its files in: whether each is the player's,
// the walk to a file of the player's in one, and where a name lies among
// them.
//
// A folder is taken (the player reads and writes its files there) only when
// no other user can change what it holds, nor what any folder on its path
// holds: another user who could would put links there that lead the
// player's writes into any file, and its reads out of the user's private
// ones. The path is walked from "/" as the system resolves it, links and
// ".." included, each folder held by a descriptor (O_PATH, so a folder that
// is only searchable passes) and judged by that descriptor, never looked up
// again by name:
// - each folder, and each link on the way, is the running user's or root's;
//   a link's target is walked and judged the same way;
// - no other user may write in it: not every user (mode), not its group
//   unless that is its owner's private group, not a user or group that an
//   access ACL names;
// - the sticky bit passes a folder above the chosen one (in it only an
//   entry's owner may rename or remove the entry, and the next folder down
//   is the user's or root's), never the chosen folder itself, where any
//   user could add names.
// A folder, or a folder on its path, that is not there yet (or cannot be
// entered) names nothing to follow: it is taken, and judged again once it
// is there. Answers for a folder that is there are kept for the run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// ---- Judging one folder or link ----

// What the walk found of a folder or a link, by the descriptor it holds.
struct brel_folder_facts {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;    // as fstat gives it: S_IFLNK for a link
  std::string acl;    // the bytes of its system.posix_acl_access; empty: none
  int acl_error = 0;  // why that attribute could not be read (0: it was, or
                      // the folder has none)
};

// The user database, asked by id only (it is never listed). Each returns
// false when the entry cannot be read (none, or the database failed).
struct brel_account_lookups {
  // uid's entry: its name and its primary group.
  bool (*user)(uid_t uid, std::string *name, gid_t *group);
  // gid's entry: its name and the names of its members.
  bool (*group)(gid_t gid, std::string *name, std::vector<std::string> *members);
};

// The system's database (getpwuid_r, getgrgid_r), each answer kept for the
// run.
extern const brel_account_lookups brel_system_accounts;

// Whether gid is the private group of owner: gid 0 for root; otherwise the
// primary group of owner's entry, named as the owner, its member list naming
// no one but the owner. An entry that cannot be read makes it no private
// group.
bool brel_private_group(uid_t owner, gid_t gid, const brel_account_lookups &lookups);

// Why a folder or link with these facts lets a user other than `user` and
// root change what it holds, in words that call it `shown` ("it", or its
// path): "it belongs to uid N", "every user may write in it", "group N may
// write in it", "uid N may write in it by an access ACL", "it is a link of
// uid N"; "" when no such user can. above: it is a folder on the way to the
// chosen one, which the sticky bit passes.
std::string brel_judge_folder(const brel_folder_facts &facts, bool above, uid_t user,
                              const std::string &shown, const brel_account_lookups &lookups);

// ---- The walk ----

// Why the folder path names (relative: from the current folder) is not
// taken, for the running user: what brel_judge_folder says of the first
// folder or link on the way that fails, the chosen folder called "it" and
// any other by its path; "" when it is taken, and when it, or a folder on
// its way, is not there yet (nothing to follow).
std::string brel_folder_refusal(const char *path);
// Whether the folder path names is taken (brel_folder_refusal says "").
bool brel_folder_taken(const char *path);
// Whether a folder the player keeps one kind of file in, inside a folder
// already taken (the application data's cdata/, a cart folder's demos/), is
// taken. One that is not is said once a run on standard error, "the folder
// DIR is not taken: WHY; nothing is written there", and no file of that
// kind is kept.
bool brel_inner_folder_taken(const char *path);
// Whether a folder that a cart's name leads into, below a folder already
// taken ("sub" of save("sub/x.kn") or mkdir("sub/new") in the console's
// carts, of printh's "sub/log" in the output folder; the folder cd enters
// or ls lists), is taken. A link or a folder
// of another user's there (a restored backup, a chown) would lead the
// cart's writes and reads wherever that user chose. One that is not taken
// is said once a run in log.txt, "the folder DIR is not taken: WHY", and the
// cart's call fails as for a folder that is not there. Main thread only.
bool brel_named_folder_taken(const char *folder);
// brel_named_folder_taken for the folder that the file or folder path
// names lies in (a final '/' of path ignored; "." for a bare name).
bool brel_named_file_folder_taken(const char *path);

// ---- The walk to a file of the player's ----

// Where a file named by path is written when a symbolic link there is
// followed (config.txt, a tool's output): path itself, or the file the link
// names, so that the link (into a folder of dotfiles, say) is kept. Every
// link on the way, at path and in the folders of every link's text, must be
// the running user's own or root's: a link another user planted would have
// the writer write wherever that user chose. The folder path is in is
// taken as it is (the caller named it). Each folder is opened once and
// entered by its descriptor, a link held and read by a descriptor of its
// own, a folder that is no link opened without following one: a name
// swapped after it was looked at is judged as what is there then, never
// walked on the looked-at one's owner. A name followed by anything, be it
// only a '/' that ends a link's text, must be a folder, as the system's own
// walk requires. A link of the system's (in /proc) that leads to a pipe, a
// socket or a device (/dev/stdout on a pipe) ends the walk as it stands:
// its text names no file, and opened it leads straight to that one.
struct brel_write_target {
  int dir = -1;              // the folder the file is in, open (O_PATH), or -1
  std::string name;          // the file's name in dir (nothing there: a new file)
  std::string shown;         // the path walked, for messages
  bool system_link = false;  // name is such a link of the system's
  int error = 0;             // why the walk stopped, as an errno
  bool refused = false;      // it stopped at a link it does not follow
  brel_write_target() = default;
  brel_write_target(const brel_write_target &) = delete;
  brel_write_target &operator=(const brel_write_target &) = delete;
  ~brel_write_target();
};
// True with the target in out; false with out->error and, in *reason, why
// in words: a link of another user's (named; out->refused), one that leads
// nowhere, a loop of more than 40 links, a file named as a folder. looked,
// when set, is called right after each name on the way is looked at and
// before it is entered, read or taken, with the path walked to it.
bool brel_walk_to_write(const char *path, brel_write_target *out, std::string *reason,
                        void (*looked)(const char *path) = nullptr);
// Opens the file path names for writing, open(2)'s flags and mode (a file
// made gets mode less the umask), where brel_walk_to_write leads it: a link
// at path is followed only where it and every link on the way are the
// running user's own or root's, and the name the walk ends on is opened
// without following a link. The descriptor, or -1 with errno set and, when
// the walk stopped on the way from the folder path is in, *reason saying
// why (empty when that folder, or the file, did not open).
int brel_open_to_write(const char *path, int flags, int mode, std::string *reason);
// Called, when set, by brel_open_to_write between its walk and its open:
// tests put a link at the name there to show that the open follows none.
extern void (*brel_open_to_write_hook)();
// Opens one of the player's own files to read, as brel_fopen_kept
// (engine/disk.h) says: the descriptor (O_RDONLY, blocking or not as a
// FIFO's open left it: the caller clears O_NONBLOCK), or -1 with *reason
// empty when nothing is at path, else saying why.
int brel_open_kept(const char *path, std::string *reason, bool regular_only,
                   void (*looked)(const char *path) = nullptr);

// ---- Where a name lies: the chosen folders' absolute forms ----
//
// The player builds, stores and prints its folders as they were chosen,
// which may be relative to the current folder (HOME unset, a relative
// -home or -root_path: "carts/", "bbs/"), or empty for a folder it does not
// take. Asked whether a cart's name lies in one of them (a cart of the
// console's own folder, or one of the library's), it compares absolute
// forms instead: a relative folder's text may stand inside any other path
// ("carts/" in "bbs/carts/", "bbs" in "hobbs.kn"), and an empty text in
// every one. A folder not taken (empty) holds nothing.
//
// Each form is taken once, at start: against the current folder of the
// start, and twice, as named (".", ".." and doubled '/' dropped) and as the
// system resolves it (every link followed; the part not made yet, such as a
// folder made later, appended as named to the part that is). A name lies in
// a folder when either of its forms, taken the same way, lies in the
// folder's form of that kind: so a folder linked inside the console's
// folder stays inside it, and a cart named through a link to the home (or
// the home through one) is judged where it is.

enum brel_chosen_folder {
  BREL_ROOT_FOLDER,     // the console's own carts (root_path)
  BREL_LIBRARY_FOLDER,  // the library's cache (the application data's "bbs/")
  BREL_CHOSEN_FOLDERS
};

// Takes the absolute forms of path (null or empty: none) as the folder
// which, until taken again. The player takes each at start, once its path
// is chosen.
void brel_take_chosen_folder(brel_chosen_folder which, const char *path);
// Whether name (a file or a folder; absolute, or relative to the current
// folder) is the folder which or lies inside it; rest (when given) gets
// what follows the folder in the name, without a leading '/' ("" for the
// folder itself). False for an empty name and for a folder that is none.
bool brel_chosen_folder_holds(brel_chosen_folder which, const char *name, std::string *rest = nullptr);
// The absolute form of path as the system resolves it (see above), without
// a final '/' ("/" for the top); "" for an empty path, or when the current
// folder cannot be named.
std::string brel_resolved_form(const char *path);
