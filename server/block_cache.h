// A bounded cache of fixed-size blocks of files, shared by the threads that send: the
// least recently used block makes room, and a block in use stays alive until its user is
// done with it. Memory follows the cache's limit, never the size of what is served.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct CacheBlock {
  std::vector<uint8_t> bytes;  // the block's bytes (shorter at the end of a file)
};

// Reads block `block` of file `file` into `out` (room for the block size): the bytes read,
// or -1 (nothing is cached then).
typedef int (*BlockFill)(void* self, int file, int64_t block, uint8_t* out, int size);

struct BlockCache;

BlockCache* block_cache_new(size_t limit_bytes, int block_size);
void block_cache_free(BlockCache* cache);
int block_cache_block_size(const BlockCache* cache);

// The block, read through `fill` when it is not held; nullptr when the read failed.
std::shared_ptr<const CacheBlock> block_cache_get(BlockCache* cache, int file, int64_t block,
                                                  BlockFill fill, void* self);
// Forgets every block of `file` (its content changed).
void block_cache_drop_file(BlockCache* cache, int file);

size_t block_cache_bytes(const BlockCache* cache);
size_t block_cache_limit(const BlockCache* cache);
uint64_t block_cache_fills(const BlockCache* cache);
