// A whole server conversation played to the update worker: set-up, the local check, the
// probe, the login, version reports, announcements, connects and downloads, for as many
// rounds as the input holds (a second manifest after a failed pass among them), on the
// in-process network in virtual time. The input says what the servers answer; the harness
// knows what the fuzzer cannot guess (the keys, the puzzle, the digests, the bytes of the
// files) and puts it in where a record asks for it.
//
// Input: one scenario byte, then records, each the answer to the client's next datagram:
//   u8 message   index into MESSAGES (modulo its size); AUTO answers what a server would
//                answer to that datagram, with a body of its own when the record has none
//   u8 fixes     FIX_KEYS    sealed with the key the client holds (else an all-zero key)
//                FIX_HEADER  sequence number and ids as the client expects them (else 0)
//                FIX_FIELDS  nonces, ids, lengths, digests, offsets and file bytes taken
//                            from the conversation so far
//   u8 timing    bits 0-5 a delay in steps of 50 ms; bit 6 the next record answers the
//                same datagram; bit 7 no answer at all (the record is used up)
//   u16 length, then the body (after the 16-byte header)
// Scenario bits: 1 an installed release (one file and its resources.dat), 2 an upgrade.dat
// of an hour ago (so the probe is asked), 4 the installed file damaged, 8 ticks that start
// just before the 32-bit wrap.
//
// The puzzle of every PuzzleChallenge (a raw one too) is always made one that an answer
// below 64 solves, so that no input costs a search of a million digests.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include "fake_net.h"
#include "file_digest.h"
#include "fuzz_folder.h"
#include "launcher_state.h"
#include "manifest_image.h"
#include "md5_digest.h"
#include "message.h"
#include "os_process.h"
#include "os_text.h"
#include "start_process.h"
#include "text16.h"
#include "update_context.h"
#include "update_worker.h"
#include "upgrade_stamp.h"
#include "virtual_clock.h"
#include "worker_random.h"
#include <zelk_settings.h>

// A downloaded launcher is never started here: the restart of a replaced launcher fails as
// when the system cannot start it, and the run ends as a failed one. Defined here, this
// start_process is linked instead of the library's (a second definition would not link).
int start_process(const wchar16*, const wchar16*) { return -1; }

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t FIX_KEYS = 1;
constexpr uint8_t FIX_HEADER = 2;
constexpr uint8_t FIX_FIELDS = 4;
constexpr uint8_t TIMING_DELAY = 0x3F;
constexpr uint8_t TIMING_CHAIN = 0x40;
constexpr uint8_t TIMING_SILENT = 0x80;
constexpr uint32_t DELAY_STEP_MS = 50;
constexpr uint32_t LOGIN_ID = 2001;
constexpr uint16_t UPDATE_PORT = 9000;
constexpr int MAX_CYCLES = 4;              // update cycles per input, while records are left
constexpr int64_t MAX_FIXED_FILE = 65536;  // files whose identities the harness computes
constexpr int64_t MAX_FIXED_BYTES = 1 << 19;
constexpr int UNITS_PER_BLOCK = 7;         // a DataBlock of 7 units fits the client's buffer
constexpr int32_t WALL_SECONDS = 1700000000;

