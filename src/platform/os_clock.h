// Time through one seam: millisecond ticks, wall-clock seconds and sleeping. Tests install
// a virtual clock whose sleeps advance time at once, so deadlines cost no real time.
#pragma once
#include <cstdint>

struct OsClock {
  uint32_t (*tick)(void* self);          // milliseconds, 32-bit, wrapping
  int64_t (*wall_seconds)(void* self);   // seconds since 1970 (UTC)
  void (*sleep)(void* self, uint32_t ms);
  void* self;
};

// Installs a clock for the whole process; nullptr restores the system clock. The record
// must outlive its installation.
void os_clock_install(const OsClock* clock);
// True while a clock other than the system's is installed (waits on real objects, such as
// sockets or message queues, then poll instead of blocking).
bool os_clock_is_virtual();

// The system's own clock, supplied by the backend.
const OsClock* os_system_clock();

uint32_t os_tick();
int64_t os_time();
void os_sleep(uint32_t ms);
