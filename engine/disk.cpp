// The engine's file handle: byte operations, line reading, typed values and
// whole files over stdio streams and memory buffers.
#include "engine/disk.h"

#include <fcntl.h>
#include <lodepng.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/folders.h"
#include "engine/log.h"
#include "engine/temporaries.h"

namespace {

bool is_stdio(const cbuffer *handle) { return handle && handle->mode == CBUFFER_STDIO && handle->file; }
bool is_memory(const cbuffer *handle) { return handle && handle->mode == CBUFFER_MEMORY; }
bool owns_data(const cbuffer *handle) { return handle->capacity > 0; }

// Bytes that reads on this thread asked for and did not get (brel_bytes_short).
thread_local int64_t bytes_short = 0;

// size * count as a byte count, 0 for nonsense and held below 2^31.
int32_t byte_count(int32_t size, int32_t count) {
  if (size <= 0 || count <= 0) return 0;
  int64_t n = static_cast<int64_t>(size) * count;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Bytes a memory read may take from position.
int32_t readable(const cbuffer *handle) {
  if (handle->position < 0 || handle->position >= handle->length || !handle->data) return 0;
  return handle->length - handle->position;
}

// The memory write: an owning buffer grows to hold position + n first;
// caller memory takes only what fits in its length. A NULL source writes
// zeros. Returns the bytes stored.
int32_t memory_write(cbuffer *handle, const void *bytes, int32_t n) {
  if (n <= 0 || handle->position < 0) return 0;
  if (n > INT32_MAX - handle->position) n = INT32_MAX - handle->position;
  int32_t room;
  if (owns_data(handle)) {
    brel_allocate_buffer_size(handle, handle->position + n);
    room = handle->capacity;
  } else {
    room = handle->length;
  }
  if (handle->position >= room || !handle->data) return 0;
  if (n > room - handle->position) n = room - handle->position;
  if (bytes) std::memcpy(handle->data + handle->position, bytes, n);
  else std::memset(handle->data + handle->position, 0, n);
  handle->position += n;
  if (handle->length < handle->position) handle->length = handle->position;
  return n;
}

// Reads a value of width bytes: memory gives what is left (the rest stays
// 0), stdio all or nothing; the bytes missing count as short.
void read_value(void *value, int32_t width, cbuffer *handle) {
  if (is_memory(handle)) {
    int32_t k = readable(handle);
    if (k > width) k = width;
    std::memcpy(value, handle->data + handle->position, k);
    handle->position += k;
    bytes_short += width - k;
  } else if (is_stdio(handle)) {
    uint8_t bytes[8];
    const size_t got = std::fread(bytes, 1, size_t(width), handle->file);
    if (got == size_t(width)) std::memcpy(value, bytes, width);
    bytes_short += width - int32_t(got);
  }
}

template <typename T>
T read_typed(cbuffer *handle) {
  T value{};
  read_value(&value, sizeof value, handle);
  return value;
}

template <typename T>
int32_t write_typed(T value, cbuffer *handle) {
  return brel_fwrite(&value, sizeof value, 1, handle);
}

int write_text(cbuffer *handle, const char *text) {
  brel_fwrite(text, 1, static_cast<int32_t>(std::strlen(text)), handle);
  return 0;
}

// The next byte of a line read: 0..255, or -1 at the end of the data.
int next_byte(cbuffer *handle) {
  if (is_stdio(handle)) return std::fgetc(handle->file);
  if (readable(handle) == 0) return -1;
  return handle->data[handle->position++];
}

// A stdio read that failed (a folder, a disk error) ends the reading as the
// end of the file does: asked again, it would fail for ever.
bool at_end(cbuffer *handle) {
  if (is_stdio(handle)) return std::feof(handle->file) != 0 || std::ferror(handle->file) != 0;
  return readable(handle) == 0;
}

void put_back(cbuffer *handle, int byte) {
  if (is_stdio(handle)) std::ungetc(byte, handle->file);
  else handle->position--;
}

}  // namespace

// ---- Opening and closing ----

namespace {

// A stream for reading that was opened without waiting: opening a FIFO for
// reading would otherwise hold the caller until something opens it for
// writing, perhaps for ever. Once open the stream blocks again as usual,
// and a FIFO without a writer reads as empty. With regular_only, anything
// but a regular file is closed again and *refused set: the type is read
// from the open descriptor, so no name changed after an earlier check can
// hand the reader a FIFO or a device.
FILE *open_for_reading(const char *path, const char *mode, bool regular_only, bool *refused) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (regular_only && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    *refused = true;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  FILE *file = flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, mode) : nullptr;
  if (!file) close(fd);
  return file;
}

cbuffer *stdio_handle(FILE *file) {
  cbuffer *handle = static_cast<cbuffer *>(brel_calloc(sizeof(cbuffer)));
  if (!handle) {
    std::fclose(file);
    return nullptr;
  }
  handle->mode = CBUFFER_STDIO;
  handle->file = file;
  return handle;
}

}  // namespace