struct Message {
  uint16_t flags, kind, type;
  size_t min_body;  // what FIX_FIELDS pads the body to
};
enum : uint8_t {
  PROBE_ANSWER, PUZZLE, KEY_CHALLENGE, LOGIN_RESULT, LOGIN_FINISHED, SERVER_LIST, MANIFEST_NOTICE,
  FILE_ANSWER, DATA_BLOCK, TRANSFER_END, CONNECT_ACCEPT, CONNECT_REFUSE, PING, ECHO, RAW, AUTO,
  MESSAGE_COUNT
};
const Message MESSAGES[MESSAGE_COUNT] = {
    {0, KIND_LOGIN, TYPE_PROBE_ANSWER, 8},
    {FLAG_ENTRY, KIND_LOGIN, TYPE_PUZZLE_CHALLENGE, 16},
    {FLAG_ENTRY, KIND_LOGIN, TYPE_KEY_CHALLENGE, 12},
    {FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_RESULT, 32},
    {FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_FINISHED, 16},
    {FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_SERVER_LIST_NOTICE, 10},
    {FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_MANIFEST_NOTICE, 8},
    {FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_FILE_ANSWER, 28},
    {FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 10},
    {FLAG_SEALED, KIND_BLOCKS, TYPE_TRANSFER_END, 4},
    {FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_ACCEPT, 33},
    {FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_REFUSE, 5},
    {FLAG_SEALED, KIND_CONTROL, TYPE_PING, 8},
    {FLAGS_SEALED_REQUEST, KIND_CONTROL, TYPE_ECHO, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
};

// What AUTO answers to a client message, and with which body when the record has none.
uint8_t natural_answer(const MessageHeader& h, const Bytes& plain) {
  if (h.kind == KIND_LOGIN) {
    switch (h.type) {
      case TYPE_PROBE_REQUEST: return PROBE_ANSWER;
      case TYPE_LOGIN_HELLO: return PUZZLE;
      case TYPE_PUZZLE_ANSWER: return KEY_CHALLENGE;
      case TYPE_KEY_EXCHANGE: return LOGIN_RESULT;
      case TYPE_LOGIN_CONFIRM: return LOGIN_FINISHED;
    }
  }
  if (h.kind == KIND_VERSION && h.type == TYPE_VERSION_REPORT) return MANIFEST_NOTICE;
  if (h.kind == KIND_VERSION && h.type == TYPE_FILE_REQUEST) return FILE_ANSWER;
  if (h.kind == KIND_CONNECT && h.type == TYPE_CONNECT_REQUEST) return CONNECT_ACCEPT;
  if (h.kind == KIND_BLOCKS && h.type == TYPE_BLOCK_REQUEST)
    return plain.size() >= 30 && load_u16(plain.data() + 28) == 0 ? TRANSFER_END : DATA_BLOCK;
  return MESSAGE_COUNT;  // nothing: ping answers, echoes, what could not be opened
}

Bytes default_body(uint8_t which) {
  Bytes b(MESSAGES[which].min_body, 0);
  switch (which) {
    case PROBE_ANSWER: b[4] = 1; break;  // no check due
    case PUZZLE: b[0] = 77; for (int i = 0; i < 6; i++) b[4 + i] = (uint8_t)(i + 1); break;
    case KEY_CHALLENGE: store_u32(b.data() + 4, 0x1234); break;
    case LOGIN_RESULT:
      store_u32(b.data() + 8, 5001);
      store_u32(b.data() + 12, 9);
      for (int i = 0; i < 16; i++) b[16 + i] = (uint8_t)(0xA0 + i);
      break;
    case DATA_BLOCK: b[4] = UNITS_PER_BLOCK - 1; break;  // blocks of seven units
    case CONNECT_ACCEPT:
      store_u32(b.data() + 1, 3001);
      for (int i = 0; i < 16; i++) b[13 + i] = (uint8_t)(0x30 + i);
      break;
    case MANIFEST_NOTICE: {
      // Two update servers, and a release of the launcher, a film and a file in a folder.
      b.assign(5, 0);
      store_u32(b.data(), 1);
      b[4] = 2;
      for (uint32_t id : {3001u, 3002u}) {
        b.resize(b.size() + 4);
        store_u32(b.data() + b.size() - 4, id);
      }
      ManifestRecord records[3];
      memset(records, 0, sizeof records);
      const char* names[] = {"zelk.exe", "film.bin", "data\\part.bin"};
      const int64_t sizes[] = {2500, 5000, 300};
      for (int i = 0; i < 3; i++) {
        strcpy(records[i].name, names[i]);
        store_u32(records[i].identity, (uint32_t)sizes[i]);
      }
      uint8_t image[1024];
      int n = manifest_image_build(image, sizeof image, nullptr, "release", records, 3);
      b.resize(b.size() + 2);
      store_u16(b.data() + b.size() - 2, (uint16_t)n);
      b.insert(b.end(), image, image + (n > 0 ? n : 0));
      break;
    }
    default: break;
  }
  return b;
}

struct Record {
  uint8_t message, fixes, timing;
  Bytes body;
};

uint32_t get32(const Bytes& b, size_t at) { return load_u32(b.data() + at); }
void put32(Bytes& b, size_t at, uint32_t v) { store_u32(b.data() + at, v); }
void put16(Bytes& b, size_t at, uint16_t v) { store_u16(b.data() + at, v); }

// A key the client may be using, with the peer id and client id that go with it.
struct KnownKey {
  SessionKey key;
  uint32_t peer;
  uint32_t client;
};

// What a client datagram showed, once opened.
struct Seen {
  PeerMessage m;
  bool sealed = false;  // opened with `key`
  KnownKey key{};
};

Bytes pattern(int64_t size, const std::string& name) {
  uint32_t x = 2166136261u;
  for (char c : name) x = (x ^ (uint8_t)c) * 16777619u;
  Bytes b((size_t)size);
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = (uint8_t)(x >> 16);
  }
  return b;
}

