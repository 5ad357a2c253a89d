// The worker's generator and the strong random source.
#include "worker_random.h"
#include <openssl/rand.h>
#include "os_process.h"

namespace {
uint32_t generator_state = 1;
}

void worker_random_seed(uint32_t seed) { generator_state = seed; }

int worker_random() {
  generator_state = generator_state * 214013u + 2531011u;
  return (int)((generator_state >> 16) & 0x7FFF);
}

int worker_random_source(void*) { return worker_random(); }

int fill_random(void* buffer, size_t n) {
  if (n == 0) return 0;
  if (RAND_bytes((unsigned char*)buffer, (int)n) == 1) return 0;
  return os_random_bytes(buffer, n);
}
