// What the status page polls: the ring of the last ten minutes of samples, the rates a
// sample takes from two snapshots, and the JSON text.
#include <gtest/gtest.h>

#include "admin_status.h"
#include "metrics_text.h"

namespace {

StatusSample at(double t) {
  StatusSample s;
  s.t = t;
  return s;
}

std::vector<uint64_t> seqs(const std::vector<StatusSample>& samples) {
  std::vector<uint64_t> out;
  for (const StatusSample& s : samples) out.push_back(s.seq);
  return out;
}

TEST(SampleRing, KeepsTheNewestTenMinutesOldestFirst) {
  SampleRing ring;
  std::vector<StatusSample> got;
  ring_since(ring, 0, &got);
  EXPECT_TRUE(got.empty());
  for (int i = 1; i <= 3; i++) ring_push(&ring, at(i));
  ring_since(ring, 0, &got);
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), seqs(got));
  ring_since(ring, 2, &got);
  EXPECT_EQ((std::vector<uint64_t>{3}), seqs(got));
  ring_since(ring, 3, &got);
  EXPECT_TRUE(got.empty());

  // Past its size the ring drops the oldest, one by one, and stays in order across the seam.
  for (int i = 4; i <= (int)STATUS_RING_SAMPLES + 250; i++) ring_push(&ring, at(i));
  ring_since(ring, 0, &got);
  ASSERT_EQ(STATUS_RING_SAMPLES, got.size());
  EXPECT_EQ(251u, got.front().seq);
  EXPECT_EQ(STATUS_RING_SAMPLES + 250, got.back().seq);
  for (size_t k = 1; k < got.size(); k++) ASSERT_EQ(got[k - 1].seq + 1, got[k].seq) << k;
  EXPECT_DOUBLE_EQ(251.0, got.front().t);
  // A page that has seen up to N gets what came after, also from before the seam.
  ring_since(ring, STATUS_RING_SAMPLES + 240, &got);
  EXPECT_EQ(10u, got.size());
  ring_since(ring, 100, &got);  // older than the ring holds: all of it
  EXPECT_EQ(STATUS_RING_SAMPLES, got.size());
}

TEST(StatusSample, RatesArePerSecondOfTheTicksBetweenSnapshots) {
  MetricsSnapshot before, now;
  // The first snapshot of a server has nothing to compare with: gauges, no rates.
  now.wall = 100;
  now.tick = 5000;
  now.bytes_sent = 9e6;
  now.login_sessions = 3;
  now.transfers_active = 2;
  StatusSample first = status_sample(before, now);
  EXPECT_EQ(0, first.sent_mb_s);
  EXPECT_EQ(3u, first.clients);
  EXPECT_EQ(2u, first.transfers);

  before = now;
  now.wall = 102;
  now.tick = before.tick + 2000;  // two seconds
  now.bytes_sent += 8e6;
  now.units_resent += 100;
  now.units_blind += 50;
  now.units_lost += 30;
  now.counters[COUNT_LOGINS_ACCEPTED] += 4;
  now.counters[COUNT_DROPPED_FIRST + DROP_SHORT] += 6;
  now.counters[COUNT_DROPPED_FIRST + DROP_BAD_SEAL] += 4;
  StatusSample s = status_sample(before, now);
  EXPECT_DOUBLE_EQ(4.0, s.sent_mb_s);
  EXPECT_DOUBLE_EQ(50.0, s.resent_per_s);
  EXPECT_DOUBLE_EQ(25.0, s.blind_per_s);
  EXPECT_DOUBLE_EQ(15.0, s.lost_per_s);
  EXPECT_DOUBLE_EQ(2.0, s.logins_per_s);
  EXPECT_DOUBLE_EQ(5.0, s.dropped_per_s);

  // Across the wrap of the 32-bit tick the second is still a second.
  MetricsSnapshot a, b;
  a.wall = 1;
  a.tick = 0xffffff00u;
  b.tick = a.tick + 1000;
  b.bytes_sent = 2e6;
  EXPECT_DOUBLE_EQ(2.0, status_sample(a, b).sent_mb_s);
  // Two snapshots at one tick give no rate rather than an infinite one.
  EXPECT_EQ(0, status_sample(a, a).sent_mb_s);
}

