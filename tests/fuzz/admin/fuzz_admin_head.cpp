// The admin endpoint's HTTP door from the input: the bytes go down one connection to a
// real endpoint (libmicrohttpd and our answers, a token required), the connection's write
// side is then closed, and the answer is read. The endpoint must answer or close within its
// bounds (a peer that has closed is freed, whatever it sent), never show the token, and let in
// only a head that carries it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "admin.h"
#include "fuzz_folder.h"

namespace {

const std::string TOKEN = "fuzz-head-token-0123456789";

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
    return (uint16_t)atoi(url.c_str() + url.rfind(':') + 1);
  }();
  return port;
}

// What the endpoint sent until it closed; aborts when it neither answers nor closes.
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
    if (n <= 0) break;  // the endpoint closed early: it may, on a bad head
    sent += (size_t)n;
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Held past the head deadline and the idle timeout together: a peer that is never freed.
    if (poll(&p, 1, 30000) != 1) abort();
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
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
