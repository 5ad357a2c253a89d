// The update role: file requests, the block stream and its pacing. The stream runs ahead of
// the client's requests through the whole file; each request's bitmap shows which of the
// units sent earlier went missing, and those are sent again. The send rate of a transfer
// grows while requests show no holes and falls when they do.
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "message.h"
#include "server.h"

void derive_transfer_key(const uint8_t secret[32], uint32_t update_id, uint32_t client_id,
                         SessionKey* key) {
  uint8_t input[16] = {'z', 'e', 'l', 'k', '-', 'x', 'f', 'e', 'r'};
  store_u32(input + 8, update_id);
  store_u32(input + 12, client_id);
  uint8_t mac[32];
  unsigned int mac_len = sizeof mac;
  HMAC(EVP_sha256(), secret, 32, input, sizeof input, mac, &mac_len);
  memcpy(key->bytes, mac, 16);
}

namespace {

void log_transfer(Server* s, Transfer& t, const char* outcome, uint32_t now) {
  if (t.logged) return;
  t.logged = true;
  double seconds = (double)(uint32_t)(now - t.started) / 1000.0;
  double mb = (double)t.size / 1e6;
  server_log(s,
             "transfer %u client=%08x file=%s bytes=%d from=%u %s in %.2f s (%.1f MB/s), sent %llu "
             "blocks, %llu units again, rate %.1f MB/s",
             t.id, t.client_id, t.entry ? log_name(t.entry->name).c_str() : "?", t.size, t.first_offset,
             outcome, seconds,
             seconds > 0 ? mb / seconds : 0.0, (unsigned long long)t.blocks_sent,
             (unsigned long long)t.units_resent, t.rate / 1e6);
}

// TransferEnd: 16 u32 transfer id  (20 bytes)
void send_transfer_end(Server* s, const Transfer& t) {
  uint8_t m[20];
  build_header(m, FLAG_SEALED, KIND_BLOCKS, TYPE_TRANSFER_END, 0, s->options.update_id, t.client_id);
  store_u32(m + 16, t.id);
  server_send_sealed(s, m, sizeof m, &t.key, t.address, t.port);
}

// DataBlock: 16 u32 transfer id | 20 u32 offset | 24 u16 d | 26 d bytes  (26 + d bytes)
// `first` is a unit index; the block holds `count` whole units (the last one of the file
// may be short).
int send_data_block(Server* s, Transfer& t, int32_t first, int32_t count, uint32_t now) {
  uint8_t m[26 + MAX_BLOCK_DATA];
  int64_t offset = (int64_t)first * UNIT_SIZE;
  int d = (int)std::min<int64_t>((int64_t)count * UNIT_SIZE, t.size - offset);
  build_header(m, FLAG_SEALED, KIND_BLOCKS, TYPE_DATA_BLOCK, 0, s->options.update_id, t.client_id);
  store_u32(m + 16, t.id);
  store_u32(m + 20, (uint32_t)offset);
  store_u16(m + 24, (uint16_t)d);
  memcpy(m + 26, t.data->data() + offset, (size_t)d);
  server_send_sealed(s, m, 26 + d, &t.key, t.address, t.port);
  for (int32_t u = first; u < first + count; u++) {
    t.state[u] = UNIT_SENT;
    t.sent_at[u] = now;
  }
  t.units_since_request += (uint32_t)count;
  t.bytes_sent += (uint64_t)d;
  t.blocks_sent++;
  s->data_blocks_sent++;
  if (s->options.faults.silent_after >= 0 && !s->silent &&
      s->data_blocks_sent >= (uint64_t)s->options.faults.silent_after) {
    s->silent = true;
    server_log(s, "falling silent after %llu data blocks (fault injection)",
               (unsigned long long)s->data_blocks_sent);
  }
  return 26 + d;
}

// The next run of units to send, queued ones first, then the streaming pass. 0 when the
// transfer has nothing to send now.
int32_t next_run(Transfer& t, int32_t* first) {
  while (!t.resend.empty()) {
    int32_t u = t.resend.front();
    if (t.state[u] != UNIT_QUEUED) {
      t.resend.pop_front();
      continue;
    }
    int32_t count = 1;
    while (count < UNITS_PER_BLOCK && u + count < t.units && t.state[u + count] == UNIT_QUEUED) count++;
    *first = u;
    t.units_resent += (uint64_t)count;
    return count;
  }
  while (t.next_new < t.units && t.state[t.next_new] == UNIT_ACKED) t.next_new++;
  if (t.next_new >= t.units || (t.cautious && !t.requested && t.next_new >= PRE_REQUEST_UNITS)) return 0;
  int32_t u = t.next_new, count = 1;
  while (count < UNITS_PER_BLOCK && u + count < t.units && t.state[u + count] == UNIT_FRESH) count++;
  t.next_new = u + count;
  *first = u;
  return count;
}

bool has_work(const Transfer& t) {
  if (t.ended) return false;
  return !t.resend.empty() || (t.next_new < t.units && (!t.cautious || t.requested || t.next_new < PRE_REQUEST_UNITS));
}

}  // namespace

