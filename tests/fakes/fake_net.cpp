// The in-process network: sockets, peers, faults and delivery in virtual time.
#include "fake_net.h"

#include <algorithm>
#include <cstring>

namespace {

FakeNet* self_of(void* self) { return (FakeNet*)self; }
int s_start(void* self) { return self_of(self)->seam_start(); }
OsSocket s_socket(void* self) { return self_of(self)->seam_socket(); }
int s_options(void* self, OsSocket s, int a, int b, int c) { return self_of(self)->seam_set_options(s, a, b, c); }
int s_bind(void* self, OsSocket s, uint32_t a, uint16_t p) { return self_of(self)->seam_bind(s, a, p); }
int s_send(void* self, OsSocket s, const void* b, int n, uint32_t a, uint16_t p) {
  return self_of(self)->seam_send_to(s, b, n, a, p);
}
int s_receive(void* self, OsSocket s, void* b, int n, uint32_t* a, uint16_t* p) {
  return self_of(self)->seam_receive_from(s, b, n, a, p);
}
int s_wait(void* self, OsSocket s, uint32_t ms) { return self_of(self)->seam_wait_readable(s, ms); }
int s_close(void* self, OsSocket s) { return self_of(self)->seam_close(s); }
uint32_t s_parse(void* self, const char* t) { return self_of(self)->seam_parse_dotted(t); }
int s_lookup(void* self, const char* n, uint32_t* a) { return self_of(self)->seam_lookup(n, a); }

bool due(uint32_t at, uint32_t now) { return (int32_t)(at - now) <= 0; }

Fault fault_for(FaultPlan* plan, const Datagram& d) {
  const int index = plan->count++;
  if (plan->rule) return plan->rule(d, index);
  auto it = plan->at.find(index);
  return it != plan->at.end() ? it->second : plan->always;
}

} // namespace

FakeNet::FakeNet(VirtualClock* clock, bool install_now) : local_address(ip("127.0.0.1")), clock_(clock) {
  seam_ = OsNet{s_start, s_socket, s_options, s_bind,  s_send, s_receive,
                s_wait,  s_close,  s_parse,   s_lookup, this};
  if (install_now) install();
}

FakeNet::~FakeNet() { uninstall(); }

void FakeNet::install() {
  os_net_install(&seam_);
  installed_ = true;
}

void FakeNet::uninstall() {
  if (!installed_) return;
  os_net_install(nullptr);
  installed_ = false;
}

uint32_t FakeNet::ip(const char* dotted) {
  uint8_t parts[4];
  const char* p = dotted;
  for (int i = 0; i < 4; ++i) {
    if (!p || *p < '0' || *p > '9') return 0xFFFFFFFFu;
    int value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + (*p - '0');
      ++p;
      ++digits;
    }
    if (value > 255 || digits > 3) return 0xFFFFFFFFu;
    parts[i] = (uint8_t)value;
    if (i < 3) {
      if (*p != '.') return 0xFFFFFFFFu;
      ++p;
    }
  }
  if (*p != '\0') return 0xFFFFFFFFu;
  uint32_t address;
  memcpy(&address, parts, 4);
  return address;
}

uint16_t FakeNet::port(uint16_t host) {
  const uint8_t bytes[2] = {(uint8_t)(host >> 8), (uint8_t)host};
  uint16_t value;
  memcpy(&value, bytes, 2);
  return value;
}

uint16_t FakeNet::host_port(uint16_t network) {
  uint8_t bytes[2];
  memcpy(bytes, &network, 2);
  return (uint16_t)((bytes[0] << 8) | bytes[1]);
}

void FakeNet::add_peer(uint32_t address, uint16_t host, PeerHandler handler) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  peers_[{address, port(host)}] = std::move(handler);
}

void FakeNet::remove_peer(uint32_t address, uint16_t host) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  peers_.erase({address, port(host)});
}

void FakeNet::add_host(const std::string& name, uint32_t address) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  hosts_[name].push_back(address);
}