TEST(StatusJson, HoldsTheReleasesTotalsDropsAndSamples) {
  MetricsSnapshot m;
  m.wall = 2000;
  m.started_at = 1990;
  m.transfers_done = 7;
  m.counters[COUNT_DROPPED_FIRST + DROP_NOT_SERVED] = 3;
  StatusRelease r;
  r.digest = "abc\"def";  // whatever a row holds is quoted safely
  r.role = "current";
  r.files = 4;
  r.share = 37.5;
  r.clients = 2;
  r.loaded_at = 1995;
  m.releases = {r, r};
  StatusSample s = at(1999.5);
  s.seq = 41;
  s.sent_mb_s = 1.25;
  std::string out;
  status_json(m, 1999.5, 41, {s}, &out);
  const char* parts[] = {
      "{\"now\":1999.5,\"uptime\":10,\"seq\":41,",
      "\"releases\":[{\"digest\":\"abc\\\"def\",\"role\":\"current\",\"files\":4,\"bytes\":0,\"share\":37.5,"
      "\"clients\":2,\"transfers\":0,\"age\":5},{",
      "\"transfers_done\":7,",
      "\"dropped\":{\"short\":0,\"fault\":0,\"wrong_form\":0,\"unknown_session\":0,\"bad_seal\":0,"
      "\"not_served\":3,\"login_refused\":0,\"update_refused\":0}",
      "\"samples\":[{\"seq\":41,\"t\":1999.5,\"sent_mb_s\":1.25,",
  };
  for (const char* part : parts) EXPECT_NE(std::string::npos, out.find(part)) << part << "\nin " << out;
  EXPECT_EQ('}', out.back());
  // A folder has no store part; a store gives its state and what holds now, by kind.
  EXPECT_EQ(std::string::npos, out.find("\"store\""));
  m.store.from_store = true;
  m.store.location = "s3://zelk/stable";
  store_problem_set(&m.store.problems, STORE_NO_ROOM, "big.bin (9 bytes) is larger than the whole cache");
  store_problem_set(&m.store.problems, STORE_BROKEN_CURRENT, "s3://zelk/stable/current does not name a manifest");
  store_problem_clear(&m.store.problems, STORE_BROKEN_CURRENT);
  status_json(m, 1999.5, 41, {s}, &out);
  EXPECT_NE(std::string::npos,
            out.find("\"store\":{\"location\":\"s3://zelk/stable\",\"reachable\":true,\"problems\":[{\"kind\":"
                     "\"no_room\",\"title\":\"a file is larger than the whole cache (--cache-bytes)\",\"text\":"
                     "\"big.bin (9 bytes) is larger than the whole cache\",\"seen\":1}],\"last_error\":{\"kind\":"
                     "\"broken_current\",\"text\":\"s3://zelk/stable/current does not name a manifest\",\"now\":false}}"))
      << out;
  // No samples: an empty list, still valid.
  status_json(MetricsSnapshot(), 0, 0, {}, &out);
  EXPECT_NE(std::string::npos, out.find("\"releases\":[],")) << out;
  EXPECT_NE(std::string::npos, out.find("\"samples\":[]}")) << out;
}

}  // namespace

// The number a status.json field holds, or -1 when it is not there.
double json_field(const std::string& json, const std::string& object, const std::string& name) {
  size_t from = object.empty() ? 0 : json.find("\"" + object + "\":{");
  if (from == std::string::npos) return -1;
  size_t at = json.find("\"" + name + "\":", from);
  if (at == std::string::npos) return -1;
  return std::stod(json.substr(at + name.size() + 3));
}

// The value of one exposition line "name{labels} value", or -1 when there is none.
double metric_value(const std::string& text, const std::string& series) {
  size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + series.size() + 2));
}

