// One DataBlock to send: which bytes of which file, to whom, under which key. The protocol
// thread decides these; building and sealing the datagram (the costly part) may happen on
// any thread.
#pragma once
#include <cstdint>

#include "block_buffer.h"
#include "envelope.h"

struct ReleaseFiles;

struct BlockJob {
  // The files of the transfer's release; the server keeps them open until every queue has
  // gone past the jobs that name them.
  ReleaseFiles* files = nullptr;
  SessionKey key;
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t length = 0;  // data bytes, at most MAX_BLOCK_DATA
  uint32_t sender_id = 0, receiver_id = 0, transfer_id = 0;
  uint32_t offset = 0;
  int32_t entry = -1;
  int16_t corrupt_at = -1;  // fault injection: a byte of the sealed datagram to flip
};

// A DataBlock holds whole units (UNIT_SIZE, 256 bytes) at a unit's offset, at most seven of
// them, so that its sealed form (1840 bytes) fits the client's 2048-byte receive buffer.
constexpr int UNITS_PER_BLOCK = 7;
constexpr int MAX_BLOCK_DATA = UNIT_SIZE * UNITS_PER_BLOCK;
constexpr int SEALED_BLOCK_BYTES = 1840;

// Builds the DataBlock of `job` from its release's files and seals it into `out` (room for
// SEALED_BLOCK_BYTES). The sealed length, or -1 when the file's bytes cannot be had (it
// changed on disk): nothing is sent then.
int block_job_seal(const BlockJob& job, uint8_t* out);

// The two halves of block_job_seal, for a caller that seals many blocks in one batch
// (envelope_batch.h): the plain DataBlock into `message` (room for SEALED_BLOCK_BYTES, so
// that it can be sealed in place), its length or -1 as above; and, once sealed, the fault
// the job asks for, if any, applied to the `n` sealed bytes.
int block_job_build(const BlockJob& job, uint8_t* message);
void block_job_damage(const BlockJob& job, uint8_t* sealed, int n);
