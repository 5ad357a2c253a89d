// DataBlock: 16 u32 transfer id | 20 u32 offset | 24 u16 d | 26 d bytes  (26 + d bytes)
#include "block_job.h"

#include "message.h"
#include "release_store.h"

int block_job_build(const BlockJob& job, uint8_t* m) {
  if (!job.files || job.length == 0 || job.length > MAX_BLOCK_DATA) return -1;
  build_header(m, FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, job.sender_id, job.receiver_id);
  store_u32(m + 16, job.transfer_id);
  store_u32(m + 20, job.offset);
  store_u16(m + 24, job.length);
  if (release_read(job.files, job.entry, job.offset, job.length, m + 26) != 0) return -1;
  return 26 + job.length;
}

void block_job_damage(const BlockJob& job, uint8_t* sealed, int n) {
  if (job.corrupt_at >= 0 && n > 0) sealed[job.corrupt_at % n] ^= 0x5a;
}

int block_job_seal(const BlockJob& job, uint8_t* out) {
  uint8_t m[26 + MAX_BLOCK_DATA];
  const int length = block_job_build(job, m);
  if (length < 0) return -1;
  int n = seal_message(m, length, &job.key, out);
  if (n <= 0) return -1;
  block_job_damage(job, out, n);
  return n;
}
