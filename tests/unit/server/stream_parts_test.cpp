// The stream's pure parts on their own: the unit tracker, the rate controller's decisions,
// login grants, address proofs, the block cache and the link model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "address_proof.h"
#include "block_cache.h"
#include "link_model.h"
#include "login_grant.h"
#include "rate_control.h"
#include "transfer_units.h"

namespace {

// Sends everything new of a tracker at `now`, as runs; the first unit of each run.
std::vector<int32_t> send_all_new(UnitTracker* t, uint32_t now) {
  std::vector<int32_t> starts;
  int32_t first = 0, count = 0;
  while (tracker_next_run(t, now, 7, t->units, 1, 0, &first, &count) == RUN_NEW) starts.push_back(first);
  return starts;
}

TEST(UnitTracker, RunsBeginWhereTheStreamFirstCutAndLossesGoFirst) {
  UnitTracker t;
  tracker_reset(&t, 100);
  std::vector<int32_t> starts = send_all_new(&t, 1000);
  ASSERT_EQ(15u, starts.size());  // 14 runs of seven units and one of two
  EXPECT_EQ(0, starts[0]);
  EXPECT_EQ(98, starts.back());
  // A request at 1100 says units 14..20 (the third block) are missing; loss age 50 ms.
  std::vector<uint8_t> bitmap(13, 0xff);
  bitmap[1] = 0x3f;  // units 14, 15 missing
  bitmap[2] = 0xe0;  // units 16..20 missing
  RequestVerdict v = tracker_apply_request(&t, 1100, 0, bitmap.data(), 13, 50, 10, 1);
  EXPECT_EQ(7, v.lost);
  EXPECT_EQ(7, v.lost_once);
  EXPECT_EQ(100 - 7, v.acked);
  int32_t first = 0, count = 0;
  EXPECT_EQ(RUN_LOST, tracker_next_run(&t, 1100, 7, 100, 1, 0, &first, &count));
  EXPECT_EQ(14, first);
  EXPECT_EQ(7, count);
  EXPECT_EQ(RUN_NONE, tracker_next_run(&t, 1100, 7, 100, 1, 0, &first, &count));
  // The same holes again before the resend could have arrived: not lost a second time.
  v = tracker_apply_request(&t, 1120, 0, bitmap.data(), 13, 50, 10, 1);
  EXPECT_EQ(0, v.lost);
  // Missing still a loss age after the resend: lost again, not counted as a first loss.
  v = tracker_apply_request(&t, 1160, 0, bitmap.data(), 13, 50, 10, 1);
  EXPECT_EQ(7, v.lost);
  EXPECT_EQ(0, v.lost_once);
}

TEST(UnitTracker, YoungHolesAreNotLossesAndLateArrivalsAreSpurious) {
  UnitTracker t;
  tracker_reset(&t, 64);
  send_all_new(&t, 1000);
  std::vector<uint8_t> nothing(8, 0);
  // At 1020 nothing is 50 ms old: no loss, however empty the bitmap.
  EXPECT_EQ(0, tracker_apply_request(&t, 1020, 0, nothing.data(), 8, 50, 30, 1).lost);
  EXPECT_EQ(64, tracker_apply_request(&t, 1060, 0, nothing.data(), 8, 50, 30, 1).lost);
  int32_t first = 0, count = 0;
  while (tracker_next_run(&t, 1060, 7, 64, 1, 0, &first, &count) == RUN_LOST) {
  }
  // Everything arrives 10 ms after the resends (a round trip is 30 ms): the first copies
  // came late, the losses were not real.
  std::vector<uint8_t> all(8, 0xff);
  RequestVerdict v = tracker_apply_request(&t, 1070, 0, all.data(), 8, 50, 30, 1);
  EXPECT_EQ(64, v.spurious);
}

TEST(UnitTracker, CopiesPastTheWindowFollowTheFirstStreamsBlocks) {
  UnitTracker t;
  tracker_reset(&t, 4096);
  std::vector<int32_t> starts = send_all_new(&t, 1000);
  // The client reports its first 64 units (one request window of 8 bitmap bytes here).
  std::vector<uint8_t> bitmap(8, 0xff);
  tracker_apply_request(&t, 1100, 0, bitmap.data(), 8, 50, 10, 1);
  EXPECT_EQ(4096 - 64, tracker_blind_units(&t));
  // Three copies wanted, 50 ms apart: the second copies go now, run by run as first sent.
  int32_t first = 0, count = 0;
  std::vector<int32_t> repeats;
  while (tracker_next_run(&t, 1100, 7, 4096, 3, 50, &first, &count) == RUN_BLIND) repeats.push_back(first);
  ASSERT_FALSE(repeats.empty());
  for (int32_t r : repeats) EXPECT_TRUE(std::find(starts.begin(), starts.end(), r) != starts.end()) << r;
  EXPECT_GE(repeats.front(), 64);
  // Nothing more until the gap has passed, then the third copies, then nothing.
  EXPECT_EQ(RUN_NONE, tracker_next_run(&t, 1120, 7, 4096, 3, 50, &first, &count));
  EXPECT_EQ(RUN_BLIND, tracker_next_run(&t, 1151, 7, 4096, 3, 50, &first, &count));
  while (tracker_next_run(&t, 1151, 7, 4096, 3, 50, &first, &count) == RUN_BLIND) {
  }
  EXPECT_EQ(RUN_NONE, tracker_next_run(&t, 1300, 7, 4096, 3, 50, &first, &count));
}

TEST(UnitTracker, ARingBoundsWhatIsKeptAndAResumedPrefixIsHeld) {
  UnitTracker t;
  tracker_reset(&t, TRACK_UNITS_MAX * 4);
  EXPECT_EQ(TRACK_UNITS_MAX, t.capacity);
  send_all_new(&t, 1000);
  EXPECT_EQ(TRACK_UNITS_MAX, t.frontier);  // no further than the ring reaches past the prefix
  // A client that holds the first half already (from another server): the stream moves on.
  std::vector<uint8_t> none(256, 0);
  RequestVerdict v = tracker_apply_request(&t, 1010, TRACK_UNITS_MAX * 2, none.data(), 256, 50, 10, 1);
  EXPECT_EQ(0, v.lost);
  int32_t first = 0, count = 0;
  EXPECT_EQ(RUN_NEW, tracker_next_run(&t, 1010, 7, t.units, 1, 0, &first, &count));
  EXPECT_EQ(TRACK_UNITS_MAX * 2, first);
  // The storage is kept for the next file.
  std::vector<uint32_t>* storage = &t.sent_at;
  const uint32_t* before = storage->data();
  tracker_reset(&t, 1000);
  EXPECT_EQ(before, t.sent_at.data());
}

// Answers probes sent every `interval` ms with round trip `rtt`, for `ms`, at the rate the
// controller sets, through a path that carries at most `capacity` (queueing the rest).
struct Path {
  RateControl r;
  RateLimits limits;
  double capacity;
  uint32_t rtt, now = 0;
  uint64_t sent = 0;
  double queue = 0;  // bytes waiting at the bottleneck
  void run(uint32_t ms) {
    uint32_t end = now + ms;
    struct Out {
      uint32_t at;
      uint64_t bytes;
      uint32_t answer;
    };
    std::vector<Out> out;
    for (; now < end; now++) {
      double send = r.rate / 1000.0;
      sent += (uint64_t)send;
      queue = std::max(0.0, queue + send - capacity / 1000.0);
      if (now % 5 == 0) out.push_back(Out{now, sent, now + rtt + (uint32_t)(queue * 1000.0 / capacity)});
      for (size_t i = 0; i < out.size();) {
        if (out[i].answer <= now) {
          rate_on_probe(&r, limits, now, out[i].at, out[i].bytes);
          out.erase(out.begin() + (long)i);
        } else {
          i++;
        }
      }
    }
  }
};

TEST(RateControl, StartsUpToThePathAndStaysNearIt) {
  Path p{{}, {}, 80e6, 10};
  rate_init(&p.r, p.limits);
  EXPECT_EQ(32e6, p.r.rate);
  p.run(400);
  EXPECT_EQ(RATE_CRUISE, p.r.mode);
  EXPECT_GT(p.r.bw, 0.8 * 80e6);
  EXPECT_LT(p.r.bw, 1.3 * 80e6);
  EXPECT_LT(p.queue, 80e6 * 0.02);  // the queue drains: less than 20 ms of it
}

TEST(RateControl, RandomLossDoesNotMoveTheRateButAQueueDoes) {
  Path p{{}, {}, 80e6, 10};
  rate_init(&p.r, p.limits);
  p.run(400);
  double before = p.r.bw;
  // Requests full of random losses (20%): the estimate stays.
  for (int i = 0; i < 20; i++) rate_on_request(&p.r, p.limits, 2000, 400, 2000, 400, 0);
  p.run(100);
  EXPECT_GT(p.r.bw, 0.8 * before);
  EXPECT_NEAR(0.2, rate_path_loss(&p.r), 0.01);
  EXPECT_GE(rate_blind_copies(&p.r, 10000), 3);
  // The path halves: the queue stands, the estimate follows it down within a few rounds,
  // and it comes back up once the path does.
  p.capacity = 40e6;
  p.run(300);
  EXPECT_LT(p.r.bw, 0.6 * before);
  p.capacity = 80e6;
  p.run(400);
  EXPECT_GT(p.r.bw, 0.8 * before);
}

TEST(RateControl, LossBeyondAnyRandomKindCutsTheRate) {
  RateControl r;
  RateLimits limits;
  rate_init(&r, limits);
  double start = r.rate;
  for (int i = 0; i < 10; i++) rate_on_request(&r, limits, 1000, 600, 1000, 600, 0);
  EXPECT_LT(r.rate, start);
  // Reordering: spurious losses make the server slower to call a unit lost.
  rate_on_probe(&r, limits, 1040, 1000, 0);  // a 40 ms round trip
  uint32_t before = rate_loss_age(&r);
  rate_on_request(&r, limits, 1000, 0, 1000, 0, 50);
  EXPECT_GT(rate_loss_age(&r), before);
}

TEST(RateControl, CopiesCostAgainstHolesLeft) {
  RateControl r;
  RateLimits limits;
  rate_init(&r, limits);
  EXPECT_EQ(1, rate_blind_copies(&r, 100000));  // no loss seen: no copies
  for (int i = 0; i < 9; i++) rate_on_request(&r, limits, 1000, 10, 1000, 10, 0);  // 1%
  int one = rate_blind_copies(&r, 100000);
  for (int i = 0; i < 9; i++) rate_on_request(&r, limits, 1000, 100, 1000, 100, 0);  // 10%
  EXPECT_GE(rate_blind_copies(&r, 100000), one);
  EXPECT_GE(one, 2);
  EXPECT_EQ(1, rate_blind_copies(&r, 0));
  // A burst (a stall) moves one request's share, not the median.
  RateControl b;
  rate_init(&b, limits);
  for (int i = 0; i < 8; i++) rate_on_request(&b, limits, 1000, 0, 1000, 0, 0);
  rate_on_request(&b, limits, 1000, 900, 1000, 900, 0);
  EXPECT_EQ(0, rate_path_loss(&b));
}

TEST(LoginGrant, ExpiresAfterItsPeriodsAndBindsTheLogin) {
  const int64_t wall = 1798761600;
  uint8_t secret[32] = {7};
  uint32_t id = grant_client_id(0x12345678, wall);
  SessionKey granted;
  ASSERT_EQ(0, derive_transfer_key(secret, 1, id, wall, &granted));
  // Whether the key the login was granted still opens: later the id either has no grant
  // or (its period bits having come round) names another login with another key. A clock
  // a period ahead of the login server's still knows it.
  struct Case {
    int64_t later_s;
    bool works;
  } cases[] = {{0, true},           {4 * 3600, true},   {12 * 3600 - 1, true}, {12 * 3600, false},
               {13 * 3600, false},  {28 * 3600, false}, {31 * 3600, false},    {-4 * 3600, true},
               {-8 * 3600, false}};
  for (const Case& c : cases) {
    SessionKey key;
    bool works = derive_transfer_key(secret, 1, id, wall + c.later_s, &key) == 0 &&
                 memcmp(key.bytes, granted.bytes, 16) == 0;
    EXPECT_EQ(c.works, works) << c.later_s;
  }
  // The key depends on the login, its period, the update server and the secret.
  SessionKey a, b, other_id, other_server, other_secret, next_period;
  derive_transfer_key(secret, 1, id, wall, &a);
  derive_transfer_key(secret, 1, id, wall + 60, &b);
  derive_transfer_key(secret, 1, id ^ 1, wall, &other_id);
  derive_transfer_key(secret, 2, id, wall, &other_server);
  uint8_t secret2[32] = {8};
  derive_transfer_key(secret2, 1, id, wall, &other_secret);
  uint32_t later_id = grant_client_id(0x12345678, wall + 4 * 3600);
  derive_transfer_key(secret, 1, later_id, wall + 4 * 3600, &next_period);
  EXPECT_EQ(0, memcmp(a.bytes, b.bytes, 16));
  for (const SessionKey* k : {&other_id, &other_server, &other_secret, &next_period})
    EXPECT_NE(0, memcmp(a.bytes, k->bytes, 16));
  // An id issued 32 hours earlier with the same bits is not that login's grant.
  EXPECT_NE(id, later_id);
}

TEST(AddressProof, ThreeTimesUntilProvenThenFree) {
  AddressProof p;
  const uint32_t a = 0x0100007f, b = 0x0200007f;
  const uint16_t port = 0x3930;
  EXPECT_FALSE(proof_may_send(&p, a, port, 1));  // nothing came from there
  proof_received(&p, a, port, 100);
  EXPECT_TRUE(proof_may_send(&p, a, port, 300));
  EXPECT_FALSE(proof_may_send(&p, a, port, 1));
  proof_received(&p, b, port, 100);  // another address: its own count
  EXPECT_FALSE(proof_may_send(&p, a, port, 1));
  EXPECT_TRUE(proof_may_send(&p, b, port, 300));
  uint8_t key[32] = {1};
  uint8_t body[PROOF_ECHO_BODY];
  proof_make_echo_body(key, 42, a, port, 5000, 9, body);
  uint32_t tick = 0, transfer = 0;
  EXPECT_EQ(0, proof_check_echo_body(key, 42, a, port, body, 5100, &tick, &transfer));
  EXPECT_EQ(5000u, tick);
  EXPECT_EQ(9u, transfer);
  // Not from another address, another client, too late, or changed.
  EXPECT_EQ(-1, proof_check_echo_body(key, 42, b, port, body, 5100, &tick, &transfer));
  EXPECT_EQ(-1, proof_check_echo_body(key, 43, a, port, body, 5100, &tick, &transfer));
  EXPECT_EQ(-1, proof_check_echo_body(key, 42, a, port, body, 5000 + PROOF_TOKEN_LIFE_MS + 1, &tick, &transfer));
  body[3] ^= 1;
  EXPECT_EQ(-1, proof_check_echo_body(key, 42, a, port, body, 5100, &tick, &transfer));
  proof_accept(&p, a, port);
  EXPECT_TRUE(proof_may_send(&p, a, port, 1 << 30));
}

int fill_pattern(void* self, int file, int64_t block, uint8_t* out, int size) {
  ((std::atomic<int>*)self)->fetch_add(1);
  int n = block == 9 ? size / 2 : size;  // the file ends half way through block 9
  for (int i = 0; i < n; i++) out[i] = (uint8_t)(file * 31 + block * 7 + i);
  return n;
}

TEST(BlockCache, CopiesAcrossThreadsWithinItsLimit) {
  std::atomic<int> fills{0};
  BlockCache* c = block_cache_new(64 * 1024, 4096);  // 16 slots of 4 KiB
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int k = 0; k < 4; k++) {
    threads.emplace_back([&, k] {
      uint8_t out[100];
      for (int i = 0; i < 2000; i++) {
        int file = (i + k) % 3;
        int64_t block = (i * 7 + k) % 10;
        int within = (i * 13) % 4000;
        int n = block_cache_copy(c, file, block, within, 100, out, fill_pattern, &fills);
        int expected = (int)std::min<int64_t>(100, (block == 9 ? 2048 : 4096) - within);
        if (expected <= 0) expected = -1;
        if (n != expected) wrong++;
        for (int j = 0; j < n; j++)
          if (out[j] != (uint8_t)(file * 31 + block * 7 + within + j)) wrong++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_LE(block_cache_bytes(c), block_cache_limit(c));
  EXPECT_LE(block_cache_limit(c), 64u * 1024);
  // A block held is not read again; once its file has changed, it is.
  uint8_t out[8];
  block_cache_copy(c, 0, 0, 0, 8, out, fill_pattern, &fills);
  int held = fills.load();
  block_cache_copy(c, 0, 0, 0, 8, out, fill_pattern, &fills);
  EXPECT_EQ(held, fills.load());
  block_cache_drop_file(c, 0);
  block_cache_copy(c, 0, 0, 0, 8, out, fill_pattern, &fills);
  EXPECT_EQ(held + 1, fills.load());
  block_cache_free(c);
}

TEST(LinkModel, RateQueueLossStallAndOrder) {
  LinkConfig c;
  std::string error;
  ASSERT_EQ(0, link_parse("delay=10,rate=1,queue=4,loss=0,stall=100:50", &c, &error)) << error;
  LinkModel l;
  link_init(&l, c);
  // 1 MB/s: a 1000-byte datagram takes 1 ms; a queue of 4 KiB takes four of them.
  int64_t first = link_admit(&l, 0, 1000);
  EXPECT_EQ(1000 + 10000, first);
  int kept = 0;
  for (int i = 0; i < 10; i++) kept += link_admit(&l, 0, 1000) >= 0;
  EXPECT_EQ(3, kept);  // the rest met a full queue
  EXPECT_EQ(7u, l.counts.lost_queue);
  // Inside the stall nothing leaves before its end.
  EXPECT_GE(link_admit(&l, 120000, 1000), 150000 + 10000);
  EXPECT_EQ(-1, link_parse("rate=fast", &c, &error));
  EXPECT_EQ(-1, link_parse("loss=120", &c, &error));
  // Random loss comes close to its share; reordering lets later ones overtake.
  ASSERT_EQ(0, link_parse("loss=10,reorder=20:5,seed=4", &c, &error));
  link_init(&l, c);
  int lost = 0, overtaken = 0;
  int64_t last = 0;
  for (int i = 0; i < 10000; i++) {
    int64_t at = link_admit(&l, (uint64_t)i * 100, 100);
    if (at < 0) {
      lost++;
      continue;
    }
    overtaken += at < last;
    last = std::max(last, at);
  }
  EXPECT_NEAR(1000, lost, 150);
  EXPECT_GT(overtaken, 100);
}

}  // namespace
