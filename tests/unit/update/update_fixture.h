// Shared pieces of the update client's tests: a temporary user profile, releases built from
// in-memory files, and a scripted update server (entry, login and update roles) on the
// in-process network, all in virtual time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "fake_net.h"
#include "manifest_image.h"
#include "virtual_clock.h"

using Bytes = std::vector<uint8_t>;

// Where the tests' entry server listens: the default entry host itself when the build
// made it a dotted address, else 10.0.0.1, to which the tests point the name.
uint32_t entry_ip();
// And its port: the build's default entry port, which the worker sends its first probe to.
uint16_t entry_port();

// A fresh profile folder (USERPROFILE points at it) with the data folder "zelk" in it.
struct TempProfile {
  TempProfile();
  ~TempProfile();
  std::string root;
  std::string data;  // root + "/zelk"
  std::string path(const std::string& name) const;  // in the data folder
  void write(const std::string& name, const Bytes& bytes) const;
  Bytes read(const std::string& name) const;
  bool exists(const std::string& name) const;
};

Bytes pattern_bytes(size_t n, uint32_t seed);
// A path in the temporary folder that nothing uses yet.
std::string unique_temp_path(const char* prefix);
// Makes a file read-only for the tests of overwriting.
void make_read_only(const std::string& path);
// The identity of in-memory bytes, by way of a scratch file.
void identity_of(const Bytes& bytes, uint8_t identity[IDENTITY_SIZE]);

struct ReleaseFile {
  std::string name;  // manifest name, '\' separated
  Bytes bytes;
};
struct Release {
  std::vector<ReleaseFile> files;
  Bytes image;
  uint8_t digest[16];
};
Release make_release(const std::vector<ReleaseFile>& files);
// The image of these files assembled by hand, with their real identities, so that it may
// hold what the builder refuses (names against the rules, twins, cut texts).
Bytes raw_manifest_image(const std::vector<ReleaseFile>& files);

// The server's side of the key exchange: raw RSA decryption with the development key.
bool server_decrypt_key_block(const uint8_t* cipher, uint8_t block[128]);

// Update servers are peers of their own at 10.0.1.<id % 200>:9000.
struct FakeUpdateServer {
  static constexpr uint32_t LOGIN_ID = 2001;
  static constexpr uint32_t CLIENT_ID = 5001;

  FakeUpdateServer(FakeNet& net, uint32_t entry_address, uint16_t entry_port = ::entry_port());
  ~FakeUpdateServer();

  // Serves `release` from update servers with these ids (0 ids go into the notice only).
  void publish(const Release& release, const std::vector<uint32_t>& ids);

  // Knobs.
  int probe_verdict = -1;                  // -1: the probe is not answered
  bool answer_login = true;
  bool answer_version = true;
  std::map<uint32_t, bool> refuse;         // update server ids that refuse a connect
  std::map<uint32_t, int> silent_after;    // update server id -> data blocks before silence
  std::function<bool(const Datagram&)> drop_block;  // for tests that lose blocks

  // What happened.
  int probes = 0;
  int hellos = 0;
  int version_reports = 0;
  std::vector<uint32_t> connects;          // ids asked for, in order
  std::vector<std::string> file_requests;  // "<server id>:<file name>"
  uint8_t reported_digest[16] = {};
  // The StatusBoard as each message from the client arrived: code and UTF-8 text.
  std::vector<std::pair<int, std::string>> board;

  FakeNet& net;
  SessionKey session_key;
  Release release;
  std::vector<uint32_t> ids;

 private:
  struct UpdatePeer;
  void on_entry(const Datagram& d);
  std::vector<std::unique_ptr<UpdatePeer>> peers_;
  uint32_t entry_address_;
  uint16_t entry_port_;
  uint32_t nonce_ = 0;
  SessionKey client_key_{};
};
