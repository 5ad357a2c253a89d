// Block buffers: allocation, counted references, the unit bitmap and the transfer slot.
#include "block_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

int32_t units_for_size(int32_t size) { return (size - 1) / UNIT_SIZE + 1; }
int32_t bitmap_bytes_for_units(int32_t units) { return (units - 1) / 8 + 1; }

BlockBuffer* block_buffer_create(int32_t size) {
  if (size < 0) return nullptr;
  BlockBuffer* buffer = new (std::nothrow) BlockBuffer;
  if (!buffer) return nullptr;
  const int32_t bitmap_size = bitmap_bytes_for_units(units_for_size(size));
  // One byte at least, so that an empty file still has an allocation to hand over.
  buffer->data = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
  buffer->bitmap = (uint8_t*)calloc((size_t)bitmap_size, 1);
  if (!buffer->data || !buffer->bitmap) {
    free(buffer->data);
    free(buffer->bitmap);
    delete buffer;
    return nullptr;
  }
  buffer->size = size;
  buffer->complete_blocks = 0;
  buffer->refs = 0;
  return buffer;
}

BlockBuffer* block_buffer_acquire(BlockBuffer* buffer) {
  if (!buffer) return nullptr;
  std::lock_guard<std::mutex> hold(buffer->lock);
  buffer->refs += 1;
  return buffer;
}

void block_buffer_release(BlockBuffer* buffer) {
  if (!buffer) return;
  bool last;
  {
    std::lock_guard<std::mutex> hold(buffer->lock);
    buffer->refs -= 1;
    last = buffer->refs <= 0;
  }
  if (!last) return;
  free(buffer->data);
  free(buffer->bitmap);
  delete buffer;
}

int bitmap_test(const uint8_t* bitmap, int32_t unit) {
  return (bitmap[unit / 8] >> (unit % 8)) & 1;
}

void bitmap_set(uint8_t* bitmap, int32_t unit) {
  bitmap[unit / 8] = (uint8_t)(bitmap[unit / 8] | (1u << (unit % 8)));
}

int bitmap_advance(const uint8_t* bitmap, int32_t units, int32_t* complete_blocks) {
  const int32_t bytes = bitmap_bytes_for_units(units);
  int32_t i = *complete_blocks;
  if (i < 0) i = 0;
  while (i < bytes && bitmap[i] == 0xFF) ++i;
  *complete_blocks = i;
  if (i >= bytes) return 1;
  if (i != bytes - 1) return 0;
  const unsigned full = (1u << (((units - 1) % 8) + 1)) - 1;
  if (bitmap[i] != full) return 0;
  *complete_blocks = i + 1;
  return 1;
}

void reset_slot(TransferSlot* slot) {
  if (slot->buffer) block_buffer_release(slot->buffer);
  memset(slot, 0, sizeof *slot);
}
