// Building "data.pod" from the sources in data/.
#include "tools/podbuild.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/working.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "tools/out_file.h"

namespace podbuild {

namespace {

// The palette index build_font_pod stores for a lit pixel; an unlit one stores 0.
constexpr int GLYPH_INK = 7;
// Counted in bytes, since it is compared with std::string::size(). build_pod applies it to items
// of every kind, and is_cart_item_name repeats it for cart images.
constexpr size_t NAME_MAX_CHARS = 63;
// A pod file's header chunk, and a file item's chunk besides its data.
constexpr int64_t POD_HEADER_BYTES = 76;
// check_sizes, build_pod and save_pod add up the same two constants. save_pod also compares its
// sum with what the pod writer produced, so a change to the file layout that is not matched here
// makes each save fail.
constexpr int64_t FILE_CHUNK_BYTES = 76;

// A pod that is destroyed unless released.
struct pod_owner {
  cpod *pod;
  explicit pod_owner(cpod *p) : pod(p) {}
  ~pod_owner() { brel_destroy_pod(pod); }
  // Leaves null behind, so the destructor no longer holds the pod handed to the caller. The
  // builders call this only on their success path; each early return before it drops the
  // half-built pod.
  cpod *release() {
    cpod *p = pod;
    pod = nullptr;
    return p;
  }
};

// Null when the bitmap cannot be created, which add then reports. Depth 8 keeps the low byte of
// each pixel value; any other depth is written as four bytes per pixel, so rows must be that wide.
cbitmap *make_bitmap(const datasrc::Picture &pic) {
  cbitmap *b = brel_create_bitmap(pic.width, pic.height, pic.depth);
  if (!b) return nullptr;
  for (int y = 0; y < pic.height; y++)
    for (int x = 0; x < pic.width; x++) {
      // Pixels lie row after row without padding: in a picture 16 wide, x 3 of row 2 is element 2
      // * 16 + 3 = 35.
      uint32_t v = pic.pixels[static_cast<size_t>(y) * pic.width + x];
      if (pic.depth == 8) b->rows[y][x] = static_cast<uint8_t>(v);
      else std::memcpy(b->rows[y] + 4 * x, &v, 4);  // 0xAARRGGBB, little-endian as the bitmap stores it
    }
  return b;
}

// Takes the result of a make or create call directly, so callers need no null check of their own:
// a null item becomes an error naming what, and the pod is not touched.
bool add(cpod *pod, int32_t type, void *item, const std::string &what, std::string &err) {
  if (!item) {
    err = what + ": out of memory";
    return false;
  }
  cpod_add_item(pod, type, item);
  return true;
}

// The part after the last slash: "a/b.txt" gives "b.txt", and a path without a slash comes back
// whole.
std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reasons an item is refused for its size, by its source's path; bytes
// -1 for a source whose size is not known (it is past the most once read).
std::string past_a_file_item(const std::string &source, int64_t bytes) {
  return source + ": " + (bytes < 0 ? "more bytes than" : std::to_string(bytes) + " bytes, more than") +
         " a pod's file item holds (" + std::to_string(CPOD_FILE_MAX) + ")";
}
std::string past_the_pod(const std::string &source) {
  return source + ": with it the pod would pass " + std::to_string(POD_BYTES_MAX) +
         " bytes, the most kirna-pod writes";
}

// The kinds whose source bytes enter the pod unconverted, which is why the size on disk can stand
// for the item's size. An image is converted first and has a fixed size instead.
bool raw_item(const Item &item) { return item.kind == Item::Kind::cart || item.kind == Item::Kind::file; }

// What the pod can hold, checked from the sizes the sources have on the
// disk before any of them is read: a raw item's file is its size (a source
// that is no regular file is measured as it is read), a cart image 32 KiB,
// a nested pod nothing until it is made.
bool check_sizes(const std::vector<Item> &items, std::string &err) {
  int64_t total = POD_HEADER_BYTES;
  for (const Item &item : items) {
    // The 0 given to gfx and font items is a placeholder, so passing this check does not prove
    // that the pod fits; build_pod counts their real lengths once they are made.
    int64_t bytes = item.kind == Item::Kind::image ? CART_IMAGE_SIZE : 0;
    struct stat st;
    // A source that cannot be examined also counts as 0 bytes here and is left for build_pod to
    // read and report.
    if (raw_item(item) && stat(item.source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes = st.st_size;
    if (bytes > CPOD_FILE_MAX) {
      err = past_a_file_item(item.source, bytes);
      return false;
    }
    // Two cart images, for example, give 76 + 2 * (76 + 32,768) = 65,764. The sum is 64 bits wide
    // and tested after each item, so it is refused long before it could wrap.
    total += FILE_CHUNK_BYTES + bytes;
    if (total > POD_BYTES_MAX) {
      err = past_the_pod(item.source);
      return false;
    }
  }
  return true;
}

}  // namespace

// Appends to out without clearing it, and leaves it alone when the list does not load. A kind that
// is neither gfx nor font becomes a cart.
bool list_items(const std::string &list_path, std::vector<Item> &out, std::string &err) {
  std::vector<datasrc::PodItem> list;
  if (!datasrc::load_pod_list(list_path, list, err)) return false;
  for (const datasrc::PodItem &p : list) {
    Item item;
    item.kind = p.kind == datasrc::ItemKind::gfx    ? Item::Kind::gfx
                : p.kind == datasrc::ItemKind::font ? Item::Kind::font
                                                    : Item::Kind::cart;
    item.source = p.source;
    item.name = p.name;
    out.push_back(item);
  }
  return true;
}

// Item k of the pod comes from the k-th slot loaded, so each case must add exactly one item or
// return; a skipped slot would shift all the later ones.
cpod *build_gfx_pod(const std::string &slots_path, std::string &err) {
  std::vector<datasrc::Slot> slots;
  if (!datasrc::load_slots(slots_path, slots, err)) return nullptr;
  pod_owner pod(brel_create_pod(static_cast<int32_t>(slots.size())));
  for (const datasrc::Slot &slot : slots) {
    const std::string what = slots_path + ": slot " + std::to_string(slot.index);
    switch (slot.kind) {
      case datasrc::SlotKind::palette: {
        datasrc::Palette pal;
        if (!datasrc::load_palette(slot.source, pal, err)) return nullptr;
        // Captures draw colour 0 as entry 16, so the two must be one colour.
        if (std::memcmp(pal.rgb, pal.rgb + 16 * 3, 3) != 0) {
          err = slot.source + ": palette entry 16 must repeat entry 0";
          return nullptr;
        }
        cpalette *p = brel_create_palette();
        if (p) std::memcpy(p->rgb, pal.rgb, sizeof p->rgb);
        if (!add(pod.pod, CPOD_PALETTE, p, what, err)) return nullptr;
        break;
      }
      case datasrc::SlotKind::text: {
        std::string text;
        if (!datasrc::slot_text(slot, text, err)) return nullptr;
        // The item is named by the last part of the source path, so the folder it was built from
        // does not enter the pod.
        if (!add(pod.pod, CPOD_FILE, make_file(text, base_name(slot.source)), what, err)) return nullptr;
        break;
      }
      // Fillers and bitmaps share this path because slot_picture yields a picture for either; only
      // the pixels differ.
      case datasrc::SlotKind::filler:
      case datasrc::SlotKind::bitmap: {
        datasrc::Picture pic;
        if (!datasrc::slot_picture(slot, pic, err)) return nullptr;
        if (!add(pod.pod, CPOD_BITMAP, make_bitmap(pic), what, err)) return nullptr;
        break;
      }
    }
  }
  return pod.release();
}

cpod *build_font_pod(const std::string &font_path, std::string &err) {
  std::vector<datasrc::Glyph> glyphs;
  if (!datasrc::load_font(font_path, glyphs, err)) return nullptr;
  if (!datasrc::check_console_font(glyphs, err)) {
    // The font check is given only the glyphs, so the file's path is put in front of its message
    // here.
    err = font_path + ": " + err;
    return nullptr;
  }
  pod_owner pod(brel_create_pod(static_cast<int32_t>(glyphs.size())));
  for (const datasrc::Glyph &g : glyphs) {
    cbitmap *b = brel_create_bitmap(g.width, g.height, 8);
    if (b)
      for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++)
          b->rows[y][x] = g.bits[static_cast<size_t>(y) * g.width + x] ? GLYPH_INK : 0;
    if (!add(pod.pod, CPOD_BITMAP, b, font_path + ": glyph " + std::to_string(g.code), err)) return nullptr;
  }
  return pod.release();
}

cbuffer *make_file(const std::string &bytes, const std::string &name) {
  // Tested before the cast below, so the length is known to fit the 32-bit count.
  if (bytes.size() > size_t{CPOD_FILE_MAX}) return nullptr;
  const int32_t n = static_cast<int32_t>(bytes.size());
  cbuffer *f = brel_create_buffer(n);
  if (!f) return nullptr;
  if (brel_fwrite(bytes.data(), 1, n, f) != n) {
    brel_fclose(f);
    return nullptr;
  }
  // Rewound after the write, so that reading the item starts at its first byte.
  f->position = 0;
  std::snprintf(f->name, sizeof f->name, "%s", name.c_str());
  return f;
}

bool make_cart_image(const std::string &path, std::string &image, std::string &err) {
  // Cleared first because the failure branch reads it: a value left by an earlier cart would give
  // this one the wrong reason.
  cart_load_status = 0;
  kirna_cart *cart = load_kirna_cart_any_format(path.c_str());
  if (!cart) {
    err = path + (cart_load_status == 1 ? ": the cart's format version is newer than this player reads"
                  : cart_load_status == 2
                      ? ": the cart's code holds more than 65,536 characters"
                      : ": " + cart_refusal(path.c_str(), "not a cart file (text cart, .rom or .lua)"));
    return false;
  }
  // The save writes through a bare pointer, so the string must already have its full 32,768 bytes.
  image.assign(CART_IMAGE_SIZE, '\0');
  int r = save_kirna_cart_32k_flattened(cart, reinterpret_cast<uint8_t *>(&image[0]));
  brel_destroy_kirna_cart(cart);
  if (r == 1) err = path + ": the code does not fit a cart image (15,616 bytes compressed)";
  if (r == 2) err = path + ": the code holds an #include line";
  return r == 0;
}

bool is_cart_item_name(const std::string &name) {
  return !name.empty() && name.size() <= NAME_MAX_CHARS && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != "..";
}

// The pod stays the caller's to destroy. The compression setting is global, so it is put back
// straight after the save, before the result is looked at; otherwise a failure would leave it
// changed for later saves.
cbuffer *make_pod_file(cpod *pod, const std::string &name) {
  cbuffer *f = brel_create_buffer(4096);
  if (!f) return nullptr;
  int32_t packing = cconfig.pod_compression;
  cconfig.pod_compression = 1;
  const int written = brel_save_pod_file("", pod, f);
  cconfig.pod_compression = packing;
  if (written != 0 || f->length > CPOD_FILE_MAX) {
    brel_fclose(f);
    return nullptr;
  }
  f->position = 0;
  std::snprintf(f->name, sizeof f->name, "%s", name.c_str());
  return f;
}

cpod *build_pod(const std::vector<Item> &items, std::string &err) {
  if (!check_sizes(items, err)) return nullptr;
  pod_owner pod(brel_create_pod(static_cast<int32_t>(items.size())));
  // The pod's bytes so far: a source that grew since it was sized is read
  // only as far as the pod can still hold it, never whole first.
  int64_t total = POD_HEADER_BYTES;
  for (const Item &item : items) {
    if (item.name.size() > NAME_MAX_CHARS) {
      err = item.name + ": an item name holds at most 63 characters";
      return nullptr;
    }
    cbuffer *file = nullptr;
    switch (item.kind) {
      case Item::Kind::cart:
      case Item::Kind::file: {
        std::string bytes;
        // What is left once this item's own chunk is paid for. For a first item that is
        // 2,147,483,647 - 76 - 76 = 2,147,483,495 bytes. It can fall below zero when the pod is
        // nearly full, hence the clamp to 0 on the next line. Whichever limit is smaller also
        // decides which refusal is given.
        const int64_t pod_room = POD_BYTES_MAX - total - FILE_CHUNK_BYTES;
        const int64_t room = std::max<int64_t>(0, std::min<int64_t>(CPOD_FILE_MAX, pod_room));
        bool past = false;
        if (!datasrc::read_file(item.source, bytes, err, size_t(room), &past)) {
          // A source sized only as it is read (a pipe, a device, a file
          // grown since) is refused for the reason a sized one would be.
          if (past)
            err = pod_room < CPOD_FILE_MAX ? past_the_pod(item.source) : past_a_file_item(item.source, -1);
          return nullptr;
        }
        file = make_file(bytes, item.name);
        break;
      }
      case Item::Kind::image: {
        if (!is_cart_item_name(item.name)) {
          err = item.name + ": a cart's item name is a plain file name";
          return nullptr;
        }
        std::string image;
        if (!make_cart_image(item.source, image, err)) return nullptr;
        file = make_file(image, item.name);
        break;
      }
      case Item::Kind::gfx:
      case Item::Kind::font: {
        cpod *nested =
            item.kind == Item::Kind::gfx ? build_gfx_pod(item.source, err) : build_font_pod(item.source, err);
        if (!nested) return nullptr;
        file = make_pod_file(nested, item.name);
        // The nested pod is needed only until it has been written into file, so it is destroyed
        // before the result is tested, which covers both outcomes.
        brel_destroy_pod(nested);
        if (!file) {
          err = item.source + ": its pod does not fit in a file item";
          return nullptr;
        }
        break;
      }
    }
    // Uses the length actually made, so nested pods enter the total here for the first time and
    // the limit has to be tested again below.
    if (file) total += FILE_CHUNK_BYTES + file->length;
    if (!add(pod.pod, CPOD_FILE, file, item.source, err)) return nullptr;
    if (total > POD_BYTES_MAX) {
      err = past_the_pod(item.source);
      return nullptr;
    }
  }
  return pod.release();
}

// Works in three steps: measure the items, write the pod into a buffer of exactly that size, then
// hand the buffer to out_file::write in one piece.
bool save_pod(cpod *pod, const std::string &path, std::string &err) {
  // The pod's exact size: its header and its file items.
  int64_t size = POD_HEADER_BYTES;
  for (int32_t i = 0; i < pod->items; i++) {
    const cbuffer *f = static_cast<const cbuffer *>(cpod_get_item(pod, i, CPOD_FILE));
    if (!f || f->mode != CBUFFER_MEMORY) {
      err = path + ": item " + std::to_string(i) + " is not a file in memory";
      return false;
    }
    size += FILE_CHUNK_BYTES + (f->length > 0 ? f->length : 0);
  }
  if (size > POD_BYTES_MAX) {
    err = path + ": the pod would be " + std::to_string(size) + " bytes, more than the " +
          std::to_string(POD_BYTES_MAX) + " kirna-pod writes";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  cbuffer *handle = brel_fopen_memory(bytes.data(), static_cast<int32_t>(size));
  int32_t packing = cconfig.pod_compression;
  // The size computed above counts the items' bytes unpacked, so it holds only with compression
  // off.
  cconfig.pod_compression = 0;  // the outer pod is written plain
  // The position test catches a pod that came out shorter than computed, whose unused tail would
  // otherwise be written as zeros.
  const bool whole = handle && brel_save_pod_file(path.c_str(), pod, handle) == 0 && handle->position == size;
  cconfig.pod_compression = packing;
  brel_fclose(handle);
  if (!whole) {
    err = path + ": the pod could not be made in memory";
    return false;
  }
  const std::string why = out_file::write(path, bytes.data(), bytes.size());
  if (!why.empty()) {
    err = path + ": cannot write the file: " + why;
    return false;
  }
  return true;
}

}  // namespace podbuild
