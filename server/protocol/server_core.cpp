// The server's front door: set-up, the dispatch of one received datagram to its role's
// handler, and sealing on the way out.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "message.h"
#include "metrics.h"
#include "os_clock.h"
#include "release_set.h"
#include "server.h"
#include "server_log.h"

static int no_passphrase(char*, int, int, void*) { return -1; }

EVP_PKEY* server_read_private_key(const std::string& path, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open the private key " + path + ": " + strerror(errno);
    return nullptr;
  }
  // A key under a passphrase is refused: without a callback OpenSSL would ask for one on
  // the terminal, and a server (or its check under a unit) has nobody to answer.
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, no_passphrase, nullptr);
  fclose(f);
  if (!key) {
    *error = path + " holds no PEM private key (without a passphrase)";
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
  return server_init_files(s, options, release, nullptr, private_key, link, log);
}

int server_init_files(Server* s, const ServerOptions& options, const Release& release,
                      std::shared_ptr<ReleaseFiles> files, EVP_PKEY* private_key, ServerLink link, FILE* log) {
  s->options = options;
  s->private_key = private_key;
  s->link = link;
  s->log = log;
  s->fault_state = options.faults.seed ? options.faults.seed : ((uint64_t)time(nullptr) << 1 | 1);
  s->guard.own_total = std::make_unique<RsaBudget>();
  s->guard.rsa_total = s->guard.own_total.get();
  if (challenge_key_init(&s->guard.challenge, options.secret) != 0) return -1;
  s->releases.cache = release_block_cache(options.cache_bytes);
  if (files) {
    auto served = std::make_shared<ServedRelease>();
    served->release = release;
    served->files = std::move(files);
    served->loaded_at = os_time();
    s->releases.current = served;
  } else {
    s->releases.current = served_release_make(s, release);
  }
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

namespace {

// Counts a dropped datagram by its reason; the receive path's result for it.
int dropped(Server* s, DropReason reason) {
  metrics_drop(s->metrics, reason);
  return -1;
}

}  // namespace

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
  metrics_add(s->metrics, COUNT_RECEIVED_DATAGRAMS);
  metrics_add(s->metrics, COUNT_RECEIVED_BYTES, n > 0 ? (uint64_t)n : 0);
  if (n < HEADER_SIZE) return dropped(s, DROP_SHORT);
  if (s->silent || fault_drop_received(s)) return dropped(s, DROP_FAULT);
  uint16_t kind = header_kind(d), type = header_type(d), flags = header_flags(d);
  if (kind == KIND_LOGIN) {
    if (flags & FLAG_SEALED) return dropped(s, DROP_WRONG_FORM);  // the client never seals these
    bool entry = type == TYPE_PROBE_REQUEST;
    bool login = type == TYPE_LOGIN_HELLO || type == TYPE_PUZZLE_ANSWER || type == TYPE_KEY_EXCHANGE ||
                 type == TYPE_LOGIN_CONFIRM;
    if (!(entry && s->options.role_entry) && !(login && s->options.role_login)) return dropped(s, DROP_NOT_SERVED);
    int handled = -1;
    switch (type) {
      case TYPE_PROBE_REQUEST: handled = handle_probe_request(s, d, n, address, port); break;
      case TYPE_LOGIN_HELLO: handled = handle_login_hello(s, d, n, address, port, now); break;
      case TYPE_PUZZLE_ANSWER: handled = handle_puzzle_answer(s, d, n, address, port, now); break;
      case TYPE_KEY_EXCHANGE: handled = handle_key_exchange(s, d, n, address, port, now); break;
      default: handled = handle_login_confirm(s, d, n, address, port, now); break;
    }
    return handled == 0 ? 0 : dropped(s, DROP_LOGIN_REFUSED);
  }
  if (!(flags & FLAG_SEALED)) return dropped(s, DROP_WRONG_FORM);
  uint32_t client_id = header_sender(d), receiver = header_receiver(d);
  if (s->options.role_login && receiver == s->options.login_id) {
    auto it = s->clients.find(client_id);
    if (it == s->clients.end()) return dropped(s, DROP_UNKNOWN_SESSION);
    ClientSession* c = &it->second;
    int plain = open_message(d, n, &c->key);
    if (plain < HEADER_SIZE) return dropped(s, DROP_BAD_SEAL);
    c->address = address;
    c->port = port;
    c->last_seen = now;
    proof_received(&c->proof, address, port, (uint64_t)n);
    int handled = -1;
    if (kind == KIND_VERSION && type == TYPE_VERSION_REPORT) handled = handle_version_report(s, c, d, plain);
    else if (kind == KIND_CONNECT && type == TYPE_CONNECT_REQUEST) handled = handle_connect_request(s, c, d, plain);
    else if (kind == KIND_CONTROL && type == TYPE_ECHO) handled = login_echo_answer(s, c, d, plain, address, port, now);
    else return -1;  // ping answers and anything else: nothing to do, and nothing wrong
    return handled == 0 ? 0 : dropped(s, DROP_LOGIN_REFUSED);
  }
  if (s->options.role_update && receiver == s->options.update_id) {
    if (update_receive(s, d, n, address, port, now) == 0) return 0;
    return dropped(s, DROP_UPDATE_REFUSED);
  }
  return dropped(s, DROP_NOT_SERVED);
}
