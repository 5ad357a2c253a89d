// A virtual clock behind the clock seam: ticks and wall seconds that move only when a
// sleep (or a wait of the in-process network) lets time pass, so a 15-second deadline
// costs no real time and every instant can be asserted exactly.
#pragma once
#include "os_clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Usage:
//   VirtualClock clock(0);          // installed at once, removed by the destructor
//   ... code that calls os_tick / os_sleep ...
//   EXPECT_EQ(clock.now(), 15000u);
//
// Every sleep moves time forward by its length, from whichever thread it comes. When the
// code under test runs on a thread of its own while another thread (a window's timer loop,
// a test waiting for a result) also sleeps, call drive_from(worker thread id) or
// drive_from_this_thread() on the worker (after expect_driver() before the worker starts):
// then only that thread moves time, and a sleep on
// any other thread waits until the driver has moved time past its wake-up (or at most
// PASSENGER_SLICE_MS of real time, so a stalled driver never hangs a passenger).
struct VirtualClock {
  static constexpr int PASSENGER_SLICE_MS = 5;

  explicit VirtualClock(uint32_t start_tick = 0, int64_t start_wall = 1798761600, bool install_now = true);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  void install();
  void uninstall();

  uint32_t now() const;
  int64_t wall() const;
  // Moves time forward by ms (the wall clock follows in whole seconds).
  void advance(uint32_t ms);
  // Moves time forward to `tick` if it lies ahead (compared across the wrap).
  void advance_to(uint32_t tick);
  void set_wall(int64_t seconds);
  // Puts the tick anywhere (for example just below the counter's wrap) before a test runs.
  void set_now(uint32_t tick);

  void drive_from(std::thread::id driver);
  void drive_from_this_thread() { drive_from(std::this_thread::get_id()); }
  // Nobody moves time until a driver is named: call it before starting the worker thread
  // that will call drive_from_this_thread(), so that the other threads' sleeps cannot run
  // time ahead in the moment before the worker takes over.
  void expect_driver() { drive_from(std::thread::id()); }
  // True when this thread may move time (no driver set, or this is the driver).
  bool may_advance() const;

  // How many sleeps were made and the total they asked for.
  uint64_t sleep_count() const;
  uint64_t slept_ms() const;

  // Something to do at a moment of virtual time, on the thread whose sleep reached it (a
  // file held by another program until then is let go, say): called after every sleep
  // that moved time, with the new tick, outside the clock's lock. An empty one removes it.
  void after_sleep(std::function<void(uint32_t now)> hook);

  // The seam's entry points.
  void sleep(uint32_t ms);

 private:
  void advance_locked(uint32_t ms);

  mutable std::mutex lock_;
  std::condition_variable moved_;
  uint32_t tick_;
  uint64_t elapsed_ms_;  // since construction, for the wall clock
  int64_t wall_start_;
  bool has_driver_ = false;
  std::thread::id driver_;
  uint64_t sleep_count_ = 0;
  uint64_t slept_ms_ = 0;
  OsClock seam_;
  bool installed_ = false;
  std::function<void(uint32_t)> after_sleep_;
};
