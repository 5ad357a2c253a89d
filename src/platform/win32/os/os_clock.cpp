// The clock seam on Windows: the system's 32-bit millisecond tick counter (GetTickCount),
// the C library's wall clock and Sleep, unless a test has installed a clock of its own.
#include "os_clock.h"
#include <atomic>
#include <ctime>
#include <windows.h>

namespace {

uint32_t system_tick(void*) { return (uint32_t)GetTickCount(); }

int64_t system_wall(void*) { return (int64_t)time(nullptr); }

void system_sleep(void*, uint32_t ms) { Sleep((DWORD)ms); }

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
