// Sealing and opening in groups. The layout is envelope.cpp's; what changes is the order of
// the work: every digest of a group is computed in one pass of MD5 lanes, every IV in
// another, and the cipher runs all the group's datagrams as one batch.
//
// Sealing builds the digest input (header | L | 16 zeros | body | zero padding) directly in
// the output, so the digest is written over the zeros and the inner block is encrypted in
// place: no copy of the message beyond the one into its output.
#include "envelope_batch.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "cbc_batch.h"
#include "md5_lanes.h"
#include "thread_keep.h"

namespace {

// Datagrams handled together: enough for the widest MD5 engine several times over, few
// enough that the group's work stays in the caches.
constexpr int GROUP = 64;

int inner_size(int length) { return (length + 17) / 16 * 16; }

// The opening work area of a thread, grown to the largest group it has seen and kept for
// the life of the process (thread_keep.h).
uint8_t* thread_work(size_t bytes) {
  static thread_local std::vector<uint8_t>* work = nullptr;
  if (!work) {
    work = new std::vector<uint8_t>;
    keep_for_process(work);
  }
  if (work->size() < bytes) work->resize(bytes);
  return work->data();
}

int seal_group(SealJob* jobs, int count) {
  Md5Job digests[GROUP], ivs[GROUP];
  CbcJob ciphers[GROUP];
  uint8_t digest[GROUP][16], iv[GROUP][16];
  SealJob* taken[GROUP];
  int n = 0;
  for (int i = 0; i < count; i++) {
    SealJob& j = jobs[i];
    j.sealed = 0;
    if (!j.message || !j.key || !j.out) continue;
    if (j.length < ENVELOPE_MIN_PLAIN || j.length > ENVELOPE_MAX_PLAIN) continue;
    const int body = j.length - ENVELOPE_HEADER;
    const int inner = inner_size(j.length);
    // The body moves 18 bytes on first, so that a message sealed in its own buffer is read
    // before it is overwritten.
    memmove(j.out + 34, j.message + ENVELOPE_HEADER, (size_t)body);
    memmove(j.out, j.message, ENVELOPE_HEADER);
    j.out[16] = (uint8_t)(j.length & 0xFF);
    j.out[17] = (uint8_t)(j.length >> 8);
    memset(j.out + 18, 0, 16);
    memset(j.out + 34 + body, 0, (size_t)(ENVELOPE_HEADER + inner - (34 + body)));
    digests[n] = Md5Job{j.out, (size_t)j.length + 18, digest[n]};
    ivs[n] = Md5Job{j.out, ENVELOPE_HEADER, iv[n]};
    ciphers[n] = CbcJob{j.key, iv[n], j.out + ENVELOPE_HEADER, j.out + ENVELOPE_HEADER, inner};
    taken[n] = &j;
    n++;
  }
  if (n == 0) return 0;
  md5_jobs(digests, n);
  md5_jobs(ivs, n);
  for (int k = 0; k < n; k++) memcpy(taken[k]->out + 18, digest[k], 16);
  if (cbc_batch(ciphers, n, 1) != 0) {
    // The cipher failed, as seal_message would have: nothing counts as sealed. The output
    // buffers hold a half-made datagram, which no caller sends.
    return 0;
  }
  for (int k = 0; k < n; k++) taken[k]->sealed = ENVELOPE_HEADER + inner_size(taken[k]->length);
  return n;
}

int open_group(OpenJob* jobs, int count) {
  size_t bytes = 0;
  for (int i = 0; i < count; i++) {
    jobs[i].length = 0;
    if (jobs[i].datagram && jobs[i].key && jobs[i].n >= ENVELOPE_HEADER &&
        jobs[i].n <= ENVELOPE_MAX_DATAGRAM)
      bytes += (size_t)jobs[i].n;
  }
  uint8_t* area = thread_work(bytes);
  Md5Job ivs[GROUP], digests[GROUP];
  CbcJob ciphers[GROUP];
  uint8_t iv[GROUP][16], digest[GROUP][16];
  uint8_t* work[GROUP];
  OpenJob* taken[GROUP];
  int n = 0;
  size_t at = 0;
  for (int i = 0; i < count; i++) {
    OpenJob& j = jobs[i];
    if (!j.datagram || !j.key || j.n < ENVELOPE_HEADER || j.n > ENVELOPE_MAX_DATAGRAM) continue;
    const int inner = j.n - ENVELOPE_HEADER;
    // A ciphertext that is empty or not whole blocks can never match a sealed size.
    if (inner == 0 || inner % 16 != 0) continue;
    work[n] = area + at;
    at += (size_t)j.n;
    memcpy(work[n], j.datagram, ENVELOPE_HEADER);
    ivs[n] = Md5Job{j.datagram, ENVELOPE_HEADER, iv[n]};
    ciphers[n] = CbcJob{j.key, iv[n], j.datagram + ENVELOPE_HEADER, work[n] + ENVELOPE_HEADER, inner};
    taken[n] = &j;
    n++;
  }
  if (n == 0) return 0;
  md5_jobs(ivs, n);
  if (cbc_batch(ciphers, n, 0) != 0) return 0;

  // The length each datagram claims decides whether its digest is computed at all.
  int m = 0;
  uint8_t received[GROUP][16];
  int keep[GROUP];
  for (int k = 0; k < n; k++) {
    const int length = work[k][16] | (work[k][17] << 8);
    if (length < ENVELOPE_MIN_PLAIN || length > ENVELOPE_MAX_PLAIN) continue;
    if (taken[k]->n != inner_size(length) + ENVELOPE_HEADER) continue;
    memcpy(received[m], work[k] + 18, 16);
    memset(work[k] + 18, 0, 16);
    digests[m] = Md5Job{work[k], (size_t)length + 18, digest[m]};
    keep[m] = k;
    m++;
  }
  md5_jobs(digests, m);
  int opened = 0;
  for (int q = 0; q < m; q++) {
    if (CRYPTO_memcmp(digest[q], received[q], 16) != 0) continue;
    const int k = keep[q];
    OpenJob& j = *taken[k];
    const int length = (int)digests[q].length - 18;
    memcpy(j.datagram + ENVELOPE_HEADER, work[k] + 34, (size_t)(length - ENVELOPE_HEADER));
    j.length = length;
    opened++;
  }
  return opened;
}

}  // namespace

int seal_batch(SealJob* jobs, int count) {
  if (!jobs || count <= 0) return 0;
  int sealed = 0;
  for (int at = 0; at < count; at += GROUP)
    sealed += seal_group(jobs + at, count - at < GROUP ? count - at : GROUP);
  return sealed;
}

int open_batch(OpenJob* jobs, int count) {
  if (!jobs || count <= 0) return 0;
  int opened = 0;
  for (int at = 0; at < count; at += GROUP)
    opened += open_group(jobs + at, count - at < GROUP ? count - at : GROUP);
  return opened;
}
