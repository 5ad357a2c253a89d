// The server's figures for the admin endpoint: counters and histograms that any thread may
// bump without a lock. The roles count here; the admin endpoint's snapshot
// (metrics_snapshot.h) gathers them with the counts the roles keep themselves.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Why a received datagram was dropped.
enum DropReason {
  DROP_SHORT = 0,        // shorter than a message header
  DROP_FAULT,            // the fault injection took it (or the server has fallen silent)
  DROP_WRONG_FORM,       // sealed where it must be clear, or clear where it must be sealed
  DROP_UNKNOWN_SESSION,  // addressed to the login role by a client it does not know
  DROP_BAD_SEAL,         // the envelope did not open with the session's key
  DROP_NOT_SERVED,       // a role, receiver or message this process does not play or know
  DROP_LOGIN_REFUSED,    // the entry or login role refused it (malformed, stale, over budget)
  DROP_UPDATE_REFUSED,   // the update role refused it (no login of now, malformed, stale)
  DROP_REASONS
};
extern const char* const DROP_REASON_NAMES[DROP_REASONS];

enum MetricCounter {
  COUNT_LOGINS_ACCEPTED = 0,  // a LoginConfirm made a client session
  COUNT_LOGINS_REFUSED,       // the key block did not hold
  COUNT_SENT_BYTES,           // sent by the protocol thread (the sending threads count their own)
  COUNT_SENT_DATAGRAMS,
  COUNT_RECEIVED_BYTES,
  COUNT_RECEIVED_DATAGRAMS,
  COUNT_DROPPED_FIRST,  // DROP_REASONS counters from here
  METRIC_COUNTERS = COUNT_DROPPED_FIRST + DROP_REASONS
};

// The histograms, over live transfers, sampled once a second: what the rate controller
// believes the path delivers, and the smoothed round trip it measures.
enum MetricHistogram { HIST_DELIVERY_RATE = 0, HIST_ROUND_TRIP, METRIC_HISTOGRAMS };

// Upper bounds of the buckets (in the unit the value is observed in), the last one +Inf.
constexpr int HISTOGRAM_BOUNDS = 10;
struct HistogramKind {
  const char* name;
  const char* help;
  double scale;  // observed value / scale = the exposed value (ms -> seconds: 1000)
  uint64_t bounds[HISTOGRAM_BOUNDS];
};
extern const HistogramKind HISTOGRAM_KINDS[METRIC_HISTOGRAMS];

// Each thread bumps its own shard (picked on its first use), so threads never fight over a
// cache line; a reader adds the shards up.
constexpr int METRIC_SHARDS = 8;
constexpr int HISTOGRAM_SLOTS = HISTOGRAM_BOUNDS + 2;  // the buckets, +Inf, the sum
constexpr int METRIC_VALUES = METRIC_COUNTERS + METRIC_HISTOGRAMS * HISTOGRAM_SLOTS;

struct alignas(64) MetricShard {
  std::atomic<uint64_t> values[METRIC_VALUES] = {};
};

struct Metrics {
  MetricShard shards[METRIC_SHARDS];
  int64_t started_at = 0;  // wall-clock seconds
};

// Null-safe: a Server without metrics (tests, fuzz targets) counts nothing.
void metrics_add(Metrics* m, MetricCounter counter, uint64_t n = 1);
void metrics_drop(Metrics* m, DropReason reason);
void metrics_observe(Metrics* m, MetricHistogram histogram, uint64_t value);
uint64_t metrics_counter(const Metrics* m, MetricCounter counter);

struct HistogramSnapshot {
  uint64_t cumulative[HISTOGRAM_BOUNDS + 1] = {};  // observations <= each bound, then all
  uint64_t sum = 0;                                // in the observed unit
};
void metrics_histogram(const Metrics* m, MetricHistogram histogram, HistogramSnapshot* out);
