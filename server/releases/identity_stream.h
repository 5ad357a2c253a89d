// A file's identity computed from its bytes as they stream past (an upload, a download),
// by the very rule of file_identity, so that what is sent or received is checked without
// reading it a second time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_digest.h"

struct IdentityStream {
  int64_t size = 0;       // the size the bytes must add up to
  int32_t chunk = 0;      // chunk size for that size
  int64_t fed = 0;        // bytes fed so far
  int step_fill = 0;      // bytes of the current 64 KiB step
  uint8_t chain[32] = {};  // the running digest H, then the step's digest D
  std::vector<uint8_t> step;  // the work buffer, DIGEST_STEP bytes
  std::vector<uint8_t> digests;  // 16 bytes per finished chunk
};

// Starts for a file of `size` bytes. 0, or -1 for a size that has no identity (empty, or
// more chunks than MAX_CHUNK_DIGESTS).
int identity_stream_begin(IdentityStream* stream, int64_t size);
// Feeds the next bytes. -1 when they run past the size given at the start.
int identity_stream_feed(IdentityStream* stream, const void* data, size_t n);
// 0 with the identity once exactly `size` bytes were fed; -1 otherwise.
int identity_stream_end(IdentityStream* stream, uint8_t identity[IDENTITY_SIZE]);
