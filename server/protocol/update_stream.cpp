// The paced stream of the update role: each pump tops up every transfer's token bucket at
// its rate and spends it on DataBlocks, sends the round-trip probes and pings that are
// due, and stops a transfer whose client has gone quiet. Blocks are sealed here or, with
// sending threads, handed to the transfer's worker.
#include <algorithm>
#include <vector>

#include "block_job.h"
#include "message.h"
#include "os_clock.h"
#include "send_pool.h"
#include "server.h"
#include "server_log.h"
#include "update_role.h"

namespace {

// The bucket never holds more than this, so a late pump does not send a burst.
double bucket_cap(double rate) { return std::max(rate * 0.002, 8.0 * SEALED_BLOCK_BYTES); }

void note_block_sent(Server* s) {
  s->data_blocks_sent++;
  if (s->options.faults.silent_after >= 0 && !s->silent &&
      s->data_blocks_sent >= (uint64_t)s->options.faults.silent_after) {
    s->silent = true;
    server_log(s, "falling silent after %llu data blocks (fault injection)",
               (unsigned long long)s->data_blocks_sent);
  }
}

// One block out: sealed here, or queued for the transfer's sending thread with the fault
// layer's decision made here. Returns the sealed bytes it costs the bucket.
int emit_block(Server* s, const BlockJob& job, int worker) {
  if (!s->pool) {
    uint8_t sealed[SEALED_BLOCK_BYTES];
    int n = block_job_seal(job, sealed);
    if (n > 0) fault_send(s, sealed, n, job.address, job.port);
    note_block_sent(s);
    return SEALED_BLOCK_BYTES;
  }
  note_block_sent(s);
  FaultDecision d = fault_decide(s, SEALED_BLOCK_BYTES);
  if (d.drop) return SEALED_BLOCK_BYTES;
  BlockJob j = job;
  j.corrupt_at = (int16_t)d.corrupt_at;
  if (d.hold) {
    s->held_job = j;
    s->have_held_job = true;
    return SEALED_BLOCK_BYTES;
  }
  send_pool_submit(s->pool, worker, j);
  if (d.duplicate) send_pool_submit(s->pool, worker, j);
  if (s->have_held_job) {
    s->have_held_job = false;
    send_pool_submit(s->pool, send_pool_worker_for(s->pool, s->held_job.transfer_id), s->held_job);
  }
  return SEALED_BLOCK_BYTES;
}

// Round-trip probes, one every half round trip (the ring of four remembers them), and
// pings, to the proven address. Once the client has been quiet for longer than the
// stream's silence limit, the next probe waits as long as it has been quiet (up to
// QUIET_PROBE_MAX_MS):
// a client that has vanished gets a few dozen echoes before its transfer is dropped, not
// thousands, while one that only paused is found again within a second.
//
// A fast stream also asks for a word between probes: it may send only UNHEARD_DATA_BYTES
// past the client's last word, so at a high rate it echoes (without timing the answer) as
// often as a quarter of that takes to send, and the bound never holds it back while the
// client keeps answering.
void probe_and_ping(Server* s, UpdateClient* c, Transfer* t, uint32_t now) {
  uint32_t quiet = now - t->last_heard;
  bool silent = quiet > rate_silence_limit(&t->rate);
  if ((int32_t)(now - t->next_probe) >= 0) {
    update_send_echo(s, c, t, c->proof.address, c->proof.port, now);
    t->last_ask = now;
    uint32_t interval = rate_probe_interval(&t->rate);
    if (silent) interval = std::min(QUIET_PROBE_MAX_MS, std::max(interval, quiet));
    t->next_probe = now + interval;
  } else if (!silent && t->rate.rate > 0) {
    double beat = (double)(UNHEARD_DATA_BYTES / 4) * 1000.0 / t->rate.rate;
    if ((double)(uint32_t)(now - t->last_ask) >= std::max(1.0, beat)) {
      update_send_echo(s, c, nullptr, c->proof.address, c->proof.port, now);
      t->last_ask = now;
    }
  }
  if ((int32_t)(now - t->next_ping) >= 0) {
    update_send_ping(s, c, t);
    t->next_ping = now + PING_INTERVAL_MS;
  }
}

// Spends the transfer's bucket. True when it has more to send soon.
bool stream(Server* s, UpdateClient* c, Transfer* t, uint32_t now) {
  uint32_t elapsed = now - t->last_pump;
  t->last_pump = now;
  bool quiet = (uint32_t)(now - t->last_heard) > rate_silence_limit(&t->rate);
  if (!sends_to_proven(c) || quiet || s->silent) {
    t->tokens = 0;
    return false;
  }
  double rate = t->rate.rate;
  t->tokens = std::min(bucket_cap(rate), t->tokens + rate * (double)elapsed / 1000.0);
  int32_t new_limit = t->cautious && !t->requested ? std::min(t->units, s->options.limits.pre_request_units) : t->units;
  uint32_t repeat_gap = rate_loss_age(&t->rate);
  int copies = rate_path_queued(&t->rate) ? 1 : rate_blind_copies(&t->rate, tracker_blind_units(&t->tracker));
  int worker = s->pool ? send_pool_worker_for(s->pool, t->id) : -1;
  int room = s->pool ? send_pool_room(s->pool, worker) : 1 << 30;
  uint64_t cap = rate_inflight_cap(&t->rate);
  while (t->tokens >= SEALED_BLOCK_BYTES && room >= 3 && !s->silent) {
    if (t->rate.samples > 0 && t->bytes_sent - t->rate.probe_bytes >= cap) break;
    if (t->unheard_bytes + SEALED_BLOCK_BYTES > UNHEARD_DATA_BYTES) break;
    int32_t first = 0, count = 0;
    RunKind kind = tracker_next_run(&t->tracker, now, UNITS_PER_BLOCK, new_limit, copies, repeat_gap, &first, &count);
    if (kind == RUN_NONE) return false;
    if (kind == RUN_NEW) t->units_new += (uint64_t)count;
    else if (kind == RUN_LOST) t->units_resent += (uint64_t)count;
    else t->units_blind += (uint64_t)count;
    BlockJob job;
    job.files = t->release->files.get();
    job.key = c->key;
    job.address = c->proof.address;
    job.port = c->proof.port;
    job.sender_id = s->options.update_id;
    job.receiver_id = c->client_id;
    job.transfer_id = t->id;
    job.entry = t->entry;
    job.offset = (uint32_t)first * UNIT_SIZE;
    job.length = (uint16_t)std::min<int64_t>((int64_t)count * UNIT_SIZE, (int64_t)t->size - job.offset);
    int cost = emit_block(s, job, worker);
    t->tokens -= cost;
    t->unheard_bytes += (uint64_t)cost;
    t->bytes_sent += job.length;
    t->blocks_sent++;
    room -= 2;
  }
  return true;
}

}  // namespace

