// handle_control on any opened message, and the whole receive path of exchange on any
// datagram (as it arrives, and sealed with the session key so it gets past the envelope).
// Answers must be well-formed sealed messages to the session's endpoint; results are
// -1, 0 or 1; the exchange either accepts a proper reply or waits out its deadline.
#include "fake_net.h"
#include "message.h"
#include "session.h"
#include "virtual_clock.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const SessionKey KEY{{7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
constexpr uint32_t CLIENT = 31;
constexpr uint32_t PEER = 101;

int port_source(void*) { return 4242; }

void check_answers(FakeNet& net, uint32_t server, size_t from) {
  for (size_t i = from; i < net.sent.size(); ++i) {
    const Datagram& d = net.sent[i];
    if (d.to_address != server) abort();
    PeerMessage m = open_client_datagram(d, &KEY);
    if (m.plain.size() < (size_t)HEADER_SIZE || d.bytes.size() > 4064) abort();
    if (m.header.sender_id != CLIENT) abort();
    if (m.header.kind == KIND_CONTROL && m.header.type == TYPE_PING_ANSWER) {
      if (m.plain.size() != (size_t)PING_ANSWER_LENGTH || m.header.flags != FLAG_SEALED) abort();
    } else if (m.header.kind == KIND_CONTROL && m.header.type == TYPE_ECHO) {
      if (m.header.flags != FLAGS_SEALED_REPLY) abort();
    } else if (!(m.header.kind == KIND_VERSION && m.header.type == TYPE_VERSION_REPORT)) {
      abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  VirtualClock clock(0xFFFFF000u);
  FakeNet net(&clock);
  const uint32_t server = FakeNet::ip("10.3.0.1");
  OsSocket socket = open_udp_socket(0, 0, port_source, nullptr);
  uint32_t client_id = CLIENT;
  Session session;
  if (session_init(&session) != 0) abort();
  session_attach(&session, &socket, &client_id);
  session.peer_id = PEER;
  session.key = KEY;
  session.endpoint = make_endpoint(server, 8000);
  rate_meter_add(session.rate_meter, 0, 0);
  rate_meter_add(session.rate_meter, size, size * 977);

  // 1. handle_control directly.
  std::vector<uint8_t> message(data, data + size);
  message.resize(size + 16);
  const int result = handle_control(&session, message.data(), (int)size);
  if (result < -1 || result > 1) abort();
  if (result != 1 && !net.sent.empty()) abort();
  if (result == 1 && net.sent.size() != 1 && size + 64 <= 4096) abort();
  check_answers(net, server, 0);

  // 2. The same bytes arriving during an exchange, in clear and sealed, with the peer id.
  std::vector<uint8_t> as_peer(data, data + size);
  if (as_peer.size() >= (size_t)HEADER_SIZE) set_header_sender(as_peer.data(), PEER);
  std::vector<uint8_t> sealed;
  if (as_peer.size() >= (size_t)HEADER_SIZE && as_peer.size() <= 2000) {
    sealed.resize((size_t)sealed_size((int)as_peer.size()));
    seal_message(as_peer.data(), (int)as_peer.size(), &KEY, sealed.data());
  }
  net.add_peer(server, 8000, [&](FakeNet& n, const Datagram& d) {
    if (d.sent_at != 0xFFFFF000u) return;  // answer the first send only
    n.reply(d, std::vector<uint8_t>(data, data + size), 10);
    if (!sealed.empty()) n.reply(d, sealed, 20);
  });
  const size_t before = net.sent.size();
  uint8_t request[VERSION_REPORT_LENGTH] = {};
  build_header(request, FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, 0, 0, PEER);
  send_request(&session, request, sizeof request);
  uint8_t buffer[2048];
  const int got = exchange(&session, buffer, sizeof buffer);
  if (got == -1) {
    if (clock.now() - 0xFFFFF000u != 15000u) abort();
  } else {
    if (got < HEADER_SIZE || header_seq(buffer) != 0 ||
        (header_flags(buffer) & DIRECTION_MASK) != FLAG_REPLY || session.seq != 1)
      abort();
  }
  check_answers(net, server, before);

  session_release(&session);
  close_udp_socket(socket);
  return 0;
}
