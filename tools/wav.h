// Writing a WAV file of signed 16-bit mono samples, for the tools that render
// sound without an audio device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace wav {

inline void put32(FILE *f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

inline void put16(FILE *f, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

// pcm holds the samples as little-endian byte pairs. False when the file
// cannot be written whole.
inline bool write_mono16(const char *path, const std::vector<uint8_t> &pcm, uint32_t rate) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fwrite("RIFF", 1, 4, f);
  put32(f, uint32_t(36 + pcm.size()));
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 1);  // mono
  put32(f, rate);
  put32(f, rate * 2);
  put16(f, 2);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, uint32_t(pcm.size()));
  std::fwrite(pcm.data(), 1, pcm.size(), f);
  const bool written = !std::ferror(f);
  return std::fclose(f) == 0 && written;
}

}  // namespace wav
