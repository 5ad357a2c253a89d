// resources.dat as the worker reads it from disk at the start of every update cycle: at
// most its first 4096 bytes, taken apart, and every entry checked against the files of the
// data folder (a film, a file in a folder, and a set-aside copy of it). Inputs of odd length
// get the digest of what the loader reads, so the checks behind it are reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fuzz_folder.h"
#include "fuzz_worker.h"
#include "manifest.h"
#include "manifest_image.h"
#include "update_context.h"
#include "virtual_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * MANIFEST_FILE_LIMIT) return 0;
  VirtualClock clock(0);
  fuzz_worker_start();
  const FuzzFolder& folder = fuzz_folder();
  std::vector<uint8_t> film(3000, 0x5A), part(300, 0xA5);
  folder.write("film.bin", film.data(), film.size());
  folder.write("data/part.bin", part.data(), part.size());
  folder.write("data/part.bin_del.0", part.data(), part.size());

  std::vector<uint8_t> file(data, data + size);
  if (size >= (size_t)MANIFEST_HEADER_SIZE && (size & 1)) {
    int read = size < (size_t)MANIFEST_FILE_LIMIT ? (int)size : MANIFEST_FILE_LIMIT;
    manifest_image_digest(file.data(), read, file.data());
  }
  folder.write("resources.dat", file.data(), file.size());

  UpdateContext& ctx = update_context;
  int rc = check_local_files();
  if (rc < -1 || rc > 1) abort();
  if (rc < 0 && (ctx.manifest_count != 0 || ctx.pending_count != 0)) abort();
  if (rc >= 0) {
    int matching = 0;
    for (int i = 0; i < ctx.manifest_count; i++) {
      if (strlen(ctx.manifest_entries[i].name) >= MANIFEST_TEXT_CAPACITY) abort();
      if (ctx.manifest_entries[i].status & ENTRY_DONE) matching++;
    }
    if (matching + ctx.pending_count != ctx.manifest_count) abort();
    if ((rc == 0) != (ctx.pending_count == 0)) abort();
    if (rc == 0 && memcmp(ctx.manifest_digest, ctx.loaded_digest, 16) != 0) abort();
  }
  fuzz_worker_end();
  return 0;
}
