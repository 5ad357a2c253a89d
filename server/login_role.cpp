// The entry and login roles: the probe verdict, the puzzle, the RSA key exchange, the
// session key and its confirmation. Every message's length is checked before any field of
// it is read; anything that does not fit the login in progress is dropped.
#include <openssl/evp.h>
#include "md5_digest.h"
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "message.h"
#include "os_clock.h"
#include "server.h"
#include "zelk_settings.h"

namespace {

uint64_t source_key(uint32_t address, uint16_t port) { return ((uint64_t)address << 16) | port; }

uint32_t random_u32_nonzero() {
  uint32_t v = 0;
  while (v == 0) RAND_bytes((unsigned char*)&v, sizeof v);
  return v;
}

// MD5 of challenge id, salt and answer; the answer is right when the digest begins with
// the two target bytes.
bool puzzle_holds(uint32_t challenge_id, const uint8_t salt_target[8], uint32_t answer) {
  uint8_t buffer[14], digest[16];
  store_u32(buffer, challenge_id);
  memcpy(buffer + 4, salt_target, 6);
  store_u32(buffer + 10, answer);
  md5_digest(buffer, sizeof buffer, digest);
  return digest[0] == salt_target[6] && digest[1] == salt_target[7];
}

// PuzzleChallenge, clear:
//   16 u32 challenge_id | 20 salt (6) | 26 target (2) | 28 u32 nonce echo   (32 bytes)
void send_puzzle(Server* s, const PendingLogin& p) {
  uint8_t m[32];
  build_header(m, 0, KIND_LOGIN, TYPE_PUZZLE_CHALLENGE, 0, s->options.login_id, 0);
  store_u32(m + 16, p.challenge_id);
  memcpy(m + 20, p.salt_target, 8);
  store_u32(m + 28, p.nonce);
  server_send_clear(s, m, sizeof m, p.address, p.port);
}

// KeyChallenge, clear: 16 u32 0 | 20 u32 server_token | 24 u32 nonce echo   (28 bytes)
void send_key_challenge(Server* s, const PendingLogin& p) {
  uint8_t m[28];
  build_header(m, 0, KIND_LOGIN, TYPE_KEY_CHALLENGE, 0, s->options.login_id, 0);
  store_u32(m + 16, 0);
  store_u32(m + 20, p.server_token);
  store_u32(m + 24, p.nonce);
  server_send_clear(s, m, sizeof m, p.address, p.port);
}

// LoginResult, sealed with the client's own key; its sender id is the id the client talks
// to from now on:  16 u32 0 | 20 u32 0 | 24 u32 client id | 28 u32 login_tag | 32 key (16)
void send_login_result(Server* s, const PendingLogin& p) {
  uint8_t m[48];
  build_header(m, FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_RESULT, 0, s->options.login_id, p.client_id);
  store_u32(m + 16, 0);
  store_u32(m + 20, 0);
  store_u32(m + 24, p.client_id);
  store_u32(m + 28, p.login_tag);
  memcpy(m + 32, p.session_key.bytes, 16);
  server_send_sealed(s, m, sizeof m, &p.client_key, p.address, p.port);
}

// LoginFinished, sealed with the new session key: the finish marker (14 bytes) is the whole
// body; the receiver id is the client's connection id.
void send_login_finished(Server* s, const PendingLogin& p) {
  uint8_t m[30];
  build_header(m, FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_FINISHED, 0, s->options.login_id, p.client_id);
  memcpy(m + 16, zelk_settings::FINISH_MARKER, 14);
  server_send_sealed(s, m, sizeof m, &p.session_key, p.address, p.port);
}

PendingLogin* find_login(Server* s, uint32_t address, uint16_t port) {
  auto it = s->logins.find(source_key(address, port));
  return it == s->logins.end() ? nullptr : &it->second;
}

}  // namespace

