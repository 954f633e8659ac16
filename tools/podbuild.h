// Building "data.pod": the player's data file, a pod whose items are all
// in-memory files (the boot cart, the system graphics pod, the font pod, then
// the embedded carts). The sources and their formats are described in
// data/README.md; this turns them into pod items with the engine's own pod
// writer, so the player reads exactly what the engine writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pod.h"
#include "tools/datasrc.h"

namespace podbuild {

// One item to append to the pod: a kind from an item list, a file whose
// bytes go in as they stand, or a cart stored as a 32 KiB cart image.
struct Item {
  enum class Kind { cart, gfx, font, file, image };
  Kind kind = Kind::file;
  std::string source;  // path of the source
  std::string name;    // the file item's name (at most 63 characters)
};

// The items of an item list (data/pod.txt), paths joined to the list's folder.
bool list_items(const std::string &list_path, std::vector<Item> &out, std::string &err);

// The system graphics pod from a slot list: one item per slot, in order.
cpod *build_gfx_pod(const std::string &slots_path, std::string &err);
// The font pod from a font file: 256 8-bit glyph bitmaps, item k the glyph of
// character code k, pixel 7 where lit.
cpod *build_font_pod(const std::string &font_path, std::string &err);

// The cart file at path (a text cart, a ROM file when the name holds ".rom",
// plain source when it holds ".lua") as the 32,768 bytes of its cart image,
// the form of the embedded carts. false with err set when it does not read
// or its code does not fit the image.
bool make_cart_image(const std::string &path, std::string &image, std::string &err);
// 1 when name can name an embedded cart: a plain file name (no folder, not
// "." or "..") of 1 to 63 characters. Embedded carts are found by that name.
bool is_cart_item_name(const std::string &name);

// A new memory file item holding the bytes, with the name.
cbuffer *make_file(const std::string &bytes, const std::string &name);
// A pod written as a pod file into a new memory file item; nested pods are
// written packed.
cbuffer *make_pod_file(cpod *pod, const std::string &name);

// The most bytes a pod kirna-pod writes may hold: the pod is made in memory
// and written in one piece (tools/out_file.h).
constexpr int64_t POD_BYTES_MAX = INT32_MAX;

// The whole pod, item by item in the order given; NULL with err set when a
// source is missing or broken, or is more than the pod can hold. Before any
// source is read, every item that is a file of more than CPOD_FILE_MAX bytes
// is refused, and so is the item with which the pod would pass
// POD_BYTES_MAX, each by its source's path; a source whose size shows only
// as it is read (a pipe, a device) is refused for the same reasons once it
// passes what is left.
cpod *build_pod(const std::vector<Item> &items, std::string &err);

// Writes the pod of file items to path whole or not at all
// (tools/out_file.h): a write that fails, or a pod of more than
// POD_BYTES_MAX bytes, leaves the file at path as it was.
bool save_pod(cpod *pod, const std::string &path, std::string &err);

}  // namespace podbuild
