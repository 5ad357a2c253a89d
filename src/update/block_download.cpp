// The block download.
//
// FileRequest (kind 15, type 10, sealed request), 40 bytes: 16 the entry's identity (24).
// FileAnswer (kind 15, type 11): 16 identity (24, not compared) | 40 u32 transfer id (0: no).
// BlockRequest (kind 6, type 11, sealed, one-way, seq 0), 30 + n bytes:
//   16 u32 transfer id | 20 u32 0 | 24 u32 window offset = complete_blocks x 2048, or the
//   file size once everything is there | 28 u16 n (0..256) | 30 n bitmap bytes from
//   index complete_blocks on
// DataBlock (kind 6, type 10), exactly 26 + d bytes:
//   16 u32 transfer id | 20 u32 byte offset | 24 u16 d | 26 d data bytes
// TransferEnd (kind 6, type 12), exactly 20 bytes: 16 u32 transfer id.
//
// DataBlock checks, in order:      TransferEnd checks:
//   shorter than 26          -119    length not 20                  -1
//   transfer id 0              -1    transfer id 0                  -1
//   slot free or other id    -139    slot free or other id        -245
//   no data, or past the end -159    file not yet complete        -256
//   inside the complete prefix -163
//   length not 26 + d        -166
#include "block_download.h"
#include <cstring>
#include "block_inbox.h"
#include "message.h"
#include "os_clock.h"
#include "status_board.h"

int send_block_request(Session* session, TransferSlot* slot) {
  uint32_t now = os_tick();
  slot->next_request = now + BLOCK_REQUEST_INTERVAL_MS;
  BlockBuffer* b = slot->buffer;
  int64_t prefix = (int64_t)b->complete_blocks * BLOCK_SIZE;
  uint32_t offset;
  int n;
  if (prefix >= b->size) {
    offset = (uint32_t)b->size;
    n = 0;
  } else {
    offset = (uint32_t)prefix;
    int64_t blocks = (b->size - prefix - 1) / BLOCK_SIZE + 1;
    n = blocks > BLOCK_REQUEST_MAX_BITMAP ? BLOCK_REQUEST_MAX_BITMAP : (int)blocks;
  }
  uint8_t m[BLOCK_REQUEST_BASE_LENGTH + BLOCK_REQUEST_MAX_BITMAP];
  build_header(m, FLAG_SEALED, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, 0, session->peer_id);
  store_u32(m + 16, slot->transfer_id);
  store_u32(m + 20, 0);
  store_u32(m + 24, offset);
  store_u16(m + 28, (uint16_t)n);
  if (n > 0) memcpy(m + 30, b->bitmap + b->complete_blocks, (size_t)n);
  session_send(session, m, BLOCK_REQUEST_BASE_LENGTH + n);
  return 0;
}

int on_data_block(Session* session, const uint8_t* message, int length) {
  if (length < DATA_BLOCK_BASE_LENGTH) return -119;
  uint32_t id = load_u32(message + 16);
  uint32_t offset = load_u32(message + 20);
  uint32_t d = load_u16(message + 24);
  if (id == 0) return -1;
  TransferSlot* slot = &session->transfer;
  if (slot->transfer_id == 0 || slot->transfer_id != id || !slot->buffer) return -139;
  BlockBuffer* b = slot->buffer;
  // A block without data would mark a unit that never arrived (and, at the end of the
  // file, a bit past the bitmap), so it is refused with the blocks that overrun the file.
  if (d == 0 || (uint64_t)offset + d > (uint64_t)b->size) return -159;
  if ((int64_t)(offset / BLOCK_SIZE) < b->complete_blocks) return -163;
  if ((uint32_t)length != d + DATA_BLOCK_BASE_LENGTH) return -166;

  uint32_t now = os_tick();
  slot->deadline = now + TRANSFER_DEADLINE_MS;
  int32_t first = (int32_t)(offset / UNIT_SIZE);
  // Only the first unit's bit decides whether the block is a repeat.
  if (!bitmap_test(b->bitmap, first)) {
    memcpy(b->data + offset, message + DATA_BLOCK_BASE_LENGTH, d);
    int32_t last = first + (int32_t)((d - 1) / UNIT_SIZE);
    for (int32_t u = first; u <= last; u++) bitmap_set(b->bitmap, u);
  }
  if (bitmap_advance(b->bitmap, units_for_size(b->size), &b->complete_blocks)) {
    send_block_request(session, slot);
    return 0;
  }
  if (tick_compare(now, slot->next_progress) >= 0) {
    if (slot->on_progress)
      slot->on_progress(session, id, b->data, b->complete_blocks * BLOCK_SIZE);
    slot->next_progress = now + PROGRESS_INTERVAL_MS;
  }
  return 0;
}

int on_transfer_end(Session* session, const uint8_t* message, int length) {
  if (length != TRANSFER_END_LENGTH) return -1;
  uint32_t id = load_u32(message + 16);
  if (id == 0) return -1;
  TransferSlot* slot = &session->transfer;
  if (slot->transfer_id == 0 || slot->transfer_id != id || !slot->buffer) return -245;
  BlockBuffer* b = slot->buffer;
  if (!bitmap_advance(b->bitmap, units_for_size(b->size), &b->complete_blocks)) return -256;
  if (slot->on_progress) slot->on_progress(session, id, b->data, b->size);
  reset_slot(slot);
  return 0;
}

