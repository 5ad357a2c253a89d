// Whole-file download buffers with a bitmap of the 256-byte units received, shared by
// counted references, and the transfer slot that a session fills them through. They live
// with the session, which releases its slot when it is released; the update client creates
// the buffers and keeps one reference in each manifest entry.
#pragma once
#include <cstdint>
#include <mutex>

constexpr int32_t BLOCK_SIZE = 2048;  // one bitmap byte
constexpr int32_t UNIT_SIZE = 256;    // one bitmap bit

// For a file of `size` bytes: units = (size - 1) / 256 + 1, bitmap bytes = (units - 1) / 8 + 1.
int32_t units_for_size(int32_t size);
int32_t bitmap_bytes_for_units(int32_t units);

struct BlockBuffer {
  uint8_t* data;             // the whole file; bytes not yet received are undefined
  int32_t size;              // file size in bytes
  int32_t complete_blocks;   // leading blocks known complete = first bitmap byte not full
  uint8_t* bitmap;           // one bit per unit, bit (u % 8) of byte u / 8
  std::mutex lock;           // guards refs only
  int32_t refs;              // holders: the manifest entry and, during a transfer, the slot
};

// A new buffer with refs 0, a zeroed bitmap and no complete block, or nullptr when the
// size is negative or memory is lacking (then nothing stays allocated). The creator
// acquires it at once for the holder that keeps it.
BlockBuffer* block_buffer_create(int32_t size);
BlockBuffer* block_buffer_acquire(BlockBuffer* buffer);
// Drops one reference; the last holder's release frees the buffer (after the lock is left).
void block_buffer_release(BlockBuffer* buffer);

int bitmap_test(const uint8_t* bitmap, int32_t unit);
void bitmap_set(uint8_t* bitmap, int32_t unit);
// Moves *complete_blocks over the full bitmap bytes that follow it; returns 1 when every
// unit of the file is present, 0 otherwise. The last byte is full when exactly the bits of
// the units that exist are set.
int bitmap_advance(const uint8_t* bitmap, int32_t units, int32_t* complete_blocks);

struct Session;
// Called with the complete prefix during a transfer and with the full size at its end.
typedef int (*TransferProgress)(Session* session, uint32_t transfer_id, uint8_t* data,
                                int32_t byte_count);

// The transfer field of a session; all zero when free.
struct TransferSlot {
  uint32_t transfer_id;     // 0 = free
  BlockBuffer* buffer;      // the slot's own counted reference, or nullptr
  uint32_t deadline;        // tick: the transfer is given up when this passes
  uint32_t next_request;    // tick: when the next block request is due
  uint32_t next_progress;   // tick: no progress callback before this
  TransferProgress on_progress;
};

// Releases the slot's reference (if any) and clears every field; the entry keeps its own.
void reset_slot(TransferSlot* slot);
