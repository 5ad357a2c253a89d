// The snapshot of the server's figures that the admin endpoint shows: the counters and
// histograms (metrics.h) gathered with the counts the roles keep themselves. It is taken on
// the protocol thread (it reads the roles' tables), then handed to the HTTP thread, which
// formats it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "admin_releases.h"
#include "metrics.h"
#include "store_report.h"

struct Server;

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
