// kirna-bbs cart IN.kn OUT.kn.png PALETTE.txt: writes the text cart IN as a
// PNG cart, as the online cart library serves it (fixtures of the library's
// tests). The label is drawn in the colours of the palette source (the
// console's data/palette.txt).
//
// Exit status 0 on success; 1 with a message on standard error when the cart
// or the palette cannot be read, or OUT is one of them (through a link too),
// or OUT cannot be written (it is written whole or not at all:
// tools/out_file.h); 2 with the usage for a command line of another shape.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/str.h"
#include "engine/video.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/image.h"
#include "tools/datasrc.h"
#include "tools/out_file.h"

namespace {

int fail(const std::string &message) {
  std::fprintf(stderr, "kirna-bbs: %s\n", brel_shown(message).c_str());
  return 1;
}

int cart(const std::string &in, const std::string &out, const std::string &palette_file) {
  const std::string input = out_file::input_named_by(out, {in, palette_file});
  if (!input.empty()) return fail(out_file::refusal(out, input == in ? "the cart" : "the palette", input));
  datasrc::Palette source;
  std::string error;
  if (!datasrc::load_palette(palette_file, source, error)) return fail(error);
  // The writer draws the label through the current palette.
  cpalette palette;
  std::memcpy(palette.rgb, source.rgb, sizeof palette.rgb);
  brel_palette = &palette;
  kirna_cart *c = brel_load_kirna_cart(in.c_str());
  if (!c)
    return fail("cannot read the cart " + in + ": " +
                cart_refusal(in.c_str(), "not a text cart: its first line is no cart header"));
  std::vector<uint8_t> image(CART_IMAGE_SIZE);
  uint8_t *png = nullptr;
  int32_t length = 0;
  int status = 0;
  if (save_kirna_cart_32k(c, image.data()) != 0 ||
      encode_kirna_cart_png(c, image.data(), &png, &length) != 0) {
    status = fail("cannot encode " + in);
  } else if (const std::string why = out_file::write(out, png, size_t(length)); !why.empty()) {
    status = fail("cannot write " + out + ": " + why);
  }
  brel_free(png);
  brel_destroy_kirna_cart(c);
  brel_palette = nullptr;
  return status;
}

}  // namespace

static int run_tool(int argc, char **argv) {
  if (argc == 5 && !std::strcmp(argv[1], "cart")) return cart(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: kirna-bbs cart IN.kn OUT.kn.png PALETTE.txt\n");
  return 2;
}

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
  return brel_stdout_status("kirna-bbs", run_tool(argc, argv));
}