// Every counter the page shows reads what the metric of the same meaning reads: a server
// whose budgets dropped logins shows them refused on the page as on /metrics.
TEST(StatusJson, EveryCounterOfThePageIsTheMetricsOwn) {
  MetricsSnapshot m;
  m.counters[COUNT_LOGINS_ACCEPTED] = 5;
  m.counters[COUNT_LOGINS_REFUSED] = 1;
  m.key_exchanges_over_address_budget = 277;
  m.key_exchanges_over_total_budget = 3;
  m.key_exchanges_address_full = 2;
  m.key_exchanges_puzzle_spent = 4;
  m.counters[COUNT_DROPPED_FIRST + DROP_SHORT] = 6;
  m.counters[COUNT_DROPPED_FIRST + DROP_LOGIN_REFUSED] = 8;
  m.rsa_operations = 9;
  m.bytes_sent = 1234567;
  m.datagrams_sent = 890;
  m.transfers_active = 2;
  m.transfers_started = 14;
  m.transfers_done = 11;
  m.transfers_abandoned = 1;
  m.login_sessions = 7;
  m.update_clients = 4;
  m.pending_logins = 3;
  m.units_resent = 40;
  m.units_blind = 12;
  m.units_lost = 55;
  m.resident_bytes = 1 << 24;
  std::string json, text;
  status_json(m, 0, 0, {}, &json);
  metrics_exposition(m, &text);
  text = "\n" + text;

  struct Case {
    const char* object;  // of status.json ("" for any)
    const char* field;
    const char* metric;  // the series, with its labels
  } cases[] = {
      {"logins", "accepted", "zelk_logins_total{outcome=\"accepted\"}"},
      {"logins", "refused", "zelk_logins_total{outcome=\"refused\"}"},
      {"logins", "over_address_budget", "zelk_logins_total{outcome=\"over_address_budget\"}"},
      {"logins", "over_total_budget", "zelk_logins_total{outcome=\"over_total_budget\"}"},
      {"logins", "address_full", "zelk_logins_total{outcome=\"address_full\"}"},
      {"logins", "puzzle_spent", "zelk_logins_total{outcome=\"puzzle_spent\"}"},
      {"totals", "logins_accepted", "zelk_logins_total{outcome=\"accepted\"}"},
      {"totals", "rsa_operations", "zelk_rsa_operations_total"},
      {"totals", "bytes_sent", "zelk_sent_bytes_total"},
      {"totals", "datagrams_sent", "zelk_sent_datagrams_total"},
      {"totals", "transfers_active", "zelk_transfers_active"},
      {"totals", "transfers_started", "zelk_transfers_started_total"},
      {"totals", "transfers_done", "zelk_transfers_total{outcome=\"done\"}"},
      {"totals", "transfers_abandoned", "zelk_transfers_total{outcome=\"abandoned\"}"},
      {"totals", "login_sessions", "zelk_clients{role=\"login\"}"},
      {"totals", "update_clients", "zelk_clients{role=\"update\"}"},
      {"totals", "pending_logins", "zelk_logins_pending"},
      {"totals", "units_resent", "zelk_units_sent_total{kind=\"resent\"}"},
      {"totals", "units_blind", "zelk_units_sent_total{kind=\"blind\"}"},
      {"totals", "units_lost", "zelk_units_lost_total"},
      {"totals", "resident_bytes", "zelk_resident_memory_bytes"},
      {"dropped", "short", "zelk_dropped_datagrams_total{reason=\"short\"}"},
      {"dropped", "login_refused", "zelk_dropped_datagrams_total{reason=\"login_refused\"}"},
  };
  for (const Case& c : cases) {
    double page = json_field(json, c.object, c.field), metric = metric_value(text, c.metric);
    EXPECT_GE(metric, 0) << c.metric;
    EXPECT_EQ(metric, page) << c.object << "." << c.field << " against " << c.metric;
  }
  // The page's "Logins refused" is every refusal the metric counts: 1 + 277 + 3 + 2 + 4.
  EXPECT_EQ(287, json_field(json, "totals", "logins_refused"));
  EXPECT_EQ(6 + 8, json_field(json, "totals", "dropped"));
}
