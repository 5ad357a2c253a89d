// The reference update server: its options, its state, and the operations the event loop,
// the tests and the fuzz targets drive (one datagram in, a pump of paced data out).
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "block_job.h"
#include "envelope.h"
#include "log_limits.h"
#include "login_grant.h"
#include "login_guard.h"
#include "os_types.h"
#include "release_store.h"
#include "served_release.h"
#include "update_state.h"

typedef struct evp_pkey_st EVP_PKEY;

// The connection id that clients address the entry and login servers with before they
// know better; this server keeps it as its login id too.
constexpr uint32_t DEFAULT_LOGIN_ID = 101;
constexpr uint32_t DEFAULT_UPDATE_ID = 1;

// An update server as the login server announces it and hands it out in a ConnectAccept.
struct UpdateServerInfo {
  uint32_t id;
  uint32_t address;  // network byte order
  uint16_t port;     // network byte order
};

// Faults injected on request, for tests. Chances are in percent, applied per datagram.
struct FaultOptions {
  double loss = 0;        // dropped, received or sent
  double duplicate = 0;   // sent twice
  double reorder = 0;     // held back and sent after the next datagram
  double corrupt = 0;     // one byte flipped on the way out
  int64_t silent_after = -1;         // after this many data blocks the server answers nothing
  std::vector<uint32_t> refuse_ids;  // ConnectRequests for these ids are refused
  uint64_t seed = 0;                 // 0: from the clock
};

// The admin endpoint's settings (--admin, --admin-token); admin_options.h reads and checks them.
struct AdminOptions {
  bool enabled = false;
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;     // network byte order; 0: the system picks a free one (the log says which)
  std::string token_path;
};

struct ServerOptions {
  uint32_t listen_address = 0x0100007f;  // 127.0.0.1, network byte order
  uint16_t listen_port = 0x401f;          // 8000, network byte order
  bool role_entry = true, role_login = true, role_update = true;
  uint32_t login_id = DEFAULT_LOGIN_ID;
  uint32_t update_id = DEFAULT_UPDATE_ID;     // this process as an update server
  std::vector<UpdateServerInfo> update_servers;  // what the login server announces
  uint8_t secret[32] = {};                    // transfer keys are derived from it
  bool fixed_target = false;                  // puzzle target given, not drawn per challenge
  uint8_t puzzle_target[2] = {};
  double start_rate = 32e6, min_rate = 1e6, max_rate = 400e6;  // bytes per second
  UpdateLimits limits;
  int send_threads = 0;                        // threads that seal and send blocks; 0: inline
  bool segment_offload = true;                 // hand runs of blocks to the kernel in one call
  size_t cache_bytes = 32u << 20;              // the block cache of the release's files
  FaultOptions faults;
  AdminOptions admin;                          // the status page and metrics (--admin)
  std::string release_folder, key_path, log_path, config_path;
  // A release in an S3 store (--release s3://BUCKET/PREFIX): how to reach the store (empty:
  // from the environment) and the cache of its files on local disk.
  std::string s3_endpoint, s3_region, s3_credentials, store_cache_dir;
  int64_t store_cache_bytes = 8ll << 30;
  uint32_t store_poll_ms = 10000;
  // Taking on new releases while running, and the staged rollout (release_set.h).
  bool watch = false;             // reload when the release's manifest changes
  bool rollout = false;           // new logins are split between two releases
  double rollout_percent = 100;   // the share offered the new one
  std::string rollout_file;       // holds that share; read again on SIGHUP
  std::string previous_folder;    // the release served before, its files served too
};

// Where datagrams go. The event loop sends through the socket; tests collect them.
struct ServerLink {
  int (*send)(void* self, const uint8_t* data, int length, uint32_t address, uint16_t port);
  void* self;
};

struct SendPool;
struct StoreReport;
struct Metrics;
struct AdminServer;

// A logged-in client as the login server knows it.
struct ClientSession {
  uint32_t client_id;
  SessionKey key;
  uint32_t address;  // where its latest request came from
  uint16_t port;
  uint32_t last_seen;
  bool told = false;           // it has had an answer to a version report
  uint8_t release_digest[16] = {};  // the release that answer named
  // The address its login proved (where its key exchange came from, as only that address
  // can have seen the token), or one it has proven since by answering an echo; answers to
  // any other address stay within three times what came from it.
  AddressProof proof;
};

// A session for a client that logged in from (address, port), proven there.
ClientSession login_session_make(uint32_t client_id, const SessionKey& key, uint32_t address, uint16_t port,
                                 uint32_t now);
// Seals and sends the answer to the client's latest request to where that request came
// from, if its address proof allows it; when it does not, an echo goes there instead, whose
// answer proves that address. False when the answer was held back.
bool login_send_answer(Server* s, ClientSession* c, const uint8_t* message, int length);
// The client's answer to such an echo, from (address, port). 0 when it proved that address.
int login_echo_answer(Server* s, ClientSession* c, const uint8_t* message, int length, uint32_t address,
                      uint16_t port, uint32_t now);

