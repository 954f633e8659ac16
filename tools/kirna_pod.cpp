// kirna-pod: builds "data.pod", or shows what a pod file holds.
//
//   kirna-pod OUT [-l LIST] [-f [NAME=]PATH | -c [NAME=]PATH]...
//       Writes the pod OUT: first the items of the item list LIST (the format
//       of data/pod.txt: boot cart, graphics pod, font pod), then one file item
//       per -f holding PATH's bytes as they stand, or per -c holding the cart
//       file PATH (text cart, ".rom" or ".lua") as a 32 KiB cart image; each
//       named NAME (by default PATH's file name). Items land in the order
//       given. A cart's name is a plain file name: the player finds the
//       embedded carts by it.
//   kirna-pod -t POD
//       Prints one line per item of the pod file POD: index, kind, size and
//       name; a file item that holds a pod file shows that pod's items below
//       it, indented. A pod that does not read to the end of its data (the
//       file's, or the item's) is listed as far as it reads, and a line on
//       standard error says where it stopped and why; one whose data runs
//       out inside an item (read with the rest zero, as the player reads
//       it) is listed whole, and a line names that item and the bytes it
//       lists against those in the file. The exit status is then 1, for a
//       pod nested at any depth too.
//
// Exit status 0 on success, 2 with the usage on standard error for a command
// line of another shape (none at all, --help), 1 with a message on standard
// error otherwise. An
// OUT that is one of the files named as items or the item list (through a
// link too) is refused before anything is written; OUT is written whole or not
// at all (tools/out_file.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/pod.h"
#include "engine/pod_chunk.h"
#include "engine/str.h"
#include "tools/out_file.h"
#include "tools/podbuild.h"

