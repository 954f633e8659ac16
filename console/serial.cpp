// Serial channels: the per-channel parameter records, the GPIO bit stream of
// a frame and its replay into the GPIO page, the loopback pair, the read
// channels of a dropped file and picture, and the PCM queue that the audio
// thread mixes in.
#include "console/serial.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "console/gpio.h"
#include "console/mem.h"
#include "console/run.h"
#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "storage/hooks.h"

int32_t serial_sound_buffer_pos = 0;

namespace {

constexpr int32_t CHANNEL_GPIO_COUNT = 0x100, CHANNEL_GPIO_BYTE_COUNT = 255;
constexpr int32_t CHANNEL_LOOPBACK_A = 0x100, CHANNEL_LOOPBACK_B = 0x101;
constexpr int32_t CHANNEL_DROPPED_FILE = 0x800, CHANNEL_DROPPED_IMAGE = 0x802, CHANNEL_PCM = 0x808;
// A frame's stream may fill this far; the rest keeps the header of one more
// record in bounds.
constexpr int32_t GPIO_STREAM_LIMIT = 0x3FFFA;
// A record's bit count is a 16-bit field: longer transfers continue in a new
// record of the same channel, each holding whole bytes.
constexpr int32_t GPIO_RECORD_BITS = 0xFFF8;

// ---- Channel records --------------------------------------------------------------

serial_channel_record *serial_channel[SERIAL_CHANNELS];
bool kirna_serial_inited = false;

// The GPIO stream: records of channel (16 bits), bit count (16 bits) and the
// bits, least significant bit of each byte first. The open record's data
// starts at gpio_pos0 and holds gpio_bpos bits; its bit count is written
// when it closes.
uint8_t *gpio_out = nullptr;  // SERIAL_GPIO_BYTES
int32_t gpio_pos0 = 0, gpio_blen_pos = 0, gpio_bpos = 0, last_gpio_channel = -1;
// Bytes of gpio_out written since it was last cleared (a stream's end, or
// more after an overflow dropped bits); the rest is zero.
int32_t gpio_used = 0;
uint8_t *spi_temp_buffer = nullptr;  // SERIAL_LOOPBACK_BYTES, on first loopback

bool in_table(int32_t channel) { return channel >= 0 && channel < SERIAL_CHANNELS; }

void serial_setup() {
  if (kirna_serial_inited) return;
  gpio_out = static_cast<uint8_t *>(brel_calloc(SERIAL_GPIO_BYTES));
  if (!gpio_out) return;
  std::memset(serial_channel, 0, sizeof serial_channel);
  gpio_pos0 = gpio_blen_pos = gpio_bpos = 0;
  last_gpio_channel = -1;
  kirna_serial_inited = true;
}

// The channel's record, created with its defaults when missing; null when
// the table is not set up or the record cannot be allocated.
serial_channel_record *allocate_channel(int32_t channel) {
  serial_setup();
  if (!kirna_serial_inited) return nullptr;
  serial_channel_record *&r = serial_channel[channel];
  if (r) return r;
  r = static_cast<serial_channel_record *>(brel_calloc(sizeof(serial_channel_record)));
  if (r) *r = {channel, channel / 256, channel & 255, 10, 800000, 0x100800, 55, 0, 0, 0};
  return r;
}

// A decimal number with an optional sign at text, saturated to 32 bits;
// false when no digit follows.
bool read_decimal(const char *text, int32_t *out) {
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  if (*text < '0' || *text > '9') return false;
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; text++) v = std::min<int64_t>(v * 10 + (*text - '0'), 0x80000000LL);
  v = negative ? -v : std::min<int64_t>(v, 0x7FFFFFFF);
  *out = int32_t(v);
  return true;
}

// ---- GPIO stream ------------------------------------------------------------------

void put_u16(int32_t at, int32_t v) {
  gpio_out[at] = uint8_t(v);
  gpio_out[at + 1] = uint8_t(v >> 8);
}
int32_t get_u16(int32_t at) { return gpio_out[at] | gpio_out[at + 1] << 8; }
int32_t whole_bytes(int64_t bits) { return int32_t((bits + 7) / 8); }

