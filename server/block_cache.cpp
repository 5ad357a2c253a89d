// The block cache: see block_cache.h. Sixteen shards, each with its own lock and
// least-recently-used list, so threads reading different blocks seldom wait for each other.
// A miss is read outside the lock; two threads that miss the same block both read it and
// the second copy is dropped.
#include "block_cache.h"

#include <atomic>
#include <iterator>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

constexpr int SHARDS = 16;

struct Shard {
  std::mutex lock;
  std::list<std::pair<uint64_t, std::shared_ptr<const CacheBlock>>> lru;  // most recent first
  std::unordered_map<uint64_t, decltype(lru)::iterator> index;
  size_t bytes = 0;
};

uint64_t key_of(int file, int64_t block) { return (uint64_t)(uint32_t)file << 40 | (uint64_t)block; }

}  // namespace

struct BlockCache {
  Shard shards[SHARDS];
  size_t limit_per_shard = 0;
  int block_size = 0;
  std::atomic<uint64_t> fills{0};
};

BlockCache* block_cache_new(size_t limit_bytes, int block_size) {
  BlockCache* c = new BlockCache();
  c->block_size = block_size;
  size_t per = limit_bytes / SHARDS;
  c->limit_per_shard = per < (size_t)block_size ? (size_t)block_size : per;
  return c;
}

void block_cache_free(BlockCache* cache) { delete cache; }

int block_cache_block_size(const BlockCache* cache) { return cache->block_size; }

std::shared_ptr<const CacheBlock> block_cache_get(BlockCache* cache, int file, int64_t block,
                                                  BlockFill fill, void* self) {
  uint64_t key = key_of(file, block);
  Shard& s = cache->shards[(key * 0x9E3779B97F4A7C15ull) >> 60];
  {
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.index.find(key);
    if (it != s.index.end()) {
      s.lru.splice(s.lru.begin(), s.lru, it->second);
      return it->second->second;
    }
  }
  auto fresh = std::make_shared<CacheBlock>();
  fresh->bytes.resize((size_t)cache->block_size);
  int n = fill(self, file, block, fresh->bytes.data(), cache->block_size);
  if (n <= 0) return nullptr;
  fresh->bytes.resize((size_t)n);
  cache->fills++;
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.index.find(key);
  if (it != s.index.end()) return it->second->second;
  s.lru.emplace_front(key, fresh);
  s.index[key] = s.lru.begin();
  s.bytes += (size_t)cache->block_size;
  while (s.bytes > cache->limit_per_shard && s.lru.size() > 1) {
    s.index.erase(s.lru.back().first);
    s.lru.pop_back();
    s.bytes -= (size_t)cache->block_size;
  }
  return fresh;
}

void block_cache_drop_file(BlockCache* cache, int file) {
  for (Shard& s : cache->shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    for (auto it = s.lru.begin(); it != s.lru.end();) {
      if ((int)(it->first >> 40) == file) {
        s.index.erase(it->first);
        it = s.lru.erase(it);
        s.bytes -= (size_t)cache->block_size;
      } else {
        ++it;
      }
    }
  }
}

size_t block_cache_bytes(const BlockCache* cache) {
  size_t total = 0;
  for (Shard& s : const_cast<BlockCache*>(cache)->shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    total += s.bytes;
  }
  return total;
}

size_t block_cache_limit(const BlockCache* cache) { return cache->limit_per_shard * SHARDS; }

uint64_t block_cache_fills(const BlockCache* cache) { return cache->fills.load(); }
