// The server's front door: set-up, the dispatch of one received datagram to its role's
// handler, and sealing on the way out.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "message.h"
#include "server.h"

EVP_PKEY* server_read_private_key(const std::string& path, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open the private key " + path + ": " + strerror(errno);
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!key) {
    *error = path + " holds no PEM private key";
    return nullptr;
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 1024) {
    EVP_PKEY_free(key);
    *error = path + " is not a 1024-bit RSA key";
    return nullptr;
  }
  return key;
}

int server_init(Server* s, const ServerOptions& options, const Release& release,
                EVP_PKEY* private_key, ServerLink link, FILE* log) {
  s->options = options;
  s->private_key = private_key;
  s->link = link;
  s->log = log;
  s->fault_state = options.faults.seed ? options.faults.seed : ((uint64_t)time(nullptr) << 1 | 1);
  s->guard.own_total = std::make_unique<RsaBudget>();
  s->guard.rsa_total = s->guard.own_total.get();
  if (challenge_key_init(&s->guard.challenge, options.secret) != 0) return -1;
  s->releases.cache = release_block_cache(options.cache_bytes);
  s->releases.current = served_release_make(s, release);
  if (options.watch) release_watch_baseline(s);
  RAND_bytes(s->update.proof_key, sizeof s->update.proof_key);
  return 0;
}

void server_release(Server* s) {
  // What the log still counts is written before the server goes.
  login_summary(s);
  server_log_flush(s, s->now, true);
  if (s->private_key) EVP_PKEY_free(s->private_key);
  s->private_key = nullptr;
  challenge_key_release(&s->guard.challenge);
  s->guard.logins = LoginTable();
  s->guard.rsa_by_address.buckets.clear();
  s->guard.admitted.clear();
  s->clients.clear();
  s->update = UpdateRole{};
  s->releases = ReleaseSet{};
}

void server_send_clear(Server* s, const uint8_t* message, int length, uint32_t address, uint16_t port) {
  fault_send(s, message, length, address, port);
}

void server_send_sealed(Server* s, const uint8_t* message, int length, const SessionKey* key,
                        uint32_t address, uint16_t port) {
  uint8_t sealed[4096 + 64];
  if (sealed_size(length) <= 0 || sealed_size(length) > (int)sizeof sealed) return;
  int n = seal_message(message, length, key, sealed);
  if (n > 0) fault_send(s, sealed, n, address, port);
}

int server_receive(Server* s, uint8_t* d, int n, uint32_t address, uint16_t port, uint32_t now) {
  s->now = now;
  if (n < HEADER_SIZE || s->silent) return -1;
  if (fault_drop_received(s)) return -1;
  uint16_t kind = header_kind(d), type = header_type(d), flags = header_flags(d);
  if (kind == KIND_LOGIN) {
    if (flags & FLAG_SEALED) return -1;  // the client never seals these
    switch (type) {
      case TYPE_PROBE_REQUEST:
        return s->options.role_entry ? handle_probe_request(s, d, n, address, port) : -1;
      case TYPE_LOGIN_HELLO:
        return s->options.role_login ? handle_login_hello(s, d, n, address, port, now) : -1;
      case TYPE_PUZZLE_ANSWER:
        return s->options.role_login ? handle_puzzle_answer(s, d, n, address, port, now) : -1;
      case TYPE_KEY_EXCHANGE:
        return s->options.role_login ? handle_key_exchange(s, d, n, address, port, now) : -1;
      case TYPE_LOGIN_CONFIRM:
        return s->options.role_login ? handle_login_confirm(s, d, n, address, port, now) : -1;
      default:
        return -1;
    }
  }
  if (!(flags & FLAG_SEALED)) return -1;
  uint32_t client_id = header_sender(d), receiver = header_receiver(d);
  if (s->options.role_login && receiver == s->options.login_id) {
    auto it = s->clients.find(client_id);
    if (it == s->clients.end()) return -1;
    ClientSession* c = &it->second;
    int plain = open_message(d, n, &c->key);
    if (plain < HEADER_SIZE) return -1;
    c->address = address;
    c->port = port;
    c->last_seen = now;
    if (kind == KIND_VERSION && type == TYPE_VERSION_REPORT) return handle_version_report(s, c, d, plain);
    if (kind == KIND_CONNECT && type == TYPE_CONNECT_REQUEST) return handle_connect_request(s, c, d, plain);
    return -1;  // ping answers and anything else: nothing to do
  }
  if (s->options.role_update && receiver == s->options.update_id) return update_receive(s, d, n, address, port, now);
  return -1;
}