void close_gpio_record() {
  if (gpio_bpos <= 0) return;
  put_u16(gpio_blen_pos, gpio_bpos);
  gpio_pos0 += whole_bytes(gpio_bpos);
  gpio_bpos = 0;
}

void open_gpio_record(int32_t channel) {
  close_gpio_record();
  put_u16(gpio_pos0, channel);
  put_u16(gpio_pos0 + 2, 0);
  gpio_blen_pos = gpio_pos0 + 2;
  gpio_pos0 += 4;
  gpio_used = std::max(gpio_used, gpio_pos0);
  last_gpio_channel = channel;
  gpio_bpos = 0;
}

// Whether bits more bits on the channel would run past the stream: the
// stream's own limit, and the exact end of what would be written (new
// record headers included).
bool gpio_stream_full(int32_t channel, int32_t bits) {
  if (gpio_pos0 + whole_bytes(int64_t(gpio_bpos) + bits) > GPIO_STREAM_LIMIT) return true;
  int64_t start = gpio_pos0, have = gpio_bpos;
  if (channel != last_gpio_channel || channel == CHANNEL_GPIO_BYTE_COUNT) {
    start += whole_bytes(have) + 4;
    have = 0;
  }
  if (channel == CHANNEL_GPIO_BYTE_COUNT) return start + 2 > SERIAL_GPIO_BYTES;
  const int64_t total = have + bits;
  const int64_t more_records = (total - 1) / GPIO_RECORD_BITS;
  return start + whole_bytes(total) + 4 * more_records > SERIAL_GPIO_BYTES;
}

int32_t write_gpio(serial_channel_record *r, int32_t channel, int32_t address, int32_t bits) {
  if (gpio_stream_full(channel, bits)) {
    show_message("serial buffer overflow", 1000);
    // The open record's bits are dropped; a byte count on channel 255 is
    // whole as soon as it is written, and the walk at the frame's end counts
    // on its two bytes.
    if (last_gpio_channel != CHANNEL_GPIO_BYTE_COUNT) gpio_bpos = 0;
    return 0;
  }
  if (channel != last_gpio_channel || channel == CHANNEL_GPIO_BYTE_COUNT) open_gpio_record(channel);
  if (channel == CHANNEL_GPIO_BYTE_COUNT) {
    put_u16(gpio_pos0, bits / 8);
    gpio_bpos = 16;
    gpio_used = std::max(gpio_used, gpio_pos0 + 2);
  } else {
    int32_t byte = 0;
    for (int32_t i = 0; i < bits;) {
      if (gpio_bpos == GPIO_RECORD_BITS) open_gpio_record(channel);
      // Whole bytes while both sides are on a byte boundary.
      if ((gpio_bpos & 7) == 0 && (i & 7) == 0 && bits - i >= 8) {
        gpio_out[gpio_pos0 + gpio_bpos / 8] = uint8_t(kirna_peek(&pstate, pstate.ram_cart, address + i / 8));
        gpio_bpos += 8;
        i += 8;
        continue;
      }
      if ((i & 7) == 0) byte = kirna_peek(&pstate, pstate.ram_cart, address + i / 8);
      uint8_t &out = gpio_out[gpio_pos0 + gpio_bpos / 8];
      const int shift = gpio_bpos & 7;
      if (shift == 0) out = 0;
      out = uint8_t(out | ((byte >> (i & 7)) & 1) << shift);
      gpio_bpos++;
      i++;
    }
    gpio_used = std::max(gpio_used, gpio_pos0 + whole_bytes(gpio_bpos));
  }
  r->written = 1;
  return bits;
}

// ---- Loopback ---------------------------------------------------------------------

int32_t write_loopback(serial_channel_record *r, int32_t address, int32_t bits) {
  if (!spi_temp_buffer) spi_temp_buffer = static_cast<uint8_t *>(brel_calloc(SERIAL_LOOPBACK_BYTES));
  if (!spi_temp_buffer) return 0;
  const int32_t n = std::min(whole_bytes(bits), SERIAL_LOOPBACK_BYTES);
  for (int32_t k = 0; k < n; k++)
    spi_temp_buffer[k] = uint8_t(kirna_peek(&pstate, pstate.ram_cart, address + k));
  for (int32_t k = 0; k < n; k++) kirna_poke(&pstate, pstate.ram_cart, address + k, spi_temp_buffer[k]);
  r->written = 1;
  return bits;
}

