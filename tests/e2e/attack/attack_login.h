// A login over a real socket for the attack tool: each step sent again every second until
// its answer comes, for at most 15 seconds a step, as the launcher does.
#pragma once
#include <cstdint>
#include <vector>

#include "attack_socket.h"
#include "login_client.h"

struct SocketLogin {
  int socket = -1;
  Endpoint server;
  LoginClient client;
  std::vector<uint8_t> key_exchange;  // the last KeyExchange sent, for replaying
  uint32_t ms = 0;                    // how long the login took
};

// Runs the login as far as the LoginResult (`finish` false) or the LoginFinished. 0 or -1.
int socket_login(SocketLogin* login, EVP_PKEY* public_key, bool finish);