cbuffer *brel_fopen(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  const bool read_only = mode[0] == 'r' && !std::strchr(mode, '+');
  bool refused = false;
  FILE *file = read_only ? open_for_reading(path, mode, false, &refused) : std::fopen(path, mode);
  if (!file) return mode[0] == 'r' ? brel_fopen_vdisk(path, mode) : nullptr;
  return stdio_handle(file);
}

FILE *brel_open_regular_file(const char *path) {
  bool refused = false;
  return path ? open_for_reading(path, "rb", true, &refused) : nullptr;
}

cbuffer *brel_fopen_regular(const char *path) {
  if (!path) return nullptr;
  bool refused = false;
  FILE *file = open_for_reading(path, "rb", true, &refused);
  if (!file) return refused ? nullptr : brel_fopen_vdisk(path, "rb");
  return stdio_handle(file);
}

cbuffer *brel_fopen_memory(void *data, int32_t length) {
  cbuffer *handle = static_cast<cbuffer *>(brel_calloc(sizeof(cbuffer)));
  if (!handle) return nullptr;
  handle->mode = CBUFFER_MEMORY;
  handle->data = static_cast<uint8_t *>(data);
  handle->length = data && length > 0 ? length : 0;
  return handle;
}

void brel_fclose(cbuffer *handle) {
  if (!handle || handle->vdisk) return;
  if (handle->mode == CBUFFER_STDIO && handle->file) std::fclose(handle->file);
  if (handle->mode == CBUFFER_MEMORY && owns_data(handle)) brel_free(handle->data);
  brel_free(handle);
}

// ---- Byte operations ----

int32_t brel_fread(void *dst, int32_t size, int32_t count, cbuffer *handle) {
  if (is_stdio(handle)) {
    if (size <= 0 || count <= 0) return 0;
    const size_t got = std::fread(dst, size, count, handle->file);
    bytes_short += int64_t(count - int32_t(got)) * size;
    return static_cast<int32_t>(got);
  }
  if (!is_memory(handle)) return 0;
  int32_t k = byte_count(size, count);
  bytes_short += k > readable(handle) ? k - readable(handle) : 0;
  if (k > readable(handle)) k = readable(handle);
  if (k > 0) std::memcpy(dst, handle->data + handle->position, k);
  handle->position += k;
  return k;
}

int32_t brel_fwrite(const void *src, int32_t size, int32_t count, cbuffer *handle) {
  if (is_stdio(handle)) {
    if (size <= 0 || count <= 0) return 0;
    if (src) return static_cast<int32_t>(std::fwrite(src, size, count, handle->file));
    // Zeros, as a memory write of a NULL source gives.
    static const uint8_t zeros[4096] = {};
    int64_t left = static_cast<int64_t>(size) * count;
    while (left > 0) {
      size_t n = left < static_cast<int64_t>(sizeof zeros) ? static_cast<size_t>(left) : sizeof zeros;
      if (std::fwrite(zeros, 1, n, handle->file) != n) return 0;
      left -= n;
    }
    return count;
  }
  if (!is_memory(handle)) return 0;
  return memory_write(handle, src, byte_count(size, count));
}

