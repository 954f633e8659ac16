// The millisecond clock and the process-CPU stopwatch.
#include <SDL.h>
#include <time.h>

#include "engine/sdl2.h"

namespace {
timespec timer_stamp;
}

int32_t brel_get_time() { return static_cast<int32_t>(SDL_GetTicks()); }

// Without the test a negative ms would become a huge unsigned wait.
void brel_delay(int32_t ms) { SDL_Delay(ms > 0 ? static_cast<uint32_t>(ms) : 0); }

void brel_timer_start() { clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &timer_stamp); }

int32_t brel_timer_end() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // Only the low 32 bits survive: 5 seconds, 5000000000 ns, come back as 705032704.
  int64_t ns = (static_cast<int64_t>(now.tv_sec) - timer_stamp.tv_sec) * 1000000000 + (now.tv_nsec - timer_stamp.tv_nsec);
  return static_cast<int32_t>(static_cast<uint32_t>(ns));
}
