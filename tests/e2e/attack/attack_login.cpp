// The attack tool's login over a real socket: see attack_login.h.
#include "attack_login.h"

#include <chrono>
#include <cstdio>

#include "message.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int STEP_DEADLINE_MS = 15000;
constexpr int RESEND_MS = 1000;

int elapsed_ms(Clock::time_point since) {
  return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Sends `message` until `take` accepts a datagram from the server. 0 or -1.
template <typename Take>
int step(SocketLogin* l, const std::vector<uint8_t>& message, const char* name, Take take) {
  Clock::time_point start = Clock::now();
  uint8_t buffer[2048];
  while (elapsed_ms(start) < STEP_DEADLINE_MS) {
    if (message.empty() || send_datagram_to(l->socket, message.data(), message.size(), l->server) < 0) return -1;
    Clock::time_point sent = Clock::now();
    while (elapsed_ms(sent) < RESEND_MS) {
      int n = receive_within(l->socket, buffer, sizeof buffer, RESEND_MS - elapsed_ms(sent), nullptr);
      if (n >= HEADER_SIZE && take(buffer, (size_t)n) == 0) return 0;
    }
  }
  fprintf(stderr, "zelk-attack: no answer to the %s within %d s\n", name, STEP_DEADLINE_MS / 1000);
  return -1;
}

}  // namespace

int socket_login(SocketLogin* l, EVP_PKEY* public_key, bool finish) {
  Clock::time_point start = Clock::now();
  LoginClient* c = &l->client;
  if (step(l, login_hello(), "hello", [&](const uint8_t* m, size_t n) { return login_take_puzzle(c, m, n); }) != 0)
    return -1;
  if (step(l, login_puzzle_answer(*c), "puzzle answer",
           [&](const uint8_t* m, size_t n) { return login_take_key_challenge(c, m, n); }) != 0)
    return -1;
  l->key_exchange = login_key_exchange(*c, public_key, nullptr);
  if (step(l, l->key_exchange, "key exchange",
           [&](const uint8_t* m, size_t n) { return login_take_result(c, m, n); }) != 0)
    return -1;
  if (finish && step(l, login_confirm(*c), "confirm",
                     [&](const uint8_t* m, size_t n) { return login_take_finished(*c, m, n); }) != 0)
    return -1;
  l->ms = (uint32_t)elapsed_ms(start);
  return 0;
}
