// The rate controller's decisions on their own, against a path model in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rate_control.h"

namespace {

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

TEST(RateControl, TheNextFileStartsNearTheLastOnesRateThroughFilesTooSmallToMeasure) {
  Path p{{}, {}, 80e6, 10};
  rate_init(&p.r, p.limits);
  p.run(400);
  // A small file right after: it ends within its first answers and hands on what it was
  // given, to the next file and the one after.
  RateControl small, next, later;
  rate_init(&small, p.limits);
  rate_carry_path(&small, &p.r, p.limits, true);
  EXPECT_GT(small.rate, 0.6 * 80e6);
  rate_on_probe(&small, p.limits, 5010, 5000, 0);
  rate_init(&next, p.limits);
  rate_carry_path(&next, &small, p.limits, true);
  EXPECT_EQ(small.rate, next.rate);
  // Long after, the path is not known any more: the start rate again.
  rate_init(&later, p.limits);
  rate_carry_path(&later, &small, p.limits, false);
  EXPECT_EQ(p.limits.start, later.rate);
}

TEST(RateControl, InFlightLeavesRoomForALateAnswerOnAShortPath) {
  // After a start-up on a path of `rtt` ms at 80 MB/s: what may be on its way. A path of a
  // millisecond still leaves room for an answer 12 ms late (a busy machine's scheduling);
  // a longer path has it from its round trip and probe interval, and no more.
  struct Case {
    uint32_t rtt;
    double least_ms, most_ms;
  } cases[] = {{1, 12, 14}, {20, 20 + 10, 20 + 10 + 6}};
  for (const Case& c : cases) {
    Path p{{}, {}, 80e6, c.rtt};
    rate_init(&p.r, p.limits);
    p.run(400);
    double basis = std::max(p.r.bw, p.r.rate * 0.5);
    double cap = (double)rate_inflight_cap(&p.r) - 64 * 1024;
    EXPECT_GE(cap, 1.5 * basis * c.least_ms / 1000.0 * 0.95) << c.rtt;
    EXPECT_LE(cap, 1.5 * basis * c.most_ms / 1000.0) << c.rtt;
  }
}

}  // namespace
