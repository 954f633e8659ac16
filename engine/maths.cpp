// Engine maths.
#include "engine/maths.h"

namespace {
uint32_t m_low = 0x01234567, m_high = 0xDEADBEEF;
uint32_t m_low_backup = 0x01234567, m_high_backup = 0xDEADBEEF;
}  // namespace

void brel_srand(uint32_t seed) {
  if (seed == 0) {
    m_low = 0xDEADBEEF;
    m_high = 0x60009755;
  } else {
    m_low = seed;
    m_high = seed ^ 0xBEAD29BA;
  }
}

uint32_t brel_rand() {
  // rotating a 32-bit word by 16 swaps its halves
  uint32_t h = ((m_high >> 16) | (m_high << 16)) + m_low;
  m_high = h;
  m_low = h + m_low;
  return h;
}

uint32_t brel_random(uint32_t n) { return n == 0 ? 0 : brel_rand() % n; }

void brel_random_save() {
  m_high_backup = m_high;
  m_low_backup = m_low;
}

void brel_random_restore() {
  m_high = m_high_backup;
  m_low = m_low_backup;
}
