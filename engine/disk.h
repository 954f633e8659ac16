// Files: the engine's file handle (a cbuffer over a stdio stream or over a
// block of memory), typed little-endian reads and writes, line reading, whole
// files, the virtual disk of in-memory files, directory listing, file queries
// and the calendar date.
//
// The same calls work on both kinds of handle, so format readers and writers
// do not care whether they work on a disk file, a buffer in memory or a file
// of the virtual disk. Reads past the end give short counts, zero values or
// NULL lines, never an error. A handle belongs to one thread at a time.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/mem.h"

// ---- Opening and closing ----

// A stdio handle on the opened file. When the file cannot be opened and the
// mode begins with "r", the virtual-disk file of that name (or NULL).
// Opening for reading only ("r", "rb") never waits: a FIFO without a writer
// opens at once and reads as empty.
cbuffer *brel_fopen(const char *path, const char *mode);
// Opening a file to read that must be a regular file (a cart, a file a
// cart includes, a dropped file): a FIFO, a device, a socket or a folder is
// refused at once. The type is read from the opened descriptor, not from an
// earlier look at the name, so a name swapped in between cannot make a read
// wait for ever. brel_fopen_regular gives a handle for "rb", falling back to
// the virtual disk only when no file of that name opens at all;
// brel_open_regular_file gives the bare stdio stream (NULL when refused).
cbuffer *brel_fopen_regular(const char *path);
FILE *brel_open_regular_file(const char *path);
// A memory handle over caller memory of length bytes: reads see those bytes,
// writes stay inside them; the memory is never grown or freed.
cbuffer *brel_fopen_memory(void *data, int32_t length);
// NULL and files of the virtual disk: nothing (a virtual file stays on the
// disk for later opens). Otherwise closes the stream, frees owned data and
// frees the record.
void brel_fclose(cbuffer *handle);

// ---- Byte operations (a handle of any other mode does nothing, returns 0) ----

// stdio: the number of whole items read. Memory: the number of bytes copied,
// min(size * count, length - position). Callers that use the result read
// with size 1, where both agree.
int32_t brel_fread(void *dst, int32_t size, int32_t count, cbuffer *handle);
// stdio: the number of items written. Memory: size * count bytes stored at
// position (an owning buffer grows first; a NULL source writes zeros);
// returns the bytes stored.
int32_t brel_fwrite(const void *src, int32_t size, int32_t count, cbuffer *handle);
// stdio: the stream's end-of-file indicator, or a read that failed (the
// reading ends there as at the end). Memory: position >= length.
int brel_feof(cbuffer *handle);
// 1 when a read or write of a stdio handle failed (a disk error, a folder
// read as a file); 0 otherwise and for memory handles.
int brel_ferror(cbuffer *handle);
// Bytes between the position and the end of the data: what a reader may
// still ask for before it trusts a count from the file. 0 at or past the end,
// for a position before the start and for a handle that is neither kind.
int64_t brel_bytes_left(cbuffer *handle);
// Bytes that reads on this thread (brel_fread and the typed reads, of files
// and of memory) asked for and did not get, in all: a reader that must tell
// data cut short from data read whole compares it before and after.
int64_t brel_bytes_short();
// Adds n (> 0) to brel_bytes_short(): for a reader that passes over bytes,
// or takes fewer than a count asks for, by other means.
void brel_count_bytes_short(int64_t n);
// Only origin 1 (SEEK_CUR) is carried out; other origins do nothing and give 0.
// Memory: position += offset, 0. Callers keep the position within 0..length.
int brel_fseek(cbuffer *handle, int32_t offset, int origin);
// The next byte; at the end -1 (stdio) or 0 (memory).
int brel_fgetc(cbuffer *handle);
// stdio: the standard line read (only LF ends a line and stays in it).
// Memory: as brel_fgets_sensitive.
char *brel_fgets(char *buffer, int size, cbuffer *handle);
// One line into buffer (size >= 2), without its line end; LF, CR LF and CR
// all end a line. A line longer than size - 1 comes back in pieces. NULL at
// the end. A stdio file that ends with a line end yields one more empty line
// before NULL; memory data yields NULL right after its last line. A line
// whose first byte is 0xFF comes back empty (the byte is consumed).
char *brel_fgets_sensitive(char *buffer, int size, cbuffer *handle);

