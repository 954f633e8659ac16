// Serial channels: the read channels of a dropped file (0x800) and a dropped
// picture (0x802). The GPIO, loopback and PCM channels transfer nothing, and
// no channel keeps parameters.
#include "console/serial.h"

#include <cstring>
#include <initializer_list>

#include "console/mem.h"
#include "console/run.h"
#include "engine/gfx.h"
#include "engine/mem.h"

int32_t serial_sound_buffer_pos = 0;

namespace {

constexpr int32_t CHANNEL_DROPPED_FILE = 0x800, CHANNEL_DROPPED_IMAGE = 0x802;

// A copy of dropped data and the read position in it (0 <= position <= length).
struct dropped_data {
  uint8_t *bytes = nullptr;
  int32_t length = 0;
  int32_t position = 0;
};
dropped_data serial_file, serial_image;

// Replaces the copy: n bytes, of which the first `head` come from head_bytes
// and the rest from body.
void set_dropped(dropped_data &d, const uint8_t *head_bytes, int32_t head, const uint8_t *body, int32_t n) {
  brel_free(d.bytes);
  d = dropped_data{};
  if (n < 1) return;
  d.bytes = static_cast<uint8_t *>(brel_malloc(uint32_t(n)));
  if (!d.bytes) return;
  if (head > 0) std::memcpy(d.bytes, head_bytes, size_t(head));
  if (n > head) std::memcpy(d.bytes + head, body, size_t(n - head));
  d.length = n;
}

// Copies up to bits / 8 bytes from the read position into memory at address.
int32_t read_dropped(dropped_data &d, int32_t address, int32_t bits) {
  if (bits < 8) {
    spend_cpu(bits * 8);
    return bits;
  }
  const int32_t n = bits / 8;
  int32_t k = 0;
  while (k < n && d.position < d.length)
    kirna_poke(&pstate, pstate.ram_cart, address + k++, d.bytes[d.position++]);
  if (k == n) {
    spend_cpu(bits * 8);
    return bits;
  }
  spend_cpu(k * 64);
  return k * 8;
}

}  // namespace

void serial_end_frame() {}
void serial_init_runtime() { serial_sound_buffer_pos = 0; }

void reset_serial_file_buffers() {
  for (dropped_data *d : {&serial_file, &serial_image}) d->length = d->position = 0;
}

void serial_set_dropped_file(const cbuffer *buffer) {
  const bool whole = buffer && buffer->data && buffer->length > 0;
  set_dropped(serial_file, nullptr, 0, whole ? buffer->data : nullptr, whole ? buffer->length : 0);
}

void serial_set_dropped_image_file(const cbitmap *bitmap) {
  if (!bitmap || bitmap->bpp != 8 || !bitmap->pixels) {
    set_dropped(serial_image, nullptr, 0, nullptr, 0);
    return;
  }
  const uint8_t head[4] = {uint8_t(bitmap->width), uint8_t(bitmap->width >> 8), uint8_t(bitmap->height),
                           uint8_t(bitmap->height >> 8)};
  set_dropped(serial_image, head, 4, bitmap->pixels, 4 + bitmap->width * bitmap->height);
}

int32_t get_serial_file_remaining() { return serial_file.length - serial_file.position; }
int32_t get_serial_image_file_remaining() { return serial_image.length - serial_image.position; }

void set_serial_parameters(int32_t, const char *) {}

int32_t write_to_serial_channel(int32_t channel, int32_t address, int32_t bits) {
  if (bits < 1) return 0;
  if (channel == CHANNEL_DROPPED_FILE) return read_dropped(serial_file, address, bits);
  if (channel == CHANNEL_DROPPED_IMAGE) return read_dropped(serial_image, address, bits);
  return 0;
}
