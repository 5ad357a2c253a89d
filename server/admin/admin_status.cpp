// The sample ring and the JSON of the status page.
#include "admin_status.h"

#include <cmath>
#include <cstdio>

#include "metrics_text.h"

void ring_push(SampleRing* ring, StatusSample sample) {
  sample.seq = ++ring->last_seq;
  if (ring->slots.size() < STATUS_RING_SAMPLES) {
    ring->slots.push_back(sample);
    return;
  }
  ring->slots[ring->next] = sample;
  ring->next = (ring->next + 1) % STATUS_RING_SAMPLES;
}

void ring_since(const SampleRing& ring, uint64_t since, std::vector<StatusSample>* out) {
  out->clear();
  size_t n = ring.slots.size();
  // Until the ring is full `next` stays 0, and the oldest sample is the first slot.
  for (size_t k = 0; k < n; k++) {
    const StatusSample& s = ring.slots[(ring.next + k) % n];
    if (s.seq > since) out->push_back(s);
  }
}

namespace {

uint64_t dropped_total(const MetricsSnapshot& m) {
  uint64_t sum = 0;
  for (int r = 0; r < DROP_REASONS; r++) sum += m.counters[COUNT_DROPPED_FIRST + r];
  return sum;
}

// JSON has no infinities or NaN.
std::string json_number(double v) { return std::isfinite(v) ? prom_number(v) : "0"; }

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

// Appends "name":value, with a comma before every field but the first of its object.
void field(std::string* out, bool* first, const char* name, const std::string& value) {
  if (!*first) *out += ',';
  *first = false;
  *out += std::string("\"") + name + "\":" + value;
}
void field(std::string* out, bool* first, const char* name, double value) {
  field(out, first, name, json_number(value));
}

// The store behind the release: whether it answers, each problem that holds now (its kind,
// what it means and its last text), and the last failure met, over or not.
std::string store_json(const StoreReport& r) {
  std::string out = "{";
  bool first = true;
  field(&out, &first, "location", json_text(r.location));
  field(&out, &first, "reachable", r.reachable ? "true" : "false");
  std::string problems = "[";
  for (int k = 0; k < STORE_PROBLEMS; k++) {
    const StoreProblemState& p = r.problems.kinds[k];
    if (!p.now) continue;
    bool f = true;
    problems += problems.size() > 1 ? ",{" : "{";
    field(&problems, &f, "kind", json_text(STORE_PROBLEM_NAMES[k]));
    field(&problems, &f, "title", json_text(STORE_PROBLEM_TITLES[k]));
    field(&problems, &f, "text", json_text(p.text));
    field(&problems, &f, "seen", (double)p.seen);
    problems += "}";
  }
  field(&out, &first, "problems", problems + "]");
  std::string last = "null";
  if (r.problems.last >= 0) {
    bool f = true;
    last = "{";
    field(&last, &f, "kind", json_text(STORE_PROBLEM_NAMES[r.problems.last]));
    field(&last, &f, "text", json_text(r.problems.kinds[r.problems.last].text));
    field(&last, &f, "now", r.problems.kinds[r.problems.last].now ? "true" : "false");
    last += "}";
  }
  field(&out, &first, "last_error", last);
  return out + "}";
}

}  // namespace

StatusSample status_sample(const MetricsSnapshot& before, const MetricsSnapshot& now) {
  StatusSample s;
  s.clients = now.login_sessions;
  s.update_clients = now.update_clients;
  s.transfers = now.transfers_active;
  double seconds = (double)(uint32_t)(now.tick - before.tick) / 1000.0;
  if (before.wall == 0 || seconds <= 0) return s;
  auto rate = [seconds](uint64_t a, uint64_t b) { return b >= a ? (double)(b - a) / seconds : 0.0; };
  s.sent_mb_s = rate(before.bytes_sent, now.bytes_sent) / 1e6;
  s.resent_per_s = rate(before.units_resent, now.units_resent);
  s.blind_per_s = rate(before.units_blind, now.units_blind);
  s.lost_per_s = rate(before.units_lost, now.units_lost);
  s.logins_per_s = rate(before.counters[COUNT_LOGINS_ACCEPTED], now.counters[COUNT_LOGINS_ACCEPTED]);
  s.dropped_per_s = rate(dropped_total(before), dropped_total(now));
  return s;
}

