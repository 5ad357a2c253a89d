// The login loop. Its messages are clear, unnumbered datagrams of kind 0 with flags 1; the
// loop keeps its own resend timer (15 s deadline, 1 s first interval growing by half),
// re-armed after every accepted server message. Server messages are accepted in any order
// where that is safe: a PuzzleChallenge restarts the sequence, a KeyChallenge moves on to
// the key exchange, a LoginResult counts only after the key exchange.
//
//   state  sends                                 to
//   0      LoginHello    (103 bytes)             every entry
//   1      PuzzleAnswer  (36 bytes)              session endpoint
//   2      KeyExchange   (184 bytes, new block)  session endpoint
//   3      LoginConfirm  (139 bytes)             session endpoint
//
// LoginHello:   16 login phrase (87 bytes)
// PuzzleAnswer: 16 u32 challenge_id | 20 salt and target (8) | 28 u32 answer | 32 u32 nonce
// KeyExchange:  16 u32 challenge_id | 20 u32 server_token | 24 u32 10000 | 28 u32 26 |
//               32 u32 nonce | 36 u32 login_tag | 40 16 zero bytes | 56 RSA ciphertext (128)
// LoginConfirm: 16 u32 1 | 20 u32 0 | 24 u32 0 | 28 u32 server_token | 32 u32 nonce |
//               36 proof = MD5(server_token, client_id, nonce, session key) | 52 phrase (87)
#include "login.h"
#include "login_steps.h"
#include <cstring>
#include "key_block.h"
#include "md5_digest.h"
#include "message.h"
#include "os_clock.h"
#include "puzzle.h"
#include "status_board.h"
#include "update_context.h"
#include "worker_random.h"
#include <zelk_settings.h>

namespace {

constexpr int PHRASE_LENGTH = 87;
constexpr int FINISH_LENGTH = 14;



void send_hello(const LoginRun&) {
  UpdateContext& ctx = update_context;
  uint8_t m[LOGIN_HELLO_LENGTH];
  build_header(m, FLAG_ENTRY, KIND_LOGIN, TYPE_LOGIN_HELLO, 0, 0, ctx.session.peer_id);
  memcpy(m + 16, zelk_settings::LOGIN_PHRASE, PHRASE_LENGTH);
  for (int i = 0; i < ctx.entry_count; i++) send_datagram(ctx.socket, m, sizeof m, &ctx.entries[i]);
}

void send_puzzle_answer(const LoginRun& run) {
  UpdateContext& ctx = update_context;
  uint8_t m[PUZZLE_ANSWER_LENGTH];
  build_header(m, FLAG_ENTRY, KIND_LOGIN, TYPE_PUZZLE_ANSWER, 0, 0, ctx.session.peer_id);
  store_u32(m + 16, run.challenge_id);
  memcpy(m + 20, run.salt_target, 8);
  store_u32(m + 28, run.answer);
  store_u32(m + 32, run.nonce);
  send_datagram(ctx.socket, m, sizeof m, &ctx.session.endpoint);
}

void send_key_exchange(const LoginRun& run) {
  UpdateContext& ctx = update_context;
  uint8_t m[KEY_EXCHANGE_LENGTH];
  build_header(m, FLAG_ENTRY, KIND_LOGIN, TYPE_KEY_EXCHANGE, 0, 0, ctx.session.peer_id);
  store_u32(m + 16, run.challenge_id);
  store_u32(m + 20, run.server_token);
  store_u32(m + 24, KEY_BLOCK_FIRST);
  store_u32(m + 28, KEY_BLOCK_SECOND);
  store_u32(m + 32, run.nonce);
  store_u32(m + 36, run.login_tag);
  memset(m + 40, 0, 16);
  // The built-in key is always valid; should it not be, nothing is sent and the login
  // runs out its deadline like one with a silent server.
  if (encrypt_key_block(zelk_settings::SERVER_PUBLIC_KEY, sizeof zelk_settings::SERVER_PUBLIC_KEY,
                        run.nonce, run.login_tag, run.client_key.bytes, m + 56) == 0)
    send_datagram(ctx.socket, m, sizeof m, &ctx.session.endpoint);
  wipe(m, sizeof m);
}

void send_confirm(const LoginRun& run) {
  UpdateContext& ctx = update_context;
  uint8_t m[LOGIN_CONFIRM_LENGTH];
  build_header(m, FLAG_ENTRY, KIND_LOGIN, TYPE_LOGIN_CONFIRM, 0, ctx.client_id,
               ctx.session.peer_id);
  store_u32(m + 16, 1);
  store_u32(m + 20, 0);
  store_u32(m + 24, 0);
  store_u32(m + 28, run.server_token);
  store_u32(m + 32, run.nonce);
  uint8_t proof_input[28];
  store_u32(proof_input, run.server_token);
  store_u32(proof_input + 4, ctx.client_id);
  store_u32(proof_input + 8, run.nonce);
  memcpy(proof_input + 12, ctx.session.key.bytes, 16);
  md5_digest(proof_input, sizeof proof_input, m + 36);
  memcpy(m + 52, zelk_settings::LOGIN_PHRASE, PHRASE_LENGTH);
  send_datagram(ctx.socket, m, sizeof m, &ctx.session.endpoint);
  wipe(proof_input, sizeof proof_input);
}

void send_for_state(const LoginRun& run) {
  switch (run.state) {
    case 0: send_hello(run); break;
    case 1: send_puzzle_answer(run); break;
    case 2: send_key_exchange(run); break;
    default: send_confirm(run); break;
  }
}

void rearm(LoginRun* run) { timer_start(&run->timer, REQUEST_DEADLINE_MS, REQUEST_FIRST_INTERVAL_MS); }

uint32_t draw_nonce(uint32_t previous) {
  uint32_t v = 0;
  do {
    uint8_t b[4];
    if (fill_random(b, 4) < 0) continue;
    v = load_u32(b);
  } while (v == 0 || v == previous);
  return v;
}

} // namespace