// FileRequest: 16 identity (24)  (40 bytes), a numbered request.
// FileAnswer, the reply: 16 identity (24) | 40 u32 transfer id, 0 when the file is unknown
int handle_file_request(Server* s, uint32_t client_id, const SessionKey* key, const uint8_t* message,
                        int length, uint32_t address, uint16_t port, uint32_t now) {
  if (length != FILE_REQUEST_LENGTH) return -1;
  uint8_t identity[24];
  memcpy(identity, message + 16, 24);
  uint16_t seq = header_seq(message);
  uint32_t transfer_id = 0;
  // A resent request (same client, same seq, same file) gets the same transfer.
  for (auto& [id, t] : s->transfers) {
    if (t.client_id == client_id && t.request_seq == seq && t.entry &&
        memcmp(t.entry->identity, identity, 24) == 0 && !t.ended) {
      transfer_id = id;
      t.address = address;
      t.port = port;
    }
  }
  if (transfer_id == 0) {
    ReleaseEntry* entry = nullptr;
    for (ReleaseEntry& e : s->release.entries) {
      if (memcmp(e.identity, identity, 24) == 0) entry = &e;
    }
    std::shared_ptr<std::vector<uint8_t>> data;
    if (entry && entry->size > 0 && entry->size < INT32_MAX) data = release_file_data(entry);
    if (data) {
      // The client fetches one file at a time from a server: earlier transfers are over.
      for (auto& [id, t] : s->transfers) {
        if (t.client_id == client_id && !t.ended) {
          log_transfer(s, t, "abandoned", now);
          t.ended = true;
        }
      }
      do {
        RAND_bytes((unsigned char*)&transfer_id, sizeof transfer_id);
      } while (transfer_id == 0 || s->transfers.count(transfer_id));
      Transfer t;
      t.id = transfer_id;
      t.client_id = client_id;
      t.address = address;
      t.port = port;
      t.request_seq = seq;
      t.key = *key;
      t.entry = entry;
      t.data = data;
      t.size = (int32_t)entry->size;
      t.units = (t.size - 1) / UNIT_SIZE + 1;
      t.state.assign((size_t)t.units, UNIT_FRESH);
      t.sent_at.assign((size_t)t.units, 0);
      auto known = s->client_rates.find(client_id);
      t.rate = known != s->client_rates.end() ? known->second : s->options.start_rate;
      t.cautious = known == s->client_rates.end();
      t.last_pump = t.started = t.last_request = now;
      s->transfers.emplace(transfer_id, std::move(t));
    }
  }
  uint8_t m[44];
  build_header(m, FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_FILE_ANSWER, seq, s->options.update_id, client_id);
  memcpy(m + 16, identity, 24);
  store_u32(m + 40, transfer_id);
  server_send_sealed(s, m, sizeof m, key, address, port);
  return 0;
}

