// The server's stream over imperfect paths, in virtual time: the launcher's own download
// code (download_entry) fetches files from a real Server through the in-process network,
// with the link model between them: random loss, a fast path with a film longer than the
// stream's lead, a run of small files after a film, reordering at a long round trip, a
// stall of the client, a bottleneck with a queue, and a path whose rate halves and comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "block_download.h"
#include "fake_net.h"
#include "link_model.h"
#include "message.h"
#include "os_clock.h"
#include "server_fixture.h"
#include "update_context.h"
#include "update_role.h"
#include "virtual_clock.h"
#include "worker_random.h"

namespace {

constexpr uint32_t SERVER_IP = 0x0101000a;  // 10.0.1.1
constexpr uint16_t SERVER_PORT = 9000;

struct Fetch {
  bool done = false;
  uint32_t ms = 0;
  uint64_t blocks = 0, resent = 0, blind = 0, lost = 0, units = 0;
  double wire_per_byte = 0;  // what the server put on the link toward the client, per byte of the file
  double rate_mean = 0, rate_low = 0;  // the pacing rate over the transfer (after its first 100 ms)
};

// The server, the network with a link each way, and the client's transfer session.
class PathWorld {
 public:
  VirtualClock clock{1000};
  FakeNet net{&clock};
  ServerFixture f;
  LinkModel down, up;  // server -> client, client -> server
  Session session{};
  std::vector<std::pair<std::string, std::string>> files;
  std::string expected;
  ManifestEntry* current = nullptr;
  double rate_sum = 0, rate_low = 0;
  int rate_samples = 0;

  int start(const std::vector<std::pair<std::string, std::string>>& release, const LinkConfig& to_client,
            const LinkConfig& to_server, ServerOptions options = ServerOptions()) {
    files = release;
    if (f.start(files, options) != 0) return -1;
    f.server.link = ServerLink{send_to_net, this};
    link_init(&down, to_client);
    link_init(&up, to_server);
    net.to_client.rule = [this](const Datagram& d, int) { return fate(&down, d); };
    net.to_peer.rule = [this](const Datagram& d, int) { return fate(&up, d); };
    net.add_peer(SERVER_IP, SERVER_PORT, [this](FakeNet&, const Datagram& d) {
      std::vector<uint8_t> bytes = d.bytes;
      server_receive(&f.server, bytes.data(), (int)bytes.size(), d.from_address, d.from_port, clock.now());
    });
    net.add_ticker(1, [this](FakeNet&, uint32_t now) { server_pump(&f.server, now); });
    net.add_ticker(1000, [this](FakeNet&, uint32_t now) { server_housekeeping(&f.server, now); });
    net.add_ticker(5, [this](FakeNet&, uint32_t now) {
      for (auto& [id, t] : f.server.update.transfers) {
        if ((uint32_t)(now - t.started) < 100) continue;
        rate_sum += t.rate.rate;
        rate_samples++;
        rate_low = std::min(rate_low, t.rate.rate);
      }
    });
    memset(&update_context, 0, sizeof update_context);
    update_context.socket = open_udp_socket(0, 0, worker_random_source, nullptr);
    update_context.client_id = grant_client_id(0x2345678, os_time());
    session_init(&session);
    session_attach(&session, &update_context.socket, &update_context.client_id);
    session.peer_id = DEFAULT_UPDATE_ID;
    session.key = transfer_key_of(f, update_context.client_id);
    session.endpoint = ServerEndpoint{1, SERVER_IP, FakeNet::port(SERVER_PORT)};
    return 0;
  }

  ~PathWorld() {
    session_release(&session);
    if (update_context.socket != OS_NO_SOCKET) close_udp_socket(update_context.socket);
    update_context.socket = OS_NO_SOCKET;
    net.remove_peer(SERVER_IP, SERVER_PORT);
    f.stop();
  }

