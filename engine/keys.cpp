// The key state and key queue. The event pass writes them; everything else
// reads them through these queries.
#include <cstring>

#include "engine/input.h"

uint8_t brelkey[BREL_KEYS];
uint8_t last_brelkey[BREL_KEYS];
uint8_t block_brelkey[BREL_KEYS];
int32_t brelkey_buffer[BREL_KEY_QUEUE];
int32_t brelkey_buffer_pos = 0;

namespace {

constexpr int CAPS_LOCK = 57;

struct pseudo_key {
  int code;
  int tried[4];  // real codes tried in order; 0 ends the list
};

constexpr pseudo_key pseudo_keys[] = {
    {BREL_KEY_SHIFT, {225, 229}}, {BREL_KEY_CTRL, {224, 228, 500, 501}}, {BREL_KEY_ALT, {226, 230}},
    {BREL_KEY_GUI, {500, 501}},   {BREL_KEY_EXTRA, {502, 503}},
};

// Returns 0 for a key that is up or blocked, 3 for a fresh press and 1 for one still held. With
// brelkey at 1, a last_brelkey of 0 gives 3 and a nonzero one gives 1. The code is not range
// checked here, so every entry in pseudo_keys must stay below BREL_KEYS.
int real_key_state(int code) {
  if (brelkey[code] == 0 || block_brelkey[code]) return 0;
  if (brelkey[code] == 3 || last_brelkey[code] == 0) return 3;
  return 1;
}

}  // namespace

int brel_keys_init() {
  std::memset(brelkey, 0, sizeof brelkey);
  std::memset(last_brelkey, 0, sizeof last_brelkey);
  std::memset(block_brelkey, 0, sizeof block_brelkey);
  brelkey_buffer_pos = 0;
  return 0;
}

int brel_keys_exit() { return 0; }

int brel_get_key_state(int code) {
  if (code >= 0 && code < BREL_KEYS) return real_key_state(code);
  for (const pseudo_key &p : pseudo_keys) {
    if (p.code != code) continue;
    for (int tried : p.tried) {
      if (tried == 0) break;
      // The first code with a nonzero state wins: with 225 held (1), a fresh press of 229 (3) is
      // not reported.
      if (int state = real_key_state(tried)) return state;
    }
  }
  return 0;
}

// Reads brelkey directly, so blocked keys count too.
int brel_get_any_key_down() {
  for (int i = 0; i < BREL_KEYS; i++)
    if (brelkey[i] && i != CAPS_LOCK) return i;
  return 0;
}

int brel_keypressed() { return brelkey_buffer_pos > 0; }

void brel_queue_key(int32_t value) {
  // When the queue is full the new value is dropped and the older ones stay.
  if (brelkey_buffer_pos < BREL_KEY_QUEUE) brelkey_buffer[brelkey_buffer_pos++] = value;
}
