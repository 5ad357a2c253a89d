// The system clock on Windows: the 32-bit millisecond tick counter (GetTickCount),
// the C library's wall clock and Sleep.
#include "os_clock.h"
#include <ctime>
#include <windows.h>

namespace {

uint32_t system_tick(void*) { return (uint32_t)GetTickCount(); }

int64_t system_wall(void*) { return (int64_t)time(nullptr); }

void system_sleep(void*, uint32_t ms) { Sleep((DWORD)ms); }

const OsClock system_clock{system_tick, system_wall, system_sleep, nullptr};

} // namespace

const OsClock* os_system_clock() { return &system_clock; }
