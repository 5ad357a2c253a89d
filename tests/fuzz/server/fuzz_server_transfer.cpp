// The update role for a client that has logged in and connected through the protocol: file
// requests and block requests sealed with its transfer key, in a sequence, with the stream
// pumped between them.
//
//   step: u8 op | u16 n | n body bytes
//   op & 1: 1 FileRequest (op & 2: its identity is that of release entry op >> 6)
//           0 BlockRequest (op & 2: its first four bytes are the transfer id of the last
//             FileAnswer)
//   op & 4: time passes first (8 ms x the op's upper bits) and the stream is pumped
//   op & 8: sent from another source than the login's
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
  SessionKey key;
  if (fuzz_login(&f, &c, 0) != 0 || fuzz_connect(&f, c, DEFAULT_UPDATE_ID, &key, 0) != 0) abort();
  const Release& release = fuzz_release();
  uint32_t transfer_id = 0;
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t op = data[at];
    size_t n = load_u16(data + at + 1);
    at += 3;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> body(data + at, data + at + n);
    at += n;
    if (op & 4) {
      f.now += 8u * (op >> 4);
      server_pump(&f.server, f.now);
      server_housekeeping(&f.server, f.now);
    }
    int source = (op & 8) ? 2 : 0;
    if (op & 1) {
      if ((op & 2) && body.size() >= 24)
        memcpy(body.data(), release.entries[(op >> 6) % release.entries.size()].identity, 24);
      fuzz_deliver_sealed(&f, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_FILE_REQUEST, op, c.client_id,
                          DEFAULT_UPDATE_ID, body.data(), body.size(), key, source);
      // FileAnswer: 16 identity (24) | 40 u32 transfer id
      for (const FuzzSent& s : f.sent) {
        std::vector<uint8_t> d = s.bytes;
        if (open_message(d.data(), (int)d.size(), &key) == 44 && header_type(d.data()) == TYPE_FILE_ANSWER)
          transfer_id = load_u32(&d[40]);
      }
    } else {
      if ((op & 2) && body.size() >= 4) store_u32(body.data(), transfer_id);
      fuzz_deliver_sealed(&f, FLAG_SEALED, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, c.client_id, DEFAULT_UPDATE_ID,
                          body.data(), body.size(), key, source);
    }
  }
  fuzz_server_stop(&f);
  return 0;
}
