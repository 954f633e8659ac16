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

// A name from a pod as a message shows it: bytes that are not printable
// ASCII become "?", so that no name can move the cursor or start a line.
std::string printable(const char *name) {
  std::string s;
  for (const char *c = name; *c; c++) s += *c >= 0x20 && *c < 0x7F ? *c : '?';
  return s;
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
// its own bytes past the chunk's head (packed ones for a packed item).
void say_cut(const std::string &where, const cpod *pod, const cpod_read_end &end) {
  const int64_t held = end.length - end.cut_at, listed = held + end.missing;
  const bool file_item = pod && end.cut_item >= 0 && pod->item_type[end.cut_item] == CPOD_FILE;
  const bool packed = file_item && end.cut_tag == cpod_tag("cFIL");
  const int64_t head = !file_item ? 0 : packed ? 80 : 76;
  std::string what;
  if (end.cut_tag == cpod_tag("CPOD")) {
    what = "its header";
  } else if (file_item) {
    const cbuffer *f = static_cast<const cbuffer *>(pod->item_ptr[end.cut_item]);
    what = "item " + std::to_string(end.cut_item) + " \"" + printable(f->name) + "\"";
  } else if (end.cut_item >= 0) {
    what = "item " + std::to_string(end.cut_item) + ", a " + tag_text(end.cut_tag) + " chunk";
  } else {
    what = "a " + tag_text(end.cut_tag) + " chunk after " +
           (end.items > 0 ? "item " + std::to_string(end.items - 1) : std::string("its header"));
  }
  std::fflush(stdout);
  std::fprintf(stderr, "kirna-pod: %s: the data runs out in %s: %lld %sbytes listed, %lld in the file\n",
               where.c_str(), what.c_str(), static_cast<long long>(listed - head), packed ? "packed " : "",
               static_cast<long long>(held > head ? held - head : 0));
}

// Says where the read of a pod ended short of its whole data, and why, as
// say_cut or say_stopped do: false when it did (a pod it did not read, NO_POD
// with nothing cut, is no failure here).
bool read_whole(const std::string &where, const cpod *pod, const cpod_read_end &end) {
  if (end.missing > 0) {
    say_cut(where, pod, end);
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
      std::printf(" %d bytes \"%s\"", f->length, f->name);
      nested = cpod_read_nested(f, &end);
      where += ": item " + std::to_string(i) + " \"" + printable(f->name) + "\"";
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

int list_pod(const char *path) {
  // A file that cannot be opened says why, rather than passing for a file
  // that is no pod; so does a folder, which opens but reads nothing, and a
  // standard input closed at start, which reads as /dev/null.
  const bool held = brel_names_held_descriptor(path);
  FILE *file = held ? nullptr : std::fopen(path, "rb");
  struct stat st;
  const int error = held                            ? EBADF
                    : !file                         ? errno
                    : fstat(fileno(file), &st) != 0 ? errno
                    : S_ISDIR(st.st_mode)           ? EISDIR
                                                    : 0;
  if (file) std::fclose(file);
  cbuffer *handle = error ? nullptr : brel_fopen(path, "rb");
  if (error || !handle) {
    std::fprintf(stderr, "kirna-pod: %s: cannot open it: %s\n", path, std::strerror(error ? error : errno));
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
  if (!pod && end.missing == 0 && (end.kind == CPOD_END_NO_POD || end.kind == CPOD_END_WHOLE)) {
    std::fprintf(stderr, "kirna-pod: %s: not a pod file\n", path);
    return 1;
  }
  std::string where = path;
  bool whole = !pod || show(pod, 0, where);
  if (!read_whole(path, pod, end)) whole = false;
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
        std::fprintf(stderr, "kirna-pod: %s\n", err.c_str());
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
    std::fprintf(stderr, "kirna-pod: %s\n", out_file::refusal(out, "the source", input).c_str());
    return 1;
  }
  cpod *pod = podbuild::build_pod(items, err);
  if (!pod || !podbuild::save_pod(pod, out, err)) {
    std::fprintf(stderr, "kirna-pod: %s\n", err.c_str());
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
