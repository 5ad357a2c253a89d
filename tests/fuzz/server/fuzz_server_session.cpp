// The handlers behind the login, for a client that has logged in through the protocol:
// version reports and connect requests sealed with its session key, in a sequence.
//
//   step: u8 op | u8 seq | u16 n | n body bytes
//   op & 1: 0 VersionReport (op & 2: the body's digest is the release's), 1 ConnectRequest
//   op & 4: sent from another source than the login's (the session follows its client)
#include <cstring>
#include <vector>

#include "fuzz_server_support.h"
#include "message.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_default_max_len(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzServer f;
  fuzz_server_start(&f);
  LoginClient c;
  if (fuzz_login(&f, &c, 0) != 0) abort();  // the harness's own login must always work
  size_t at = 0;
  while (at + 4 <= size) {
    uint8_t op = data[at], seq = data[at + 1];
    size_t n = load_u16(data + at + 2);
    at += 4;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> body(data + at, data + at + n);
    at += n;
    bool connect = op & 1;
    if (!connect && (op & 2) && body.size() >= 20) memcpy(&body[4], fuzz_release().digest, 16);
    fuzz_deliver_sealed(&f, connect ? FLAG_SEALED : FLAGS_SEALED_REQUEST, connect ? KIND_CONNECT : KIND_VERSION,
                        connect ? TYPE_CONNECT_REQUEST : TYPE_VERSION_REPORT, seq, c.client_id, c.peer_id,
                        body.data(), body.size(), c.session_key, (op & 4) ? 1 : 0);
  }
  fuzz_server_stop(&f);
  return 0;
}
