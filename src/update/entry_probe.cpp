// Stamp file, probe loop and entry walk.
//
// ProbeRequest, clear, 36 bytes:
//   header  flags 1 (entry), kind 0, type 37, seq 0, sender 0, receiver = session peer_id
//   16 u32  1
//   20 16   manifest_digest
// ProbeAnswer, read as clear: header, u32 (not used), u32 verdict (0: a check is due).
#include "entry_probe.h"
#include <cstring>
#include "message.h"
#include "os_clock.h"
#include "os_file.h"
#include "update_context.h"
#include "worker_random.h"
#include <zelk_settings.h>

int load_stamp() {
  OsFile file = os_open(update_context.stamp_path, OS_READ | OS_SHARE_READ);
  if (file == OS_NO_FILE) return -1;
  UpgradeStamp stamp;
  int got = os_read(file, stamp.bytes, STAMP_SIZE);
  os_close(file);
  if (got != STAMP_SIZE) return -1;
  if (stamp_open(&stamp, zelk_settings::STAMP_KEY) < 0) return -1;
  update_context.stamp = stamp;
  return 0;
}

int save_stamp() {
  OsFile file = os_open(update_context.stamp_path,
                        OS_READ | OS_WRITE | OS_CREATE | OS_TRUNCATE | OS_SHARE_READ);
  if (file == OS_NO_FILE) return -1;
  UpgradeStamp sealed;
  stamp_seal(&update_context.stamp, zelk_settings::STAMP_KEY, (int32_t)os_time(), &sealed);
  int wrote = os_write(file, sealed.bytes, STAMP_SIZE);
  os_close(file);
  return wrote == STAMP_SIZE ? 0 : -1;
}

int on_probe_answer(const uint8_t* datagram, int length) {
  if (length < HEADER_SIZE || header_kind(datagram) != KIND_LOGIN ||
      header_type(datagram) != TYPE_PROBE_ANSWER)
    return -1;
  FieldReader reader;
  uint32_t unused = 0, verdict = 0;
  reader_begin_message(&reader, datagram, length);
  if (reader_u32(&reader, &unused) < 0 || reader_u32(&reader, &verdict) < 0) return 1;
  return verdict == 0 ? 1 : 0;
}

int probe_entry() {
  UpdateContext& ctx = update_context;
  if (load_stamp() < 0) return 1;
  int64_t age = os_time() - (int64_t)stamp_checked_at(&ctx.stamp);
  if (age > STAMP_MAX_AGE || age < -STAMP_MAX_AHEAD) return 1;
  // With no entry there is nobody to ask; the login (which fails the same way) follows.
  if (ctx.entry_count < 1) return 1;

  RetryTimer timer;
  timer_start(&timer, REQUEST_DEADLINE_MS, REQUEST_FIRST_INTERVAL_MS);
  uint8_t probe[PROBE_REQUEST_LENGTH];
  build_header(probe, FLAG_ENTRY, KIND_LOGIN, TYPE_PROBE_REQUEST, 0, 0, ctx.session.peer_id);
  store_u32(probe + 16, ENTRY_PROBE_VALUE);
  memcpy(probe + 20, ctx.manifest_digest, 16);

  int index = worker_random() % ctx.entry_count;
  uint8_t buffer[2048];
  uint32_t now = os_tick();
  do {
    // next_send is never moved: from the first second on every pass sends one probe,
    // round-robin over the entries.
    if (tick_compare(now, timer.next_send) >= 0) {
      send_datagram(ctx.socket, probe, sizeof probe, &ctx.entries[index]);
      index = (index + 1) % ctx.entry_count;
    }
    if (wait_readable(ctx.socket, timer.interval) > 0) {
      int n = receive_datagram(ctx.socket, buffer, sizeof buffer, nullptr);
      int verdict = on_probe_answer(buffer, n);
      if (verdict >= 0) return verdict;
    }
    now = os_tick();
  } while (tick_compare(now, timer.deadline) < 0);
  return 1;
}

int next_entry() {
  UpdateContext& ctx = update_context;
  if (ctx.entry_cursor >= ctx.entry_count) return -1;
  ctx.session.seq = 0;
  ctx.session.pending_len = 0;
  ctx.session.endpoint = ctx.entries[ctx.entry_cursor];
  ctx.entry_cursor += 1;
  return 0;
}
