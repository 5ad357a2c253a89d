// The system clock on Linux: the monotonic clock cut to 32-bit milliseconds, the real-time
// clock for wall seconds, and nanosleep.
#include "os_clock.h"
#include <ctime>

namespace {

uint32_t system_tick(void*) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
  return (uint32_t)ms;
}

int64_t system_wall(void*) { return (int64_t)time(nullptr); }

void system_sleep(void*, uint32_t ms) {
  timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

const OsClock system_clock{system_tick, system_wall, system_sleep, nullptr};

} // namespace

const OsClock* os_system_clock() { return &system_clock; }
