// The block download: request windows, DataBlock and TransferEnd checks, progress codes,
// and whole downloads from the scripted update server, resumed after a silence.
#include "block_download.h"
#include <gtest/gtest.h>
#include <cstring>
#include "block_inbox.h"
#include "manifest.h"
#include "message.h"
#include "status_board.h"
#include "update_fixture.h"
#include "update_pass.h"
#include "update_worker.h"
#include <zelk_settings.h>

namespace {

class BlockDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    net.add_host(zelk_settings::ENTRY_HOST, entry_ip());
    ASSERT_EQ(0, worker_setup());
    session_init(&s);
    session_attach(&s, &update_context.socket, &update_context.client_id);
    s.peer_id = 7;
    s.endpoint = ServerEndpoint{1, FakeNet::ip("10.0.1.9"), FakeNet::port(9000)};
  }
  void TearDown() override {
    session_release(&s);
    worker_teardown();
  }
  // Puts a transfer of `size` bytes into the slot, as download_entry does.
  BlockBuffer* start(int32_t size, uint32_t tid = 40) {
    BlockBuffer* b = block_buffer_acquire(block_buffer_create(size));
    s.transfer.transfer_id = tid;
    s.transfer.buffer = block_buffer_acquire(b);
    s.transfer.deadline = clock.now() + 30000;
    s.transfer.next_progress = clock.now() + 100;
    owned = b;
    return b;
  }
  Bytes data_block(uint32_t tid, uint32_t offset, uint16_t d, int extra = 0) {
    Bytes body;
    for (uint32_t v : {tid, offset})
      for (int i = 0; i < 4; i++) body.push_back((uint8_t)(v >> (8 * i)));
    body.push_back((uint8_t)d);
    body.push_back((uint8_t)(d >> 8));
    body.insert(body.end(), (size_t)(d + extra), 0x5A);
    return make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, body);
  }
  // The last BlockRequest sent, opened.
  Bytes last_request() {
    for (auto it = net.sent.rbegin(); it != net.sent.rend(); ++it) {
      PeerMessage m = open_client_datagram(*it, &s.key);
      if (!m.plain.empty() && m.header.kind == KIND_BLOCKS && m.header.type == TYPE_BLOCK_REQUEST)
        return m.plain;
    }
    return {};
  }
  VirtualClock clock{0};
  FakeNet net{&clock};
  TempProfile profile;
  Session s;
  BlockBuffer* owned = nullptr;
};

} // namespace

TEST_F(BlockDownload, RequestWindows) {
  struct Case {
    int32_t size;
    int32_t complete;
    uint32_t offset;
    uint16_t n;
  } cases[] = {
      {1000, 0, 0, 1},
      {1000, 1, 1000, 0},  // everything there: offset = size, no bitmap
      {3 * 1024 * 1024, 0, 0, 256},
      {3 * 1024 * 1024, 100, 204800, 256},
      {3 * 1024 * 1024, 1500, 1500 * 2048, 36},
  };
  for (auto& c : cases) {
    BlockBuffer* b = start(c.size);
    b->complete_blocks = c.complete;
    for (int i = 0; i < c.complete; i++) b->bitmap[i] = 0xFF;
    if (c.complete < (c.size + 2047) / 2048) b->bitmap[c.complete] = 0x21;
    send_block_request(&s, &s.transfer);
    Bytes m = last_request();
    ASSERT_EQ(30u + c.n, m.size()) << c.size << "/" << c.complete;
    EXPECT_EQ(FLAG_SEALED, header_flags(m.data()));
    EXPECT_EQ(0, header_seq(m.data()));
    EXPECT_EQ(7u, header_receiver(m.data()));
    EXPECT_EQ(40u, load_u32(m.data() + 16));
    EXPECT_EQ(c.offset, load_u32(m.data() + 24));
    EXPECT_EQ(c.n, load_u16(m.data() + 28));
    if (c.n) {
      EXPECT_EQ(0x21, m[30]);
    }
    EXPECT_EQ(clock.now() + 200, s.transfer.next_request);
    reset_slot(&s.transfer);
    block_buffer_release(owned);
  }
}

