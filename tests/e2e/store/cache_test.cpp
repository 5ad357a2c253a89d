// The read-through cache against the real store: a release read back, one GET per file, a
// corrupt object refused, the bound kept, `current` followed, and a restart from the disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "release_cache.h"
#include "release_store.h"
#include "os_file.h"
#include "s3_client.h"
#include "store_env.h"
#include "store_layout.h"
#include "virtual_clock.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t WAIT_MS = 30000;  // real time a fetch may take at most on a loaded machine

struct StoreCache : StoreTest {
  TempFolder source{"cache-source"}, disk{"cache-disk"};
  Release release;  // the last one published, as zelk-server would read it from a folder

  void publish(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string error;
    ASSERT_EQ(0, publish_release(store, at, store.settings.endpoint, source, files, &release, &error)) << error;
  }
  ReleaseCacheOptions options(int64_t max_bytes = 1ll << 30) {
    ReleaseCacheOptions o;
    o.settings = store.settings;
    o.location = at;
    o.folder = disk.path;
    o.max_bytes = max_bytes;
    return o;
  }
  const ReleaseEntry& entry(const std::string& name) {
    for (const ReleaseEntry& e : release.entries) {
      if (manifest_name_to_local(e.name) == name) return e;
    }
    static ReleaseEntry none;
    ADD_FAILURE() << "no entry " << name;
    return none;
  }
  // The whole file through the cache, read as the update role reads it: in blocks.
  std::string read_through(ReleaseCache* cache, const ReleaseEntry& e) {
    if (release_cache_wait(cache, e.identity, WAIT_MS) != 0) return "(not served)";
    std::string out((size_t)e.size, '\0');
    for (int64_t at = 0; at < e.size; at += 1792) {
      int n = (int)std::min<int64_t>(1792, e.size - at);
      if (release_cache_read(cache, e.identity, at, &out[(size_t)at], n) != 0) return "(read failed)";
    }
    return out;
  }
  void put_object(const ReleaseEntry& e, const std::string& bytes) {
    ASSERT_EQ(0, s3_put(&client, at.bucket, store_file_key(at, e.identity), bytes.data(), bytes.size(), nullptr))
        << client.error;
  }
};

