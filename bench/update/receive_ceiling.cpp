// The ceiling of the update's block stream on this machine: the client's receive path
// (wait, one receive, open, copy to the block's place) fed by a sender that paces sealed
// 1792-byte blocks at a fixed rate. Rates are tried from low to high; the highest one at
// which every block arrives is the ceiling. Prints one line per rate and a summary.
//   receive_ceiling [MIB_PER_TRIAL [PORT]]   (PORT: or ZELK_BENCH_PORT; drawn when neither)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "envelope.h"
#include "message.h"

namespace {

constexpr int BLOCK_DATA = 1792;

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Trial {
  double rate, seconds, receive_cpu, send_seconds;
  long sent, received;
};

Trial run_trial(double rate_bytes, long total_bytes, uint16_t port) {
  SessionKey key;
  memset(key.bytes, 0x33, 16);
  uint32_t loopback = 0x0100007f;
  // A pair of ports taken by someone else (other benchmarks, other builds' tests): the
  // next pair, a few times.
  OsSocket rx = OS_NO_SOCKET, tx = OS_NO_SOCKET;
  for (int attempt = 0; attempt < 20; attempt++) {
    rx = open_udp_socket(loopback, port, nullptr, nullptr);
    tx = open_udp_socket(loopback, (uint16_t)(port + 1), nullptr, nullptr);
    if (rx != OS_NO_SOCKET && tx != OS_NO_SOCKET) break;
    if (rx != OS_NO_SOCKET) close_udp_socket(rx);
    if (tx != OS_NO_SOCKET) close_udp_socket(tx);
    rx = tx = OS_NO_SOCKET;
    port = (uint16_t)(port + 2);
  }
  if (rx == OS_NO_SOCKET || tx == OS_NO_SOCKET) {
    fprintf(stderr, "receive_ceiling: no sockets on 127.0.0.1:%u\n", port);
    exit(1);
  }
  long blocks = total_bytes / BLOCK_DATA;
  std::vector<uint8_t> file((size_t)blocks * BLOCK_DATA);
  Trial t{rate_bytes, 0, 0, 0, blocks, 0};
  double cpu_used = 0;
  std::thread receiver([&] {
    // As the client's transfer loop: wait, receive into 2048 bytes, open, copy.
    uint8_t buffer[2048];
    double cpu0 = thread_cpu_seconds();
    auto last = std::chrono::steady_clock::now();
    while (t.received < blocks) {
      if (wait_readable(rx, 200) <= 0) {
        auto idle = std::chrono::steady_clock::now() - last;
        if ((t.received > 0 && idle > std::chrono::milliseconds(300)) || idle > std::chrono::seconds(10)) break;
        continue;
      }
      ServerEndpoint from;
      int n = receive_datagram(rx, buffer, sizeof buffer, &from);
      if (n < 16) continue;
      int plain = open_message(buffer, n, &key);
      if (plain < 26) continue;
      uint32_t offset = load_u32(buffer + 20);
      uint16_t d = load_u16(buffer + 24);
      if (offset + d <= file.size()) memcpy(&file[offset], buffer + 26, d);
      t.received++;
      last = std::chrono::steady_clock::now();
    }
    cpu_used = thread_cpu_seconds() - cpu0;
  });
  ServerEndpoint to = make_endpoint(loopback, port);
  // Sealed ahead of time, so the sender keeps its pace however fast it is asked to go.
  uint8_t plain[26 + BLOCK_DATA];
  memset(plain, 0x5a, sizeof plain);
  int sealed_len = sealed_size((int)sizeof plain);
  std::vector<uint8_t> sealed((size_t)blocks * (size_t)sealed_len);
  for (long i = 0; i < blocks; i++) {
    build_header(plain, FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, 1, 2);
    store_u32(plain + 16, 7);
    store_u32(plain + 20, (uint32_t)(i * BLOCK_DATA));
    store_u16(plain + 24, BLOCK_DATA);
    seal_message(plain, sizeof plain, &key, &sealed[(size_t)i * sealed_len]);
  }
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < blocks; i++) {
    // Paced: block i leaves at i * size / rate.
    auto due = start + std::chrono::nanoseconds((long long)((double)i * BLOCK_DATA / rate_bytes * 1e9));
    while (std::chrono::steady_clock::now() < due) {
    }
    send_datagram(tx, &sealed[(size_t)i * sealed_len], sealed_len, &to);
  }
  t.send_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  receiver.join();
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.receive_cpu = cpu_used;
  close_udp_socket(rx);
  close_udp_socket(tx);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? atol(argv[1]) : 128;
  if (winsock_start() != 0) return 1;
  double best = 0;
  Trial best_trial{};
  // The ports: the second argument, else ZELK_BENCH_PORT, else drawn from 20000..59999.
  const char* given = argc > 2 ? argv[2] : getenv("ZELK_BENCH_PORT");
  uint16_t port = given && atoi(given) > 0 ? (uint16_t)atoi(given) : (uint16_t)(20000 + time(nullptr) % 20000 * 2);
  for (double rate = 40e6; rate <= 1000e6; rate *= 1.1) {
    Trial t = run_trial(rate, mib << 20, port);
    port = (uint16_t)(port + 2);
    double sent_rate = (double)t.sent * BLOCK_DATA / t.send_seconds;
    bool kept_pace = sent_rate >= 0.95 * rate;
    bool lossless = t.received == t.sent;
    printf("ceiling: paced %6.1f MB/s (sent at %6.1f) -> received %ld/%ld blocks, %6.1f MB/s, receive cpu %.2f s%s\n",
           rate / 1e6, sent_rate / 1e6, t.received, t.sent, (double)t.received * BLOCK_DATA / t.seconds / 1e6,
           t.receive_cpu, lossless ? "" : "  (lost)");
    if (!kept_pace) break;  // the sender itself is the limit from here on
    if (lossless) {
      best = rate;
      best_trial = t;
    }
  }
  printf("ceiling: highest lossless paced rate %.1f MB/s (%.1f MB/s delivered, receive path cpu %.0f%%)\n",
         best / 1e6, (double)best_trial.received * BLOCK_DATA / best_trial.seconds / 1e6,
         best_trial.seconds > 0 ? 100.0 * best_trial.receive_cpu / best_trial.seconds : 0.0);
  return 0;
}