namespace {

const char *const USAGE =
    "usage: kirna-pod OUT [-l LIST] [-f [NAME=]PATH | -c [NAME=]PATH]...\n"
    "       kirna-pod -t POD\n";

const char *type_name(int32_t type) {
  static const char *const names[] = {"none",     "plain", "memory", "pod",    "bitmap", "palette", "model",
                                      "material", "anim",  "sound",  "voxmap", "synth",  "file"};
  return type >= 0 && type <= CPOD_FILE ? names[type] : "user";
}

// A chunk's tag as text: its four letters, or its number when they are not
// all letters.
std::string tag_text(uint32_t tag) {
  char text[16];
  bool letters = true;
  for (int i = 0; i < 4; i++) {
    const char c = static_cast<char>(tag >> (8 * i));
    letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    text[i] = c;
  }
  if (letters) return std::string(text, 4);
  std::snprintf(text, sizeof text, "0x%08X", tag);
  return text;
}

// Says on standard error where the read of a pod stopped short of the end
// of its data, and why (where: the pod file, and the items the pod is
// nested in). Standard output is flushed first, so that the line follows
// what was listed.
void say_stopped(const std::string &where, const cpod_read_end &end) {
  std::string why;
  switch (end.kind) {
    case CPOD_END_NEXT_POD: why = "another pod begins there"; break;
    case CPOD_END_ZERO_TAG: why = "a chunk tag of 0 ends it"; break;
    case CPOD_END_BUDGET:
      why = "a " + tag_text(end.tag) +
            " chunk needs more memory than is left of the file's budget (255 times its bytes)";
      break;
    default: why = "a " + tag_text(end.tag) + " chunk describes an object that cannot be made"; break;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "kirna-pod: %s: not read whole: it stops after %d item%s, at byte %lld of %lld: %s\n",
               where.c_str(), end.items, end.items == 1 ? "" : "s", static_cast<long long>(end.at),
               static_cast<long long>(end.length), why.c_str());
}

// Says on standard error where the data of a pod (pod, as far as it was
// read; NULL for none) ran out inside a chunk, which the read kept with the
// rest zero (where: as for say_stopped): the item that chunk made, and the
// bytes its counts ask for against those the data holds. A file item's are
// its own bytes past the chunk's head (packed ones for a packed item). Data
// that ends inside a chunk's tag, which was never read whole, names no
// chunk: its bytes of the tag's four are said.
void say_cut(const std::string &where, const cpod *pod, const cpod_read_end &end) {
  const int64_t held = end.length - end.cut_at, listed = held + end.missing;
  const std::string after =
      end.items > 0 ? "item " + std::to_string(end.items - 1) : std::string("its header");
  if (end.cut_item < 0 && end.cut_tag != cpod_tag("CPOD") && held < 4) {
    std::fflush(stdout);
    std::fprintf(
        stderr,
        "kirna-pod: %s: the data runs out in the tag of a chunk after %s: %lld of its 4 bytes in the file\n",
        where.c_str(), after.c_str(), static_cast<long long>(held));
    return;
  }
  const bool file_item = pod && end.cut_item >= 0 && pod->item_type[end.cut_item] == CPOD_FILE;
  const bool packed = file_item && end.cut_tag == cpod_tag("cFIL");
  const int64_t head = !file_item ? 0 : packed ? 80 : 76;
  std::string what;
  if (end.cut_tag == cpod_tag("CPOD")) {
    what = "its header";
  } else if (file_item) {
    const cbuffer *f = static_cast<const cbuffer *>(pod->item_ptr[end.cut_item]);
    what = "item " + std::to_string(end.cut_item) + " \"" + brel_shown(f->name) + "\"";
  } else if (end.cut_item >= 0) {
    what = "item " + std::to_string(end.cut_item) + ", a " + tag_text(end.cut_tag) + " chunk";
  } else {
    what = "a " + tag_text(end.cut_tag) + " chunk after " + after;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "kirna-pod: %s: the data runs out in %s: %lld %sbytes listed, %lld in the file\n",
               where.c_str(), what.c_str(), static_cast<long long>(listed - head), packed ? "packed " : "",
               static_cast<long long>(held > head ? held - head : 0));
}

// Whether the data of a pod read to its end ends where a chunk ends but
// short of the items its header counts, each chunk read having made an
// item: the pod was cut between two items (or after its header). Every
// item kirna-pod writes is such a chunk; a pod holding chunks the reader
// passes over is not judged so.
bool ends_between_items(const cpod_read_end &end) {
  return end.kind == CPOD_END_WHOLE && end.missing == 0 && end.chunks == end.items &&
         int64_t{end.counted} > end.items;
}

// Says on standard error that the data of a pod ends between two items
// (ends_between_items; where: as for say_stopped).
void say_ended_between(const std::string &where, const cpod_read_end &end) {
  const std::string counted = std::to_string(end.counted);
  std::fflush(stdout);
  if (end.items > 0)
    std::fprintf(stderr, "kirna-pod: %s: the data ends after item %d of the %s its header counts\n",
                 where.c_str(), end.items - 1, counted.c_str());
  else
    std::fprintf(stderr, "kirna-pod: %s: the data ends after its header, which counts %s item%s\n",
                 where.c_str(), counted.c_str(), end.counted == 1 ? "" : "s");
}

// Says where the read of a pod ended short of its whole data, and why, as
// say_cut, say_ended_between or say_stopped do: false when it did (a pod it
// did not read, NO_POD with nothing cut, is no failure here).
bool read_whole(const std::string &where, const cpod *pod, const cpod_read_end &end) {
  if (end.missing > 0) {
    say_cut(where, pod, end);
    return false;
  }
  if (ends_between_items(end)) {
    say_ended_between(where, end);
    return false;
  }
  if (end.kind == CPOD_END_WHOLE || end.kind == CPOD_END_NO_POD) return true;
  say_stopped(where, end);
  return false;
}

// Lists the pod's items, and below each file item that holds a pod that
// pod's, read as the player reads one: false when a nested pod, at any
// depth, is not read whole (each says where it stopped or ran out). where
// names the pod (the file, and the items it is nested in); it is as it was
// again on return.
bool show(cpod *pod, int depth, std::string &where) {
  bool whole = true;
  const size_t named = where.size();
  for (int32_t i = 0; i < pod->items; i++) {
    int32_t type = pod->item_type[i];
    std::printf("%*s%d %s", depth * 4, "", i, type_name(type));
    if (type == CPOD_BITMAP) {
      const cbitmap *b = static_cast<const cbitmap *>(pod->item_ptr[i]);
      std::printf(" %dx%d %d-bit", b->width, b->height, b->bpp);
    }
    cpod *nested = nullptr;
    cpod_read_end end{};
    if (type == CPOD_FILE) {
      cbuffer *f = static_cast<cbuffer *>(pod->item_ptr[i]);
      // A name from the pod is shown as a terminal shows it safely: it
      // cannot move the cursor or start a line of its own.
      const std::string name = brel_shown(f->name);
      std::printf(" %d bytes \"%s\"", f->length, name.c_str());
      nested = cpod_read_nested(f, &end);
      where += ": item " + std::to_string(i) + " \"" + name + "\"";
    }
    std::printf("\n");
    if (nested && !show(nested, depth + 1, where)) whole = false;
    // A file that holds no pod is listed as a file.
    if (type == CPOD_FILE && !read_whole(where, nested, end)) whole = false;
    brel_destroy_pod(nested);
    where.resize(named);
  }
  return whole;
}

// Reads the stream open at file (a pipe, a device) into bytes, up to one
// past the most a pod read from a stream holds (the most a file item
// holds), so that one without end is not read until memory runs out. Data
// that does not begin as a pod does is read no further than that: it holds
// no pod. 0, or the errno of a read that failed.
int read_stream(FILE *file, std::vector<uint8_t> *bytes) {
  constexpr size_t PIECE = size_t(1) << 16;
  while (bytes->size() <= size_t(CPOD_FILE_MAX)) {
    if (bytes->size() >= 4 && std::memcmp(bytes->data(), "CPOD", 4) != 0) break;
    const size_t have = bytes->size();
    bytes->resize(have + PIECE);
    const size_t got = std::fread(bytes->data() + have, 1, PIECE, file);
    bytes->resize(have + got);
    if (got == 0) break;
  }
  return std::ferror(file) ? (errno ? errno : EIO) : 0;
}

int list_pod(const char *path) {
  const std::string shown = brel_shown(path);
  // A file that cannot be opened says why, rather than passing for a file
  // that is no pod; so does a folder, which opens but reads nothing, and a
  // standard input closed at start, which reads as /dev/null. The name is
  // opened once to be judged, waiting as any reader does for the writer of
  // a named pipe. A pipe or a device is read into memory first, as far as
  // a pod's data can go: its bytes cannot be counted before they come.
  const bool held = brel_names_held_descriptor(path);
  FILE *file = held ? nullptr : std::fopen(path, "rb");
  struct stat st;
  int error = held                            ? EBADF
              : !file                         ? errno
              : fstat(fileno(file), &st) != 0 ? errno
              : S_ISDIR(st.st_mode)           ? EISDIR
                                              : 0;
  const bool stream = !error && !S_ISREG(st.st_mode);
  std::vector<uint8_t> bytes;
  if (stream) error = read_stream(file, &bytes);
  if (file) std::fclose(file);
  if (!error && bytes.size() > size_t(CPOD_FILE_MAX)) {
    std::fprintf(stderr, "kirna-pod: %s: more than %d bytes\n", shown.c_str(), CPOD_FILE_MAX);
    return 1;
  }
  cbuffer *handle = error    ? nullptr
                    : stream ? brel_fopen_memory(bytes.data(), int32_t(bytes.size()))
                             : brel_fopen(path, "rb");
  if (error || !handle) {
    std::fprintf(stderr, "kirna-pod: %s: cannot open it: %s\n", shown.c_str(),
                 std::strerror(error   ? error
                               : errno ? errno
                                       : EIO));
    return 1;
  }
  // One budget for the pod and the pods its items hold, shown as they are
  // listed: a nested pod takes what its parent left (with its own item's
  // bytes back), so a pod of pods cannot claim the whole file's worth once
  // a level. It is set from the bytes of the file read.
  cpod_budget_scope budget(brel_bytes_left(handle));
  cpod_read_end end;
  cpod *pod = cpod_read_file(handle, &end);
  brel_fclose(handle);
  if (!pod && end.missing == 0 &&
      (end.kind == CPOD_END_NO_POD || (end.kind == CPOD_END_WHOLE && !ends_between_items(end)))) {
    std::fprintf(stderr, "kirna-pod: %s: not a pod file\n", shown.c_str());
    return 1;
  }
  std::string where = shown;
  bool whole = !pod || show(pod, 0, where);
  if (!read_whole(shown, pod, end)) whole = false;
  brel_destroy_pod(pod);
  return whole ? 0 : 1;
}

}  // namespace

