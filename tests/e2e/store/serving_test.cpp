// zelk-server's update role serving a release from the real store, through the cache on
// local disk: a file not fetched yet holds its answer until it is here and checked, then
// streams whole; the store is read once per file whatever the number of clients; a corrupt
// object is refused and never a byte of it sent; the sending threads read blocks while the
// cache takes new releases; and the report says what the store is doing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "admin_status.h"
#include "message.h"
#include "metrics_snapshot.h"
#include "metrics_text.h"
#include "os_file.h"
#include "release_set.h"
#include "server_fixture.h"
#include "server_store.h"
#include "store_env.h"
#include "store_layout.h"
#include "virtual_clock.h"

namespace {

constexpr uint32_t WAIT_MS = 30000;  // real time a fetch may take at most on a loaded machine

struct StoreServing : StoreTest {
  TempFolder source{"serving-source"}, disk{"serving-disk"}, keys{"serving-keys"};
  Release published;  // as zelk-release left it in the folder
  ServerStore served;
  ServerFixture f;

  void TearDown() override {
    f.stop();
    server_store_close(&served);
    StoreTest::TearDown();
  }
  void publish(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string error;
    ASSERT_EQ(0, publish_release(store, at, store.settings.endpoint, source, files, &published, &error)) << error;
  }
  // The options an operator gives: the address, the store, a credentials file, the cache.
  ServerOptions options() {
    keys.put("s3", "access_key " + store.settings.access_key + "\nsecret_key " + store.settings.secret_key + "\n");
    ServerOptions o;
    o.release_folder = s3_location_text(at);
    o.s3_endpoint = store.settings.endpoint;
    o.s3_region = store.settings.region;
    o.s3_credentials = keys.path + "/s3";
    o.store_cache_dir = disk.path;
    o.store_cache_bytes = 64 << 20;
    return o;
  }
  void serve() {
    ServerOptions o = options();
    std::string error;
    Release release;
    std::shared_ptr<ReleaseFiles> files;
    ASSERT_EQ(0, server_store_open(&served, o, &error)) << error;
    ASSERT_EQ(0, server_store_release(&served, &release, &files, &error)) << error;
    ASSERT_EQ(0, f.start_release(release, files, o));
    server_store_attach(&f.server, &served);
  }
  // A client logged in at its own port, ready to ask for files.
  TransferClient client_at(uint16_t port) {
    LoginClient login;
    EXPECT_EQ(0, client_login(&f, &login, CLIENT_ADDRESS, port));
    TransferClient tc;
    tc.f = &f;
    tc.port = port;
    tc.client_id = login.client_id;
    tc.key = transfer_key_of(f, login.client_id);
    return tc;
  }
  const ReleaseEntry& entry(const std::string& name) {
    for (const ReleaseEntry& e : f.server.releases.current->release.entries) {
      if (manifest_name_to_local(e.name) == name) return e;
    }
    static ReleaseEntry none;
    ADD_FAILURE() << "no entry " << name;
    return none;
  }
  // The transfer id of a FileAnswer to the client's latest request among `got`, or 0.
  uint32_t file_answer(const std::vector<Captured>& got, const TransferClient& tc) {
    for (const Captured& c : got) {
      std::vector<uint8_t> m = open_captured(c, tc.key);
      if (m.size() == 44 && header_type(m.data()) == TYPE_FILE_ANSWER && header_seq(m.data()) == tc.seq)
        return load_u32(&m[40]);
    }
    return 0;
  }
  StoreReport report() {
    StoreReport r;
    server_store_report(&f.server, &r);
    return r;
  }
};

TEST_F(StoreServing, AFileIsHeldUntilFetchedThenStreamsWholeAndIsReadOnce) {
  std::string film = random_bytes(900000, 1);
  publish({{"zelk.exe", random_bytes(3000, 2)}, {"data/film.bin", film}, {"small.txt", "notes"}});
  serve();
  EXPECT_EQ(0, memcmp(f.server.releases.current->release.digest, published.digest, 16));
  EXPECT_EQ(published.image, f.server.releases.current->release.image);
  const ReleaseEntry& e = entry("data/film.bin");

  // Not fetched yet: no answer (the client asks again), and its fetch has begun.
  TransferClient first = client_at(CLIENT_PORT);
  EXPECT_EQ(0u, first.ask(e, film));
  EXPECT_EQ(1u, f.server.update.requests_unchecked);
  // Answered as soon as the file is here, without the client asking again.
  ASSERT_EQ(0, release_cache_wait(served.cache.get(), e.identity, WAIT_MS));
  first.transfer_id = file_answer(f.pump(HELD_CHECK_MS + 1), first);
  ASSERT_NE(0u, first.transfer_id);
  first.run(0, 20000);
  EXPECT_TRUE(first.ended);
  EXPECT_EQ(0, first.bad_blocks);
  EXPECT_TRUE(first.data == film);

  // Three more clients, one after another and two at once: the store is not read again.
  for (uint16_t port : {1001, 1002, 1003}) {
    TransferClient next = client_at(port);
    ASSERT_NE(0u, next.ask(e, film)) << port;
    next.run(0.05, 20000);
    EXPECT_TRUE(next.ended && next.data == film) << port;
  }
  StoreReport r = report();
  EXPECT_TRUE(r.from_store);
  EXPECT_EQ(s3_location_text(at), r.location);
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(0, memcmp(r.digest, published.digest, 16));
  EXPECT_EQ(1u, r.file_gets);
  EXPECT_EQ((uint64_t)film.size(), r.bytes_fetched);
  EXPECT_EQ(1, r.cached_files);
  EXPECT_EQ((int64_t)film.size(), r.cached_bytes);
  EXPECT_EQ(64 << 20, r.cache_limit);
  EXPECT_EQ(0u, r.refused);
}

TEST_F(StoreServing, ACorruptObjectIsRefusedAndNeverSent) {
  std::string film = random_bytes(300000, 3);
  publish({{"zelk.exe", random_bytes(3000, 4)}, {"data/film.bin", film}});
  const ReleaseEntry& stored = published.entries[1];
  std::string spoilt = film;
  spoilt[123456] ^= 0x20;
  ASSERT_EQ(0, s3_put(&client, at.bucket, store_file_key(at, stored.identity), spoilt.data(), spoilt.size(), nullptr))
      << client.error;
  serve();
  const ReleaseEntry& e = entry("data/film.bin");
  TransferClient tc = client_at(CLIENT_PORT);
  EXPECT_EQ(0u, tc.ask(e, film));
  EXPECT_EQ(-1, release_cache_wait(served.cache.get(), e.identity, WAIT_MS));
  // Now answered, with no transfer, and nothing of the file goes out however long it runs.
  std::vector<Captured> answer = f.pump(HELD_CHECK_MS + 1);
  ASSERT_FALSE(answer.empty());
  for (const Captured& c : answer) {
    std::vector<uint8_t> m = open_captured(c, tc.key);
    ASSERT_EQ(44u, m.size());
    EXPECT_EQ(TYPE_FILE_ANSWER, header_type(m.data()));
    EXPECT_EQ(0u, load_u32(&m[40]));
  }
  EXPECT_TRUE(f.server.update.held.empty());
  EXPECT_EQ(0u, tc.ask(e, film));
  EXPECT_EQ(1u, f.server.update.requests_unchecked);
  EXPECT_TRUE(f.server.update.transfers.empty());
  tc.take(f.pump(2000));
  EXPECT_EQ(0u, tc.blocks);
  StoreReport r = report();
  EXPECT_EQ(1u, r.refused);
  EXPECT_NE(std::string::npos, r.last_error.find("does not match")) << r.last_error;
  EXPECT_EQ(0, r.cached_files);
}

TEST_F(StoreServing, SendingThreadsReadWhileNewReleasesAreTaken) {
  std::string film = random_bytes(2 << 20, 5);
  publish({{"zelk.exe", random_bytes(3000, 6)}, {"data/film.bin", film}});
  serve();
  const ReleaseEntry& e = entry("data/film.bin");
  ASSERT_EQ(0, release_cache_wait(served.cache.get(), e.identity, WAIT_MS));
  ASSERT_EQ(FILE_GOOD, release_want_file(f.server.releases.current->files.get(), 1));
  std::atomic<int> wrong{0}, reads{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 6; t++) {
    senders.emplace_back([&, t] {
      uint8_t block[1792];
      for (int pass = 0; pass < 3; pass++) {
        for (int64_t at = (int64_t)t * 1792; at < e.size; at += 6 * 1792) {
          int n = (int)std::min<int64_t>(1792, e.size - at);
          if (release_read(f.server.releases.current->files.get(), 1, at, n, block) != 0 || memcmp(block, film.data() + at, n) != 0)
            wrong++;
          reads++;
        }
      }
    });
  }
  // Meanwhile two more releases come, each with a new file beside the film.
  for (uint32_t seed : {7u, 8u}) {
    std::string error;
    ASSERT_EQ(0, publish_release(store, at, store.settings.endpoint, source,
                                 {{"extra.bin", random_bytes(100000, seed)}}, &published, &error))
        << error;
    EXPECT_EQ(1, release_cache_refresh(served.cache.get(), &error)) << error;
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_GT(reads.load(), 3000);
  // The film is in every release: still served, from the copy fetched once. Each new
  // extra.bin was fetched once, before its release was taken on.
  EXPECT_EQ(FILE_GOOD, release_want_file(f.server.releases.current->files.get(), 1));
  EXPECT_EQ(3u, report().file_gets);
  EXPECT_EQ(3u, report().releases);
}

TEST_F(StoreServing, ANewCurrentIsServedWhileATransferFinishesOnTheOldOne) {
  std::string film = random_bytes(1 << 20, 9), next_film = random_bytes(700000, 10);
  publish({{"zelk.exe", random_bytes(3000, 11)}, {"data/film.bin", film}});
  serve();
  const ReleaseEntry old_entry = entry("data/film.bin");
  ASSERT_EQ(0, release_cache_wait(served.cache.get(), old_entry.identity, WAIT_MS));
  TransferClient early = client_at(CLIENT_PORT);
  ASSERT_NE(0u, early.ask(old_entry, film));
  early.take(f.pump(20));  // on its way, far from done
  ASSERT_FALSE(early.ended);

  Release first = published;
  std::string error;
  ASSERT_EQ(0, publish_release(store, at, store.settings.endpoint, source, {{"data/film.bin", next_film}}, &published,
                               &error))
      << error;
  // What SIGHUP does: `current` is read on the cache's thread, and the tick takes it.
  server_reload(&f.server);
  for (int i = 0; i < 300 && memcmp(f.server.releases.current->release.digest, published.digest, 16) != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server_store_tick(&f.server, &served, f.now);
  }
  ASSERT_EQ(0, memcmp(f.server.releases.current->release.digest, published.digest, 16));
  ASSERT_TRUE(f.server.releases.previous);
  EXPECT_EQ(0, memcmp(f.server.releases.previous->release.digest, first.digest, 16));

  // The old transfer goes on to its end; a new client gets the new film.
  early.run(0, 20000);
  EXPECT_TRUE(early.ended && early.data == film);
  TransferClient later = client_at(1004);
  const ReleaseEntry& e = entry("data/film.bin");
  // The new film was fetched and checked before its release was taken on: no wait.
  EXPECT_EQ(0, release_cache_want(served.cache.get(), e.identity));
  ASSERT_NE(0u, later.ask(e, next_film));
  later.run(0, 20000);
  EXPECT_TRUE(later.ended && later.data == next_film);
  EXPECT_EQ(2u, report().releases);
  EXPECT_EQ(0, memcmp(report().digest, published.digest, 16));
}

}  // namespace

namespace {

std::string log_text(FILE* log) {
  fflush(log);
  rewind(log);
  std::string text;
  for (int c; (c = fgetc(log)) != EOF;) text += (char)c;
  fseek(log, 0, SEEK_END);
  return text;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The store's part of /metrics and /status.json as the server makes them now.
void store_pages(const Server* s, std::string* metrics, std::string* status) {
  MetricsSnapshot m;
  server_store_report(s, &m.store);
  metrics_exposition(m, metrics);
  status_json(m, 0, 0, {}, status);
}

struct FailWrites {
  static int full(void*, OsFile, int) { return OS_DISK_FULL; }
};

}  // namespace

// Each problem reaches the operator for what it is: one log line when it begins and one when
// it is over, its own sample of zelk_store_error on /metrics with the last error, and its
// text in /status.json; the store's reachability stays what it is. A cached file that goes
// bad on disk is told once, fetched again, and never sent.
TEST_F(StoreServing, TheStoresStateIsToldInTheLogTheMetricsAndTheStatus) {
  VirtualClock clock(5000);
  std::string film = random_bytes(300000, 21);
  publish({{"zelk.exe", random_bytes(3000, 22)}, {"data/film.bin", film}});
  serve();
  FILE* log = tmpfile();
  ASSERT_NE(nullptr, log);
  f.server.log = log;
  const ReleaseEntry& e = entry("data/film.bin");
  std::string where = "store " + s3_location_text(at) + " [";
  auto settle = [&](std::function<bool(const StoreReport&)> done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!done(report()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server_store_tick(&f.server, &served, f.now);
    server_store_tick(&f.server, &served, f.now);  // said once, not at every tick
  };
  std::string metrics, status;

  // The cache's disk is full: not a store that cannot be reached.
  OsFileFault full = {FailWrites::full, nullptr};
  os_file_fault_install(&full);
  EXPECT_EQ(-1, release_cache_wait(served.cache.get(), e.identity, WAIT_MS));
  os_file_fault_install(nullptr);
  settle([](const StoreReport& r) { return r.problems.kinds[STORE_DISK_FULL].now; });
  std::string text = log_text(log);
  EXPECT_EQ(1u, count(text, where + "disk_full]: the disk of the cache folder " + disk.path + " is full")) << text;
  EXPECT_EQ(0u, count(text, "cannot be reached")) << text;
  store_pages(&f.server, &metrics, &status);
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_reachable 1\n")) << metrics;
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_error{kind=\"disk_full\"} 1\n")) << metrics;
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_error{kind=\"unreachable\"} 0\n")) << metrics;
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_errors_total{kind=\"disk_full\"} 1\n")) << metrics;
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_last_error_info{kind=\"disk_full\",error=\"the disk of"))
      << metrics;
  EXPECT_NE(std::string::npos, status.find("\"problems\":[{\"kind\":\"disk_full\",\"title\":\"the cache's disk is full\""))
      << status;

  // Room again: fetched after the wait, and the problem is over.
  clock.advance(60000);
  ASSERT_EQ(1, release_cache_want(served.cache.get(), e.identity));
  ASSERT_EQ(0, release_cache_wait(served.cache.get(), e.identity, WAIT_MS));
  settle([](const StoreReport& r) { return !r.problems.kinds[STORE_DISK_FULL].now; });
  EXPECT_EQ(1u, count(log_text(log), where + "disk_full] is over"));

  // `current` broken while the server runs: told, and the release served goes on.
  ASSERT_EQ(0, s3_put(&client, at.bucket, store_current_key(at), "junk", 4, nullptr)) << client.error;
  release_cache_poll_now(served.cache.get());
  settle([](const StoreReport& r) { return r.problems.kinds[STORE_BROKEN_CURRENT].now; });
  text = log_text(log);
  EXPECT_EQ(1u, count(text, where + "broken_current]: " + s3_location_text(at) + "/current does not name a manifest"))
      << text;
  EXPECT_EQ(0, memcmp(f.server.releases.current->release.digest, published.digest, 16));
  store_pages(&f.server, &metrics, &status);
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_error{kind=\"broken_current\"} 1\n")) << metrics;
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_error{kind=\"disk_full\"} 0\n")) << metrics;
  EXPECT_NE(std::string::npos, status.find("\"last_error\":{\"kind\":\"broken_current\"")) << status;
  std::string good = store_current_text(published.digest);
  ASSERT_EQ(0, s3_put(&client, at.bucket, store_current_key(at), good.data(), good.size(), nullptr)) << client.error;
  release_cache_poll_now(served.cache.get());
  settle([](const StoreReport& r) { return !r.problems.kinds[STORE_BROKEN_CURRENT].now; });
  EXPECT_EQ(1u, count(log_text(log), where + "broken_current] is over"));

  // The cached film goes bad on disk: its next transfer finds it out before a byte is sent.
  std::string path;
  ASSERT_EQ(0, release_cache_path(served.cache.get(), e.identity, &path));
  {
    std::fstream bytes(path, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(1000);
    bytes.put('\x7f');
  }
  TransferClient tc = client_at(CLIENT_PORT);
  EXPECT_EQ(0u, tc.ask(e, film));  // held until it has been fetched again
  ASSERT_EQ(0, release_cache_wait(served.cache.get(), e.identity, WAIT_MS));
  tc.transfer_id = file_answer(f.pump(HELD_CHECK_MS + 1), tc);
  ASSERT_NE(0u, tc.transfer_id);
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == film);
  EXPECT_EQ(0, tc.bad_blocks);
  settle([](const StoreReport& r) { return r.corrupt > 0; });
  text = log_text(log);
  EXPECT_EQ(1u, count(text, "does not match its identity on disk; fetched again from the store, never served")) << text;
  store_pages(&f.server, &metrics, &status);
  EXPECT_NE(std::string::npos, metrics.find("zelk_store_cache_corrupt_total 1\n")) << metrics;
  f.server.log = nullptr;
  fclose(log);
}