// Formatted writes through a 1024-byte buffer (the text is cut there); the
// text is written without its NUL. Return 0.
int brel_fprintf_1d(cbuffer *handle, const char *format, int value);
int brel_fprintf_4x(cbuffer *handle, const char *format, int a, int b, int c, int d);
// Any arguments, through a 2048-byte buffer (the text is cut there).
__attribute__((format(printf, 2, 3))) int brel_fprintf(cbuffer *handle, const char *format, ...);
// One string argument, any length.
int brel_fprintf_1s(cbuffer *handle, const char *format, const char *text);

// ---- Typed values, little-endian ----
// A reader starts from 0 and fills in the bytes it gets: a value cut short by
// the end of memory data has its missing high bytes 0; a failed stdio read
// gives 0.

uint8_t brel_fread_uint8(cbuffer *handle);
int8_t brel_fread_int8(cbuffer *handle);
uint16_t brel_fread_uint16(cbuffer *handle);
int16_t brel_fread_int16(cbuffer *handle);
uint32_t brel_fread_uint32(cbuffer *handle);
int32_t brel_fread_int32(cbuffer *handle);
float brel_fread_float(cbuffer *handle);
int32_t brel_fread_int32s(int32_t *values, int32_t count, cbuffer *handle);
int32_t brel_fread_int16s(int16_t *values, int32_t count, cbuffer *handle);

int32_t brel_fwrite_uint8(uint8_t value, cbuffer *handle);
int32_t brel_fwrite_int8(int8_t value, cbuffer *handle);
int32_t brel_fwrite_uint16(uint16_t value, cbuffer *handle);
int32_t brel_fwrite_int16(int16_t value, cbuffer *handle);
int32_t brel_fwrite_uint32(uint32_t value, cbuffer *handle);
int32_t brel_fwrite_int32(int32_t value, cbuffer *handle);
int32_t brel_fwrite_float(float value, cbuffer *handle);
int32_t brel_fwrite_int32s(const int32_t *values, int32_t count, cbuffer *handle);
int32_t brel_fwrite_int16s(const int16_t *values, int32_t count, cbuffer *handle);

// Byte-order fix-ups for values read from files. Every target is
// little-endian, as the files are, so they return their argument.
inline uint32_t brel_fix_uint32(uint32_t v) { return v; }
inline int32_t brel_fix_int32(int32_t v) { return v; }
inline uint16_t brel_fix_uint16(uint16_t v) { return v; }
inline int16_t brel_fix_int16(int16_t v) { return v; }

// ---- Whole files ----

