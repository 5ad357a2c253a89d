// The worker thread and its state machine.
//
//   state  action                                          next
//   10     progress 5; check the local files              all match: 20, else 30
//   20     probe an entry server                          check due: 30, else done
//   30     login                                          failed: 100, else 40
//   40     progress 20                                    50
//   50     version report; progress 50; announcement      list: progress 90, done;
//                                                         none: 110; manifest: 60
//   60     progress 50; update pass                       failed: 112, else 70
//   70     "正在启动", progress 80; restart if replaced    failed: -1, else done
//   100    progress 90                                    -1
//   110    progress 60; next entry server                 none left: -1, else 50
//   112    "更新失败，再次尝试 n/5"; progress 70            fifth failure: -1, else 50
#include "update_worker.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "announcement.h"
#include "channel_fragment.h"
#include "data_folder.h"
#include "entry_probe.h"
#include "launcher_state.h"
#include "login.h"
#include "manifest.h"
#include "manifest_names.h"
#include "os_clock.h"
#include "os_process.h"
#include "status_board.h"
#include "update_context.h"
#include "update_pass.h"
#include "worker_random.h"
#include <zelk_settings.h>

int worker_setup() {
  UpdateContext& ctx = update_context;
  memset(&ctx, 0, sizeof ctx);
  ctx.socket = open_udp_socket(0, 0, worker_random_source, nullptr);
  ctx.state = 10;
  session_init(&ctx.session);
  session_attach(&ctx.session, &ctx.socket, &ctx.client_id);
  ctx.session.peer_id = ENTRY_SERVER_ID;
  ctx.entries = (ServerEndpoint*)calloc(1, sizeof(ServerEndpoint));
  if (ctx.entries) {
    // An unresolvable name gives the all-ones address, which is kept like any other.
    ctx.entries[0].address = resolve_host(zelk_settings::ENTRY_HOST);
    if (ctx.entries[0].address != 0) {
      ctx.entries[0].port = port_to_network(zelk_settings::ENTRY_PORT);
      ctx.entries[0].kind = zelk_settings::ENTRY_KIND;
      ctx.entry_count = 1;
    }
  }
  next_entry();
  // The profile folder is read in UTF-16 and only then put into the code page, so that a
  // name the code page cannot hold is reached through its short name instead of being
  // turned into question marks. The launcher refuses a profile folder that has no usable
  // form before the worker starts.
  wchar16 profile[2 * UPDATE_PATH_BYTES];
  if (os_getenv_w(ZTEXT("USERPROFILE"), profile, 2 * UPDATE_PATH_BYTES) < 0) return -1;
  if (data_folder_acp(profile, ctx.data_dir) != DATA_FOLDER_OK ||
      format_path(ctx.manifest_path, "%s\\%s", ctx.data_dir, CLIENT_MANIFEST_FILE) < 0 ||
      format_path(ctx.stamp_path, "%s\\%s", ctx.data_dir, CLIENT_STAMP_FILE) < 0)
    return -1;
  return 0;
}

void worker_teardown() {
  UpdateContext& ctx = update_context;
  if (ctx.socket != OS_NO_SOCKET) close_udp_socket(ctx.socket);
  ctx.socket = OS_NO_SOCKET;
  session_release(&ctx.session);
  free(ctx.entries);
  ctx.entries = nullptr;
  ctx.entry_count = 0;
  free(ctx.announced_servers);
  ctx.announced_servers = nullptr;
  ctx.announced_server_count = 0;
  free(ctx.update_server_ids);
  ctx.update_server_ids = nullptr;
  ctx.update_server_count = 0;
  release_manifest();
}

int run_update() {
  UpdateContext& ctx = update_context;
  for (;;) {
    switch (ctx.state) {
      case 10: {
        status_set_code(5);
        int rc = check_local_files();
        if (rc < 0) {
          channel_digest(launcher_state.command_line, ctx.manifest_digest);
        } else if (rc > 0) {
          memset(ctx.manifest_digest, 0xFF, 8);
          memset(ctx.manifest_digest + 8, 0x00, 8);
        }
        ctx.state = rc == 0 ? 20 : 30;
        break;
      }
      case 20:
        if (probe_entry() == 0) return 0;
        ctx.state = 30;
        break;
      case 30:
        ctx.state = login() == 0 ? 40 : 100;
        break;
      case 40:
        status_set_code(20);
        ctx.state = 50;
        break;
      case 50: {
        report_version();
        status_set_code(50);
        int a = await_announcement();
        if (a == 0) {
          status_set_code(90);
          return 0;
        }
        ctx.state = a < 0 ? 110 : 60;
        break;
      }
      case 60:
        status_set_code(50);
        ctx.state = run_update_pass() < 0 ? 112 : 70;
        break;
      case 70:
        status_format("正在启动");
        status_set_code(80);
        return relaunch_if_replaced() < 0 ? -1 : 0;
      case 100:
        status_set_code(90);
        return -1;
      case 110:
        status_set_code(60);
        if (next_entry() < 0) return -1;
        ctx.state = 50;
        break;
      case 112:
        status_format("更新失败，再次尝试 %d/%d", ctx.failed_passes, MAX_FAILED_PASSES);
        ctx.failed_passes += 1;
        status_set_code(70);
        if (ctx.failed_passes >= MAX_FAILED_PASSES) return -1;
        ctx.state = 50;
        break;
      default:
        return -1;
    }
  }
}

int update_cycle() {
  if (worker_setup() < 0) {
    worker_teardown();
    return -2;
  }
  int result = run_update();
  if (result != 0) {
    status_set_code(1);
    worker_teardown();
    os_sleep(1);
  }
  return result;
}

int update_thread(void*) {
  worker_random_seed((uint32_t)os_time() + os_thread_id());
  if (winsock_start() != 0) return -1;
  for (;;) {
    int result = update_cycle();
    if (result == -2) return -1;
    if (result == 0) break;
  }
  status_set_code(100);
  for (;;) os_sleep(100);
}