EVP_PKEY* server_key() {
  static EVP_PKEY* key = [] {
    FILE* f = fopen(ZELK_FUZZ_KEY_DIR "/server_private.pem", "r");
    if (!f) {
      fprintf(stderr, "fuzz_conversation: no development key in %s\n", ZELK_FUZZ_KEY_DIR);
      abort();
    }
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!k) abort();
    return k;
  }();
  return key;
}

// The server's half of the key exchange: raw RSA with the development key.
bool decrypt_key_block(const uint8_t* cipher, uint8_t block[128]) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(server_key(), nullptr);
  size_t n = 128;
  bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, block, &n, cipher, 128) == 1 && n == 128;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

struct Conversation {
  std::string data_dir;  // as the kernel names it
  uint32_t entry_address;
  uint32_t update_address;
  std::vector<Record> records;
  size_t next = 0;

  uint32_t nonce = 0;
  SessionKey client_key{};
  std::vector<KnownKey> keys;           // sessions the client may hold, newest last
  std::map<std::string, Bytes> files;   // identity (24 bytes) -> the file's bytes
  std::map<uint32_t, std::string> transfers;  // transfer id -> identity
  int64_t fixed_bytes = 0;

  void learn(const Seen& s) {
    const Bytes& p = s.m.plain;
    const MessageHeader& h = s.m.header;
    if (h.kind == KIND_LOGIN && h.type == TYPE_PUZZLE_ANSWER && p.size() >= 36) nonce = get32(p, 32);
    if (h.kind == KIND_LOGIN && h.type == TYPE_KEY_EXCHANGE && p.size() >= 184) {
      uint8_t block[128];
      if (decrypt_key_block(p.data() + 56, block)) memcpy(client_key.bytes, block + 32, 16);
    }
  }

  Seen look_at(const Datagram& d) {
    Seen s;
    if (d.bytes.size() < (size_t)HEADER_SIZE) return s;
    if (!(header_flags(d.bytes.data()) & FLAG_SEALED)) {
      s.m = open_client_datagram(d, nullptr);
      return s;
    }
    for (size_t i = keys.size(); i-- > 0;) {
      s.m = open_client_datagram(d, &keys[i].key);
      if (!s.m.plain.empty()) {
        s.sealed = true;
        s.key = keys[i];
        return s;
      }
    }
    s.m = PeerMessage();
    return s;
  }

  void on_datagram(FakeNet& net, const Datagram& d) {
    Seen seen = look_at(d);
    learn(seen);
    if (trace)
      fprintf(stderr, "conversation: %u client kind %u type %u seq %u (%zu bytes%s), record %zu\n",
              d.sent_at, seen.m.header.kind, seen.m.header.type, seen.m.header.seq, d.bytes.size(),
              seen.m.plain.empty() ? ", not opened" : "", next);
    while (next < records.size()) {
      const Record& r = records[next++];
      if (!(r.timing & TIMING_SILENT)) answer(net, d, seen, r);
      if (!(r.timing & TIMING_CHAIN)) break;
    }
  }

