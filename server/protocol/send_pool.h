// The threads that build, seal and send DataBlocks, so that the costly part of the stream
// (reading the file, the digest and the cipher, the system calls) runs on every core while
// one thread keeps the protocol. Each transfer goes to one worker, which keeps its blocks
// in order and hands runs of them to the system in one call.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "block_job.h"
#include "os_net.h"

struct SendPoolConfig {
  int threads = 1;
  const OsNet* net = nullptr;
  OsSocket socket = OS_NO_SOCKET;
  bool segment_offload = true;
};

// What the workers did, readable from any thread.
struct SendCounts {
  std::atomic<uint64_t> datagrams{0}, bytes{0}, send_errors{0}, unreadable{0}, batches{0};
};

struct SendPool;

// Jobs a worker's queue holds: about 5 ms of a 200 MB/s stream, so the pacing of the
// protocol thread reaches the wire without delay worth mentioning.
constexpr int SEND_QUEUE_JOBS = 512;

SendPool* send_pool_start(const SendPoolConfig& config);
// Sends what is queued, then ends the threads.
void send_pool_stop(SendPool* pool);
int send_pool_threads(const SendPool* pool);
// The worker of a transfer.
int send_pool_worker_for(const SendPool* pool, uint32_t transfer_id);
// How many more jobs the worker's queue takes now.
int send_pool_room(const SendPool* pool, int worker);
// Queues `job` (the caller saw room); only the protocol thread submits.
void send_pool_submit(SendPool* pool, int worker, const BlockJob& job);
// Wakes the workers that have jobs waiting (call after a round of submits).
void send_pool_flush(SendPool* pool);
const SendCounts* send_pool_counts(const SendPool* pool);
// How far each worker's queue has been filled now, and whether every worker has since taken
// all of those jobs: what was named only by them may then go.
void send_pool_mark(const SendPool* pool, std::vector<uint32_t>* mark);
bool send_pool_passed(const SendPool* pool, const std::vector<uint32_t>& mark);