TEST_F(StoreCache, ReadsTheReleaseBackWithOneGetPerFile) {
  publish({{"zelk.exe", random_bytes(50000, 1)}, {"zelken.dll", random_bytes(3 << 20, 2)},
           {"data/\xe7\x94\xb5\xe5\xbd\xb1.txt", "a film"}, {"data/a.bin", random_bytes(70000, 3)}});
  ReleaseCache cache;
  std::string error;
  ASSERT_EQ(0, release_cache_open(&cache, options(), &error)) << error;
  std::shared_ptr<const StoreRelease> served = release_cache_release(&cache);
  ASSERT_TRUE(served);
  EXPECT_EQ(0, memcmp(served->digest, release.digest, 16));
  EXPECT_EQ(release.image, served->image);
  ASSERT_EQ(release.entries.size(), served->entries.size());
  for (size_t i = 0; i < release.entries.size(); i++) {
    EXPECT_EQ(0, memcmp(served->entries[i].identity, release.entries[i].identity, 24));
    EXPECT_EQ(release.entries[i].name, served->entries[i].name);
  }

  // A read of a file that is not here yet starts its fetch and does not wait for it.
  uint8_t byte;
  EXPECT_EQ(1, release_cache_read(&cache, release.entries[1].identity, 0, &byte, 1));
  for (const ReleaseEntry& e : release.entries) {
    EXPECT_EQ(source.read(manifest_name_to_local(e.name)), read_through(&cache, e)) << e.name;
  }
  for (const ReleaseEntry& e : release.entries) read_through(&cache, e);  // all from the disk now
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(release.entries.size(), stats.file_gets);
  int64_t total = 0;
  for (const ReleaseEntry& e : release.entries) total += e.size;
  EXPECT_EQ((uint64_t)total, stats.bytes_fetched);
  EXPECT_EQ(total, stats.cached_bytes);
  EXPECT_EQ((int)release.entries.size(), stats.cached_files);
  EXPECT_EQ(0u, stats.refused);
  EXPECT_TRUE(stats.store_reachable);

  // Ranges outside the file, and identities of no release, are refused without a GET.
  const ReleaseEntry& a = entry("data/a.bin");
  char block[16];
  EXPECT_EQ(-1, release_cache_read(&cache, a.identity, a.size - 8, block, 16));
  EXPECT_EQ(-1, release_cache_read(&cache, a.identity, -1, block, 1));
  uint8_t stranger[24];
  content_identity("no such file", stranger);
  EXPECT_EQ(-1, release_cache_want(&cache, stranger));
  std::string path;
  ASSERT_EQ(0, release_cache_path(&cache, a.identity, &path));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(source.read("data/a.bin"),
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(release.entries.size(), stats.file_gets);
  release_cache_close(&cache);
}

TEST_F(StoreCache, ACorruptObjectIsRefusedUntilItIsMended) {
  VirtualClock clock(5000);
  std::string good = random_bytes(200000, 4);
  publish({{"zelk.exe", random_bytes(1000, 5)}, {"data/film.bin", good}, {"data/other.bin", random_bytes(9000, 6)}});
  const ReleaseEntry& film = entry("data/film.bin");
  const ReleaseEntry& other = entry("data/other.bin");
  std::string bad = good;
  bad[150000] ^= 1;
  put_object(film, bad);                        // same size, one bit off
  put_object(other, random_bytes(9001, 7));     // one byte longer
  ReleaseCache cache;
  std::string error;
  ReleaseCacheOptions o = options();
  o.refused_ms = 60000;
  ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;
  EXPECT_EQ(-1, release_cache_wait(&cache, film.identity, WAIT_MS));
  EXPECT_EQ(-1, release_cache_wait(&cache, other.identity, WAIT_MS));
  uint8_t byte;
  EXPECT_EQ(-1, release_cache_read(&cache, film.identity, 0, &byte, 1));
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(2u, stats.refused);
  EXPECT_EQ(2u, stats.file_gets);
  EXPECT_EQ(0, stats.cached_files);
  EXPECT_EQ(0, stats.cached_bytes);  // nothing of them kept
  EXPECT_NE(std::string::npos, stats.last_error.find("files/")) << stats.last_error;
  EXPECT_FALSE(fs::exists(disk.path + "/files/" + hex_text(film.identity, 24)));

  // Not asked for again before the wait is over, however often it is wanted.
  put_object(film, good);
  clock.advance(59999);
  EXPECT_EQ(-1, release_cache_want(&cache, film.identity));
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(2u, stats.file_gets);
  clock.advance(1);
  EXPECT_EQ(good, read_through(&cache, film));
  EXPECT_EQ(-1, release_cache_wait(&cache, other.identity, WAIT_MS));  // due as well, and still wrong
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(4u, stats.file_gets);
  EXPECT_EQ(3u, stats.refused);
  EXPECT_EQ(1, stats.cached_files);
  release_cache_close(&cache);
}

// A file that goes bad on disk after its check: a change of its size or time is seen at the
// next read, a change that keeps both at its periodic check before a transfer starts. Either
// way nothing of it is handed out; it is counted, and fetched again from the store.
TEST_F(StoreCache, ACachedFileCorruptedOnDiskIsFetchedAgainNotServed) {
  VirtualClock clock(5000);
  std::string good = random_bytes(300000, 8);
  publish({{"zelk.exe", random_bytes(1000, 9)}, {"data/film.bin", good}});
  const ReleaseEntry& film = entry("data/film.bin");
  ReleaseCache cache;
  std::string error;
  ReleaseCacheOptions o = options();
  o.recheck_ms = 600000;
  ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;
  ASSERT_EQ(good, read_through(&cache, film));
  std::string path;
  ASSERT_EQ(0, release_cache_path(&cache, film.identity, &path));
  auto flip = [&](int64_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    char c = (char)f.get();
    f.seekp(at);
    f.put((char)(c ^ 1));
  };
  struct Case {
    const char* what;
    bool keep_time;  // the time is put back: only the periodic check can see it
  };
  uint64_t gets = 1, corrupt = 0;
  for (const Case& c : {Case{"one byte overwritten", false}, Case{"one byte overwritten, its time put back", true}}) {
    SCOPED_TRACE(c.what);
    auto time = fs::last_write_time(path);
    flip(200000);
    fs::last_write_time(path, c.keep_time ? time : time + std::chrono::seconds(10));
    uint8_t block[64];
    if (c.keep_time) {
      // Nothing shows a change yet: a transfer under way reads on until the check is due.
      EXPECT_EQ(0, release_cache_read(&cache, film.identity, 0, block, 64));
      clock.advance(o.recheck_ms - 1);
      EXPECT_EQ(0, release_cache_want(&cache, film.identity));
      clock.advance(1);
    } else {
      EXPECT_EQ(1, release_cache_read(&cache, film.identity, 199990, block, 64));  // not handed out
    }
    // The next transfer start waits for the check, which finds it wrong and fetches it again.
    EXPECT_EQ(1, release_cache_want(&cache, film.identity));
    EXPECT_EQ(good, read_through(&cache, film));
    ReleaseCacheStats stats;
    release_cache_stats(&cache, &stats);
    EXPECT_EQ(++gets, stats.file_gets);
    EXPECT_EQ(++corrupt, stats.corrupt);
    EXPECT_NE(std::string::npos, stats.last_corrupt.find(hex_text(film.identity, 24) + " does not match its identity"))
        << stats.last_corrupt;
    EXPECT_EQ(0u, stats.refused);  // the store's object is good
  }

  // A file that is still good is read again when its check is due, and not fetched again.
  ReleaseCacheStats before;
  release_cache_stats(&cache, &before);
  clock.advance(o.recheck_ms);
  EXPECT_EQ(1, release_cache_want(&cache, film.identity));
  EXPECT_EQ(0, release_cache_wait(&cache, film.identity, WAIT_MS));
  EXPECT_EQ(0, release_cache_want(&cache, film.identity));  // fresh again
  ReleaseCacheStats after;
  release_cache_stats(&cache, &after);
  EXPECT_EQ(before.rechecks + 1, after.rechecks);
  EXPECT_EQ(before.file_gets, after.file_gets);
  EXPECT_EQ(before.corrupt, after.corrupt);
  release_cache_close(&cache);
}

// What is wrong is told by kind: the problem named holds, no other does, and the store's
// reachability means what it says. Each case opens the cache on the folder a first run left
// (so it serves the release kept there), against a store that fails in one way.
TEST_F(StoreCache, EachProblemOfTheStoreIsToldForWhatItIs) {
  VirtualClock clock(5000);
  publish({{"zelk.exe", random_bytes(1000, 11)}, {"data/film.bin", random_bytes(300000, 12)}});
  Release good = release;
  std::string error;
  {
    ReleaseCache first;
    ASSERT_EQ(0, release_cache_open(&first, options(), &error)) << error;
    release_cache_close(&first);
  }
  uint8_t other[16];
  content_identity("a manifest nobody made", other);  // 16 bytes of it as a digest
  auto put = [&](const std::string& key, const std::string& body) {
    ASSERT_EQ(0, s3_put(&client, at.bucket, key, body.data(), body.size(), nullptr)) << client.error;
  };
  struct Case {
    const char* what;
    std::function<void(ReleaseCacheOptions*)> arrange;
    StoreProblem kind;
    const char* text;
    bool reachable;
  };
  std::vector<Case> cases = {
      {"a store no one answers at", [](ReleaseCacheOptions* o) { o->settings.endpoint = "http://zelk-store.invalid"; },
       STORE_UNREACHABLE, "", false},
      {"a bucket that is not there",
       [](ReleaseCacheOptions* o) {
         std::string draw = random_bytes(6, 13);
         o->location.bucket = "zelk-none-" + hex_text((const uint8_t*)draw.data(), draw.size());
       },
       STORE_NO_BUCKET, "the store has no bucket 'zelk-none-", true},
      {"a prefix with no current", [](ReleaseCacheOptions* o) { o->location.prefix += "-nothing"; }, STORE_NO_RELEASE,
       "no release in ", true},
      {"a current that names nothing", [&](ReleaseCacheOptions*) { put(store_current_key(at), "not a digest\n"); },
       STORE_BROKEN_CURRENT, "/current does not name a manifest", true},
      {"a current that names a missing manifest",
       [&](ReleaseCacheOptions*) { put(store_current_key(at), store_current_text(other)); }, STORE_MANIFEST_REFUSED,
       "is not in the store", true},
      {"a current that names bytes that are no manifest",
       [&](ReleaseCacheOptions*) { put(store_manifest_key(at, other), "garbage"); }, STORE_MANIFEST_REFUSED,
       "is not the manifest its name says", true},
      {"a file larger than the whole cache", [&](ReleaseCacheOptions* o) {
         put(store_current_key(at), store_current_text(good.digest));
         o->max_bytes = 200000;
       },
       STORE_NO_ROOM, "data/film.bin (300000 bytes) is larger than the whole cache (--cache-bytes 200000)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseCacheOptions o = options();
    c.arrange(&o);
    ReleaseCache cache;
    ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;  // it serves what the folder kept
    EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, good.digest, 16));
    ReleaseCacheStats stats;
    release_cache_stats(&cache, &stats);
    for (int k = 0; k < STORE_PROBLEMS; k++) {
      EXPECT_EQ(k == c.kind, stats.problems.kinds[k].now) << STORE_PROBLEM_NAMES[k];
    }
    EXPECT_EQ(c.kind, stats.problems.last);
    EXPECT_NE(std::string::npos, stats.problems.kinds[c.kind].text.find(c.text)) << stats.problems.kinds[c.kind].text;
    EXPECT_EQ(c.reachable, stats.store_reachable);
    release_cache_close(&cache);
  }
}

