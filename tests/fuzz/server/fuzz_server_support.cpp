// The fuzz targets' server: see fuzz_server_support.h.
#include "fuzz_server_support.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "message.h"
#include "os_clock.h"
#include "release_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t ADDRESS = 0x0700007f;
constexpr uint16_t PORT = 0x3930;

int drop_send(void*, const uint8_t*, int length, uint32_t, uint16_t) { return length; }

FuzzWorld* make_world() {
  fs::path folder = fs::temp_directory_path() / ("zelk-fuzz-server-" + std::to_string(std::random_device()()));
  fs::create_directories(folder / "data");
  std::ofstream(folder / "zelk.exe", std::ios::binary) << "launcher";
  std::ofstream(folder / "data" / "film.bin", std::ios::binary) << std::string(20000, 'f');
  ReleaseSummary summary;
  std::string error;
  Release release;
  if (release_build(folder.string(), "fuzz", nullptr, &summary, &error) != 0 ||
      release_load(&release, folder.string(), &error) != 0)
    abort();
  FuzzWorld* w = new FuzzWorld();
  ServerOptions o;
  o.release_folder = folder.string();
  memset(o.secret, 0x42, sizeof o.secret);
  o.update_servers = {UpdateServerInfo{DEFAULT_UPDATE_ID, 0x0100007f, 0x401f}};
  server_init(&w->server, o, release, EVP_RSA_gen(1024), ServerLink{drop_send, nullptr}, nullptr);
  memset(w->session_key.bytes, 0x5a, 16);
  w->client_id = grant_client_id(0x11223344, os_time());
  derive_transfer_key(o.secret, DEFAULT_UPDATE_ID, w->client_id, os_time(), &w->transfer_key);
  w->now = 1000;
  // The server reads the files as it sends them: the folder stays until the process ends.
  static struct Remover {
    fs::path folder;
    ~Remover() { fs::remove_all(folder); }
  } remover{folder};
  return w;
}

}  // namespace

FuzzWorld* fuzz_world() {
  static FuzzWorld* w = make_world();
  Server* s = &w->server;
  // A login half way (key challenge sent), a logged-in session, and an open transfer.
  PendingLogin p{};
  p.address = ADDRESS;
  p.port = PORT;
  p.state = 1;
  p.challenge_id = 7;
  memcpy(p.salt_target, "saltyT", 6);
  p.salt_target[6] = 0;
  p.salt_target[7] = 0;
  p.nonce = 99;
  p.server_token = 1234;
  s->logins.clear();
  s->logins[((uint64_t)ADDRESS << 16) | PORT] = p;
  ClientSession c{w->client_id, w->session_key, ADDRESS, PORT, w->now};
  s->clients.clear();
  s->clients[w->client_id] = c;
  if (s->update.transfers.size() != 1) {
    std::vector<uint8_t> body(s->release.entries[1].identity, s->release.entries[1].identity + 24);
    fuzz_deliver_sealed(w, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_FILE_REQUEST, 1, DEFAULT_UPDATE_ID,
                        body.data(), body.size(), w->transfer_key);
    w->transfer_id = s->update.transfers.empty() ? 0 : s->update.transfers.begin()->first;
    // The client has answered the echo from its address, so the stream flows to it.
    if (UpdateClient* c = update_client(s, w->client_id)) proof_accept(&c->proof, ADDRESS, PORT);
  }
  return w;
}

void fuzz_deliver(FuzzWorld* w, const uint8_t* data, size_t n) {
  std::vector<uint8_t> copy(data, data + n);
  server_receive(&w->server, copy.data(), (int)n, ADDRESS, PORT, w->now);
  w->now += 7;
  server_pump(&w->server, w->now);
}

void fuzz_deliver_sealed(FuzzWorld* w, uint16_t flags, uint16_t kind, uint16_t type, uint16_t seq,
                         uint32_t receiver, const uint8_t* body, size_t n, const SessionKey& key) {
  if (n > 4000) n = 4000;
  std::vector<uint8_t> plain(16 + n);
  build_header(plain.data(), flags, kind, type, seq, w->client_id, receiver);
  if (n) memcpy(&plain[16], body, n);
  std::vector<uint8_t> sealed((size_t)sealed_size((int)plain.size()));
  seal_message(plain.data(), (int)plain.size(), &key, sealed.data());
  fuzz_deliver(w, sealed.data(), sealed.size());
}
