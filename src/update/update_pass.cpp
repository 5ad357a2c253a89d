// Update pass, file commit and the restart from a replacement launcher.
//
// ConnectRequest (kind 3, type 10, sealed, one-way, seq 0), 20 bytes: 16 u32 server id.
// ConnectAccept (kind 4, type 10), body of 33 bytes:
//   16 u8 (not used) | 17 u32 server id | 21 address (4, network order) |
//   25 port (2, network order) | 27 u16 endpoint kind | 29 16-byte session key | 45 u32
// ConnectRefuse (kind 4, type 12): 16 u32 server id | 20 reason text, zero-terminated.
#include "update_pass.h"
#include <cstdio>
#include <cstring>
#include "block_download.h"
#include "launcher_state.h"
#include "manifest.h"
#include "manifest_names.h"
#include "message.h"
#include "os_clock.h"
#include "os_process.h"
#include "os_text.h"
#include "overwrite.h"
#include "start_process.h"
#include "status_board.h"
#include "text16.h"
#include "winapi.h"

namespace {

constexpr int REPLACEMENT_SUFFIX_LENGTH = sizeof CLIENT_REPLACEMENT_SUFFIX - 1;

void session_link(Session* session) {
  session_attach(session, &update_context.socket, &update_context.client_id);
}

void show_pass_progress() {
  UpdateContext& ctx = update_context;
  int32_t code = (ctx.done_count + 1) * 100 / ctx.pending_count;
  status_set_code(code > 99 ? 99 : code);
  status_format("正在检查 %d/%d", ctx.done_count + 1, ctx.pending_count);
}

} // namespace

int on_connect_refuse(uint32_t id, const uint8_t* message, int length) {
  FieldReader r;
  uint32_t refused = 0;
  char reason[128];
  reader_begin_message(&r, message, length);
  reader_u32(&r, &refused);
  if (reader_string(&r, reason, sizeof reason) < 0) return 0;
  return refused == id ? 1 : 0;
}

int on_connect_accept(Session* session, uint32_t id, const uint8_t* message, int length) {
  session_release(session);
  session_init(session);
  session_link(session);
  FieldReader r;
  uint8_t unused8 = 0;
  uint32_t granted = 0, unused32 = 0;
  reader_begin_message(&r, message, length);
  reader_u8(&r, &unused8);
  reader_u32(&r, &granted);
  reader_bytes(&r, &session->endpoint.address, 4);
  reader_bytes(&r, &session->endpoint.port, 2);
  reader_u16(&r, &session->endpoint.kind);
  reader_bytes(&r, session->key.bytes, 16);
  if (reader_u32(&r, &unused32) < 0 || granted != id) return -1;
  session->peer_id = id;
  return 0;
}

int connect_update_server(Session* session, uint32_t id) {
  Session* main = &update_context.session;
  uint8_t request[CONNECT_REQUEST_LENGTH];
  build_header(request, FLAG_SEALED, KIND_CONNECT, TYPE_CONNECT_REQUEST, 0, 0, main->peer_id);
  store_u32(request + 16, id);
  session_send(main, request, sizeof request);
  RetryTimer timer;
  timer_start(&timer, REQUEST_DEADLINE_MS, REQUEST_FIRST_INTERVAL_MS);
  static uint8_t buffer[2048];
  for (;;) {
    uint32_t now = os_tick();
    if (tick_compare(now, timer.deadline) >= 0) return -1;
    if (tick_compare(now, timer.next_send) >= 0) {
      build_header(request, FLAG_SEALED, KIND_CONNECT, TYPE_CONNECT_REQUEST, 0, 0, main->peer_id);
      session_send(main, request, sizeof request);
      timer_backoff(&timer, now);
    }
    if (wait_readable(update_context.socket, timer.interval) <= 0) continue;
    int n = receive_datagram(update_context.socket, buffer, sizeof buffer, nullptr);
    if (n < HEADER_SIZE || header_kind(buffer) != KIND_CONTROL ||
        !(header_flags(buffer) & FLAG_SEALED))
      continue;
    n = open_message(buffer, n, &main->key);
    if (n < HEADER_SIZE) continue;
    if (header_type(buffer) == TYPE_CONNECT_REFUSE) {
      if (on_connect_refuse(id, buffer, n)) return -1;
    } else if (header_type(buffer) == TYPE_CONNECT_ACCEPT) {
      if (on_connect_accept(session, id, buffer, n) == 0) return 0;
    }
  }
}

