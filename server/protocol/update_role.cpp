// The update role: file requests, block requests, echoes and pings from clients that hold a
// transfer key, and the paced stream of DataBlocks.
//
// A transfer streams ahead of the client's requests: new units first, then units the
// requests show missing, then units past the request window whose fate the client cannot
// report yet (see transfer_units.h). Its rate comes from echo round trips (rate_control.h).
// Nothing goes to an address beyond three times what came from it until that address has
// answered an echo (address_proof.h); a transfer whose client has gone quiet stops sending.
#include "update_role.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "block_job.h"
#include "manifest_names.h"
#include "message.h"
#include "os_clock.h"
#include "release_set.h"
#include "send_pool.h"
#include "server.h"
#include "server_log.h"

namespace {

// Ended transfers' trackers kept for new ones, at most.
constexpr size_t SPARE_TRACKERS_MAX = 8;
// A transfer silent for this long makes room for a new one when the server is full.
constexpr uint32_t EVICTABLE_SILENCE_MS = 2000;
// Transfers that end before they have sent this much, or within a second, are only counted
// (a flood of file requests must not flood the log).
constexpr uint64_t LOG_TRANSFER_BYTES = 1 << 20;

// Seals and sends `plain` to (address, port) if the client's address proof allows it.
bool send_to_client(Server* s, UpdateClient* c, const uint8_t* plain, int length, uint32_t address,
                    uint16_t port) {
  int sealed = sealed_size(length);
  if (!proof_may_send(&c->proof, address, port, (uint64_t)sealed)) {
    s->update.bytes_held_back += (uint64_t)sealed;
    return false;
  }
  server_send_sealed(s, plain, length, &c->key, address, port);
  return true;
}

// FileAnswer, the reply: 16 identity (24) | 40 u32 transfer id, 0 when the file is not sent.
// It goes twice: a lost answer costs the client a second before it asks again.
void send_file_answer(Server* s, UpdateClient* c, uint16_t seq, const uint8_t identity[24],
                      uint32_t transfer_id, uint32_t address, uint16_t port) {
  uint8_t m[44];
  build_header(m, FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_FILE_ANSWER, seq, s->options.update_id, c->client_id);
  memcpy(m + 16, identity, 24);
  store_u32(m + 40, transfer_id);
  if (send_to_client(s, c, m, sizeof m, address, port)) send_to_client(s, c, m, sizeof m, address, port);
}

// TransferEnd: 16 u32 transfer id  (20 bytes); twice, like the FileAnswer.
void send_transfer_end(Server* s, UpdateClient* c, uint32_t transfer_id, uint32_t address, uint16_t port) {
  uint8_t m[20];
  build_header(m, FLAG_SEALED, KIND_BLOCKS, TYPE_TRANSFER_END, 0, s->options.update_id, c->client_id);
  store_u32(m + 16, transfer_id);
  if (send_to_client(s, c, m, sizeof m, address, port)) send_to_client(s, c, m, sizeof m, address, port);
}

void note_probe(Transfer* t, uint32_t now) {
  Probe& p = t->probes[t->probe_count % PROBES_KEPT];
  p.sent_at = now;
  p.bytes = t->bytes_sent;
  t->probe_count++;
}

void log_transfer(Server* s, const Transfer& t, const char* outcome, uint32_t now) {
  double seconds = (double)(uint32_t)(now - t.started) / 1000.0;
  double mb = (double)t.size / 1e6;
  const std::vector<ReleaseEntry>& entries = t.release->release.entries;
  std::string name = t.entry >= 0 && t.entry < (int)entries.size() ? log_name(entries[(size_t)t.entry].name) : "?";
  server_log(s,
             "transfer %u client=%08x file=%s bytes=%d from=%u %s in %.2f s (%.1f MB/s), sent %llu "
             "blocks, %llu units again, rate %.1f MB/s, lost %llu, blind %llu, rtt %u ms, loss %.1f%%",
             t.id, t.client_id, name.c_str(), t.size, t.first_offset, outcome, seconds,
             seconds > 0 ? mb / seconds : 0.0, (unsigned long long)t.blocks_sent,
             (unsigned long long)(t.units_resent + t.units_blind), t.rate.rate / 1e6,
             (unsigned long long)t.units_lost, (unsigned long long)t.units_blind, t.rate.srtt,
             t.rate.loss * 100.0);
}

// Makes room for a new transfer when the server is full: the transfer silent the longest,
// if it has been silent long enough to be taken for gone.
bool make_room(Server* s, uint32_t now) {
  uint32_t worst = 0, worst_silence = 0;
  for (auto& [id, t] : s->update.transfers) {
    uint32_t silence = now - t.last_heard;
    if (silence >= EVICTABLE_SILENCE_MS && silence > worst_silence) {
      worst = id;
      worst_silence = silence;
    }
  }
  if (!worst) return false;
  update_end_transfer(s, worst, "dropped (silent, room needed)", now);
  return true;
}

uint32_t new_transfer_id(Server* s) {
  uint32_t id = 0;
  do {
    RAND_bytes((unsigned char*)&id, sizeof id);
  } while (id == 0 || s->update.transfers.count(id));
  return id;
}

}  // namespace

