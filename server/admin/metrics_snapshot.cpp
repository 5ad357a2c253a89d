// The snapshot that reads the server's counters beside the roles' own counts.
#include "metrics_snapshot.h"

#include "os_clock.h"
#include "os_process.h"
#include "send_pool.h"
#include "server.h"

void metrics_collect(Metrics* m, const Server* s, MetricsSnapshot* out) {
  *out = MetricsSnapshot();
  out->wall = os_time();
  out->tick = os_tick();
  out->started_at = m->started_at;
  const UpdateRole& u = s->update;
  out->units_new = u.units_new;
  out->units_resent = u.units_resent;
  out->units_blind = u.units_blind;
  out->units_lost = u.units_lost;
  for (const auto& [id, t] : u.transfers) {
    // Until an echo has come back the controller knows nothing of the path.
    if (t.rate.samples > 0) {
      metrics_observe(m, HIST_DELIVERY_RATE, (uint64_t)t.rate.bw);
      metrics_observe(m, HIST_ROUND_TRIP, t.rate.srtt);
    }
    out->units_new += t.units_new;
    out->units_resent += t.units_resent;
    out->units_blind += t.units_blind;
    out->units_lost += t.units_lost;
  }
  for (int c = 0; c < METRIC_COUNTERS; c++) out->counters[c] = metrics_counter(m, (MetricCounter)c);
  for (int h = 0; h < METRIC_HISTOGRAMS; h++) metrics_histogram(m, (MetricHistogram)h, &out->histograms[h]);

  server_store_report(s, &out->store);

  const LoginGuard& g = s->guard;
  for (const auto& [key, r] : g.logins.records) out->pending_logins += !r.confirmed && !r.refused;
  out->login_sessions = s->clients.size();
  // The guard's counts start again at every summary in the log; its totals hold the rest.
  out->rsa_operations = g.totals.private_key_operations + g.counts.private_key_operations;
  out->key_exchanges_over_address_budget = g.totals.over_address_budget + g.counts.over_address_budget;
  out->key_exchanges_over_total_budget = g.totals.over_total_budget + g.counts.over_total_budget;
  out->key_exchanges_address_full = g.totals.address_full + g.counts.address_full;
  out->key_exchanges_puzzle_spent = g.totals.puzzles_spent + g.counts.puzzles_spent;
  out->sessions_evicted = g.totals.sessions_evicted + g.counts.sessions_evicted;

  out->update_clients = u.clients.size();
  out->transfers_active = u.transfers.size();
  out->transfers_started = u.transfers_started;
  out->transfers_done = u.transfers_done;
  // Every transfer that started ends done or otherwise: replaced, dropped silent, stopped.
  uint64_t ended = u.transfers_started - u.transfers.size();
  out->transfers_abandoned = ended > u.transfers_done ? ended - u.transfers_done : 0;
  out->requests_refused_busy = u.requests_refused_busy;

  out->bytes_sent = out->counters[COUNT_SENT_BYTES];
  out->datagrams_sent = out->counters[COUNT_SENT_DATAGRAMS];
  if (s->pool) {
    const SendCounts* c = send_pool_counts(s->pool);
    out->bytes_sent += c->bytes.load(std::memory_order_relaxed);
    out->datagrams_sent += c->datagrams.load(std::memory_order_relaxed);
    out->send_errors = c->send_errors.load(std::memory_order_relaxed);
  }
  out->resident_bytes = os_resident_bytes();
  status_releases(s, m->started_at, &out->releases);
  out->releases_refused = s->releases.refused;
}

std::vector<LoginOutcome> login_outcomes(const MetricsSnapshot& m) {
  return {
      {"accepted", m.counters[COUNT_LOGINS_ACCEPTED], false},
      {"refused", m.counters[COUNT_LOGINS_REFUSED], true},
      {"over_address_budget", m.key_exchanges_over_address_budget, true},
      {"over_total_budget", m.key_exchanges_over_total_budget, true},
      {"address_full", m.key_exchanges_address_full, true},
      {"puzzle_spent", m.key_exchanges_puzzle_spent, true},
  };
}

uint64_t logins_refused_total(const MetricsSnapshot& m) {
  uint64_t sum = 0;
  for (const LoginOutcome& o : login_outcomes(m)) sum += o.refused ? o.count : 0;
  return sum;
}
