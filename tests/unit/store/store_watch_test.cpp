// What the server's log says of its store coming and going: a line when it goes away and one
// when it is back, no more than one in STORE_NOTE_MS however often it flaps, and the state
// last seen written in the end.
#include <gtest/gtest.h>

#include "server_store.h"

namespace {

TEST(StoreWatch, OneLineEachWayAndAFlappingStoreThrottled) {
  struct Step {
    uint32_t at;
    bool reachable;
    StoreNote expected;
  } steps[] = {
      {1000, true, STORE_NOTE_NONE},    // reachable from the start: nothing to say
      {2000, false, STORE_NOTE_GONE},   // gone: said at once
      {3000, false, STORE_NOTE_NONE},   // still gone: said once only
      {4000, true, STORE_NOTE_NONE},    // back within 5 s of the last line: held
      {5000, false, STORE_NOTE_NONE},   // gone again before that: nothing was said in between
      {6500, true, STORE_NOTE_NONE},    //
      {7000, true, STORE_NOTE_BACK},    // 5 s after the last line, and still back: said now
      {7001, false, STORE_NOTE_NONE},   // a flap right after: held
      {12000, true, STORE_NOTE_NONE},   // and over before its turn came: nothing to say
      {12001, false, STORE_NOTE_GONE},  // its turn has come
      {0xfffff000, true, STORE_NOTE_BACK},
  };
  StoreWatch watch;
  for (const Step& s : steps) EXPECT_EQ(s.expected, store_watch_step(&watch, s.reachable, s.at)) << s.at;
}

TEST(StoreWatch, TicksThatWrapStillCountTheTimeBetween) {
  StoreWatch watch;
  EXPECT_EQ(STORE_NOTE_GONE, store_watch_step(&watch, false, 0xffffff00u));
  EXPECT_EQ(STORE_NOTE_NONE, store_watch_step(&watch, true, 0x00000100u));  // 512 ms later
  EXPECT_EQ(STORE_NOTE_BACK, store_watch_step(&watch, true, 0xffffff00u + STORE_NOTE_MS));
}

TEST(StoreRelease, ANameSaysWhetherTheReleaseIsInAStore) {
  EXPECT_TRUE(release_is_store("s3://zelk/stable"));
  EXPECT_FALSE(release_is_store("release/s3://x"));
  EXPECT_FALSE(release_is_store("/srv/zelk/release"));
}

}  // namespace
