// Chunked file digests. Each chunk is read in 64 KiB steps; every step hashes the whole
// 64 KiB work buffer (D = MD5(buffer)) and folds it into a chain (H = MD5(H | D)) that runs
// over the whole file. The chain value after a chunk's last step is that chunk's digest.
//
// The work buffer is zeroed at the start of each chunk but not between its steps, so a
// short last read is hashed together with the tail of the previous read of the same chunk
// (or with zeros when it is the chunk's first read). The manifest's identities are made by
// this very rule, so it must not be "fixed".
//
// The steps of a chunk are digested in MD5 lanes (md5_lanes.h) as a group; the chain and
// the pause after every chunk are as described above.
#include "file_digest.h"
#include <cstdlib>
#include <cstring>
#include "md5_digest.h"
#include "md5_lanes.h"
#include "os_clock.h"
#include "os_file.h"

int32_t chunk_size_for(int64_t size) {
  if (size < 1) return 0;
  if (size < 0x100000) return 0x10000;
  if (size < 0x400000) return 0x20000;
  if (size < 0x2000000) return 0x80000;
  if (size < 0x8000000) return 0x100000;
  if (size < 0x20000000) return 0x200000;
  int64_t gib = size >> 30;
  if (gib < 2) return 0x400000;
  if (gib < 8) return 0x800000;
  if (gib < 32) return 0x2000000;
  if (gib < 128) return 0x8000000;
  return 0x40000000;
}

namespace {

// Reads the steps of one chunk into up to `lanes` step buffers at a time and digests them
// side by side: a step's digest D depends only on the work buffer's bytes, which are known
// once the step has been read, so only the chain H = MD5(H | D) must run in order. Each
// step buffer is made to hold what the single work buffer would hold at that step: the
// bytes just read, and beyond a short read the bytes of the previous step of the chunk (or
// zeros for its first). Returns 0, or -1 on a read error.
int digest_chunk(OsFile file, int32_t chunk, uint8_t* buffers, int lanes, uint8_t chain[32]) {
  const uint8_t* previous = nullptr;  // the work buffer's bytes after the last step
  uint8_t digests[MD5_LANES_MAX][16];
  Md5Job jobs[MD5_LANES_MAX];
  int64_t stepped = 0;
  bool ended = false;
  while (!ended && stepped < chunk) {
    int n = 0;
    while (n < lanes && stepped < chunk) {
      uint8_t* buffer = buffers + (size_t)n * DIGEST_STEP;
      int got = os_read(file, buffer, DIGEST_STEP);
      if (got < 0) return -1;
      if (got == 0) {
        ended = true;
        break;
      }
      if (got < DIGEST_STEP && previous != buffer) {
        if (previous)
          memcpy(buffer + got, previous + got, (size_t)(DIGEST_STEP - got));
        else
          memset(buffer + got, 0, (size_t)(DIGEST_STEP - got));
      }
      jobs[n] = Md5Job{buffer, DIGEST_STEP, digests[n]};
      previous = buffer;
      n++;
      stepped += DIGEST_STEP;
    }
    md5_jobs(jobs, n);
    for (int k = 0; k < n; k++) {
      memcpy(chain + 16, digests[k], 16);
      md5_digest(chain, 32, chain);
    }
  }
  return 0;
}

}  // namespace

int digest_file_paced(const char* path, int64_t size, uint8_t digests[][16], uint32_t pause_ms) {
  int32_t chunk = chunk_size_for(size);
  if (chunk == 0) return 0;
  int64_t count = (size - 1) / chunk + 1;
  if (count > MAX_CHUNK_DIGESTS) return 0;
  OsFile file = os_open(path, OS_READ | OS_SHARE_READ | OS_SHARE_WRITE);
  if (file == OS_NO_FILE) return 0;
  // As many step buffers as the MD5 engine has lanes, but no more than a chunk has steps.
  int lanes = md5_engine_lanes(md5_engine_current());
  if (lanes > chunk / DIGEST_STEP) lanes = chunk / DIGEST_STEP;
  uint8_t* buffers = (uint8_t*)malloc((size_t)lanes * DIGEST_STEP);
  if (!buffers) {
    os_close(file);
    return 0;
  }
  uint8_t chain[32] = {};  // H (0..15) followed by D (16..31)
  bool complete = true;
  for (int64_t i = 0; i < count && complete; i++) {
    if (os_seek(file, i * chunk, OS_SEEK_SET) < 0 || digest_chunk(file, chunk, buffers, lanes, chain) != 0) {
      complete = false;
      break;
    }
    memcpy(digests[i], chain, 16);
    if (pause_ms) os_sleep(pause_ms);
  }
  free(buffers);
  os_close(file);
  return complete ? (int)count : 0;
}

int digest_file(const char* path, int64_t size, uint8_t digests[][16]) {
  return digest_file_paced(path, size, digests, DIGEST_PAUSE_MS);
}

void identity_from_digests(int64_t size, const uint8_t digests[][16], int n,
                           uint8_t identity[IDENTITY_SIZE]) {
  uint64_t v = (uint64_t)size;
  for (int i = 0; i < 8; i++) identity[i] = (uint8_t)(v >> (8 * i));
  md5_digest(digests, (size_t)n * 16, identity + 8);
}

int file_identity_paced(const char* path, uint8_t identity[IDENTITY_SIZE], uint32_t pause_ms) {
  int64_t size = os_path_size(path);
  if (size < 0) return -1;
  if (size == 0) {
    // No chunk to digest: the content digest is that of no chunk digests at all.
    identity_from_digests(0, nullptr, 0, identity);
    return 0;
  }
  uint8_t (*digests)[16] = (uint8_t(*)[16])malloc((size_t)MAX_CHUNK_DIGESTS * 16);
  if (!digests) return -1;
  int n = digest_file_paced(path, size, digests, pause_ms);
  if (n > 0) identity_from_digests(size, digests, n, identity);
  free(digests);
  return n > 0 ? 0 : -1;
}

int file_identity(const char* path, uint8_t identity[IDENTITY_SIZE]) {
  return file_identity_paced(path, identity, DIGEST_PAUSE_MS);
}

int64_t identity_size(const uint8_t identity[IDENTITY_SIZE]) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= (uint64_t)identity[i] << (8 * i);
  return (int64_t)v;
}

bool file_matches_identity(const char* path, const uint8_t identity[IDENTITY_SIZE]) {
  if (identity_size(identity) == 0) return os_path_size(path) == 0;
  uint8_t actual[IDENTITY_SIZE];
  if (file_identity(path, actual) < 0) return false;
  return memcmp(actual, identity, IDENTITY_SIZE) == 0;
}