RateLimits update_rate_limits(const Server* s) {
  RateLimits l;
  l.start = s->options.start_rate;
  l.min = s->options.min_rate;
  l.max = s->options.max_rate;
  return l;
}

UpdateClient* update_client(Server* s, uint32_t client_id) {
  auto it = s->update.clients.find(client_id);
  return it == s->update.clients.end() ? nullptr : &it->second;
}

Transfer* update_live_transfer(Server* s, const UpdateClient* c) {
  if (!c->live) return nullptr;
  auto it = s->update.transfers.find(c->live);
  return it == s->update.transfers.end() ? nullptr : &it->second;
}

// Echo, a sealed request the client sends straight back:
//   16 u32 tick | 20 u32 transfer id | 24 token (8)   (32 bytes)
// It proves the address it reaches and, for the client's transfer, times a round trip.
bool update_send_echo(Server* s, UpdateClient* c, Transfer* t, uint32_t address, uint16_t port,
                      uint32_t now) {
  uint8_t m[16 + PROOF_ECHO_BODY];
  build_header(m, FLAGS_SEALED_REQUEST, KIND_CONTROL, TYPE_ECHO, 0, s->options.update_id, c->client_id);
  proof_make_echo_body(s->update.proof_key, c->client_id, address, port, now, t ? t->id : 0, m + 16);
  if (!send_to_client(s, c, m, sizeof m, address, port)) return false;
  if (t) note_probe(t, now);
  return true;
}

// Ping: 16 u32 0 | 20 u32 0  (24 bytes); the client answers with its receive rate.
void update_send_ping(Server* s, UpdateClient* c, Transfer* t) {
  uint8_t m[24];
  build_header(m, FLAG_SEALED, KIND_CONTROL, TYPE_PING, ++t->ping_seq, s->options.update_id, c->client_id);
  store_u32(m + 16, 0);
  store_u32(m + 20, 0);
  send_to_client(s, c, m, sizeof m, c->proof.address, c->proof.port);
}

void transfer_heard(Transfer* t, uint32_t now) {
  t->last_heard = now;
  t->unheard_bytes = 0;
}

// Ends a transfer: its tracker's storage is kept for the next one, the client's slot freed.
void update_end_transfer(Server* s, uint32_t id, const char* outcome, uint32_t now) {
  auto it = s->update.transfers.find(id);
  if (it == s->update.transfers.end()) return;
  Transfer& t = it->second;
  if (strcmp(outcome, "done") == 0 || t.bytes_sent >= LOG_TRANSFER_BYTES || (uint32_t)(now - t.started) >= 1000)
    log_transfer(s, t, outcome, now);
  if (UpdateClient* c = update_client(s, t.client_id)) {
    if (c->live == id) c->live = 0;
    c->path = t.rate;
    c->path_at = now;
  }
  UpdateRole& u = s->update;
  u.blocks_sent += t.blocks_sent;
  u.bytes_sent += t.bytes_sent;
  u.units_new += t.units_new;
  u.units_resent += t.units_resent;
  u.units_blind += t.units_blind;
  u.units_lost += t.units_lost;
  auto per = s->update.per_address.find(t.address);
  if (per != s->update.per_address.end() && --per->second == 0) s->update.per_address.erase(per);
  if (s->update.spare_trackers.size() < SPARE_TRACKERS_MAX) s->update.spare_trackers.push_back(std::move(t.tracker));
  s->update.transfers.erase(it);
}

void update_forget_client(Server* s, uint32_t client_id, const char* outcome, uint32_t now) {
  auto it = s->update.clients.find(client_id);
  if (it == s->update.clients.end()) return;
  if (it->second.live) update_end_transfer(s, it->second.live, outcome, now);
  s->update.held.erase(client_id);
  table_erase(&s->update.table, &it->second.place);
  s->update.clients.erase(it);
}

