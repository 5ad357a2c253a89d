// Version report, announcements and the launcher entry rule.
//
// VersionReport (kind 15, type 1, sealed request), 36 bytes:
//   16 u32 1 (format) | 20 16 manifest_digest
// ServerListNotice (kind 15, type 3):
//   16 i16 count c >= 1 | then c records: address (4, network order) port (2, network
//   order) kind (u16). A record with address 0 stands for the main session's endpoint.
// ManifestNotice (kind 15, type 2):
//   16 u32 1 (format) | 20 i8 n >= 1 | n u32 update server ids (0 skipped) |
//   i16 image length m >= 1 | m bytes manifest image | anything after is ignored
// A manifest whose paths do not fit the data folder is refused with a message before it is
// stored (no path is ever cut).
#include "announcement.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "entry_probe.h"
#include "file_failure.h"
#include "manifest.h"
#include "manifest_names.h"
#include "message.h"
#include "overwrite.h"
#include "update_context.h"
#include "worker_random.h"

namespace {
constexpr char REPLACEMENT_SUFFIX[] = CLIENT_REPLACEMENT_SUFFIX;
}

int report_version() {
  UpdateContext& ctx = update_context;
  uint8_t m[VERSION_REPORT_LENGTH];
  build_header(m, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, 0, 0,
               ctx.session.peer_id);
  store_u32(m + 16, 1);
  memcpy(m + 20, ctx.manifest_digest, 16);
  send_request(&ctx.session, m, sizeof m);
  return 0;
}

int on_server_list_notice(const uint8_t* message, int length) {
  UpdateContext& ctx = update_context;
  FieldReader r;
  uint16_t count_bits = 0;
  reader_begin_message(&r, message, length);
  if (reader_u16(&r, &count_bits) < 0) return -1;
  int16_t count = (int16_t)count_bits;
  if (count < 1) return -1;
  ServerEndpoint* records = (ServerEndpoint*)calloc((size_t)count, sizeof(ServerEndpoint));
  if (!records) return -1;
  for (int i = 0; i < count; i++) {
    ServerEndpoint* e = &records[i];
    reader_bytes(&r, &e->address, 4);
    reader_bytes(&r, &e->port, 2);
    if (reader_u16(&r, &e->kind) < 0) {
      free(records);
      return -1;
    }
    if (e->address == 0) *e = ctx.session.endpoint;
  }
  free(ctx.announced_servers);
  ctx.announced_servers = records;
  ctx.announced_server_count = count;
  save_stamp();
  return 0;
}

void store_manifest(const uint8_t* image, int length) {
  // A write cut short (the session is ending) leaves the previous manifest in place; the
  // check that follows loads that one, and the next run asks again.
  commit_file(update_context.manifest_path, image, length, nullptr);
}

void apply_launcher_rule() {
  UpdateContext& ctx = update_context;
  if (ctx.manifest_count < 1) return;
  ManifestEntry* launcher = &ctx.manifest_entries[0];
  if (launcher->status & ENTRY_DONE) return;
  size_t n = strlen(launcher->name);
  // A name too long to take the ending is left as it is: the launcher is then fetched
  // under its own name like any other file (the running copy is moved aside if it is
  // busy), nothing is restarted, and the new copy runs from the next start on.
  if (n + sizeof REPLACEMENT_SUFFIX > sizeof launcher->name) return;
  memcpy(launcher->name + n, REPLACEMENT_SUFFIX, sizeof REPLACEMENT_SUFFIX);
  char path[UPDATE_PATH_BYTES];
  entry_path(launcher, path);
  delete_new_copy(path);
  if (check_local_file(launcher) == 0) {
    launcher->status = ENTRY_DONE;
    ctx.pending_count -= 1;
  }
}

void shuffle_server_ids(uint32_t* slots, int k, uint32_t* out, int (*draw)()) {
  int left = k;
  for (int i = 0; i < k; i++) {
    int v = draw();
    int j = (int)((int64_t)v * left / 32768);
    while (slots[j] == 0) j = (j + 1) % k;
    out[i] = slots[j];
    slots[j] = 0;
    left -= 1;
  }
}

int on_manifest_notice(const uint8_t* message, int length) {
  UpdateContext& ctx = update_context;
  FieldReader r;
  uint32_t format = 0;
  uint8_t count_bits = 0;
  reader_begin_message(&r, message, length);
  if (reader_u32(&r, &format) < 0 || format != 1) return -1;
  if (reader_u8(&r, &count_bits) < 0) return -1;
  int n = (int8_t)count_bits;
  if (n < 1) return -1;
  uint32_t* slots = (uint32_t*)calloc((size_t)n, sizeof(uint32_t));
  if (!slots) return -1;
  int k = 0;
  for (int i = 0; i < n; i++) {
    uint32_t id = 0;
    if (reader_u32(&r, &id) < 0) {
      free(slots);
      return -1;
    }
    if (id != 0) slots[k++] = id;
  }
  uint16_t image_bits = 0;
  int result = -1;
  if (reader_u16(&r, &image_bits) == 0) {
    int m = (int16_t)image_bits;
    const uint8_t* image = reader_position(&r);
    if (m >= 1 && reader_skip(&r, m) == 0 && parse_manifest(image, m) == 0) {
      char too_long[1024];
      if (!entry_paths_fit(too_long)) fail_path_too_long(too_long);
      store_manifest(image, m);
      if (check_local_files() >= 0) {
        apply_launcher_rule();
        uint32_t* ids = (uint32_t*)calloc((size_t)(k > 0 ? k : 1), sizeof(uint32_t));
        if (ids) {
          shuffle_server_ids(slots, k, ids, worker_random);
          free(ctx.update_server_ids);
          ctx.update_server_ids = ids;
          ctx.update_server_count = k;
          result = 1;
        }
      }
    }
  }
  free(slots);
  return result;
}

int await_announcement() {
  UpdateContext& ctx = update_context;
  static uint8_t buffer[4096];
  for (;;) {
    int n = exchange(&ctx.session, buffer, sizeof buffer);
    if (n < 0) return -1;
    if (header_kind(buffer) != KIND_VERSION) continue;
    uint16_t type = header_type(buffer);
    if (type == TYPE_SERVER_LIST_NOTICE) return on_server_list_notice(buffer, n);
    if (type == TYPE_MANIFEST_NOTICE) return on_manifest_notice(buffer, n);
  }
}
