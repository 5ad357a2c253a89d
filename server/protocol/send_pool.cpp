// The sending threads: see send_pool.h. Each worker has a single-producer, single-consumer
// ring of jobs: the protocol thread writes at the tail, the worker reads at the head, and
// neither takes a lock on the way; a worker with nothing to do sleeps on a condition.
#include "send_pool.h"

#include "envelope_batch.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int BATCH = 64;

struct Worker {
  BlockJob ring[SEND_QUEUE_JOBS];
  std::atomic<uint32_t> head{0}, tail{0};
  std::atomic<bool> sleeping{false};
  std::mutex lock;
  std::condition_variable wake;
  std::thread thread;
};

}  // namespace

struct SendPool {
  SendPoolConfig config;
  std::unique_ptr<Worker[]> workers;
  std::atomic<bool> stopping{false};
  SendCounts counts;
};

namespace {

void send_out(SendPool* pool, const OsOutDatagram* out, int n) {
  int done = 0;
  while (done < n) {
    int r = os_send_batch(pool->config.net, pool->config.socket, out + done, n - done,
                          pool->config.segment_offload ? 1 : 0);
    if (r <= 0) {
      // A datagram the system refuses is lost like any other; the stream resends it.
      pool->counts.send_errors++;
      done++;
      continue;
    }
    for (int k = 0; k < r; k++) pool->counts.bytes += (uint64_t)out[done + k].length;
    pool->counts.datagrams += (uint64_t)r;
    done += r;
  }
  pool->counts.batches++;
}

void worker_loop(SendPool* pool, Worker* w) {
  std::vector<uint8_t> buffers((size_t)BATCH * SEALED_BLOCK_BYTES);
  OsOutDatagram out[BATCH];
  SealJob seals[BATCH];
  const BlockJob* jobs[BATCH];
  for (;;) {
    uint32_t head = w->head.load(std::memory_order_relaxed);
    uint32_t tail = w->tail.load(std::memory_order_acquire);
    if (head == tail) {
      if (pool->stopping.load()) return;
      std::unique_lock<std::mutex> hold(w->lock);
      w->sleeping.store(true);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      // Looked at again under the lock: a job queued just now is not slept through.
      if (w->head.load() == w->tail.load() && !pool->stopping.load())
        w->wake.wait_for(hold, std::chrono::milliseconds(50));
      w->sleeping.store(false);
      continue;
    }
    // The run of jobs waiting is built in place in the output buffers and sealed as one
    // batch; the jobs stay where they are in the ring (the head has not moved) until then.
    int built = 0;
    while (head != tail && built < BATCH) {
      const BlockJob& job = w->ring[head % SEND_QUEUE_JOBS];
      uint8_t* buffer = buffers.data() + (size_t)built * SEALED_BLOCK_BYTES;
      int length = block_job_build(job, buffer);
      if (length > 0) {
        seals[built] = SealJob{buffer, length, &job.key, buffer, 0};
        jobs[built] = &job;
        built++;
      } else {
        pool->counts.unreadable++;
      }
      head++;
    }
    seal_batch(seals, built);
    int n = 0;
    for (int k = 0; k < built; k++) {
      if (seals[k].sealed <= 0) {
        pool->counts.unreadable++;
        continue;
      }
      block_job_damage(*jobs[k], seals[k].out, seals[k].sealed);
      out[n] = OsOutDatagram{seals[k].out, seals[k].sealed, jobs[k]->address, jobs[k]->port};
      n++;
    }
    w->head.store(head, std::memory_order_release);
    if (n > 0) send_out(pool, out, n);
  }
}

}  // namespace

SendPool* send_pool_start(const SendPoolConfig& config) {
  SendPool* pool = new SendPool();
  pool->config = config;
  if (pool->config.threads < 1) pool->config.threads = 1;
  pool->workers.reset(new Worker[(size_t)pool->config.threads]);
  for (int i = 0; i < pool->config.threads; i++)
    pool->workers[i].thread = std::thread(worker_loop, pool, &pool->workers[i]);
  return pool;
}

void send_pool_stop(SendPool* pool) {
  if (!pool) return;
  pool->stopping.store(true);
  for (int i = 0; i < pool->config.threads; i++) {
    Worker& w = pool->workers[i];
    {
      std::lock_guard<std::mutex> hold(w.lock);
      w.wake.notify_all();
    }
    w.thread.join();
  }
  delete pool;
}

int send_pool_threads(const SendPool* pool) { return pool->config.threads; }

int send_pool_worker_for(const SendPool* pool, uint32_t transfer_id) {
  return (int)((transfer_id * 2654435761u) >> 8) % pool->config.threads;
}

int send_pool_room(const SendPool* pool, int worker) {
  const Worker& w = pool->workers[worker];
  uint32_t used = w.tail.load(std::memory_order_relaxed) - w.head.load(std::memory_order_acquire);
  return SEND_QUEUE_JOBS - (int)used;
}

void send_pool_submit(SendPool* pool, int worker, const BlockJob& job) {
  Worker& w = pool->workers[worker];
  uint32_t tail = w.tail.load(std::memory_order_relaxed);
  w.ring[tail % SEND_QUEUE_JOBS] = job;
  w.tail.store(tail + 1, std::memory_order_release);
}

void send_pool_flush(SendPool* pool) {
  // The jobs written before must be seen before `sleeping` is read, as the worker sets
  // `sleeping` before it looks at the queue a last time: then one of the two sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (int i = 0; i < pool->config.threads; i++) {
    Worker& w = pool->workers[i];
    if (w.sleeping.load() && w.head.load() != w.tail.load()) {
      std::lock_guard<std::mutex> hold(w.lock);
      w.wake.notify_one();
    }
  }
}

const SendCounts* send_pool_counts(const SendPool* pool) { return &pool->counts; }

void send_pool_mark(const SendPool* pool, std::vector<uint32_t>* mark) {
  mark->resize((size_t)pool->config.threads);
  for (int i = 0; i < pool->config.threads; i++) (*mark)[(size_t)i] = pool->workers[i].tail.load(std::memory_order_relaxed);
}

bool send_pool_passed(const SendPool* pool, const std::vector<uint32_t>& mark) {
  for (int i = 0; i < pool->config.threads && (size_t)i < mark.size(); i++) {
    // The head moves on only once a batch has been sealed and sent (the counters wrap).
    if ((int32_t)(pool->workers[i].head.load(std::memory_order_acquire) - mark[(size_t)i]) < 0) return false;
  }
  return true;
}
