// Cart images and compressed code: the bytes as a 32 KiB cart image (cut or
// padded with zeros), as the hexadecimal and web-page forms of an image, and
// as a code block given to both decoders with every
// output size class. A text that decodes is compressed again, and the block
// the compressor makes must decode to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/disk.h"
#include "storage/cart.h"
#include "storage/compress.h"
#include "storage/disk.h"

namespace {

// The compressor's round trip for one decoded text.
void check_round_trip(const char *text, int length) {
  std::vector<uint8_t> block(COMPRESS_OUT_SIZE);
  const int n = compress_mini(text, block.data(), length, COMPRESS_OUT_SIZE);
  if (n < 0) std::abort();
  if (n == length) return;  // kept as plain text: no block was made
  std::vector<char> back(DECOMPRESS_SIZE + 1);
  if (decompress_mini(block.data(), n, back.data(), DECOMPRESS_SIZE) != length) std::abort();
  if (std::memcmp(back.data(), text, size_t(length)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 2 * CART_IMAGE_SIZE) return 0;
  std::vector<uint8_t> image(CART_IMAGE_SIZE);
  std::memcpy(image.data(), data, std::min(size, size_t(CART_IMAGE_SIZE)));
  kirna_cart *cart = brel_create_kirna_cart();
  if (cart) {
    load_kirna_cart_32k(cart, image.data());
    // What was read is written as an image again.
    std::vector<uint8_t> again(CART_IMAGE_SIZE);
    save_kirna_cart_32k(cart, again.data());
    brel_destroy_kirna_cart(cart);
  }

  // The bytes as a ROM in hexadecimal text and as a web page's cart array,
  // files of the virtual disk.
  struct {
    const char *name;
    kirna_cart *(*load)(const char *path);
  } const forms[] = {{"fuzz_input.hex", load_kirna_cart_hex}, {"fuzz_input.js", load_kirna_cart_js}};
  for (const auto &form : forms) {
    cbuffer *file = brel_fopen_vdisk(form.name, "w");
    if (!file) continue;
    brel_fwrite(data, 1, int32_t(size), file);
    brel_destroy_kirna_cart(form.load(form.name));
  }

  // The bytes as a block, each decoder with a small and the full output size.
  const int block_size = int(std::min(size, size_t(CODE_AREA_SIZE)));
  std::vector<uint8_t> block(data, data + block_size);
  block.resize(std::max(block_size, 4));  // the header test reads 4 bytes
  std::vector<char> out(DECOMPRESS_SIZE + 1);
  for (int out_size : {16, DECOMPRESS_SIZE}) {
    wox_decompress(block.data(), block_size, out.data(), out_size);
    const int n = decompress_mini(block.data(), block_size, out.data(), out_size);
    if (out_size == DECOMPRESS_SIZE && n > 0 && n <= 4096 && int(std::strlen(out.data())) == n)
      check_round_trip(out.data(), n);
  }
  return 0;
}
