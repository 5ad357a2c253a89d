// The fixture of the server tests: see server_fixture.h.
#include "server_fixture.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <random>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "message.h"
#include "release_builder.h"

namespace fs = std::filesystem;

std::string make_temp_folder(const char* prefix) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; attempt++) {
    fs::path p = fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p.string();
  }
  return std::string();
}

namespace {
int capture_send(void* self, const uint8_t* data, int length, uint32_t address, uint16_t port) {
  ServerFixture* f = (ServerFixture*)self;
  f->sent.push_back(Captured{std::vector<uint8_t>(data, data + length), address, port});
  return length;
}
}  // namespace

int ServerFixture::start(const std::vector<std::pair<std::string, std::string>>& files, ServerOptions options) {
  folder = make_temp_folder("zelk-server-test");
  if (folder.empty()) return -1;
  for (const auto& [name, content] : files) {
    fs::path p = fs::path(folder) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  ReleaseSummary summary;
  std::string error;
  if (release_build(folder, "test", nullptr, &summary, &error) != 0) return -1;
  Release release;
  if (release_load(&release, folder, &error) != 0) return -1;
  key_pair = EVP_RSA_gen(1024);
  if (!key_pair) return -1;
  EVP_PKEY_up_ref(key_pair);
  options.release_folder = folder;
  for (int i = 0; i < 32; i++) options.secret[i] = (uint8_t)(i * 7 + 1);
  if (options.update_servers.empty())
    options.update_servers = {UpdateServerInfo{options.update_id, 0x0100007f, 0x401f}};
  return server_init(&server, options, release, key_pair, ServerLink{capture_send, this}, nullptr);
}

void ServerFixture::stop() {
  server_release(&server);
  if (key_pair) EVP_PKEY_free(key_pair);
  key_pair = nullptr;
  if (!folder.empty()) fs::remove_all(folder);
}

std::vector<Captured> ServerFixture::deliver(const uint8_t* data, int length, uint32_t address, uint16_t port) {
  sent.clear();
  std::vector<uint8_t> copy(data, data + length);
  server_receive(&server, copy.data(), length, address, port, now);
  return sent;
}

std::vector<uint8_t> make_sealed(uint16_t flags, uint16_t kind, uint16_t type, uint16_t seq,
                                 uint32_t sender, uint32_t receiver, const std::vector<uint8_t>& body,
                                 const SessionKey& key) {
  std::vector<uint8_t> plain(16 + body.size());
  build_header(plain.data(), flags, kind, type, seq, sender, receiver);
  if (!body.empty()) memcpy(&plain[16], body.data(), body.size());
  std::vector<uint8_t> out((size_t)sealed_size((int)plain.size()));
  seal_message(plain.data(), (int)plain.size(), &key, out.data());
  return out;
}

std::vector<uint8_t> open_captured(const Captured& c, const SessionKey& key) {
  std::vector<uint8_t> d = c.bytes;
  int n = open_message(d.data(), (int)d.size(), &key);
  if (n < 16) return {};
  d.resize((size_t)n);
  return d;
}

int client_login(ServerFixture* f, LoginClient* login, uint32_t address, uint16_t port) {
  for (int i = 0; i < 16; i++) login->client_key.bytes[i] = (uint8_t)(0xA0 + i);
  auto reply = f->deliver(login_hello(), address, port);
  if (reply.size() != 1 || login_take_puzzle(login, reply[0].bytes.data(), reply[0].bytes.size()) != 0) return -1;
  reply = f->deliver(login_puzzle_answer(*login), address, port);
  if (reply.size() != 1 || login_take_key_challenge(login, reply[0].bytes.data(), reply[0].bytes.size()) != 0)
    return -1;
  std::vector<uint8_t> exchange = login_key_exchange(*login, f->key_pair, nullptr);
  if (exchange.empty()) return -1;
  reply = f->deliver(exchange, address, port);
  if (reply.size() != 1 || login_take_result(login, reply[0].bytes.data(), reply[0].bytes.size()) != 0) return -1;
  reply = f->deliver(login_confirm(*login), address, port);
  if (reply.size() != 1 || login_take_finished(*login, reply[0].bytes.data(), reply[0].bytes.size()) != 0)
    return -1;
  return 0;
}