void status_json(const MetricsSnapshot& m, double now_t, uint64_t seq, const std::vector<StatusSample>& samples,
                 std::string* out) {
  *out = "{";
  bool first = true;
  field(out, &first, "now", now_t);
  field(out, &first, "uptime", (double)(m.wall - m.started_at));
  field(out, &first, "seq", (double)seq);

  std::string releases = "[";
  for (size_t i = 0; i < m.releases.size(); i++) {
    const StatusRelease& r = m.releases[i];
    bool f = true;
    releases += i ? ",{" : "{";
    field(&releases, &f, "digest", json_text(r.digest));
    field(&releases, &f, "role", json_text(r.role));
    field(&releases, &f, "files", (double)r.files);
    field(&releases, &f, "bytes", (double)r.bytes);
    field(&releases, &f, "share", r.share);
    field(&releases, &f, "clients", (double)r.clients);
    field(&releases, &f, "transfers", (double)r.transfers);
    field(&releases, &f, "age", (double)(m.wall - r.loaded_at));
    releases += "}";
  }
  field(out, &first, "releases", releases + "]");

  std::string totals = "{";
  bool f = true;
  field(&totals, &f, "bytes_sent", (double)m.bytes_sent);
  field(&totals, &f, "datagrams_sent", (double)m.datagrams_sent);
  field(&totals, &f, "transfers_active", (double)m.transfers_active);
  field(&totals, &f, "transfers_started", (double)m.transfers_started);
  field(&totals, &f, "transfers_done", (double)m.transfers_done);
  field(&totals, &f, "transfers_abandoned", (double)m.transfers_abandoned);
  field(&totals, &f, "login_sessions", (double)m.login_sessions);
  field(&totals, &f, "update_clients", (double)m.update_clients);
  field(&totals, &f, "pending_logins", (double)m.pending_logins);
  field(&totals, &f, "logins_accepted", (double)m.counters[COUNT_LOGINS_ACCEPTED]);
  field(&totals, &f, "logins_refused", (double)logins_refused_total(m));
  field(&totals, &f, "rsa_operations", (double)m.rsa_operations);
  field(&totals, &f, "units_resent", (double)m.units_resent);
  field(&totals, &f, "units_blind", (double)m.units_blind);
  field(&totals, &f, "units_lost", (double)m.units_lost);
  field(&totals, &f, "dropped", (double)dropped_total(m));
  field(&totals, &f, "resident_bytes", (double)m.resident_bytes);
  field(out, &first, "totals", totals + "}");

  // Each outcome as zelk_logins_total counts it, the page's "Logins refused" their sum.
  std::string logins = "{";
  f = true;
  for (const LoginOutcome& o : login_outcomes(m)) field(&logins, &f, o.name, (double)o.count);
  field(out, &first, "logins", logins + "}");

  std::string dropped = "{";
  f = true;
  for (int r = 0; r < DROP_REASONS; r++)
    field(&dropped, &f, DROP_REASON_NAMES[r], (double)m.counters[COUNT_DROPPED_FIRST + r]);
  field(out, &first, "dropped", dropped + "}");

  if (m.store.from_store) field(out, &first, "store", store_json(m.store));

  std::string list = "[";
  for (size_t i = 0; i < samples.size(); i++) {
    const StatusSample& s = samples[i];
    bool g = true;
    list += i ? ",{" : "{";
    field(&list, &g, "seq", (double)s.seq);
    field(&list, &g, "t", s.t);
    field(&list, &g, "sent_mb_s", s.sent_mb_s);
    field(&list, &g, "clients", (double)s.clients);
    field(&list, &g, "update_clients", (double)s.update_clients);
    field(&list, &g, "transfers", (double)s.transfers);
    field(&list, &g, "resent_per_s", s.resent_per_s);
    field(&list, &g, "blind_per_s", s.blind_per_s);
    field(&list, &g, "lost_per_s", s.lost_per_s);
    field(&list, &g, "logins_per_s", s.logins_per_s);
    field(&list, &g, "dropped_per_s", s.dropped_per_s);
    list += "}";
  }
  field(out, &first, "samples", list + "]");
  *out += "}";
}