// ---- Dropped data -----------------------------------------------------------------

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
  if (bits < 8) return serial_return(bits);
  const int32_t n = bits / 8;
  int32_t k = 0;
  while (k < n && d.position < d.length)
    kirna_poke(&pstate, pstate.ram_cart, address + k++, d.bytes[d.position++]);
  if (k == n) return serial_return(bits);
  spend_cpu(k * 64);
  return k * 8;
}

// ---- PCM queue --------------------------------------------------------------------

// Unsigned 8-bit samples (128 silence); serial_sound_buffer_pos of them are
// queued. Both change only under the audio lock on the main thread and
// inside the audio callback, which SDL runs under that lock.
uint8_t *serial_sound_buffer = nullptr;
// The previous unscaled sample of the averaging filter: audio thread only.
int32_t last_val = 0;

int32_t write_pcm(serial_channel_record *r, int32_t address, int32_t bits) {
  r->written = 1;
  if (!serial_sound_buffer) {
    uint8_t *queue = static_cast<uint8_t *>(brel_calloc(SERIAL_SOUND_BUFFER_BYTES));
    if (!queue) return bits;
    brel_lock_audio();
    serial_sound_buffer = queue;
    brel_unlock_audio();
  }
  if (bits < 8) return bits;
  // The bytes are read outside the lock; only the copy into the queue holds
  // the audio thread back.
  uint8_t bytes[SERIAL_SOUND_BUFFER_BYTES];
  const int32_t room =
      SERIAL_SOUND_BUFFER_BYTES - __atomic_load_n(&serial_sound_buffer_pos, __ATOMIC_RELAXED);
  const int32_t wanted = std::min(bits / 8, SERIAL_SOUND_BUFFER_BYTES);
  if (room <= 0) return bits;
  for (int32_t k = 0; k < wanted; k++) bytes[k] = uint8_t(kirna_peek(&pstate, pstate.ram_cart, address + k));
  brel_lock_audio();
  const int32_t pos = serial_sound_buffer_pos;
  const int32_t n = std::min(wanted, SERIAL_SOUND_BUFFER_BYTES - pos);
  if (n > 0) {
    std::memcpy(serial_sound_buffer + pos, bytes, size_t(n));
    __atomic_store_n(&serial_sound_buffer_pos, pos + n, __ATOMIC_RELAXED);
  }
  brel_unlock_audio();
  return bits;
}

// The PCM mixer's soft clip: beyond +-24575 the excess counts a fifth.
int16_t soft_clip(int32_t s) {
  if (s > 24575) s = 24576 + (s - 24576) / 5;
  else if (s < -24575) s = (s + 24576) / 5 - 24576;
  return int16_t(s);
}

}  // namespace

const serial_channel_record *serial_channel_parameters(int32_t channel) {
  return kirna_serial_inited && in_table(channel) ? serial_channel[channel] : nullptr;
}

void serial_init_frame() {
  if (kirna_serial_inited) {
    std::memset(gpio_out, 0, size_t(gpio_used));
    gpio_bpos = gpio_pos0 = gpio_blen_pos = gpio_used = 0;
    last_gpio_channel = -1;
  }
  if (spi_temp_buffer) std::memset(spi_temp_buffer, 0, SERIAL_LOOPBACK_BYTES);
}

void serial_end_frame() {
  if (!kirna_serial_inited) return;
  close_gpio_record();
  for (int32_t at = 0; at + 4 <= gpio_pos0;) {
    const int32_t channel = get_u16(at);
    if (channel >= CHANNEL_GPIO_COUNT) {
      at += 4;
    } else if (channel == CHANNEL_GPIO_BYTE_COUNT) {
      at += 6;
    } else {
      const int32_t n = std::min(whole_bytes(get_u16(at + 2)), gpio_pos0 - at - 4);
      // Channels 128-254 land in the flat shadow of the screen page.
      for (int32_t k = 0; k < n; k++) {
        const uint8_t b = gpio_out[at + 4 + k];
        if (channel < 128) gpio_write(channel, b);
        else pstate.ram[0x5F80 + channel] = b;
      }
      at += 4 + n;
    }
  }
  serial_init_frame();
}

