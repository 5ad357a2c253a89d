// Block buffers: bitmap sizes and completion, references, and the transfer slot.
#include "block_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(BlockBuffer, BitmapSizesAndCompletion) {
  // A unit is 256 bytes and the last may be partly filled: 1000 bytes make 4 units, 2049 make 9.
  // Eight units share a bitmap byte, lowest bit first, so the complete last byte has bits only for
  // units that exist: 0x0F for four, 0x01 for one.
  const struct {
    int32_t size, units, bytes;
    std::vector<uint8_t> complete;
  } cases[] = {
      {1000, 4, 1, {0x0F}},
      {2048, 8, 1, {0xFF}},
      {2049, 9, 2, {0xFF, 0x01}},
      {1, 1, 1, {0x01}},
      {4096, 16, 2, {0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(units_for_size(c.size), c.units) << c.size;
    EXPECT_EQ(bitmap_bytes_for_units(c.units), c.bytes) << c.size;
    BlockBuffer* b = block_buffer_create(c.size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->complete_blocks, 0);
    for (int32_t i = 0; i < c.bytes; ++i) EXPECT_EQ(b->bitmap[i], 0) << c.size;
    EXPECT_EQ(bitmap_advance(b->bitmap, c.units, &b->complete_blocks), 0);
    for (int32_t u = 0; u < c.units; ++u) bitmap_set(b->bitmap, u);
    EXPECT_EQ(std::vector<uint8_t>(b->bitmap, b->bitmap + c.bytes), c.complete) << c.size;
    EXPECT_EQ(bitmap_advance(b->bitmap, c.units, &b->complete_blocks), 1) << c.size;
    // The prefix is counted in bitmap bytes, and a last byte with fewer than eight units counts as
    // one: 9 units give 2.
    EXPECT_EQ(b->complete_blocks, c.bytes) << c.size;
    // A new buffer has no references, so it takes an acquire before the release that frees it.
    block_buffer_release(block_buffer_acquire(b));
  }
}

TEST(BlockBuffer, LastByteCountsOnlyTheUnitsThatExist) {
  uint8_t bitmap[2] = {0xFF, 0x03};  // 2049 bytes has 9 units: bit 1 of byte 1 is extra
  int32_t complete = 0;
  // Nine units leave one bit in byte 1, so its complete value is exactly 0x01. 0x03 does not
  // match, and the prefix stays at 1.
  EXPECT_EQ(bitmap_advance(bitmap, 9, &complete), 0);
  EXPECT_EQ(complete, 1);
  uint8_t partial[1] = {0x07};  // 1000 bytes: unit 3 missing
  // The count is both input and output: the scan starts from it, so a different bitmap needs it
  // back at 0.
  complete = 0;
  EXPECT_EQ(bitmap_advance(partial, 4, &complete), 0);
  EXPECT_EQ(complete, 0);
}

TEST(BlockBuffer, AdvancesOverTheCompletePrefixOnly) {
  // 8 blocks: 0 and 1 full, 2 missing a unit, 3 full.
  uint8_t bitmap[8] = {0xFF, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0};
  int32_t complete = 0;
  EXPECT_EQ(bitmap_advance(bitmap, 64, &complete), 0);
  EXPECT_EQ(complete, 2);
  bitmap[2] = 0xFF;
  EXPECT_EQ(bitmap_advance(bitmap, 64, &complete), 0);
  // Block 3 was already full, so filling the hole in block 2 carries the prefix from 2 to 4 in one
  // call.
  EXPECT_EQ(complete, 4);
  // Scanning starts at the prefix: bytes before it are not looked at again.
  bitmap[0] = 0;
  for (int i = 4; i < 8; ++i) bitmap[i] = 0xFF;
  // Reports complete although byte 0 is now zero. A bit must therefore never be cleared once its
  // byte has been counted, unless the count is reset too.
  EXPECT_EQ(bitmap_advance(bitmap, 64, &complete), 1);
  EXPECT_EQ(complete, 8);
}

TEST(BlockBuffer, TestAndSetAddressTheRightBit) {
  uint8_t bitmap[3] = {};
  bitmap_set(bitmap, 0);
  // Unit 9 is bit 1 of byte 1, hence 0x02; unit 23 is bit 7 of byte 2, hence 0x80.
  bitmap_set(bitmap, 9);
  bitmap_set(bitmap, 23);
  EXPECT_EQ(bitmap[0], 0x01);
  EXPECT_EQ(bitmap[1], 0x02);
  EXPECT_EQ(bitmap[2], 0x80);
  EXPECT_TRUE(bitmap_test(bitmap, 9));
  EXPECT_FALSE(bitmap_test(bitmap, 8));
  EXPECT_FALSE(bitmap_test(bitmap, 10));
}

TEST(BlockBuffer, CreateRefusesNegativeSizes) {
  EXPECT_EQ(block_buffer_create(-1), nullptr);
  BlockBuffer* empty = block_buffer_create(0);
  ASSERT_NE(empty, nullptr);
  // Size 0 still makes one unit, so an empty buffer has a bit to set before it is complete.
  EXPECT_EQ(units_for_size(0), 1);
  block_buffer_release(block_buffer_acquire(empty));
}

// The buffer's memory is freed by the last release; AddressSanitizer reports a leak when a
// reference is lost and a use-after-free when a release comes too early.
TEST(BlockBuffer, LastHolderFreesIt) {
  BlockBuffer* b = block_buffer_create(5000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->refs, 0);
  EXPECT_EQ(block_buffer_acquire(b), b);
  EXPECT_EQ(block_buffer_acquire(b), b);
  EXPECT_EQ(b->refs, 2);
  block_buffer_release(b);
  EXPECT_EQ(b->refs, 1);  // alive: the first release left it
  // Touches the last byte of the 5000, which AddressSanitizer would report had the first release
  // freed the memory.
  b->data[4999] = 1;
  block_buffer_release(b);
}

TEST(BlockBuffer, ReferencesHoldAcrossThreads) {
  BlockBuffer* b = block_buffer_create(2048);
  ASSERT_NE(b, nullptr);
  // Without this reference the count could fall to 0 between two threads' pairs, and the buffer
  // would be freed while others still go on to acquire it.
  block_buffer_acquire(b);  // the keeper's reference
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Threads spin here until all have been created, so that their loops overlap.
      while (!go.load()) {
      }
      for (int i = 0; i < 2000; ++i) block_buffer_release(block_buffer_acquire(b));
    });
  go = true;
  for (auto& t : threads) t.join();
  // The 16000 pairs cancel out; a lost update would leave another count or free the buffer early.
  EXPECT_EQ(b->refs, 1);
  block_buffer_release(b);
}

