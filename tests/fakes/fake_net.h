// An in-process network behind the socket seam (os_net_install): client sockets, scripted
// peers that answer, stay silent, drop, duplicate, reorder, delay and corrupt datagrams,
// and delivery in virtual time: a wait moves the virtual clock to the next delivery or to
// its timeout, whichever comes first.
#pragma once
#include "envelope.h"
#include "message.h"
#include "os_net.h"
#include "virtual_clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Addresses and ports as the seam carries them: network byte order.
struct Datagram {
  uint32_t from_address;
  uint16_t from_port;
  uint32_t to_address;
  uint16_t to_port;
  std::vector<uint8_t> bytes;
  uint32_t sent_at;  // virtual tick of the send
};

// What happens to one datagram on its way: dropped, delivered `delay_ms` late (a later
// datagram with less delay overtakes it: that is a reordering), followed by `duplicates`
// copies, with one byte XOR-ed with 0x55 at `corrupt_at` (counted modulo the size).
struct Fault {
  bool drop = false;
  int duplicates = 0;
  uint32_t delay_ms = 0;
  int corrupt_at = -1;
};

// The faults of one direction. `rule`, when set, decides; otherwise the entry of `at` for
// the datagram's index in this direction (0 first), otherwise `always`.
struct FaultPlan {
  Fault always;
  std::map<int, Fault> at;
  std::function<Fault(const Datagram&, int index)> rule;
  int count = 0;  // datagrams seen so far in this direction
};

struct FakeNet;
// Called (on the thread that sent, at the virtual time of delivery) for every datagram that
// reaches the peer's address and port. It answers with net.reply / net.send_to_client, or
// stays silent by doing nothing.
using PeerHandler = std::function<void(FakeNet& net, const Datagram& in)>;

struct SocketOptions {
  int reuse, recv_buffer, send_buffer;
};

// Usage (one thread; everything locks, so a worker on its own thread is fine as well):
//   VirtualClock clock;
//   FakeNet net(&clock);                       // installed at once, removed on destruction
//   net.add_host("entry.zelk.example", FakeNet::ip("10.0.0.1"));
//   net.add_peer(FakeNet::ip("10.0.0.1"), 8000, [](FakeNet& n, const Datagram& d) {
//     n.reply(d, some_bytes, 20);              // answer 20 ms later
//   });
//   net.to_client.at[0].drop = true;           // lose the first answer
struct FakeNet {
  explicit FakeNet(VirtualClock* clock, bool install_now = true);
  ~FakeNet();
  FakeNet(const FakeNet&) = delete;
  FakeNet& operator=(const FakeNet&) = delete;
  void install();
  void uninstall();

  // "10.0.0.1" in network order (all-ones when it is not four decimal parts); a port in
  // host order as the seam carries it.
  static uint32_t ip(const char* dotted);
  static uint16_t port(uint16_t host_port);
  static uint16_t host_port(uint16_t network_port);

  // Peers are addressed by network-order address and host-order port.
  void add_peer(uint32_t address, uint16_t port, PeerHandler handler);
  void remove_peer(uint32_t address, uint16_t port);
  // Several calls for one name give several addresses, the first first.
  void add_host(const std::string& name, uint32_t address);

  // A datagram from anywhere to a client socket (ports in host order), delivered after
  // `delay_ms` plus whatever `to_client` adds.
  void send_to_client(uint32_t from_address, uint16_t from_port, uint32_t to_address,
                      uint16_t to_port, std::vector<uint8_t> bytes, uint32_t delay_ms = 0);
  // Back to where `in` came from, from where it went.
  void reply(const Datagram& in, std::vector<uint8_t> bytes, uint32_t delay_ms = 0);
  // The same, but from another address and port (host order) of the peer's choice.
  void reply_from(const Datagram& in, uint32_t from_address, uint16_t from_port,
                  std::vector<uint8_t> bytes, uint32_t delay_ms = 0);

  // Copies, taken under the lock, for tests whose worker runs on another thread.
  std::vector<Datagram> sent_datagrams() const;
  std::vector<uint16_t> bind_attempts() const;  // host order
  int open_sockets() const;
  int lookups() const;
  // Datagrams waiting (delivered or still on their way) for client sockets.
  int in_flight() const;

  // Something that runs as virtual time passes (a server's pacing, say): `tick` every
  // `period_ms`, the first time `period_ms` from now, on the thread that moves time.
  void add_ticker(uint32_t period_ms, std::function<void(FakeNet& net, uint32_t now)> tick);
  // The process that owns the client sockets does not run from tick `from` until `until`:
  // it reads and sends nothing, and a wait that meets the stall returns only after it.
  // Datagrams keep arriving meanwhile, up to receive_buffer_bytes.
  void stall_client(uint32_t from, uint32_t until);

  // Knobs, set before the code under test runs.
  int start_result = 0;          // what winsock_start sees
  int fail_sockets = 0;          // the next N socket creations fail
  int fail_binds = 0;            // the next N binds fail
  std::set<uint16_t> taken;      // host-order ports that never bind
  uint32_t local_address;        // the source address of a socket bound to any address
  FaultPlan to_client;           // datagrams peers send to client sockets
  FaultPlan to_peer;             // datagrams client sockets send to peers
  // A client socket holds at most this many bytes of datagrams not yet read (0: no limit);
  // the rest is dropped, as a full socket buffer drops.
  size_t receive_buffer_bytes = 0;
  int dropped_full = 0;