int commit_entry(ManifestEntry* entry) {
  BlockBuffer* b = entry->buffer;
  const bool empty = identity_size(entry->identity) == 0;
  if (!b && !empty) return 1;
  char path[UPDATE_PATH_BYTES];
  entry_path(entry, path);
  // A new file in a folder the client does not have yet needs that folder first; the name
  // was checked to stay inside the data folder when the manifest was accepted.
  make_parent_folders(path);
  const ReplaceResult r = commit_file(path, b ? b->data : nullptr, b ? b->size : 0, entry->identity);
  return r == REPLACE_DONE ? 0 : (r == REPLACE_MISMATCH ? -1 : 1);
}

int transfer_callback(Session* session, uint32_t transfer_id, uint8_t*, int32_t byte_count) {
  UpdateContext& ctx = update_context;
  if (ctx.manifest_count <= 0) return -1;
  ManifestEntry* entry = nullptr;
  for (int i = 0; i < ctx.manifest_count && !entry; i++)
    if (ctx.manifest_entries[i].transfer_id == transfer_id) entry = &ctx.manifest_entries[i];
  if (!entry) return -1;
  if (!session->transfer.buffer || byte_count != session->transfer.buffer->size) return 0;
  int r = commit_entry(entry);
  if (r == 0) {
    entry->status = ENTRY_DONE;
  } else if (r < 0) {
    entry->status |= ENTRY_FAILED;
  } else {
    entry->status = ENTRY_UNWRITTEN;
    return -1;  // the complete buffer stays for the next attempt
  }
  if (entry->buffer) block_buffer_release(entry->buffer);
  entry->buffer = nullptr;
  return r == 0 ? 0 : -1;
}

// An empty file needs no transfer: every empty entry that does not match is written at
// once. True when that leaves no entry to fetch.
bool commit_empty_entries() {
  UpdateContext& ctx = update_context;
  bool all_done = true;
  for (int i = 0; i < ctx.manifest_count; i++) {
    ManifestEntry* entry = &ctx.manifest_entries[i];
    if (entry->status & ENTRY_DONE) continue;
    if (identity_size(entry->identity) != 0 || commit_entry(entry) != 0) {
      all_done = false;
      continue;
    }
    entry->status = ENTRY_DONE;
    ctx.done_count += 1;
  }
  return all_done;
}

int run_update_pass() {
  UpdateContext& ctx = update_context;
  if (ctx.pending_count == 0) return 0;
  show_pass_progress();
  if (commit_empty_entries()) {
    status_format("更新完毕");
    return 0;
  }
  int i = 0;
  static Session transfer;
  for (int s = 0; s < ctx.update_server_count; s++) {
    session_init(&transfer);
    session_link(&transfer);
    if (connect_update_server(&transfer, ctx.update_server_ids[s]) < 0) {
      session_release(&transfer);
      continue;
    }
    while (i < ctx.manifest_count) {
      show_pass_progress();
      ManifestEntry* entry = &ctx.manifest_entries[i];
      if (entry->status & ENTRY_DONE) {
        i++;
        continue;
      }
      if (download_entry(&transfer, entry, transfer_callback) < 0) break;
      ctx.done_count += 1;
      i++;
    }
    session_release(&transfer);
    if (i >= ctx.manifest_count) {
      status_format("更新完毕");
      return 0;
    }
  }
  return -1;
}

int relaunch_if_replaced() {
  UpdateContext& ctx = update_context;
  if (ctx.manifest_count < 1) return 0;
  ManifestEntry* launcher = &ctx.manifest_entries[0];
  size_t n = strlen(launcher->name);
  if (n < 8 || memcmp(launcher->name + n - REPLACEMENT_SUFFIX_LENGTH, CLIENT_REPLACEMENT_SUFFIX,
                      REPLACEMENT_SUFFIX_LENGTH) != 0)
    return 0;
  // The copy is about to run as the launcher: check it once more right before starting it,
  // so that nothing but a file with the manifest's identity is ever run.
  if (check_local_file(launcher) != 0) return -1;
  wchar16 path[PATH_UNITS];
  wchar16 name[PATH_UNITS];
  os_acp_to_text16(path, PATH_UNITS, ctx.data_dir);
  os_acp_to_text16(name, PATH_UNITS, launcher->name);
  text16_append(path, PATH_UNITS, ZTEXT("\\"));
  text16_append(path, PATH_UNITS, name);
  path[PATH_UNITS - 1] = 0;
  if (start_process(path, launcher_state.command_line) != 0) {
    char path8[4 * PATH_UNITS], line8[64];
    text16_to_utf8(path8, sizeof path8, path);
    text16_to_utf8(line8, sizeof line8, launcher_state.command_line);
    status_format("无法创建进程%s %s", path8, line8);
    return -1;
  }
  SendMessageW((HWND)status_hwnd.load(), WM_STATUS_CLOSE, 0, 0);
  os_exit(0);
}
