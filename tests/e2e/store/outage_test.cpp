// The store stopped and started again, through a gateway of these tests' own (gateway 2 of
// scripts/ceph, on the same cluster as the gateway every other test uses): what is cached
// keeps flowing, what is not fails cleanly and comes once the store is back.
#include <gtest/gtest.h>

#include <cstring>

#include "release_cache.h"
#include "release_store.h"
#include "store_env.h"
#include "virtual_clock.h"

namespace {

constexpr uint32_t WAIT_MS = 30000;

struct StoreOutage : StoreTest {
  std::string own_endpoint;  // gateway 2
  TempFolder source{"outage-source"}, disk{"outage-disk"};

  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(0, ceph_gateway("start", 2, &own_endpoint));
  }
  void TearDown() override {
    ceph_gateway("start", 2, nullptr);
    StoreTest::TearDown();
  }
  int publish(const std::vector<std::pair<std::string, std::string>>& files, const std::string& endpoint,
              Release* release, std::string* error) {
    return publish_release(store, at, endpoint, source, files, release, error);
  }
};

TEST_F(StoreOutage, CachedFilesKeepFlowingTheRestComesBack) {
  VirtualClock clock(1000);
  Release first, second;
  std::string error;
  ASSERT_EQ(0, publish({{"zelk.exe", random_bytes(2000, 1)}, {"a.bin", random_bytes(400000, 2)},
                        {"b.bin", random_bytes(500000, 3)}},
                       store.settings.endpoint, &first, &error))
      << error;
  ReleaseCacheOptions o;
  o.settings = store.settings;
  o.settings.endpoint = own_endpoint;
  o.location = at;
  o.folder = disk.path;
  o.max_bytes = 1 << 30;
  o.retry_ms = 5000;
  ReleaseCache cache;
  ASSERT_EQ(0, release_cache_open(&cache, o, &error)) << error;
  const ReleaseEntry& a = first.entries[1];
  const ReleaseEntry& b = first.entries[2];
  ASSERT_EQ(0, release_cache_wait(&cache, a.identity, WAIT_MS));

  ASSERT_EQ(0, ceph_gateway("stop", 2, nullptr));
  std::string block(1792, '\0');
  EXPECT_EQ(0, release_cache_read(&cache, a.identity, 1792 * 10, &block[0], 1792));
  EXPECT_EQ(source.read("a.bin").substr(1792 * 10, 1792), block);
  EXPECT_EQ(-1, release_cache_wait(&cache, b.identity, WAIT_MS));
  EXPECT_EQ(-1, release_cache_refresh(&cache, &error));
  ReleaseCacheStats stats;
  release_cache_stats(&cache, &stats);
  EXPECT_FALSE(stats.store_reachable);
  EXPECT_NE("", stats.last_error);
  EXPECT_EQ(1u, stats.failed);
  EXPECT_EQ(0u, stats.refused);
  EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, first.digest, 16));

  // A release published meanwhile through the other gateway; then this one comes back.
  ASSERT_EQ(0, publish({{"b.bin", random_bytes(500000, 4)}}, store.settings.endpoint, &second, &error)) << error;
  std::string back;
  ASSERT_EQ(0, ceph_gateway("start", 2, &back));
  ASSERT_EQ(own_endpoint, back);
  EXPECT_EQ(-1, release_cache_want(&cache, b.identity));  // its wait is not over yet
  clock.advance(5000);
  EXPECT_EQ(0, release_cache_wait(&cache, b.identity, WAIT_MS));
  EXPECT_EQ(1, release_cache_refresh(&cache, &error)) << error;
  EXPECT_EQ(0, memcmp(release_cache_release(&cache)->digest, second.digest, 16));
  EXPECT_EQ(0, release_cache_wait(&cache, second.entries[2].identity, WAIT_MS));
  release_cache_stats(&cache, &stats);
  EXPECT_TRUE(stats.store_reachable);
  release_cache_close(&cache);
}

TEST_F(StoreOutage, APublishWhileTheStoreIsDownFailsAndWorksOnceItIsBack) {
  Release release;
  std::string error;
  ASSERT_EQ(0, ceph_gateway("stop", 2, nullptr));
  EXPECT_EQ(-1, publish({{"zelk.exe", random_bytes(2000, 5)}, {"c.bin", random_bytes(10000, 6)}}, own_endpoint,
                        &release, &error));
  EXPECT_NE(std::string::npos, error.find("127.0.0.1")) << error;
  ASSERT_EQ(0, ceph_gateway("start", 2, nullptr));
  ASSERT_EQ(0, publish({}, own_endpoint, &release, &error)) << error;
}

}  // namespace
