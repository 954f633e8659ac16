// kirna-bbs cart IN.kn OUT.kn.png PALETTE.txt: writes the text cart IN as a
// PNG cart, as the online cart library serves it (fixtures of the library's
// tests). The label is drawn in the colours of the palette source (the
// console's data/palette.txt).
//
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/video.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/image.h"
#include "tools/datasrc.h"

namespace {

int fail(const std::string &message) {
  std::fprintf(stderr, "kirna-bbs: %s\n", message.c_str());
  return 1;
}

int cart(const std::string &in, const std::string &out, const std::string &palette_file) {
  datasrc::Palette source;
  std::string error;
  if (!datasrc::load_palette(palette_file, source, error)) return fail(error);
  // The writer draws the label through the current palette.
  cpalette palette;
  std::memcpy(palette.rgb, source.rgb, sizeof palette.rgb);
  brel_palette = &palette;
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
  brel_palette = nullptr;
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && !std::strcmp(argv[1], "cart")) return cart(argv[2], argv[3], argv[4]);
  return fail("usage: kirna-bbs cart IN.kn OUT.kn.png PALETTE.txt");
}