int brel_feof(cbuffer *handle) {
  if (is_stdio(handle)) return at_end(handle) ? 1 : 0;
  if (is_memory(handle)) return handle->position >= handle->length ? 1 : 0;
  return 0;
}

int brel_ferror(cbuffer *handle) { return is_stdio(handle) && std::ferror(handle->file) ? 1 : 0; }

int brel_fseek(cbuffer *handle, int32_t offset, int origin) {
  if (origin != SEEK_CUR) return 0;
  if (is_stdio(handle)) return std::fseek(handle->file, offset, SEEK_CUR);
  if (is_memory(handle)) {
    int64_t moved = static_cast<int64_t>(handle->position) + offset;
    handle->position = moved < INT32_MIN   ? INT32_MIN
                       : moved > INT32_MAX ? INT32_MAX
                                           : static_cast<int32_t>(moved);
  }
  return 0;
}

int64_t brel_bytes_left(cbuffer *handle) {
  if (is_memory(handle)) return readable(handle);
  if (!is_stdio(handle)) return 0;
  struct stat st;
  const long at = std::ftell(handle->file);
  if (at < 0 || fstat(fileno(handle->file), &st) != 0 || st.st_size <= at) return 0;
  return st.st_size - at;
}

int64_t brel_bytes_short() { return bytes_short; }

void brel_count_bytes_short(int64_t n) {
  if (n > 0) bytes_short += n;
}

int brel_fgetc(cbuffer *handle) {
  if (is_stdio(handle)) return std::fgetc(handle->file);
  if (!is_memory(handle) || readable(handle) == 0) return 0;
  return handle->data[handle->position++];
}

char *brel_fgets(char *buffer, int size, cbuffer *handle) {
  if (is_stdio(handle)) return size > 0 ? std::fgets(buffer, size, handle->file) : nullptr;
  return brel_fgets_sensitive(buffer, size, handle);
}

char *brel_fgets_sensitive(char *buffer, int size, cbuffer *handle) {
  if (!buffer || size < 1) return nullptr;
  buffer[0] = 0;
  if (size < 2 || !(is_stdio(handle) || is_memory(handle)) || at_end(handle)) return nullptr;

  int stored = 0;
  int end = -1;  // the line end met, CR or LF
  int c = next_byte(handle);
  // The end of a stdio file at the first read reads as the byte 0xFF, and a
  // line starting with 0xFF comes back empty.
  if (c < 0 || c == 0xFF) return buffer;
  if (c == '\r' || c == '\n') {
    end = c;
  } else {
    buffer[stored++] = static_cast<char>(c);
    while (stored < size - 1 && !at_end(handle)) {
      c = next_byte(handle);
      if (c < 0) break;
      if (c == '\r' || c == '\n') {
        end = c;
        break;
      }
      buffer[stored++] = static_cast<char>(c);
    }
  }
  buffer[stored] = 0;
  if (end == '\r') {
    c = next_byte(handle);
    if (c >= 0 && c != '\n') put_back(handle, c);
  }
  return buffer;
}

int brel_fprintf_1d(cbuffer *handle, const char *format, int value) {
  char text[1024] = {};
  std::snprintf(text, sizeof text, format, value);
  return write_text(handle, text);
}

int brel_fprintf_4x(cbuffer *handle, const char *format, int a, int b, int c, int d) {
  char text[1024] = {};
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return write_text(handle, text);
}

int brel_fprintf(cbuffer *handle, const char *format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) write_text(handle, text);
  return 0;
}

