/*
 * Moves carts and files in and out of byte strings, so that tests can compare whole contents with
 * one equality check. Text goes through the real writer and reader by way of a memory buffer or
 * memory file, and ROM bytes come from the memory map one address at a time. The filled cart
 * supplies data that differs from a new cart's defaults, and the difference finder turns a failed
 * comparison of long strings into a short message. Carts returned from here belong to the caller.
 */
#include "tests/storage/cart_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "storage/image.h"

// A file that can't be opened gives an empty string, the same as an empty file, so callers can't
// tell the two apart.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string cart_text(kirna_cart *cart) {
  cbuffer *buf = brel_create_buffer(1024);
  brel_save_kirna_cart_to_file(cart, buf, 0);
  // The explicit length keeps zero bytes in the string, and the copy has to be made before the
  // buffer is destroyed.
  std::string text(reinterpret_cast<char *>(buf->data), size_t(buf->length));
  brel_destroy_buffer(buf);
  return text;
}

kirna_cart *cart_from_text(const std::string &text) {
  // The memory file takes a writable pointer, so it works on a copy that lives until the file is
  // closed.
  std::string copy = text;
  cbuffer *file = brel_fopen_memory(copy.data(), int32_t(copy.size()));
  kirna_cart *cart = brel_load_kirna_cart_from_file(file, 0);
  brel_fclose(file);
  return cart;
}

std::string rom_bytes(kirna_cart *cart) {
  std::string bytes(0x4300, '\0');
  for (int a = 0; a < 0x4300; a++) bytes[size_t(a)] = char(cart_peek(cart, a));
  return bytes;
}

kirna_cart *full_cart() {
  kirna_cart *cart = brel_create_kirna_cart();
  // Glyphs of every kind, both letter cases, a tab and an empty line.
  const char code[] = "-- full cart\nprint(\"Hi \x80\x9a\xcc\x10\x7f\x01\")\n\n\tx=1 -- end";
  // sizeof counts the terminator, so the copied code ends properly.
  std::memcpy(cart->code, code, sizeof code);
  // The factor (y < 100) blanks the last 28 rows, giving the sheet an empty tail.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) cart->gfx_bitmap->rows[y][x] = uint8_t((x * 7 + y * 3) % 16 * (y < 100));
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 128; x++) cart->map->rows[y][x] = uint8_t((x + 5 * y) & 255);
  cart->label = brel_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) cart->label->rows[y][x] = uint8_t((x + y) % 3 == 0 ? 135 : (x ^ y) & 15);
  for (int i = 0; i < 256; i++) cart->sprite_flags[i] = (i * 37) & 255;
  for (int i = 0; i < 40; i++) {
    kirna_sfx &s = cart->sfx[i];
    // Bit 0 stays clear because the sfx byte form keeps the editor mode there.
    s.filter_flags = (i * 2) & 0xFE;
    s.editor_mode = i & 1;
    s.speed = 1 + i;
    s.loop_start = i / 2;
    s.loop_end = i;
    for (int k = 0; k < 32; k++) {
      sfx_note &n = s.notes[k];
      n.pitch = (i + k) & 63;
      n.waveform = k & 7;
      n.volume = (k + 1) & 7;
      n.effect = (i + 2 * k) & 7;
      n.custom = k % 5 == 0 ? 128 : 0;
    }
  }
  for (int i = 0; i < 20; i++) {
    for (int c = 0; c < 4; c++) cart->pattern[i].channel[c] = (i + c * 9) % 70;
    cart->pattern_flags[i] = i % 8;
  }
  cart->change_mask[3] = 0x5A;
  return cart;
}

// When one string is the start of the other, i stops at the shorter one's end, where substr still
// gives an empty string. For "abc" and "abd" the offset is 2.
std::string first_difference(const std::string &a, const std::string &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  if (i == a.size() && i == b.size()) return "same";
  auto around = [i](const std::string &s) { return testing::PrintToString(s.substr(i, 24)); };
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i) + ": " + around(a) + " vs " + around(b);
}