void on_puzzle_challenge(LoginRun* run, const uint8_t* m, int n, const ServerEndpoint& from) {
  FieldReader r;
  uint32_t challenge_id = 0, echo = 0;
  uint8_t salt_target[8];
  reader_begin_message(&r, m, n);
  reader_u32(&r, &challenge_id);
  reader_bytes(&r, salt_target, 8);
  if (reader_u32(&r, &echo) < 0) return;
  if (run->nonce != 0 && echo != run->nonce) return;
  uint32_t answer = 0;
  if (solve_puzzle(challenge_id, salt_target, PUZZLE_LIMIT, &answer) < 0) {
    run->state = 0;
    rearm(run);
    return;
  }
  run->challenge_id = challenge_id;
  memcpy(run->salt_target, salt_target, 8);
  run->answer = answer;
  run->nonce = draw_nonce(run->nonce);
  fill_random(run->client_key.bytes, 16);
  run->state = 1;
  update_context.session.endpoint = from;
  rearm(run);
}

// -1 ends the login (a KeyChallenge too short to read), 0 otherwise.
int on_key_challenge(LoginRun* run, const uint8_t* m, int n, const ServerEndpoint& from) {
  FieldReader r;
  uint32_t unused = 0, token = 0, echo = 0;
  reader_begin_message(&r, m, n);
  reader_u32(&r, &unused);
  reader_u32(&r, &token);
  if (reader_u32(&r, &echo) < 0) return -1;
  if (echo != run->nonce) return 0;
  run->server_token = token;
  run->state = 2;
  update_context.session.endpoint = from;
  rearm(run);
  return 0;
}

void on_login_result(LoginRun* run, uint8_t* m, int n, const ServerEndpoint& from) {
  if (run->state != 2) return;
  int plain = open_message(m, n, &run->client_key);
  if (plain < HEADER_SIZE) return;
  FieldReader r;
  uint32_t unused = 0, id = 0, tag = 0;
  SessionKey key;
  reader_begin_message(&r, m, plain);
  reader_u32(&r, &unused);
  reader_u32(&r, &unused);
  reader_u32(&r, &id);
  reader_u32(&r, &tag);
  if (reader_bytes(&r, key.bytes, 16) < 0) return;
  UpdateContext& ctx = update_context;
  ctx.client_id = id;
  ctx.session.peer_id = header_sender(m);
  run->login_tag = tag;
  ctx.session.key = key;
  run->state = 3;
  ctx.session.endpoint = from;
  rearm(run);
  wipe(&key, sizeof key);
}

// 1 when the login is complete.
int on_login_finished(LoginRun* run, uint8_t* m, int n) {
  if (run->state == 0) return 0;
  int plain = open_message(m, n, &update_context.session.key);
  if (plain < LOGIN_FINISHED_MIN_LENGTH) return 0;
  if (memcmp(m + 16, zelk_settings::FINISH_MARKER, FINISH_LENGTH) != 0) return 0;
  update_context.client_id = header_receiver(m);
  return 1;
}


int login() {
  UpdateContext& ctx = update_context;
  status_format("正在登录");
  LoginRun run;
  memset(&run, 0, sizeof run);
  rearm(&run);
  uint8_t buffer[2048];
  int result = -1;
  for (;;) {
    uint32_t now = os_tick();
    if (tick_compare(now, run.timer.deadline) >= 0) break;
    if (tick_compare(now, run.timer.next_send) >= 0) {
      send_for_state(run);
      timer_backoff(&run.timer, now);
    }
    if (wait_readable(ctx.socket, run.timer.interval) <= 0) continue;
    ServerEndpoint from;
    int n = receive_datagram(ctx.socket, buffer, sizeof buffer, &from);
    if (n < HEADER_SIZE || header_kind(buffer) != KIND_LOGIN) continue;
    switch (header_type(buffer)) {
      case TYPE_PUZZLE_CHALLENGE: on_puzzle_challenge(&run, buffer, n, from); break;
      case TYPE_KEY_CHALLENGE:
        if (on_key_challenge(&run, buffer, n, from) < 0) goto done;
        break;
      case TYPE_LOGIN_RESULT: on_login_result(&run, buffer, n, from); break;
      case TYPE_LOGIN_FINISHED:
        if (on_login_finished(&run, buffer, n)) {
          result = 0;
          goto done;
        }
        break;
      default: break;
    }
  }
done:
  wipe(&run, sizeof run);
  return result;
}