int32_t download_progress_code(int32_t complete_blocks, int32_t size) {
  // In 64 bits: 25,600 blocks of a 100 MiB file are 5,242,880,000 before the division.
  int64_t code = size > 0 ? (int64_t)complete_blocks * BLOCK_SIZE * 100 / size : 0;
  return code > 99 ? 99 : (int32_t)code;
}

namespace {

void show_download_progress(const BlockBuffer* b) {
  status_set_code(download_progress_code(b->complete_blocks, b->size));
  status_format("正在更新 %d/%d", update_context.done_count + 1, update_context.pending_count);
}

// The datagrams of the last batch that the download no longer takes are what the next
// exchange would have read from the socket: it answers control messages and drops the
// rest, and so does this.
int finish_download(Session* session, BlockInbox* inbox, int result) {
  uint8_t* message = nullptr;
  int length = 0;
  ServerEndpoint from;
  while (inbox_take(inbox, &message, &length, &from))
    if (length >= HEADER_SIZE) handle_control(session, message, length);
  return result;
}

} // namespace

int on_file_answer(const uint8_t* message, int length, uint32_t* transfer_id) {
  FieldReader r;
  uint8_t identity[IDENTITY_SIZE];
  reader_begin_message(&r, message, length);
  reader_record24(&r, identity);
  return reader_u32(&r, transfer_id) < 0 ? -1 : 0;
}

int download_entry(Session* session, ManifestEntry* entry, TransferProgress on_progress) {
  uint8_t request[FILE_REQUEST_LENGTH];
  build_header(request, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_FILE_REQUEST, 0, 0,
               session->peer_id);
  memcpy(request + 16, entry->identity, IDENTITY_SIZE);
  send_request(session, request, sizeof request);

  static uint8_t buffer[2048];
  int n;
  for (;;) {
    n = exchange(session, buffer, sizeof buffer);
    if (n < 0) return -1;
    if (header_kind(buffer) == KIND_VERSION && header_type(buffer) == TYPE_FILE_ANSWER) break;
    // Another reply took this request's number: the request is pending again and the
    // timer resends it under the same deadline.
    session->pending_len = FILE_REQUEST_LENGTH;
  }
  uint32_t transfer_id = 0;
  if (on_file_answer(buffer, n, &transfer_id) < 0) return -1;

  TransferSlot* slot = &session->transfer;
  reset_slot(slot);
  if (transfer_id == 0) {
    entry->status = ENTRY_FAILED;
    return -1;
  }
  if (!entry->buffer) {
    BlockBuffer* fresh = block_buffer_create((int32_t)(uint32_t)identity_size(entry->identity));
    if (!fresh) {
      entry->status = ENTRY_FAILED;
      return -1;
    }
    entry->buffer = block_buffer_acquire(fresh);
  }
  slot->transfer_id = transfer_id;
  entry->transfer_id = transfer_id;
  entry->status = 0;
  uint32_t now = os_tick();
  slot->buffer = block_buffer_acquire(entry->buffer);
  slot->deadline = now + TRANSFER_DEADLINE_MS;
  slot->next_request = now + FIRST_BLOCK_REQUEST_MS;
  slot->next_progress = now + FIRST_PROGRESS_MS;
  slot->on_progress = on_progress;

  // The datagrams of one receive batch, opened together; one download runs at a time.
  static BlockInbox inbox;
  inbox.count = inbox.next = 0;
  for (;;) {
    if (entry->status & ENTRY_FAILED) return finish_download(session, &inbox, -1);
    if (entry->status & ENTRY_DONE) return finish_download(session, &inbox, 0);
    now = os_tick();
    if (slot->transfer_id == 0 || tick_compare(now, slot->deadline) >= 0) {
      reset_slot(slot);
      entry->status = ENTRY_FAILED;
      return finish_download(session, &inbox, -1);
    }
    if (tick_compare(now, slot->next_request) >= 0) {
      send_block_request(session, slot);
      slot->next_request = now + BLOCK_REQUEST_INTERVAL_MS;
    }
    if (tick_compare(now, session->next_sample_tick) > 0) {
      rate_meter_add(session->rate_meter, now, session->bytes_received);
      show_download_progress(slot->buffer);
      session->next_sample_tick = now + RATE_SAMPLE_INTERVAL_MS;
    }
    uint8_t* message = nullptr;
    ServerEndpoint from;
    // The rest of the last batch first; a new batch only once it is used up, so the
    // datagrams are taken one by one in order of arrival as from the socket itself.
    if (!inbox_take(&inbox, &message, &n, &from)) {
      int32_t wait = (int32_t)(slot->next_request - now);
      if (wait_readable(update_context.socket, wait > 0 ? (uint32_t)wait : 0) <= 0) continue;
      if (inbox_fill(&inbox, update_context.socket, session) <= 0) continue;
      if (!inbox_take(&inbox, &message, &n, &from)) continue;
    }
    if (n < HEADER_SIZE) continue;
    session->endpoint = from;
    session->bytes_received += (uint32_t)n;
    if (handle_control(session, message, n) != 0) continue;
    if (header_kind(message) != KIND_BLOCKS) continue;
    if (header_type(message) == TYPE_DATA_BLOCK)
      on_data_block(session, message, n);
    else if (header_type(message) == TYPE_TRANSFER_END)
      on_transfer_end(session, message, n);
  }
}
