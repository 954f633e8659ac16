// The engine's file handle over stdio files and memory, and the virtual disk.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/temporaries.h"
#include "fake_app.h"
#include "tests/folder_swap.h"
#include "tests/unwritten_fifo.h"

namespace {

using lines = std::vector<std::string>;

// Files written into a folder of the test's own, which goes with it.
struct temp_files {
  temp_folder folder;
  int written = 0;
  // A new file of the bytes; its path.
  std::string write(const std::string &bytes) {
    const std::string path = folder / ("f" + std::to_string(written++) + ".bin");
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
};

// A memory handle owning a copy of bytes.
cbuffer *memory_with(const std::string &bytes) {
  cbuffer *b = brel_create_buffer(0);
  brel_fwrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), b);
  b->position = 0;
  return b;
}

lines read_lines(cbuffer *handle, int size = 255) {
  lines out;
  std::vector<char> buffer(size);
  while (brel_fgets_sensitive(buffer.data(), size, handle)) {
    out.push_back(buffer.data());
    if (out.size() > 100) break;  // a reader that never ends
  }
  return out;
}

struct line_case {
  const char *why;
  std::string bytes;
  lines memory, stdio;
};

TEST(LineReader, LineEndsOverMemoryAndStdio) {
  temp_files files;
  // clang-format off
  const line_case cases[] = {
      {"LF, CR LF and CR end lines alike", "ab\r\nc\rd\n", {"ab", "c", "d"}, {"ab", "c", "d", ""}},
      {"lone CR at the end", "x\r", {"x"}, {"x"}},
      {"no line end at the end", "last", {"last"}, {"last"}},
      {"empty lines kept", "a\n\n\r\nb", {"a", "", "", "b"}, {"a", "", "", "b"}},
      {"just a line end", "\n", {""}, {"", ""}},
      {"empty data: stdio still meets its end once", "", {}, {""}},
      {"0xFF first gives an empty line", "\xff" "ab\n", {"", "ab"}, {"", "ab", ""}},
      {"0xFF inside a line is text", "a\xff\n", {"a\xff"}, {"a\xff", ""}},
      {"CR then CR is two line ends", "a\r\rb", {"a", "", "b"}, {"a", "", "b"}},
  };
  // clang-format on
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.why);
    cbuffer *m = memory_with(c.bytes);
    EXPECT_EQ(read_lines(m), c.memory);
    brel_fclose(m);
    cbuffer *f = brel_fopen(files.write(c.bytes).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_lines(f), c.stdio);
    brel_fclose(f);
  }
}

// A stdio stream that gives its bytes, then fails every read (as a disk
// with a bad sector does).
FILE *failing_after(const std::string &bytes) {
  struct source {
    std::string bytes;
    size_t at = 0;
  };
  cookie_io_functions_t io{};
  io.read = [](void *cookie, char *out, size_t n) -> ssize_t {
    source *s = static_cast<source *>(cookie);
    if (s->at == s->bytes.size()) {
      errno = EIO;
      return -1;
    }
    n = std::min(n, s->bytes.size() - s->at);
    std::memcpy(out, s->bytes.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void *cookie) {
    delete static_cast<source *>(cookie);
    return 0;
  };
  return fopencookie(new source{bytes}, "r", io);
}

// A read that fails ends the lines as the end of the file does: the line it
// cut short, then NULL, and the handle's end is reached.
TEST(LineReader, AFailedReadEndsTheLines) {
  const temp_folder temp;
  cbuffer *folder = brel_fopen(temp.path.c_str(), "r");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(read_lines(folder), lines{""}) << "a folder reads as an empty file";
  EXPECT_EQ(brel_feof(folder), 1);
  brel_fclose(folder);

  cbuffer *broken = static_cast<cbuffer *>(brel_calloc(sizeof(cbuffer)));
  broken->mode = CBUFFER_STDIO;
  broken->file = failing_after("ab\r\ncd");
  ASSERT_NE(broken->file, nullptr);
  EXPECT_EQ(read_lines(broken), (lines{"ab", "cd"}));
  EXPECT_EQ(brel_feof(broken), 1);
  brel_fclose(broken);
}

TEST(LineReader, LongLinesComeInPieces) {
  temp_files files;
  std::string line(300, 'q');
  for (bool on_disk : {false, true}) {
    SCOPED_TRACE(on_disk ? "stdio" : "memory");
    cbuffer *h = on_disk ? brel_fopen(files.write(line + "\nz").c_str(), "rb") : memory_with(line + "\nz");
    lines got = read_lines(h);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 254u);
    EXPECT_EQ(got[1].size(), 46u);
    EXPECT_EQ(got[2], "z");
    brel_fclose(h);
  }
  char tiny[1];
  cbuffer *m = memory_with("abc");
  EXPECT_EQ(brel_fgets_sensitive(tiny, 1, m), nullptr) << "no room for a byte and its NUL";
  EXPECT_EQ(brel_fgets_sensitive(tiny, 1, nullptr), nullptr);
  brel_fclose(m);
}

TEST(LineReader, PlainFgetsKeepsTheLineFeedOnStdio) {
  temp_files files;
  cbuffer *f = brel_fopen(files.write("a\r\nb\n").c_str(), "rb");
  char line[16];
  ASSERT_NE(brel_fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "a\r\n");
  brel_fclose(f);
  cbuffer *m = memory_with("a\r\nb\n");
  ASSERT_NE(brel_fgets(line, sizeof line, m), nullptr);
  EXPECT_STREQ(line, "a");
  brel_fclose(m);
}

