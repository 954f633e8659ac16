// kirna-bbs: fixtures of the online cart library for the tests.
//
//   kirna-bbs listing DATA_DIR OUT.png SPEC
//       Writes a listing picture (1024 x 544, 32 cells of 128 x 136) from the
//       text file SPEC: one cell per line, in order, as
//           id id2 catsub|title|author|lid|mid|colour
//       where colour (a palette index of DATA_DIR/palette.txt, 0-15 or
//       128-143) fills the cell's label. Empty lines and lines starting with
//       '#' are skipped; cells without a line stay empty (id 0). A text field
//       holds at most 128 characters.
//   kirna-bbs cart IN.kn OUT.kn.png
//       Writes the text cart IN as a PNG cart.
//
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include <lodepng.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/image.h"
#include "tools/datasrc.h"

namespace {

constexpr unsigned WIDTH = 1024, HEIGHT = 544;

int fail(const std::string &message) {
  std::fprintf(stderr, "kirna-bbs: %s\n", message.c_str());
  return 1;
}

std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// One text row: a character per pixel in the green byte.
void put_text(std::vector<uint8_t> &rgba, unsigned x0, unsigned y, const std::string &text) {
  for (size_t i = 0; i < text.size() && i < 128; i++) {
    uint8_t *p = &rgba[(size_t(y) * WIDTH + x0 + i) * 4];
    p[0] = 0;
    p[1] = uint8_t(text[i]);
    p[2] = 0;
    p[3] = 255;
  }
}

int listing(const std::string &data_dir, const std::string &out, const std::string &spec_path) {
  std::ifstream palette_file(data_dir + "/palette.txt");
  std::stringstream palette_text;
  palette_text << palette_file.rdbuf();
  datasrc::Palette palette;
  std::string err;
  if (!datasrc::parse_palette(palette_text.str(), "palette.txt", palette, err)) return fail(err);
  std::ifstream spec(spec_path);
  if (!spec) return fail("cannot read " + spec_path);
  std::vector<uint8_t> rgba(size_t(WIDTH) * HEIGHT * 4, 0);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  std::string line;
  unsigned cell = 0;
  while (std::getline(spec, line) && cell < 32) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split(line, '|');
    f.resize(6);
    const unsigned x0 = 128 * (cell % 8), y0 = 136 * (cell / 8);
    const int colour = std::atoi(f[5].c_str()) & 255;
    for (unsigned y = 0; y < 128; y++)
      for (unsigned x = 0; x < 128; x++) {
        uint8_t *p = &rgba[(size_t(y0 + y) * WIDTH + x0 + x) * 4];
        std::memcpy(p, &palette.rgb[colour * 3], 3);
      }
    for (int i = 0; i < 5; i++) put_text(rgba, x0, y0 + 128 + unsigned(i), f[size_t(i)]);
    cell++;
  }
  const unsigned e = lodepng::encode(out, rgba, WIDTH, HEIGHT);
  return e ? fail(out + ": " + lodepng_error_text(e)) : 0;
}

int cart(const std::string &in, const std::string &out) {
  kirna_cart *c = brel_load_kirna_cart(in.c_str());
  if (!c) return fail("cannot read the cart " + in);
  std::vector<uint8_t> image(CART_IMAGE_SIZE);
  uint8_t *png = nullptr;
  int32_t length = 0;
  int status = 0;
  if (save_kirna_cart_32k(c, image.data()) != 0 ||
      encode_kirna_cart_png(c, image.data(), &png, &length) != 0) {
    status = fail("cannot encode " + in);
  } else {
    FILE *f = std::fopen(out.c_str(), "wb");
    if (!f || std::fwrite(png, 1, size_t(length), f) != size_t(length)) status = fail("cannot write " + out);
    if (f && std::fclose(f) != 0) status = fail("cannot write " + out);
  }
  brel_free(png);
  brel_destroy_kirna_cart(c);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string usage =
      "usage: kirna-bbs listing DATA_DIR OUT.png SPEC | kirna-bbs cart IN.kn OUT.kn.png";
  if (argc == 5 && !std::strcmp(argv[1], "listing")) return listing(argv[2], argv[3], argv[4]);
  if (argc == 4 && !std::strcmp(argv[1], "cart")) return cart(argv[2], argv[3]);
  return fail(usage);
}
