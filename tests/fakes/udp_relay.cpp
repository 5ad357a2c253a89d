// zelk-relay: a UDP relay between clients and one server, with an imperfect link each way
// (link_model.h), for end-to-end tests and benchmarks on a loopback device that has no
// traffic shaping of its own. Each client gets a socket of its own toward the server, so
// the server tells clients apart as it would on a real network.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "link_model.h"
#include "os_net.h"
#include "parse_endpoint.h"

namespace {

const char* USAGE =
    "usage: zelk-relay --listen ADDR:PORT --to ADDR:PORT [--down SPEC] [--up SPEC] [--quiet]\n"
    "\n"
    "Forwards UDP datagrams between the clients that send to --listen and the server at\n"
    "--to, through an imperfect link each way: --down from the server to the clients, --up\n"
    "from the clients to the server. Each client reaches the server from a socket of its own.\n"
    "SPEC is a comma-separated list (all optional):\n"
    "  delay=MS  jitter=MS  rate=MB/S  queue=KIB  loss=PERCENT  burst=START%:STAY%\n"
    "  reorder=PERCENT:MS  stall=AT_MS:FOR_MS  stall-after=MB:FOR_MS  rate-at=AT_MS:MB/S  seed=N\n"
    "Times count from the first datagram through that direction. On SIGINT or SIGTERM the\n"
    "relay prints what each direction carried and lost, and ends.\n";

std::atomic<bool> stopping{false};
void on_signal(int) { stopping = true; }

uint64_t now_us() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Datagram {
  uint64_t at;     // when it leaves the relay
  uint64_t order;  // ties in arrival order
  bool down;       // toward the client
  size_t client;
  std::vector<uint8_t> bytes;
  bool operator>(const Datagram& o) const { return at != o.at ? at > o.at : order > o.order; }
};

struct Client {
  uint32_t address;
  uint16_t port;
  OsSocket upstream;
  std::thread reader;
};

struct Relay {
  const OsNet* net = nullptr;
  OsSocket listen = OS_NO_SOCKET;
  uint32_t server_address = 0;
  uint16_t server_port = 0;
  std::mutex lock;  // everything below
  std::condition_variable due;
  LinkModel down, up;
  std::priority_queue<Datagram, std::vector<Datagram>, std::greater<Datagram>> waiting;
  uint64_t order = 0;
  std::vector<std::unique_ptr<Client>> clients;
  std::map<std::pair<uint32_t, uint16_t>, size_t> by_source;
};

void admit(Relay* r, bool down, size_t client, const uint8_t* data, int n) {
  std::lock_guard<std::mutex> hold(r->lock);
  int64_t at = link_admit(down ? &r->down : &r->up, now_us(), (uint32_t)n);
  if (at < 0) return;
  r->waiting.push(Datagram{(uint64_t)at, r->order++, down, client, std::vector<uint8_t>(data, data + n)});
  r->due.notify_one();
}

// What comes back from the server for one client.
void read_upstream(Relay* r, size_t index) {
  static thread_local uint8_t buffer[65536];
  OsSocket s;
  {
    std::lock_guard<std::mutex> hold(r->lock);
    s = r->clients[index]->upstream;
  }
  while (!stopping) {
    if (r->net->wait_readable(r->net->self, s, 100) <= 0) continue;
    uint32_t address = 0;
    uint16_t port = 0;
    int n = r->net->receive_from(r->net->self, s, buffer, sizeof buffer, &address, &port);
    if (n > 0) admit(r, true, index, buffer, n);
  }
}

// What the clients send, each to the server from its own socket.
void read_listen(Relay* r) {
  static uint8_t buffer[65536];
  while (!stopping) {
    if (r->net->wait_readable(r->net->self, r->listen, 100) <= 0) continue;
    uint32_t address = 0;
    uint16_t port = 0;
    int n = r->net->receive_from(r->net->self, r->listen, buffer, sizeof buffer, &address, &port);
    if (n <= 0) continue;
    size_t index;
    {
      std::lock_guard<std::mutex> hold(r->lock);
      auto it = r->by_source.find({address, port});
      if (it != r->by_source.end()) {
        index = it->second;
      } else {
        OsSocket s = r->net->udp_socket(r->net->self);
        if (s == OS_NO_SOCKET || r->net->bind(r->net->self, s, 0, 0) != 0) continue;
        r->net->set_options(r->net->self, s, 0, 8 << 20, 8 << 20);
        index = r->clients.size();
        r->clients.push_back(std::unique_ptr<Client>(new Client{address, port, s, std::thread()}));
        r->by_source[{address, port}] = index;
        r->clients.back()->reader = std::thread(read_upstream, r, index);
      }
    }
    admit(r, false, index, buffer, n);
  }
}

// Sends what is due, in order; datagrams for the clients go out in batches.
void send_due(Relay* r) {
  std::vector<Datagram> batch;
  while (!stopping) {
    {
      std::unique_lock<std::mutex> hold(r->lock);
      if (r->waiting.empty()) {
        r->due.wait_for(hold, std::chrono::milliseconds(50));
        continue;
      }
      uint64_t at = r->waiting.top().at, now = now_us();
      if (at > now) {
        r->due.wait_for(hold, std::chrono::microseconds(at - now));
        continue;
      }
      while (!r->waiting.empty() && r->waiting.top().at <= now && batch.size() < 64) {
        batch.push_back(r->waiting.top());
        r->waiting.pop();
      }
    }
    std::vector<OsOutDatagram> out;
    for (const Datagram& d : batch) {
      const Client* c;
      {
        std::lock_guard<std::mutex> hold(r->lock);
        c = r->clients[d.client].get();
      }
      if (d.down) {
        out.push_back(OsOutDatagram{d.bytes.data(), (int)d.bytes.size(), c->address, c->port});
      } else {
        r->net->send_to(r->net->self, c->upstream, d.bytes.data(), (int)d.bytes.size(), r->server_address,
                        r->server_port);
      }
    }
    if (!out.empty()) os_send_batch(r->net, r->listen, out.data(), (int)out.size(), 0);
    batch.clear();
  }
}

void print_counts(const char* what, const LinkCounts& c) {
  fprintf(stderr, "zelk-relay: %s %llu datagrams (%llu bytes), lost %llu at random, %llu in bursts, %llu to a "
                  "full queue, %llu held back\n",
          what, (unsigned long long)c.datagrams, (unsigned long long)c.bytes, (unsigned long long)c.lost_random,
          (unsigned long long)c.lost_burst, (unsigned long long)c.lost_queue, (unsigned long long)c.reordered);
}

int fail(const std::string& why) {
  fprintf(stderr, "zelk-relay: %s (see --help)\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Relay r;
  LinkConfig down, up;
  bool have_listen = false, have_to = false, quiet = false;
  uint32_t listen_address = 0;
  uint16_t listen_port = 0;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(USAGE, stdout);
      return 0;
    }
    if (arg == "--quiet") {
      quiet = true;
      continue;
    }
    if (i + 1 >= argc) return fail(arg + " needs a value");
    std::string v = argv[++i], error;
    if (arg == "--listen") {
      if (parse_endpoint(v, &listen_address, &listen_port) != 0) return fail("bad --listen " + v);
      have_listen = true;
    } else if (arg == "--to") {
      if (parse_endpoint(v, &r.server_address, &r.server_port) != 0) return fail("bad --to " + v);
      have_to = true;
    } else if (arg == "--down") {
      if (link_parse(v, &down, &error) != 0) return fail(error);
    } else if (arg == "--up") {
      if (link_parse(v, &up, &error) != 0) return fail(error);
      up.seed += 7919;  // the two directions lose different datagrams
    } else {
      return fail("unknown option " + arg);
    }
  }
  if (!have_listen || !have_to) return fail("--listen and --to are required");
  link_init(&r.down, down);
  link_init(&r.up, up);
  r.net = os_net();
  if (r.net->start(r.net->self) != 0) return fail("the socket library did not start");
  r.listen = r.net->udp_socket(r.net->self);
  if (r.listen == OS_NO_SOCKET || r.net->bind(r.net->self, r.listen, listen_address, listen_port) != 0)
    return fail("cannot listen there (in use, or not an address of this machine)");
  r.net->set_options(r.net->self, r.listen, 1, 8 << 20, 8 << 20);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  if (!quiet) fprintf(stderr, "zelk-relay: relaying\n");
  std::thread listener(read_listen, &r);
  send_due(&r);
  listener.join();
  for (auto& c : r.clients) c->reader.join();
  print_counts("down", r.down.counts);
  print_counts("up", r.up.counts);
  for (auto& c : r.clients) r.net->close(r.net->self, c->upstream);
  r.net->close(r.net->self, r.listen);
  return 0;
}
