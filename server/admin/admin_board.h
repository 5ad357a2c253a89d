// Where the protocol thread leaves its figures for the admin endpoint's thread: the latest
// snapshot and the ring of samples, behind one lock that each side holds only to copy.
#pragma once
#include <mutex>
#include <string>

#include "admin_status.h"
#include "metrics_snapshot.h"

struct AdminBoard {
  std::mutex lock;
  MetricsSnapshot latest;  // under `lock`
  SampleRing ring;         // under `lock`
  MetricsSnapshot previous;  // the protocol thread's own
  bool started = false;      // the protocol thread's own: the clock of the first snapshot
  int64_t first_wall = 0;
  uint32_t first_tick = 0;
};

// Takes a snapshot of `server` into the board (about once a second, on the protocol thread).
void board_publish(AdminBoard* board, Metrics* metrics, const Server* server);
// /metrics and /status.json from what was published last (any thread).
void board_metrics_text(AdminBoard* board, std::string* out);
void board_status_json(AdminBoard* board, uint64_t since, std::string* out);
