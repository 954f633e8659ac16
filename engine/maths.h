// Engine maths: the process-wide pseudo-random generator.
#pragma once

#include <cstdint>

// Seeds the generator: seed 0 gives the same state as 0xDEADBEEF.
void brel_srand(uint32_t seed);
// One step's output.
uint32_t brel_rand();
// 0 for n = 0 (no step); otherwise one step's output modulo n (unsigned).
uint32_t brel_random(uint32_t n);
// One backup slot of the two state words.
void brel_random_save();
void brel_random_restore();