TEST_F(BlockDownload, DataBlockChecks) {
  BlockBuffer* b = start(10000);
  b->complete_blocks = 1;
  b->bitmap[0] = 0xFF;
  struct Case {
    const char* what;
    Bytes m;
    int code;
  } cases[] = {
      {"too short", Bytes(25, 0), -119},
      {"transfer id 0", data_block(0, 4096, 10), -1},
      {"another transfer", data_block(41, 4096, 10), -139},
      {"past the end", data_block(40, 9000, 1001), -159},
      {"no data", data_block(40, 4096, 0), -159},
      {"offset wraps", data_block(40, 0xFFFFFF00u, 512), -159},
      {"inside the complete prefix", data_block(40, 256, 10), -163},
      {"length not 26 + d", data_block(40, 4096, 10, 1), -166},
  };
  // Handlers get opened messages, so plain ones serve here.
  for (auto& c : cases) EXPECT_EQ(c.code, on_data_block(&s, c.m.data(), (int)c.m.size())) << c.what;
  EXPECT_EQ(0xFF, b->bitmap[0]);
  for (int i = 1; i < (int)bitmap_bytes_for_units(units_for_size(10000)); i++) EXPECT_EQ(0, b->bitmap[i]) << i;
  reset_slot(&s.transfer);
  block_buffer_release(owned);
}

TEST_F(BlockDownload, UnitsRepeatsAndTheDeadline) {
  BlockBuffer* b = start(10000);
  Bytes m = data_block(40, 4096, 2000);
  ASSERT_EQ(0, on_data_block(&s, m.data(), (int)m.size()));
  EXPECT_EQ(0xFF, b->bitmap[2]);  // units 16 to 23
  EXPECT_EQ(0, b->bitmap[1]);
  EXPECT_EQ(0, b->bitmap[3]);
  EXPECT_EQ(0x5A, b->data[4096]);
  clock.advance(20000);
  Bytes repeat = data_block(40, 4096, 2000);
  repeat[26 + 5] = 0x11;  // different bytes: dropped all the same
  ASSERT_EQ(0, on_data_block(&s, repeat.data(), (int)repeat.size()));
  EXPECT_EQ(0x5A, b->data[4096 + 5]);
  EXPECT_EQ(clock.now() + 30000, s.transfer.deadline);  // still extended
  reset_slot(&s.transfer);
  block_buffer_release(owned);
}

TEST_F(BlockDownload, TransferEndOnlyWhenComplete) {
  BlockBuffer* b = start(1000);
  Bytes end = make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_TRANSFER_END, 0, 7, 0, {40, 0, 0, 0});
  EXPECT_EQ(-256, on_transfer_end(&s, end.data(), (int)end.size()));
  Bytes other = make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_TRANSFER_END, 0, 7, 0, {41, 0, 0, 0});
  EXPECT_EQ(-245, on_transfer_end(&s, other.data(), (int)other.size()));
  EXPECT_EQ(-1, on_transfer_end(&s, end.data(), 21));
  Bytes m = data_block(40, 0, 1000);
  ASSERT_EQ(0, on_data_block(&s, m.data(), (int)m.size()));
  EXPECT_EQ(0x0F, b->bitmap[0]);  // four units: complete
  Bytes req = last_request();      // the all-received request went out at once
  ASSERT_EQ(30u, req.size());
  EXPECT_EQ(1000u, load_u32(req.data() + 24));
  EXPECT_EQ(0, on_transfer_end(&s, end.data(), (int)end.size()));
  EXPECT_EQ(0u, s.transfer.transfer_id);
  EXPECT_EQ(1, b->refs);  // the slot's reference is gone, the owner's stays
  block_buffer_release(owned);
}

namespace {
class DownloadFromServer : public BlockDownload {
 protected:
  void connect(FakeUpdateServer& server, uint32_t id) {
    update_context.session.key = server.session_key;
    update_context.session.peer_id = FakeUpdateServer::LOGIN_ID;
    update_context.session.endpoint = ServerEndpoint{1, entry_ip(), FakeNet::port(entry_port())};
    update_context.client_id = FakeUpdateServer::CLIENT_ID;
    ASSERT_EQ(0, connect_update_server(&s, id));
  }
};
} // namespace