namespace {

// Whether `plain` is an echo answer carrying a token this server made for the client at
// (address, port).
bool proves_address(Server* s, uint32_t client_id, const uint8_t* plain, int length, uint32_t address,
                    uint16_t port, uint32_t now) {
  if (header_kind(plain) != KIND_CONTROL || header_type(plain) != TYPE_ECHO || length != 16 + PROOF_ECHO_BODY ||
      (header_flags(plain) & DIRECTION_MASK) != FLAG_REPLY)
    return false;
  uint32_t tick = 0, transfer_id = 0;
  return proof_check_echo_body(s->update.proof_key, client_id, address, port, plain + 16, now, &tick,
                               &transfer_id) == 0;
}

// A full table takes in only a newcomer that proves its address. Anyone else who asks gets
// an echo to prove it with; the table keeps nothing for it, and the echo is no larger than
// the request it answers.
void echo_newcomer(Server* s, uint32_t client_id, const SessionKey& key, int received, const uint8_t* plain,
                   uint32_t address, uint16_t port, uint32_t now) {
  uint16_t kind = header_kind(plain), type = header_type(plain);
  bool request = (kind == KIND_VERSION && type == TYPE_FILE_REQUEST) || (kind == KIND_BLOCKS && type == TYPE_BLOCK_REQUEST);
  uint8_t m[16 + PROOF_ECHO_BODY];
  if (!request || sealed_size((int)sizeof m) > received) return;
  build_header(m, FLAGS_SEALED_REQUEST, KIND_CONTROL, TYPE_ECHO, 0, s->options.update_id, client_id);
  proof_make_echo_body(s->update.proof_key, client_id, address, port, now, 0, m + 16);
  server_send_sealed(s, m, (int)sizeof m, &key, address, port);
}

}  // namespace

int update_receive(Server* s, uint8_t* d, int n, uint32_t address, uint16_t port, uint32_t now) {
  uint32_t client_id = header_sender(d);
  UpdateClient* c = update_client(s, client_id);
  SessionKey key;
  if (c) {
    key = c->key;
  } else if (derive_transfer_key(s->options.secret, s->options.update_id, client_id, os_time(), &key) != 0) {
    return -1;  // not a login of now
  }
  int plain = open_message(d, n, &key);
  if (plain < HEADER_SIZE) return -1;
  if (!c) {
    UpdateRole& u = s->update;
    // Idle clients are swept out before anyone gives way, at most once a second.
    if (u.clients.size() >= s->options.limits.clients && (uint32_t)(now - u.full_swept) >= 1000) {
      u.full_swept = now;
      update_housekeeping(s, now);
    }
    bool proven = false;
    if (u.clients.size() >= s->options.limits.clients) {
      if (!proves_address(s, client_id, d, plain, address, port, now)) {
        echo_newcomer(s, client_id, key, n, d, address, port, now);
        return -1;
      }
      uint32_t victim = table_victim(&u.table);
      if (!victim) return -1;
      update_forget_client(s, victim, "abandoned (its place went to a newcomer)", now);
      u.table.evicted++;
      proven = true;
    }
    UpdateClient fresh;
    fresh.client_id = client_id;
    fresh.key = key;
    c = &u.clients.emplace(client_id, fresh).first->second;
    table_insert(&u.table, &c->place, client_id);
    if (proven) {
      proof_accept(&c->proof, address, port);
      table_prove(&u.table, &c->place, client_id, address);
    }
  }
  table_touch(&s->update.table, &c->place);
  c->last_seen = now;
  c->address = address;
  c->port = port;
  proof_received(&c->proof, address, port, (uint64_t)n);
  uint16_t kind = header_kind(d), type = header_type(d);
  int handled = -1;
  if (kind == KIND_VERSION && type == TYPE_FILE_REQUEST) handled = handle_file_request(s, c, d, plain, address, port, now);
  else if (kind == KIND_BLOCKS && type == TYPE_BLOCK_REQUEST)
    handled = handle_block_request(s, c, d, plain, address, port, now);
  else if (kind == KIND_CONTROL && type == TYPE_ECHO) handled = handle_echo_answer(s, c, d, plain, address, port, now);
  else if (kind == KIND_CONTROL && type == TYPE_PING_ANSWER) handled = handle_ping_answer(s, c, d, plain, now);
  // Where the client's latest message came from decides whether its stream flows.
  if (Transfer* t = update_live_transfer(s, c)) t->to_proven = sends_to_proven(c);
  return handled;
}

