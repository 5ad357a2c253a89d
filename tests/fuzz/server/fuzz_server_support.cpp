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
  w->client_id = 0x11223344;
  memset(w->session_key.bytes, 0x5a, 16);
  derive_transfer_key(o.secret, DEFAULT_UPDATE_ID, w->client_id, &w->transfer_key);
  w->now = 1000;
  // The release is in memory now; the folder is not needed any more.
  release_file_data(&w->server.release.entries[1]);
  fs::remove_all(folder);
  return w;
}

}  // namespace

FuzzWorld* fuzz_world() {
  static FuzzWorld* w = make_world();
  Server* s = &w->server;
  // A logged-in session and an open transfer.
  ClientSession c{w->client_id, w->session_key, ADDRESS, PORT, w->now};
  s->clients.clear();
  s->clients[w->client_id] = c;
  if (s->transfers.size() != 1 || s->transfers.begin()->second.ended) {
    s->transfers.clear();
    std::vector<uint8_t> body(s->release.entries[1].identity, s->release.entries[1].identity + 24);
    fuzz_deliver_sealed(w, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_FILE_REQUEST, 1, DEFAULT_UPDATE_ID,
                        body.data(), body.size(), w->transfer_key);
    w->transfer_id = s->transfers.empty() ? 0 : s->transfers.begin()->first;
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