TEST_F(DownloadFromServer, FetchesAndCommitsAndResumesOnTheNextServer) {
  FakeUpdateServer server(net, entry_ip());
  Bytes big = pattern_bytes(300000, 9);
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {"films\\big.bin", big}});
  server.publish(r, {7, 8});
  profile.write("resources.dat", r.image);
  ASSERT_EQ(1, check_local_files());
  ManifestEntry* entry = &update_context.manifest_entries[1];

  // Server 7 falls silent after 40 blocks: 30 s later the download fails, data kept.
  server.silent_after[7] = 40;
  connect(server, 7);
  uint32_t begin = clock.now();
  EXPECT_EQ(-1, download_entry(&s, entry, transfer_callback));
  EXPECT_EQ(ENTRY_FAILED, entry->status);
  ASSERT_NE(nullptr, entry->buffer);
  int32_t kept = entry->buffer->complete_blocks;
  EXPECT_GT(kept, 0);
  EXPECT_GE(clock.now() - begin, 30000u);
  session_release(&s);

  session_init(&s);
  connect(server, 8);
  EXPECT_EQ(0, download_entry(&s, entry, transfer_callback));
  EXPECT_EQ(ENTRY_DONE, entry->status);
  EXPECT_EQ(nullptr, entry->buffer);
  EXPECT_EQ(big, profile.read("films/big.bin"));  // its folder was made first
  // The first request to server 8 started where server 7 stopped.
  for (auto& d : net.sent) {
    if (d.to_address != FakeNet::ip("10.0.1.9")) continue;  // id 8 -> 10.0.1.9
    PeerMessage m = open_client_datagram(d, &s.key);
    if (m.plain.empty() || m.header.kind != KIND_BLOCKS) continue;
    EXPECT_EQ((uint32_t)kept * 2048, load_u32(m.plain.data() + 24));
    break;
  }
}

TEST_F(DownloadFromServer, AnUnknownIdentityGetsNoTransfer) {
  FakeUpdateServer server(net, entry_ip());
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {"a", pattern_bytes(50000, 2)}});
  server.publish(r, {7});
  profile.write("resources.dat", r.image);
  ASSERT_EQ(1, check_local_files());
  connect(server, 7);
  // An identity the server does not know: transfer id 0.
  ManifestEntry unknown = update_context.manifest_entries[1];
  unknown.identity[9] ^= 1;
  unknown.buffer = nullptr;
  EXPECT_EQ(-1, download_entry(&s, &unknown, transfer_callback));
  EXPECT_EQ(ENTRY_FAILED, unknown.status);
  EXPECT_EQ(nullptr, unknown.buffer);
}

TEST(DownloadProgress, PercentOfTheCompletePrefixWithoutOverflow) {
  EXPECT_EQ(50, download_progress_code(25600, 100 * 1024 * 1024));
  EXPECT_EQ(0, download_progress_code(0, 1000));
  EXPECT_EQ(99, download_progress_code(1, 1000));  // a complete small file shows 99, not 204
  EXPECT_EQ(99, download_progress_code(1048575, 0x7FFFFFFF));
}