  // ZELK_FUZZ_TRACE=1 prints the conversation, for writing seeds and reading findings.
  bool trace = getenv("ZELK_FUZZ_TRACE") != nullptr;

  void answer(FakeNet& net, const Datagram& d, const Seen& seen, const Record& r) {
    uint8_t which = r.message % MESSAGE_COUNT;
    const uint32_t delay = (r.timing & TIMING_DELAY) * DELAY_STEP_MS;
    if (which == RAW) {
      Bytes raw = r.body;
      // A raw PuzzleChallenge gets an easy puzzle too.
      if (raw.size() >= (size_t)HEADER_SIZE + 12 && !(header_flags(raw.data()) & FLAG_SEALED) &&
          header_kind(raw.data()) == KIND_LOGIN && header_type(raw.data()) == TYPE_PUZZLE_CHALLENGE)
        make_puzzle_easy(raw.data() + HEADER_SIZE);
      net.reply(d, raw, delay);
      return;
    }
    Bytes body = r.body;
    if (which == AUTO) {
      which = natural_answer(seen.m.header, seen.m.plain);
      if (which == MESSAGE_COUNT) return;
      if (body.empty()) body = default_body(which);
      // A transfer id of its own for every file answer: the client finds the entry that a
      // transfer completes by its id.
      if (r.body.empty() && which == FILE_ANSWER) store_u32(body.data() + 24, 700 + (uint32_t)transfers.size());
    }
    const Message& m = MESSAGES[which];
    bool fields = r.fixes & FIX_FIELDS;
    if (fields && body.size() < m.min_body) body.resize(m.min_body, 0);
    const MessageHeader& in = seen.m.header;
    const Bytes& p = seen.m.plain;
    // The session the answer belongs to: the one the datagram came on, else the newest.
    KnownKey session{};
    if (seen.sealed) session = seen.key;
    else if (!keys.empty()) session = keys.back();

    SessionKey key{};
    uint16_t seq = 0;
    uint32_t sender = 0, receiver = 0;
    if (r.fixes & FIX_HEADER) {
      seq = in.seq;
      sender = session.peer;
      receiver = session.client;
    }
    if (r.fixes & FIX_KEYS) key = session.key;

    switch (which) {
      case PUZZLE: {
        if (body.size() >= 16 && fields) put32(body, 12, nonce);
        if (body.size() >= 12) make_puzzle_easy(body.data());
        break;
      }
      case KEY_CHALLENGE:
        if (fields) put32(body, 8, nonce);
        break;
      case LOGIN_RESULT: {
        if (r.fixes & FIX_KEYS) key = client_key;
        if (r.fixes & FIX_HEADER) sender = LOGIN_ID, receiver = 0;
        if (body.size() >= 32) {
          KnownKey k;
          memcpy(k.key.bytes, body.data() + 16, 16);
          k.peer = sender;
          k.client = get32(body, 8);
          remember(k);
        }
        break;
      }
      case LOGIN_FINISHED:
        if (fields) memcpy(body.data(), zelk_settings::FINISH_MARKER, 14);
        if (r.fixes & FIX_HEADER) sender = LOGIN_ID;
        break;
      case MANIFEST_NOTICE:
        if (fields && !fix_manifest_notice(&body)) return;  // an answer the process would not survive
        if (!fields && !survivable_notice(body)) return;
        break;
      case FILE_ANSWER:
        if (fields && in.kind == KIND_VERSION && in.type == TYPE_FILE_REQUEST && p.size() >= 40)
          memcpy(body.data(), p.data() + 16, IDENTITY_SIZE);
        if (body.size() >= 28) transfers[get32(body, 24)] = std::string(body.begin(), body.begin() + 24);
        break;
      case DATA_BLOCK:
        if (fields) fix_data_block(seen, &body);
        break;
      case TRANSFER_END:
        if (fields) {
          body.resize(4);
          if (in.kind == KIND_BLOCKS && in.type == TYPE_BLOCK_REQUEST && p.size() >= 20)
            memcpy(body.data(), p.data() + 16, 4);
        }
        break;
      case CONNECT_ACCEPT: {
        if (fields) {
          if (in.kind == KIND_CONNECT && p.size() >= 20) memcpy(body.data() + 1, p.data() + 16, 4);
          memcpy(body.data() + 5, &update_address, 4);
          uint16_t port = FakeNet::port(UPDATE_PORT);
          memcpy(body.data() + 9, &port, 2);
          put16(body, 11, 1);
        }
        if (body.size() >= 29) {
          KnownKey k;
          memcpy(k.key.bytes, body.data() + 13, 16);
          k.peer = get32(body, 1);
          k.client = session.client;
          remember(k);
        }
        break;
      }
      case CONNECT_REFUSE:
        if (fields) {
          if (in.kind == KIND_CONNECT && p.size() >= 20) memcpy(body.data(), p.data() + 16, 4);
          body.push_back(0);
        }
        break;
      default:
        break;
    }
    uint16_t flags = m.flags;
    net.reply(d, make_server_message(flags, m.kind, m.type, seq, sender, receiver, body,
                                     (flags & FLAG_SEALED) ? &key : nullptr),
              delay);
  }

