// The entry and login roles: the probe verdict, the puzzle, the RSA key exchange, the
// session key and its confirmation. Nothing is kept for a client until it has solved its
// puzzle: the puzzle and the key challenge's token are keyed digests of its address and a
// time slot (login_challenge.h). The first key exchange of a solved puzzle decides the
// login; repeats and replays are answered from that record (login_table.h) without a
// second private-key operation, and that work has a budget per address and in all
// (rsa_budget.h). Every message's length is checked before any field of it is read;
// anything that does not fit a login under way is dropped.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "md5_digest.h"
#include "message.h"
#include "metrics.h"
#include "os_clock.h"
#include "release_set.h"
#include "server.h"
#include "server_log.h"
#include "zelk_settings.h"

namespace {

uint32_t random_u32_nonzero() {
  uint32_t v = 0;
  while (v == 0) RAND_bytes((unsigned char*)&v, sizeof v);
  return v;
}

const uint8_t* fixed_target(const Server* s) {
  return s->options.fixed_target ? s->options.puzzle_target : nullptr;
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
// The echo is 0: a client accepts any echo until it has drawn a nonce, and it draws one
// only on accepting a challenge, after which it answers instead of sending hellos.
void send_puzzle(Server* s, const Puzzle& p, uint32_t address, uint16_t port) {
  uint8_t m[32];
  build_header(m, 0, KIND_LOGIN, TYPE_PUZZLE_CHALLENGE, 0, s->options.login_id, 0);
  store_u32(m + 16, p.challenge_id);
  memcpy(m + 20, p.salt_target, 8);
  store_u32(m + 28, 0);
  server_send_clear(s, m, sizeof m, address, port);
}

// KeyChallenge, clear: 16 u32 0 | 20 u32 server_token | 24 u32 nonce echo   (28 bytes)
void send_key_challenge(Server* s, uint32_t token, uint32_t nonce, uint32_t address, uint16_t port) {
  uint8_t m[28];
  build_header(m, 0, KIND_LOGIN, TYPE_KEY_CHALLENGE, 0, s->options.login_id, 0);
  store_u32(m + 16, 0);
  store_u32(m + 20, token);
  store_u32(m + 24, nonce);
  server_send_clear(s, m, sizeof m, address, port);
}

// LoginResult, sealed with the client's own key; its sender id is the id the client talks
// to from now on:  16 u32 0 | 20 u32 0 | 24 u32 client id | 28 u32 login_tag | 32 key (16)
void send_login_result(Server* s, const LoginRecord& r, uint32_t address, uint16_t port) {
  uint8_t m[48];
  build_header(m, FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_RESULT, 0, s->options.login_id, r.client_id);
  store_u32(m + 16, 0);
  store_u32(m + 20, 0);
  store_u32(m + 24, r.client_id);
  store_u32(m + 28, r.login_tag);
  memcpy(m + 32, r.session_key.bytes, 16);
  server_send_sealed(s, m, sizeof m, &r.client_key, address, port);
  OPENSSL_cleanse(m, sizeof m);
}

// LoginFinished, sealed with the new session key: the finish marker (14 bytes) is the whole
// body; the receiver id is the client's connection id.
void send_login_finished(Server* s, const LoginRecord& r, uint32_t address, uint16_t port) {
  uint8_t m[30];
  build_header(m, FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_FINISHED, 0, s->options.login_id, r.client_id);
  memcpy(m + 16, zelk_settings::FINISH_MARKER, 14);
  server_send_sealed(s, m, sizeof m, &r.session_key, address, port);
}

// A repeat is answered at most once per REPEAT_ANSWER_MS; true when this one may be.
bool may_answer_again(Server* s, LoginRecord* r, uint32_t now) {
  if ((uint32_t)(now - r->last_answer) < REPEAT_ANSWER_MS) {
    s->guard.counts.repeats_dropped++;
    return false;
  }
  r->last_answer = now;
  s->guard.counts.repeats_answered++;
  return true;
}

// Takes one private-key operation from the address's budget and the process's.
bool spend_private_key(Server* s, uint32_t address, uint32_t now) {
  LoginGuard* g = &s->guard;
  if (!address_budget_take(&g->rsa_by_address, address, now)) {
    g->counts.over_address_budget++;
    return false;
  }
  if (!rsa_budget_take(g->rsa_total, now)) {
    address_budget_refund(&g->rsa_by_address, address);
    g->counts.over_total_budget++;
    return false;
  }
  g->counts.private_key_operations++;
  return true;
}

// The key block under the private key, raw RSA without padding. 0 or -1.
int open_key_block(EVP_PKEY* key, const uint8_t cipher[128], uint8_t block[128]) {
  size_t block_len = 128;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  int ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
           EVP_PKEY_decrypt(ctx, block, &block_len, cipher, 128) > 0 && block_len == 128;
  EVP_PKEY_CTX_free(ctx);
  return ok ? 0 : -1;
}

uint32_t new_client_id(Server* s) {
  uint32_t id;
  do {
    // Dated by its login's period: what the login grants expires with it (login_grant.h).
    id = grant_client_id(random_u32_nonzero(), os_time());
  } while (id == 0 || s->clients.count(id) || login_find_client(&s->guard.logins, id) || id == s->options.login_id);
  return id;
}

// A client session for a confirmed login. When the table is full the session that logged
// in first gives way. Sessions that ended otherwise (idle) leave their ids in the queue
// until they reach its front; the queue is compacted when such ids make up half of it.
void admit_client(Server* s, const LoginRecord& r, uint32_t address, uint16_t port, uint32_t now) {
  LoginGuard* g = &s->guard;
  while (s->clients.size() >= MAX_CLIENT_SESSIONS && !g->admitted.empty()) {
    uint32_t oldest = g->admitted.front();
    g->admitted.pop_front();
    if (s->clients.erase(oldest)) g->counts.sessions_evicted++;
  }
  if (g->admitted.size() >= 2 * s->clients.size() + 1024) {
    std::deque<uint32_t> live;
    for (uint32_t id : g->admitted) {
      if (s->clients.count(id)) live.push_back(id);
    }
    g->admitted.swap(live);
  }
  // The key exchange's source is the address the login proved; the confirm may come from
  // elsewhere (the client moved), and its answer is small.
  ClientSession c = login_session_make(r.client_id, r.session_key, r.address, r.port, now);
  c.address = address;
  c.port = port;
  s->clients[c.client_id] = c;
  g->admitted.push_back(c.client_id);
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
  // Only the release offered to new logins is current here: a client on the one before is
  // sent to log in, where the rollout decides for it.
  uint32_t verdict = memcmp(digest, s->releases.current->release.digest, 16) == 0 ? 1 : 0;
  server_log(s, "probe from %s: %s", endpoint_text(address, port).c_str(),
             verdict ? "current, no check due" : "check due");
  uint8_t m[24];
  build_header(m, 0, KIND_LOGIN, TYPE_PROBE_ANSWER, 0, s->options.login_id, 0);
  store_u32(m + 16, 0);
  store_u32(m + 20, verdict);
  server_send_clear(s, m, sizeof m, address, port);
  return 0;
}

// LoginHello: 16 the login phrase (87 bytes)  (103 bytes). Answered with the puzzle of the
// source address and port in this slot; a repeated hello gets the same puzzle.
int handle_login_hello(Server* s, const uint8_t* message, int length, uint32_t address,
                       uint16_t port, uint32_t now) {
  if (length != LOGIN_HELLO_LENGTH) return -1;
  if (memcmp(message + 16, zelk_settings::LOGIN_PHRASE, 87) != 0) return -1;
  Puzzle p;
  if (make_puzzle(&s->guard.challenge, address, port, login_slot(now), fixed_target(s), &p) != 0) return -1;
  send_puzzle(s, p, address, port);
  return 0;
}

// PuzzleAnswer: 16 u32 challenge_id | 20 salt and target (8) | 28 u32 answer | 32 u32 nonce
// A puzzle of ours for this source, solved, is answered with the token of this puzzle and
// the client's nonce; a repeat (our answer was lost) gets the same token within the slot.
int handle_puzzle_answer(Server* s, const uint8_t* message, int length, uint32_t address,
                         uint16_t port, uint32_t now) {
  if (length != PUZZLE_ANSWER_LENGTH) return -1;
  FieldReader r;
  uint32_t challenge_id = 0, answer = 0, nonce = 0;
  uint8_t salt_target[8];
  reader_begin_message(&r, message, length);
  reader_u32(&r, &challenge_id);
  reader_bytes(&r, salt_target, 8);
  reader_u32(&r, &answer);
  if (reader_u32(&r, &nonce) != 0 || nonce == 0) return -1;
  if (!puzzle_is_ours(&s->guard.challenge, address, port, now, fixed_target(s), challenge_id, salt_target))
    return -1;
  if (!puzzle_holds(challenge_id, salt_target, answer)) return -1;
  uint32_t token = make_token(&s->guard.challenge, address, port, challenge_id, nonce, login_slot(now));
  if (token == 0) return -1;
  send_key_challenge(s, token, nonce, address, port);
  return 0;
}

// KeyExchange: 16 u32 challenge_id | 20 u32 server_token | 24 u32 10000 | 28 u32 26 |
//   32 u32 nonce | 36 u32 login_tag | 40 zeros (16) | 56 RSA ciphertext (128)  (184 bytes)
// The key block inside: 0 u32 10000 | 4 u32 26 | 8 nonce | 12 login_tag | 16 zeros (16) |
//   32 client key (16) | 48 MD5 of bytes 0..47 | 64 random (64)
// The client resends it with new random bytes and the same key until the LoginResult
// arrives, so every later key exchange for the same puzzle and nonce is a repeat, answered
// from the record. One for the same puzzle with another nonce is a new login of a client
// that started again from the same address and port within the slot; the puzzle takes it
// only as login_table.h says, and drops it otherwise.
int handle_key_exchange(Server* s, const uint8_t* message, int length, uint32_t address,
                        uint16_t port, uint32_t now) {
  if (length != KEY_EXCHANGE_LENGTH || !s->private_key) return -1;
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
  if (a != 10000 || b != 26 || nonce == 0 || memcmp(zeros, ZERO16, 16) != 0) return -1;

  LoginGuard* g = &s->guard;
  LoginRecord* known = login_find(&g->logins, address, port, challenge_id, nonce);
  if (known) {
    bool same_login = !known->refused && (token == known->server_token ||
                                          token_is_ours(&g->challenge, address, port, challenge_id, nonce, token, now));
    if (!same_login) {
      g->counts.puzzles_spent++;
      return -1;
    }
    if (!may_answer_again(s, known, now)) return -1;
    send_login_result(s, *known, address, port);
    return 0;
  }
  if (!token_is_ours(&g->challenge, address, port, challenge_id, nonce, token, now)) return -1;
  if (!login_puzzle_has_room(&g->logins, address, port, challenge_id, now)) {
    g->counts.puzzles_spent++;
    return -1;
  }
  if (!login_address_has_room(&g->logins, address)) {
    g->counts.address_full++;
    return -1;
  }
  if (!spend_private_key(s, address, now)) return -1;

  uint8_t block[128] = {};
  bool valid = open_key_block(s->private_key, cipher, block) == 0;
  uint8_t check[16];
  md5_digest(block, 48, check);
  valid = valid && load_u32(block) == 10000 && load_u32(block + 4) == 26 && load_u32(block + 8) == nonce &&
          load_u32(block + 12) == login_tag && memcmp(block + 16, ZERO16, 16) == 0 &&
          memcmp(check, block + 48, 16) == 0;
  LoginRecord record{};
  record.address = address;
  record.port = port;
  record.challenge_id = challenge_id;
  record.nonce = nonce;
  record.server_token = token;
  record.created = record.last_answer = now;
  record.refused = !valid;
  if (valid) {
    memcpy(record.client_key.bytes, block + 32, 16);
    record.client_id = new_client_id(s);
    record.login_tag = random_u32_nonzero();
    RAND_bytes(record.session_key.bytes, 16);
  }
  OPENSSL_cleanse(block, sizeof block);
  const LoginRecord* stored = login_insert(&g->logins, record);
  OPENSSL_cleanse(&record, sizeof record);
  if (!valid) {
    metrics_add(s->metrics, COUNT_LOGINS_REFUSED);
    return -1;
  }
  send_login_result(s, *stored, address, port);
  return 0;
}

// LoginConfirm: 16 u32 1 | 20 u32 0 | 24 u32 0 | 28 u32 server_token | 32 u32 nonce |
//   36 proof (16) = MD5(server_token, client_id, nonce, session key) | 52 login phrase (87)
// Its sender id names the login; only the holder of that login's session key can make the
// proof, so the confirm may come from wherever the client's address has moved. Its token
// is the one of the last KeyChallenge the client took, which need not be the one its first
// key exchange carried (a late KeyChallenge from another slot replaces it), so any token
// made for this puzzle and nonce will do.
int handle_login_confirm(Server* s, const uint8_t* message, int length, uint32_t address,
                         uint16_t port, uint32_t now) {
  if (length != LOGIN_CONFIRM_LENGTH) return -1;
  LoginRecord* p = login_find_client(&s->guard.logins, header_sender(message));
  if (!p || header_receiver(message) != s->options.login_id) return -1;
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
  if (one != 1 || z1 != 0 || z2 != 0 || nonce != p->nonce || memcmp(phrase, zelk_settings::LOGIN_PHRASE, 87) != 0)
    return -1;
  if (token != p->server_token &&
      !token_is_ours(&s->guard.challenge, p->address, p->port, p->challenge_id, p->nonce, token, now))
    return -1;
  uint8_t input[28], expected[16];
  store_u32(input, token);
  store_u32(input + 4, p->client_id);
  store_u32(input + 8, p->nonce);
  memcpy(input + 12, p->session_key.bytes, 16);
  md5_digest(input, sizeof input, expected);
  OPENSSL_cleanse(input, sizeof input);
  if (memcmp(proof, expected, 16) != 0) return -1;
  if (!p->confirmed) {
    p->confirmed = true;
    p->last_answer = now;
    admit_client(s, *p, address, port, now);
    metrics_add(s->metrics, COUNT_LOGINS_ACCEPTED);
    server_log(s, "login client=%08x from %s", p->client_id, endpoint_text(address, port).c_str());
  } else if (!may_answer_again(s, p, now)) {
    return -1;
  }
  send_login_finished(s, *p, address, port);
  return 0;
}

void login_summary(Server* s) {
  GuardCounts& c = s->guard.counts;
  s->guard.last_summary = s->now;
  if (c.private_key_operations == 0 && c.over_address_budget == 0 && c.over_total_budget == 0 &&
      c.address_full == 0 && c.repeats_answered == 0 && c.repeats_dropped == 0 && c.puzzles_spent == 0 &&
      c.sessions_evicted == 0)
    return;
  server_log(s,
             "key exchanges: %llu private-key operations; dropped %llu over the address budget, "
             "%llu over the process budget, %llu from addresses at their bound, %llu for spent "
             "puzzles; repeats: %llu answered, %llu dropped; %llu sessions gave way",
             (unsigned long long)c.private_key_operations, (unsigned long long)c.over_address_budget,
             (unsigned long long)c.over_total_budget, (unsigned long long)c.address_full,
             (unsigned long long)c.puzzles_spent, (unsigned long long)c.repeats_answered,
             (unsigned long long)c.repeats_dropped, (unsigned long long)c.sessions_evicted);
  GuardCounts& t = s->guard.totals;
  t.private_key_operations += c.private_key_operations;
  t.over_address_budget += c.over_address_budget;
  t.over_total_budget += c.over_total_budget;
  t.address_full += c.address_full;
  t.repeats_answered += c.repeats_answered;
  t.repeats_dropped += c.repeats_dropped;
  t.puzzles_spent += c.puzzles_spent;
  t.sessions_evicted += c.sessions_evicted;
  c = GuardCounts();
}

void login_housekeeping(Server* s, uint32_t now) {
  s->now = now;
  login_expire(&s->guard.logins, now);
  address_budgets_sweep(&s->guard.rsa_by_address, now);
  if ((uint32_t)(now - s->guard.last_summary) >= GUARD_SUMMARY_MS) login_summary(s);
  server_log_flush(s, now, false);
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
  const ServedRelease* offered = release_offered(s, c->client_id, digest);
  const Release& release = offered->release;
  bool current = memcmp(digest, release.digest, 16) == 0;
  c->told = true;
  memcpy(c->release_digest, release.digest, 16);
  server_log(s, "version client=%08x: %s", c->client_id,
             current ? "current, server list" : ("manifest " + digest_hex(release.digest) + " sent").c_str());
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
    writer_u16(&w, (uint16_t)release.image.size());
    writer_bytes(&w, release.image.data(), (int)release.image.size());
  }
  int n = writer_length(&w);
  if (n < 0) return -1;
  login_send_answer(s, c, m, n);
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
  login_send_answer(s, c, m, n);
  return 0;
}
