// The engine's clock: milliseconds since start, a sleep, and the process-CPU
// stopwatch.
#pragma once

#include <cstdint>

// Milliseconds since SDL started; with the test clock (cconfig.test_clock),
// the milliseconds it has counted.
int32_t brel_get_time();
// Moves the test clock on by one pass of the main loop; nothing without it.
void brel_test_clock_pass();
void brel_delay(int32_t ms);
// Process-CPU stopwatch for the main loop's timing report: brel_timer_end
// gives the nanoseconds since brel_timer_start as a wrapping 32-bit value.
void brel_timer_start();
int32_t brel_timer_end();