// ProbeRequest: 16 u32 1 | 20 manifest digest (16)  (36 bytes). The answer's verdict is 0
// (a check is due) when the client's digest is not this release's.
// ProbeAnswer, clear: 16 u32 0 | 20 u32 verdict  (24 bytes)
int handle_probe_request(Server* s, const uint8_t* message, int length, uint32_t address,
                         uint16_t port) {
  if (length != PROBE_REQUEST_LENGTH) return -1;
  FieldReader r;
  uint32_t format = 0;
  uint8_t digest[16];
  if (reader_begin_message(&r, message, length) != 0 || reader_u32(&r, &format) != 0 ||
      reader_bytes(&r, digest, 16) != 0 || format != 1)
    return -1;
  uint32_t verdict = memcmp(digest, s->release.digest, 16) == 0 ? 1 : 0;
  server_log(s, "probe from %s: %s", endpoint_text(address, port).c_str(),
             verdict ? "current, no check due" : "check due");
  uint8_t m[24];
  build_header(m, 0, KIND_LOGIN, TYPE_PROBE_ANSWER, 0, s->options.login_id, 0);
  store_u32(m + 16, 0);
  store_u32(m + 20, verdict);
  server_send_clear(s, m, sizeof m, address, port);
  return 0;
}

// LoginHello: 16 the login phrase (87 bytes)  (103 bytes). Opens (or repeats) a login for
// the source address with a puzzle.
int handle_login_hello(Server* s, const uint8_t* message, int length, uint32_t address,
                       uint16_t port, uint32_t now) {
  if (length != LOGIN_HELLO_LENGTH) return -1;
  if (memcmp(message + 16, zelk_settings::LOGIN_PHRASE, 87) != 0) return -1;
  PendingLogin* p = find_login(s, address, port);
  if (p && p->state == 0) {
    // The same client asking again before it answered: the same puzzle.
    p->last_seen = now;
    send_puzzle(s, *p);
    return 0;
  }
  if (!p && s->logins.size() >= MAX_PENDING_LOGINS) server_housekeeping(s, now);
  if (!p && s->logins.size() >= MAX_PENDING_LOGINS) return -1;
  PendingLogin fresh{};
  fresh.address = address;
  fresh.port = port;
  fresh.challenge_id = random_u32_nonzero();
  RAND_bytes(fresh.salt_target, 8);
  if (s->options.fixed_target) memcpy(fresh.salt_target + 6, s->options.puzzle_target, 2);
  // A client that already holds a nonce from an earlier challenge ignores a challenge that
  // does not echo it; the first challenge of a login echoes 0.
  fresh.nonce = p ? p->nonce : 0;
  fresh.last_seen = now;
  s->logins[source_key(address, port)] = fresh;
  send_puzzle(s, fresh);
  return 0;
}

// PuzzleAnswer: 16 u32 challenge_id | 20 salt and target (8) | 28 u32 answer | 32 u32 nonce
int handle_puzzle_answer(Server* s, const uint8_t* message, int length, uint32_t address,
                         uint16_t port, uint32_t now) {
  if (length != PUZZLE_ANSWER_LENGTH) return -1;
  PendingLogin* p = find_login(s, address, port);
  if (!p) return -1;
  FieldReader r;
  uint32_t challenge_id = 0, answer = 0, nonce = 0;
  uint8_t salt_target[8];
  reader_begin_message(&r, message, length);
  reader_u32(&r, &challenge_id);
  reader_bytes(&r, salt_target, 8);
  reader_u32(&r, &answer);
  if (reader_u32(&r, &nonce) != 0) return -1;
  if (challenge_id != p->challenge_id || memcmp(salt_target, p->salt_target, 8) != 0 || nonce == 0)
    return -1;
  if (!puzzle_holds(challenge_id, salt_target, answer)) return -1;
  p->last_seen = now;
  if (p->state >= 1 && p->nonce == nonce) {
    if (p->state == 1) send_key_challenge(s, *p);  // our answer was lost
    return 0;
  }
  p->nonce = nonce;
  p->server_token = random_u32_nonzero();
  p->state = 1;
  send_key_challenge(s, *p);
  return 0;
}

