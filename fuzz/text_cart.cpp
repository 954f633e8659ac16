// Text carts and plain source files: the text cart reader (without the
// header line when the bytes do not read with it), and the source-file
// reader (through the virtual disk).
// A cart that was read has its code counted in tokens and preprocessed, as
// the runner does before compiling, and is written, read back and written
// again: the two texts must be the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/include.h"
#include "console/pre.h"
#include "console/token.h"
#include "engine/disk.h"
#include "storage/cart.h"
#include "storage/disk.h"

namespace {

std::string written(kirna_cart *cart) {
  cbuffer *out = brel_create_buffer(4096);
  brel_save_kirna_cart_to_file(cart, out, 0);
  std::string text(reinterpret_cast<const char *>(out->data), out->length);
  brel_fclose(out);
  return text;
}

kirna_cart *read(std::string &bytes, int headerless) {
  cbuffer *h = brel_fopen_memory(bytes.data(), static_cast<int32_t>(bytes.size()));
  kirna_cart *cart = brel_load_kirna_cart_from_file(h, headerless);
  brel_fclose(h);
  return cart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  kirna_cart *cart = read(bytes, 0);
  if (!cart) cart = read(bytes, 1);
  if (cart) {
    count_tokens(cart->code);
    std::vector<char> rewritten(FLATTEN_BUFFER_SIZE);
    kirna_preprocess(cart->code, rewritten.data(), int(rewritten.size()));
    std::string once = written(cart);
    brel_destroy_kirna_cart(cart);
    kirna_cart *again = read(once, 0);
    if (!again) std::abort();  // the reader refuses what the writer wrote
    std::string twice = written(again);
    brel_destroy_kirna_cart(again);
    if (once != twice) std::abort();
  }

  cbuffer *source = brel_fopen_vdisk("fuzz_input.lua", "w");
  if (source) {
    brel_fwrite(data, 1, static_cast<int32_t>(size), source);
    brel_destroy_kirna_cart(load_kirna_cart_lua("fuzz_input.lua"));
  }
  return 0;
}
