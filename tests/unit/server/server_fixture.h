// A server under test with a release in a temporary folder, a capture link instead of the
// socket, virtual ticks, and the client's half of the protocol written out by hand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "envelope.h"
#include "login_client.h"
#include "server.h"

struct Captured {
  std::vector<uint8_t> bytes;
  uint32_t address;
  uint16_t port;
};

// The client's address in every test.
constexpr uint32_t CLIENT_ADDRESS = 0x0500007f;  // 127.0.0.5
constexpr uint16_t CLIENT_PORT = 0x3930;          // 12345

struct ServerFixture {
  std::string folder;
  Server server;
  std::vector<Captured> sent;
  EVP_PKEY* key_pair = nullptr;  // the public half encrypts the key block
  uint32_t now = 1000;

  // Makes a release of `files` (name -> content; "zelk.exe" must be among them) and a
  // server for it with `options` (release folder and secret filled in here).
  int start(const std::vector<std::pair<std::string, std::string>>& files, ServerOptions options);
  void stop();

  // Hands a datagram to the server (from the client's address unless one is given) and
  // returns what it sent in answer.
  std::vector<Captured> deliver(const uint8_t* data, int length, uint32_t address = CLIENT_ADDRESS,
                                uint16_t port = CLIENT_PORT);
  std::vector<Captured> deliver(const std::vector<uint8_t>& data, uint32_t address = CLIENT_ADDRESS,
                                uint16_t port = CLIENT_PORT) {
    return deliver(data.data(), (int)data.size(), address, port);
  }
};

// A new empty folder under the system's temporary folder; empty on failure.
std::string make_temp_folder(const char* prefix);

// Plays the whole login (login_client.h) with the fixture's key pair from the given
// source; 0 on success.
int client_login(ServerFixture* f, LoginClient* login, uint32_t address = CLIENT_ADDRESS,
                 uint16_t port = CLIENT_PORT);

std::vector<uint8_t> make_sealed(uint16_t flags, uint16_t kind, uint16_t type, uint16_t seq,
                                 uint32_t sender, uint32_t receiver, const std::vector<uint8_t>& body,
                                 const SessionKey& key);
// Opens a captured sealed message; empty when it does not open.
std::vector<uint8_t> open_captured(const Captured& c, const SessionKey& key);
