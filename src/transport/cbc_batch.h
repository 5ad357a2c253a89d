// AES-128-CBC over many independent messages at once. CBC encryption is a chain within one
// message, so a single message never fills the processor's AES units; messages with their
// own keys and IVs can share them. Where the multi-buffer crypto library is built in it
// runs the jobs side by side; otherwise each goes through OpenSSL in turn.
#pragma once
#include <cstdint>

#include "envelope.h"

// One message: `length` bytes (a multiple of 16, at least 16) from `in` to `out` under
// `key` and `iv`. `out` may be `in` (in place); other overlaps are not allowed.
struct CbcJob {
  const SessionKey* key;
  const uint8_t* iv;
  const uint8_t* in;
  uint8_t* out;
  int length;
};

// Runs every job, encrypting (1) or decrypting (0). 0 when all were done, -1 when any
// was refused (a bad length, or the library failed): then no output is to be trusted.
int cbc_batch(const CbcJob* jobs, int count, int encrypt);
// Which implementation runs the jobs, for reports.
const char* cbc_batch_engine();