// FileRequest: 16 identity (24)  (40 bytes), a numbered request.
int handle_file_request(Server* s, UpdateClient* c, const uint8_t* message, int length,
                        uint32_t address, uint16_t port, uint32_t now) {
  if (length != FILE_REQUEST_LENGTH) return -1;
  s->update.file_requests++;
  s->update.held.erase(c->client_id);  // this request replaces (or is) the one held
  uint8_t identity[24];
  memcpy(identity, message + 16, 24);
  uint16_t seq = header_seq(message);
  int64_t period = 0;
  if (grant_period(c->client_id, os_time(), &period) != 0) return -1;  // the login has expired
  Transfer* live = update_live_transfer(s, c);
  if (live && live->request_seq == seq &&
      memcmp(live->release->release.entries[(size_t)live->entry].identity, identity, 24) == 0) {
    // The client did not hear our answer and asks again: the same transfer.
    if (!proof_holds(&c->proof, address, port)) update_send_echo(s, c, live, address, port, now);
    send_file_answer(s, c, seq, identity, live->id, address, port);
    return 0;
  }
  // Clients told of the release served before a swap still fetch its files.
  int entry = -1;
  ReleaseRef release = release_with_identity(s, identity, &entry);
  int64_t size = release ? release->release.entries[(size_t)entry].size : 0;
  // The size rule is the release tool's own (manifest_names.h): a file it accepts is sent.
  if (!release || size <= 0 || manifest_size_problem(size, entry) != nullptr) {
    send_file_answer(s, c, seq, identity, 0, address, port);
    return 0;
  }
  FileCheck check = release_want_file(release->files.get(), entry);
  if (check == FILE_BAD) {
    send_file_answer(s, c, seq, identity, 0, address, port);
    return 0;
  }
  if (check != FILE_GOOD) {
    // Not known to match yet: no answer until it is (or the client asks again).
    s->update.requests_unchecked++;
    update_hold_request(s, c, message, address, port, now);
    return 0;
  }
  // The client fetches one file at a time from a server: an earlier transfer is over.
  bool replaced = live != nullptr;
  if (live) {
    s->update.transfers_replaced++;
    update_end_transfer(s, live->id, "abandoned", now);
  }
  const UpdateLimits& limits = s->options.limits;
  if (s->update.transfers.size() >= limits.transfers && !make_room(s, now)) {
    s->update.requests_refused_busy++;
    return 0;  // busy: the client asks again, then tries its next server
  }
  if (s->update.per_address[address] >= limits.transfers_per_address) {
    s->update.requests_refused_busy++;
    return 0;
  }
  Transfer fresh;
  fresh.id = new_transfer_id(s);
  fresh.client_id = c->client_id;
  fresh.address = address;
  fresh.request_seq = seq;
  fresh.release = std::move(release);
  fresh.entry = entry;
  fresh.size = (int32_t)size;
  fresh.units = (fresh.size - 1) / UNIT_SIZE + 1;
  if (!s->update.spare_trackers.empty()) {
    fresh.tracker = std::move(s->update.spare_trackers.back());
    s->update.spare_trackers.pop_back();
  }
  tracker_reset(&fresh.tracker, fresh.units);
  rate_init(&fresh.rate, update_rate_limits(s));
  // The path's loss and rate are the client's, not the file's.
  rate_carry_path(&fresh.rate, &c->path, update_rate_limits(s), (uint32_t)(now - c->path_at) < PATH_RECENT_MS);
  fresh.cautious = !c->ended_one;
  fresh.last_pump = fresh.started = fresh.last_heard = now;
  fresh.next_probe = now;
  fresh.next_ping = now + PING_INTERVAL_MS;
  Transfer* t = &s->update.transfers.emplace(fresh.id, std::move(fresh)).first->second;
  s->update.per_address[address]++;
  s->update.transfers_started++;
  c->live = t->id;
  t->to_proven = sends_to_proven(c);
  if (!proof_holds(&c->proof, address, port)) update_send_echo(s, c, t, address, port, now);
  send_file_answer(s, c, seq, identity, t->id, address, port);
  // The next file after a finished one starts at once. One that replaced a live transfer
  // waits for the pump: a client repeating its requests would otherwise get a bucket's worth
  // of blocks for each.
  if (!replaced) update_start_stream(s, c, t, now);
  return 0;
}

