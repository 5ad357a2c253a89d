// A server under test with a release in a temporary folder, a capture link instead of the
// socket, virtual ticks, and the client's half of the protocol written out by hand.
#pragma once
#include <cstdint>
#include <random>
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
  // A server for a release whose files the caller opened (a release from a store).
  int start_release(const Release& release, std::shared_ptr<ReleaseFiles> files, ServerOptions options);
  void stop();

  // Hands a datagram to the server (from the client's address unless one is given) and
  // returns what it sent in answer.
  std::vector<Captured> deliver(const uint8_t* data, int length, uint32_t address = CLIENT_ADDRESS,
                                uint16_t port = CLIENT_PORT);
  std::vector<Captured> deliver(const std::vector<uint8_t>& data, uint32_t address = CLIENT_ADDRESS,
                                uint16_t port = CLIENT_PORT) {
    return deliver(data.data(), (int)data.size(), address, port);
  }
  // Pumps the server for `ms` of virtual time, one millisecond a step; what it sent.
  std::vector<Captured> pump(uint32_t ms);
};

// The client's side of one transfer, written out by hand: it asks for a file, answers
// echoes and pings, stores DataBlocks unit by unit and requests every 200 ms from its
// bitmap, as the launcher does.
struct TransferClient {
  ServerFixture* f = nullptr;
  uint32_t client_id = 0;
  SessionKey key{};
  uint32_t address = CLIENT_ADDRESS;
  uint16_t port = CLIENT_PORT;
  bool answer_echoes = true;
  uint16_t seq = 0;
  uint32_t transfer_id = 0;
  std::string expected, data;
  std::vector<uint8_t> bitmap;
  int32_t units = 0, complete_blocks = 0;
  bool ended = false;
  int bad_blocks = 0;
  uint64_t blocks = 0, echoes = 0;

  // Sends a FileRequest for `e` (expected content `content`) with the next seq and takes the
  // answer; the transfer id (0: none).
  uint32_t ask(const struct ReleaseEntry& e, const std::string& content);
  std::vector<uint8_t> request();  // the BlockRequest the bitmap makes
  std::vector<Captured> send(const std::vector<uint8_t>& datagram);
  // Takes what the server sent to this client (others are skipped); `loss` drops that share.
  void take(const std::vector<Captured>& got, std::mt19937* g = nullptr, double loss = 0);
  // Runs until the TransferEnd or `limit_ms` of virtual time; returns the time taken.
  uint32_t run(double loss, uint32_t limit_ms);
};

// The transfer key of a login (its grant as of now).
SessionKey transfer_key_of(const ServerFixture& f, uint32_t client_id);

// `n` bytes drawn from a generator seeded with `seed`: file contents that differ per seed.
std::string pattern(size_t n, uint32_t seed);

// Writes `files` (name -> content) into `folder` and makes a release of it there; 0 or -1.
int write_release(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files);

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
