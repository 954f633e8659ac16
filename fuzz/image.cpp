// Picture files: the bytes as a PNG through a memory handle (as 8-bit RGBA
// and as 8-bit grey, through the two decoder entries), and as a TGA and a
// BMP file of the virtual disk.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"

namespace {

// The bytes as a file of the virtual disk with that name.
void put_on_disk(const char *name, const uint8_t *data, size_t size) {
  cbuffer *file = brel_fopen_vdisk(name, "w");
  if (file) brel_fwrite(data, 1, static_cast<int32_t>(size), file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  cbuffer *h = brel_fopen_memory(bytes.data(), static_cast<int32_t>(bytes.size()));
  brel_destroy_bitmap(brel_load_png_from_file(h));
  brel_fclose(h);
  h = brel_fopen_memory(bytes.data(), static_cast<int32_t>(bytes.size()));
  unsigned char *pixels = nullptr;
  unsigned w = 0, ht = 0;
  if (LodePNG_decode_brel_file(&pixels, &w, &ht, h, 0, 8) == 0 && (w == 0 || ht == 0 || !pixels))
    std::abort();
  std::free(pixels);
  brel_fclose(h);

  put_on_disk("fuzz_input.tga", data, size);
  brel_destroy_bitmap(brel_load_tga("fuzz_input.tga"));
  put_on_disk("fuzz_input.bmp", data, size);
  brel_destroy_bitmap(brel_load_bmp("fuzz_input.bmp"));
  return 0;
}
