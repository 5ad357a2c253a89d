// The update role for two clients that have logged in and connected through the protocol,
// on a server with room for one transfer: file requests and block requests sealed with
// their transfer keys, in a sequence, with the stream pumped between them. The client of
// the step answers the Echoes and Pings the server sends it, as the launcher does, so the
// stream flows, its rate control leaves its start for the cruise, and the client's own
// rate is heard; the other one is silent meanwhile, so that its transfer can give way
// when the second client's request finds the table full.
//
//   step: u8 op | u16 n | n body bytes
//   op & 1: 1 FileRequest (op & 2: its identity is that of release entry op >> 6)
//           0 BlockRequest (op & 2: its first four bytes are the transfer id of the last
//             FileAnswer)
//   op & 4: time passes first (8 ms x the op's upper bits) and the stream is pumped
//   op & 8: sent from another source than the login's
//   op & 32: from the second client (otherwise the first)
#include <cstring>
#include <vector>

#include "fuzz_server_support.h"
#include "message.h"

namespace {

struct FuzzClient {
  LoginClient login;
  SessionKey key;
  int source = 0, other_source = 0;
  uint32_t transfer_id = 0;
};

// The answers of each client to what the server sent (since the last delivery): the body of an Echo back, and its
// receive rate for a Ping (derived from `rate_step`, so the input chooses it). The
// FileAnswer's transfer id is kept.
bool answer_once(FuzzServer* f, FuzzClient* clients, int count, uint8_t rate_step) {
  struct Reply {
    FuzzClient* client;
    uint16_t type;
    std::vector<uint8_t> body;
  };
  std::vector<Reply> replies;
  for (const FuzzSent& sent : f->sent) {
    for (int k = 0; k < count; k++) {
      FuzzClient& c = clients[k];
      std::vector<uint8_t> d = sent.bytes;
      int plain = open_message(d.data(), (int)d.size(), &c.key);
      if (plain < 16 || header_receiver(d.data()) != c.login.client_id) continue;
      if (plain == 44 && header_type(d.data()) == TYPE_FILE_ANSWER) c.transfer_id = load_u32(&d[40]);
      if (header_kind(d.data()) == KIND_CONTROL && header_type(d.data()) == TYPE_ECHO)
        replies.push_back({&c, TYPE_ECHO, std::vector<uint8_t>(d.begin() + 16, d.begin() + plain)});
      if (header_kind(d.data()) == KIND_CONTROL && header_type(d.data()) == TYPE_PING) {
        // PingAnswer: 16 u32 0 | 20 u32 receive rate in bytes per second | 24 u32 0
        std::vector<uint8_t> body(12, 0);
        store_u32(body.data() + 4, 250000u * (1u + rate_step));
        replies.push_back({&c, TYPE_PING_ANSWER, body});
      }
    }
  }
  // What the server sends after the last reply is answered in the next round.
  std::vector<FuzzSent> after;
  for (const Reply& r : replies) {
    fuzz_deliver_sealed(f, r.type == TYPE_ECHO ? FLAGS_SEALED_REPLY : FLAG_SEALED, KIND_CONTROL, r.type, 0,
                        r.client->login.client_id, DEFAULT_UPDATE_ID, r.body.data(), r.body.size(), r.client->key,
                        r.client->source);
    after.insert(after.end(), f->sent.begin(), f->sent.end());
  }
  f->sent = std::move(after);
  return !replies.empty();
}

// A few rounds: an answer may bring the next Echo at once.
void answer_server(FuzzServer* f, FuzzClient* clients, int count, uint8_t rate_step) {
  for (int round = 0; round < 3 && answer_once(f, clients, count, rate_step); round++) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_default_max_len(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzServer f;
  UpdateLimits limits;
  limits.transfers = 1;  // the second client's transfer needs the room of the first
  fuzz_server_start(&f, &limits);
  FuzzClient clients[2];
  clients[0].source = 0;
  clients[0].other_source = 2;
  clients[1].source = 3;
  clients[1].other_source = 1;
  for (FuzzClient& c : clients) {
    if (fuzz_login(&f, &c.login, c.source) != 0 ||
        fuzz_connect(&f, c.login, DEFAULT_UPDATE_ID, &c.key, c.source) != 0)
      abort();
  }
  const Release& release = fuzz_release();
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
    FuzzClient& c = clients[(op & 32) ? 1 : 0];
    if (op & 4) answer_server(&f, &c, 1, op >> 4);
    int source = (op & 8) ? c.other_source : c.source;
    if (op & 1) {
      if ((op & 2) && body.size() >= 24)
        memcpy(body.data(), release.entries[(op >> 6) % release.entries.size()].identity, 24);
      fuzz_deliver_sealed(&f, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_FILE_REQUEST, op, c.login.client_id,
                          DEFAULT_UPDATE_ID, body.data(), body.size(), c.key, source);
    } else {
      if ((op & 2) && body.size() >= 4) store_u32(body.data(), c.transfer_id);
      fuzz_deliver_sealed(&f, FLAG_SEALED, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, c.login.client_id, DEFAULT_UPDATE_ID,
                          body.data(), body.size(), c.key, source);
    }
    answer_server(&f, &c, 1, op >> 4);
  }
  fuzz_server_stop(&f);
  return 0;
}