int brel_fprintf_1s(cbuffer *handle, const char *format, const char *text) {
  int n = std::snprintf(nullptr, 0, format, text);
  if (n <= 0) return 0;
  char *out = static_cast<char *>(brel_malloc(static_cast<uint32_t>(n) + 1));
  if (!out) return 0;
  std::snprintf(out, static_cast<size_t>(n) + 1, format, text);
  write_text(handle, out);
  brel_free(out);
  return 0;
}

// ---- Typed values ----

uint8_t brel_fread_uint8(cbuffer *handle) { return read_typed<uint8_t>(handle); }
int8_t brel_fread_int8(cbuffer *handle) { return read_typed<int8_t>(handle); }
uint16_t brel_fread_uint16(cbuffer *handle) { return read_typed<uint16_t>(handle); }
int16_t brel_fread_int16(cbuffer *handle) { return read_typed<int16_t>(handle); }
uint32_t brel_fread_uint32(cbuffer *handle) { return read_typed<uint32_t>(handle); }
int32_t brel_fread_int32(cbuffer *handle) { return read_typed<int32_t>(handle); }
float brel_fread_float(cbuffer *handle) { return read_typed<float>(handle); }

int32_t brel_fread_int32s(int32_t *values, int32_t count, cbuffer *handle) {
  return brel_fread(values, 4, count, handle);
}
int32_t brel_fread_int16s(int16_t *values, int32_t count, cbuffer *handle) {
  return brel_fread(values, 2, count, handle);
}

int32_t brel_fwrite_uint8(uint8_t value, cbuffer *handle) { return write_typed(value, handle); }
int32_t brel_fwrite_int8(int8_t value, cbuffer *handle) { return write_typed(value, handle); }
int32_t brel_fwrite_uint16(uint16_t value, cbuffer *handle) { return write_typed(value, handle); }
int32_t brel_fwrite_int16(int16_t value, cbuffer *handle) { return write_typed(value, handle); }
int32_t brel_fwrite_uint32(uint32_t value, cbuffer *handle) { return write_typed(value, handle); }
int32_t brel_fwrite_int32(int32_t value, cbuffer *handle) { return write_typed(value, handle); }
int32_t brel_fwrite_float(float value, cbuffer *handle) { return write_typed(value, handle); }

int32_t brel_fwrite_int32s(const int32_t *values, int32_t count, cbuffer *handle) {
  return brel_fwrite(values, 4, count, handle);
}
int32_t brel_fwrite_int16s(const int16_t *values, int32_t count, cbuffer *handle) {
  return brel_fwrite(values, 2, count, handle);
}

// ---- Whole files ----

cbuffer *brel_load_file(const char *path) {
  constexpr int32_t CHUNK = 65536;
  FILE *file = std::fopen(path, "rb");
  if (!file) return nullptr;
  // Room for the whole file at once when its size is known, so that one
  // read fills the buffer; a file that grows meanwhile is still read whole.
  int32_t initial = 1024;
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size < static_cast<off_t>(ALLOC_LIMIT / 2))
    initial = static_cast<int32_t>(st.st_size) + 1 > initial ? static_cast<int32_t>(st.st_size) + 1 : initial;
  cbuffer *buffer = brel_create_buffer(initial);
  bool failed = buffer == nullptr;
  while (!failed) {
    if (buffer->capacity - buffer->length < CHUNK / 4 &&
        brel_allocate_buffer_size(buffer, buffer->length + CHUNK) != 0) {
      failed = true;  // too large to hold: no partial file is handed out
      break;
    }
    size_t got = std::fread(buffer->data + buffer->length, 1, buffer->capacity - buffer->length, file);
    buffer->length += static_cast<int32_t>(got);
    if (got == 0 || std::feof(file)) break;
  }
  if (!failed && std::ferror(file)) failed = true;
  std::fclose(file);
  if (failed) {
    brel_fclose(buffer);
    return nullptr;
  }
  buffer->position = buffer->length;
  return buffer;
}