TEST_F(DownloadFromServer, ACompleteBufferIsReportedAtOnceAndCommitted) {
  FakeUpdateServer server(net, entry_ip());
  Bytes content = pattern_bytes(5000, 4);
  Release r = make_release({{"zelk.exe", pattern_bytes(10, 1)}, {"a.bin", content}});
  server.publish(r, {7});
  profile.write("resources.dat", r.image);
  ASSERT_EQ(1, check_local_files());
  // Received in full by an earlier attempt whose file could not be written.
  ManifestEntry* entry = &update_context.manifest_entries[1];
  entry->buffer = block_buffer_acquire(block_buffer_create(5000));
  memcpy(entry->buffer->data, content.data(), content.size());
  for (int u = 0; u < units_for_size(5000); u++) bitmap_set(entry->buffer->bitmap, u);
  bitmap_advance(entry->buffer->bitmap, units_for_size(5000), &entry->buffer->complete_blocks);
  connect(server, 7);
  size_t before = net.sent.size();
  ASSERT_EQ(0, download_entry(&s, entry, transfer_callback));
  EXPECT_EQ(content, profile.read("a.bin"));
  uint32_t asked_at = 0;
  std::vector<Bytes> requests;
  std::vector<uint32_t> request_times;
  for (size_t i = before; i < net.sent.size(); i++) {
    PeerMessage m = open_client_datagram(net.sent[i], &s.key);
    if (m.plain.empty()) continue;
    if (m.header.kind == KIND_VERSION && m.header.type == TYPE_FILE_REQUEST) asked_at = net.sent[i].sent_at;
    if (m.header.kind == KIND_BLOCKS && m.header.type == TYPE_BLOCK_REQUEST) {
      requests.push_back(m.plain);
      request_times.push_back(net.sent[i].sent_at);
    }
  }
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(30u, requests[0].size());
  EXPECT_EQ(5000u, load_u32(requests[0].data() + 24));
  EXPECT_EQ(asked_at + 500, request_times[0]);
  EXPECT_EQ(1u, server.file_requests.size());
}

// One receive batch, opened together: every datagram keeps its place, those the download
// would have dropped unopened (too short, another sender, not sealed, too long for the
// receive buffer) and those that do not open are marked dropped, and the rest open under
// the session's key to exactly what open_message gives.
TEST_F(BlockDownload, AReceiveBatchOpensAsOneDatagramAtATime) {
  for (auto& b : s.key.bytes) b = (uint8_t)(&b - s.key.bytes + 3);
  const SessionKey other{{9, 9, 9}};
  Bytes body(40, 0x33);
  struct Case {
    const char* what;
    Bytes datagram;
    bool opens;
  } cases[] = {
      {"good", make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, body, &s.key), true},
      {"too short", Bytes(15, 1), false},
      {"another sender", make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 8, 0, body, &s.key), false},
      {"not sealed", make_server_message(0, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, body), false},
      {"another key", make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, body, &other), false},
      {"good, longer", make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, Bytes(1792, 7), &s.key), true},
      {"longer than the receive buffer", make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, Bytes(2100, 7), &s.key), false},
      {"good, last", make_server_message(FLAG_SEALED, KIND_CONTROL, TYPE_DATA_BLOCK, 0, 7, 0, body, &s.key), true},
  };
  cases[4].datagram[5] = cases[0].datagram[5];  // same header fields, other key
  ASSERT_FALSE(net.binds.empty());
  for (auto& c : cases)
    net.send_to_client(FakeNet::ip("10.0.1.9"), 9000, net.local_address, net.binds.back(), c.datagram);
  static BlockInbox inbox;
  ASSERT_GT(wait_readable(update_context.socket, 10), 0);
  ASSERT_EQ((int)(sizeof cases / sizeof cases[0]), inbox_fill(&inbox, update_context.socket, &s));
  for (auto& c : cases) {
    uint8_t* message = nullptr;
    int length = -1;
    ServerEndpoint from{};
    ASSERT_TRUE(inbox_take(&inbox, &message, &length, &from)) << c.what;
    Bytes single = c.datagram;
    const int want = c.opens ? open_message(single.data(), (int)single.size(), &s.key) : 0;
    EXPECT_EQ(want, length) << c.what;
    if (c.opens) {
      EXPECT_GT(length, 0) << c.what;
      EXPECT_EQ(0, memcmp(single.data(), message, (size_t)length)) << c.what;
      EXPECT_EQ(FakeNet::ip("10.0.1.9"), from.address) << c.what;
      EXPECT_EQ(FakeNet::port(9000), from.port) << c.what;
      EXPECT_EQ(1, from.kind);
    }
  }
  uint8_t* message = nullptr;
  int length = 0;
  ServerEndpoint from{};
  EXPECT_FALSE(inbox_take(&inbox, &message, &length, &from));
  // Nothing waiting: an empty batch.
  EXPECT_EQ(0, inbox_fill(&inbox, update_context.socket, &s));
  EXPECT_FALSE(inbox_take(&inbox, &message, &length, &from));
}