// The whole file (opened "rb" through stdio only, no virtual disk) in a new
// memory buffer with position at the end; NULL when it cannot be opened or
// does not fit in memory.
cbuffer *brel_load_file(const char *path);
// 0 copied; 1 the source cannot be opened; 2 the destination cannot be
// opened; 3 a read or write failed part-way (the destination is incomplete).
int brel_copy_file(const char *source, const char *destination);
// Makes the bytes the whole content of path: they are written to a new
// hidden temporary file in the same folder, flushed to the disk and renamed over
// path, so path holds either its old content or all of the new one, never
// a part (a symbolic link at path is replaced, not followed; a folder, a
// device or a pipe at path is refused and left alone). A replaced file keeps
// its permissions, and its owner and group where the writer may give them;
// its set-user and set-group bits stay only when it keeps both. A new one
// (and one that replaces a link) gets 0666 less the umask and the writer's
// owner. The temporary file's
// name fits in the folder whenever path's does. 0 written; otherwise the
// errno of the step that failed, the temporary file removed.
//
// The folder is opened once, following path's folders as they stand at
// that moment, and every later step (the look at the old file, the
// temporary file, its owner and mode, the rename, the removal of the
// temporary on a failure) is taken in that folder by its descriptor: a
// folder of the path swapped for a link meanwhile cannot make the file land
// in another folder, nor take its owner from a file of another folder.
int brel_replace_file(const char *path, const void *bytes, int32_t length);
// As brel_replace_file, the file given the permission bits mode (its owner
// handed on as there; set-id bits only with it) before it is renamed into
// place; mode -1 is brel_replace_file.
int brel_replace_file_mode(const char *path, const void *bytes, int32_t length, int mode);
// As brel_replace_file_mode, name (one component, no '/') in the folder
// open at the descriptor dir, which stays open.
int brel_replace_file_at(int dir, const char *name, const void *bytes, int32_t length, int mode);
// The folder of path opened (O_DIRECTORY; "." for a bare name), its
// descriptor, and in *name the last component of path (inside path); -1
// with errno set when it does not open.
int brel_open_folder_of(const char *path, const char **name);
// Opening to read one of the player's own files, which it writes back
// later (config.txt, the controller mappings, the favourites, cart data, a
// cart file of cstore()). It is reached as brel_walk_to_write leads: a link
// at path is followed only where it and every link on the way are the
// running user's own or root's, so no other user's link makes the player
// read a file of its own and hand its words on; the name the walk ends on
// is opened without following a link (one put there since is not
// followed either) and without waiting for a FIFO's writer; with
// regular_only, anything but a regular file is refused. Only a missing file
// may be made anew, so a file that is there but cannot be read must be
// told from one that is not there. A handle on the file ("rb"), else NULL
// and *reason says why: empty when nothing is at path (nothing at the name,
// not even a link, or no folder of that name), the one case in which the
// virtual-disk file of that name is tried (its handle returned when there
// is one) and the caller may make the file; otherwise a text for the log
// ("a link of another user's: PATH", "a link that leads nowhere",
// "Permission denied", "not a regular file"...), and the caller leaves what
// is there alone. looked as in brel_walk_to_write.
cbuffer *brel_fopen_kept(const char *path, std::string *reason, bool regular_only = true,
                         void (*looked)(const char *path) = nullptr);
// Called, when set, by every replace just before the temporary file is
// renamed into place, its folder already open: tests change the folders
// there to show that nothing is looked up again by name.
extern void (*brel_replace_file_hook)();
// True when a and b name one file: the same device and inode, links
// followed, so a symbolic link to the file and a hard link of it are that
// file. A name where nothing is names no file.
bool brel_same_file(const char *a, const char *b);
// Whether the link of the system's (in /proc) named name, as the walk of
// brel_walk_to_write ends on it (a descriptor's number: /dev/stdout leads
// to "1"), and leading to the file st describes, names a standard
// descriptor closed at start that holds /dev/null in its place
// (brel_hold_standard_descriptors): the same number, the same device and
// inode, whichever process's folder of descriptors the link is in.
bool brel_held_descriptor_link(const std::string &name, const struct stat &st);
// Whether path leads to a standard descriptor (0, 1 or 2) of this process
// that was closed at start and holds /dev/null in its place
// (brel_hold_standard_descriptors): /dev/stdin, /dev/fd/0,
// /proc/self/fd/0, /proc/thread-self/fd/0 or /proc/PID/task/TID/fd/0
// while descriptor 0 is held (brel_held_descriptor_link). Read there, the closed
// descriptor would pass for an empty file; an input named so is refused
// (EBADF, as the closed descriptor itself). Found by the links of the
// system's that lead there (brel_walk_to_write), never by what is read.
bool brel_names_held_descriptor(const char *path);
// Why path cannot be read, in words for a message, or "" when nothing is
// found against it: a held standard descriptor ("Bad file descriptor"),
// nothing at the name ("No such file or directory", "a link that leads
// nowhere"), a folder ("Is a directory"), no permission to read it
// ("Permission denied"). Found without opening anything: a FIFO would wait
// for its writer, a device may act on an open.
std::string brel_input_problem(const char *path);