int brel_copy_file(const char *source, const char *destination) {
  constexpr size_t CHUNK = 65536;
  FILE *in = std::fopen(source, "rb");
  if (!in) return 1;
  FILE *out = std::fopen(destination, "wb");
  if (!out) {
    std::fclose(in);
    return 2;
  }
  uint8_t *scratch = static_cast<uint8_t *>(brel_malloc(CHUNK));
  bool failed = scratch == nullptr;
  while (!failed) {
    size_t got = std::fread(scratch, 1, CHUNK, in);
    if (got > 0 && std::fwrite(scratch, 1, got, out) != got) failed = true;
    if (got < CHUNK) break;
  }
  if (std::ferror(in)) failed = true;
  brel_free(scratch);
  std::fclose(in);
  if (std::fclose(out) != 0) failed = true;
  return failed ? 3 : 0;
}

bool brel_same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Six characters of [0-9A-Za-z] for a temporary name, different at each
// call in the process (the counter) and, with the system's random bytes,
// unlikely to meet another process's; O_EXCL settles the rest.
void unique_part(char *out) {
  static std::atomic<uint64_t> counter{0};
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r))
    r = (uint64_t(getpid()) << 32) ^ uint64_t(std::time(nullptr));
  r += ++counter * 0x9E3779B97F4A7C15u;
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 6; i++, r /= 62) out[i] = digits[r % 62];
}

// Makes the hidden temporary file for name in the folder dir,
// ".NAME.XXXXXX", into temporary (NAME_MAX + 1 bytes); its descriptor, or
// -1 with errno set. The file gets the mode of any new file (0666 less the
// umask, which the kernel applies). NAME is cut, at the start of a UTF-8
// character, to leave room for the 8 bytes added, so the temporary's name
// fits in the folder whenever name does.
int make_temporary(int dir, const char *name, char *temporary) {
  long name_max = fpathconf(dir, _PC_NAME_MAX);
  if (name_max <= 0 || name_max > NAME_MAX) name_max = NAME_MAX;
  size_t keep = std::strlen(name);
  if (long(keep) > name_max - 8) keep = name_max > 8 ? size_t(name_max - 8) : 0;
  while (keep > 0 && (uint8_t(name[keep]) & 0xC0) == 0x80) keep--;
  const int prefix = std::snprintf(temporary, NAME_MAX + 1, ".%.*s.", int(keep), name);
  if (prefix < 0 || prefix + 6 > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int tries = 0; tries < 100; tries++) {
    unique_part(temporary + prefix);
    temporary[prefix + 6] = 0;
    const int fd = openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The writes of brel_replace_file_at after the folder is open; mode as there.
int replace_in(int dir, const char *name, const void *bytes, int32_t length, int mode_given) {
  // An empty name (a path that ends in "/") names the folder itself.
  if (!name[0]) return EISDIR;
  if (std::strchr(name, '/')) return EINVAL;
  if (std::strlen(name) > NAME_MAX) return ENAMETOOLONG;
  // Only a regular file (or a link, which is replaced) is ever replaced: a
  // device, a folder or a pipe at name is left alone.
  struct stat old;
  const bool found = fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (found && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
  // A link is replaced as a new file would be made: what it leads to is
  // not the file replaced, and its owner and mode are not handed on.
  const bool replacing = found && S_ISREG(old.st_mode);
  // The temporary file is hidden: one that a process killed mid-write
  // leaves is not taken for a file of the user's. It is recorded from its
  // making to its rename, so that a signal that ends the process at once
  // removes it (engine/temporaries.h).
  char temporary[NAME_MAX + 1];
  int fd, record = -1, make_error = 0;
  {
    const brel_ending_signals_held held;
    fd = make_temporary(dir, name, temporary);
    make_error = errno;
    if (fd >= 0) record = brel_record_temporary(dir, temporary);
  }
  if (fd < 0) return make_error ? make_error : EIO;
  // A replaced file keeps its owner and group where the writer may give
  // them (root any, another user a group of its own), and its permissions;
  // a new one has those it was made with. The set-user and set-group bits
  // stay only on a file that keeps both its owner and its group: handed to
  // the writer or to another group they would run as someone the old file
  // never ran as. The owner goes first (a change of owner clears the
  // set-id bits), the mode before the bytes go in, so that they are never
  // readable by more than the old file's readers.
  int error = 0;
  mode_t mode = mode_given >= 0 ? mode_t(mode_given) & 07777 : old.st_mode & 07777;
  const bool set_mode = replacing || mode_given >= 0;
  if (replacing) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, uid_t(-1), old.st_gid);
    struct stat made;
    if (fstat(fd, &made) != 0) error = errno;
    else if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) mode &= ~mode_t(06000);
  }
  if (!error && set_mode && fchmod(fd, mode) != 0) error = errno;
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  for (int32_t left = length; !error && left > 0;) {
    const ssize_t n = write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else p += n, left -= int32_t(n);
  }
  // A write clears the set-user and set-group bits for a process without
  // the right to keep them (every user but root): they go back on after.
  if (!error && set_mode && (mode & 06000) && fchmod(fd, mode) != 0) error = errno;
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && brel_replace_file_hook) brel_replace_file_hook();
  const brel_ending_signals_held held;
  // A signal's handler that took the record removes the file: the process
  // is ending.
  if (!brel_take_temporary(record)) return EINTR;
  if (!error && renameat(dir, temporary, dir, name) != 0) error = errno;
  if (error) unlinkat(dir, temporary, 0);
  brel_forget_temporary(record);
  return error;
}

}  // namespace

