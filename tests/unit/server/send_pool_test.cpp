// The sending threads seal each run of jobs in one batch: every datagram that reaches the
// system must be byte for byte what block_job_seal makes of its job alone, under the job's
// own key, with the fault a job asks for applied to its datagram only, and in the order the
// jobs were queued.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "block_job.h"
#include "send_pool.h"
#include "server_fixture.h"

namespace {

struct Captured {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<uint16_t> ports;
};

int capture_batch(void* self, OsSocket, const OsOutDatagram* list, int count, int) {
  Captured* c = (Captured*)self;
  std::lock_guard<std::mutex> hold(c->lock);
  for (int i = 0; i < count; i++) {
    const uint8_t* d = (const uint8_t*)list[i].data;
    c->datagrams.emplace_back(d, d + list[i].length);
    c->ports.push_back(list[i].port);
  }
  return count;
}

TEST(SendPoolBatch, SendsWhatEachJobSealsAloneInQueueOrder) {
  std::string folder = make_temp_folder("zelk-pool-batch-test");
  const std::string content = pattern(300000, 5);
  ASSERT_EQ(0, write_release(folder, {{"zelk.exe", "launcher"}, {"film.bin", content}}));
  Release r;
  std::string error;
  ASSERT_EQ(0, release_load(&r, folder, &error)) << error;
  auto files = release_files_open(r, 1 << 20, false);
  int entry = -1;
  for (size_t i = 0; i < r.entries.size(); i++)
    if (r.entries[i].size == (int64_t)content.size()) entry = (int)i;
  ASSERT_GE(entry, 0);
  ASSERT_EQ(FILE_GOOD, release_want_file(files.get(), entry));

  Captured captured;
  OsNet net{};
  net.self = &captured;
  net.send_batch = capture_batch;
  SendPoolConfig config;
  config.threads = 1;
  config.net = &net;
  config.socket = 7;
  SendPool* pool = send_pool_start(config);

  // Jobs of three transfers (three keys) interleaved, full blocks and a short last one, two
  // of them damaged, and one that names bytes past the file (refused, not sent).
  std::vector<BlockJob> jobs;
  for (int i = 0; i < 150; i++) {
    BlockJob job;
    job.files = files.get();
    job.entry = entry;
    const int transfer = i % 3;
    for (int b = 0; b < 16; b++) job.key.bytes[b] = (uint8_t)(b + 40 * transfer);
    job.transfer_id = 100 + (uint32_t)transfer;
    job.sender_id = 9;
    job.receiver_id = 20 + (uint32_t)transfer;
    job.port = (uint16_t)(1000 + i);
    job.offset = (uint32_t)(i / 3) * MAX_BLOCK_DATA;
    job.length = MAX_BLOCK_DATA;
    if (i == 149) job.length = 256;  // a short block
    if (i == 10 || i == 77) job.corrupt_at = (int16_t)(i * 7);
    if (i == 50) job.offset = (uint32_t)content.size();
    jobs.push_back(job);
  }
  for (const BlockJob& job : jobs) {
    while (send_pool_room(pool, 0) == 0) std::this_thread::yield();
    send_pool_submit(pool, 0, job);
    send_pool_flush(pool);
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(captured.lock);
      if (captured.datagrams.size() >= jobs.size() - 1) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::yield();
  }
  EXPECT_EQ(1u, send_pool_counts(pool)->unreadable.load());
  send_pool_stop(pool);

  ASSERT_EQ(jobs.size() - 1, captured.datagrams.size());
  size_t k = 0;
  for (size_t i = 0; i < jobs.size(); i++) {
    uint8_t alone[SEALED_BLOCK_BYTES];
    const int n = block_job_seal(jobs[i], alone);
    if (i == 50) {
      EXPECT_EQ(-1, n);
      continue;
    }
    ASSERT_GT(n, 0) << i;
    ASSERT_EQ(std::vector<uint8_t>(alone, alone + n), captured.datagrams[k]) << "job " << i;
    EXPECT_EQ(jobs[i].port, captured.ports[k]);
    k++;
  }
  files.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
