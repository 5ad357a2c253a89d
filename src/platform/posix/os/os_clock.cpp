// The clock seam on Linux: the monotonic clock cut to 32-bit milliseconds, the real-time
// clock for wall seconds, and nanosleep, unless a test has installed a clock of its own.
#include "os_clock.h"
#include <atomic>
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
std::atomic<const OsClock*> installed{&system_clock};

} // namespace

void os_clock_install(const OsClock* clock) { installed.store(clock ? clock : &system_clock); }
bool os_clock_is_virtual() { return installed.load() != &system_clock; }

uint32_t os_tick() {
  const OsClock* c = installed.load();
  return c->tick(c->self);
}

int64_t os_time() {
  const OsClock* c = installed.load();
  return c->wall_seconds(c->self);
}

void os_sleep(uint32_t ms) {
  const OsClock* c = installed.load();
  c->sleep(c->self, ms);
}