void (*brel_replace_file_hook)() = nullptr;

int brel_replace_file_at(int dir, const char *name, const void *bytes, int32_t length, int mode) {
  if (dir < 0 || !name || length < 0 || (length > 0 && !bytes)) return EINVAL;
  return replace_in(dir, name, bytes, length, mode);
}

int brel_open_folder_of(const char *path, const char **name) {
  const char *slash = std::strrchr(path, '/');
  *name = slash ? slash + 1 : path;
  if (!slash) return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The folder's path is looked up once, links and all, as the caller gave it.
  char folder[PATH_MAX];
  const size_t n = slash == path ? 1 : size_t(slash - path);
  if (n >= sizeof folder) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(folder, path, n);
  folder[n] = 0;
  return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int brel_replace_file_mode(const char *path, const void *bytes, int32_t length, int mode) {
  if (!path || !path[0] || length < 0 || (length > 0 && !bytes)) return EINVAL;
  const char *name = nullptr;
  const int dir = brel_open_folder_of(path, &name);
  if (dir < 0) return errno ? errno : EIO;
  const int error = replace_in(dir, name, bytes, length, mode);
  close(dir);
  return error;
}

int brel_replace_file(const char *path, const void *bytes, int32_t length) {
  return brel_replace_file_mode(path, bytes, length, -1);
}

bool brel_held_descriptor_link(const std::string &name, const struct stat &st) {
  struct stat held;
  for (int fd = 0; fd <= 2; fd++)
    if (name == std::to_string(fd) && brel_standard_descriptor_held(fd) && fstat(fd, &held) == 0 &&
        held.st_dev == st.st_dev && held.st_ino == st.st_ino)
      return true;
  return false;
}

bool brel_names_held_descriptor(const char *path) {
  bool held = false;
  for (int fd = 0; fd <= 2; fd++) held = held || brel_standard_descriptor_held(fd);
  if (!held || !path || !path[0]) return false;
  // The walk ends at a link of /proc that leads to an open stream, named
  // by its descriptor's number: judged by what it leads to, whichever
  // folder of /proc it is in (/proc/self/fd, /proc/thread-self/fd,
  // /proc/PID/task/TID/fd).
  brel_write_target target;
  std::string reason;
  if (!brel_walk_to_write(path, &target, &reason) || !target.system_link) return false;
  struct stat named;
  return fstatat(target.dir, target.name.c_str(), &named, 0) == 0 &&
         brel_held_descriptor_link(target.name, named);
}

std::string brel_input_problem(const char *path) {
  if (!path) return std::strerror(EINVAL);
  if (brel_names_held_descriptor(path)) return std::strerror(EBADF);
  struct stat st;
  if (stat(path, &st) != 0) {
    const int error = errno;
    if (error == ENOENT && lstat(path, &st) == 0) return "a link that leads nowhere";
    return std::strerror(error);
  }
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return "";
}

cbuffer *brel_fopen_kept(const char *path, std::string *reason, bool regular_only,
                         void (*looked)(const char *path)) {
  const int fd = brel_open_kept(path, reason, regular_only, looked);
  if (fd < 0) return reason->empty() ? brel_fopen_vdisk(path, "rb") : nullptr;
  const int flags = fcntl(fd, F_GETFL);
  FILE *file = flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
  if (!file) {
    *reason = std::strerror(errno ? errno : EIO);
    close(fd);
    return nullptr;
  }
  cbuffer *handle = stdio_handle(file);
  if (!handle) *reason = std::strerror(ENOMEM);
  return handle;
}

// ---- zlib streams ----

namespace {
unsigned zlib_window_size = 2048;

// Moves a block from the PNG library's allocator into a guarded one.
int hand_over(unsigned char *data, size_t size, uint8_t **out, int32_t *out_length) {
  if (size > static_cast<size_t>(ALLOC_LIMIT)) {
    std::free(data);
    return 1;
  }
  uint8_t *block = static_cast<uint8_t *>(brel_malloc(static_cast<uint32_t>(size)));
  if (block && size) std::memcpy(block, data, size);
  std::free(data);
  if (!block) return 1;
  *out = block;
  *out_length = static_cast<int32_t>(size);
  return 0;
}
}  // namespace

void brel_set_zlib_window_size(int size) {
  if (size >= 2 && size <= 32768 && (size & (size - 1)) == 0) zlib_window_size = static_cast<unsigned>(size);
}

int brel_compress(const uint8_t *source, int32_t length, uint8_t **out, int32_t *out_length) {
  if (!out || !out_length || length < 0) return 1;
  LodePNGCompressSettings settings;
  lodepng_compress_settings_init(&settings);
  settings.windowsize = zlib_window_size;
  unsigned char *data = nullptr;
  size_t size = 0;
  if (lodepng_zlib_compress(&data, &size, source, static_cast<size_t>(length), &settings) != 0) {
    std::free(data);
    return 1;
  }
  return hand_over(data, size, out, out_length);
}

int brel_decompress(const uint8_t *source, int32_t length, uint8_t **out, int32_t *out_length) {
  if (!out || !out_length || length < 0) return 1;
  LodePNGDecompressSettings settings;
  lodepng_decompress_settings_init(&settings);
  settings.max_output_size = ALLOC_LIMIT;
  unsigned char *data = nullptr;
  size_t size = 0;
  if (lodepng_zlib_decompress(&data, &size, source, static_cast<size_t>(length), &settings) != 0) {
    std::free(data);
    return 1;
  }
  return hand_over(data, size, out, out_length);
}

// ---- The 6-bit character code ----

namespace {
constexpr char INT6_CHARS[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZ01234_abcdefghijklmnopqrstuvwxyz56789";
static_assert(sizeof INT6_CHARS == 65, "64 characters");
}  // namespace

int brel_int6_to_ascii(int value) { return value >= 0 && value < 64 ? INT6_CHARS[value] : 0; }

int brel_ascii_to_int6(int character) {
  if (character <= 0 || character > 127) return 0;
  const char *at = std::strchr(INT6_CHARS, character);
  return at ? static_cast<int>(at - INT6_CHARS) : 0;
}
