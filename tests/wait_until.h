// Waiting on what another process, a thread or the clock changes: a test
// looks again and again, up to a deadline, and never just once, so that a
// slow or busy machine still passes. Header only, for the test programs of
// every layer.
#pragma once

#include <chrono>
#include <thread>

// Looks at CHECK every 10 ms until it holds, for at most SECONDS; whether it
// held. The caller's failure message says what it waited for.
template <typename Check>
bool wait_until(Check check, double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return check();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
