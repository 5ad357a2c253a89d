// zelk-server --check: validates a command line, its configuration file and its release
// without serving, so a unit manager (or an operator about to restart) learns of a mistake
// before the running server is stopped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "release_verify.h"

struct AdminOptions;
struct PortHolder;
struct Release;
struct ServerOptions;
// Reads the release an S3 store's `current` names (--release s3://...) and checks that the
// store holds every file it lists with its size (what it cannot find goes to `problems`). 0,
// or -1 with the reason. The store's client is not in this library: the program sets it.
typedef int (*StoreReleaseCheck)(const ServerOptions& options, Release* release,
                                 std::vector<std::string>* problems, std::string* error);

// Whether the admin endpoint's address can be bound as a start binds it (admin.h's
// admin_bind_check; the HTTP layer is not in this library either).
typedef int (*AdminBindCheck)(const AdminOptions& options, PortHolder* holder);

struct ServerCheckSetup {
  FILE* out = stdout;                 // one line per check: "ok ..." or "error ..."
  ReleaseVerifyProgress progress;     // where a long content check shows its progress
  const uint8_t* launcher_key = nullptr;  // DER RSAPublicKey the private key must pair with
  size_t launcher_key_length = 0;         // (nullptr: not compared)
  StoreReleaseCheck store_release = nullptr;  // nullptr: a release in a store fails its check
  AdminBindCheck admin_bind = nullptr;        // nullptr: the admin address is not bound
};

// Whether the command line asks for --check. It is looked for before the options are
// parsed, so that a bad command line is reported as a failed check, not a failed start.
bool server_check_asked(int argc, char** argv);

// Runs every check of a real start with these arguments short of serving, and more: each
// release file's content against its identity, the private key against the launcher's
// public key. 0 when all passed, -1 otherwise, 1 when --help was asked for (the usage text
// is printed and nothing is checked).
int server_check(int argc, char** argv, const ServerCheckSetup& setup);

// The --check of zelk-server's main: the key built into this build's launcher, progress on
// standard error, releases in a store read with `store_release`, the admin address bound
// with `admin_bind`. The process's exit code: 0 when all passed (or --help), 1 otherwise.
int server_check_main(int argc, char** argv, StoreReleaseCheck store_release = nullptr,
                      AdminBindCheck admin_bind = nullptr);
