// PNG carts: the bytes as a PNG cart file. A cart that reads is written as a
// PNG cart again, and that file must read back to the same code and ROM bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gfx.h"
#include "engine/mem.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/image.h"

namespace {

bool same_rom(kirna_cart *a, kirna_cart *b) {
  for (int32_t address = 0; address < CART_ROM_SIZE; address++)
    if (cart_peek(a, address) != cart_peek(b, address)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > size_t(PNG_CART_FILE_MAX)) return 0;
  cbitmap *label = nullptr;
  kirna_cart *cart = read_kirna_cart_png(data, int32_t(size), &label);
  if (!cart) return 0;
  cart->label = label;
  std::vector<uint8_t> image(CART_IMAGE_SIZE);
  uint8_t *png = nullptr;
  int32_t length = 0;
  // Code that decoded from a block may compress into more than the code
  // area; such a cart is not written again.
  if (save_kirna_cart_32k(cart, image.data()) == 0) {
    if (encode_kirna_cart_png(cart, image.data(), &png, &length)) std::abort();
    kirna_cart *again = read_kirna_cart_png(png, length, nullptr);
    if (!again || std::strcmp(again->code, cart->code) || !same_rom(again, cart)) std::abort();
    brel_destroy_kirna_cart(again);
    brel_free(png);
  }
  brel_destroy_kirna_cart(cart);
  return 0;
}
