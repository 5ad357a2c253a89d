// The server's figures for the admin endpoint: counters and histograms that any thread may
// bump without a lock, and the snapshot that gathers them with the counts the roles keep
// themselves. The snapshot is taken on the protocol thread (it reads the roles' tables),
// then handed to the HTTP thread, which formats it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "store_report.h"

#include "admin_releases.h"

struct Server;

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

// Everything the endpoint shows, at one moment.
struct MetricsSnapshot {
  int64_t wall = 0, started_at = 0;
  uint32_t tick = 0;
  uint64_t counters[METRIC_COUNTERS] = {};
  HistogramSnapshot histograms[METRIC_HISTOGRAMS];
  // The login role (its guard's totals since the start).
  uint64_t pending_logins = 0, login_sessions = 0, rsa_operations = 0;
  uint64_t key_exchanges_over_address_budget = 0, key_exchanges_over_total_budget = 0;
  uint64_t key_exchanges_address_full = 0, key_exchanges_puzzle_spent = 0, sessions_evicted = 0;
  // The update role.
  uint64_t update_clients = 0, transfers_active = 0, transfers_started = 0, transfers_done = 0;
  uint64_t transfers_abandoned = 0, requests_refused_busy = 0;
  uint64_t units_new = 0, units_resent = 0, units_blind = 0, units_lost = 0;
  // On the wire, both threads' kinds together.
  uint64_t bytes_sent = 0, datagrams_sent = 0, send_errors = 0;
  uint64_t resident_bytes = 0;
  std::vector<StatusRelease> releases;  // the current one first
  uint64_t releases_refused = 0;         // new releases refused (a file that failed its identity, ...)
  StoreReport store;  // the S3 store behind the release (from_store false for a folder)
};

// The logins by outcome, the one list that /metrics (zelk_logins_total) and the status page
// both tell, so the two can never disagree: a key block that did not hold, and each budget
// or rule of the login guard that refused a key exchange before any private-key work.
struct LoginOutcome {
  const char* name;  // the outcome label
  uint64_t count;
  bool refused;      // every outcome but "accepted"
};
std::vector<LoginOutcome> login_outcomes(const MetricsSnapshot& m);
// The sum of the refused outcomes.
uint64_t logins_refused_total(const MetricsSnapshot& m);

// Samples the live transfers into the histograms, then reads every figure. Protocol thread.
void metrics_collect(Metrics* m, const Server* s, MetricsSnapshot* out);