  void remember(const KnownKey& k) {
    keys.push_back(k);
    if (keys.size() > 16) keys.erase(keys.begin());
  }

  // challenge id (4) | salt (6) | target (2) | echo: the target becomes what the digest of
  // an answer below 64 begins with.
  static void make_puzzle_easy(uint8_t* body) {
    uint8_t input[14];
    memcpy(input, body, 10);
    store_u32(input + 10, body[4] % 64);
    uint8_t digest[16];
    md5_digest(input, sizeof input, digest);
    body[10] = digest[0];
    body[11] = digest[1];
  }

  // u32 format | i8 n | n x u32 server id | i16 image length | image: the format, the
  // length, the identities of files small enough to make and the image digest are put in.
  bool fix_manifest_notice(Bytes* body) {
    Bytes& b = *body;
    put32(b, 0, 1);
    int n = (int8_t)b[4];
    if (n < 1) b[4] = 1, n = 1;
    size_t image_at = 5 + 4 * (size_t)n + 2;
    if (b.size() < image_at + MANIFEST_HEADER_SIZE + 3) b.resize(image_at + MANIFEST_HEADER_SIZE + 3, 0);
    size_t m = b.size() - image_at;
    if (m > 32767) m = 32767;
    put16(b, image_at - 2, (uint16_t)m);
    uint8_t* image = b.data() + image_at;
    make_identities(image, (int)m);
    manifest_image_digest(image, (int)m, image);
    return survivable(image, (int)m);
  }

  bool survivable_notice(const Bytes& b) {
    if (b.size() < 5) return true;
    size_t image_at = 5 + 4 * (size_t)(int8_t)b[4] + 2;
    if ((int8_t)b[4] < 1 || b.size() < image_at) return true;
    int m = (int16_t)load_u16(b.data() + image_at - 2);
    if (m < 1 || (size_t)m > b.size() - image_at) return true;
    return survivable(b.data() + image_at, m);
  }

