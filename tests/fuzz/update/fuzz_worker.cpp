// The worker's record for one fuzzing input.
#include "fuzz_worker.h"
#include <cstdio>
#include <cstring>
#include "fuzz_folder.h"
#include "update_context.h"
#include "update_worker.h"
#include "worker_random.h"

void fuzz_worker_start() {
  const FuzzFolder& folder = fuzz_folder();
  folder.empty();
  UpdateContext& ctx = update_context;
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.data_dir, sizeof ctx.data_dir, "%s", folder.path.c_str());
  snprintf(ctx.manifest_path, sizeof ctx.manifest_path, "%s/resources.dat", folder.path.c_str());
  snprintf(ctx.stamp_path, sizeof ctx.stamp_path, "%s/upgrade.dat", folder.path.c_str());
  ctx.socket = OS_NO_SOCKET;
  session_init(&ctx.session);
  session_attach(&ctx.session, &ctx.socket, &ctx.client_id);
  worker_random_seed(1);
}

void fuzz_worker_end() { worker_teardown(); }
