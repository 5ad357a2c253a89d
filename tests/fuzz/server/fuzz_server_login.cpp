// The login handlers (probe, hello, puzzle answer, key exchange, confirm) with the fields
// the server checks first set right more often than chance would: the first byte picks the
// message and whether to patch in the challenge id, token and nonce of the login under way.
#include <cstring>
#include <vector>

#include "fuzz_server_support.h"
#include "message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzWorld* w = fuzz_world();
  static const uint16_t TYPES[] = {TYPE_PROBE_REQUEST, TYPE_LOGIN_HELLO, TYPE_PUZZLE_ANSWER,
                                   TYPE_KEY_EXCHANGE, TYPE_LOGIN_CONFIRM};
  uint16_t type = TYPES[(data[0] & 0x7f) % 5];
  bool patch = data[0] & 0x80;
  std::vector<uint8_t> m(16 + size - 1);
  build_header(m.data(), FLAG_ENTRY, KIND_LOGIN, type, 0, type == TYPE_LOGIN_CONFIRM ? w->client_id : 0,
               DEFAULT_LOGIN_ID);
  memcpy(m.data() + 16, data + 1, size - 1);
  if (patch && m.size() >= 36) {
    if (type == TYPE_PUZZLE_ANSWER || type == TYPE_KEY_EXCHANGE) store_u32(&m[16], 7);
    if (type == TYPE_PUZZLE_ANSWER) memcpy(&m[20], "saltyT\0\0", 8);
    if (type == TYPE_KEY_EXCHANGE) {
      store_u32(&m[20], 1234);
      store_u32(&m[24], 10000);
      store_u32(&m[28], 26);
      store_u32(&m[32], 99);
    }
    if (type == TYPE_LOGIN_CONFIRM) {
      store_u32(&m[16], 1);
      store_u32(&m[28], 1234);
      store_u32(&m[32], 99);
    }
  }
  fuzz_deliver(w, m.data(), m.size());
  return 0;
}