TEST(FileHandle, MemoryReadsAndWrites) {
  cbuffer *b = brel_create_buffer(0);
  EXPECT_EQ(brel_fwrite(nullptr, 1, 8, b), 8) << "a NULL source writes zeros";
  EXPECT_EQ(b->length, 8);
  brel_fwrite_uint32(0x11223344, b);
  brel_fwrite_int16(-2, b);
  brel_fwrite_float(1.5f, b);
  brel_fwrite_int8(-3, b);
  EXPECT_EQ(b->length, 19);
  EXPECT_EQ(b->data[8], 0x44) << "little-endian";

  b->position = 0;
  uint8_t zeros[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(brel_fread(zeros, 1, 8, b), 8);
  EXPECT_EQ(std::memcmp(zeros, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(brel_fread_uint32(b), 0x11223344u);
  EXPECT_EQ(brel_fread_int16(b), -2);
  EXPECT_EQ(brel_fread_float(b), 1.5f);
  EXPECT_EQ(brel_fread_int8(b), -3);
  EXPECT_EQ(brel_feof(b), 1);
  EXPECT_EQ(brel_fgetc(b), 0) << "memory gives 0 at the end";

  // A value cut short by the end: the bytes that are there, high bytes 0.
  b->position = b->length - 2;
  uint16_t last_two = static_cast<uint16_t>(b->data[b->length - 2] | b->data[b->length - 1] << 8);
  EXPECT_EQ(brel_fread_uint32(b), last_two);
  EXPECT_EQ(b->position, b->length);
  EXPECT_EQ(brel_fread_uint32(b), 0u);

  // Only seeks from the current position move.
  b->position = 4;
  EXPECT_EQ(brel_fseek(b, 3, SEEK_SET), 0);
  EXPECT_EQ(brel_fseek(b, 3, SEEK_END), 0);
  EXPECT_EQ(b->position, 4);
  brel_fseek(b, 3, SEEK_CUR);
  EXPECT_EQ(b->position, 7);
  // Reads from a position outside the data take nothing.
  brel_fseek(b, -100, SEEK_CUR);
  EXPECT_EQ(brel_fread(zeros, 1, 4, b), 0);
  EXPECT_EQ(brel_fwrite("x", 1, 1, b), 0);
  brel_fclose(b);
}

TEST(FileHandle, FormattedWrites) {
  cbuffer *b = brel_create_buffer(0);
  brel_fprintf_1d(b, "n=%d;", 42);
  brel_fprintf_4x(b, "%d,%d,%d,%d;", 1, 2, 3, 4);
  std::string long_text(3000, 'w');
  brel_fprintf_1s(b, "[%s]", long_text.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), "n=42;1,2,3,4;[" + long_text + "]");
  brel_fclose(b);
}

TEST(FileHandle, CallerMemoryIsNeverGrownOrFreed) {
  uint8_t bytes[4] = {1, 2, 3, 4};
  cbuffer *h = brel_fopen_memory(bytes, 4);
  EXPECT_EQ(brel_fread_uint16(h), 0x0201);
  EXPECT_EQ(brel_fwrite("abcdef", 1, 6, h), 2) << "writes stay inside the caller's bytes";
  EXPECT_EQ(h->length, 4);
  EXPECT_EQ(bytes[3], 'b');
  brel_fclose(h);
  EXPECT_EQ(bytes[0], 1) << "the caller's memory is untouched by the close";
}

TEST(FileHandle, StdioTypedValuesAndShortReads) {
  const temp_folder temp;
  const std::string path = temp / "t.bin";
  cbuffer *w = brel_fopen(path.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  brel_fwrite_uint16(0xBEEF, w);
  brel_fwrite_int32(-5, w);
  EXPECT_EQ(brel_fwrite(nullptr, 1, 3, w), 3);
  brel_fwrite_uint8(7, w);
  brel_fclose(w);

  cbuffer *r = brel_fopen(path.c_str(), "rb");
  EXPECT_EQ(brel_fread_uint16(r), 0xBEEF);
  EXPECT_EQ(brel_fread_int32(r), -5);
  EXPECT_EQ(brel_fseek(r, 3, SEEK_SET), 0) << "ignored";
  EXPECT_EQ(brel_fseek(r, 3, SEEK_CUR), 0);
  EXPECT_EQ(brel_fread_uint32(r), 0u) << "one byte left: a failed stdio read gives 0";
  EXPECT_EQ(brel_feof(r), 1);
  EXPECT_EQ(brel_fgetc(r), -1);
  brel_fclose(r);
}

// Opening a FIFO for reading would wait for a writer, perhaps for ever: the
// handle's open never waits, and with no writer the FIFO reads as empty.
// Only a regular file is no special file.
TEST(FileHandle, OpeningAFifoForReadingNeverWaits) {
  temp_files files;
  const std::string dir = files.folder.path;
  unwritten_fifo fifo(dir + "/pipe");
  ASSERT_TRUE(fifo.made());
  for (const char *mode : {"r", "rb"}) {
    SCOPED_TRACE(mode);
    cbuffer *f = nullptr;
    EXPECT_TRUE(fifo.returns_without_waiting([&] { f = brel_fopen(fifo.path().c_str(), mode); }));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(brel_fgetc(f), -1);
    brel_fclose(f);
  }
  int exists = 0;
  EXPECT_TRUE(fifo.returns_without_waiting([&] { exists = brel_file_exists(fifo.path().c_str()); }));
  EXPECT_EQ(exists, 1);

  const std::string regular = files.write("x");
  ASSERT_EQ(symlink(regular.c_str(), (dir + "/to_regular").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir + "/to_device").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/only_virtual.kn").c_str(), (dir + "/dangling").c_str()), 0);
  const struct {
    std::string path;
    int special;
  } cases[] = {
      {fifo.path(), 1},      {dir, 1},
      {"/dev/null", 1},      {dir + "/to_device", 1},
      {regular, 0},          {dir + "/to_regular", 0},
      {dir + "/nothing", 0}, {dir + "/dangling", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(brel_is_special_file(c.path.c_str()), c.special) << c.path;
}

// The opens for a file that must be regular look at what they opened: a
// FIFO that a writer holds open (so that an open without waiting succeeds,
// and a read would wait), a device or a folder is refused at once, without
// falling back to a virtual-disk file of the same name; a regular file, also
// through a link, opens.
TEST(FileHandle, ARegularOpenRefusesWhateverItOpensThatIsNoFile) {
  temp_files files;
  const std::string dir = files.folder.path;
  unwritten_fifo held(dir + "/held_fifo.kn");
  ASSERT_TRUE(held.made() && held.hold_writer());
  cbuffer *shadow = brel_fopen_vdisk(held.path().c_str(), "w");
  ASSERT_NE(shadow, nullptr);
  const std::string regular = files.write("x");
  ASSERT_EQ(symlink(regular.c_str(), (dir + "/to_regular").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/to_device").c_str()), 0);
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {held.path(), false}, {"/dev/zero", false}, {dir + "/to_device", false},
      {dir, false},         {regular, true},      {dir + "/to_regular", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    cbuffer *handle = nullptr;
    FILE *stream = nullptr;
    EXPECT_TRUE(held.returns_without_waiting([&] {
      handle = brel_fopen_regular(c.path.c_str());
      stream = brel_open_regular_file(c.path.c_str());
      if (handle) brel_fgetc(handle);
      if (stream) std::fgetc(stream);
    }));
    EXPECT_EQ(handle != nullptr, c.opens);
    EXPECT_EQ(stream != nullptr, c.opens);
    if (handle) {
      EXPECT_EQ(handle->mode, CBUFFER_STDIO);
    }
    brel_fclose(handle);
    if (stream) std::fclose(stream);
  }
  brel_fopen_vdisk((dir + "/only_virtual.kn").c_str(), "w");
  cbuffer *virtual_file = brel_fopen_regular((dir + "/only_virtual.kn").c_str());
  EXPECT_TRUE(virtual_file && vdisk_file_owned(virtual_file))
      << "a name not on the disk is the virtual disk's";
  brel_fclose(virtual_file);
}

// The open of a file the player writes back tells a missing file, the one
// it may make anew, from one that is there but cannot be read, which it
// must leave alone: only a name where nothing stands is missing, and only
// then is the virtual disk tried (each name here has a virtual-disk file
// too). A link whose file is gone, a folder, a FIFO (not waited on), a
// name below a file and a file without read permission (for a user other
// than root) are there; a regular file, also through a link, opens.
TEST(FileHandle, AKeptFileIsMissingOnlyWhereNothingStands) {
  temp_files files;
  const std::string dir = files.folder.path;
  unwritten_fifo held(dir + "/kept_fifo.txt");
  ASSERT_TRUE(held.made() && held.hold_writer());
  const std::string regular = files.write("x");
  ASSERT_EQ(symlink(regular.c_str(), (dir + "/kept_to_regular.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/gone").c_str(), (dir + "/kept_dangling.txt").c_str()), 0);
  const std::string closed = files.write("y");
  ASSERT_EQ(chmod(closed.c_str(), 0200), 0);
  const struct {
    std::string path;
    const char *reason;  // nullptr: opens (or is missing, with virtual)
    bool virtual_file;   // the virtual disk's file is the one opened
  } cases[] = {
      {dir + "/kept_missing.txt", nullptr, true},
      {dir + "/no_folder/kept_missing.txt", nullptr, true},
      {regular, nullptr, false},
      {dir + "/kept_to_regular.txt", nullptr, false},
      {dir + "/kept_dangling.txt", "a link that leads nowhere", false},
      {dir, "not a regular file", false},
      {held.path(), "not a regular file", false},
      {regular + "/kept_below.txt", "Not a directory", false},
      {closed, geteuid() == 0 ? nullptr : "Permission denied", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    brel_fopen_vdisk(c.path.c_str(), "w");
    std::string reason = "unset";
    cbuffer *handle = nullptr;
    EXPECT_TRUE(held.returns_without_waiting([&] { handle = brel_fopen_kept(c.path.c_str(), &reason); }));
    EXPECT_EQ(reason, c.reason ? c.reason : "");
    EXPECT_EQ(handle != nullptr, c.reason == nullptr);
    EXPECT_EQ(handle && vdisk_file_owned(handle), c.virtual_file);
    brel_fclose(handle);
  }
  std::string reason = "unset";
  EXPECT_EQ(brel_fopen_kept((dir + "/kept_nowhere.txt").c_str(), &reason), nullptr);
  EXPECT_EQ(reason, "") << "missing, and on no disk";
}

std::function<void(const char *)> on_kept_look;

// A kept file is one of the player's own, which it writes back: a link on
// the way to it is followed only where it and every link before it are the
// running user's own or root's. Another user's link, at the name or on the
// way, is not followed and the reason names it, so that no other user makes
// the player read a file of its own (root's 0600 file here) and hand its
// words on. A link put at the name after the walk looked at it is not
// followed either. A FIFO, and a stream a link of the system's leads to
// (/proc/self/fd/N on a pipe, as /dev/stdin), open when any file is taken;
// the rows of another user's links need root to give a link away and are
// named when skipped.
TEST(FileHandle, AKeptFileIsReadThroughLinksOfTheUserOrRootAlone) {
  constexpr uid_t OTHER = 65534;
  const temp_folder temp;
  const std::string dir = temp.path, secret = temp / "secret.txt", own = temp / "own.txt";
  std::ofstream(secret) << "ROOT_SECRET";
  std::ofstream(own) << "the user's own";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], "from the pipe", 13), 13);
  close(pipe_ends[1]);
  unwritten_fifo fifo(temp / "fifo");
  ASSERT_TRUE(fifo.made() && fifo.hold_writer());
  // link TEXT AT [OWNER]: a link, given to OWNER; false where it cannot be.
  const auto link = [](const std::string &text, const std::string &at, uid_t owner = uid_t(-1)) {
    return symlink(text.c_str(), at.c_str()) == 0 &&
           (owner == uid_t(-1) || owner == geteuid() || lchown(at.c_str(), owner, gid_t(-1)) == 0);
  };
  const std::string name = temp / "config.txt";
  const struct {
    const char *why;
    std::function<bool()> make;  // false: the row cannot be made here
    bool regular_only;
    std::string reason;                    // "": the file opens
    const char *read;                      // what it reads ("": not read, a FIFO would wait)
    std::string looked_at = "";            // after the look at this name ...
    std::function<bool()> swap = nullptr;  // ... this is done
  } cases[] = {
      {"the user's own link", [&] { return link("own.txt", name); }, true, "", "the user's own"},
      {"another user's link", [&] { return link("secret.txt", name, OTHER); }, true,
       "a link of another user's: " + name, nullptr},
      {"another user's link on the way",
       [&] { return link("hop", name) && link("secret.txt", temp / "hop", OTHER); }, true,
       "a link of another user's: " + (temp / "hop"), nullptr},
      {"another user's link as a folder on the way",
       [&] { return link("hop/secret.txt", name) && link(".", temp / "hop", OTHER); }, true,
       "a link of another user's: " + (temp / "hop"), nullptr},
      {"a link put at the name after its look", [&] { return std::rename(own.c_str(), name.c_str()) == 0; },
       true, name + ": a link put there while it was opened", nullptr, name,
       [&] {
         return std::rename(name.c_str(), own.c_str()) == 0 && link("secret.txt", temp / "planted") &&
                std::rename((temp / "planted").c_str(), name.c_str()) == 0;
       }},
      {"a FIFO", [&] { return link("fifo", name); }, false, "", ""},
      {"a link of the system's to a pipe",
       [&] { return link("/proc/self/fd/" + std::to_string(pipe_ends[0]), name); }, false, "",
       "from the pipe"},
      {"a link of the system's to a pipe, a regular file asked for",
       [&] { return link("/proc/self/fd/" + std::to_string(pipe_ends[0]), name); }, true,
       "not a regular file", nullptr},
  };
  std::vector<std::string> skipped;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    std::remove(name.c_str());
    std::remove((temp / "hop").c_str());
    if (!std::filesystem::exists(own)) std::ofstream(own) << "the user's own";
    if (!c.make()) {
      skipped.push_back(c.why);
      continue;
    }
    enum { WAITING, SWAPPED, FAILED } state = WAITING;
    on_kept_look = [&](const char *path) {
      if (c.swap && state == WAITING && path == c.looked_at) state = c.swap() ? SWAPPED : FAILED;
    };
    std::string reason = "unset";
    cbuffer *handle = nullptr;
    EXPECT_TRUE(fifo.returns_without_waiting([&] {
      handle = brel_fopen_kept(name.c_str(), &reason, c.regular_only,
                               [](const char *path) { on_kept_look(path); });
    }));
    on_kept_look = nullptr;
    if (c.swap) {
      EXPECT_EQ(state, SWAPPED);
    }
    EXPECT_EQ(reason, c.reason);
    ASSERT_EQ(handle != nullptr, c.read != nullptr);
    if (!handle) continue;
    char text[64] = {};
    if (c.read[0]) brel_fread(text, 1, sizeof text - 1, handle);
    EXPECT_STREQ(text, c.read);
    brel_fclose(handle);
  }
  close(pipe_ends[0]);
  for (const std::string &why : skipped) std::printf("row that needs root, skipped: %s\n", why.c_str());
  EXPECT_LT(skipped.size(), std::size(cases)) << "no row ran";
}

TEST(FileHandle, OtherModesDoNothing) {
  cbuffer *b = brel_create_buffer(0);
  b->mode = 7;
  char c[4] = {};
  EXPECT_EQ(brel_fwrite("a", 1, 1, b), 0);
  EXPECT_EQ(brel_fread(c, 1, 1, b), 0);
  EXPECT_EQ(brel_fread_uint32(b), 0u);
  EXPECT_EQ(brel_feof(b), 0);
  EXPECT_EQ(brel_fgets_sensitive(c, 4, b), nullptr);
  b->mode = CBUFFER_MEMORY;
  brel_fclose(b);
}

// What a reader may still ask for: never more than the data holds, also for
// a memory position before the start (a seek back past it) or after the end.
TEST(FileHandle, BytesLeftNeverExceedTheData) {
  temp_files files;
  cbuffer *m = memory_with("0123456789");
  const struct {
    int32_t position;
    int64_t left;
  } positions[] = {{0, 10}, {4, 6}, {10, 0}, {12, 0}, {-5, 0}, {INT32_MIN, 0}};
  for (const auto &p : positions) {
    m->position = p.position;
    EXPECT_EQ(brel_bytes_left(m), p.left) << "memory position " << p.position;
  }
  m->mode = 7;
  m->position = 0;
  EXPECT_EQ(brel_bytes_left(m), 0) << "a handle of another mode";
  m->mode = CBUFFER_MEMORY;
  brel_fclose(m);
  EXPECT_EQ(brel_bytes_left(nullptr), 0);

  cbuffer *f = brel_fopen(files.write("0123456789").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(brel_bytes_left(f), 10);
  brel_fseek(f, 3, SEEK_CUR);
  EXPECT_EQ(brel_bytes_left(f), 7);
  brel_fseek(f, 20, SEEK_CUR);
  EXPECT_EQ(brel_bytes_left(f), 0) << "past the end of a file";
  brel_fclose(f);
}

TEST(WholeFiles, LoadAndCopy) {
  temp_files files;
  std::string bytes;
  for (int i = 0; i < 200000; i++) bytes += static_cast<char>(i * 7);
  std::string path = files.write(bytes);
  cbuffer *b = brel_load_file(path.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 200000);
  EXPECT_EQ(b->position, b->length);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), bytes);
  brel_fclose(b);

  cbuffer *empty = brel_load_file(files.write("").c_str());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);
  brel_fclose(empty);

  const std::string copy = files.folder / "copy.bin";
  EXPECT_EQ(brel_copy_file(path.c_str(), copy.c_str()), 0);
  EXPECT_EQ(read_file(copy), bytes);
  EXPECT_EQ(brel_copy_file("/nonexistent/x", copy.c_str()), 1);
  EXPECT_EQ(brel_copy_file(path.c_str(), "/nonexistent/x"), 2);
  EXPECT_EQ(brel_copy_file(path.c_str(), "/dev/full"), 3) << "a failed write is not a copy";
}

// The names in a folder, sorted.
lines folder_names(const std::string &folder) {
  lines names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A replaced file holds its old content or all of the new one: every failure
// leaves the old file and no temporary file behind.
TEST(WholeFiles, ReplaceWritesWholeOrLeavesTheOldFile) {
  const temp_folder temp;
  const std::string folder = temp.path;
  const std::string path = folder + "/data.txt";
  EXPECT_EQ(brel_replace_file(path.c_str(), "first", 5), 0);
  EXPECT_EQ(read_file(path), "first");
  EXPECT_EQ(brel_replace_file(path.c_str(), "2nd", 3), 0);
  EXPECT_EQ(read_file(path), "2nd") << "shorter content leaves no tail";

  // A symbolic link is replaced; the file it pointed at stays as it was.
  const std::string target = folder + "/target.txt";
  std::ofstream(target) << "target";
  const std::string link = folder + "/link.txt";
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(brel_replace_file(link.c_str(), "new", 3), 0);
  EXPECT_EQ(read_file(target), "target");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(link), "new");

  // A folder where the file should be.
  const std::string in_the_way = folder + "/in_the_way";
  std::filesystem::create_directory(in_the_way);
  EXPECT_NE(brel_replace_file(in_the_way.c_str(), "x", 1), 0);
  EXPECT_TRUE(std::filesystem::is_directory(in_the_way));
  // No folder to write in.
  EXPECT_NE(brel_replace_file((folder + "/missing/data.txt").c_str(), "x", 1), 0);

  // A full disk, as a file-size limit shows it: the write fails part-way.
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*signal_was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int full = brel_replace_file(path.c_str(), "longer than two bytes", 21);
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, signal_was);
  EXPECT_EQ(full, EFBIG);
  EXPECT_EQ(read_file(path), "2nd");

  EXPECT_EQ(folder_names(folder), (lines{"data.txt", "in_the_way", "link.txt", "target.txt"}))
      << "no temporary file is left behind";
}

// The permission bits of a file.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Takes CAP_FSETID out of this process's effective set, as every user but
// root runs: a write then clears a file's set-user and set-group bits.
bool drop_fsetid() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_FSETID);
  return syscall(SYS_capset, &header, data) == 0;
}

