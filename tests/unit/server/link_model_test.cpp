// The link model of tests and benchmarks: rate and queue, loss, a stall, reordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "link_model.h"

namespace {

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
