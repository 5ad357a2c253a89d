// A load client for the concurrency benchmark: the launcher's own update code (login,
// version report, announcement, connect, block download) fetching every file of a release
// and writing it into the profile, as the launcher does, but without the digest check and
// its pauses, so that what is measured is the stream. It logs in, waits until the file named by --go exists (so that
// every client starts its downloads at once), fetches, and prints one line:
//   fetched BYTES bytes FILES files START END CPU   (START and END steady-clock seconds,
//                                                    comparable between processes on one
//                                                    machine; CPU the process's processor
//                                                    seconds, every thread, from START to END)
// The entry host is looked up as the launcher does (ZELK_HOSTS), USERPROFILE names an
// empty profile folder.
//   fetch_client --go FILE
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "announcement.h"
#include "block_buffer.h"
#include "block_download.h"
#include "login.h"
#include "os_file.h"
#include "update_context.h"
#include "update_pass.h"
#include "update_worker.h"
#include "worker_random.h"

namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The whole file has arrived: done, and the buffer goes (nothing is written).
int on_progress(Session* session, uint32_t transfer_id, uint8_t*, int32_t count) {
  UpdateContext& ctx = update_context;
  for (int i = 0; i < ctx.manifest_count; i++) {
    ManifestEntry& e = ctx.manifest_entries[i];
    if (e.transfer_id != transfer_id || !e.buffer || count != e.buffer->size) continue;
    e.status = ENTRY_DONE;
    (void)session;
  }
  return 0;
}

int fail(const char* what) {
  fprintf(stderr, "fetch_client: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string go;
  for (int i = 1; i + 1 < argc; i++) {
    if (strcmp(argv[i], "--go") == 0) go = argv[i + 1];
  }
  if (go.empty()) {
    fputs("usage: fetch_client --go FILE   (see the opening comment of bench/update/fetch_client.cpp)\n",
          argc > 1 && strcmp(argv[1], "--help") == 0 ? stdout : stderr);
    return argc > 1 && strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  // The launcher seeds its generator from the time and its thread; many clients started in
  // the same second need more than that to draw different ports.
  worker_random_seed(std::random_device()());
  if (worker_setup() != 0) return fail("no profile (USERPROFILE)");
  os_make_dirs(update_context.data_dir);
  if (login() != 0) return fail("the login failed");
  report_version();
  if (await_announcement() != 1) return fail("no manifest came (is the profile empty?)");
  // A benchmark that was broken off never makes the file: give up rather than wait for ever.
  double waiting_since = steady_seconds();
  while (!os_path_exists(go.c_str())) {
    if (steady_seconds() - waiting_since > 120) return fail("the start signal never came");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  UpdateContext& ctx = update_context;
  double start = steady_seconds();
  // The login's puzzle and the waits before the start are left out: what is measured is
  // the processor the fetch itself costs.
  std::clock_t cpu_start = std::clock();
  int64_t bytes = 0;
  int files = 0;
  Session transfer;
  session_init(&transfer);
  if (ctx.update_server_count < 1 || connect_update_server(&transfer, ctx.update_server_ids[0]) != 0)
    return fail("no update server");
  for (int i = 0; i < ctx.manifest_count; i++) {
    ManifestEntry* e = &ctx.manifest_entries[i];
    if (e->status & ENTRY_DONE) continue;
    int attempts = 0;
    while (download_entry(&transfer, e, on_progress) != 0) {
      if (++attempts == 3) return fail("a download failed three times");
    }
    bytes += e->buffer ? e->buffer->size : 0;
    files++;
    if (e->buffer) {
      std::string path = std::string(ctx.data_dir) + "/f" + std::to_string(i);
      OsFile out = os_open(path.c_str(), OS_WRITE | OS_CREATE | OS_TRUNCATE);
      if (out == OS_NO_FILE || os_write(out, e->buffer->data, e->buffer->size) != e->buffer->size)
        return fail("cannot write a fetched file");
      os_close(out);
      block_buffer_release(e->buffer);
      e->buffer = nullptr;
    }
  }
  double end = steady_seconds();
  double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  session_release(&transfer);
  printf("fetched %lld bytes %d files %.6f %.6f %.3f\n", (long long)bytes, files, start, end, cpu);
  return 0;
}
