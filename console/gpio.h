// The GPIO page 0x5F80-0x5FFF: 128 bytes in the machine's flat ram with no
// hardware behind them.
#pragma once

#include <cstdint>

// index 0..127 (taken modulo 128).
void gpio_write(int32_t index, int32_t value);
int32_t gpio_read(int32_t index);
// Empty: called at every program start and at exit.
void gpio_open();
void gpio_close();
