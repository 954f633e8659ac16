/*
 * Reads the plain text sources of fonts, palettes, art, slot lists and pod lists into records, and
 * renders art into pixels. Each load function reads its file whole under a size limit and passes
 * the text to the parser of its format, with the path as the name that messages carry. The parsers
 * share one line splitter, so comments, blank lines and line numbers work alike in all five
 * formats, and each stops at the first error. Failure is a false return with the reason in err;
 * what out then holds may be partial. Slots keep only a source path, a frame and override strings,
 * and the art behind them is read when slot_picture is called.
 */
#include "tools/datasrc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/disk.h"

namespace datasrc {
namespace {

// One source line with its number; comments ("//" first) and blank lines are
// dropped, trailing blanks and CR removed.
struct Line {
  // Counts from 1 and counts dropped lines too, so that a message points at the line an editor
  // shows.
  int number;
  std::string text;
};

// Leading blanks stay in the text, since the formats with pixel rows take the line as it stands.
// For example "a\n\n// x\n  b \r\n" gives {1, "a"} and {4, "  b"}. The text of a returned line
// holds at least one character that is not a blank.
std::vector<Line> content_lines(const std::string &text) {
  std::vector<Line> out;
  size_t pos = 0;
  int number = 0;
  // Stopping at the size means that a final newline does not add an empty last line.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string s = text.substr(pos, end - pos);
    pos = end + 1;
    number++;
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    // Only a "//" that starts the line makes a comment; a later one is part of the content. On a
    // line with one character left, compare looks at that character alone and finds no match.
    if (s.compare(first, 2, "//") == 0) continue;
    out.push_back({number, s});
  }
  return out;
}

// A run of blanks or tabs separates words, so no word is empty. A line from content_lines yields
// at least one, which is why the parsers may read w[0] without a check.
std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') i++;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The result is false in every case, so that a parser can set the message and give up in one
// return statement.
bool fail(std::string &err, const std::string &name, int line, const std::string &what) {
  err = name + ":" + std::to_string(line) + ": " + what;
  return false;
}

// Whole decimal number in [lo, hi].
bool parse_int(const std::string &s, long lo, long hi, long &out) {
  // Ten digits fit a 64-bit long. Where long has 32 bits, strtol stops at its maximum, which is
  // still above every upper bound used here, so the range test refuses it.
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The digit test above has already refused the signs and leading blanks that strtol would
  // accept. The value is stored before the range test, so a caller may use it only after a true
  // result.
  out = std::strtol(s.c_str(), nullptr, 10);
  return out >= lo && out <= hi;
}

// Exactly `digits` hexadecimal digits.
bool parse_hex(const std::string &s, size_t digits, uint32_t &out) {
  // A uint32_t holds at most eight digits, the largest count asked for here. A shorter number is
  // refused, not padded.
  if (s.size() != digits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // For "1F" v goes from 0 to 1, then to 1 * 16 + 15 = 31.
    v = v * 16 + static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

// A legend value: a palette index for 8-bit art, 0xAARRGGBB for 32-bit art.
bool parse_legend_value(const std::string &s, int depth, uint32_t &out) {
  // Any depth other than 32 is read as a palette index, so the depth must be known before a value
  // can be parsed.
  if (depth == 32) return parse_hex(s, 8, out);
  long v;
  if (!parse_int(s, 0, 255, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// An absolute name stays as it is; any other is taken from dir. "data" and "a.txt" give
// "data/a.txt", and so do "data/" and "a.txt".
std::string join_path(const std::string &dir, const std::string &file) {
  if (dir.empty() || file.empty() || file[0] == '/') return file;
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

// "data/lists/slots.txt" gives "data/lists". A path without a slash gives an empty string, to
// which join_path adds nothing.
std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "A" or "A-B" with 0 <= A <= B <= 65535.
bool parse_range(const std::string &s, int &a, int &b) {
  // "3-5" gives a = 3 and b = 5, and "7" gives 7 for both. A missing half, as in "-5" or "5-", is
  // an empty string that parse_int refuses, and "5-3" fails on y < x.
  size_t dash = s.find('-');
  long x, y;
  if (dash == std::string::npos) {
    if (!parse_int(s, 0, 65535, x)) return false;
    a = b = static_cast<int>(x);
    return true;
  }
  if (!parse_int(s.substr(0, dash), 0, 65535, x) || !parse_int(s.substr(dash + 1), 0, 65535, y) || y < x)
    return false;
  a = static_cast<int>(x);
  b = static_cast<int>(y);
  return true;
}

}  // namespace

// A glyph line opens a new glyph, and the rows after it belong to that glyph until the next such
// line. The glyphs come out in file order, each code at most once; that all codes are there is
// left to check_console_font.
bool parse_font(const std::string &text, const std::string &name, std::vector<Glyph> &out, std::string &err) {
  out.clear();
  std::set<int> seen;
  for (const Line &l : content_lines(text)) {
    std::vector<std::string> w = split_words(l.text);
    if (w[0] == "glyph") {
      long code;
      if (w.size() < 2 || !parse_int(w[1], 0, 255, code))
        return fail(err, name, l.number, "glyph needs a code 0..255");
      if (!seen.insert(static_cast<int>(code)).second)
        return fail(err, name, l.number, "glyph " + w[1] + " given twice");
      Glyph g;
      g.code = static_cast<int>(code);
      g.line = l.number;
      out.push_back(g);
      continue;
    }
    if (out.empty()) return fail(err, name, l.number, "pixel row before the first glyph line");
    Glyph &g = out.back();
    // The whole line is the row, not its words, so a leading blank or a gap inside it fails the
    // character test below.
    const std::string &row = l.text;
    if (row.find_first_not_of("#.") != std::string::npos)
      return fail(err, name, l.number, "a glyph row holds only '#' and '.'");
    // The first row sets the width while height is still 0; each later row must match it.
    if (g.height > 0 && static_cast<int>(row.size()) != g.width)
      return fail(
          err, name, l.number,
          "row width " + std::to_string(row.size()) + " differs from the glyph's " + std::to_string(g.width));
    g.width = static_cast<int>(row.size());
    g.height++;
    // One entry a pixel, row after row: the rows "#.#" and ".#." give 1 0 1 0 1 0, and the pixel
    // at x, y is bits[y * width + x].
    for (char c : row) g.bits.push_back(c == '#' ? 1 : 0);
  }
  // Whether a glyph has rows is known only once the next glyph or the end is reached, so this is
  // checked last, with the line kept in the glyph for the message.
  for (const Glyph &g : out)
    if (g.height == 0) return fail(err, name, g.line, "glyph " + std::to_string(g.code) + " has no rows");
  return true;
}

// parse_font lets no code outside 0..255 and no code twice through, so 256 of its glyphs are all
// the codes. After the sort, which reorders the caller's vector, the glyph at position i has code
// i.
bool check_console_font(std::vector<Glyph> &glyphs, std::string &err) {
  if (glyphs.size() != 256) {
    err = "the font has " + std::to_string(glyphs.size()) + " glyphs, not 256";
    return false;
  }
  std::sort(glyphs.begin(), glyphs.end(), [](const Glyph &a, const Glyph &b) { return a.code < b.code; });
  for (const Glyph &g : glyphs) {
    // Codes below 128 are 3 pixels wide and the rest 7, so code 65 must be 3x5 and code 200 must
    // be 7x5.
    int want = g.code < 128 ? 3 : 7;
    if (g.width != want || g.height != 5) {
      err = "glyph " + std::to_string(g.code) + " (line " + std::to_string(g.line) + ") is " +
            std::to_string(g.width) + "x" + std::to_string(g.height) + ", not " + std::to_string(want) + "x5";
      return false;
    }
  }
  return true;
}

// Entries may come in any order and leave gaps; listed tells which ones the text gave. "7 FF8000
// dark orange" sets rgb[21..23] to 255, 128, 0 and names[7] to "dark orange".
bool parse_palette(const std::string &text, const std::string &name, Palette &out, std::string &err) {
  out = Palette();
  for (const Line &l : content_lines(text)) {
    std::vector<std::string> w = split_words(l.text);
    long index;
    uint32_t rgb;
    if (w.size() < 2 || !parse_int(w[0], 0, 255, index) || !parse_hex(w[1], 6, rgb))
      return fail(err, name, l.number, "expected: index 0..255, six hex digits RRGGBB, name");
    if (out.listed[index]) return fail(err, name, l.number, "entry " + w[0] + " given twice");
    out.listed[index] = true;
    out.rgb[index * 3] = static_cast<uint8_t>(rgb >> 16);
    out.rgb[index * 3 + 1] = static_cast<uint8_t>(rgb >> 8);
    out.rgb[index * 3 + 2] = static_cast<uint8_t>(rgb);
    std::string label;
    // The words are joined again with a single blank, whatever stood between them in the source.
    for (size_t i = 2; i < w.size(); i++) label += (i > 2 ? " " : "") + w[i];
    out.names[index] = label;
  }
  return true;
}

// Settings come first, then a pixels line, after which every line is a row. The order matters
// where one setting needs another: depth before legend, because it decides how a value is read,
// and size and depth before pixels.
bool parse_art(const std::string &text, const std::string &name, Art &out, std::string &err) {
  out = Art();
  bool in_pixels = false;
  int pixels_line = 0;
  for (const Line &l : content_lines(text)) {
    if (in_pixels) {
      out.rows.push_back(l.text);
      if (static_cast<int>(out.rows.size()) == 1) pixels_line = l.number;
      // The size counts finished pixels while a row holds one character a cell: width 64 at scale
      // 4 needs 16 characters. The division is exact because the pixels line was refused
      // otherwise.
      int cols = out.width / out.scale;
      if (static_cast<int>(l.text.size()) != cols)
        return fail(
            err, name, l.number,
            "row of " + std::to_string(l.text.size()) + " characters, expected " + std::to_string(cols));
      for (char c : l.text)
        if (!out.legend.count(c))
          return fail(err, name, l.number, std::string("character '") + c + "' is not in the legend");
      continue;
    }
    std::vector<std::string> w = split_words(l.text);
    long a, b;
    if (w[0] == "size") {
      if (w.size() != 3 || !parse_int(w[1], 1, 4096, a) || !parse_int(w[2], 1, 4096, b))
        return fail(err, name, l.number, "size needs width and height, 1..4096");
      out.width = static_cast<int>(a);
      out.height = static_cast<int>(b);
    } else if (w[0] == "depth") {
      if (w.size() != 2 || (w[1] != "8" && w[1] != "32"))
        return fail(err, name, l.number, "depth is 8 or 32");
      out.depth = w[1] == "8" ? 8 : 32;
    } else if (w[0] == "frames") {
      if (w.size() != 2 || !parse_int(w[1], 1, 256, a))
        return fail(err, name, l.number, "frames needs 1..256");
      out.frames = static_cast<int>(a);
    } else if (w[0] == "scale") {
      if (w.size() != 2 || !parse_int(w[1], 1, 64, a)) return fail(err, name, l.number, "scale needs 1..64");
      out.scale = static_cast<int>(a);
    } else if (w[0] == "legend") {
      // The legend character is the first character after "legend ".
      if (out.depth == 0) return fail(err, name, l.number, "depth must come before the legend");
      // Taken by position in the line, so the character may be '#' or a letter alike. For "legend
      // # 12" rest is " # 12", c is 1, and the words from c + 1 on start with "12". A blank can't
      // be a legend character, as the search skips it.
      std::string rest = l.text.substr(l.text.find("legend") + 6);
      size_t c = rest.find_first_not_of(" \t");
      if (c == std::string::npos || c + 1 >= rest.size() || (rest[c + 1] != ' ' && rest[c + 1] != '\t'))
        return fail(err, name, l.number, "legend needs one character and a value");
      std::vector<std::string> v = split_words(rest.substr(c + 1));
      uint32_t value;
      if (v.empty() || !parse_legend_value(v[0], out.depth, value))
        return fail(err, name, l.number,
                    out.depth == 32 ? "a 32-bit legend value is AARRGGBB (8 hex digits)"
                                    : "an 8-bit legend value is 0..255");
      // A row that began with two of them would be dropped by content_lines and never be counted
      // as a row.
      if (rest[c] == '/')
        return fail(err, name, l.number, "'/' cannot be a legend character (it starts comments)");
      if (out.legend.count(rest[c]))
        return fail(err, name, l.number, std::string("legend '") + rest[c] + "' given twice");
      out.legend[rest[c]] = value;
    } else if (w[0] == "pixels") {
      // Zero stands for "not given yet": a size line can't set it, as its lower bound is 1.
      if (out.width == 0 || out.depth == 0)
        return fail(err, name, l.number, "size and depth must come before pixels");
      if (out.width % out.scale || out.height % out.scale)
        return fail(err, name, l.number, "the size is not a multiple of the scale");
      in_pixels = true;
    } else {
      return fail(err, name, l.number, "unknown line '" + w[0] + "'");
    }
  }
  if (!in_pixels) return fail(err, name, 0, "no pixels section");
  // The frames stand one below the other in the rows. Two frames of height 32 at scale 4 need 2 *
  // 8 = 16 rows.
  size_t want = static_cast<size_t>(out.frames) * static_cast<size_t>(out.height / out.scale);
  if (out.rows.size() != want)
    return fail(err, name, pixels_line,
                std::to_string(out.rows.size()) + " pixel rows, expected " + std::to_string(want) + " (" +
                    std::to_string(out.frames) + " frame(s) of " + std::to_string(out.height / out.scale) +
                    ")");
  return true;
}

// Expects art that parse_art accepted: the row count then fits the frames, and each character of a
// row is in the legend, without which legend.at would throw. Each character becomes a square of
// scale by scale pixels.
bool render_art(const Art &art, int frame, const std::vector<Override> &overrides, Picture &out,
                std::string &err) {
  if (frame < 0 || frame >= art.frames) {
    err = "frame " + std::to_string(frame) + " is outside the art's " + std::to_string(art.frames) +
          " frame(s)";
    return false;
  }
  // The overrides change a copy, so the same art can be rendered again with others. When one
  // character is overridden twice, the last value counts.
  std::map<char, uint32_t> legend = art.legend;
  for (const Override &o : overrides) {
    uint32_t v;
    if (!legend.count(o.first)) {
      err = std::string("override of '") + o.first + "', which is not in the legend";
      return false;
    }
    if (!parse_legend_value(o.second, art.depth, v)) {
      err = std::string("bad override value '") + o.second + "' for '" + o.first + "'";
      return false;
    }
    legend[o.first] = v;
  }
  out.width = art.width;
  out.height = art.height;
  out.depth = art.depth;
  out.pixels.assign(static_cast<size_t>(art.width) * art.height, 0);
  int rows_per_frame = art.height / art.scale;
  for (int y = 0; y < art.height; y++) {
    const std::string &row = art.rows[static_cast<size_t>(frame * rows_per_frame + y / art.scale)];
    for (int x = 0; x < art.width; x++)
      out.pixels[static_cast<size_t>(y) * art.width + x] = legend.at(row[static_cast<size_t>(x / art.scale)]);
  }
  return true;
}

// Each line covers one index or a range and becomes one record for each index. "4-6 bitmap a.txt"
// gives slots 4, 5 and 6 with frames 0, 1 and 2 of the same art.
bool parse_slots(const std::string &text, const std::string &name, const std::string &base_dir,
                 std::vector<Slot> &out, std::string &err) {
  out.clear();
  for (const Line &l : content_lines(text)) {
    std::vector<std::string> w = split_words(l.text);
    int a, b;
    if (!parse_range(w[0], a, b)) return fail(err, name, l.number, "expected an index or a range A-B");
    // The lines must follow on without gap or overlap from 0, so a slot's index is also its
    // position in out.
    if (a != static_cast<int>(out.size()))
      return fail(
          err, name, l.number,
          "index " + std::to_string(a) + " out of order: the next slot is " + std::to_string(out.size()));
    if (w.size() < 2) return fail(err, name, l.number, "missing kind");
    Slot s;
    s.line = l.number;
    if (w[1] == "filler") {
      if (w.size() != 2) return fail(err, name, l.number, "a filler takes no source");
      s.kind = SlotKind::filler;
    } else if (w[1] == "palette" || w[1] == "text" || w[1] == "bitmap") {
      s.kind = w[1] == "palette" ? SlotKind::palette : w[1] == "text" ? SlotKind::text : SlotKind::bitmap;
      if (w.size() < 3) return fail(err, name, l.number, "missing source file");
      s.source = join_path(base_dir, w[2]);
      if (s.kind != SlotKind::bitmap && (w.size() != 3 || a != b))
        return fail(err, name, l.number, "a " + w[1] + " slot is one index with one source");
      for (size_t i = 3; i < w.size(); i++) {
        // "#=12" gives the character '#' and the value "12"; "#=" is too short. The value itself
        // is checked in render_art, as its form depends on the depth of the art, which isn't read
        // here.
        if (w[i].size() < 3 || w[i][1] != '=')
          return fail(err, name, l.number, "an override is written c=value");
        s.overrides.push_back({w[i][0], w[i].substr(2)});
      }
    } else {
      return fail(err, name, l.number, "unknown kind '" + w[1] + "'");
    }
    for (int i = a; i <= b; i++) {
      s.index = i;
      s.frame = s.kind == SlotKind::bitmap ? i - a : 0;
      out.push_back(s);
    }
  }
  return true;
}

// As with slots, the indices must run from 0 without a gap, so an item's index is its position in
// out. A line has exactly four words, so neither a source nor a name can hold a blank.
bool parse_pod_list(const std::string &text, const std::string &name, const std::string &base_dir,
                    std::vector<PodItem> &out, std::string &err) {
  out.clear();
  for (const Line &l : content_lines(text)) {
    std::vector<std::string> w = split_words(l.text);
    long index;
    if (w.size() != 4 || !parse_int(w[0], 0, 65535, index))
      return fail(err, name, l.number, "expected: index kind source name");
    if (index != static_cast<long>(out.size()))
      return fail(err, name, l.number,
                  "item " + w[0] + " out of order: the next item is " + std::to_string(out.size()));
    PodItem it;
    it.index = static_cast<int>(index);
    it.line = l.number;
    if (w[1] == "cart") it.kind = ItemKind::cart;
    else if (w[1] == "gfx") it.kind = ItemKind::gfx;
    else if (w[1] == "font") it.kind = ItemKind::font;
    else return fail(err, name, l.number, "unknown kind '" + w[1] + "'");
    it.source = join_path(base_dir, w[2]);
    if (w[3].size() > 63) return fail(err, name, l.number, "item names hold at most 63 characters");
    it.name = w[3];
    out.push_back(it);
  }
  return true;
}

// Accepts a file of exactly most bytes and refuses a longer one. past_most may be null; when
// given, it tells a refusal for length from every other failure.
bool read_file(const std::string &path, std::string &out, std::string &err, size_t most, bool *past_most) {
  out.clear();
  if (past_most) *past_most = false;
  // A standard descriptor closed at start holds /dev/null: no file at all.
  if (brel_names_held_descriptor(path.c_str())) {
    err = path + ": " + std::strerror(EBADF);
    return false;
  }
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    err = path + ": " + std::strerror(errno);
    return false;
  }
  const std::string too_long = path + ": more than " + std::to_string(most) + " bytes";
  struct stat st;
  // Spares reading a regular file already known to be too long. Pipes and devices skip this test,
  // and a file may grow after it, so the loop below keeps its own count.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > most) {
    std::fclose(f);
    err = too_long;
    if (past_most) *past_most = true;
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Comparing with the room left avoids a sum that could overflow, and the difference can't go
    // below zero because out never grows past most. With most at 100000, a first block of 65536
    // leaves 34464, so a second full block is refused.
    if (n > most - out.size()) {
      std::fclose(f);
      out.clear();
      err = too_long;
      if (past_most) *past_most = true;
      return false;
    }
    out.append(buf, n);
  }
  // A folder opens, and its read fails with the reason.
  const int bad = std::ferror(f) ? errno : 0;
  // The read error was saved before this call, since fclose may change errno.
  std::fclose(f);
  if (bad) {
    err = path + ": " + std::strerror(bad);
    return false;
  }
  return true;
}

// The most a source is read of: a device or a file grown without end is
// refused, not read until memory runs out. Each is far above what its
// format can use: 256 glyphs, 256 palette entries, slot and item lists of
// a line an entry, a title text; art up to 4,096 x 4,096 characters a frame
// (16 MiB) in a few frames.
constexpr size_t TEXT_SOURCE_MOST = size_t(1) << 20;
constexpr size_t ART_SOURCE_MOST = size_t(64) << 20;

// The && skips the parser when reading fails, so err keeps the reason from read_file.
bool load_font(const std::string &path, std::vector<Glyph> &out, std::string &err) {
  std::string text;
  return read_file(path, text, err, TEXT_SOURCE_MOST) && parse_font(text, path, out, err);
}

bool load_palette(const std::string &path, Palette &out, std::string &err) {
  std::string text;
  return read_file(path, text, err, TEXT_SOURCE_MOST) && parse_palette(text, path, out, err);
}

bool load_art(const std::string &path, Art &out, std::string &err) {
  std::string text;
  return read_file(path, text, err, ART_SOURCE_MOST) && parse_art(text, path, out, err);
}

// Passing the list's own folder makes relative sources count from there, not from the directory
// the program was started in.
bool load_slots(const std::string &path, std::vector<Slot> &out, std::string &err) {
  std::string text;
  return read_file(path, text, err, TEXT_SOURCE_MOST) && parse_slots(text, path, dir_of(path), out, err);
}

bool load_pod_list(const std::string &path, std::vector<PodItem> &out, std::string &err) {
  std::string text;
  return read_file(path, text, err, TEXT_SOURCE_MOST) && parse_pod_list(text, path, dir_of(path), out, err);
}

// A filler becomes a single 8-bit pixel of index 0 and needs no file. For a bitmap the art is
// loaded and parsed on every call, so the slots of one range each read the same source again.
bool slot_picture(const Slot &slot, Picture &out, std::string &err) {
  if (slot.kind == SlotKind::filler) {
    out.width = out.height = 1;
    out.depth = 8;
    out.pixels.assign(1, 0);
    return true;
  }
  if (slot.kind != SlotKind::bitmap) {
    err = "slot " + std::to_string(slot.index) + " is not a picture";
    return false;
  }
  Art art;
  if (!load_art(slot.source, art, err)) return false;
  if (!render_art(art, slot.frame, slot.overrides, out, err)) {
    // The messages of render_art name no file, so the source and slot are put in front here; those
    // of load_art already carry the path.
    err = slot.source + ": slot " + std::to_string(slot.index) + ": " + err;
    return false;
  }
  return true;
}

// Line ends at the end of the file are dropped and one NUL is added, which counts in the size: a
// file holding "Title\n" gives 6 bytes.
bool slot_text(const Slot &slot, std::string &out, std::string &err) {
  if (!read_file(slot.source, out, err, TEXT_SOURCE_MOST)) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Tested before the terminator is added, so that the only NUL in the result is its last byte.
  if (out.find('\0') != std::string::npos) {
    err = slot.source + ": a text slot holds no NUL byte";
    return false;
  }
  out.push_back('\0');
  return true;
}

}  // namespace datasrc
