// A WAV file of signed 16-bit mono samples, for the tools that render sound
// without an audio device.
#pragma once

#include <cstdint>
#include <vector>

namespace wav {

inline void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

inline void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

inline void put_text(std::vector<uint8_t> &out, const char *text) {
  while (*text) out.push_back(uint8_t(*text++));
}

// The bytes of the whole file; pcm holds the samples as little-endian byte
// pairs.
inline std::vector<uint8_t> mono16(const std::vector<uint8_t> &pcm, uint32_t rate) {
  std::vector<uint8_t> out;
  out.reserve(44 + pcm.size());
  put_text(out, "RIFF");
  put32(out, uint32_t(36 + pcm.size()));
  put_text(out, "WAVEfmt ");
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, rate);
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  put_text(out, "data");
  put32(out, uint32_t(pcm.size()));
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace wav
