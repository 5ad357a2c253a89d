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

// A controller that has measured `loss` per copy over nine requests, a delivery rate of
// `bw` and a round trip of `rtt` ms.
RateControl measured(double loss, double bw, uint32_t rtt) {
  RateControl r;
  RateLimits limits;
  rate_init(&r, limits);
  for (int i = 0; i < RATE_LOSS_SAMPLES; i++)
    rate_on_request(&r, limits, 10000, (int32_t)(loss * 10000), 10000, (int32_t)(loss * 10000), 0);
  r.bw = bw;
  r.srtt = rtt;
  return r;
}

TEST(RateControl, CopiesPastTheWindowOnlyWhereTheyPayInTime) {
  // Past the request window the client can report one window a request: each window left
  // with a hole costs a request interval. A copy costs its sending time, weighed up for its
  // bytes. The cheapest count wins, and none is the answer without loss.
  struct Case {
    double loss, bw;
    int32_t blind_units;
    int least, most;
  } cases[] = {
      {0, 250e6, 300000, 1, 1},      // nothing lost: nothing twice
      {0.01, 250e6, 0, 1, 1},        // nothing past the window
      {0.01, 250e6, 300000, 2, 2},   // an 80 MiB film at 1%: each block twice (time alone: three times)
      {0.05, 250e6, 300000, 3, 3},   // at 5%: three times
      {0.20, 40e6, 32768, 4, 6},     // 8 MiB at 20%
      {0.01, 1e6, 300000, 1, 1},     // a slow path: a copy costs more than the holes it mends
  };
  for (const Case& c : cases) {
    RateControl r = measured(c.loss, c.bw, 1);
    int copies = rate_blind_copies(&r, c.blind_units);
    EXPECT_GE(copies, c.least) << c.loss << " " << c.bw << " " << c.blind_units;
    EXPECT_LE(copies, c.most) << c.loss << " " << c.bw << " " << c.blind_units;
  }
  // More loss never means fewer copies.
  int last = 1;
  for (double loss : {0.001, 0.01, 0.03, 0.05, 0.10}) {
    RateControl r = measured(loss, 250e6, 1);
    int copies = rate_blind_copies(&r, 300000);
    EXPECT_GE(copies, last) << loss;
    last = copies;
  }
  // A burst (a stall) moves one request's share, not the median.
  RateControl b;
  RateLimits limits;
  rate_init(&b, limits);
  for (int i = 0; i < 8; i++) rate_on_request(&b, limits, 1000, 0, 1000, 0, 0);
  rate_on_request(&b, limits, 1000, 900, 1000, 900, 0);
  EXPECT_EQ(0, rate_path_loss(&b));
  EXPECT_EQ(1, rate_blind_copies(&b, 300000));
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

TEST(RateControl, SmallFilesKeepTheRateHandedOnUntilThePathShowsItSlower) {
  // Files handed a fast path's rate, each sending 37 MB/s' worth between its answers (all
  // it had to send): that is no sign of a slower path, so the rate each hands on stays,
  // file after file. A round trip that grows (a queue) or loss beyond any random kind does
  // show one, and the rate handed on falls with it.
  struct Case {
    const char* what;
    uint32_t queue_from;  // the probe from which each answer comes 2 ms later than the last
    bool loss_beyond;     // a request that lost most of what it judged
    bool kept;
  } cases[] = {{"app-limited rounds", 99, false, true},
               {"a queue that grows", 3, false, false},
               {"loss beyond the limit", 99, true, false}};
  for (const Case& c : cases) {
    Path p{{}, {}, 400e6, 1};
    rate_init(&p.r, p.limits);
    p.run(400);
    RateControl last = p.r;
    RateControl first;
    rate_init(&first, p.limits);
    rate_carry_path(&first, &last, p.limits, true);
    double handed = first.rate;
    ASSERT_GT(handed, 200e6);
    uint32_t now = 1000;
    for (int file = 0; file < 8; file++) {
      RateControl f;
      rate_init(&f, p.limits);
      rate_carry_path(&f, &last, p.limits, true);
      uint32_t late = 0;
      for (int i = 0; i < 10; i++, now++) {
        if (i >= (int)c.queue_from) late += 2;
        rate_on_probe(&f, p.limits, now + 1 + late, now, (uint64_t)i * 37000);
        if (c.kept) {
          EXPECT_GE(f.rate, handed) << c.what << " file " << file << " probe " << i;
        }
      }
      for (int i = 0; c.loss_beyond && i < 6; i++) rate_on_request(&f, p.limits, 1000, 900, 1000, 900, 0);
      last = f;
    }
    RateControl next;
    rate_init(&next, p.limits);
    rate_carry_path(&next, &last, p.limits, true);
    if (c.kept) {
      EXPECT_EQ(handed, next.rate) << c.what;
    } else {
      EXPECT_LT(next.rate, 0.8 * handed) << c.what;
    }
  }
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