// BlockRequest: 16 u32 transfer id | 20 u32 0 | 24 u32 window offset | 28 u16 n |
//   30 n bitmap bytes, one per 2048-byte block from the window offset, one bit per unit
// A window offset equal to the file size with no bitmap says that everything has arrived.
int handle_block_request(Server* s, uint32_t client_id, const uint8_t* message, int length,
                         uint32_t address, uint16_t port, uint32_t now) {
  if (length < BLOCK_REQUEST_BASE_LENGTH) return -1;
  uint32_t id = load_u32(message + 16);
  uint32_t offset = load_u32(message + 24);
  int n = load_u16(message + 28);
  if (n > BLOCK_REQUEST_MAX_BITMAP || length != BLOCK_REQUEST_BASE_LENGTH + n) return -1;
  auto it = s->transfers.find(id);
  if (it == s->transfers.end() || it->second.client_id != client_id) return -1;
  Transfer& t = it->second;
  if (!t.requested) {
    t.requested = true;
    t.first_offset = offset;
  }
  if (offset == (uint32_t)t.size && n == 0) {
    t.address = address;
    t.port = port;
    t.last_request = now;
    send_transfer_end(s, t);  // repeated for every such request, until the client has it
    if (!t.ended) {
      t.ended = true;
      s->client_rates[client_id] = t.rate;
      log_transfer(s, t, "done", now);
    }
    return 0;
  }
  if (offset % 2048 != 0 || offset >= (uint32_t)t.size) return -1;
  int64_t blocks_left = ((int64_t)t.size - offset - 1) / 2048 + 1;
  if (n > blocks_left) return -1;
  if (t.ended) return 0;
  t.address = address;
  t.port = port;
  t.last_request = now;

  int32_t prefix = (int32_t)(offset / UNIT_SIZE);
  for (int32_t u = t.acked_below; u < prefix; u++) t.state[u] = UNIT_ACKED;
  t.acked_below = std::max(t.acked_below, prefix);
  const uint8_t* bitmap = message + 30;
  uint32_t lost = 0;
  for (int i = 0; i < n; i++) {
    for (int bit = 0; bit < 8; bit++) {
      int32_t u = prefix + i * 8 + bit;
      if (u >= t.units) break;
      if (bitmap[i] & (1u << bit)) {
        t.state[u] = UNIT_ACKED;
      } else if (t.state[u] == UNIT_SENT && (uint32_t)(now - t.sent_at[u]) >= LOSS_AGE_MS) {
        t.state[u] = UNIT_QUEUED;
        t.resend.push_back(u);
        lost++;
      }
    }
  }
  // Rate: one step per request. Holes beyond a small share of what was sent since the last
  // request mean the client (or the path) could not keep up.
  uint32_t sent = t.units_since_request;
  t.units_since_request = 0;
  if (lost > 0 && lost * 100 > sent + 100) {
    t.rate = std::max(s->options.min_rate, t.rate * 0.75);
    t.seen_loss = true;
  } else if (sent > 0) {
    double step = t.seen_loss ? std::max(t.rate * 0.05, 1e6) : t.rate * 0.5;
    t.rate = std::min(s->options.max_rate, t.rate + step);
  }
  return 0;
}

uint32_t server_pump(Server* s, uint32_t now) {
  s->now = now;
  fault_flush(s, now);
  uint32_t wait = 50;
  if (s->silent) return wait;
  for (auto& [id, t] : s->transfers) {
    if (!has_work(t)) {
      t.last_pump = now;
      t.tokens = 0;
      continue;
    }
    uint32_t elapsed = now - t.last_pump;
    t.last_pump = now;
    // A burst is at most a few milliseconds' worth, so a late wake-up does not flood.
    double cap = std::max(t.rate * 0.004, (double)(4 * (26 + MAX_BLOCK_DATA)));
    t.tokens = std::min(cap, t.tokens + t.rate * (double)elapsed / 1000.0);
    while (t.tokens >= 26 + MAX_BLOCK_DATA && !s->silent) {
      int32_t first = 0;
      int32_t count = next_run(t, &first);
      if (count == 0) break;
      t.tokens -= send_data_block(s, t, first, count, now);
    }
    if (has_work(t)) wait = std::min<uint32_t>(wait, 1);
  }
  return wait;
}

void server_housekeeping(Server* s, uint32_t now) {
  for (auto it = s->transfers.begin(); it != s->transfers.end();) {
    Transfer& t = it->second;
    if ((uint32_t)(now - t.last_request) >= TRANSFER_IDLE_MS) {
      log_transfer(s, t, "abandoned", now);
      it = s->transfers.erase(it);
    } else {
      ++it;
    }
  }
  login_housekeeping(s, now);
  for (auto it = s->clients.begin(); it != s->clients.end();) {
    if ((uint32_t)(now - it->second.last_seen) >= SESSION_IDLE_MS) it = s->clients.erase(it);
    else ++it;
  }
}