// A full disk under the cache is the cache's trouble, not the store's: the fetch fails, the
// store stays reachable, and once there is room the file is fetched and the problem is over.
TEST_F(StoreCache, AFullDiskIsToldAsSuchNotAsAStoreThatCannotBeReached) {
  VirtualClock clock(5000);
  publish({{"zelk.exe", random_bytes(1000, 14)}, {"data/film.bin", random_bytes(400000, 15)}});
  const ReleaseEntry& film = entry("data/film.bin");
  ReleaseCache cache;
  std::string error;
  ReleaseCacheOptions o = options();
  ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;
  struct Full {
    static int before_write(void*, OsFile, int) { return OS_DISK_FULL; }
  };
  OsFileFault full = {Full::before_write, nullptr};
  os_file_fault_install(&full);
  EXPECT_EQ(-1, release_cache_wait(&cache, film.identity, WAIT_MS));
  os_file_fault_install(nullptr);
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_TRUE(stats.store_reachable);
  EXPECT_FALSE(stats.problems.kinds[STORE_UNREACHABLE].now);
  EXPECT_TRUE(stats.problems.kinds[STORE_DISK_FULL].now);
  EXPECT_NE(std::string::npos, stats.problems.kinds[STORE_DISK_FULL].text.find("is full: cannot keep"))
      << stats.problems.kinds[STORE_DISK_FULL].text;
  EXPECT_EQ(0, stats.cached_bytes);  // nothing half written is kept
  // Tried again after the wait of a refusal, not at once (each try costs the store a GET).
  clock.advance(o.refused_ms - 1);
  EXPECT_EQ(-1, release_cache_want(&cache, film.identity));
  clock.advance(1);
  EXPECT_EQ(source.read("data/film.bin"), read_through(&cache, film));
  release_cache_stats(&cache, &stats);
  EXPECT_FALSE(stats.problems.kinds[STORE_DISK_FULL].now);
  EXPECT_EQ(1u, stats.problems.kinds[STORE_DISK_FULL].seen);
  release_cache_close(&cache);
}