void serial_init_runtime() {
  brel_lock_audio();
  __atomic_store_n(&serial_sound_buffer_pos, 0, __ATOMIC_RELAXED);
  brel_unlock_audio();
  if (!kirna_serial_inited) return;
  for (serial_channel_record *r : serial_channel)
    if (r) std::memset(r, 0, sizeof *r);
  serial_init_frame();
}

void serial_exit_runtime() {}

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

void set_serial_parameters(int32_t channel, const char *text) {
  if (!text || !in_table(channel)) return;
  serial_channel_record *r = allocate_channel(channel);
  if (!r || r->written) return;
  // A text that starts with a digit is a frequency.
  if (text[0] >= '0' && text[1] <= '9') {
    read_decimal(text, &r->freq);
    return;
  }
  struct key {
    const char *name;
    int32_t serial_channel_record::*field;
  };
  static constexpr key keys[] = {
      {"freq", &serial_channel_record::freq},     {"dma", &serial_channel_record::dma},
      {"type", &serial_channel_record::type},     {"brightness", &serial_channel_record::brightness},
      {"invert", &serial_channel_record::invert}, {"leds", &serial_channel_record::leds},
  };
  const char *p = text;
  while (*p == ' ') p++;
  while (*p) {
    // One word: up to the next space, at most 1023 characters.
    size_t len = 0;
    while (p[len] && p[len] != ' ' && len < 1023) len++;
    const char *colon = static_cast<const char *>(std::memchr(p, ':', len));
    if (!colon) return;
    const size_t key_len = size_t(colon - p);
    int32_t value = 0;
    read_decimal(colon + 1, &value);
    for (const key &k : keys)
      if (std::strlen(k.name) == key_len && !std::strncmp(p, k.name, key_len)) r->*k.field = value;
    // On past the key's letters to the next lower-case letter.
    p += key_len;
    while (*p && (*p < 'a' || *p > 'z')) p++;
  }
}

int32_t write_to_serial_channel(int32_t channel, int32_t address, int32_t bits) {
  if (bits < 1 || !in_table(channel)) return 0;
  serial_channel_record *r = allocate_channel(channel);
  if (channel == CHANNEL_DROPPED_FILE) return read_dropped(serial_file, address, bits);
  if (channel == CHANNEL_DROPPED_IMAGE) return read_dropped(serial_image, address, bits);
  if (!r) return 0;
  if (channel < CHANNEL_GPIO_COUNT) return write_gpio(r, channel, address, bits);
  if (channel == CHANNEL_LOOPBACK_A || channel == CHANNEL_LOOPBACK_B) return write_loopback(r, address, bits);
  if (channel == CHANNEL_PCM) return write_pcm(r, address, bits);
  r->written = 1;
  return 0;
}

int32_t serial_return(int32_t bits) {
  spend_cpu(bits * 8);
  return bits;
}

void kirna_mix_down(int16_t *dst, const int16_t *src, int n) {
  for (int i = 0; i < n; i++) dst[i] = soft_clip(int32_t(dst[i]) + src[i]);
}

void mix_serial_sound_buffer(int16_t *samples, int count, int) {
  const int32_t queued = serial_sound_buffer_pos;
  if (queued <= 0 || !serial_sound_buffer || !samples) return;
  if (__atomic_load_n(&brel_state.audio_paused, __ATOMIC_RELAXED)) return;
  const int32_t vol = std::clamp<int32_t>(__atomic_load_n(&cconfig.sound_volume, __ATOMIC_RELAXED), 0, 256);
  const bool raw = __atomic_load_n(&pstate.ram[0x5F36], __ATOMIC_RELAXED) & 0x20;
  const int32_t n = std::min(count / 4, queued);
  for (int32_t i = 0; i < 4 * n; i++) {
    const int32_t cur = (serial_sound_buffer[i / 4] - 128) * vol;
    const int32_t sample = raw ? cur : (cur + last_val) / 2;
    last_val = cur;
    samples[i] = soft_clip(int32_t(samples[i]) + sample);
  }
  std::memmove(serial_sound_buffer, serial_sound_buffer + n, size_t(queued - n));
  __atomic_store_n(&serial_sound_buffer_pos, queued - n, __ATOMIC_RELAXED);
}
