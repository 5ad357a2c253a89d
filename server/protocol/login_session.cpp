// The login role's answers to a logged-in client: a version report or connect request is
// answered where it came from only within that address's proof. The session's key is no
// proof of an address: whoever holds it (the client itself, to begin with) can seal a
// request with any source, and a ManifestNotice is some sixty times the report it answers.
// An address other than the one the login proved gets at most three times what came from
// it; an answer larger than that is held back and an echo goes there instead, which lets the
// client prove the address. The client answers echoes wherever it waits for an answer, so a
// client that has moved gets its answer at its next resend.
#include "message.h"
#include "server.h"

ClientSession login_session_make(uint32_t client_id, const SessionKey& key, uint32_t address, uint16_t port,
                                 uint32_t now) {
  ClientSession c{};
  c.client_id = client_id;
  c.key = key;
  c.address = address;
  c.port = port;
  c.last_seen = now;
  proof_accept(&c.proof, address, port);
  return c;
}

namespace {

// Echo, a sealed request the client sends straight back: 16 u32 tick | 20 u32 0 | 24 token (8)
void send_echo(Server* s, ClientSession* c, uint32_t address, uint16_t port) {
  uint8_t m[16 + PROOF_ECHO_BODY];
  build_header(m, FLAGS_SEALED_REQUEST, KIND_CONTROL, TYPE_ECHO, 0, s->options.login_id, c->client_id);
  proof_make_echo_body(s->update.proof_key, c->client_id, address, port, s->now, 0, m + 16);
  if (!proof_may_send(&c->proof, address, port, (uint64_t)sealed_size((int)sizeof m))) return;
  server_send_sealed(s, m, (int)sizeof m, &c->key, address, port);
}

}  // namespace

bool login_send_answer(Server* s, ClientSession* c, const uint8_t* message, int length) {
  int sealed = sealed_size(length);
  bool sent = sealed > 0 && proof_may_send(&c->proof, c->address, c->port, (uint64_t)sealed);
  if (sent) server_send_sealed(s, message, length, &c->key, c->address, c->port);
  else send_echo(s, c, c->address, c->port);
  return sent;
}

int login_echo_answer(Server* s, ClientSession* c, const uint8_t* message, int length, uint32_t address,
                      uint16_t port, uint32_t now) {
  if (length != 16 + PROOF_ECHO_BODY || (header_flags(message) & DIRECTION_MASK) != FLAG_REPLY) return -1;
  uint32_t tick = 0, transfer_id = 0;
  if (proof_check_echo_body(s->update.proof_key, c->client_id, address, port, message + 16, now, &tick,
                            &transfer_id) != 0 ||
      transfer_id != 0)
    return -1;
  proof_accept(&c->proof, address, port);
  return 0;
}