bool sends_to_proven(const UpdateClient* c) { return proof_holds(&c->proof, c->address, c->port); }

void update_start_stream(Server* s, UpdateClient* c, Transfer* t, uint32_t now) {
  // The bucket starts full, as if the transfer had waited for it: a file of up to two
  // milliseconds at its rate goes out within this call.
  t->tokens = bucket_cap(t->rate.rate);
  t->last_pump = now;
  if (!sends_to_proven(c)) return;
  probe_and_ping(s, c, t, now);
  stream(s, c, t, now);
  if (s->pool) send_pool_flush(s->pool);
}

uint32_t server_pump(Server* s, uint32_t now) {
  s->now = now;
  fault_flush(s, now);
  uint32_t wait = 50;
  if (s->silent) return wait;
  if (!s->update.held.empty()) wait = update_answer_held(s, now);
  std::vector<std::pair<uint32_t, const char*>> ending;
  // The round-robin start moves on every pump, so no transfer is always served last when
  // the sending threads' queues fill.
  size_t n = s->update.transfers.size(), k = 0, start = n ? s->update.pump_start++ % n : 0;
  // Kept from pump to pump: an allocation per pump is most of what a pump over many idle
  // transfers would cost.
  std::vector<Transfer*>& order = s->update.pump_order;
  order.clear();
  for (auto& [id, t] : s->update.transfers) order.push_back(&t);
  for (k = 0; k < n; k++) {
    Transfer* t = order[(start + k) % n];
    // A transfer whose client has not proven its address sends nothing, probes and pings
    // included, until the client speaks again: it is passed over at once and wakes nobody
    // (a flood of them must cost the protocol thread next to nothing). Its client cannot
    // have gone meanwhile: a client leaves only after its live transfer has ended.
    if (!t->to_proven) {
      t->last_pump = now;
      t->tokens = 0;
      continue;
    }
    UpdateClient* c = update_client(s, t->client_id);
    if (!c || !sends_to_proven(c)) {
      if (!c) ending.emplace_back(t->id, "abandoned");
      continue;
    }
    if (release_file_state(t->release->files.get(), t->entry) != FILE_GOOD) {
      ending.emplace_back(t->id, "stopped (the file changed on disk)");
      continue;
    }
    probe_and_ping(s, c, t, now);
    if (stream(s, c, t, now)) wait = 1;
    uint32_t due = std::min(t->next_probe - now, t->next_ping - now);
    wait = std::min<uint32_t>(wait, (int32_t)due < 0 ? 0 : due);
  }
  for (auto& [id, why] : ending) update_end_transfer(s, id, why, now);
  if (s->pool) send_pool_flush(s->pool);
  return wait;
}

void update_housekeeping(Server* s, uint32_t now) {
  std::vector<uint32_t> quiet;
  for (auto& [id, t] : s->update.transfers) {
    if ((uint32_t)(now - t.last_heard) >= TRANSFER_DROP_MS) quiet.push_back(id);
  }
  for (uint32_t id : quiet) {
    s->update.transfers_dropped++;
    update_end_transfer(s, id, "abandoned", now);
  }
  int64_t wall = os_time(), period = 0;
  for (auto it = s->update.clients.begin(); it != s->update.clients.end();) {
    UpdateClient& c = it->second;
    bool expired = grant_period(c.client_id, wall, &period) != 0;
    if (expired && c.live) update_end_transfer(s, c.live, "stopped (the login has expired)", now);
    if (expired || (!c.live && (uint32_t)(now - c.last_seen) >= UPDATE_CLIENT_IDLE_MS)) {
      table_erase(&s->update.table, &c.place);
      it = s->update.clients.erase(it);
    } else {
      ++it;
    }
  }
}
