// The metrics record: counters bumped from many threads at once, histogram buckets, the
// reason each kind of dropped datagram is counted under, and the snapshot of a server that
// has logged a client in and sent it a file.
#include <gtest/gtest.h>

#include <thread>

#include "admin_board.h"
#include "message.h"
#include "metrics_snapshot.h"
#include "server_fixture.h"
#include "virtual_clock.h"

namespace {

TEST(Metrics, CountersFromManyThreadsAddUpExactly) {
  auto m = std::make_unique<Metrics>();
  constexpr int THREADS = 12, EACH = 20000;  // more threads than shards: some share one
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; i++)
    threads.emplace_back([&m] {
      for (int k = 0; k < EACH; k++) {
        metrics_add(m.get(), COUNT_SENT_BYTES, 3);
        metrics_add(m.get(), COUNT_SENT_DATAGRAMS);
        metrics_observe(m.get(), HIST_ROUND_TRIP, 7);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(3u * THREADS * EACH, metrics_counter(m.get(), COUNT_SENT_BYTES));
  EXPECT_EQ((uint64_t)THREADS * EACH, metrics_counter(m.get(), COUNT_SENT_DATAGRAMS));
  HistogramSnapshot h;
  metrics_histogram(m.get(), HIST_ROUND_TRIP, &h);
  EXPECT_EQ((uint64_t)THREADS * EACH, h.cumulative[HISTOGRAM_BOUNDS]);
  EXPECT_EQ(7u * THREADS * EACH, h.sum);
  // Without a record nothing is counted, and nothing breaks.
  metrics_add(nullptr, COUNT_SENT_BYTES, 5);
  metrics_drop(nullptr, DROP_SHORT);
  metrics_observe(nullptr, HIST_ROUND_TRIP, 1);
}

TEST(Metrics, AnObservationFallsInTheFirstBucketThatHoldsIt) {
  // Round trips in ms against the bounds 1, 2, 5, 10, 20, 50, 100, 200, 500, 2000.
  struct Case {
    uint64_t value;
    int bucket;  // the first bucket (HISTOGRAM_BOUNDS: +Inf) it counts in
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {50, 5}, {51, 6}, {2000, 9}, {2001, 10}, {1u << 30, 10}};
  for (const Case& c : cases) {
    auto m = std::make_unique<Metrics>();
    metrics_observe(m.get(), HIST_ROUND_TRIP, c.value);
    HistogramSnapshot h;
    metrics_histogram(m.get(), HIST_ROUND_TRIP, &h);
    for (int b = 0; b <= HISTOGRAM_BOUNDS; b++) EXPECT_EQ(b >= c.bucket ? 1u : 0u, h.cumulative[b]) << c.value << " " << b;
    EXPECT_EQ(c.value, h.sum);
    // The other histogram saw nothing.
    metrics_histogram(m.get(), HIST_DELIVERY_RATE, &h);
    EXPECT_EQ(0u, h.cumulative[HISTOGRAM_BOUNDS]);
  }
}

class ServerMetricsTest : public ::testing::Test {
 protected:
  VirtualClock clock{1000};
  ServerFixture f;
  std::unique_ptr<Metrics> metrics = std::make_unique<Metrics>();
  LoginClient login;
  const std::string film = std::string(200000, 'f') + "end";

  void SetUp() override {
    ServerOptions o;
    o.start_rate = 4e6;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"film.bin", film}}, o));
    metrics->started_at = os_time();
    f.server.metrics = metrics.get();
  }
  void TearDown() override { f.stop(); }
  uint64_t dropped(DropReason r) { return metrics_counter(metrics.get(), (MetricCounter)(COUNT_DROPPED_FIRST + r)); }
};

