// The login as a conversation with a fresh server. The input is a list of steps; most are a
// client message that the harness builds from what the server has answered so far (the
// puzzle solved, the token taken, the key block under the harness's key, the proof made
// with the session key it was given), so the fuzzer gets past every check it chooses not
// to spoil, and then changes as the step says. Four sources keep a login each.
//
//   step: u8 op | u8 k | k x (u8 offset, u8 xor)   patches applied to the message built
//   op & 7: 0 LoginHello   1 PuzzleAnswer   2 KeyExchange   3 LoginConfirm   4 ProbeRequest
//           5 a raw datagram: u16 length | bytes (no patches)
//           6 time passes: u16 ticks x 8, then the housekeeping
//           7 the next steps come from source (op >> 3)
//   op & 0x80 on 1 to 3: the source's login draws a new nonce (u32 from the input) first
#include <cstring>
#include <vector>

#include "fuzz_server_support.h"
#include "message.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t left;
  bool take(size_t n, const uint8_t** out) {
    if (left < n) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  int byte() {
    const uint8_t* b;
    return take(1, &b) ? *b : -1;
  }
};

// What each source's client has learnt from the server's answers so far.
void learn(FuzzServer* f, LoginClient* c) {
  for (const FuzzSent& s : f->sent) {
    const uint8_t* m = s.bytes.data();
    size_t n = s.bytes.size();
    LoginClient next = *c;
    if (fuzz_take_puzzle(&next, m, n) == 0 || login_take_key_challenge(&next, m, n) == 0 ||
        login_take_result(&next, m, n) == 0)
      *c = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_default_max_len(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzServer f;
  fuzz_server_start(&f);
  LoginClient clients[FUZZ_SOURCES];
  for (int i = 0; i < FUZZ_SOURCES; i++) {
    for (int b = 0; b < 16; b++) clients[i].client_key.bytes[b] = (uint8_t)(0x40 + 16 * i + b);
  }
  static const uint8_t RANDOM[64] = {1, 2, 3};
  Input in{data, size};
  int source = 0;
  int op;
  while ((op = in.byte()) >= 0) {
    LoginClient* c = &clients[source];
    std::vector<uint8_t> m;
    const uint8_t* bytes;
    int kind = op & 7;
    if (kind >= 1 && kind <= 3 && (op & 0x80)) {
      if (!in.take(4, &bytes)) break;
      c->nonce = load_u32(bytes) | 1;
    }
    switch (kind) {
      case 0: m = login_hello(); break;
      case 1: m = login_puzzle_answer(*c); break;
      case 2: m = login_key_exchange(*c, fuzz_key_pair(), RANDOM); break;
      case 3: m = login_confirm(*c); break;
      case 4: m = login_probe((op & 0x40) ? fuzz_release().digest : RANDOM); break;
      case 5: {
        if (!in.take(2, &bytes)) break;
        size_t n = load_u16(bytes);
        if (in.take(n, &bytes)) m.assign(bytes, bytes + n);
        break;
      }
      case 6:
        if (in.take(2, &bytes)) {
          f.now += 8u * load_u16(bytes);
          server_housekeeping(&f.server, f.now);
        }
        continue;
      default:
        source = (op >> 3) % FUZZ_SOURCES;
        continue;
    }
    if (kind != 5) {
      int patches = in.byte();
      for (int i = 0; i < patches; i++) {
        if (!in.take(2, &bytes)) break;
        if (!m.empty()) m[bytes[0] % m.size()] ^= bytes[1];
      }
    }
    if (m.empty()) continue;
    fuzz_deliver(&f, m.data(), m.size(), source);
    learn(&f, c);
  }
  fuzz_server_stop(&f);
  return 0;
}
