// The handlers behind the login: the version report and the connect request, sealed with
// the session key of a logged-in client, bodies fuzzed.
#include "fuzz_server_support.h"
#include "message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzWorld* w = fuzz_world();
  bool connect = data[0] & 1;
  fuzz_deliver_sealed(w, connect ? FLAG_SEALED : FLAGS_SEALED_REQUEST, connect ? KIND_CONNECT : KIND_VERSION,
                      connect ? TYPE_CONNECT_REQUEST : TYPE_VERSION_REPORT, data[0], DEFAULT_LOGIN_ID,
                      data + 1, size - 1, w->session_key);
  return 0;
}
