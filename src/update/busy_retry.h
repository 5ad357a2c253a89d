// Waiting out a file that someone holds for a moment (a scanner reading what was just
// written, a program that is ending): the step is tried again with growing pauses until it
// succeeds or BUSY_WAIT_MS have been spent waiting. Every pause goes through the platform's
// clock, so tests run it in virtual time.
#pragma once
#include <cstdint>
#include "os_clock.h"

// Time spent waiting, in all, for a busy file before the user is told; the pauses between
// attempts grow from BUSY_FIRST_PAUSE_MS to BUSY_LONGEST_PAUSE_MS.
constexpr uint32_t BUSY_WAIT_MS = 5000;
constexpr uint32_t BUSY_FIRST_PAUSE_MS = 100;
constexpr uint32_t BUSY_LONGEST_PAUSE_MS = 1000;

// Tries `attempt` (a callable that returns true on success) until it succeeds or the wait
// is used up. True when it succeeded.
template <typename Attempt>
bool retry_while_busy(Attempt attempt) {
  uint32_t pause = BUSY_FIRST_PAUSE_MS, waited = 0;
  for (;;) {
    if (attempt()) return true;
    if (waited >= BUSY_WAIT_MS) return false;
    if (pause > BUSY_WAIT_MS - waited) pause = BUSY_WAIT_MS - waited;
    os_sleep(pause);
    waited += pause;
    pause = pause * 2 > BUSY_LONGEST_PAUSE_MS ? BUSY_LONGEST_PAUSE_MS : pause * 2;
  }
}
