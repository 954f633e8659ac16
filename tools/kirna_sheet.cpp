// kirna-sheet DATA_DIR OUT_DIR: renders the sources of data.pod as pictures
// a person can look at: OUT_DIR/font.png (all 256 glyphs on a grid, then
// sample lines), OUT_DIR/palette.png (the 32 console colours) and
// OUT_DIR/gfx.png (every picture of the system graphics slot list).
// Exit status 0 when all three are written, 2 with the usage for a command
// line of another shape, 1 with a message otherwise. A
// sheet whose name is one of the sources read (through a link too) is
// refused before anything is written; each sheet is written whole or not at
// all (tools/out_file.h).
#include <lodepng.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/str.h"
#include "tools/datasrc.h"
#include "tools/out_file.h"

namespace {

// Pixels lie row by row, so (x, y) is px[y * w + x]. The constructor sizes px to w * h, and put
// and save rely on that size staying as it is.
struct Canvas {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0xRRGGBB

  Canvas(int width, int height, uint32_t fill)
      : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}

  // Clips: a pixel outside the canvas is dropped. Without the test on x, text running past the
  // right edge would reappear at the left of the next row.
  void put(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = c;
  }
  void rect(int x, int y, int rw, int rh, uint32_t c) {
    for (int j = 0; j < rh; j++)
      for (int i = 0; i < rw; i++) put(x + i, y + j, c);
  }
  // Splits each pixel into four bytes with full opacity, so 0x15131c becomes 15 13 1c ff. The PNG
  // is encoded in memory first, so an encoder error returns before anything is written to path.
  // Both failures print their own message here; callers need only pass on the false.
  bool save(const std::string &path) const {
    std::vector<unsigned char> rgba;
    rgba.reserve(px.size() * 4);
    for (uint32_t c : px) {
      rgba.push_back(static_cast<unsigned char>(c >> 16));
      rgba.push_back(static_cast<unsigned char>(c >> 8));
      rgba.push_back(static_cast<unsigned char>(c));
      rgba.push_back(255);
    }
    std::vector<unsigned char> png;
    unsigned e = lodepng::encode(png, rgba, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (e) {
      std::fprintf(stderr, "kirna-sheet: %s: %s\n", brel_shown(path).c_str(), lodepng_error_text(e));
      return false;
    }
    if (const std::string why = out_file::write(path, png.data(), png.size()); !why.empty()) {
      std::fprintf(stderr, "kirna-sheet: cannot write %s: %s\n", brel_shown(path).c_str(),
                   brel_shown(why).c_str());
      return false;
    }
    return true;
  }
};

// Draws a glyph with each font pixel as a scale x scale block.
void draw_glyph(Canvas &c, const datasrc::Glyph &g, int x, int y, int scale, uint32_t colour) {
  // Only set bits are painted, so whatever was drawn under the glyph shows through its gaps.
  for (int j = 0; j < g.height; j++)
    for (int i = 0; i < g.width; i++)
      if (g.bits[static_cast<size_t>(j) * g.width + i])
        c.rect(x + i * scale, y + j * scale, scale, scale, colour);
}

// Draws text the way the console prints it: 4 pixels per narrow glyph, 8 per
// wide one, 6 per line. Returns the x after the text.
int draw_text(Canvas &c, const std::vector<datasrc::Glyph> &font, const std::string &s, int x, int y,
              int scale, uint32_t colour) {
  int x0 = x;
  // The unsigned type matters: byte 0x8e must index the font as 142, not as a negative number. The
  // font needs an entry for each byte of s.
  for (unsigned char ch : s) {
    if (ch == '\n') {
      x = x0;
      y += 6 * scale;
      continue;
    }
    const datasrc::Glyph &g = font[ch];
    draw_glyph(c, g, x, y, scale, colour);
    // The advance comes from the glyph's own width plus one blank column: at scale 3 a glyph 3
    // wide moves x by 12, one 7 wide by 24.
    x += (g.width + 1) * scale;
  }
  return x;
}

std::string hex2(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02x", v);
  return b;
}

// Entry i takes three bytes starting at i * 3, in the order red, green, blue. The index is not
// checked here.
uint32_t rgb_of(const datasrc::Palette &p, int i) {
  return (static_cast<uint32_t>(p.rgb[i * 3]) << 16) | (static_cast<uint32_t>(p.rgb[i * 3 + 1]) << 8) |
         p.rgb[i * 3 + 2];
}

// White or black text, whichever stands out on the colour.
uint32_t text_on(uint32_t c) {
  // Weights red 3, green 6 and blue 1, so the sum runs from 0 to 2550 and the threshold is about
  // half. Pure green gives 1530 and gets black text; pure red gives 765 and gets white.
  int lum = static_cast<int>(((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255));
  return lum > 1280 ? 0x000000 : 0xffffff;
}

bool font_sheet(const std::vector<datasrc::Glyph> &font, const std::string &path) {
  const int s = 4;                    // one font pixel
  const int cw = 10 * s, ch = 8 * s;  // one cell
  const int left = 6 * s, top = 8 * s;
  // A hex escape takes in every hex digit that follows it, so each one here is followed by a
  // space, a backslash or the closing quote.
  const char *samples[] = {
      "the quick brown fox jumps over the lazy dog. 0123456789",
      "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG! aAbBcCdDeE",
      "fFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ 0o1il|",
      "x = (a + b) * 2 - c / d; if x >= 10 then print(\"hi\") end",
      "-- #include t[1] {k=v} ~= ^ % & @ $ ? ' ` _ < > ! ; :",
      "press \x8e to jump, \x97 to fire. \x8b\x91\x94\x83 move. \x8f pause",
      "\x80\x81\x82\x84\x85\x86\x87\x88\x89\x8a\x8c\x8d\x90\x92\x93\x95\x96\x98\x99\x10\x11\x12\x13\x14\x15"
      "\x16\x17",
  };
  const int sample_s = 3;
  int w = left + 16 * cw + 2 * s;
  // The sample area is 8 * 18 + 16 = 160 pixels high, enough for the seven lines at 21 pixels
  // each, 147 in all.
  int h = top + 16 * ch + 2 * s + 8 * 6 * sample_s + 4 * s;
  Canvas c(w, h, 0x15131c);
  for (int i = 0; i < 16; i++) {
    draw_text(c, font, std::string(1, "0123456789abcdef"[i]), left + i * cw + 3 * s, s * 2, s, 0x9a96b0);
    draw_text(c, font, hex2(i * 16).substr(0, 1) + "0", s, top + i * ch + s, s - 2, 0x9a96b0);
  }
  for (int code = 0; code < 256; code++) {
    const datasrc::Glyph &g = font[static_cast<size_t>(code)];
    // The high hex digit picks the row and the low one the column: code 0x41 is in row 4, column
    // 1, at x = 24 + 40 = 64 and y = 32 + 128 = 160.
    int x = left + (code % 16) * cw, y = top + (code / 16) * ch;
    c.rect(x, y, cw - s, ch - s, ((code / 16 + code % 16) & 1) ? 0x2a2738 : 0x24212f);
    // The glyph's advance box (glyph plus one column and one row of spacing).
    c.rect(x + s, y + s, (g.width + 1) * s, (g.height + 1) * s, 0x3a3650);
    draw_glyph(c, g, x + s, y + s, s, 0xf4f1ea);
  }
  int y = top + 16 * ch + 2 * s;
  for (const char *line : samples) {
    draw_text(c, font, line, s, y, sample_s, 0xf4f1ea);
    // One font row more than the 6 draw_text uses for a newline, to keep the samples apart.
    y += 7 * sample_s;
  }
  return c.save(path);
}

bool palette_sheet(const datasrc::Palette &pal, const std::vector<datasrc::Glyph> &font,
                   const std::string &path) {
  const int sw = 96, sh = 72, gap = 6;
  Canvas c(8 * (sw + gap) + gap, 4 * (sh + gap) + gap, 0x202020);
  for (int k = 0; k < 32; k++) {
    // The upper two rows show entries 0 to 15 and the lower two 128 to 143: k = 16 gives 128, k =
    // 31 gives 143.
    int index = k < 16 ? k : 128 + k - 16;
    int x = gap + (k % 8) * (sw + gap), y = gap + (k / 8) * (sh + gap);
    uint32_t col = rgb_of(pal, index);
    c.rect(x, y, sw, sh, col);
    draw_text(c, font, std::to_string(index), x + 4, y + 4, 3, text_on(col));
    std::string name = pal.names[index];
    // Eleven narrow glyphs at scale 2 take 88 pixels, which with the inset of 4 stay inside the
    // 96-pixel swatch.
    if (name.size() > 11) name = name.substr(0, 11);
    draw_text(c, font, name, x + 4, y + sh - 20, 2, text_on(col));
  }
  return c.save(path);
}

// Works in two passes, since the canvas height is known only once every picture has been placed.
// The first decodes the bitmaps and sets them in rows from left to right; the second draws them.
bool gfx_sheet(const std::vector<datasrc::Slot> &slots, const datasrc::Palette &pal,
               const std::vector<datasrc::Glyph> &font, const std::string &path, std::string &err) {
  struct Placed {
    int index, x, y, scale;
    datasrc::Picture pic;
  };
  const int width = 1400, pad = 10;
  std::vector<Placed> placed;
  int x = pad, y = pad, row_h = 0;
  for (const datasrc::Slot &s : slots) {
    if (s.kind != datasrc::SlotKind::bitmap) continue;
    Placed p;
    p.index = s.index;
    if (!datasrc::slot_picture(s, p.pic, err)) return false;
    // Small pictures are enlarged more: a width of 24 becomes 96 pixels, 64 becomes 192, 100
    // becomes 200, and anything wider keeps its size.
    p.scale = p.pic.width <= 24 ? 4 : p.pic.width <= 64 ? 3 : p.pic.width <= 100 ? 2 : 1;
    if (p.pic.width > 140) p.scale = 1;
    // The minimum width of 40 leaves room for the slot number above a tiny picture; the extra 16
    // rows hold that number and a little space.
    int bw = std::max(p.pic.width * p.scale, 40), bh = p.pic.height * p.scale + 16;
    // Starts a new row when the picture and its right margin would not fit: 96 pixels wide at x =
    // 1294 ends at exactly 1400 and stays, at 1295 it wraps.
    if (x + bw + pad > width) {
      x = pad;
      y += row_h + pad;
      row_h = 0;
    }
    p.x = x;
    p.y = y;
    x += bw + pad;
    row_h = std::max(row_h, bh);
    placed.push_back(std::move(p));
  }
  // y is still the top of the last row, so that row's height is added here. With no bitmap slots
  // this gives a blank sheet 20 pixels high.
  Canvas c(width, y + row_h + pad, 0x181820);
  for (const Placed &p : placed) {
    draw_text(c, font, std::to_string(p.index), p.x, p.y, 2, 0xc0c0d0);
    int oy = p.y + 14;
    for (int j = 0; j < p.pic.height; j++)
      for (int i = 0; i < p.pic.width; i++) {
        uint32_t v = p.pic.pixels[static_cast<size_t>(j) * p.pic.width + i];
        // Transparent pixels show a checker so the outline of a sprite is clear.
        uint32_t checker = (((i * p.scale / 4) + (j * p.scale / 4)) & 1) ? 0x606070 : 0x505060;
        uint32_t col;
        // At depth 8 a pixel is a palette index, with 0 as transparent. At other depths it carries
        // its alpha in the top byte and its colour below.
        if (p.pic.depth == 8) col = v == 0 ? checker : rgb_of(pal, static_cast<int>(v & 255));
        else {
          uint32_t a = v >> 24;
          // Blends one channel over the checker in proportion to alpha: 255 over 96 at alpha 128
          // gives 44832 / 255 = 175. The result never exceeds 255, so the three shifted channels
          // can be joined with | without overlapping.
          auto mix = [&](int sh) {
            return ((((v >> sh) & 255) * a + ((checker >> sh) & 255) * (255 - a)) / 255) << sh;
          };
          col = mix(16) | mix(8) | mix(0);
        }
        c.rect(p.x + i * p.scale, oy + j * p.scale, p.scale, p.scale, col);
      }
  }
  return c.save(path);
}

}  // namespace

static int run_tool(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kirna-sheet DATA_DIR OUT_DIR\n");
    return 2;
  }
  std::string data = argv[1], out = argv[2], err;
  std::vector<datasrc::Glyph> font;
  datasrc::Palette pal;
  std::vector<datasrc::Slot> slots;
  // The || chain stops at the first failure, so err holds that loader's reason.
  if (!datasrc::load_font(data + "/font.txt", font, err) || !datasrc::check_console_font(font, err) ||
      !datasrc::load_palette(data + "/palette.txt", pal, err) ||
      !datasrc::load_slots(data + "/gfx/slots.txt", slots, err)) {
    std::fprintf(stderr, "kirna-sheet: %s\n", brel_shown(err).c_str());
    return 1;
  }
  std::vector<std::string> inputs = {data + "/font.txt", data + "/palette.txt", data + "/gfx/slots.txt"};
  // The slot list names further source files, so this check can only come after the list is
  // loaded.
  for (const datasrc::Slot &slot : slots) inputs.push_back(slot.source);
  for (const char *sheet : {"/font.png", "/palette.png", "/gfx.png"}) {
    if (const std::string input = out_file::input_named_by(out + sheet, inputs); !input.empty()) {
      std::fprintf(stderr, "kirna-sheet: %s\n",
                   brel_shown(out_file::refusal(out + sheet, "the source", input)).c_str());
      return 1;
    }
  }
  // The && stops at the first sheet that fails, and sheets already written stay. These two report
  // through Canvas::save, so nothing more is printed for them.
  bool ok = font_sheet(font, out + "/font.png") && palette_sheet(pal, font, out + "/palette.png");
  if (ok && !gfx_sheet(slots, pal, font, out + "/gfx.png", err)) {
    // err is filled when a slot's picture cannot be decoded. A failed save has already printed its
    // message and leaves err empty.
    if (!err.empty()) std::fprintf(stderr, "kirna-sheet: %s\n", brel_shown(err).c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
  return brel_stdout_status("kirna-sheet", run_tool(argc, argv));
}