void FakeNet::schedule(Datagram d, uint32_t delay_ms, FaultPlan* plan, bool to_peer) {
  Fault f = fault_for(plan, d);
  if (f.drop) return;
  if (f.corrupt_at >= 0 && !d.bytes.empty()) d.bytes[(size_t)f.corrupt_at % d.bytes.size()] ^= 0x55;
  const uint32_t at = clock_->now() + delay_ms + f.delay_ms;
  const uint64_t at64 = time64_of(at);
  for (int copy = 0; copy <= f.duplicates; ++copy) {
    uint64_t order = event_order_++;
    events_.emplace(std::make_pair(at64, order), Event{at, order, d, to_peer});
  }
}

void FakeNet::send_to_client(uint32_t from_address, uint16_t from_port, uint32_t to_address,
                             uint16_t to_port, std::vector<uint8_t> bytes, uint32_t delay_ms) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Datagram d{from_address, port(from_port), to_address, port(to_port), std::move(bytes), clock_->now()};
  schedule(std::move(d), delay_ms, &to_client, false);
  deliver_due();
}

void FakeNet::reply(const Datagram& in, std::vector<uint8_t> bytes, uint32_t delay_ms) {
  reply_from(in, in.to_address, host_port(in.to_port), std::move(bytes), delay_ms);
}

void FakeNet::reply_from(const Datagram& in, uint32_t from_address, uint16_t from_port,
                         std::vector<uint8_t> bytes, uint32_t delay_ms) {
  send_to_client(from_address, from_port, in.from_address, host_port(in.from_port),
                 std::move(bytes), delay_ms);
}

FakeNet::FakeSocket* FakeNet::socket_at(uint32_t address, uint16_t net_port) {
  for (auto& entry : sockets_) {
    FakeSocket& s = entry.second;
    if (!s.bound || s.port != net_port) continue;
    if (s.address == address || s.address == 0 || (address == local_address && s.address == 0)) return &s;
  }
  return nullptr;
}

FakeNet::FakeSocket* FakeNet::find(OsSocket s) {
  auto it = sockets_.find(s);
  return it == sockets_.end() ? nullptr : &it->second;
}

// Hands every event that is due to its socket or peer, oldest first, and runs the tickers
// that are due in their turn. Peers and tickers may send; what they schedule is delivered
// in the same pass when it is due.
uint64_t FakeNet::time64() {
  const uint32_t n = clock_->now();
  if (!have_now_) {
    have_now_ = true;
    now32_ = n;
    now64_ = (uint64_t)1 << 32;  // room below for ticks a little in the past
  }
  now64_ += (uint32_t)(n - now32_);
  now32_ = n;
  return now64_;
}

uint64_t FakeNet::time64_of(uint32_t tick) {
  const uint64_t now = time64();
  return now + (int64_t)(int32_t)(tick - now32_);
}

void FakeNet::deliver_due() {
  if (delivering_) return;
  delivering_ = true;
  for (;;) {
    const uint32_t now = clock_->now();
    const uint64_t now64 = time64();
    auto next = events_.end();
    if (!events_.empty() && events_.begin()->first.first <= now64) next = events_.begin();
    Ticker* ticker = nullptr;
    for (Ticker& t : tickers_) {
      if (due(t.next, now) && (!ticker || (int32_t)(t.next - ticker->next) < 0)) ticker = &t;
    }
    if (ticker && (next == events_.end() || (int32_t)(ticker->next - next->second.at) < 0)) {
      uint32_t at = ticker->next;
      ticker->next += ticker->period;
      auto tick = ticker->tick;  // the ticker may add others
      tick(*this, at);
      continue;
    }
    if (next == events_.end()) break;
    Event e = std::move(next->second);
    events_.erase(next);
    if (e.to_peer) {
      auto peer = peers_.find({e.datagram.to_address, e.datagram.to_port});
      if (peer != peers_.end()) {
        PeerHandler handler = peer->second;  // the handler may remove its own peer
        handler(*this, e.datagram);
      }
    } else if (FakeSocket* s = socket_at(e.datagram.to_address, e.datagram.to_port)) {
      if (receive_buffer_bytes > 0 && s->inbox_bytes + e.datagram.bytes.size() > receive_buffer_bytes) {
        ++dropped_full;
        continue;
      }
      s->inbox_bytes += e.datagram.bytes.size();
      s->inbox.push_back(std::move(e.datagram));
    }
  }
  delivering_ = false;
}

