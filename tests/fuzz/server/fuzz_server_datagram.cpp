// Any datagram at all, as it arrives from the network, through a fresh server's dispatch:
// the clear entry and login messages and whatever claims to be sealed.
#include "fuzz_server_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_default_max_len(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzServer f;
  fuzz_server_start(&f);
  fuzz_deliver(&f, data, size, 0);
  fuzz_server_stop(&f);
  return 0;
}