// Writes over a file in folder for each umask and old mode: a new file gets
// the mode any new file gets, 0666 less the umask; a replaced one keeps its
// own, whatever the umask. Gives a line for each case that differs.
std::string replace_under_umasks(const std::string &folder) {
  const struct {
    mode_t umask, old;  // old 0: no file there before
    mode_t want;
  } cases[] = {
      {077, 0, 0600},    {022, 0, 0644},  {002, 0, 0664},      {0, 0, 0666},        {022, 0600, 0600},
      {077, 0755, 0755}, {0, 0640, 0640}, {027, 04750, 04750}, {022, 02755, 02755},
  };
  std::ostringstream wrong;
  wrong << std::oct << std::showbase;
  int n = 0;
  for (const auto &c : cases) {
    const std::string path = folder + "/f" + std::to_string(n++);
    if (c.old) {
      std::ofstream(path) << "old";
      if (chmod(path.c_str(), c.old) != 0) wrong << "cannot set mode " << c.old << "\n";
    }
    const mode_t was = umask(c.umask);
    const int written = brel_replace_file(path.c_str(), "new", 3);
    umask(was);
    if (written != 0 || read_file(path) != "new" || mode_of(path) != c.want)
      wrong << "umask " << c.umask << ", old mode " << c.old << ": status " << written << ", mode "
            << mode_of(path) << "\n";
  }
  return wrong.str();
}

