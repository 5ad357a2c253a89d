// The jobs one after the other through the envelope's own OpenSSL context: the path where
// the multi-buffer library is not built in.
#include "cbc_batch.h"

int cbc_batch(const CbcJob* jobs, int count, int encrypt) {
  int result = 0;
  for (int i = 0; i < count; i++) {
    const CbcJob& j = jobs[i];
    if (j.length < 16 || aes128_cbc(j.key, j.iv, j.in, j.length, j.out, encrypt) != 0) result = -1;
  }
  return result;
}

const char* cbc_batch_engine() { return "openssl"; }