  // Walks the entries of an image (title, count, then identity and name each) and gives
  // every file of at most MAX_FIXED_FILE bytes the identity of its pattern bytes.
  void make_identities(uint8_t* image, int length) {
    int at = MANIFEST_HEADER_SIZE;
    auto skip_text = [&]() {
      while (at < length && image[at]) at++;
      at++;
    };
    skip_text();
    if (at + 2 > length) return;
    int count = (int16_t)load_u16(image + at);
    at += 2;
    for (int i = 0; i < count && at + IDENTITY_SIZE < length; i++) {
      uint8_t* identity = image + at;
      at += IDENTITY_SIZE;
      int name_at = at;
      skip_text();
      if (at > length) return;
      int64_t size = (int64_t)load_u32(identity) | ((int64_t)load_u32(identity + 4) << 32);
      if (size < 1 || size > MAX_FIXED_FILE || fixed_bytes + size > MAX_FIXED_BYTES) continue;
      std::string name((const char*)image + name_at);
      Bytes content = pattern(size, name);
      std::string scratch = fuzz_folder().at("identity");
      if (!fuzz_folder().write("identity", content.data(), content.size())) continue;
      if (file_identity_paced(scratch.c_str(), identity, 0) < 0) continue;
      fixed_bytes += size;
      files[std::string((const char*)identity, IDENTITY_SIZE)] = content;
    }
  }

  // DataBlock: u32 transfer id | u32 offset | u16 d | d bytes. For a file the harness made,
  // the block carries up to UNITS_PER_BLOCK of the units the last BlockRequest lacked.
  void fix_data_block(const Seen& seen, Bytes* body) {
    Bytes& b = *body;
    const Bytes& p = seen.m.plain;
    if (!(seen.m.header.kind == KIND_BLOCKS && seen.m.header.type == TYPE_BLOCK_REQUEST && p.size() >= 30))
      return;
    uint32_t tid = get32(p, 16), window = get32(p, 24);
    uint16_t n = load_u16(p.data() + 28);
    put32(b, 0, tid);
    auto t = transfers.find(tid);
    if (t == transfers.end() || !files.count(t->second)) return;
    const Bytes& file = files[t->second];
    uint64_t unit = 0;
    bool found = false;
    for (uint32_t i = 0; i < n && 30 + i < p.size() && !found; i++)
      for (int bit = 0; bit < 8 && !found; bit++)
        if (!(p[30 + i] & (1 << bit))) unit = (uint64_t)window / 256 + 8 * i + bit, found = true;
    if (!found || unit * 256 >= file.size()) return;
    size_t offset = (size_t)unit * 256;
    size_t d = std::min((size_t)(1 + b[4] % UNITS_PER_BLOCK) * 256, file.size() - offset);
    b.resize(10 + d);
    put32(b, 4, (uint32_t)offset);
    put16(b, 8, (uint16_t)d);
    memcpy(b.data() + 10, file.data() + offset, d);
  }

  // Whether committing the files of this image can fail to open one of them, which ends
  // the process with a message (the one failure the harness cannot let happen): a name
  // whose folder is a file, on disk or another name of the same manifest, or a name with a
  // part longer than the kernel takes (a byte that is no GBK character becomes three bytes
  // of UTF-8, so 127 of them make 381).
  bool survivable(const uint8_t* image, int length) {
    ManifestImage mi;
    if (manifest_image_read(image, length, &mi) < 0) return true;  // refused: nothing is written
    std::vector<std::u16string> names{u"resources.dat"};
    for (int i = 0; i < mi.count; i++) {
      std::string name = mi.records[i].name;
      names.push_back(wide_name(name));
      if (i == 0) names.push_back(wide_name(name + ".n.exe"));
    }
    manifest_image_free(&mi);
    for (const std::u16string& name : names) {
      std::string kernel = kernel_name(name);
      for (size_t start = 0, end; start <= kernel.size(); start = end + 1) {
        end = kernel.find('/', start);
        if (end == std::string::npos) end = kernel.size();
        if (end - start > NAME_MAX) return false;
      }
      for (size_t cut = 0; cut < name.size(); cut++) {
        if (name[cut] != u'\\' && name[cut] != u'/') continue;
        std::u16string folder = name.substr(0, cut);
        for (const std::u16string& other : names)
          if (other == folder) return false;
        std::error_code ignored;
        std::filesystem::path on_disk(data_dir + "/" + kernel_name(folder));
        if (std::filesystem::exists(on_disk, ignored) && !std::filesystem::is_directory(on_disk, ignored))
          return false;
      }
    }
    return true;
  }

