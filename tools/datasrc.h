// Readers for the text sources of "data.pod" kept in data/: the console font,
// the palette, text-art pictures, the slot list of the system graphics pod
// and the item list of data.pod itself. The pod builder, kirna-sheet and the
// tests share them, so every consumer sees the sources the same way.
//
// Every reader takes the text and a name for messages, and on failure returns
// false with err = "name:line: what is wrong". Nothing here touches the pod
// format; the formats are described in data/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace datasrc {

// One glyph of the font file: bits holds width x height values, 1 lit and
// 0 dark, rows from the top.
struct Glyph {
  int code = -1;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  int line = 0;
};

// Parses "glyph CODE [label]" blocks. The result is in file order; the
// reader checks only that each block is well formed (rows of '#' and '.',
// all of one width, codes 0..255 and none twice).
bool parse_font(const std::string &text, const std::string &name, std::vector<Glyph> &out, std::string &err);

// The console's rules for its font: all 256 codes, 5 rows each, 3 columns
// for codes 0-127 and 7 for codes 128-255. On success out is sorted by code.
bool check_console_font(std::vector<Glyph> &glyphs, std::string &err);

// The 256-entry palette; entries not listed in the file stay black.
struct Palette {
  uint8_t rgb[768] = {};
  bool listed[256] = {};
  std::string names[256];
};

bool parse_palette(const std::string &text, const std::string &name, Palette &out, std::string &err);

// A text-art picture. rows holds frames x (height / scale) rows of
// width / scale legend characters; frame k is rows k*(height/scale) onwards.
struct Art {
  int width = 0;
  int height = 0;
  int depth = 0;  // 8 (palette indexes) or 32 (0xAARRGGBB)
  int frames = 1;
  int scale = 1;  // each art character becomes scale x scale pixels
  std::map<char, uint32_t> legend;
  std::vector<std::string> rows;
};

bool parse_art(const std::string &text, const std::string &name, Art &out, std::string &err);

// A finished picture: 8-bit indexes or 32-bit 0xAARRGGBB values, row-major.
struct Picture {
  int width = 0;
  int height = 0;
  int depth = 8;
  std::vector<uint32_t> pixels;
};

// A legend override of the slot list: character and value text (a decimal
// index for 8-bit art, eight hex digits for 32-bit art).
using Override = std::pair<char, std::string>;

// Renders one frame, with the overrides replacing legend entries that exist.
bool render_art(const Art &art, int frame, const std::vector<Override> &overrides, Picture &out,
                std::string &err);

enum class SlotKind { filler, palette, bitmap, text };

// One slot of the system graphics pod. source is the path of the source file
// (joined to the folder of the slot list); frame is the art frame to render.
struct Slot {
  int index = 0;
  SlotKind kind = SlotKind::filler;
  std::string source;
  int frame = 0;
  std::vector<Override> overrides;
  int line = 0;
};

// Parses the slot list; ranges "A-B" expand to one slot per index (a bitmap
// range takes frames 0, 1, ... of its art). Indexes must run 0, 1, 2, ...
// without gaps, because pod readers number items by their position.
bool parse_slots(const std::string &text, const std::string &name, const std::string &base_dir,
                 std::vector<Slot> &out, std::string &err);

enum class ItemKind { cart, gfx, font };

// One item of data.pod: what builds it, from which source, and the 64-byte
// name the file item carries.
struct PodItem {
  int index = 0;
  ItemKind kind = ItemKind::cart;
  std::string source;
  std::string name;
  int line = 0;
};

bool parse_pod_list(const std::string &text, const std::string &name, const std::string &base_dir,
                    std::vector<PodItem> &out, std::string &err);

// Whole-file helpers. read_file refuses a file of more than `most` bytes
// ("PATH: more than MOST bytes", and *past_most set when given): a regular
// file by its size, before reading any of it; anything else once that many
// bytes have come.
bool read_file(const std::string &path, std::string &out, std::string &err, size_t most = SIZE_MAX,
               bool *past_most = nullptr);
bool load_font(const std::string &path, std::vector<Glyph> &out, std::string &err);
bool load_palette(const std::string &path, Palette &out, std::string &err);
bool load_art(const std::string &path, Art &out, std::string &err);
bool load_slots(const std::string &path, std::vector<Slot> &out, std::string &err);
bool load_pod_list(const std::string &path, std::vector<PodItem> &out, std::string &err);

// The picture a bitmap or filler slot stands for (a filler is one 8-bit
// pixel of colour 0).
bool slot_picture(const Slot &slot, Picture &out, std::string &err);

// The bytes a text slot stores: the file without its trailing line breaks,
// followed by one NUL.
bool slot_text(const Slot &slot, std::string &out, std::string &err);

}  // namespace datasrc
