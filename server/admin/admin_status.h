// What the status page polls: a sample of the figures each second, the last ten minutes of
// them kept in a ring (so a page opened late still draws its history), and the JSON text
// of /status.json.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "metrics_snapshot.h"

struct StatusSample {
  uint64_t seq = 0;  // numbers the samples, so a page asks only for the ones it lacks
  double t = 0;      // wall-clock seconds, to the millisecond
  double sent_mb_s = 0;
  uint64_t clients = 0, update_clients = 0, transfers = 0;
  double resent_per_s = 0, blind_per_s = 0, lost_per_s = 0, logins_per_s = 0, dropped_per_s = 0;
};

// Ten minutes at one sample a second.
constexpr size_t STATUS_RING_SAMPLES = 600;

struct SampleRing {
  std::vector<StatusSample> slots;  // grows to STATUS_RING_SAMPLES, then is written round
  size_t next = 0;                  // where the next sample goes once it is full
  uint64_t last_seq = 0;
};

// Adds `sample` with the next sequence number, dropping the oldest when full.
void ring_push(SampleRing* ring, StatusSample sample);
// The samples with a sequence number above `since`, oldest first.
void ring_since(const SampleRing& ring, uint64_t since, std::vector<StatusSample>* out);

// The sample of the second between two snapshots (rates per second of the counters; the
// first snapshot of a server, with `before` empty, has none). `t` is filled by the caller.
StatusSample status_sample(const MetricsSnapshot& before, const MetricsSnapshot& now);

// {"now", "uptime", "seq", "releases": [...], "totals": {...}, "dropped": {...}, "samples": [...]}
void status_json(const MetricsSnapshot& now, double now_t, uint64_t seq,
                 const std::vector<StatusSample>& samples, std::string* out);
