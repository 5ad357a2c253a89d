// The update role's handlers: file requests and block requests sealed with the transfer
// key, against an open transfer whose id the first byte may patch in, then a pump of the
// stream they cause.
#include <cstring>
#include <vector>

#include "fuzz_server_support.h"
#include "message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzWorld* w = fuzz_world();
  std::vector<uint8_t> body(data + 1, data + size);
  if (data[0] & 1) {
    fuzz_deliver_sealed(w, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_FILE_REQUEST, data[0], DEFAULT_UPDATE_ID,
                        body.data(), body.size(), w->transfer_key);
  } else {
    if ((data[0] & 2) && body.size() >= 4) store_u32(body.data(), w->transfer_id);
    fuzz_deliver_sealed(w, FLAG_SEALED, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, DEFAULT_UPDATE_ID,
                        body.data(), body.size(), w->transfer_key);
  }
  return 0;
}
