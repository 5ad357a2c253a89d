// The block cache shared by the sending threads: copies, eviction, its memory bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "block_cache.h"

namespace {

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

}  // namespace