TEST_F(ServerMetricsTest, EachDroppedDatagramIsCountedUnderItsReason) {
  ASSERT_EQ(0, client_login(&f, &login));
  SessionKey wrong{};
  wrong.bytes[0] = 9;
  std::vector<uint8_t> version_body(20, 0);
  version_body[0] = 1;
  std::vector<uint8_t> login_sealed(103, 0);
  build_header(login_sealed.data(), FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_HELLO, 0, 0, DEFAULT_LOGIN_ID);
  std::vector<uint8_t> version_clear(36, 0);
  build_header(version_clear.data(), 0, KIND_VERSION, TYPE_VERSION_REPORT, 0, login.client_id, DEFAULT_LOGIN_ID);
  std::vector<uint8_t> hello_short(60, 0);
  build_header(hello_short.data(), 0, KIND_LOGIN, TYPE_LOGIN_HELLO, 0, 0, DEFAULT_LOGIN_ID);
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    DropReason reason;
  } cases[] = {
      {"shorter than a header", std::vector<uint8_t>(10, 0), DROP_SHORT},
      {"a login message sealed", login_sealed, DROP_WRONG_FORM},
      {"a version report in the clear", version_clear, DROP_WRONG_FORM},
      {"from a client the login role does not know",
       make_sealed(FLAG_SEALED, KIND_VERSION, TYPE_VERSION_REPORT, 1, 0x0badc0de, DEFAULT_LOGIN_ID, version_body, wrong),
       DROP_UNKNOWN_SESSION},
      {"sealed with another key",
       make_sealed(FLAG_SEALED, KIND_VERSION, TYPE_VERSION_REPORT, 1, login.client_id, DEFAULT_LOGIN_ID, version_body,
                   wrong),
       DROP_BAD_SEAL},
      {"to a receiver nobody here is",
       make_sealed(FLAG_SEALED, KIND_VERSION, TYPE_VERSION_REPORT, 1, login.client_id, 4242, version_body, wrong),
       DROP_NOT_SERVED},
      {"a hello of the wrong length", hello_short, DROP_LOGIN_REFUSED},
      {"to the update role without a transfer key",
       make_sealed(FLAG_SEALED, KIND_VERSION, TYPE_FILE_REQUEST, 1, login.client_id, DEFAULT_UPDATE_ID,
                   std::vector<uint8_t>(24, 0), wrong),
       DROP_UPDATE_REFUSED},
  };
  for (const Case& c : cases) {
    uint64_t before[DROP_REASONS];
    for (int r = 0; r < DROP_REASONS; r++) before[r] = dropped((DropReason)r);
    EXPECT_TRUE(f.deliver(c.datagram).empty()) << c.what;
    for (int r = 0; r < DROP_REASONS; r++)
      EXPECT_EQ(before[r] + (r == c.reason ? 1 : 0), dropped((DropReason)r)) << c.what << ": " << DROP_REASON_NAMES[r];
  }
  // A server fallen silent (fault injection) drops everything as a fault.
  f.server.silent = true;
  f.deliver(login_hello());
  EXPECT_EQ(1u, dropped(DROP_FAULT));
  f.server.silent = false;
  // Datagrams that were handled are counted as received, not dropped.
  uint64_t received = metrics_counter(metrics.get(), COUNT_RECEIVED_DATAGRAMS);
  uint64_t all_dropped = 0;
  for (int r = 0; r < DROP_REASONS; r++) all_dropped += dropped((DropReason)r);
  EXPECT_GT(received, all_dropped);
}

