// The budget test as the virtual machine applies it at every instruction
// fetch. The public words and calls are in lua.h.
#pragma once
#include <cstdint>

// A lower bound for the slice counter below which the budget test cannot
// fire: cpu_cycles_slice_max - cpu_superyield, clamped to 32 bits. Kept up to
// date by every call that changes either word, so the machine's fast path is
// one compare; the exact test runs only above it.
extern int32_t cpu_budget_limit;

// The exact test: (s OR cpu_superyield) > cpu_cycles_slice_max, signed.
inline bool kirna_budget_fires(int32_t s) {
  extern int32_t cpu_superyield, cpu_cycles_slice_max;
  return (s | cpu_superyield) > cpu_cycles_slice_max;
}

// The machine's test above the lower bound: counts the fetch while fetches
// are being counted (the bound is then at its lowest, so every fetch comes
// here), then makes the exact test.
bool kirna_budget_check(int32_t s);

// The refund of lua_cpu_refund, for a count already read as an integer.
inline void kirna_cpu_refund(int32_t k) {
  extern int32_t cpu_cycles_slice;
  extern bool cpu_refund_allowed;
  if (cpu_refund_allowed && k >= -17) cpu_cycles_slice += 2 * k;
}