// KeyExchange: 16 u32 challenge_id | 20 u32 server_token | 24 u32 10000 | 28 u32 26 |
//   32 u32 nonce | 36 u32 login_tag | 40 zeros (16) | 56 RSA ciphertext (128)  (184 bytes)
// The key block inside: 0 u32 10000 | 4 u32 26 | 8 nonce | 12 login_tag | 16 zeros (16) |
//   32 client key (16) | 48 MD5 of bytes 0..47 | 64 random (64)
int handle_key_exchange(Server* s, const uint8_t* message, int length, uint32_t address,
                        uint16_t port, uint32_t now) {
  if (length != KEY_EXCHANGE_LENGTH || !s->private_key) return -1;
  PendingLogin* p = find_login(s, address, port);
  if (!p || p->state < 1) return -1;
  FieldReader r;
  uint32_t challenge_id, token, a, b, nonce, login_tag;
  uint8_t zeros[16], cipher[128];
  reader_begin_message(&r, message, length);
  reader_u32(&r, &challenge_id);
  reader_u32(&r, &token);
  reader_u32(&r, &a);
  reader_u32(&r, &b);
  reader_u32(&r, &nonce);
  reader_u32(&r, &login_tag);
  reader_bytes(&r, zeros, 16);
  if (reader_bytes(&r, cipher, 128) != 0) return -1;
  static const uint8_t ZERO16[16] = {};
  if (challenge_id != p->challenge_id || token != p->server_token || a != 10000 || b != 26 ||
      nonce != p->nonce || memcmp(zeros, ZERO16, 16) != 0)
    return -1;

  uint8_t block[128];
  size_t block_len = sizeof block;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s->private_key, nullptr);
  int ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
           EVP_PKEY_decrypt(ctx, block, &block_len, cipher, sizeof cipher) > 0 && block_len == 128;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return -1;
  uint8_t check[16];
  md5_digest(block, 48, check);
  bool valid = load_u32(block) == 10000 && load_u32(block + 4) == 26 &&
               load_u32(block + 8) == nonce && load_u32(block + 12) == login_tag &&
               memcmp(block + 16, ZERO16, 16) == 0 && memcmp(check, block + 48, 16) == 0;
  SessionKey client_key;
  memcpy(client_key.bytes, block + 32, 16);
  OPENSSL_cleanse(block, sizeof block);
  if (!valid) return -1;
  p->last_seen = now;
  if (p->state >= 2 && memcmp(client_key.bytes, p->client_key.bytes, 16) == 0) {
    // A resend (new random bytes, same key): the same result, so the client can finish.
    if (p->state == 2) send_login_result(s, *p);
    return 0;
  }
  p->client_key = client_key;
  do {
    p->client_id = grant_client_id(random_u32_nonzero(), os_time());
  } while (p->client_id == 0 || s->clients.count(p->client_id) || p->client_id == s->options.login_id);
  p->login_tag = random_u32_nonzero();
  RAND_bytes(p->session_key.bytes, 16);
  p->state = 2;
  send_login_result(s, *p);
  return 0;
}

// LoginConfirm: 16 u32 1 | 20 u32 0 | 24 u32 0 | 28 u32 server_token | 32 u32 nonce |
//   36 proof (16) = MD5(server_token, client_id, nonce, session key) | 52 login phrase (87)
int handle_login_confirm(Server* s, const uint8_t* message, int length, uint32_t address,
                         uint16_t port, uint32_t now) {
  if (length != LOGIN_CONFIRM_LENGTH) return -1;
  PendingLogin* p = find_login(s, address, port);
  if (!p || p->state < 2) return -1;
  if (header_sender(message) != p->client_id || header_receiver(message) != s->options.login_id)
    return -1;
  FieldReader r;
  uint32_t one, z1, z2, token, nonce;
  uint8_t proof[16], phrase[87];
  reader_begin_message(&r, message, length);
  reader_u32(&r, &one);
  reader_u32(&r, &z1);
  reader_u32(&r, &z2);
  reader_u32(&r, &token);
  reader_u32(&r, &nonce);
  reader_bytes(&r, proof, 16);
  if (reader_bytes(&r, phrase, 87) != 0) return -1;
  uint8_t input[28], expected[16];
  store_u32(input, p->server_token);
  store_u32(input + 4, p->client_id);
  store_u32(input + 8, p->nonce);
  memcpy(input + 12, p->session_key.bytes, 16);
  md5_digest(input, sizeof input, expected);
  if (one != 1 || z1 != 0 || z2 != 0 || token != p->server_token || nonce != p->nonce ||
      memcmp(proof, expected, 16) != 0 || memcmp(phrase, zelk_settings::LOGIN_PHRASE, 87) != 0)
    return -1;
  p->last_seen = now;
  if (p->state == 2) {
    p->state = 3;
    ClientSession c{};
    c.client_id = p->client_id;
    c.key = p->session_key;
    c.address = address;
    c.port = port;
    c.last_seen = now;
    s->clients[c.client_id] = c;
    server_log(s, "login client=%08x from %s", c.client_id, endpoint_text(address, port).c_str());
  }
  send_login_finished(s, *p);
  return 0;
}