  // The launcher's download of one file, from the FileRequest to the TransferEnd.
  Fetch fetch(const std::string& name) {
    const ReleaseEntry* e = nullptr;
    for (const ReleaseEntry& r : f.server.releases.current->release.entries) {
      if (manifest_name_to_local(r.name) == name) e = &r;
    }
    for (const auto& [n, content] : files) {
      if (n == name) expected = content;
    }
    Fetch out;
    if (!e) return out;
    ManifestEntry entry{};
    memcpy(entry.identity, e->identity, IDENTITY_SIZE);
    snprintf(entry.name, sizeof entry.name, "%s", e->name.c_str());
    current = &entry;
    UpdateRole before = f.server.update;
    uint32_t start = clock.now();
    uint64_t wire_before = down.counts.bytes;
    rate_sum = 0;
    rate_samples = 0;
    rate_low = 1e18;
    out.done = download_entry(&session, &entry, on_progress) == 0;
    out.ms = clock.now() - start;
    out.rate_mean = rate_samples ? rate_sum / rate_samples : 0;
    out.rate_low = rate_samples ? rate_low : 0;
    out.blocks = f.server.update.blocks_sent - before.blocks_sent;
    out.resent = f.server.update.units_resent - before.units_resent;
    out.blind = f.server.update.units_blind - before.units_blind;
    out.lost = f.server.update.units_lost - before.units_lost;
    out.units = (uint64_t)((e->size - 1) / 256 + 1);
    out.wire_per_byte = (double)(down.counts.bytes - wire_before) / (double)e->size;
    if (entry.buffer) block_buffer_release(entry.buffer);
    current = nullptr;
    return out;
  }

 private:
  static int send_to_net(void* self, const uint8_t* data, int length, uint32_t address, uint16_t port) {
    PathWorld* w = (PathWorld*)self;
    w->net.send_to_client(SERVER_IP, SERVER_PORT, address, FakeNet::host_port(port),
                          std::vector<uint8_t>(data, data + length));
    return length;
  }

  Fault fate(LinkModel* link, const Datagram& d) {
    Fault out;
    uint64_t now_us = (uint64_t)clock.now() * 1000;
    int64_t at = link_admit(link, now_us, (uint32_t)d.bytes.size());
    if (at < 0) {
      out.drop = true;
    } else {
      out.delay_ms = (uint32_t)(((uint64_t)at - now_us + 999) / 1000);
    }
    return out;
  }

  // The completion callback: checks the whole file and marks the entry done.
  static int on_progress(Session* s, uint32_t, uint8_t* data, int32_t count) {
    (void)s;
    PathWorld* w = world();
    if (!w || !w->current || (size_t)count != w->expected.size()) return 0;
    if (memcmp(data, w->expected.data(), w->expected.size()) == 0) w->current->status = ENTRY_DONE;
    else w->current->status |= ENTRY_FAILED;
    return 0;
  }

