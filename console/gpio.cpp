// The GPIO page: plain bytes of the machine's ram.
#include "console/gpio.h"

#include "console/mem.h"

void gpio_write(int32_t index, int32_t value) { pstate.ram[0x5F80 + (index & 127)] = uint8_t(value); }
int32_t gpio_read(int32_t index) { return pstate.ram[0x5F80 + (index & 127)]; }
void gpio_open() {}
void gpio_close() {}
