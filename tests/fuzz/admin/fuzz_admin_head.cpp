// The admin endpoint's HTTP door from the input: the bytes go down one connection to a
// real endpoint (libmicrohttpd and our answers, a token required), the connection's write
// side is then closed, and the answer is read. The endpoint must answer or close within its
// bounds (a peer that has closed is freed, whatever it sent), never show the token, and let in
// only a head that carries it.
//
// The process is interrupted by signals all the while: libFuzzer's own unit-timeout alarm
// comes every sixteen seconds, and a thread of ours interrupts the fuzzing thread every few
// milliseconds, so that every run (the few seconds of CI included) shows that a wait cut
// short by a signal is taken up again rather than reported as an endpoint that never answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "admin.h"
#include "fuzz_folder.h"

namespace {

const std::string TOKEN = "fuzz-head-token-0123456789";

// How long the answer may keep the client waiting, from its half-close to the endpoint's
// close: past the head deadline and the idle timeout together, and short of libFuzzer's own
// unit timeout (-timeout=30), so that a silent endpoint is reported as such.
constexpr auto ANSWER_BOUND = std::chrono::seconds(20);
// How often the fuzzing thread is interrupted.
constexpr auto INTERRUPT_EVERY = std::chrono::milliseconds(3);

void on_interrupt(int) {}

// Interrupts the calling thread every INTERRUPT_EVERY for the rest of the process, with a
// handler installed without SA_RESTART (as libFuzzer installs its alarm's), so that its
// blocking calls end early with EINTR as they do at each of libFuzzer's alarms.
void interrupt_this_thread_often() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(SIGURG, &action, nullptr) != 0) abort();
  pthread_t target = pthread_self();
  std::thread([target] {
    for (;;) {
      std::this_thread::sleep_for(INTERRUPT_EVERY);
      pthread_kill(target, SIGURG);
    }
  }).detach();
}

uint16_t endpoint_port() {
  static uint16_t port = [] {
    const FuzzFolder& folder = fuzz_folder();
    std::string line = TOKEN + "\n";
    if (!folder.write("admin.token", line.data(), line.size())) abort();
    AdminOptions o;
    o.enabled = true;
    o.address = htonl(INADDR_LOOPBACK);
    o.port = 0;
    o.token_path = folder.at("admin.token");
    std::string error;
    AdminServer* admin = admin_start(o, &error);  // kept for the whole run
    if (!admin) abort();
    std::string url = admin_url(admin);  // http://127.0.0.1:PORT/
    interrupt_this_thread_often();
    return (uint16_t)atoi(url.c_str() + url.rfind(':') + 1);
  }();
  return port;
}

// A connection to the endpoint from a loopback address of its own, or -1.
int connect_from_own_address() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(endpoint_port());
  // The endpoint closes first, so each connection leaves its pair of addresses waiting for
  // a minute: each input comes from an address of 127/8 of its own, or the ports of one
  // address would run out after some thirty thousand inputs. A run starts at an address of
  // its own, so that it does not meet the pairs the last run left waiting.
  static uint32_t next = std::random_device()() % 0xfffffd;
  next = next % 0xfffffd + 1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000000u | (next + 1));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (bind(fd, (const sockaddr*)&from, sizeof from) != 0 || connect(fd, (const sockaddr*)&to, sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until `fd` is readable or `deadline` passes, taking the wait up again after a
// signal: 0 (readable), or -1 with errno (ETIMEDOUT when the deadline passed).
int wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, (int)left.count());
    if (ready == 1) return 0;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

// What the endpoint sent until it closed; aborts when it neither answers nor closes within
// ANSWER_BOUND.
std::string exchange(const uint8_t* data, size_t size) {
  // A machine busy with other work may refuse one connection now and then (a full accept
  // queue, an address still held); an endpoint that has stopped listening refuses them all.
  int fd = -1;
  for (int attempt = 0; attempt < 20 && fd < 0; attempt++) {
    fd = connect_from_own_address();
    if (fd < 0) usleep(50000);
  }
  if (fd < 0) {
    perror("fuzz_admin_head: no connection to the endpoint in 20 tries");
    abort();
  }
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the endpoint closed early: it may, on a bad head
    sent += (size_t)n;
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[65536];
  auto deadline = std::chrono::steady_clock::now() + ANSWER_BOUND;
  for (;;) {
    if (wait_readable(fd, deadline) != 0) {
      if (errno == ETIMEDOUT)
        fprintf(stderr, "fuzz_admin_head: the endpoint neither answered nor closed in %lld s (%zu bytes of answer)\n",
                (long long)ANSWER_BOUND.count(), answer.size());
      else
        perror("fuzz_admin_head: waiting for the endpoint's answer");
      abort();
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, (size_t)n);
  }
  close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer = exchange(data, size);
  if (answer.empty()) return 0;  // closed without a word: an incomplete or refused head
  if (answer.rfind("HTTP/1.", 0) != 0) abort();
  if (answer.find(TOKEN) != std::string::npos) abort();
  std::string input((const char*)data, size);
  size_t first_line = answer.find("\r\n");
  bool ok = answer.compare(9, 3, "200") == 0 && first_line != std::string::npos && first_line >= 12;
  if (ok && input.find("Bearer " + TOKEN) == std::string::npos) abort();
  return 0;
}
