// The fixture of the server tests: see server_fixture.h.
#include "server_fixture.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <random>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "message.h"
#include "os_clock.h"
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

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 g(seed);
  for (char& c : s) c = (char)g();
  return s;
}

int write_release(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, content] : files) {
    fs::path p = fs::path(folder) / name;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream(p, std::ios::binary) << content;
  }
  ReleaseSummary summary;
  std::string error;
  return release_build(folder, "test", nullptr, &summary, &error);
}

int ServerFixture::start(const std::vector<std::pair<std::string, std::string>>& files, ServerOptions options) {
  folder = make_temp_folder("zelk-server-test");
  if (folder.empty() || write_release(folder, files) != 0) return -1;
  std::string error;
  Release release;
  if (release_load(&release, folder, &error) != 0) return -1;
  options.release_folder = folder;
  return start_release(release, release_files_open(release, options.cache_bytes, options.send_threads > 0), options);
}

int ServerFixture::start_release(const Release& release, std::shared_ptr<ReleaseFiles> files, ServerOptions options) {
  key_pair = EVP_RSA_gen(1024);
  if (!key_pair) return -1;
  EVP_PKEY_up_ref(key_pair);
  for (int i = 0; i < 32; i++) options.secret[i] = (uint8_t)(i * 7 + 1);
  if (options.update_servers.empty())
    options.update_servers = {UpdateServerInfo{options.update_id, 0x0100007f, 0x401f}};
  return server_init_files(&server, options, release, std::move(files), key_pair, ServerLink{capture_send, this},
                           nullptr);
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

std::vector<Captured> ServerFixture::pump(uint32_t ms) {
  std::vector<Captured> all;
  for (uint32_t i = 0; i < ms; i++) {
    sent.clear();
    server_pump(&server, now);
    all.insert(all.end(), sent.begin(), sent.end());
    now++;
  }
  sent.clear();
  return all;
}

SessionKey transfer_key_of(const ServerFixture& f, uint32_t client_id) {
  SessionKey key{};
  derive_transfer_key(f.server.options.secret, f.server.options.update_id, client_id, os_time(), &key);
  return key;
}

uint32_t TransferClient::ask(const ReleaseEntry& e, const std::string& content) {
  expected = content;
  data.assign(expected.size(), '\0');
  units = (int32_t)((expected.size() - 1) / 256 + 1);
  bitmap.assign((size_t)((units - 1) / 8 + 1), 0);
  complete_blocks = 0;
  ended = false;
  std::vector<uint8_t> body(e.identity, e.identity + 24);
  seq++;
  auto got = send(make_sealed(6, KIND_VERSION, TYPE_FILE_REQUEST, seq, client_id, f->server.options.update_id,
                              body, key));
  transfer_id = 0;
  for (const Captured& c : got) {
    auto m = open_captured(c, key);
    if (m.size() == 44 && header_type(m.data()) == TYPE_FILE_ANSWER && header_seq(m.data()) == seq)
      transfer_id = load_u32(&m[40]);
  }
  take(got);
  return transfer_id;
}

std::vector<uint8_t> TransferClient::request() {
  int32_t size = (int32_t)expected.size();
  int32_t bytes = (units - 1) / 8 + 1;
  while (complete_blocks < bytes && bitmap[complete_blocks] == 0xff) complete_blocks++;
  if (complete_blocks == bytes - 1) {
    int last = (units - 1) % 8 + 1;
    if (bitmap[complete_blocks] == (1 << last) - 1) complete_blocks++;
  }
  int64_t prefix = (int64_t)complete_blocks * 2048;
  std::vector<uint8_t> body(14);
  store_u32(&body[0], transfer_id);
  if (prefix >= size) {
    store_u32(&body[8], (uint32_t)size);
  } else {
    int n = (int)std::min<int64_t>((size - prefix - 1) / 2048 + 1, 256);
    store_u32(&body[8], (uint32_t)prefix);
    store_u16(&body[12], (uint16_t)n);
    // Resized, then filled: GCC 12 at -O2 takes an insert at the end of a full vector for a
    // copy past its old bounds (-Warray-bounds).
    body.resize(14 + (size_t)n);
    std::copy(bitmap.begin() + complete_blocks, bitmap.begin() + complete_blocks + n, body.begin() + 14);
  }
  return make_sealed(2, KIND_BLOCKS, TYPE_BLOCK_REQUEST, 0, client_id, f->server.options.update_id, body, key);
}

std::vector<Captured> TransferClient::send(const std::vector<uint8_t>& datagram) {
  return f->deliver(datagram, address, port);
}

void TransferClient::take(const std::vector<Captured>& got, std::mt19937* g, double loss) {
  std::vector<std::vector<uint8_t>> answers;
  for (const Captured& c : got) {
    if (c.address != address || c.port != port) continue;
    if (loss > 0 && g && std::uniform_real_distribution<double>(0, 1)(*g) < loss) continue;
    auto m = open_captured(c, key);
    if (m.empty() || header_receiver(m.data()) != client_id) continue;
    uint16_t kind = header_kind(m.data()), type = header_type(m.data());
    if (kind == KIND_CONTROL && type == TYPE_ECHO && (header_flags(m.data()) & DIRECTION_MASK) == FLAG_REQUEST) {
      echoes++;
      if (!answer_echoes) continue;
      std::vector<uint8_t> body(m.begin() + 16, m.end());
      answers.push_back(make_sealed(FLAGS_SEALED_REPLY, KIND_CONTROL, TYPE_ECHO, header_seq(m.data()), client_id,
                                    header_sender(m.data()), body, key));
      continue;
    }
    if (kind == KIND_CONTROL && type == TYPE_PING) {
      std::vector<uint8_t> body(12, 0);
      answers.push_back(make_sealed(FLAG_SEALED, KIND_CONTROL, TYPE_PING_ANSWER, header_seq(m.data()), client_id,
                                    header_sender(m.data()), body, key));
      continue;
    }
    if (kind != KIND_BLOCKS) continue;
    if (type == TYPE_TRANSFER_END) {
      if (m.size() == 20 && load_u32(&m[16]) == transfer_id) ended = true;
      continue;
    }
    if (type != TYPE_DATA_BLOCK || load_u32(&m[16]) != transfer_id) continue;
    uint32_t offset = load_u32(&m[20]);
    uint16_t d = load_u16(&m[24]);
    // Whole units at a unit's offset, at most seven, inside the file.
    bool shaped = m.size() == 26u + d && offset % 256 == 0 && d > 0 && d <= 1792 &&
                  offset + d <= expected.size() && (d % 256 == 0 || offset + d == expected.size());
    if (!shaped) {
      bad_blocks++;
      continue;
    }
    blocks++;
    memcpy(&data[offset], &m[26], d);
    for (uint32_t u = offset / 256; u <= (offset + d - 1) / 256; u++) bitmap[u / 8] |= (uint8_t)(1 << (u % 8));
  }
  for (const auto& a : answers) take(send(a), g, loss);
}

uint32_t TransferClient::run(double loss, uint32_t limit_ms) {
  std::mt19937 g(7);
  uint32_t start = f->now, next_request = f->now + 500;
  while (!ended && f->now - start < limit_ms) {
    f->sent.clear();
    server_pump(&f->server, f->now);
    take(f->sent, &g, loss);
    if ((int32_t)(f->now - next_request) >= 0) {
      next_request = f->now + 200;
      take(send(request()), &g, loss);
    }
    f->now += 1;
  }
  return f->now - start;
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
