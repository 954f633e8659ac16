// Serial channels driven by a cart: any sequence of parameter texts,
// transfers on any channel number with any address and length, frame ends,
// program starts, dropped files and mixer calls. The stream and the queues
// must stay within their buffers (the sanitizers watch every access) and
// the PCM queue within 0..2048 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/mem.h"
#include "console/serial.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "storage/cart.h"

namespace {

struct reader {
  const uint8_t *p;
  size_t n;
  uint32_t take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes && n; i++, n--) v = v << 8 | *p++;
    return v;
  }
};

void machine() {
  static bool made = false;
  if (made) return;
  made = true;
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  reset_registers_for_program();
  cconfig.sound_volume = 256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  machine();
  serial_init_runtime();
  reader in{data, size};
  std::vector<int16_t> samples;
  while (in.n) {
    switch (in.take(1) % 6) {
      case 0: {
        const int32_t channel = int16_t(in.take(2));
        const size_t len = in.take(1);
        std::string text;
        while (text.size() < len && in.n) text += char(in.take(1));
        set_serial_parameters(channel, text.c_str());
        break;
      }
      case 1: {
        const int32_t channel = int16_t(in.take(2));
        const int32_t address = int32_t(in.take(2));
        // Lengths as the script API makes them (a number >> 13), and a few
        // beyond.
        const int32_t bits = int32_t(in.take(3)) - 0x1000;
        const int32_t got = write_to_serial_channel(channel, address, bits);
        if (got < 0 || (got > bits && bits > 0)) std::abort();
        break;
      }
      case 2: serial_end_frame(); break;
      case 3: serial_init_runtime(); break;
      case 4: {
        samples.assign(in.take(2) % 8192, 0);
        mix_serial_sound_buffer(samples.data(), int(samples.size()), int(samples.size()) * 2);
        break;
      }
      case 5: {
        std::vector<uint8_t> bytes(in.take(1));
        for (uint8_t &b : bytes) b = uint8_t(in.take(1));
        cbuffer *file = brel_fopen_memory(bytes.data(), int32_t(bytes.size()));
        serial_set_dropped_file(file);
        brel_fclose(file);
        break;
      }
    }
    if (serial_sound_buffer_pos < 0 || serial_sound_buffer_pos > SERIAL_SOUND_BUFFER_BYTES) std::abort();
  }
  return 0;
}
