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
//       it, indented.
//
// Exit status 0 on success, 1 with a message on standard error otherwise. An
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

void show(cpod *pod, int depth) {
  for (int32_t i = 0; i < pod->items; i++) {
    int32_t type = pod->item_type[i];
    std::printf("%*s%d %s", depth * 4, "", i, type_name(type));
    if (type == CPOD_BITMAP) {
      const cbitmap *b = static_cast<const cbitmap *>(pod->item_ptr[i]);
      std::printf(" %dx%d %d-bit", b->width, b->height, b->bpp);
    }
    cpod *nested = nullptr;
    if (type == CPOD_FILE) {
      cbuffer *f = static_cast<cbuffer *>(pod->item_ptr[i]);
      std::printf(" %d bytes \"%s\"", f->length, f->name);
      f->position = 0;
      nested = brel_load_pod_file("MEM_POD", f);
      f->position = 0;
    }
    std::printf("\n");
    if (nested) show(nested, depth + 1);
    brel_destroy_pod(nested);
  }
}

int list_pod(const char *path) {
  // A file that cannot be opened says why, rather than passing for a file
  // that is no pod; so does a folder, which opens but reads nothing.
  FILE *file = std::fopen(path, "rb");
  struct stat st;
  const int error = !file ? errno : fstat(fileno(file), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (file) std::fclose(file);
  if (error) {
    std::fprintf(stderr, "kirna-pod: %s: cannot open it: %s\n", path, std::strerror(error));
    return 1;
  }
  // One budget for the pod and the pods its items hold, shown as they are
  // listed: a nested pod takes what its parent left, so a pod of pods
  // cannot claim the whole file's worth once a level.
  cpod_budget_scope budget(st.st_size);
  cpod *pod = brel_load_pod(path);
  if (!pod) {
    std::fprintf(stderr, "kirna-pod: %s: not a pod file\n", path);
    return 1;
  }
  show(pod, 0);
  brel_destroy_pod(pod);
  return 0;
}

}  // namespace

static int run_tool(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "-t") == 0) return list_pod(argv[2]);
  if (argc < 2 || argv[1][0] == '-') {
    std::fputs(USAGE, stderr);
    return 1;
  }
  const std::string out = argv[1];
  std::vector<podbuild::Item> items;
  std::vector<std::string> inputs;  // the item list and every item's source
  std::string err;
  for (int i = 2; i < argc; i++) {
    std::string opt = argv[i];
    if (i + 1 >= argc || (opt != "-l" && opt != "-f" && opt != "-c")) {
      std::fputs(USAGE, stderr);
      return 1;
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