TEST_F(StoreCache, FollowsCurrentAndKeepsTheReleaseBefore) {
  VirtualClock clock(1000);
  publish({{"zelk.exe", random_bytes(1000, 8)}, {"data/one.txt", "one"}});
  Release first = release;
  ReleaseCache cache;
  std::string error;
  ReleaseCacheOptions o = options();
  o.poll_ms = 10000;
  ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;
  EXPECT_EQ("one", read_through(&cache, entry("data/one.txt")));
  publish({{"data/one.txt", "one, two"}});
  Release second = release;

  // `current` is read again every poll_ms, never sooner, and never twice at once.
  EXPECT_EQ(0, release_cache_poll(&cache));
  clock.advance(9999);
  EXPECT_EQ(0, release_cache_poll(&cache));
  clock.advance(1);
  EXPECT_EQ(1, release_cache_poll(&cache));
  EXPECT_EQ(0, release_cache_poll(&cache));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (memcmp(release_cache_release(&cache)->digest, second.digest, 16) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(0, memcmp(release_cache_release(&cache)->digest, second.digest, 16));
  EXPECT_EQ("one, two", read_through(&cache, entry("data/one.txt")));
  // A transfer that began on the release before still finds its files.
  EXPECT_EQ(0, release_cache_want(&cache, first.entries[1].identity));

  // A third release: the first one is no longer served.
  publish({{"data/one.txt", "one, two, three"}});
  EXPECT_EQ(1, release_cache_refresh(&cache, &error)) << error;
  EXPECT_EQ(0, release_cache_refresh(&cache, &error)) << error;
  EXPECT_EQ(-1, release_cache_want(&cache, first.entries[1].identity));
  EXPECT_EQ(0, release_cache_want(&cache, second.entries[1].identity));
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(3u, stats.releases);
  release_cache_close(&cache);
}

// A new release is served only once every file it adds has been fetched and checked; one
// whose object is not what its identity says is refused whole, the one served going on, and
// is not looked at again while `current` names it, unless the operator asks.
TEST_F(StoreCache, ANewReleaseIsTakenOnlyOnceItsNewFilesAreCheckedOrRefusedWhole) {
  VirtualClock clock(1000);
  publish({{"zelk.exe", random_bytes(1000, 30)}, {"data/kept.bin", random_bytes(100000, 31)}});
  Release first = release;
  ReleaseCache cache;
  std::string error;
  ASSERT_EQ(0, release_cache_open(&cache, options(), &error)) << error;
  EXPECT_EQ(source.read("data/kept.bin"), read_through(&cache, entry("data/kept.bin")));

  std::string added = random_bytes(150000, 32);
  publish({{"data/added.bin", added}});
  Release spoilt = release;
  std::string bad = added;
  bad[7000] ^= 2;
  put_object(entry("data/added.bin"), bad);  // spoilt after publishing
  EXPECT_EQ(-1, release_cache_refresh(&cache, &error));
  EXPECT_NE(std::string::npos, error.find("added.bin")) << error;
  EXPECT_NE(std::string::npos, error.find("does not match its identity")) << error;
  EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, first.digest, 16));
  EXPECT_EQ(store_current_text(first.digest), disk.read("current"));  // a restart serves it too
  EXPECT_EQ(0, release_cache_want(&cache, entry("data/kept.bin").identity));
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(1u, stats.releases_refused);
  EXPECT_EQ(1u, stats.releases);
  EXPECT_FALSE(stats.coming);
  EXPECT_TRUE(stats.problems.kinds[STORE_RELEASE_REFUSED].now);
  EXPECT_EQ(2u, stats.file_gets);  // kept.bin, and added.bin once
  // Looked at again, however long it is named: nothing more is fetched or refused.
  clock.advance(120000);
  EXPECT_EQ(0, release_cache_refresh(&cache, &error)) << error;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(2u, stats.file_gets);
  EXPECT_EQ(1u, stats.releases_refused);

  // Mended in place: taken once the operator asks for a look (SIGHUP).
  put_object(entry("data/added.bin"), added);
  EXPECT_EQ(1, release_cache_poll_now(&cache));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (memcmp(release_cache_release(&cache)->digest, spoilt.digest, 16) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    release_cache_poll(&cache);
  }
  ASSERT_EQ(0, memcmp(release_cache_release(&cache)->digest, spoilt.digest, 16));
  release_cache_stats(&cache, &stats);
  EXPECT_FALSE(stats.problems.kinds[STORE_RELEASE_REFUSED].now);
  EXPECT_EQ(3u, stats.file_gets);
  // Its new file was checked before the swap: served at once, with no GET more.
  EXPECT_EQ(0, release_cache_want(&cache, entry("data/added.bin").identity));
  EXPECT_EQ(added, read_through(&cache, entry("data/added.bin")));

  release_cache_close(&cache);
}

