// The guard's two flags change together under one lock, so a commit that starts and an end
// of the session that arrives at the same time cannot miss each other.
#include "file_commit.h"
#include <mutex>
#include "os_clock.h"

namespace {

constexpr uint32_t POLL_MS = 20;

std::mutex guard_lock;
bool committing = false;
bool ending = false;

bool try_begin() {
  std::lock_guard<std::mutex> hold(guard_lock);
  if (ending) return false;
  committing = true;
  return true;
}

bool commit_running() {
  std::lock_guard<std::mutex> hold(guard_lock);
  return committing;
}

} // namespace

void file_commit_begin() {
  while (!try_begin()) os_sleep(POLL_MS);
}

void file_commit_end() {
  std::lock_guard<std::mutex> hold(guard_lock);
  committing = false;
}

bool file_commit_should_stop() {
  std::lock_guard<std::mutex> hold(guard_lock);
  return ending;
}

bool file_commit_hold() {
  std::lock_guard<std::mutex> hold(guard_lock);
  ending = true;
  return committing;
}

bool file_commit_wait(uint32_t max_ms) {
  for (uint32_t waited = 0; commit_running(); waited += POLL_MS) {
    if (waited >= max_ms) return false;
    os_sleep(POLL_MS);
  }
  return true;
}

void file_commit_release() {
  std::lock_guard<std::mutex> hold(guard_lock);
  ending = false;
}

void file_commit_reset() {
  std::lock_guard<std::mutex> hold(guard_lock);
  committing = false;
  ending = false;
}