// VersionReport: 16 u32 1 | 20 manifest digest (16)  (36 bytes). The reply carries the
// request's seq:
//   ServerListNotice (type 3): i16 count 1 | address 0 (the server answering), port 0, kind 1
//   ManifestNotice (type 2):   u32 1 | i8 n | n x u32 update server id | i16 m | m image bytes
int handle_version_report(Server* s, ClientSession* c, const uint8_t* message, int length) {
  if (length != VERSION_REPORT_LENGTH) return -1;
  FieldReader r;
  uint32_t format = 0;
  uint8_t digest[16];
  reader_begin_message(&r, message, length);
  reader_u32(&r, &format);
  if (reader_bytes(&r, digest, 16) != 0 || format != 1) return -1;
  uint16_t seq = header_seq(message);
  uint8_t m[4096];
  FieldWriter w;
  writer_begin_message(&w, m, sizeof m);
  bool current = memcmp(digest, s->release.digest, 16) == 0;
  server_log(s, "version client=%08x: %s", c->client_id, current ? "current, server list" : "manifest sent");
  if (current) {
    build_header(m, FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_SERVER_LIST_NOTICE, seq,
                 s->options.login_id, c->client_id);
    writer_u16(&w, 1);
    writer_u32(&w, 0);
    writer_u16(&w, 0);
    writer_u16(&w, 1);
  } else {
    build_header(m, FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_MANIFEST_NOTICE, seq,
                 s->options.login_id, c->client_id);
    writer_u32(&w, 1);
    writer_u8(&w, (uint8_t)s->options.update_servers.size());
    for (const UpdateServerInfo& u : s->options.update_servers) writer_u32(&w, u.id);
    writer_u16(&w, (uint16_t)s->release.image.size());
    writer_bytes(&w, s->release.image.data(), (int)s->release.image.size());
  }
  int n = writer_length(&w);
  if (n < 0) return -1;
  server_send_sealed(s, m, n, &c->key, c->address, c->port);
  return 0;
}

// ConnectRequest: 16 u32 update server id  (20 bytes), one-way, repeated by the client.
//   ConnectAccept (kind 4, type 10): u8 0 | u32 id | u32 address | u16 port (both network
//     order) | u16 kind 1 | transfer key (16) | u32 0
//   ConnectRefuse (kind 4, type 12): u32 id | reason text, NUL-terminated
int handle_connect_request(Server* s, ClientSession* c, const uint8_t* message, int length) {
  if (length != CONNECT_REQUEST_LENGTH) return -1;
  uint32_t id = load_u32(message + 16);
  const UpdateServerInfo* info = nullptr;
  for (const UpdateServerInfo& u : s->options.update_servers) {
    if (u.id == id) info = &u;
  }
  bool refused = false;
  for (uint32_t r : s->options.faults.refuse_ids) refused = refused || r == id;
  uint8_t m[64];
  FieldWriter w;
  writer_begin_message(&w, m, sizeof m);
  SessionKey key;
  if (!info || refused) {
    build_header(m, FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_REFUSE, 0, s->options.login_id, c->client_id);
    writer_u32(&w, id);
    const char* why = info ? "refused" : "no such update server";
    writer_bytes(&w, why, (int)strlen(why) + 1);
  } else if (derive_transfer_key(s->options.secret, id, c->client_id, os_time(), &key) != 0) {
    // The login is too old for its grant: the client logs in again after this pass fails.
    build_header(m, FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_REFUSE, 0, s->options.login_id, c->client_id);
    writer_u32(&w, id);
    const char* why = "login expired";
    writer_bytes(&w, why, (int)strlen(why) + 1);
  } else {
    build_header(m, FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_ACCEPT, 0, s->options.login_id, c->client_id);
    writer_u8(&w, 0);
    writer_u32(&w, id);
    writer_bytes(&w, &info->address, 4);  // already in network order
    writer_bytes(&w, &info->port, 2);
    writer_u16(&w, 1);
    writer_bytes(&w, key.bytes, 16);
    writer_u32(&w, 0);
  }
  int n = writer_length(&w);
  if (n < 0) return -1;
  server_send_sealed(s, m, n, &c->key, c->address, c->port);
  return 0;
}
