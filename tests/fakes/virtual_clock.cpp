// The virtual clock: time moves on sleeps and explicit advances only.
#include "virtual_clock.h"

#include <chrono>

namespace {
uint32_t seam_tick(void* self) { return ((VirtualClock*)self)->now(); }
int64_t seam_wall(void* self) { return ((VirtualClock*)self)->wall(); }
void seam_sleep(void* self, uint32_t ms) { ((VirtualClock*)self)->sleep(ms); }
} // namespace

VirtualClock::VirtualClock(uint32_t start_tick, int64_t start_wall, bool install_now)
    : tick_(start_tick), elapsed_ms_(0), wall_start_(start_wall) {
  seam_ = OsClock{seam_tick, seam_wall, seam_sleep, this};
  if (install_now) install();
}

VirtualClock::~VirtualClock() { uninstall(); }

void VirtualClock::install() {
  os_clock_install(&seam_);
  installed_ = true;
}

void VirtualClock::uninstall() {
  if (!installed_) return;
  os_clock_install(nullptr);
  installed_ = false;
}

uint32_t VirtualClock::now() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tick_;
}

int64_t VirtualClock::wall() const {
  std::lock_guard<std::mutex> hold(lock_);
  return wall_start_ + (int64_t)(elapsed_ms_ / 1000);
}

void VirtualClock::advance_locked(uint32_t ms) {
  tick_ += ms;
  elapsed_ms_ += ms;
  moved_.notify_all();
}

void VirtualClock::advance(uint32_t ms) {
  std::lock_guard<std::mutex> hold(lock_);
  advance_locked(ms);
}

void VirtualClock::advance_to(uint32_t tick) {
  std::lock_guard<std::mutex> hold(lock_);
  const int32_t ahead = (int32_t)(tick - tick_);
  if (ahead > 0) advance_locked((uint32_t)ahead);
}

void VirtualClock::set_now(uint32_t tick) {
  std::lock_guard<std::mutex> hold(lock_);
  tick_ = tick;
  moved_.notify_all();
}

void VirtualClock::set_wall(int64_t seconds) {
  std::lock_guard<std::mutex> hold(lock_);
  wall_start_ = seconds - (int64_t)(elapsed_ms_ / 1000);
}

void VirtualClock::drive_from(std::thread::id driver) {
  std::lock_guard<std::mutex> hold(lock_);
  has_driver_ = true;
  driver_ = driver;
}

bool VirtualClock::may_advance() const {
  std::lock_guard<std::mutex> hold(lock_);
  return !has_driver_ || driver_ == std::this_thread::get_id();
}

void VirtualClock::after_sleep(std::function<void(uint32_t)> hook) {
  std::lock_guard<std::mutex> hold(lock_);
  after_sleep_ = std::move(hook);
}

uint64_t VirtualClock::sleep_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sleep_count_;
}

uint64_t VirtualClock::slept_ms() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slept_ms_;
}

void VirtualClock::sleep(uint32_t ms) {
  std::unique_lock<std::mutex> hold(lock_);
  sleep_count_ += 1;
  slept_ms_ += ms;
  if (!has_driver_ || driver_ == std::this_thread::get_id()) {
    advance_locked(ms);
    std::function<void(uint32_t)> hook = after_sleep_;
    const uint32_t now = tick_;
    hold.unlock();
    if (hook) hook(now);
    return;
  }
  // A passenger: wait for the driver to move time past the wake-up, a slice at a time.
  const uint32_t wake = tick_ + ms;
  moved_.wait_for(hold, std::chrono::milliseconds(PASSENGER_SLICE_MS),
                  [&] { return (int32_t)(tick_ - wake) >= 0; });
}
