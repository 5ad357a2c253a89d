// The sealed message form for many independent datagrams at once: the same bytes as
// seal_message and open_message give one by one, with the digests run in MD5 lanes and the
// cipher through cbc_batch. Each datagram keeps its own key, IV and result.
#pragma once
#include <cstdint>

#include "envelope.h"

// One message to seal: `length` plain bytes at `message` under `key` into `out` (room for
// sealed_size(length)); `out` may be `message` itself, but no two jobs may share memory.
// `sealed` receives what seal_message returns: the sealed size, or 0 (nothing written).
struct SealJob {
  const uint8_t* message;
  int length;
  const SessionKey* key;
  uint8_t* out;
  int sealed;
};

// One received datagram to open in place: `n` bytes at `datagram` under `key`. `length`
// receives what open_message returns: the plain length, or 0 with the buffer untouched.
struct OpenJob {
  uint8_t* datagram;
  int n;
  const SessionKey* key;
  int length;
};

// Seals every job; returns how many were sealed.
int seal_batch(SealJob* jobs, int count);
// Opens every job; returns how many opened.
int open_batch(OpenJob* jobs, int count);
