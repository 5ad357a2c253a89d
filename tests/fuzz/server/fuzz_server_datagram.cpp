// Any datagram at all, as it arrives from the network, through the server's dispatch: the
// clear entry and login messages and whatever claims to be sealed.
#include "fuzz_server_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWorld* w = fuzz_world();
  fuzz_deliver(w, data, size);
  return 0;
}