// zlib streams. brel_compress and brel_decompress return 0 and a new block
// from the guarded allocator in *out (*out_length bytes), or non-zero.
int brel_compress(const uint8_t *source, int32_t length, uint8_t **out, int32_t *out_length);
int brel_decompress(const uint8_t *source, int32_t length, uint8_t **out, int32_t *out_length);
// The window size (a power of two, 2..32768) used by brel_compress.
void brel_set_zlib_window_size(int size);

// The 6-bit character code: ".", "A"-"Z", "0"-"4", "_", "a"-"z", "5"-"9".
// Values above 63 give 0; characters outside the code read as 0.
int brel_int6_to_ascii(int value);
int brel_ascii_to_int6(int character);

// ---- Virtual disk ----
// A flat set of at most VDISK_MAX named files in memory that lives as long
// as the process; files are never removed. A path names the file by its name
// and extension alone (folders are ignored; case matters). Entries are
// memory handles with vdisk = 1 that the disk owns. The table is not locked:
// files are added on the main thread, other threads may look them up.

constexpr int VDISK_MAX = 512;
extern cbuffer *vdisk_file[VDISK_MAX];
extern int vdisk_files;

// Mode "r...": the file rewound to 0, or NULL when missing. "w...": the file
// emptied (length and position 0; its bytes and capacity stay), created when
// missing (NULL when the disk is full or the name does not fit the 63
// characters of the name field). Any other mode: NULL.
cbuffer *brel_fopen_vdisk(const char *path, const char *mode);
// 1 when the handle is an entry of the virtual disk.
int vdisk_file_owned(const cbuffer *handle);

// ---- Directory listing, file queries, dates ----

constexpr int32_t BREL_FIND_FOLDERS = 0x4000;
constexpr int32_t BREL_FIND_FILES = 0x8000;
constexpr int32_t BREL_FIND_ANY = -1;

// A folder listing in progress. Entries come in the order the system lists
// them, "." and ".." included.
struct cfind {
  char folder[1024];  // the folder being listed: a whole path
  char name[256];     // the current entry
  int32_t mode;       // its file mode as stat gives it (0 when unreadable)
  int32_t size;       // its size in bytes (held at INT32_MAX)
  int32_t time;       // its modification time, seconds since 1970
  char suffix[256];   // the name must end with this, ignoring case; empty: any
  int32_t suffix_length;
  int32_t mask;  // an entry is returned only when mode & mask != 0
  DIR *stream;   // the open listing, or NULL
};

// Starts a listing of folder: a filter "*<suffix>" keeps names ending with
// the suffix, any other filter keeps every name. Returns 0 with the first
// matching entry, 1 when there is none or the folder cannot be opened (or
// its path does not fit the record).
int brel_find_first(const char *folder, const char *filter, cfind *find, int32_t mask);
// 0 with the next matching entry; 1 when the listing is exhausted or closed.
int brel_find_next(cfind *find);
int brel_find_close(cfind *find);

// 1 when brel_fopen(path, "r") succeeds (virtual-disk files count).
int brel_file_exists(const char *path);
// 1 when the folder opens and lists at least one folder entry.
int brel_directory_exists(const char *path);
// 1 when something other than a regular file is at path on the disk, links
// followed: a folder, a FIFO, a device or a socket. 0 for a regular file and
// when nothing is there (the name may still be a virtual-disk file's).
int brel_is_special_file(const char *path);

struct cdatetime {
  int32_t unused;                                  // left untouched
  int32_t year, month, day, hour, minute, second;  // month 1..12
};
// The current time, local or UTC; returns the number of fields set (6).
int brel_get_datetime(cdatetime *when, int local);
// The local date as year * 10000 + month * 100 + day (each output may be NULL).
int brel_get_date(int *year, int *month, int *day);
// The local time of t as "%Y-%m-%d %H:%M:%S" into out (32 bytes); its length.
int brel_print_date(int64_t t, char *out);