struct Server {
  ServerOptions options;
  ReleaseSet releases;  // the release offered, the one before it, and those still read
  EVP_PKEY* private_key = nullptr;
  ServerLink link{};
  FILE* log = nullptr;
  LogLimits log_limits;
  LoginGuard guard;  // the login role's challenges, decided logins and budgets
  std::unordered_map<uint32_t, ClientSession> clients;
  UpdateRole update;
  // Set when the release comes from an S3 store (server_store.h), which fills the report.
  struct ServerStore* store = nullptr;
  void (*store_report)(const Server* server, StoreReport* out) = nullptr;
  SendPool* pool = nullptr;             // the sending threads; none: blocks go out inline
  Metrics* metrics = nullptr;           // counted for the admin endpoint; none: not counted
  AdminServer* admin = nullptr;         // the admin endpoint (--admin); none: off
  uint64_t fault_state = 1;
  bool silent = false;
  uint64_t data_blocks_sent = 0;
  // A datagram held back by the reordering fault.
  std::vector<uint8_t> held;
  uint32_t held_address = 0;
  uint16_t held_port = 0;
  uint32_t held_since = 0;
  bool have_held = false;
  BlockJob held_job;  // the same for a block on its way to a sending thread
  bool have_held_job = false;
  uint32_t last_housekeeping = 0;
  uint32_t now = 0;  // the tick of the datagram or pump being handled
};

// Sessions without a word for this long are dropped.
constexpr uint32_t SESSION_IDLE_MS = 600000;

// Sets up the state; the release's files are opened here (with a checker thread when
// options.send_threads > 0). The rollout is set up apart (server_start_rollout). 0 or -1.
int server_init(Server* server, const ServerOptions& options, const Release& release,
                EVP_PKEY* private_key, ServerLink link, FILE* log);
// The same for files opened by the caller (a release from an S3 store); null files are
// opened here, as server_init does.
int server_init_files(Server* server, const ServerOptions& options, const Release& release,
                      std::shared_ptr<ReleaseFiles> files, EVP_PKEY* private_key, ServerLink link, FILE* log);
void server_release(Server* server);
EVP_PKEY* server_read_private_key(const std::string& path, std::string* error);

// One received datagram (the buffer may be opened in place). Bad datagrams are dropped
// without a trace. Returns 0 when it was handled, -1 when dropped.
int server_receive(Server* server, uint8_t* datagram, int length, uint32_t address,
                   uint16_t port, uint32_t now);

// Sends the paced data that is due by `now`. Returns the milliseconds until it wants to be
// called again (0: at once).
uint32_t server_pump(Server* server, uint32_t now);

// Drops stale logins, sessions and transfers; logs abandoned transfers.
void server_housekeeping(Server* server, uint32_t now);
void update_housekeeping(Server* server, uint32_t now);
// The login role's part of it: expired logins, idle budgets, the summaries in the log.
void login_housekeeping(Server* server, uint32_t now);
// Writes the login guard's counts since the last summary (when any is not zero).
void login_summary(Server* server);

// Handlers, one per client message, reached through server_receive; exposed for the fuzz
// targets and unit tests. `message` holds the plain message (opened if it was sealed).
int handle_probe_request(Server* s, const uint8_t* message, int length, uint32_t address, uint16_t port);
int handle_login_hello(Server* s, const uint8_t* message, int length, uint32_t address, uint16_t port, uint32_t now);
int handle_puzzle_answer(Server* s, const uint8_t* message, int length, uint32_t address, uint16_t port, uint32_t now);
int handle_key_exchange(Server* s, const uint8_t* message, int length, uint32_t address, uint16_t port, uint32_t now);
int handle_login_confirm(Server* s, const uint8_t* message, int length, uint32_t address, uint16_t port, uint32_t now);
int handle_version_report(Server* s, ClientSession* client, const uint8_t* message, int length);
int handle_connect_request(Server* s, ClientSession* client, const uint8_t* message, int length);
// The update role's messages come in through update_receive, which opens them with the
// client's transfer key and counts their bytes toward the sender's address proof.
int update_receive(Server* s, uint8_t* datagram, int length, uint32_t address, uint16_t port,
                   uint32_t now);
int handle_file_request(Server* s, UpdateClient* c, const uint8_t* message, int length,
                        uint32_t address, uint16_t port, uint32_t now);
int handle_block_request(Server* s, UpdateClient* c, const uint8_t* message, int length,
                         uint32_t address, uint16_t port, uint32_t now);
int handle_echo_answer(Server* s, UpdateClient* c, const uint8_t* message, int length,
                       uint32_t address, uint16_t port, uint32_t now);
int handle_ping_answer(Server* s, UpdateClient* c, const uint8_t* message, int length, uint32_t now);

// Sending, through the fault layer. The sealed form uses `key`.
void server_send_clear(Server* s, const uint8_t* message, int length, uint32_t address, uint16_t port);
void server_send_sealed(Server* s, const uint8_t* message, int length, const SessionKey* key,
                        uint32_t address, uint16_t port);

// Fault layer: whether a received datagram is dropped, and the way out.
bool fault_drop_received(Server* s);
void fault_send(Server* s, const uint8_t* data, int length, uint32_t address, uint16_t port);
void fault_flush(Server* s, uint32_t now);
// What the fault layer does to one datagram on its way out.
struct FaultDecision {
  bool drop = false, duplicate = false, hold = false;
  int corrupt_at = -1;  // byte to flip, -1 for none
};
FaultDecision fault_decide(Server* s, int length);

