// The test fixture: profile folder, releases and the scripted update server.
#include "update_fixture.h"
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include "file_digest.h"
#include "md5_digest.h"
#include "message.h"
#include "os_process.h"
#include "puzzle.h"
#include "status_board.h"
#include "text16.h"
#include <zelk_settings.h>

namespace fs = std::filesystem;

std::string unique_temp_path(const char* prefix) {
  static std::random_device seed;
  return (fs::temp_directory_path() / (std::string(prefix) + std::to_string(seed()))).string();
}

TempProfile::TempProfile() {
  root = unique_temp_path("zelk-update-");
  data = root + "/zelk";
  fs::create_directories(data);
  os_setenv("USERPROFILE", root.c_str());
}

TempProfile::~TempProfile() {
  std::error_code ignored;
  for (auto& e : fs::recursive_directory_iterator(root, ignored))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

std::string TempProfile::path(const std::string& name) const {
  std::string p = data + "/" + name;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

void TempProfile::write(const std::string& name, const Bytes& bytes) const {
  std::string p = path(name);
  std::error_code ignored;
  fs::create_directories(p.substr(0, p.rfind('/')), ignored);
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

Bytes TempProfile::read(const std::string& name) const {
  Bytes out;
  FILE* f = fopen(path(name).c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

uint32_t entry_ip() {
  uint32_t dotted = FakeNet::ip(zelk_settings::ENTRY_HOST);
  return dotted != 0xFFFFFFFFu ? dotted : FakeNet::ip("10.0.0.1");
}

uint16_t entry_port() { return zelk_settings::ENTRY_PORT; }

void make_read_only(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

bool TempProfile::exists(const std::string& name) const { return fs::exists(path(name)); }

Bytes pattern_bytes(size_t n, uint32_t seed) {
  Bytes v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 16);
  }
  return v;
}

void identity_of(const Bytes& bytes, uint8_t identity[IDENTITY_SIZE]) {
  std::string path = unique_temp_path("zelk-identity-");
  FILE* f = fopen(path.c_str(), "wb");
  if (f && !bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  if (f) fclose(f);
  if (file_identity_paced(path.c_str(), identity, 0) < 0) memset(identity, 0, IDENTITY_SIZE);
  std::error_code ignored;
  fs::remove(path, ignored);
}

Release make_release(const std::vector<ReleaseFile>& files) {
  Release r;
  r.files = files;
  std::vector<ManifestRecord> records(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    memset(&records[i], 0, sizeof records[i]);
    identity_of(files[i].bytes, records[i].identity);
    strcpy(records[i].name, files[i].name.c_str());
  }
  r.image.resize(MANIFEST_FILE_LIMIT);
  int n = manifest_image_build(r.image.data(), (int)r.image.size(), nullptr, "test release",
                               records.data(), (int)records.size());
  r.image.resize(n > 0 ? (size_t)n : 0);
  memcpy(r.digest, r.image.data(), 16);
  return r;
}

Bytes raw_manifest_image(const std::vector<ReleaseFile>& files) {
  // The digests and the title are sized once and filled in place: GCC 12 at -O2 takes an
  // insert at the end of a full vector for a write past its bounds (-Warray-bounds).
  const char title[] = "test release";
  Bytes image(32 + sizeof title, 0);
  memcpy(image.data() + 32, title, sizeof title);
  image.push_back((uint8_t)files.size());
  image.push_back((uint8_t)(files.size() >> 8));
  for (const ReleaseFile& f : files) {
    uint8_t identity[IDENTITY_SIZE];
    identity_of(f.bytes, identity);
    image.insert(image.end(), identity, identity + IDENTITY_SIZE);
    image.insert(image.end(), f.name.begin(), f.name.end());
    image.push_back(0);
  }
  manifest_image_digest(image.data(), (int)image.size(), image.data());
  return image;
}

namespace {

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void put_raw(Bytes& b, const void* p, size_t n) {
  b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n);
}

// Raw RSA decryption of the 128-byte key block with the development private key.
bool decrypt_key_block(const uint8_t* cipher, uint8_t block[128]) {
  std::string path = std::string(ZELK_TEST_KEY_DIR) + "/server_private.pem";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!key) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t n = 128;
  bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, block, &n, cipher, 128) == 1 && n == 128;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

} // namespace

bool server_decrypt_key_block(const uint8_t* cipher, uint8_t block[128]) {
  return decrypt_key_block(cipher, block);
}

struct FakeUpdateServer::UpdatePeer {
  FakeUpdateServer* owner;
  uint32_t id;
  uint32_t address;
  SessionKey key;
  int blocks_sent = 0;
  std::map<uint32_t, size_t> transfers;  // transfer id -> file index

  void on_datagram(const Datagram& d) {
    FakeNet& net = owner->net;
    PeerMessage m = open_client_datagram(d, &key);
    if (m.plain.empty() || m.header.sender_id != CLIENT_ID) return;
    const uint8_t* p = m.plain.data();
    if (m.header.kind == KIND_VERSION && m.header.type == TYPE_FILE_REQUEST && m.plain.size() >= 40) {
      Bytes body(p + 16, p + 40);
      uint32_t tid = 0;
      const Release& r = owner->release;
      for (size_t i = 0; i < r.files.size(); i++) {
        uint8_t identity[IDENTITY_SIZE];
        identity_of(r.files[i].bytes, identity);
        if (memcmp(identity, p + 16, IDENTITY_SIZE) == 0) {
          tid = 700 + (uint32_t)i;
          transfers[tid] = i;
          owner->file_requests.push_back(std::to_string(id) + ":" + r.files[i].name);
          break;
        }
      }
      put32(body, tid);
      net.reply(d, make_server_message(FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_FILE_ANSWER,
                                       m.header.seq, id, CLIENT_ID, body, &key));
      return;
    }
    if (m.header.kind != KIND_BLOCKS || m.header.type != TYPE_BLOCK_REQUEST || m.plain.size() < 30) return;
    uint32_t tid = load_u32(p + 16);
    uint32_t offset = load_u32(p + 24);
    uint16_t n = load_u16(p + 28);
    if (!transfers.count(tid) || m.plain.size() < 30u + n) return;
    const Bytes& file = owner->release.files[transfers[tid]].bytes;
    if (offset >= file.size() && n == 0) {
      Bytes body;
      put32(body, tid);
      net.reply(d, make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_TRANSFER_END, 0, id,
                                       CLIENT_ID, body, &key));
      return;
    }
    // Whole units, at most seven per block, for every unit the bitmap lacks.
    for (int b = 0; b < n; b++) {
      uint8_t bits = p[30 + b];
      for (int u = 0; u < 8;) {
        if (bits & (1 << u)) {
          u++;
          continue;
        }
        int first = u;
        while (u < 8 && !(bits & (1 << u)) && u - first < 7) u++;
        size_t at = (size_t)offset + (size_t)b * 2048 + (size_t)first * 256;
        if (at >= file.size()) break;
        size_t len = std::min((size_t)(u - first) * 256, file.size() - at);
        auto it = owner->silent_after.find(id);
        if (it != owner->silent_after.end() && blocks_sent >= it->second) return;
        blocks_sent++;
        Bytes body;
        put32(body, tid);
        put32(body, (uint32_t)at);
        put16(body, (uint16_t)len);
        put_raw(body, file.data() + at, len);
        Datagram probe = d;
        if (owner->drop_block && owner->drop_block(probe)) continue;
        net.reply(d, make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, id,
                                         CLIENT_ID, body, &key));
      }
    }
  }
};

FakeUpdateServer::FakeUpdateServer(FakeNet& network, uint32_t entry_address, uint16_t entry_port)
    : net(network), entry_address_(entry_address), entry_port_(entry_port) {
  for (int i = 0; i < 16; i++) session_key.bytes[i] = (uint8_t)(0xA0 + i);
  net.add_peer(entry_address, entry_port, [this](FakeNet&, const Datagram& d) { on_entry(d); });
}

FakeUpdateServer::~FakeUpdateServer() {
  net.remove_peer(entry_address_, entry_port_);
  for (auto& p : peers_) net.remove_peer(p->address, 9000);
}

void FakeUpdateServer::publish(const Release& r, const std::vector<uint32_t>& server_ids) {
  release = r;
  ids = server_ids;
  for (uint32_t id : server_ids) {
    if (id == 0) continue;
    auto peer = std::make_unique<UpdatePeer>();
    peer->owner = this;
    peer->id = id;
    char dotted[32];
    snprintf(dotted, sizeof dotted, "10.0.1.%u", id % 200 + 1);
    peer->address = FakeNet::ip(dotted);
    for (int i = 0; i < 16; i++) peer->key.bytes[i] = (uint8_t)(id + i);
    UpdatePeer* raw = peer.get();
    net.add_peer(peer->address, 9000, [raw](FakeNet&, const Datagram& d) { raw->on_datagram(d); });
    peers_.push_back(std::move(peer));
  }
}

void FakeUpdateServer::on_entry(const Datagram& d) {
  if (d.bytes.size() < 16) return;
  wchar16 text[STATUS_TEXT_UNITS];
  status_get_text(text);
  char utf8[128];
  text16_to_utf8(utf8, sizeof utf8, text);
  board.emplace_back(status_code(), utf8);
  const uint8_t* raw = d.bytes.data();
  uint16_t kind = header_kind(raw), type = header_type(raw);
  if (kind == KIND_LOGIN) {
    Bytes body;
    if (type == TYPE_PROBE_REQUEST) {
      probes++;
      if (probe_verdict < 0) return;
      put32(body, 0);
      put32(body, (uint32_t)probe_verdict);
      net.reply(d, make_server_message(0, KIND_LOGIN, TYPE_PROBE_ANSWER, 0, 101, 0, body));
      return;
    }
    if (!answer_login) {
      if (type == TYPE_LOGIN_HELLO) hellos++;
      return;
    }
    if (type == TYPE_LOGIN_HELLO && d.bytes.size() == 103 &&
        memcmp(raw + 16, zelk_settings::LOGIN_PHRASE, 87) == 0) {
      hellos++;
      // A target the counter 0 meets, so the client's search ends at once.
      uint8_t salt_target[8] = {1, 2, 3, 4, 5, 6, 0, 0};
      uint8_t input[14] = {77, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0};
      uint8_t digest[16];
      md5_digest(input, 14, digest);
      salt_target[6] = digest[0];
      salt_target[7] = digest[1];
      put32(body, 77);
      put_raw(body, salt_target, 8);
      put32(body, nonce_);
      net.reply(d, make_server_message(FLAG_ENTRY, KIND_LOGIN, TYPE_PUZZLE_CHALLENGE, 0, 101, 0, body));
    } else if (type == TYPE_PUZZLE_ANSWER && d.bytes.size() == 36) {
      if (!puzzle_answer_fits(load_u32(raw + 16), raw + 20, load_u32(raw + 28))) return;
      nonce_ = load_u32(raw + 32);
      put32(body, 0);
      put32(body, 0x1234);
      put32(body, nonce_);
      net.reply(d, make_server_message(FLAG_ENTRY, KIND_LOGIN, TYPE_KEY_CHALLENGE, 0, 101, 0, body));
    } else if (type == TYPE_KEY_EXCHANGE && d.bytes.size() == 184) {
      uint8_t block[128];
      if (!decrypt_key_block(raw + 56, block)) return;
      uint8_t check[16];
      md5_digest(block, 48, check);
      if (memcmp(check, block + 48, 16) != 0 || load_u32(block + 8) != nonce_) return;
      memcpy(client_key_.bytes, block + 32, 16);
      put32(body, 0);
      put32(body, 0);
      put32(body, CLIENT_ID);
      put32(body, 9);
      put_raw(body, session_key.bytes, 16);
      net.reply(d, make_server_message(FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_RESULT, 0, LOGIN_ID, 0,
                                       body, &client_key_));
    } else if (type == TYPE_LOGIN_CONFIRM && d.bytes.size() == 139) {
      uint8_t proof_input[28], proof[16];
      store_u32(proof_input, 0x1234);
      store_u32(proof_input + 4, CLIENT_ID);
      store_u32(proof_input + 8, nonce_);
      memcpy(proof_input + 12, session_key.bytes, 16);
      md5_digest(proof_input, 28, proof);
      if (memcmp(proof, raw + 36, 16) != 0) return;
      put_raw(body, zelk_settings::FINISH_MARKER, 14);
      put16(body, 0);
      net.reply(d, make_server_message(FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_FINISHED, 0, LOGIN_ID,
                                       CLIENT_ID, body, &session_key));
    }
    return;
  }
  PeerMessage m = open_client_datagram(d, &session_key);
  if (m.plain.empty() || m.header.sender_id != CLIENT_ID) return;
  const uint8_t* p = m.plain.data();
  Bytes body;
  if (m.header.kind == KIND_VERSION && m.header.type == TYPE_VERSION_REPORT && m.plain.size() == 36) {
    version_reports++;
    memcpy(reported_digest, p + 20, 16);
    if (!answer_version) return;
    if (memcmp(reported_digest, release.digest, 16) == 0 || release.image.empty()) {
      put16(body, 1);
      put32(body, 0);  // address 0: the server that answers
      put16(body, 0);
      put16(body, 1);
      net.reply(d, make_server_message(FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_SERVER_LIST_NOTICE,
                                       m.header.seq, LOGIN_ID, CLIENT_ID, body, &session_key));
    } else {
      put32(body, 1);
      body.push_back((uint8_t)ids.size());
      for (uint32_t id : ids) put32(body, id);
      put16(body, (uint16_t)release.image.size());
      put_raw(body, release.image.data(), release.image.size());
      net.reply(d, make_server_message(FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_MANIFEST_NOTICE,
                                       m.header.seq, LOGIN_ID, CLIENT_ID, body, &session_key));
    }
  } else if (m.header.kind == KIND_CONNECT && m.header.type == TYPE_CONNECT_REQUEST && m.plain.size() == 20) {
    uint32_t id = load_u32(p + 16);
    connects.push_back(id);
    UpdatePeer* peer = nullptr;
    for (auto& candidate : peers_)
      if (candidate->id == id) peer = candidate.get();
    if (!peer || refuse[id]) {
      put32(body, id);
      put_raw(body, "busy", 5);
      net.reply(d, make_server_message(FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_REFUSE, 0, LOGIN_ID,
                                       CLIENT_ID, body, &session_key));
      return;
    }
    body.push_back(0);
    put32(body, id);
    put_raw(body, &peer->address, 4);
    uint16_t port = FakeNet::port(9000);
    put_raw(body, &port, 2);
    put16(body, 1);
    put_raw(body, peer->key.bytes, 16);
    put32(body, 0);
    net.reply(d, make_server_message(FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_ACCEPT, 0, LOGIN_ID,
                                     CLIENT_ID, body, &session_key));
  }
}