static int run_tool(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "-t") == 0) return list_pod(argv[2]);
  if (argc < 2 || argv[1][0] == '-') {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const std::string out = argv[1];
  std::vector<podbuild::Item> items;
  std::vector<std::string> inputs;  // the item list and every item's source
  std::string err;
  for (int i = 2; i < argc; i++) {
    std::string opt = argv[i];
    if (i + 1 >= argc || (opt != "-l" && opt != "-f" && opt != "-c")) {
      std::fputs(USAGE, stderr);
      return 2;
    }
    std::string arg = argv[++i];
    if (opt == "-l") {
      inputs.push_back(arg);
      // The list's own indexes start at 0, so it must come first.
      if (!items.empty()) {
        std::fprintf(stderr, "kirna-pod: -l must come before any -f\n");
        return 1;
      }
      if (!podbuild::list_items(arg, items, err)) {
        std::fprintf(stderr, "kirna-pod: %s\n", brel_shown(err).c_str());
        return 1;
      }
      continue;
    }
    podbuild::Item item;
    if (opt == "-c") item.kind = podbuild::Item::Kind::image;
    size_t eq = arg.find('=');
    item.source = eq == std::string::npos ? arg : arg.substr(eq + 1);
    item.name = eq == std::string::npos ? arg.substr(arg.find_last_of('/') + 1) : arg.substr(0, eq);
    items.push_back(item);
  }
  for (const podbuild::Item &item : items) inputs.push_back(item.source);
  if (const std::string input = out_file::input_named_by(out, inputs); !input.empty()) {
    std::fprintf(stderr, "kirna-pod: %s\n", brel_shown(out_file::refusal(out, "the source", input)).c_str());
    return 1;
  }
  cpod *pod = podbuild::build_pod(items, err);
  if (!pod || !podbuild::save_pod(pod, out, err)) {
    std::fprintf(stderr, "kirna-pod: %s\n", brel_shown(err).c_str());
    brel_destroy_pod(pod);
    return 1;
  }
  brel_destroy_pod(pod);
  return 0;
}

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
  return brel_stdout_status("kirna-pod", run_tool(argc, argv));
}