// A release whose manifest names a file the store does not hold (put there by hand, as a
// publish that lost an object would leave it) is refused whole, the one served going on.
TEST_F(StoreCache, ANewReleaseWhoseObjectIsMissingIsRefused) {
  VirtualClock clock(1000);
  S3Location own = test_location(store, "missing-object");
  // Places `r` at `own`, every object but that of `skip`, and moves `current` to it.
  auto place = [&](const Release& r, const std::string& skip) {
    for (const ReleaseEntry& e : r.entries) {
      std::string name = manifest_name_to_local(e.name);
      if (name == skip) continue;
      std::string bytes = source.read(name);
      ASSERT_EQ(0, s3_put(&client, own.bucket, store_file_key(own, e.identity), bytes.data(), bytes.size(), nullptr))
          << client.error;
    }
    ASSERT_EQ(0, s3_put(&client, own.bucket, store_manifest_key(own, r.digest), r.image.data(), r.image.size(), nullptr))
        << client.error;
    std::string text = store_current_text(r.digest);
    ASSERT_EQ(0, s3_put(&client, own.bucket, store_current_key(own), text.data(), text.size(), nullptr))
        << client.error;
  };
  publish({{"zelk.exe", random_bytes(1000, 50)}, {"data/kept.bin", random_bytes(20000, 51)}});
  Release first = release;
  place(first, "");
  ReleaseCacheOptions o = options();
  o.location = own;
  ReleaseCache cache;
  std::string error;
  ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;
  publish({{"data/gone.bin", random_bytes(30000, 52)}});
  place(release, "data/gone.bin");
  EXPECT_EQ(-1, release_cache_refresh(&cache, &error));
  EXPECT_NE(std::string::npos, error.find("gone.bin")) << error;
  EXPECT_NE(std::string::npos, error.find("the store has no")) << error;
  EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, first.digest, 16));
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(1u, stats.releases_refused);
  EXPECT_TRUE(stats.problems.kinds[STORE_RELEASE_REFUSED].now);
  release_cache_close(&cache);
}

