// A bounded cache of fixed-size blocks of files, shared by the threads that send. Its
// memory is a fixed set of slots, allocated once each and reused for ever, so it never
// holds more than its limit, whatever is served and by however many threads; the least
// recently used block makes room.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads block `block` of file `file` into `out` (room for the block size): the bytes read,
// or -1 (nothing is cached then).
typedef int (*BlockFill)(void* self, int file, int64_t block, uint8_t* out, int size);

struct BlockCache;

BlockCache* block_cache_new(size_t limit_bytes, int block_size);
void block_cache_free(BlockCache* cache);
int block_cache_block_size(const BlockCache* cache);

// Copies `length` bytes from `within` into block `block` of file `file` to `out`, reading
// the block through `fill` when it is not held. The bytes copied (fewer at the end of a
// file), or -1 when the block cannot be read.
int block_cache_copy(BlockCache* cache, int file, int64_t block, int within, int length, uint8_t* out,
                     BlockFill fill, void* self);
// Forgets every block of `file` (its content changed).
void block_cache_drop_file(BlockCache* cache, int file);

size_t block_cache_bytes(const BlockCache* cache);
size_t block_cache_limit(const BlockCache* cache);
uint64_t block_cache_fills(const BlockCache* cache);
