// The board between the protocol thread and the admin endpoint. Formatting happens outside
// the lock, so a slow scraper never holds up the protocol thread's next publish.
#include "admin_board.h"

#include "metrics_text.h"

void board_publish(AdminBoard* b, Metrics* metrics, const Server* server) {
  MetricsSnapshot now;
  metrics_collect(metrics, server, &now);
  if (!b->started) {
    b->started = true;
    b->first_wall = now.wall;
    b->first_tick = now.tick;
  }
  StatusSample sample = status_sample(b->previous, now);
  // Wall seconds alone would put two samples a second apart on one instant now and then.
  sample.t = (double)b->first_wall + (double)(uint32_t)(now.tick - b->first_tick) / 1000.0;
  b->previous = now;
  std::lock_guard<std::mutex> hold(b->lock);
  b->latest = now;
  ring_push(&b->ring, sample);
}

void board_metrics_text(AdminBoard* b, std::string* out) {
  MetricsSnapshot copy;
  {
    std::lock_guard<std::mutex> hold(b->lock);
    copy = b->latest;
  }
  metrics_exposition(copy, out);
}

void board_status_json(AdminBoard* b, uint64_t since, std::string* out) {
  MetricsSnapshot copy;
  std::vector<StatusSample> samples;
  uint64_t seq = 0;
  double now_t = 0;
  {
    std::lock_guard<std::mutex> hold(b->lock);
    copy = b->latest;
    ring_since(b->ring, since, &samples);
    seq = b->ring.last_seq;
    if (!b->ring.slots.empty()) now_t = b->ring.slots[(b->ring.next + b->ring.slots.size() - 1) % b->ring.slots.size()].t;
  }
  status_json(copy, now_t, seq, samples, out);
}