// BlockRequest: 16 u32 transfer id | 20 u32 0 | 24 u32 window offset | 28 u16 n |
//   30 n bitmap bytes, one per 2048-byte block from the window offset, one bit per unit
// A window offset equal to the file size with no bitmap says that everything has arrived.
int handle_block_request(Server* s, UpdateClient* c, const uint8_t* message, int length,
                         uint32_t address, uint16_t port, uint32_t now) {
  if (length < BLOCK_REQUEST_BASE_LENGTH) return -1;
  uint32_t id = load_u32(message + 16);
  uint32_t offset = load_u32(message + 24);
  int n = load_u16(message + 28);
  if (n > BLOCK_REQUEST_MAX_BITMAP || length != BLOCK_REQUEST_BASE_LENGTH + n) return -1;
  Transfer* t = update_live_transfer(s, c);
  if (!t || t->id != id) {
    // The end of a finished transfer was lost: the client asks for it again.
    if (id != 0 && id == c->done && n == 0) {
      send_transfer_end(s, c, id, address, port);
      return 0;
    }
    return -1;
  }
  if (offset == (uint32_t)t->size && n == 0) {
    transfer_heard(t, now);
    c->done = id;
    c->ended_one = true;
    s->update.transfers_done++;
    send_transfer_end(s, c, id, address, port);
    update_end_transfer(s, id, "done", now);
    return 0;
  }
  if (offset % 2048 != 0 || offset >= (uint32_t)t->size) return -1;
  int64_t blocks_left = ((int64_t)t->size - offset - 1) / 2048 + 1;
  if (n > blocks_left) return -1;
  transfer_heard(t, now);
  if (!t->requested) {
    t->requested = true;
    t->first_offset = offset;
  }
  // A client that asks from an address it has not proven gets an echo there first (a
  // client that moved); until it answers, its stream waits.
  if (!proof_holds(&c->proof, address, port)) update_send_echo(s, c, t, address, port, now);
  RequestVerdict v = tracker_apply_request(&t->tracker, now, (int32_t)(offset / UNIT_SIZE), message + 30, n,
                                           rate_loss_age(&t->rate), t->rate.min_rtt, rate_lost_copies(&t->rate));
  t->units_lost += (uint64_t)v.lost;
  rate_on_request(&t->rate, update_rate_limits(s), v.judged, v.lost, v.judged_once, v.lost_once, v.spurious);
  return 0;
}

// The client's answer to an echo: the same 16 body bytes, flags 10, ids swapped.
int handle_echo_answer(Server* s, UpdateClient* c, const uint8_t* message, int length,
                       uint32_t address, uint16_t port, uint32_t now) {
  if (length != 16 + PROOF_ECHO_BODY || (header_flags(message) & DIRECTION_MASK) != FLAG_REPLY) return -1;
  uint32_t tick = 0, transfer_id = 0;
  if (proof_check_echo_body(s->update.proof_key, c->client_id, address, port, message + 16, now, &tick,
                            &transfer_id) != 0)
    return -1;
  proof_accept(&c->proof, address, port);
  table_prove(&s->update.table, &c->place, c->client_id, address);
  // Any answer is a word from the client; only a probe's (its transfer's id) times a round trip.
  Transfer* t = update_live_transfer(s, c);
  if (t && (transfer_id == 0 || transfer_id == t->id)) transfer_heard(t, now);
  if (!t || t->id != transfer_id) return 0;
  for (uint32_t k = 0; k < PROBES_KEPT && k < t->probe_count; k++) {
    const Probe& p = t->probes[(t->probe_count - 1 - k) % PROBES_KEPT];
    if (p.sent_at != tick) continue;
    rate_on_probe(&t->rate, update_rate_limits(s), now, tick, p.bytes);
    // The first answers tell the round trip: probes may come sooner from now on.
    uint32_t soon = now + rate_probe_interval(&t->rate);
    if ((int32_t)(soon - t->next_probe) < 0) t->next_probe = soon;
    break;
  }
  return 0;
}

// PingAnswer: 16 u32 0 | 20 u32 receive rate in bytes per second | 24 u32 0  (28 bytes)
int handle_ping_answer(Server* s, UpdateClient* c, const uint8_t* message, int length, uint32_t now) {
  if (length != 28) return -1;
  Transfer* t = update_live_transfer(s, c);
  if (!t) return 0;
  transfer_heard(t, now);
  t->client_rate = (double)load_u32(message + 20);
  rate_on_client_rate(&t->rate, update_rate_limits(s), t->client_rate);
  return 0;
}

void server_housekeeping(Server* s, uint32_t now) {
  if (s->options.watch) release_watch(s);
  release_pending_step(s);
  update_housekeeping(s, now);
  release_set_log_notes(s);
  release_set_collect(s);
  login_housekeeping(s, now);
  for (auto it = s->clients.begin(); it != s->clients.end();) {
    if ((uint32_t)(now - it->second.last_seen) >= SESSION_IDLE_MS) it = s->clients.erase(it);
    else ++it;
  }
}