bool FakeNet::earliest_event(uint32_t* at) const {
  bool any = false;
  const uint32_t now = clock_->now();
  if (!events_.empty()) {
    *at = events_.begin()->second.at;
    any = true;
  }
  for (const Ticker& t : tickers_) {
    if (!any || (int32_t)((t.next - now) - (*at - now)) < 0) *at = t.next;
    any = true;
  }
  return any;
}

bool FakeNet::stalled(uint32_t now) const {
  return has_stall_ && (int32_t)(now - stall_from_) >= 0 && (int32_t)(now - stall_until_) < 0;
}

void FakeNet::add_ticker(uint32_t period_ms, std::function<void(FakeNet&, uint32_t)> tick) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  tickers_.push_back(Ticker{clock_->now() + period_ms, period_ms, std::move(tick)});
}

void FakeNet::stall_client(uint32_t from, uint32_t until) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  stall_from_ = from;
  stall_until_ = until;
  has_stall_ = true;
}

std::vector<Datagram> FakeNet::sent_datagrams() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return sent;
}

std::vector<uint16_t> FakeNet::bind_attempts() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return binds;
}

int FakeNet::open_sockets() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return (int)sockets_.size();
}

int FakeNet::lookups() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return lookup_count;
}

int FakeNet::in_flight() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  int n = 0;
  for (const auto& e : events_) n += e.second.to_peer ? 0 : 1;
  for (const auto& s : sockets_) n += (int)s.second.inbox.size();
  return n;
}

int FakeNet::seam_start() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return start_result;
}

OsSocket FakeNet::seam_socket() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (fail_sockets > 0) {
    --fail_sockets;
    return OS_NO_SOCKET;
  }
  OsSocket s = next_socket_++;
  sockets_[s] = FakeSocket{};
  return s;
}

int FakeNet::seam_set_options(OsSocket s, int reuse, int recv_buffer, int send_buffer) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!find(s)) return -1;
  options.push_back(SocketOptions{reuse, recv_buffer, send_buffer});
  return 0;
}

int FakeNet::seam_bind(OsSocket s, uint32_t address, uint16_t net_port) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  FakeSocket* fs = find(s);
  if (!fs || fs->bound) return -1;
  const uint16_t host = host_port(net_port);
  binds.push_back(host);
  if (fail_binds > 0) {
    --fail_binds;
    return -1;
  }
  if (taken.count(host)) return -1;
  if (net_port != 0 && socket_at(address == 0 ? local_address : address, net_port)) return -1;
  fs->bound = true;
  fs->address = address;
  fs->port = net_port != 0 ? net_port : port(next_ephemeral_++);
  return 0;
}

int FakeNet::seam_send_to(OsSocket s, const void* buffer, int length, uint32_t address,
                          uint16_t net_port) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  FakeSocket* fs = find(s);
  if (!fs || length < 0 || length > 65507) return -1;
  if (!fs->bound) {  // like the system: the first send binds an ephemeral port
    fs->bound = true;
    fs->port = port(next_ephemeral_++);
  }
  const uint8_t* p = (const uint8_t*)buffer;
  Datagram d{fs->address == 0 ? local_address : fs->address, fs->port, address, net_port,
             std::vector<uint8_t>(p, p + length), clock_->now()};
  sent.push_back(d);
  schedule(std::move(d), 0, &to_peer, true);
  deliver_due();
  return length;
}

int FakeNet::seam_receive_from(OsSocket s, void* buffer, int size, uint32_t* address,
                               uint16_t* net_port) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  deliver_due();
  FakeSocket* fs = find(s);
  if (!fs || fs->inbox.empty() || size < 0) return -1;
  Datagram d = std::move(fs->inbox.front());
  fs->inbox.erase(fs->inbox.begin());
  fs->inbox_bytes -= d.bytes.size();
  if ((int)d.bytes.size() > size) return -1;  // the datagram is gone, as on the system
  if (!d.bytes.empty()) memcpy(buffer, d.bytes.data(), d.bytes.size());
  if (address) *address = d.from_address;
  if (net_port) *net_port = d.from_port;
  return (int)d.bytes.size();
}