TEST_F(ServerMetricsTest, TheSnapshotTellsOfTheLoginAndTheTransfer) {
  ASSERT_EQ(0, client_login(&f, &login));
  TransferClient tc;
  tc.f = &f;
  tc.client_id = login.client_id;
  tc.key = transfer_key_of(f, login.client_id);
  ASSERT_NE(0u, tc.ask(f.server.releases.current->release.entries[1], film));
  // Halfway, the transfer is live and the rate controller has measured its path.
  tc.run(0, 40);
  MetricsSnapshot mid;
  metrics_collect(metrics.get(), &f.server, &mid);
  EXPECT_EQ(1u, mid.transfers_active);
  EXPECT_EQ(1u, mid.update_clients);
  tc.run(0, 20000);
  ASSERT_TRUE(tc.ended);

  // The guard's counts start again at each summary in the log; the snapshot's do not.
  login_summary(&f.server);
  clock.advance(7000);
  MetricsSnapshot m;
  metrics_collect(metrics.get(), &f.server, &m);
  EXPECT_EQ(os_time(), m.wall);
  EXPECT_EQ(1u, m.counters[COUNT_LOGINS_ACCEPTED]);
  EXPECT_EQ(0u, m.counters[COUNT_LOGINS_REFUSED]);
  EXPECT_EQ(1u, m.rsa_operations);
  EXPECT_EQ(1u, m.login_sessions);
  EXPECT_EQ(0u, m.pending_logins);
  EXPECT_EQ(0u, m.transfers_active);
  EXPECT_EQ(1u, m.transfers_started);
  EXPECT_EQ(1u, m.transfers_done);
  EXPECT_EQ(0u, m.transfers_abandoned);
  EXPECT_GE(m.units_new, (film.size() + UNIT_SIZE - 1) / UNIT_SIZE);
  EXPECT_GT(m.bytes_sent, film.size());  // inline sending: all through the protocol thread
  EXPECT_GT(m.datagrams_sent, film.size() / 2048);
  EXPECT_GT(m.resident_bytes, 0u);
  ASSERT_EQ(1u, m.releases.size());
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", f.server.releases.current->release.digest[i]);
  EXPECT_EQ(hex, m.releases[0].digest);
  EXPECT_EQ(2, m.releases[0].files);
  EXPECT_EQ((int64_t)film.size() + 8, m.releases[0].bytes);
  EXPECT_EQ(7, m.wall - m.releases[0].loaded_at);
  // The transfer was sampled while it ran, once per snapshot.
  EXPECT_EQ(1u, m.histograms[HIST_ROUND_TRIP].cumulative[HISTOGRAM_BOUNDS]);
  EXPECT_EQ(1u, m.histograms[HIST_DELIVERY_RATE].cumulative[HISTOGRAM_BOUNDS]);

  // A transfer that ends otherwise than done counts as abandoned.
  ASSERT_NE(0u, tc.ask(f.server.releases.current->release.entries[1], film));
  f.now += TRANSFER_DROP_MS;
  update_housekeeping(&f.server, f.now);
  metrics_collect(metrics.get(), &f.server, &m);
  EXPECT_EQ(2u, m.transfers_started);
  EXPECT_EQ(1u, m.transfers_done);
  EXPECT_EQ(1u, m.transfers_abandoned);
}

TEST_F(ServerMetricsTest, TheBoardSamplesEverySecondAtTheTicksItWasCalled) {
  AdminBoard board;
  board_publish(&board, metrics.get(), &f.server);
  clock.advance(1000);
  metrics_add(metrics.get(), COUNT_SENT_BYTES, 3000000);
  board_publish(&board, metrics.get(), &f.server);
  clock.advance(500);
  metrics_add(metrics.get(), COUNT_SENT_BYTES, 1000000);
  board_publish(&board, metrics.get(), &f.server);
  std::string json;
  board_status_json(&board, 1, &json);
  // The first sample is left out (since=1); the others at 1 s and 1.5 s, 3 and 2 MB/s.
  EXPECT_EQ(std::string::npos, json.find("\"seq\":1,\"t\"")) << json;
  double start = (double)(os_time() - 1);  // the virtual wall clock moved one whole second
  char second[120], third[120];
  snprintf(second, sizeof second, "{\"seq\":2,\"t\":%.0f,\"sent_mb_s\":3,", start + 1);
  snprintf(third, sizeof third, "{\"seq\":3,\"t\":%.1f,\"sent_mb_s\":2,", start + 1.5);
  EXPECT_NE(std::string::npos, json.find(second)) << second << "\nin " << json;
  EXPECT_NE(std::string::npos, json.find(third)) << third << "\nin " << json;
  std::string text;
  board_metrics_text(&board, &text);
  EXPECT_NE(std::string::npos, text.find("\nzelk_sent_bytes_total 4000000\n")) << text;
}

}  // namespace
