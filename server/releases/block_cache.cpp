// The block cache: see block_cache.h. Sixteen shards, each with its own lock, slots and
// least-recently-used order, so threads reading different blocks seldom wait for each
// other. Bytes are copied out under the shard's lock (a DataBlock's worth, so the lock is
// short), which is what lets a slot be refilled without anyone holding on to it: a miss
// takes the least recently used slot out of the index, reads into it outside the lock and
// puts it back under its new key. Two threads that miss the same block both read it; when
// every slot of a shard is being filled, a miss reads past the cache.
#include "block_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr int SHARDS = 16;
constexpr uint64_t NO_KEY = ~0ull;

struct Slot {
  std::unique_ptr<uint8_t[]> bytes;  // allocated at its first fill
  int length = 0;
  uint64_t key = NO_KEY;
  bool filling = false;
};

struct Shard {
  std::mutex lock;
  std::vector<Slot> slots;
  std::list<int> order;  // slot indices, most recently used first
  std::vector<std::list<int>::iterator> place;
  std::unordered_map<uint64_t, int> index;
  size_t allocated = 0;
};

uint64_t key_of(int file, int64_t block) { return (uint64_t)(uint32_t)file << 40 | (uint64_t)block; }

}  // namespace

struct BlockCache {
  Shard shards[SHARDS];
  int block_size = 0;
  std::atomic<uint64_t> fills{0};
};

BlockCache* block_cache_new(size_t limit_bytes, int block_size) {
  BlockCache* c = new BlockCache();
  c->block_size = block_size;
  size_t per = std::max<size_t>(1, limit_bytes / SHARDS / (size_t)block_size);
  for (Shard& s : c->shards) {
    s.slots.resize(per);
    s.place.resize(per);
    for (int i = 0; i < (int)per; i++) s.place[(size_t)i] = s.order.insert(s.order.end(), i);
  }
  return c;
}

void block_cache_free(BlockCache* cache) { delete cache; }

int block_cache_block_size(const BlockCache* cache) { return cache->block_size; }

int block_cache_copy(BlockCache* cache, int file, int64_t block, int within, int length, uint8_t* out,
                     BlockFill fill, void* self) {
  uint64_t key = key_of(file, block);
  Shard& s = cache->shards[(key * 0x9E3779B97F4A7C15ull) >> 60];
  auto copy_from = [&](int i) {
    Slot& slot = s.slots[(size_t)i];
    s.order.splice(s.order.begin(), s.order, s.place[(size_t)i]);
    int n = std::min(length, slot.length - within);
    if (n <= 0) return -1;
    memcpy(out, slot.bytes.get() + within, (size_t)n);
    return n;
  };
  int victim = -1;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.index.find(key);
    if (it != s.index.end()) return copy_from(it->second);
    // The least recently used slot that is not being filled.
    for (auto o = s.order.rbegin(); o != s.order.rend(); ++o) {
      if (!s.slots[(size_t)*o].filling) {
        victim = *o;
        break;
      }
    }
    if (victim >= 0) {
      Slot& slot = s.slots[(size_t)victim];
      if (slot.key != NO_KEY) s.index.erase(slot.key);
      slot.key = NO_KEY;
      slot.filling = true;
      if (!slot.bytes) {
        slot.bytes.reset(new uint8_t[(size_t)cache->block_size]);
        s.allocated += (size_t)cache->block_size;
      }
    }
  }
  if (victim < 0) {
    // Every slot of the shard is being filled: read past the cache this once.
    std::vector<uint8_t> bytes((size_t)cache->block_size);
    int n = fill(self, file, block, bytes.data(), cache->block_size);
    cache->fills++;
    int copied = std::min(length, n - within);
    if (n <= 0 || copied <= 0) return -1;
    memcpy(out, bytes.data() + within, (size_t)copied);
    return copied;
  }
  Slot& slot = s.slots[(size_t)victim];
  int n = fill(self, file, block, slot.bytes.get(), cache->block_size);
  cache->fills++;
  std::lock_guard<std::mutex> hold(s.lock);
  slot.filling = false;
  if (n <= 0) return -1;
  slot.length = n;
  auto it = s.index.find(key);
  if (it != s.index.end()) return copy_from(it->second);  // another thread read it meanwhile
  slot.key = key;
  s.index[key] = victim;
  return copy_from(victim);
}

void block_cache_drop_file(BlockCache* cache, int file) {
  for (Shard& s : cache->shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    for (Slot& slot : s.slots) {
      if (slot.key != NO_KEY && (int)(slot.key >> 40) == file) {
        s.index.erase(slot.key);
        slot.key = NO_KEY;
      }
    }
  }
}

size_t block_cache_bytes(const BlockCache* cache) {
  size_t total = 0;
  for (Shard& s : const_cast<BlockCache*>(cache)->shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    total += s.allocated;
  }
  return total;
}

size_t block_cache_limit(const BlockCache* cache) {
  return cache->shards[0].slots.size() * SHARDS * (size_t)cache->block_size;
}

uint64_t block_cache_fills(const BlockCache* cache) { return cache->fills.load(); }
