// When a new release of the store may be served: every file it adds must be on disk and
// checked, a file the store refused refuses it (until that file is due to be fetched again),
// a failure on the way holds it back until its retry is due, and it must fit in the cache
// beside the releases served. The table of cached files is made by hand; time is a tick.
#include <gtest/gtest.h>

#include <cstring>

#include "release_cache_state.h"
#include "store_layout.h"

namespace {

constexpr uint32_t NOW = 50000;

StoreEntry entry(uint8_t tag, int64_t size, const char* name) {
  StoreEntry e;
  memset(e.identity, tag, IDENTITY_SIZE);
  e.size = size;
  e.name = name;
  return e;
}

std::string hex_of(const StoreEntry& e) { return hex_text(e.identity, IDENTITY_SIZE); }

StoreRelease release_of(std::vector<StoreEntry> entries) {
  StoreRelease r;
  memset(r.digest, entries.empty() ? 0 : entries.back().identity[0], 16);
  r.entries = std::move(entries);
  return r;
}

CachedFile file_in(CachedState state, const StoreEntry& e) {
  CachedFile f;
  memcpy(f.identity, e.identity, IDENTITY_SIZE);
  f.size = e.size;
  f.state = state;
  f.on_disk = state == CACHED_READY;
  return f;
}

const StoreEntry LAUNCHER = entry(1, 1000, "zelk.exe");
const StoreEntry FILM = entry(2, 5000, "data\\film.bin");
const StoreEntry NEW_FILM = entry(3, 6000, "data\\film.bin");
const StoreEntry ADDED = entry(4, 700, "data\\added.bin");

TEST(ComingRelease, WaitsForEveryNewFileAndRefusesOnTheStoresWord) {
  // The served release has the launcher and the film; the coming one changes the film and
  // adds a file. The launcher is the same file: served already, never asked for again.
  StoreRelease served = release_of({LAUNCHER, FILM});
  StoreRelease coming = release_of({LAUNCHER, NEW_FILM, ADDED});
  struct Case {
    const char* what;
    CachedState film, added;
    bool film_refused, film_rechecking;
    uint32_t film_retry_at;
    ComingStep step;
    std::vector<std::string> fetch;
    int in_work;
  } cases[] = {
      {"both checked", CACHED_READY, CACHED_READY, false, false, 0, COMING_TAKE, {}, 0},
      {"nothing had yet", CACHED_ABSENT, CACHED_ABSENT, false, false, 0, COMING_WAIT, {hex_of(NEW_FILM), hex_of(ADDED)}, 0},
      {"one fetching, one queued", CACHED_BUSY, CACHED_QUEUED, false, false, 0, COMING_WAIT, {}, 2},
      {"one checked, one being checked again", CACHED_READY, CACHED_READY, false, true, 0, COMING_WAIT, {}, 1},
      {"refused by the store", CACHED_FAILED, CACHED_READY, true, false, NOW + 1, COMING_REFUSE, {}, 0},
      {"refused, but due again: the object may be mended", CACHED_FAILED, CACHED_READY, true, false, NOW,
       COMING_WAIT, {hex_of(NEW_FILM)}, 0},
      {"failed on the way, not due yet", CACHED_FAILED, CACHED_READY, false, false, NOW + 1, COMING_WAIT, {}, 0},
      {"failed on the way, due", CACHED_FAILED, CACHED_READY, false, false, NOW - 10, COMING_WAIT, {hex_of(NEW_FILM)}, 0},
      {"refused while the other is still fetched", CACHED_FAILED, CACHED_BUSY, true, false, NOW + 5000, COMING_REFUSE,
       {}, 1},
  };
  for (const Case& c : cases) {
    std::map<std::string, CachedFile> files;
    files[hex_of(LAUNCHER)] = file_in(CACHED_ABSENT, LAUNCHER);  // never wanted by a client
    files[hex_of(FILM)] = file_in(CACHED_READY, FILM);
    CachedFile film = file_in(c.film, NEW_FILM);
    film.refused = c.film_refused;
    film.rechecking = c.film_rechecking;
    film.retry_at = c.film_retry_at;
    film.why = "the store's object does not match its identity";
    files[hex_of(NEW_FILM)] = film;
    files[hex_of(ADDED)] = file_in(c.added, ADDED);
    ComingPlan plan = coming_plan(files, served, nullptr, coming, 1 << 20, NOW);
    EXPECT_EQ(c.step, plan.step) << c.what;
    EXPECT_EQ(c.fetch, plan.fetch) << c.what;
    if (c.step == COMING_WAIT) {
      EXPECT_EQ(c.in_work, plan.in_work) << c.what;
    }
    if (c.step == COMING_REFUSE) {
      EXPECT_EQ(STORE_RELEASE_REFUSED, plan.kind) << c.what;
      EXPECT_NE(std::string::npos, plan.why.find("film.bin")) << plan.why;
      EXPECT_NE(std::string::npos, plan.why.find("does not match its identity")) << plan.why;
    }
  }
}

TEST(ComingRelease, AFileMissingFromTheTableIsFetched) {
  StoreRelease served = release_of({LAUNCHER});
  StoreRelease coming = release_of({LAUNCHER, ADDED});
  ComingPlan plan = coming_plan({}, served, nullptr, coming, 1 << 20, NOW);
  EXPECT_EQ(COMING_WAIT, plan.step);
  EXPECT_EQ(std::vector<std::string>{hex_of(ADDED)}, plan.fetch);
}

TEST(ComingRelease, AfterATickWrapARetryIsDueOnlyOnceItsTimeHasCome) {
  StoreRelease served = release_of({LAUNCHER});
  StoreRelease coming = release_of({LAUNCHER, ADDED});
  std::map<std::string, CachedFile> files;
  CachedFile added = file_in(CACHED_FAILED, ADDED);
  added.retry_at = 100;  // set just before the tick wrapped
  files[hex_of(ADDED)] = added;
  EXPECT_TRUE(coming_plan(files, served, nullptr, coming, 1 << 20, 0xffffff00u).fetch.empty());
  EXPECT_EQ(1u, coming_plan(files, served, nullptr, coming, 1 << 20, 100).fetch.size());
}

TEST(ComingRelease, MustFitInTheCacheBesideTheReleasesServed) {
  // The served release takes 6000 bytes, the one before it 7000 (the film is in both and
  // counted once), the coming one adds 6700: 13700 with the one before held, else 12700.
  StoreRelease served = release_of({LAUNCHER, FILM});
  StoreRelease before = release_of({LAUNCHER, FILM, entry(5, 1000, "old.bin")});
  StoreRelease coming = release_of({LAUNCHER, NEW_FILM, ADDED});
  struct Case {
    bool hold_previous;
    int64_t max_bytes;
    ComingStep step;
  } cases[] = {
      {false, 12700, COMING_WAIT}, {false, 12699, COMING_REFUSE},
      {true, 13700, COMING_WAIT},  {true, 13699, COMING_REFUSE},
  };
  for (const Case& c : cases) {
    ComingPlan plan = coming_plan({}, served, c.hold_previous ? &before : nullptr, coming, c.max_bytes, NOW);
    EXPECT_EQ(c.step, plan.step) << c.max_bytes;
    EXPECT_EQ(c.hold_previous ? 13700 : 12700, plan.need);
    if (c.step == COMING_REFUSE) {
      EXPECT_EQ(STORE_NO_ROOM_FOR_RELEASE, plan.kind);
      EXPECT_TRUE(plan.fetch.empty());  // nothing is fetched for a release that cannot be held
      EXPECT_NE(std::string::npos, plan.why.find("--cache-bytes " + std::to_string(c.max_bytes))) << plan.why;
    }
  }
}

}  // namespace