  static std::u16string wide_name(const std::string& acp) {
    wchar16 wide[512];
    os_acp_to_text16(wide, 512, acp.c_str());
    std::u16string w((const char16_t*)wide);
    for (auto& c : w)
      if (c == u'/') c = u'\\';
    return w;
  }

  static std::string kernel_name(const std::u16string& wide) {
    char utf8[2048];
    text16_to_utf8(utf8, sizeof utf8, (const wchar16*)wide.c_str());
    std::string s = utf8;
    for (auto& c : s)
      if (c == '\\') c = '/';
    return s;
  }
};

std::vector<Record> read_records(const uint8_t* data, size_t size) {
  std::vector<Record> records;
  size_t at = 0;
  while (size - at >= 5) {
    Record r;
    r.message = data[at];
    r.fixes = data[at + 1];
    r.timing = data[at + 2];
    size_t n = (size_t)data[at + 3] | ((size_t)data[at + 4] << 8);
    at += 5;
    if (n > size - at) n = size - at;
    r.body.assign(data + at, data + at + n);
    at += n;
    records.push_back(std::move(r));
  }
  return records;
}

// The profile before the worker starts: optionally an installed release of one file.
void make_profile(const FuzzFolder& folder, uint8_t scenario) {
  std::string data = "zelk/";
  std::error_code ignored;
  std::filesystem::create_directories(folder.at("zelk"), ignored);
  if (!(scenario & 1)) return;
  Bytes file = pattern(3000, "film.bin");
  folder.write(data + "film.bin", file.data(), file.size());
  ManifestRecord record;
  memset(&record, 0, sizeof record);
  strcpy(record.name, "film.bin");
  file_identity_paced(folder.at(data + "film.bin").c_str(), record.identity, 0);
  uint8_t image[MANIFEST_FILE_LIMIT];
  int n = manifest_image_build(image, sizeof image, nullptr, "installed", &record, 1);
  if (n > 0) folder.write(data + "resources.dat", image, (size_t)n);
  if (scenario & 4) folder.write(data + "film.bin", file.data(), file.size() - 1);
  if (scenario & 2) {
    UpgradeStamp stamp, sealed;
    memset(&stamp, 0, sizeof stamp);
    stamp_seal(&stamp, zelk_settings::STAMP_KEY, WALL_SECONDS - 3600, &sealed);
    folder.write(data + "upgrade.dat", sealed.bytes, STAMP_SIZE);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const FuzzFolder& folder = fuzz_folder();
  folder.empty();
  uint8_t scenario = data[0];
  make_profile(folder, scenario);
  os_setenv("USERPROFILE", folder.path.c_str());
  launcher_state_reset();

  VirtualClock clock((scenario & 8) ? 0xFFFFF000u : 1000u, WALL_SECONDS);
  FakeNet net(&clock);
  Conversation talk;
  talk.data_dir = folder.at("zelk");
  talk.records = read_records(data + 1, size - 1);
  talk.entry_address = FakeNet::ip(zelk_settings::ENTRY_HOST);
  if (talk.entry_address == 0xFFFFFFFFu) {
    talk.entry_address = FakeNet::ip("10.0.0.1");
    net.add_host(zelk_settings::ENTRY_HOST, talk.entry_address);
  }
  talk.update_address = FakeNet::ip("10.0.1.1");
  auto handler = [&talk](FakeNet& n, const Datagram& d) { talk.on_datagram(n, d); };
  net.add_peer(talk.entry_address, zelk_settings::ENTRY_PORT, handler);
  net.add_peer(talk.update_address, UPDATE_PORT, handler);

  worker_random_seed(1);
  // A failed cycle is followed by a fresh one, as the worker thread does, while records are
  // left and the last cycle used some.
  for (int cycle = 0; cycle < MAX_CYCLES; cycle++) {
    size_t before = talk.next;
    int result = update_cycle();
    if (result == 0) worker_teardown();
    if (result != -1 || talk.next == before || talk.next >= talk.records.size()) break;
  }
  return 0;
}
