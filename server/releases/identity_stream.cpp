// The identity of streamed bytes. file_identity reads each chunk in 64 KiB steps into a
// work buffer that is zeroed at the start of the chunk only, and hashes the whole buffer at
// every step; a short last read is hashed with the tail of the step before it. Here the
// bytes arrive in pieces of any length, so the steps are cut out of them the same way.
#include "identity_stream.h"

#include <cstring>

#include "md5_digest.h"

namespace {

void fold_step(IdentityStream* s) {
  md5_digest(s->step.data(), DIGEST_STEP, s->chain + 16);
  md5_digest(s->chain, 32, s->chain);
}

void finish_chunk(IdentityStream* s) {
  s->digests.insert(s->digests.end(), s->chain, s->chain + 16);
  memset(s->step.data(), 0, DIGEST_STEP);
}

}  // namespace

int identity_stream_begin(IdentityStream* stream, int64_t size) {
  *stream = IdentityStream();
  int32_t chunk = chunk_size_for(size);
  if (chunk == 0 || (size - 1) / chunk + 1 > MAX_CHUNK_DIGESTS) return -1;
  stream->size = size;
  stream->chunk = chunk;
  stream->step.assign(DIGEST_STEP, 0);
  return 0;
}

int identity_stream_feed(IdentityStream* stream, const void* data, size_t n) {
  IdentityStream* s = stream;
  if (s->chunk == 0 || (int64_t)n > s->size - s->fed) return -1;
  const uint8_t* p = (const uint8_t*)data;
  while (n > 0) {
    size_t take = (size_t)(DIGEST_STEP - s->step_fill);
    if (take > n) take = n;
    memcpy(s->step.data() + s->step_fill, p, take);
    s->step_fill += (int)take;
    s->fed += (int64_t)take;
    p += take;
    n -= take;
    if (s->step_fill == DIGEST_STEP) {
      fold_step(s);
      s->step_fill = 0;
      if (s->fed % s->chunk == 0) finish_chunk(s);
    }
  }
  return 0;
}

int identity_stream_end(IdentityStream* stream, uint8_t identity[IDENTITY_SIZE]) {
  IdentityStream* s = stream;
  if (s->chunk == 0 || s->fed != s->size) return -1;
  if (s->step_fill > 0) fold_step(s);
  if (s->fed % s->chunk != 0) finish_chunk(s);
  int count = (int)(s->digests.size() / 16);
  if (count != (int)((s->size - 1) / s->chunk + 1)) return -1;
  identity_from_digests(s->size, (const uint8_t(*)[16])s->digests.data(), count, identity);
  s->chunk = 0;  // ended: further feeding fails
  return 0;
}