namespace {

constexpr int32_t MAX_DATA = 1792;  // seven units a block, as the server sends them
ManifestEntry* finishing_entry = nullptr;

int mark_done_at_the_end(Session*, uint32_t, uint8_t*, int32_t byte_count) {
  if (finishing_entry && byte_count == (int32_t)identity_size(finishing_entry->identity))
    finishing_entry->status = ENTRY_DONE;
  return 0;
}

}  // namespace

// The server's answer to the first BlockRequest arrives as one burst: the whole file, the
// TransferEnd, then a ping and a repeated DataBlock. The download ends at the TransferEnd
// with the rest of the burst already taken from the socket in the same batch; the ping
// still gets its answer, as the next exchange would have given it, and the late block
// changes nothing.
TEST_F(BlockDownload, WhatArrivesAfterTheEndInTheSameBatchGetsTheExchangesTreatment) {
  const uint32_t tid = 44;
  const int32_t size = 3000;
  ManifestEntry entry{};
  for (int i = 0; i < 8; i++) entry.identity[i] = (uint8_t)((int64_t)size >> (8 * i));
  finishing_entry = &entry;
  Bytes content(size);
  for (int32_t i = 0; i < size; i++) content[(size_t)i] = (uint8_t)(i * 7);
  const uint16_t ping_seq = 321;
  net.add_peer(s.endpoint.address, FakeNet::host_port(s.endpoint.port), [&](FakeNet& n, const Datagram& d) {
    PeerMessage m = open_client_datagram(d, &s.key);
    if (m.plain.empty()) return;
    if (m.header.kind == KIND_VERSION && m.header.type == TYPE_FILE_REQUEST) {
      Bytes body(m.plain.begin() + 16, m.plain.begin() + 40);
      for (int i = 0; i < 4; i++) body.push_back((uint8_t)(tid >> (8 * i)));
      n.reply(d, make_server_message(FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_FILE_ANSWER, m.header.seq, 7, 0, body, &s.key));
      return;
    }
    if (m.header.kind != KIND_BLOCKS || m.header.type != TYPE_BLOCK_REQUEST) return;
    for (int32_t at = 0; at < size; at += MAX_DATA) {
      const int32_t len = std::min(MAX_DATA, size - at);
      Bytes body;
      for (uint32_t v : {tid, (uint32_t)at})
        for (int i = 0; i < 4; i++) body.push_back((uint8_t)(v >> (8 * i)));
      body.push_back((uint8_t)len);
      body.push_back((uint8_t)(len >> 8));
      body.insert(body.end(), content.begin() + at, content.begin() + at + len);
      n.reply(d, make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, body, &s.key));
    }
    Bytes end;
    for (int i = 0; i < 4; i++) end.push_back((uint8_t)(tid >> (8 * i)));
    n.reply(d, make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_TRANSFER_END, 0, 7, 0, end, &s.key));
    n.reply(d, make_server_message(FLAG_SEALED, KIND_CONTROL, TYPE_PING, ping_seq, 7, 0, Bytes(12, 0), &s.key));
    Bytes late;
    for (uint32_t v : {tid, 0u})
      for (int i = 0; i < 4; i++) late.push_back((uint8_t)(v >> (8 * i)));
    late.push_back(16);
    late.push_back(0);
    late.insert(late.end(), 16, 0xEE);
    n.reply(d, make_server_message(FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 7, 0, late, &s.key));
  });
  ASSERT_EQ(0, download_entry(&s, &entry, mark_done_at_the_end));
  finishing_entry = nullptr;
  ASSERT_NE(nullptr, entry.buffer);
  EXPECT_EQ(0, memcmp(entry.buffer->data, content.data(), content.size()));
  int answers = 0;
  for (auto& d : net.sent) {
    PeerMessage m = open_client_datagram(d, &s.key);
    if (m.header.kind == KIND_CONTROL && m.header.type == TYPE_PING_ANSWER && m.header.seq == ping_seq) answers++;
  }
  EXPECT_EQ(1, answers);
  block_buffer_release(entry.buffer);
}