  // What happened, for assertions (read them directly from the test's own thread, or
  // through the copies above when another thread is still running).
  std::vector<Datagram> sent;            // every datagram a client socket sent
  std::vector<uint16_t> binds;           // every bind's port, host order
  std::vector<SocketOptions> options;    // every set_options call
  int lookup_count = 0;

  // The seam's entry points.
  int seam_start();
  OsSocket seam_socket();
  int seam_set_options(OsSocket s, int reuse, int recv_buffer, int send_buffer);
  int seam_bind(OsSocket s, uint32_t address, uint16_t port);
  int seam_send_to(OsSocket s, const void* buffer, int length, uint32_t address, uint16_t port);
  int seam_receive_from(OsSocket s, void* buffer, int size, uint32_t* address, uint16_t* port);
  int seam_wait_readable(OsSocket s, uint32_t ms);
  int seam_close(OsSocket s);
  uint32_t seam_parse_dotted(const char* text);
  int seam_lookup(const char* name, uint32_t* address);

 private:
  struct FakeSocket {
    bool bound = false;
    uint32_t address = 0;
    uint16_t port = 0;  // network order
    std::vector<Datagram> inbox;
    size_t inbox_bytes = 0;
  };
  struct Ticker {
    uint32_t next, period;
    std::function<void(FakeNet&, uint32_t)> tick;
  };
  struct Event {
    uint32_t at;
    uint64_t order;
    Datagram datagram;
    bool to_peer;
  };

  void schedule(Datagram d, uint32_t delay_ms, FaultPlan* plan, bool to_peer);
  void deliver_due();
  bool earliest_event(uint32_t* at) const;
  bool stalled(uint32_t now) const;
  FakeSocket* socket_at(uint32_t address, uint16_t port);
  FakeSocket* find(OsSocket s);

  VirtualClock* clock_;
  mutable std::recursive_mutex lock_;
  std::map<OsSocket, FakeSocket> sockets_;
  OsSocket next_socket_ = 100;
  uint16_t next_ephemeral_ = 40000;
  std::map<std::pair<uint32_t, uint16_t>, PeerHandler> peers_;  // (address, network port)
  std::map<std::string, std::vector<uint32_t>> hosts_;
  // In delivery order: (virtual time in a 64-bit count that does not wrap, order of sending).
  std::map<std::pair<uint64_t, uint64_t>, Event> events_;
  uint64_t event_order_ = 0;
  uint64_t now64_ = 0;
  uint32_t now32_ = 0;
  bool have_now_ = false;
  uint64_t time64();             // the clock's tick, counted on without wrapping
  uint64_t time64_of(uint32_t tick);
  std::vector<Ticker> tickers_;
  uint32_t stall_from_ = 0, stall_until_ = 0;
  bool has_stall_ = false;
  bool delivering_ = false;
  OsNet seam_;
  bool installed_ = false;
};

// A client datagram as a server sees it once opened.
struct PeerMessage {
  Datagram datagram;
  std::vector<uint8_t> plain;  // the opened message (or the clear one); empty if unopenable
  MessageHeader header;        // of the plain message; zero when `plain` is empty
};

// Builds a server message: the header, then `body`; sealed with `key` when `flags` has
// FLAG_SEALED (a key must then be given).
std::vector<uint8_t> make_server_message(uint16_t flags, uint16_t kind, uint16_t type,
                                         uint16_t seq, uint32_t sender_id,
                                         uint32_t receiver_id,
                                         const std::vector<uint8_t>& body,
                                         const SessionKey* key = nullptr);
// Opens a datagram that the client sent: sealed ones with `key`, clear ones as they are.
PeerMessage open_client_datagram(const Datagram& d, const SessionKey* key);

// A peer that opens what it receives with its key, keeps a log, and hands each message to
// `on_message`, which answers with answer(). Enough to script a whole server conversation:
//   ScriptedPeer server(net, FakeNet::ip("10.0.0.1"), 8000);
//   server.key = session_key;  server.id = 101;
//   server.on_message = [&](ScriptedPeer& p, const PeerMessage& m) {
//     if (m.header.kind == KIND_VERSION) p.answer(m, FLAGS_SEALED_REPLY, 15, 3, m.header.seq, body);
//   };
struct ScriptedPeer {
  ScriptedPeer(FakeNet& net, uint32_t address, uint16_t port);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Sends a message to the source of `to`: sender_id = id, receiver_id = the client's
  // sender_id, sealed with `key` when `flags` has FLAG_SEALED.
  void answer(const PeerMessage& to, uint16_t flags, uint16_t kind, uint16_t type,
              uint16_t seq, const std::vector<uint8_t>& body, uint32_t delay_ms = 0);
  // Messages received so far (a copy, under the network's lock).
  std::vector<PeerMessage> log() const;

  FakeNet& net;
  uint32_t address;
  uint16_t port;
  uint32_t id = 101;
  SessionKey key{};
  std::function<void(ScriptedPeer& peer, const PeerMessage& message)> on_message;

 private:
  mutable std::mutex log_lock_;
  std::vector<PeerMessage> log_;
};
