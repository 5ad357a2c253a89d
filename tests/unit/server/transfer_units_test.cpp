// The unit tracker on its own: runs, losses against young holes and late arrivals, ages
// kept per group, copies past the window, the ring's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

TEST(UnitTracker, AHoleIsLostOneLossAgeAfterItsSendWhereverTheTickWraps) {
  // Send ticks are kept in 16 bits; an age must come out right across their wrap and the
  // tick's own, and one that wrapped after 65 s unheard waits one loss age more, no longer.
  struct Case {
    uint32_t sent, young, old;
  } cases[] = {
      {1000, 1049, 1050},
      {65530, 65530 + 49, 65530 + 50},
      {0xfffffff0u, 0xfffffff0u + 49, 0xfffffff0u + 50},
      {1000, 1000 + 65536 + 49, 1000 + 65536 + 50},
  };
  std::vector<uint8_t> nothing(1, 0);
  for (const Case& c : cases) {
    UnitTracker t;
    tracker_reset(&t, 8);
    send_all_new(&t, c.sent);
    EXPECT_EQ(0, tracker_apply_request(&t, c.young, 0, nothing.data(), 1, 50, 10, 1).lost) << c.sent;
    EXPECT_EQ(8, tracker_apply_request(&t, c.old, 0, nothing.data(), 1, 50, 10, 1).lost) << c.sent;
  }
}

TEST(UnitTracker, AUnitLooksAsOldAsTheNewestSendOfItsGroup) {
  // Send times are kept per group of seven units. Units 0..6 (one group) go at 1000, are
  // all reported missing at 1060 and go again in two runs, 0..3 at 1060 and 4..6 at 1080.
  UnitTracker t;
  tracker_reset(&t, 16);
  int32_t first = 0, count = 0;
  while (tracker_next_run(&t, 1000, 4, 16, 1, 0, &first, &count) == RUN_NEW) {
  }
  std::vector<uint8_t> bitmap = {0x80, 0xff};
  EXPECT_EQ(7, tracker_apply_request(&t, 1060, 0, bitmap.data(), 1, 50, 10, 1).lost);
  ASSERT_EQ(RUN_LOST, tracker_next_run(&t, 1060, 4, 16, 1, 0, &first, &count));
  ASSERT_EQ(RUN_LOST, tracker_next_run(&t, 1080, 4, 16, 1, 0, &first, &count));
  ASSERT_EQ(4, first);
  // At 1115 unit 2's own resend is 55 ms old, its neighbours' 35 ms: it waits for them,
  // while unit 10 of the next group, sent once at 1000 and never since, is lost.
  bitmap[1] = 0xfb;
  struct Case {
    uint32_t now;
    int32_t lost;
    int32_t first_lost;  // -1: none
  } cases[] = {{1109, 1, 10}, {1115, 0, -1}, {1129, 0, -1}, {1130, 7, 0}};
  for (const Case& c : cases) {
    RequestVerdict v = tracker_apply_request(&t, c.now, 0, bitmap.data(), 2, 50, 10, 1);
    EXPECT_EQ(c.lost, v.lost) << c.now;
    if (c.first_lost < 0) continue;
    EXPECT_EQ(RUN_LOST, tracker_next_run(&t, c.now, 1, 16, 1, 0, &first, &count)) << c.now;
    EXPECT_EQ(c.first_lost, first) << c.now;
  }
}

TEST(UnitTracker, TheStreamsEndNeverStampsThePrefixsGroup) {
  // The ring's last units and its first share ring slots for their flags, never a send
  // time: a send at the stream's end must not make the group the client waits on look new.
  UnitTracker t;
  tracker_reset(&t, TRACK_UNITS_MAX * 2);
  send_all_new(&t, 1000);
  ASSERT_EQ(TRACK_UNITS_MAX, t.frontier);
  std::vector<uint8_t> missing(1, 0);  // units 4..11
  EXPECT_EQ(0, tracker_apply_request(&t, 1010, 4, missing.data(), 1, 50, 10, 1).lost);
  int32_t first = 0, count = 0;
  ASSERT_EQ(RUN_NEW, tracker_next_run(&t, 1020, 7, t.units, 1, 0, &first, &count));
  EXPECT_EQ(TRACK_UNITS_MAX, first);
  EXPECT_EQ(4, count);  // as far as the ring reaches past the prefix
  EXPECT_EQ(8, tracker_apply_request(&t, 1060, 4, missing.data(), 1, 50, 10, 1).lost);
}

TEST(UnitTracker, AResumedStreamsBlocksEachKeepTheirOwnSendTime) {
  // A client resumes at unit 31, past the 21 units streamed before its request: the groups
  // start over there, so that each block of the stream from 31 on, seven units, is one group
  // and a pass of copies never finds a block stamped by its neighbour's copy a moment ago.
  UnitTracker t;
  tracker_reset(&t, 256);
  int32_t first = 0, count = 0;
  while (tracker_next_run(&t, 1000, 7, 21, 1, 0, &first, &count) == RUN_NEW) {
  }
  std::vector<uint8_t> young(1, 0);
  EXPECT_EQ(0, tracker_apply_request(&t, 1010, 31, young.data(), 1, 50, 10, 1).lost);
  std::vector<int32_t> starts = send_all_new(&t, 1020);
  ASSERT_EQ(31, starts.front());
  // Every block past the window (from unit 45) gets its second copy at 1071 and its third
  // at 1122, a whole pass each time.
  for (uint32_t now : {1071u, 1122u}) {
    int copied = 0;
    while (tracker_next_run(&t, now, 7, 256, 3, 50, &first, &count) == RUN_BLIND) copied++;
    EXPECT_EQ(31, copied) << now;
  }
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
  std::vector<uint16_t>* storage = &t.sent_at;
  const uint16_t* before = storage->data();
  tracker_reset(&t, 1000);
  EXPECT_EQ(before, t.sent_at.data());
}

}  // namespace