TEST(WholeFiles, ANewFileHonoursTheUmaskAReplacedOneKeepsItsMode) {
  const temp_folder temp;
  ASSERT_EQ(mkdir((temp / "as-is").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((temp / "without").c_str(), 0755), 0);
  EXPECT_EQ(replace_under_umasks(temp / "as-is"), "");
  // The same, without the right to keep the set-id bits through a write.
  EXPECT_EXIT(
      {
        if (!drop_fsetid()) std::exit(2);
        const std::string wrong = replace_under_umasks(temp / "without");
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The owner, group and permission bits of a file (not followed if a link).
struct ownership {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const ownership &o) const { return uid == o.uid && gid == o.gid && mode == o.mode; }
};

std::string shown(const ownership &o) {
  std::ostringstream text;
  text << o.uid << ":" << o.gid << " " << std::oct << std::showbase << o.mode;
  return text.str();
}

ownership ownership_of(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {uid_t(-1), gid_t(-1), mode_t(-1)};
  return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

// brel_replace_file(name) run in folder by the user uid (group uid, no other
// groups) in a child process; its result, or -1 when the child could not
// become that user. The folder is entered first, so that no folder above it
// need let that user through.
int replace_as(uid_t uid, const std::string &folder, const std::string &name) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(255);
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid) != 0))
      _exit(255);
    _exit(brel_replace_file(name.c_str(), "new", 3) & 0x7F);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A replaced file keeps its owner and group where the writer may give them:
// root gives any, another user only itself and its own groups. The
// set-user and set-group bits stay only on a file that keeps both: root
// replacing a user's set-user file must not leave a set-user-root one, nor
// a user replacing another's a file that runs as the writer. Run as root,
// the other-user rows are written by uid 65534; run as another user, the
// rows that need root (root writing, files of a third user) are skipped
// and named.
TEST(WholeFiles, AReplacedFileKeepsItsOwnerAndItsSetIdBitsOnlyWithIt) {
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();  // the writer other than root
  const gid_t user_group = root ? 65534 : getegid();
  constexpr uid_t STRANGER = 4242;  // owns files neither writer is
  const temp_folder temp;
  const std::string folder = temp / "shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);  // the other user writes here too
  enum writer { ROOT, USER };
  const struct {
    writer by;
    uid_t old_uid;  // -1: the writer's own
    gid_t old_gid;  // -1: the writer's own group
    mode_t old_mode;
    ownership want;  // uid/gid -1: the writer's own
  } cases[] = {
      {ROOT, uid_t(-1), gid_t(-1), 04755, {uid_t(-1), gid_t(-1), 04755}},
      {ROOT, uid_t(-1), gid_t(-1), 02755, {uid_t(-1), gid_t(-1), 02755}},
      {ROOT, uid_t(-1), gid_t(-1), 0644, {uid_t(-1), gid_t(-1), 0644}},
      {ROOT, STRANGER, STRANGER, 04755, {STRANGER, STRANGER, 04755}},
      {ROOT, STRANGER, STRANGER, 02755, {STRANGER, STRANGER, 02755}},
      {ROOT, STRANGER, STRANGER, 0644, {STRANGER, STRANGER, 0644}},
      {USER, uid_t(-1), gid_t(-1), 04755, {uid_t(-1), gid_t(-1), 04755}},
      {USER, uid_t(-1), gid_t(-1), 02755, {uid_t(-1), gid_t(-1), 02755}},
      {USER, uid_t(-1), gid_t(-1), 0644, {uid_t(-1), gid_t(-1), 0644}},
      {USER, STRANGER, STRANGER, 04755, {uid_t(-1), gid_t(-1), 0755}},
      {USER, STRANGER, STRANGER, 02755, {uid_t(-1), gid_t(-1), 0755}},
      {USER, STRANGER, STRANGER, 0644, {uid_t(-1), gid_t(-1), 0644}},
      // The writer's own file of a group it is not in: the group cannot be
      // given, so neither set-id bit stays.
      {USER, uid_t(-1), STRANGER, 04755, {uid_t(-1), gid_t(-1), 0755}},
      {USER, uid_t(-1), STRANGER, 02755, {uid_t(-1), gid_t(-1), 0755}},
  };
  std::vector<std::string> skipped;
  int n = 0;
  for (const auto &c : cases) {
    const uid_t writer_uid = c.by == ROOT ? 0 : user;
    const gid_t writer_gid = c.by == ROOT ? (root ? getegid() : 0) : user_group;
    const ownership old = {c.old_uid == uid_t(-1) ? writer_uid : c.old_uid,
                           c.old_gid == gid_t(-1) ? writer_gid : c.old_gid, c.old_mode};
    const ownership want = {c.want.uid == uid_t(-1) ? writer_uid : c.want.uid,
                            c.want.gid == gid_t(-1) ? writer_gid : c.want.gid, c.want.mode};
    const std::string row = std::string(c.by == ROOT ? "root" : "user ") +
                            (c.by == ROOT ? "" : std::to_string(user)) + " over " + shown(old);
    SCOPED_TRACE(row);
    const std::string name = "f" + std::to_string(n++);
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "old";
    if (chown(path.c_str(), old.uid, old.gid) != 0 || chmod(path.c_str(), old.mode) != 0 ||
        !(ownership_of(path) == old) || (c.by == ROOT && !root)) {
      skipped.push_back(row);
      continue;
    }
    ASSERT_EQ(replace_as(writer_uid, folder, name), 0);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(shown(ownership_of(path)), shown(want));
  }
  if (!skipped.empty()) {
    std::string rows;
    for (const std::string &row : skipped) rows += "\n  " + row;
    std::printf("rows that need root, skipped as uid %u:%s\n", unsigned(geteuid()), rows.c_str());
  }
  EXPECT_LT(skipped.size(), std::size(cases)) << "no row ran";

  // A link is replaced as a new file is made: the owner and mode of what it
  // leads to are not handed on.
  if (root) {
    const std::string target = folder + "/target", link = folder + "/link";
    std::ofstream(target) << "target";
    ASSERT_EQ(chown(target.c_str(), STRANGER, STRANGER), 0);
    ASSERT_EQ(chmod(target.c_str(), 04755), 0);
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(replace_as(0, folder, "link"), 0);
    EXPECT_EQ(shown(ownership_of(link)), shown({0, getegid(), mode_t(0666 & ~mask)}));
    EXPECT_EQ(shown(ownership_of(target)), shown({STRANGER, STRANGER, 04755}));
    EXPECT_EQ(read_file(target), "target");
  }
}

// A folder the writer may enter and write in but not list (a drop box)
// takes a file as any other: it is opened to be written in, not read, by
// its bare name from within it and by a path from the folder above. Run as
// root, the writer is uid 65534 (root lists any folder); where a child
// cannot become that user the test is skipped and says so.
TEST(WholeFiles, AFolderThatCannotBeListedIsWrittenIn) {
  const temp_folder temp;
  const std::string above = temp / "above", folder = above + "/drop";
  ASSERT_EQ(mkdir(above.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  const int bare = replace_as(user, folder, "f"), path = replace_as(user, above, "drop/g");
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  if (bare < 0 && path < 0) GTEST_SKIP() << "a child cannot become uid " << user << " here";
  EXPECT_EQ(bare, 0) << "by its bare name: " << std::strerror(bare);
  EXPECT_EQ(path, 0) << "by a path: " << std::strerror(path);
  EXPECT_EQ(read_file(folder + "/f"), "new");
  EXPECT_EQ(read_file(folder + "/g"), "new");
}

// A file directly under "/" is written in "/": the folder of "/name" is
// "/", which the player and the tools open to write it. Where a child may
// take the test's folder for its "/" (chroot), the file is written there
// for real; where it may not, that part is skipped and said.
TEST(WholeFiles, AFileDirectlyUnderTheRootFolderIsWrittenThere) {
  const char *name = nullptr;
  const int dir = brel_open_folder_of("/f", &name);
  ASSERT_GE(dir, 0) << std::strerror(errno);
  struct stat opened {
  }, root{};
  EXPECT_EQ(fstat(dir, &opened), 0);
  close(dir);
  ASSERT_EQ(stat("/", &root), 0);
  EXPECT_TRUE(opened.st_dev == root.st_dev && opened.st_ino == root.st_ino) << "not the folder \"/\"";
  EXPECT_STREQ(name, "f");

  const temp_folder temp;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chroot(temp.path.c_str()) != 0 || chdir("/") != 0) _exit(255);
    _exit(brel_replace_file("/f", "new", 3) & 0x7F);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 255) {
    std::printf("the write into a \"/\" of the test's own skipped: a child may not chroot here\n");
    return;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << std::strerror(WEXITSTATUS(status));
  EXPECT_EQ(read_file(temp / "f"), "new");
}

// A user who owns a folder of the path swaps it for a link to another
// folder while root writes over the user's file: the new file still lands
// in the folder opened first, with the owner of the file that folder held,
// and the other folder's file, root's own, is left as it was. A rename that
// then fails leaves no temporary file in either folder. Run as another
// user than root, the owner is not checked (only root can give a file
// away) and the row is named.
TEST(WholeFiles, AFolderSwappedForALinkMidWriteLeavesTheOtherFolderAlone) {
  const bool root = geteuid() == 0;
  constexpr uid_t USER = 65534;
  const temp_folder temp;
  const std::string home = temp / "home", folder = home + "/d", other = temp / "other";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  std::ofstream(other + "/passwd") << "root's";
  ASSERT_EQ(chmod((other + "/passwd").c_str(), 0600), 0);
  const ownership roots = ownership_of(other + "/passwd");
  for (const bool rename_fails : {false, true}) {
    SCOPED_TRACE(rename_fails ? "the rename fails" : "the rename goes through");
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(folder + ".aside");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/passwd") << "user's";
    if (root) {
      ASSERT_EQ(chown(folder.c_str(), USER, USER) | chown((folder + "/passwd").c_str(), USER, USER), 0);
    }
    folder_swap swap(folder, other);
    // A folder with a file in it where the file was: nothing renames over it.
    if (rename_fails)
      swap.then = [&] {
        std::rename((swap.aside() + "/passwd").c_str(), (swap.aside() + "/old").c_str());
        mkdir((swap.aside() + "/passwd").c_str(), 0755);
        std::ofstream(swap.aside() + "/passwd/x") << "x";
      };
    const int written = brel_replace_file((folder + "/passwd").c_str(), "new", 3);
    ASSERT_TRUE(swap.swapped());
    EXPECT_EQ(read_file(other + "/passwd"), "root's");
    EXPECT_EQ(shown(ownership_of(other + "/passwd")), shown(roots));
    EXPECT_EQ(folder_names(other), lines{"passwd"}) << "no temporary file in the other folder";
    if (rename_fails) {
      EXPECT_NE(written, 0);
      EXPECT_EQ(folder_names(swap.aside()), (lines{"old", "passwd"})) << "no temporary file is left behind";
      continue;
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(read_file(swap.aside() + "/passwd"), "new");
    EXPECT_EQ(folder_names(swap.aside()), lines{"passwd"});
    if (root) EXPECT_EQ(ownership_of(swap.aside() + "/passwd").uid, USER) << "the owner of the file replaced";
    else std::printf("row that needs root, skipped as uid %u: the owner handed on\n", unsigned(geteuid()));
  }
}

// Any name the folder takes is written, new or replaced: the temporary's
// name, cut to fit, never passes the file system's limit. One byte more
// than the limit fails and leaves nothing.
TEST(WholeFiles, NamesUpToTheFileSystemsLimitAreWritten) {
  const temp_folder temp;
  const long limit = pathconf(temp.path.c_str(), _PC_NAME_MAX);
  ASSERT_GE(limit, 16);
  std::string wide;  // two-byte UTF-8 characters and one byte: the limit
  while (long(wide.size()) + 2 <= limit) wide += "\xc3\xa9";
  if (long(wide.size()) < limit) wide += "x";
  const struct {
    const char *why;
    std::string name;
  } cases[] = {
      {"8 bytes under the limit", std::string(size_t(limit - 8), 'a')},
      {"7 bytes under the limit", std::string(size_t(limit - 7), 'b')},
      {"at the limit", std::string(size_t(limit), 'c')},
      {"at the limit, hidden", "." + std::string(size_t(limit - 1), 'd')},
      {"at the limit in two-byte characters", wide},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = temp / c.name;
    EXPECT_EQ(brel_replace_file(path.c_str(), "first", 5), 0) << "a new file";
    EXPECT_EQ(brel_replace_file(path.c_str(), "second", 6), 0) << "a replaced file";
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(folder_names(temp.path), lines{c.name}) << "no temporary file is left behind";
    std::filesystem::remove(path);
  }
  const std::string too_long = temp / std::string(size_t(limit + 1), 'e');
  EXPECT_EQ(brel_replace_file(too_long.c_str(), "x", 1), ENAMETOOLONG);
  EXPECT_EQ(folder_names(temp.path), lines{});
}

// The walk to a file to write follows a chain of links as far as the
// system follows one: 40 links lead to the file, a 41st is one too many.
TEST(WholeFiles, AChainOfLinksIsFollowedAsFarAsTheSystemFollowsIt) {
  for (const int count : {40, 41}) {
    SCOPED_TRACE(count);
    const temp_folder temp;
    std::ofstream(temp / "file") << "x";
    // link0 -> link1 -> ... -> file
    for (int i = 0; i < count; i++) {
      const std::string next = i + 1 < count ? "link" + std::to_string(i + 1) : "file";
      ASSERT_EQ(symlink(next.c_str(), (temp / ("link" + std::to_string(i))).c_str()), 0);
    }
    const std::string first = temp / "link0";
    const int fd = open(first.c_str(), O_RDONLY | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) close(fd);
    ASSERT_EQ(fd >= 0, count == 40) << "the system's own bound: " << std::strerror(error);
    brel_write_target target;
    std::string reason;
    const bool walked = brel_walk_to_write(first.c_str(), &target, &reason);
    EXPECT_EQ(walked, count == 40) << reason;
    if (walked) {
      EXPECT_EQ(target.name, "file");
    } else {
      EXPECT_EQ(target.error, ELOOP);
      EXPECT_EQ(reason, "too many links");
    }
  }
}

// The name, and the link brel_open_to_write's hook puts there.
std::string link_name, link_target;

void put_link_at_the_name() {
  std::remove(link_name.c_str());
  if (symlink(link_target.c_str(), link_name.c_str()) != 0) std::perror("symlink");
}

// The name the walk to a file to write ended on is opened without following
// a link: one put there after the walk, by a user who may write in the
// folder, is refused (ELOOP), and the file it leads to keeps its bytes,
// whether a file or nothing stood at the name when it was walked.
TEST(WholeFiles, ALinkPutAtTheNameAfterTheWalkIsNotFollowed) {
  for (const bool file_walked : {true, false}) {
    SCOPED_TRACE(file_walked ? "a file walked" : "nothing walked");
    const temp_folder temp;
    link_name = temp / "log.txt";
    link_target = temp / "other.txt";
    std::ofstream(link_target) << "another's";
    if (file_walked) std::ofstream(link_name) << "mine";
    brel_open_to_write_hook = put_link_at_the_name;
    std::string reason;
    const int fd =
        brel_open_to_write(link_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, &reason);
    const int error = errno;
    brel_open_to_write_hook = nullptr;
    if (fd >= 0) close(fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, ELOOP) << std::strerror(error);
    EXPECT_EQ(read_file(link_target), "another's");
    EXPECT_TRUE(std::filesystem::is_symlink(link_name)) << "the hook did not put its link";
  }
}

// Every replace gives back the record of its hidden file once the file has
// its name or is gone: however many files one process replaces (twenty
// here, more than there are records), a record is free for the next, and a
// signal that ends the process while it writes its hidden file still
// removes that file. A record never given back would also hold a signal's
// clean-up for a second. The signal ends a child, which does the last one.
TEST(WholeFiles, ASignalStillRemovesTheHiddenFileAfterManyReplaces) {
  const temp_folder temp;
  for (int i = 0; i < 20; i++) {
    const std::string path = temp / ("file" + std::to_string(i));
    ASSERT_EQ(brel_replace_file(path.c_str(), "new", 3), 0) << path;
  }
  const int dir = open(temp.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const int record = brel_record_temporary(dir, ".file0.XXXXXX");
  if (record >= 0 && brel_take_temporary(record)) brel_forget_temporary(record);
  close(dir);
  ASSERT_GE(record, 0) << "every record is still in use";

  const std::string last = temp / "last";
  std::ofstream(last) << "old";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    brel_remove_temporaries_on_signals();
    brel_replace_file_hook = [] { std::raise(SIGTERM); };
    brel_replace_file(last.c_str(), "new", 3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "not ended by the signal: " << status;
  EXPECT_EQ(read_file(last), "old");
  lines names = folder_names(temp.path);
  names.erase(std::remove(names.begin(), names.end(), "last"), names.end());
  EXPECT_EQ(names.size(), 20u) << "a hidden file is left: " << ::testing::PrintToString(names);
}

// A writer killed mid-write (here by a file-size limit whose signal ends
// it) leaves the old file as it was and its temporary file hidden beside
// it: a name that begins with ".", then the file's name as far as it fits.
TEST(WholeFiles, AWriterKilledMidWriteLeavesOnlyAHiddenFile) {
  const temp_folder temp;
  const long limit = pathconf(temp.path.c_str(), _PC_NAME_MAX);
  for (const std::string &name : {std::string("game.kn"), std::string(size_t(limit), 'g')}) {
    SCOPED_TRACE(name.size());
    const std::string path = temp / name;
    std::ofstream(path) << "old";
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      struct rlimit small = {4, 4};
      std::signal(SIGXFSZ, SIG_DFL);
      setrlimit(RLIMIT_FSIZE, &small);
      brel_replace_file(path.c_str(), "longer than four bytes", 22);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        << "the writer was not killed: " << status;
    EXPECT_EQ(read_file(path), "old");
    const lines names = folder_names(temp.path);
    ASSERT_EQ(names.size(), 2u);
    const std::string &left = names[0] == name ? names[1] : names[0];
    EXPECT_EQ(left[0], '.') << left;
    EXPECT_EQ(left.substr(1, 7), name.substr(0, 7)) << left;
    std::filesystem::remove(temp / left);
    std::filesystem::remove(path);
  }
}

TEST(WholeFiles, LoadIgnoresTheVirtualDisk) {
  cbuffer *v = brel_fopen_vdisk("only_in_memory.txt", "w");
  brel_fwrite("hi", 1, 2, v);
  EXPECT_EQ(brel_load_file("only_in_memory.txt"), nullptr);
  EXPECT_EQ(brel_fopen("only_in_memory.txt", "r"), v) << "while brel_fopen finds it";
}

TEST(Codecs, ZlibRoundTripAndSixBitCode) {
  std::string text(5000, 'a');
  uint8_t *packed = nullptr, *unpacked = nullptr;
  int32_t packed_length = 0, unpacked_length = 0;
  ASSERT_EQ(brel_compress(reinterpret_cast<const uint8_t *>(text.data()), 5000, &packed, &packed_length), 0);
  EXPECT_LT(packed_length, 200);
  ASSERT_EQ(brel_decompress(packed, packed_length, &unpacked, &unpacked_length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(unpacked), unpacked_length), text);
  EXPECT_NE(brel_decompress(reinterpret_cast<const uint8_t *>("junk!"), 5, &unpacked, &unpacked_length), 0);
  brel_free(packed);
  brel_free(unpacked);

  const std::string code = ".ABCDEFGHIJKLMNOPQRSTUVWXYZ01234_abcdefghijklmnopqrstuvwxyz56789";
  for (int v = 0; v < 64; v++) {
    EXPECT_EQ(brel_int6_to_ascii(v), code[v]);
    EXPECT_EQ(brel_ascii_to_int6(code[v]), v);
  }
  EXPECT_EQ(brel_int6_to_ascii(64), 0);
  EXPECT_EQ(brel_ascii_to_int6('!'), 0);
  EXPECT_EQ(brel_ascii_to_int6(200), 0);
}

// ---- Virtual disk ----

TEST(VirtualDisk, FilesAreFoundByNameFromAnyFolder) {
  // The disk lasts as long as the process: each run of this test makes a
  // file of a name no earlier run used.
  static int run = 0;
  const std::string name = "game" + std::to_string(run++) + ".kn";
  cbuffer *w = brel_fopen(("/nonexistent/a/" + name).c_str(), "w");
  EXPECT_EQ(w, nullptr) << "stdio opens for writing never fall back";
  w = brel_fopen_vdisk(("/nonexistent/a/" + name).c_str(), "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->vdisk, 1);
  EXPECT_EQ(w->name, name);
  EXPECT_EQ(w->capacity, 4);
  brel_fwrite("hello", 1, 5, w);
  brel_fclose(w);
  EXPECT_TRUE(vdisk_file_owned(w)) << "closing leaves the file on the disk";

  cbuffer *r = brel_fopen(("/nonexistent/b/" + name).c_str(), "rb");
  EXPECT_EQ(r, w) << "the same record";
  EXPECT_EQ(r->position, 0);
  EXPECT_EQ(brel_fread_uint8(r), 'h');
  cbuffer *again = brel_fopen_vdisk(name.c_str(), "r");
  EXPECT_EQ(again->position, 0) << "a second open rewinds the one record";
  EXPECT_EQ(brel_file_exists(("elsewhere/" + name).c_str()), 1);

  EXPECT_EQ(brel_fopen_vdisk(("GAME" + name.substr(4)).c_str(), "r"), nullptr) << "case matters";
  EXPECT_EQ(brel_fopen_vdisk("missing.kn", "r"), nullptr);
  EXPECT_EQ(brel_fopen_vdisk(name.c_str(), "a"), nullptr);
  EXPECT_EQ(brel_fopen_vdisk("new.kn", "a"), nullptr);
  EXPECT_EQ(brel_fopen_vdisk("new.kn", "r+"), nullptr);
  EXPECT_EQ(brel_fopen_vdisk("some/folder/", "w"), nullptr) << "no file name";
}

TEST(VirtualDisk, ReopeningForWritingEmptiesTheFile) {
  cbuffer *w = brel_fopen_vdisk("shrink.txt", "w");
  brel_fwrite("0123456789", 1, 10, w);
  int32_t capacity = w->capacity;
  w = brel_fopen_vdisk("x/shrink.txt", "wb");
  brel_fwrite("ab", 1, 2, w);
  EXPECT_EQ(w->length, 2);
  EXPECT_EQ(w->capacity, capacity);
  EXPECT_EQ(w->data[2], '2') << "old bytes stay past the new length";
}

TEST(VirtualDisk, NamesThatDoNotFitAndAFullDiskAreRefused) {
  std::string longest = std::string(60, 'n') + ".kn";  // 63 characters
  EXPECT_NE(brel_fopen_vdisk(longest.c_str(), "w"), nullptr);
  std::string too_long = std::string(61, 'n') + ".kn";
  EXPECT_EQ(brel_fopen_vdisk(too_long.c_str(), "w"), nullptr);
  EXPECT_EQ(brel_fopen_vdisk(too_long.c_str(), "r"), nullptr);

  // Filled in a child process, so that the other tests keep a disk with room.
  EXPECT_EXIT(
      {
        bool filled = true;
        std::string first = "fill" + std::to_string(vdisk_files) + ".bin";
        while (vdisk_files < VDISK_MAX) {
          std::string name = "fill" + std::to_string(vdisk_files) + ".bin";
          filled = filled && brel_fopen_vdisk(name.c_str(), "w") != nullptr;
        }
        bool refused = brel_fopen_vdisk("one_too_many.bin", "w") == nullptr;
        bool reopened = brel_fopen_vdisk(first.c_str(), "w") != nullptr;  // existing files still open
        std::exit(filled && refused && reopened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
