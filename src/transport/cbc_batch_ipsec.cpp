// The jobs through the multi-buffer crypto library's job interface: each job is submitted
// with its own key schedule and IV, the library runs as many side by side as the processor
// allows, and a flush collects the last. Its manager picks the widest code this processor
// runs (AVX-512 with vector AES, AVX2, AVX, SSE) when it is set up.
#include "cbc_batch.h"

#include <intel-ipsec-mb.h>

#include <cstring>

#include "thread_keep.h"

namespace {

// A thread's manager and key schedules are kept for the life of the process (thread_keep.h).
IMB_MGR* thread_manager() {
  static thread_local IMB_MGR* manager = nullptr;
  static thread_local bool tried = false;
  if (!tried) {
    tried = true;
    IMB_MGR* m = alloc_mb_mgr(0);
    if (m) {
      init_mb_mgr_auto(m, nullptr);
      if (imb_get_errno(m) != 0) {
        free_mb_mgr(m);
        m = nullptr;
      }
    }
    if (m) keep_for_process(m);
    manager = m;
  }
  return manager;
}

// Jobs in flight between flushes; their key schedules must live until they are done.
constexpr int IN_FLIGHT = 64;

struct KeySchedule {
  alignas(16) uint32_t encrypt[4 * 15];
  alignas(16) uint32_t decrypt[4 * 15];
};

struct Schedules {
  KeySchedule slots[IN_FLIGHT];
};

Schedules* thread_schedules() {
  static thread_local Schedules* schedules = nullptr;
  if (!schedules) {
    schedules = new Schedules;
    keep_for_process(schedules);
  }
  return schedules;
}

// Counts the completed jobs and any that did not complete as asked.
void collect(IMB_JOB* job, IMB_MGR* manager, int* done, int* failed, bool flushing) {
  while (job) {
    (*done)++;
    if (job->status != IMB_STATUS_COMPLETED) (*failed)++;
    job = flushing ? IMB_FLUSH_JOB(manager) : IMB_GET_COMPLETED_JOB(manager);
  }
}

}  // namespace

int cbc_batch(const CbcJob* jobs, int count, int encrypt) {
  for (int i = 0; i < count; i++)
    if (jobs[i].length < 16 || jobs[i].length % 16 != 0 || !jobs[i].key) return -1;
  IMB_MGR* manager = thread_manager();
  Schedules* schedules = thread_schedules();
  if (!manager || !schedules) {
    // The library could not start here: the OpenSSL path, job by job.
    for (int i = 0; i < count; i++)
      if (aes128_cbc(jobs[i].key, jobs[i].iv, jobs[i].in, jobs[i].length, jobs[i].out, encrypt) != 0)
        return -1;
    return 0;
  }
  int failed = 0;
  for (int at = 0; at < count; at += IN_FLIGHT) {
    const int n = count - at < IN_FLIGHT ? count - at : IN_FLIGHT;
    int done = 0, slot = -1;
    const SessionKey* expanded = nullptr;
    for (int i = 0; i < n; i++) {
      const CbcJob& j = jobs[at + i];
      // Runs of jobs under one key (a transfer's blocks) share one expansion.
      if (!expanded || memcmp(expanded->bytes, j.key->bytes, 16) != 0) {
        slot++;
        IMB_AES_KEYEXP_128(manager, j.key->bytes, schedules->slots[slot].encrypt,
                           schedules->slots[slot].decrypt);
        expanded = j.key;
      }
      IMB_JOB* job = IMB_GET_NEXT_JOB(manager);
      job->cipher_mode = IMB_CIPHER_CBC;
      job->cipher_direction = encrypt ? IMB_DIR_ENCRYPT : IMB_DIR_DECRYPT;
      job->chain_order = encrypt ? IMB_ORDER_CIPHER_HASH : IMB_ORDER_HASH_CIPHER;
      job->hash_alg = IMB_AUTH_NULL;
      job->enc_keys = schedules->slots[slot].encrypt;
      job->dec_keys = schedules->slots[slot].decrypt;
      job->key_len_in_bytes = IMB_KEY_128_BYTES;
      job->src = j.in;
      job->dst = j.out;
      job->cipher_start_src_offset_in_bytes = 0;
      job->msg_len_to_cipher_in_bytes = (uint64_t)j.length;
      job->iv = j.iv;
      job->iv_len_in_bytes = 16;
      job->user_data = nullptr;
      collect(IMB_SUBMIT_JOB(manager), manager, &done, &failed, false);
    }
    collect(IMB_FLUSH_JOB(manager), manager, &done, &failed, true);
    if (done != n) failed++;
  }
  return failed ? -1 : 0;
}

const char* cbc_batch_engine() { return "libipsec-mb"; }
