// The update role's state: the clients that have asked this server for files, the
// transfers in flight, and the bounds that keep both small whatever clients send.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "address_proof.h"
#include "block_job.h"
#include "block_buffer.h"
#include "envelope.h"
#include "rate_control.h"
#include "served_release.h"
#include "transfer_units.h"
#include "update_table.h"

// Before the client's first request (500 ms after the FileAnswer) the first transfer of a
// client on this server streams from the file's start at once, no further than
// UpdateLimits::pre_request_units. The client may be resuming a file it half holds from
// another server: what it holds is sent again for nothing until its first request shows
// its prefix and moves the stream there. That costs bytes, not time (the stream could not
// know where else to start), at most what the path carries in that half second: a few MB
// on a home line, and on a fast local path no more than the unit tracker's span. A client
// that resumes nothing (nearly all) waits for nothing. Once a transfer of the client has
// ended here, the next files are new ones.
// Without a word from its client for this long a transfer is dropped: the client gives up
// on a server after 30 s without data.
constexpr uint32_t TRANSFER_DROP_MS = 32000;
// A client with no transfer is forgotten after this long without a word.
constexpr uint32_t UPDATE_CLIENT_IDLE_MS = 120000;
// Round-trip probes remembered per transfer: enough for a round trip at the shortest
// probe interval (5 ms) plus a queue.
constexpr uint32_t PROBES_KEPT = 16;
// A transfer that ended this recently hands its delivery rate to the client's next one.
constexpr uint32_t PATH_RECENT_MS = 2000;
// Pings ask the client for its own receive rate this often.
constexpr uint32_t PING_INTERVAL_MS = 1000;
// A client that vanishes costs at most 1 MiB after its last word: a transfer sends at most
// 768 KiB of sealed data since it last heard from its client, and the echoes and pings that
// follow a silence thin out (QUIET_PROBE_MAX_MS) so that they stay well inside the rest
// until the transfer is dropped (about 32 of each, 4 KiB). A client's echo answers come
// every probe interval (5 ms at the shortest), so the stream's own rate is held back only
// above some 150 MB/s.
constexpr uint64_t VANISHED_CLIENT_BYTES = 1u << 20;
constexpr uint64_t UNHEARD_DATA_BYTES = 768u << 10;
constexpr uint32_t QUIET_PROBE_MAX_MS = 1000;

// A file request answered with silence because its file was not known to match yet (being
// checked, or fetched from a store): it is answered as soon as the file is ready, rather
// than at the client's next resend a second or more later. At most this many are held;
// beyond them the client's resend does it. One is dropped after the client's own deadline.
constexpr size_t HELD_REQUESTS_MAX = 4096;
constexpr uint32_t HELD_CHECK_MS = 10;
constexpr uint32_t HELD_FOR_MS = 15000;
struct HeldRequest {
  uint8_t message[40];  // the plain FileRequest
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t since = 0;
};

struct UpdateLimits {
  size_t clients = 65536;           // clients known to the update role
  size_t transfers = 256;           // transfers in flight, in all
  size_t transfers_per_address = 64;  // in flight to one IPv4 address (many clients share one behind NAT)
  // New units a client's first transfer here may send before the client's first request
  // (see above): as many as the unit tracker follows past a client's prefix, 128 MiB.
  int32_t pre_request_units = TRACK_UNITS_MAX;
};

// An echo sent as a round-trip probe: when, and what the transfer had sent by then.
struct Probe {
  uint32_t sent_at = 0;
  uint64_t bytes = 0;
};

struct Transfer {
  uint32_t id = 0, client_id = 0;
  uint32_t address = 0;  // the IPv4 address it counts against (where it was asked from)
  uint16_t request_seq = 0;
  ReleaseRef release;  // the release it started on, read to its end whatever is swapped in
  int entry = -1;      // index into that release's entries
  int32_t size = 0, units = 0;
  UnitTracker tracker;
  RateControl rate;
  double tokens = 0;
  uint32_t last_pump = 0, started = 0, last_heard = 0;
  bool requested = false;  // the client's first BlockRequest has arrived
  bool cautious = true;    // held to pre_request_units until then (a first file here)
  uint32_t first_offset = 0;  // the first request's window offset: where a resumed transfer starts
  Probe probes[PROBES_KEPT];  // the latest probes, the newest at (probe_count - 1) % PROBES_KEPT
  uint32_t probe_count = 0;
  uint32_t next_probe = 0, next_ping = 0;
  uint16_t ping_seq = 0;
  uint64_t bytes_sent = 0, blocks_sent = 0;
  uint64_t unheard_bytes = 0;  // sealed data bytes sent since the client's last word
  uint32_t last_ask = 0;       // when the last echo (a probe or not) went to the client
  uint64_t units_new = 0, units_resent = 0, units_blind = 0, units_lost = 0;
  double client_rate = 0;  // the last the client reported
  // Whether its client's latest message came from the address it has proven, as of that
  // message (sends_to_proven): the pump passes over the others without looking them up.
  bool to_proven = false;
};

struct UpdateClient {
  uint32_t client_id = 0;
  SessionKey key{};
  AddressProof proof;
  uint32_t address = 0;  // where its latest message came from
  uint16_t port = 0;
  uint32_t live = 0;       // its transfer in flight, 0 for none
  uint32_t done = 0;       // its last finished transfer: a late all-received request gets the end again
  bool ended_one = false;  // a transfer of this client has ended here
  uint32_t last_seen = 0;
  RateControl path;        // what its last transfer learnt of the path
  uint32_t path_at = 0;    // when that transfer ended
  TablePlace place;        // in the role's table (update_table.h)
};

struct UpdateRole {
  std::unordered_map<uint32_t, UpdateClient> clients;
  UpdateTable table;            // the same clients, in the order they give way when it is full
  uint32_t full_swept = 0;      // when a full table last had its idle clients swept out
  std::unordered_map<uint32_t, Transfer> transfers;
  std::unordered_map<uint32_t, uint32_t> per_address;  // transfers in flight by IPv4 address
  std::vector<UnitTracker> spare_trackers;             // storage of ended transfers, reused
  uint8_t proof_key[32] = {};
  size_t pump_start = 0;  // where the pump's round-robin begins
  std::vector<Transfer*> pump_order;  // the pump's round, its storage kept
  std::unordered_map<uint32_t, HeldRequest> held;  // by client id: its latest unanswered request
  uint32_t held_checked = 0;
  // Counts, for the log and the metrics.
  uint64_t file_requests = 0, transfers_started = 0, transfers_done = 0, transfers_replaced = 0;
  uint64_t transfers_dropped = 0, requests_refused_busy = 0, requests_unchecked = 0;
  uint64_t bytes_held_back = 0;  // replies not sent because the address had not proven itself
  // Of the transfers ended so far.
  uint64_t blocks_sent = 0, bytes_sent = 0, units_new = 0, units_resent = 0, units_blind = 0, units_lost = 0;
};