// Moves the virtual clock to the next delivery within the wait, or to its end.
int FakeNet::seam_wait_readable(OsSocket s, uint32_t ms) {
  if (!clock_->may_advance()) {
    // A passenger thread cannot move time: it looks, waits its turn, and looks again.
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      deliver_due();
      FakeSocket* fs = find(s);
      if (!fs) return -1;
      if (!fs->inbox.empty()) return 1;
    }
    clock_->sleep(ms);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    deliver_due();
    FakeSocket* fs = find(s);
    return fs && !fs->inbox.empty() ? 1 : 0;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  deliver_due();
  if (!find(s)) return -1;
  uint32_t end = clock_->now() + ms;
  for (;;) {
    if (stalled(clock_->now())) {
      // The process is frozen: time runs on to the stall's end, datagrams pile up.
      if ((int32_t)(stall_until_ - end) > 0) end = stall_until_;
      uint32_t at = 0;
      if (earliest_event(&at) && (int32_t)(at - stall_until_) < 0) {
        clock_->advance_to(at);
      } else {
        clock_->advance_to(stall_until_);
      }
      deliver_due();
      continue;
    }
    if (!find(s)->inbox.empty()) return 1;
    uint32_t at = 0;
    if (earliest_event(&at) && (int32_t)(at - end) <= 0) {
      clock_->advance_to(at);
      deliver_due();
      continue;
    }
    clock_->advance_to(end);
    deliver_due();
    return find(s)->inbox.empty() ? 0 : 1;
  }
}

int FakeNet::seam_close(OsSocket s) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return sockets_.erase(s) ? 0 : -1;
}

uint32_t FakeNet::seam_parse_dotted(const char* text) { return ip(text); }

int FakeNet::seam_lookup(const char* name, uint32_t* address) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ++lookup_count;
  auto it = hosts_.find(name);
  if (it == hosts_.end() || it->second.empty()) return -1;
  *address = it->second.front();
  return 0;
}

std::vector<uint8_t> make_server_message(uint16_t flags, uint16_t kind, uint16_t type,
                                         uint16_t seq, uint32_t sender_id,
                                         uint32_t receiver_id,
                                         const std::vector<uint8_t>& body,
                                         const SessionKey* key) {
  std::vector<uint8_t> plain(HEADER_SIZE + body.size());
  build_header(plain.data(), flags, kind, type, seq, sender_id, receiver_id);
  if (!body.empty()) memcpy(plain.data() + HEADER_SIZE, body.data(), body.size());
  if (!(flags & FLAG_SEALED) || !key) return plain;
  std::vector<uint8_t> out((size_t)sealed_size((int)plain.size()) + 16);
  const int n = seal_message(plain.data(), (int)plain.size(), key, out.data());
  out.resize((size_t)n);
  return out;
}

PeerMessage open_client_datagram(const Datagram& d, const SessionKey* key) {
  PeerMessage m{d, {}, MessageHeader{}};
  if (d.bytes.size() < (size_t)HEADER_SIZE) return m;
  std::vector<uint8_t> bytes = d.bytes;
  if (header_flags(bytes.data()) & FLAG_SEALED) {
    if (!key) return m;
    const int n = open_message(bytes.data(), (int)bytes.size(), key);
    if (n < HEADER_SIZE) return m;
    bytes.resize((size_t)n);
  }
  m.plain = std::move(bytes);
  m.header = read_header(m.plain.data());
  return m;
}

ScriptedPeer::ScriptedPeer(FakeNet& network, uint32_t addr, uint16_t host_port)
    : net(network), address(addr), port(host_port) {
  net.add_peer(address, port, [this](FakeNet&, const Datagram& d) {
    PeerMessage m = open_client_datagram(d, &key);
    {
      std::lock_guard<std::mutex> hold(log_lock_);
      log_.push_back(m);
    }
    if (on_message) on_message(*this, m);
  });
}

ScriptedPeer::~ScriptedPeer() { net.remove_peer(address, port); }

void ScriptedPeer::answer(const PeerMessage& to, uint16_t flags, uint16_t kind, uint16_t type,
                          uint16_t seq, const std::vector<uint8_t>& body, uint32_t delay_ms) {
  net.reply(to.datagram,
            make_server_message(flags, kind, type, seq, id, to.header.sender_id, body, &key),
            delay_ms);
}

std::vector<PeerMessage> ScriptedPeer::log() const {
  std::lock_guard<std::mutex> hold(log_lock_);
  return log_;
}