 public:
  static PathWorld*& world() {
    static PathWorld* w = nullptr;
    return w;
  }
  PathWorld() { world() = this; }
};

LinkConfig path(uint32_t delay_ms, double rate_mb, uint32_t queue_kib) {
  LinkConfig c;
  c.delay_ms = delay_ms;
  c.rate = rate_mb * 1e6;
  c.queue_bytes = (uint64_t)queue_kib * 1024;
  return c;
}

const std::string SMALL = pattern(100000, 3);
const std::string FILM = pattern(8 << 20, 4);

// One run: a small file first (the server learns the client's address and leaves its
// first-transfer caution), then the film, whose fetch is measured.
Fetch film_over(const LinkConfig& down, const LinkConfig& up, void (*tweak)(PathWorld&) = nullptr,
                const std::string& content = FILM) {
  PathWorld w;
  EXPECT_EQ(0, w.start({{"zelk.exe", "launcher"}, {"small.bin", SMALL}, {"film.bin", content}}, down, up));
  w.net.receive_buffer_bytes = 4 << 20;  // what the client's socket holds
  EXPECT_TRUE(w.fetch("small.bin").done);
  if (tweak) tweak(w);
  Fetch film = w.fetch("film.bin");
  EXPECT_TRUE(film.done);
  return film;
}

TEST(ServerPath, RandomLossIsNotCongestion) {
  LinkConfig clear = path(5, 40, 1024);
  Fetch base = film_over(clear, path(5, 0, 0));
  ASSERT_TRUE(base.done);
  // 8 MiB at 40 MB/s is 210 ms; the stream fills the path.
  EXPECT_LT(base.ms, 400u);
  EXPECT_EQ(0u, base.resent);
  EXPECT_LE(base.wire_per_byte, 1.05);  // the sealing's own share, and nothing twice
  // The client asks first 500 ms after the file's answer: before that nobody can say what
  // went missing. After it, copies past the request window let its prefix move on a few
  // MiB a request instead of one window. Without any copy the film takes 2.9 s at 1% and
  // 3.5 s at 5%: a copy is what a hole it saves costs in time, and the bytes on the link
  // are bounded by what that buys.
  struct Case {
    double loss;
    uint32_t most_ms;
    double most_wire;  // bytes on the link per byte of the film
  } cases[] = {{0.01, 650, 2.1}, {0.05, 850, 3.0}, {0.10, 1350, 3.7}, {0.20, 1300, 5.6}};
  for (const Case& c : cases) {
    LinkConfig lossy = clear, lossy_up = path(5, 0, 0);
    lossy.loss = lossy_up.loss = c.loss;
    Fetch got = film_over(lossy, lossy_up);
    EXPECT_TRUE(got.done) << c.loss;
    EXPECT_LE(got.ms, c.most_ms) << "loss " << c.loss;
    // Loss is not congestion: the rate stays at the path's 40 MB/s.
    EXPECT_GE(got.rate_mean, 0.75 * 40e6) << "loss " << c.loss;
    EXPECT_LE(got.wire_per_byte, c.most_wire) << "loss " << c.loss;
    printf("loss %.0f%%: %u ms (lossless %u ms), %.2f bytes a byte, rate %.1f MB/s (lowest %.1f), units resent %llu, blind %llu, "
           "lost %llu of %llu\n",
           c.loss * 100, got.ms, base.ms, got.wire_per_byte, got.rate_mean / 1e6, got.rate_low / 1e6, (unsigned long long)got.resent,
           (unsigned long long)got.blind, (unsigned long long)got.lost, (unsigned long long)got.units);
  }
}

TEST(ServerPath, BurstsOfLossAreMendedFromTheReports) {
  // About 1% lost in bursts of three or so datagrams (and a short loss of the client's own
  // requests the same way): a burst is one hole per window, not a unit's worth of holes.
  LinkConfig bursty = path(5, 40, 1024), up = path(5, 0, 0);
  bursty.burst_start = up.burst_start = 0.003;
  bursty.burst_stay = up.burst_stay = 0.7;
  Fetch got = film_over(bursty, up);
  ASSERT_TRUE(got.done);
  printf("bursts: %u ms, %.2f bytes a byte, units resent %llu, blind %llu, lost %llu of %llu\n", got.ms,
         got.wire_per_byte, (unsigned long long)got.resent, (unsigned long long)got.blind,
         (unsigned long long)got.lost, (unsigned long long)got.units);
  EXPECT_LE(got.ms, 700u);
  EXPECT_LE(got.wire_per_byte, 2.15);
  EXPECT_GE(got.rate_mean, 0.75 * 40e6);
}

TEST(ServerPath, AFilmLongerThanTheStreamsLeadAtLoopbackSpeed) {
  // The update benchmark's films: 80 MiB at 400 MB/s, with no delay to speak of. The stream
  // runs up to 128 MiB past the client's prefix, so without loss the whole film is out
  // before the first request, half a second after the answer (a lead of 64 MiB held the
  // last 16 MiB for it: 545 ms); with loss the copies fill that half second, and what is
  // left to walk after it is what decides the time. The client
  // reports 512 KiB past its prefix a request, so every block past that must go blind: a
  // third copy at 1% costs about 0.8 bytes a byte and saves about 0.45 s a film against two,
  // and a fourth at 5% costs 0.65 for as much (measured over ten seeds of this path).
  const std::string film = pattern(80 << 20, 5);
  LinkConfig fast = path(0, 400, 8192), up = path(0, 0, 0);
  Fetch base = film_over(fast, up, nullptr, film);
  ASSERT_TRUE(base.done);
  EXPECT_LT(base.ms, 400u);
  EXPECT_LE(base.wire_per_byte, 1.05);
  struct Case {
    double loss;
    uint32_t most_ms;
    double most_wire;
  } cases[] = {{0.01, 850, 2.85}, {0.05, 1000, 3.8}};
  for (const Case& c : cases) {
    LinkConfig lossy = fast, lossy_up = up;
    lossy.loss = lossy_up.loss = c.loss;
    Fetch got = film_over(lossy, lossy_up, nullptr, film);
    EXPECT_TRUE(got.done) << c.loss;
    printf("fast film, loss %.0f%%: %u ms (lossless %u ms), %.2f bytes a byte, units resent %llu, blind %llu, lost %llu of %llu\n",
           c.loss * 100, got.ms, base.ms, got.wire_per_byte, (unsigned long long)got.resent,
           (unsigned long long)got.blind, (unsigned long long)got.lost, (unsigned long long)got.units);
    EXPECT_LE(got.ms, c.most_ms) << "loss " << c.loss;
    EXPECT_LE(got.wire_per_byte, c.most_wire) << "loss " << c.loss;
  }
}

TEST(ServerPath, SmallFilesAfterAFilmAtLoopbackSpeed) {
  // The update benchmark's 64 files of 256 KiB, after a film that taught the server the
  // path. Each fits one request window, so a hole left after the copies waits for the
  // client's first request, half a second after the answer; a lost completion waits for
  // its next request. Under loss most of the update's extra time is here, not in the films,
  // and most of it is those waits and the FileRequests resent after a second: which files
  // meet them is up to which datagrams the link drops (at 5%, between one and four resends
  // of a second each), so the bounds leave room for that luck.
  struct Case {
    double loss;
    uint32_t most_ms;   // all 64 fetches together
    double most_wire;   // bytes on the link per byte of the 64 files
  } cases[] = {{0, 150, 1.05}, {0.01, 2100, 1.9}, {0.05, 5600, 2.7}};
  for (const Case& c : cases) {
    LinkConfig down = path(0, 400, 8192), up = path(0, 0, 0);
    down.loss = up.loss = c.loss;
    PathWorld w;
    std::vector<std::pair<std::string, std::string>> files = {
        {"zelk.exe", "launcher"}, {"small.bin", SMALL}, {"film.bin", pattern(16 << 20, 7)}};
    for (int i = 0; i < 64; i++) files.push_back({"s" + std::to_string(i) + ".bin", pattern(256 << 10, 10 + i)});
    ASSERT_EQ(0, w.start(files, down, up));
    w.net.receive_buffer_bytes = 4 << 20;
    ASSERT_TRUE(w.fetch("small.bin").done);
    ASSERT_TRUE(w.fetch("film.bin").done);
    uint32_t ms = 0;
    double wire = 0;
    for (int i = 0; i < 64; i++) {
      Fetch got = w.fetch("s" + std::to_string(i) + ".bin");
      EXPECT_TRUE(got.done) << "file " << i << " loss " << c.loss;
      ms += got.ms;
      wire += got.wire_per_byte / 64;
    }
    printf("64 small files, loss %.0f%%: %u ms, %.2f bytes a byte\n", c.loss * 100, ms, wire);
    EXPECT_LE(ms, c.most_ms) << "loss " << c.loss;
    EXPECT_LE(wire, c.most_wire) << "loss " << c.loss;
  }
}

// The rate the server would start the client's next file at, from what its last one left.
double rate_handed_on(PathWorld& w) {
  RateControl next;
  RateLimits limits = update_rate_limits(&w.f.server);
  rate_init(&next, limits);
  for (const auto& [id, c] : w.f.server.update.clients) rate_carry_path(&next, &c.path, limits, true);
  return next.rate;
}

TEST(ServerPath, ARunOfSmallFilesKeepsTheRateTheFilmFound) {
  // A fast path of a millisecond each way, with random loss: each small file is too short
  // to fill a round at the film's rate, so what its answers show is what it had to send, not
  // what the path carries. The rate each file hands to the next must not fall through the
  // run (it used to lose a fifth or more a file, down to the start rate), while a path that
  // really is slower still brings it down (the rate control tests hold that).
  for (double loss : {0.0, 0.01, 0.05}) {
    LinkConfig down = path(1, 400, 8192), up = path(1, 0, 0);
    down.loss = up.loss = loss;
    PathWorld w;
    std::vector<std::pair<std::string, std::string>> files = {
        {"zelk.exe", "launcher"}, {"small.bin", SMALL}, {"film.bin", pattern(16 << 20, 7)}};
    for (int i = 0; i < 32; i++) files.push_back({"s" + std::to_string(i) + ".bin", pattern(256 << 10, 10 + i)});
    ASSERT_EQ(0, w.start(files, down, up));
    w.net.receive_buffer_bytes = 4 << 20;
    ASSERT_TRUE(w.fetch("small.bin").done);
    ASSERT_TRUE(w.fetch("film.bin").done);
    double after_film = rate_handed_on(w), lowest = after_film;
    EXPECT_GT(after_film, 200e6) << "loss " << loss;
    for (int i = 0; i < 32; i++) {
      ASSERT_TRUE(w.fetch("s" + std::to_string(i) + ".bin").done) << "file " << i << " loss " << loss;
      lowest = std::min(lowest, rate_handed_on(w));
    }
    printf("small files after a film, loss %.0f%%: rate handed on %.0f MB/s after the film, lowest %.0f MB/s\n",
           loss * 100, after_film / 1e6, lowest / 1e6);
    EXPECT_GE(lowest, 0.9 * after_film) << "loss " << loss;
  }
}

TEST(ServerPath, ReorderingAtALongRoundTripIsNotLoss) {
  LinkConfig down = path(100, 0, 0), up = path(100, 0, 0);
  Fetch base = film_over(down, up);
  down.reorder = 0.10;
  down.reorder_ms = 30;
  Fetch got = film_over(down, up);
  ASSERT_TRUE(got.done);
  printf("reordering: %u ms (in order %u ms), units resent %llu, blind %llu, lost %llu of %llu\n", got.ms, base.ms,
         (unsigned long long)got.resent, (unsigned long long)got.blind, (unsigned long long)got.lost,
         (unsigned long long)got.units);
  EXPECT_LE(got.resent, got.units / 100);  // nothing was lost
  EXPECT_LE(got.ms, base.ms * 13 / 10);
}

TEST(ServerPath, AStallOfTheClientCostsLittleMoreThanItsLength) {
  LinkConfig clear = path(5, 40, 512);
  Fetch base = film_over(clear, path(5, 0, 0));
  Fetch got = film_over(clear, path(5, 0, 0), [](PathWorld& w) {
    uint32_t at = w.clock.now() + 120;  // in the middle of the film
    w.net.stall_client(at, at + 100);
  });
  ASSERT_TRUE(got.done);
  printf("stall: %u ms (without %u ms), %.2f bytes a byte, units resent %llu, blind %llu\n", got.ms, base.ms,
         got.wire_per_byte, (unsigned long long)got.resent, (unsigned long long)got.blind);
  EXPECT_LE(got.ms, base.ms + 100 + base.ms / 2);
  // The link queued what came during the stall: nothing was lost, so nothing goes twice.
  EXPECT_LE(got.wire_per_byte, 1.05);
}

TEST(ServerPath, ABottleneckWithAQueueIsFilledWithoutFlooding) {
  // 20 MB/s with a queue of 512 KiB (a round trip and a bit): the stream finds the rate
  // and keeps losses small.
  LinkConfig narrow = path(10, 20, 512);
  Fetch got = film_over(narrow, path(10, 0, 0));
  ASSERT_TRUE(got.done);
  double seconds = got.ms / 1000.0, best = (double)FILM.size() / 20e6;
  printf("bottleneck: %u ms (%.0f ms at the bottleneck rate), units resent %llu, lost %llu of %llu\n", got.ms,
         best * 1000, (unsigned long long)got.resent, (unsigned long long)got.lost, (unsigned long long)got.units);
  EXPECT_LE(seconds, best * 1.35);
  EXPECT_LE(got.lost, got.units / 10);
}

TEST(ServerPath, APathWhoseRateHalvesAndComesBack) {
  LinkConfig steady = path(10, 40, 1024);
  Fetch base = film_over(steady, path(10, 0, 0));
  LinkConfig halving = steady;
  // The film starts at about 260 ms of the link's time; its rate halves for 100 ms.
  halving.rate_changes = {{330, 20e6}, {430, 40e6}};
  Fetch got = film_over(halving, path(10, 0, 0));
  ASSERT_TRUE(got.done);
  printf("halving: %u ms (steady %u ms), units resent %llu, lost %llu of %llu\n", got.ms, base.ms,
         (unsigned long long)got.resent, (unsigned long long)got.lost, (unsigned long long)got.units);
  // The halved 100 ms cost 50 ms at most in an ideal world; allow the rate its round trips.
  EXPECT_LE(got.ms, base.ms + 150);
  EXPECT_LE(got.lost, got.units / 10);
}

}  // namespace