TEST(TransferSlot, ResetReleasesOnlyTheSlotsReference) {
  TransferSlot slot{};
  reset_slot(&slot);  // free slot: nothing happens
  EXPECT_EQ(slot.transfer_id, 0u);
  EXPECT_EQ(slot.buffer, nullptr);

  BlockBuffer* b = block_buffer_create(1000);
  ASSERT_NE(b, nullptr);
  block_buffer_acquire(b);  // the entry's
  slot.transfer_id = 7;
  slot.buffer = block_buffer_acquire(b);
  slot.deadline = 1;
  slot.next_request = 2;
  slot.next_progress = 3;
  // A lambda without captures converts to a function pointer, so the slot holds a non-null
  // callback for the reset to clear.
  slot.on_progress = [](Session*, uint32_t, uint8_t*, int32_t) { return 0; };
  reset_slot(&slot);
  // Two references were taken, the entry's and the slot's. The reset gives back only the second,
  // so the buffer must outlive the slot's use of it.
  EXPECT_EQ(b->refs, 1);
  EXPECT_EQ(slot.transfer_id, 0u);
  EXPECT_EQ(slot.buffer, nullptr);
  EXPECT_EQ(slot.deadline, 0u);
  EXPECT_EQ(slot.next_request, 0u);
  EXPECT_EQ(slot.next_progress, 0u);
  EXPECT_EQ(slot.on_progress, nullptr);
  block_buffer_release(b);
}
