// The seams of the platform layer, the same on every system: the clock and the sockets in
// use are the system's own unless a test has installed others, and a test may make file
// writes fail as on a full disk. The backends supply the system's records (os_system_clock,
// os_system_net) and ask os_file_fault before they write.
#include <atomic>
#include "os_clock.h"
#include "os_file.h"
#include "os_net.h"

namespace {
std::atomic<const OsClock*> installed_clock{nullptr};
std::atomic<const OsNet*> installed_net{nullptr};
std::atomic<const OsFileFault*> installed_fault{nullptr};

const OsClock* clock_in_use() {
  const OsClock* c = installed_clock.load();
  return c ? c : os_system_clock();
}
} // namespace

void os_clock_install(const OsClock* clock) { installed_clock.store(clock); }
bool os_clock_is_virtual() { return installed_clock.load() != nullptr; }

uint32_t os_tick() {
  const OsClock* c = clock_in_use();
  return c->tick(c->self);
}

int64_t os_time() {
  const OsClock* c = clock_in_use();
  return c->wall_seconds(c->self);
}

void os_sleep(uint32_t ms) {
  const OsClock* c = clock_in_use();
  c->sleep(c->self, ms);
}

void os_net_install(const OsNet* net) { installed_net.store(net); }

const OsNet* os_net() {
  const OsNet* n = installed_net.load();
  return n ? n : os_system_net();
}

void os_file_fault_install(const OsFileFault* fault) { installed_fault.store(fault); }

int os_file_fault(OsFile file, int size) {
  const OsFileFault* f = installed_fault.load();
  return f ? f->before_write(f->self, file, size) : 0;
}