// The rule for room: the files of the release served and of the coming one, counted once
// each, must fit in the cache together, with those of the one before when it is served too
// (a rollout, --previous); a release that cannot be held so is refused before anything of
// it is fetched.
TEST_F(StoreCache, ANewReleaseThatCannotBeHeldBesideTheServedOnesIsRefused) {
  VirtualClock clock(1000);
  std::string film1 = random_bytes(300000, 40), film2 = random_bytes(100000, 41);
  for (bool hold_previous : {false, true}) {
    SCOPED_TRACE(hold_previous ? "the one before held" : "the one before let go");
    fs::remove(source.path + "/data/extra.bin");
    publish({{"zelk.exe", random_bytes(1000, 42)}, {"data/film.bin", film1}});
    TempFolder folder("cache-room");
    ReleaseCacheOptions o = options(500000);
    o.folder = folder.path;
    o.hold_previous = hold_previous;
    ReleaseCache cache;
    std::string error;
    ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;
    // 301,000 bytes served and 100,000 new: taken, the first becoming the one before.
    publish({{"data/film.bin", film2}});
    EXPECT_EQ(1, release_cache_refresh(&cache, &error)) << error;
    Release second = release;
    // 150,000 more: 251,000 with the one served, 551,000 with the one before as well.
    publish({{"data/extra.bin", random_bytes(150000, 43)}});
    ReleaseCacheStats before;
    release_cache_stats(&cache, &before);
    int taken = release_cache_refresh(&cache, &error);
    ReleaseCacheStats stats;
    release_cache_stats(&cache, &stats);
    if (hold_previous) {
      EXPECT_EQ(-1, taken);
      EXPECT_NE(std::string::npos, error.find("--cache-bytes 500000")) << error;
      EXPECT_TRUE(stats.problems.kinds[STORE_NO_ROOM_FOR_RELEASE].now);
      EXPECT_EQ(before.file_gets, stats.file_gets);  // nothing of it fetched
      EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, second.digest, 16));
    } else {
      EXPECT_EQ(1, taken) << error;
      EXPECT_FALSE(stats.problems.kinds[STORE_NO_ROOM_FOR_RELEASE].now);
      EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, release.digest, 16));
    }
    EXPECT_LE(stats.cached_bytes, 500000);
    release_cache_close(&cache);
  }
}

TEST_F(StoreCache, KeepsWithinItsBound) {
  VirtualClock clock(1000);
  std::vector<std::pair<std::string, std::string>> files = {{"zelk.exe", random_bytes(100000, 9)}};
  for (int i = 0; i < 5; i++) files.push_back({"data/f" + std::to_string(i), random_bytes(300000, 10 + i)});
  files.push_back({"data/huge", random_bytes(1000001, 20)});
  publish(files);
  ReleaseCache cache;
  std::string error;
  ASSERT_EQ(0, release_cache_open(&cache, options(1000000), &error)) << error;
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 5; i++) {
      std::string name = "data/f" + std::to_string(i);
      clock.advance(10);
      EXPECT_EQ(source.read(name), read_through(&cache, entry(name))) << name;
      ReleaseCacheStats stats;
      release_cache_stats(&cache, &stats);
      EXPECT_LE(stats.cached_bytes, 1000000) << name;
    }
  }
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(3, stats.cached_files);  // three of 300,000 bytes fit in 1,000,000
  EXPECT_EQ(7u, stats.evicted);      // the rest were pushed out, the oldest first
  EXPECT_EQ(10u, stats.file_gets);
  // The three read last are the ones kept.
  for (int i = 2; i < 5; i++) EXPECT_EQ(0, release_cache_want(&cache, entry("data/f" + std::to_string(i)).identity));
  // A file larger than the whole cache is refused, with the reason.
  EXPECT_EQ(-1, release_cache_wait(&cache, entry("data/huge").identity, WAIT_MS));
  release_cache_close(&cache);
}

