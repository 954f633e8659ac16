// The calls the console machine makes up into the application shell: console
// text and screen effects. The shell defines them; programs that link the
// console without the shell (its tests, benchmarks) define stand-ins.
#pragma once

#include <cstdint>

// One console line in colour 6.
void kirna_print(const char *text);
// The format with two integer arguments, printed as one console line in colour 6.
void kirna_print_2(const char *format, int32_t a, int32_t b);
// Arms the short screen glitch that an extended screen-palette colour shows.
void activate_extpal_glitch();