TEST_F(StoreCache, RestartsFromItsDiskWhenTheStoreIsGone) {
  publish({{"zelk.exe", random_bytes(1000, 21)}, {"data/a", random_bytes(5000, 22)}, {"data/b", random_bytes(6000, 23)},
           {"data/c", random_bytes(7000, 24)}});
  ReleaseCache cache;
  std::string error;
  ASSERT_EQ(0, release_cache_open(&cache, options(), &error)) << error;
  read_through(&cache, entry("data/a"));
  read_through(&cache, entry("data/b"));
  release_cache_close(&cache);
  // Damaged on disk while nothing ran.
  std::string b_path = disk.path + "/files/" + hex_text(entry("data/b").identity, 24);
  {
    std::fstream f(b_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('#');
  }

  ReleaseCacheOptions gone = options();
  gone.settings.endpoint = "http://127.0.0.1:1";
  ASSERT_EQ(0, release_cache_open(&cache, gone, &error)) << error;
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_FALSE(stats.store_reachable);
  EXPECT_NE("", stats.last_error);
  EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, release.digest, 16));
  EXPECT_EQ(source.read("data/a"), read_through(&cache, entry("data/a")));  // checked, then served
  EXPECT_EQ(-1, release_cache_wait(&cache, entry("data/b").identity, WAIT_MS));  // damaged, store gone
  EXPECT_EQ(-1, release_cache_wait(&cache, entry("data/c").identity, WAIT_MS));  // never fetched
  EXPECT_EQ(-1, release_cache_refresh(&cache, &error));
  EXPECT_FALSE(fs::exists(b_path));
  release_cache_close(&cache);

  // With nothing kept and no store, there is nothing to serve: said so at once.
  TempFolder empty("cache-empty");
  gone.folder = empty.path;
  EXPECT_EQ(-1, release_cache_open(&cache, gone, &error));
  EXPECT_NE(std::string::npos, error.find("nothing to serve")) << error;
}

TEST_F(StoreCache, OneProcessPerFolder) {
  publish({{"zelk.exe", random_bytes(1000, 25)}});
  ReleaseCache first, second;
  std::string error;
  ASSERT_EQ(0, release_cache_open(&first, options(), &error)) << error;
  EXPECT_EQ(-1, release_cache_open(&second, options(), &error));
  EXPECT_NE(std::string::npos, error.find("in use")) << error;
  release_cache_close(&first);
  ASSERT_EQ(0, release_cache_open(&second, options(), &error)) << error;
  release_cache_close(&second);
}

TEST_F(StoreCache, ResumesAPartialFetchAndDropsABadOne) {
  std::string content = random_bytes(300000, 26);
  publish({{"zelk.exe", random_bytes(1000, 27)}, {"data/a", content}, {"data/b", content + "b"}});
  const ReleaseEntry& a = entry("data/a");
  const ReleaseEntry& b = entry("data/b");
  // As a fetch broken off by an earlier run leaves them: a true beginning, a false one.
  fs::create_directories(disk.path + "/files");
  disk.put("files/" + hex_text(a.identity, 24) + ".part", content.substr(0, 100000));
  disk.put("files/" + hex_text(b.identity, 24) + ".part", random_bytes(100000, 28));
  ReleaseCache cache;
  std::string error;
  ASSERT_EQ(0, release_cache_open(&cache, options(), &error)) << error;
  EXPECT_EQ(content, read_through(&cache, a));
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(1u, stats.file_gets);
  EXPECT_EQ(200000u, stats.bytes_fetched);
  EXPECT_EQ(content + "b", read_through(&cache, b));
  release_cache_stats(&cache, &stats);
  EXPECT_EQ(3u, stats.file_gets);  // the rest, then once more from the start
  EXPECT_EQ(0u, stats.refused);
  release_cache_close(&cache);
}

}  // namespace
