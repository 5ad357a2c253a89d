// The identity of a file: its size and a chained digest over fixed-size chunks. The client
// checks its local files with it and the release tool computes the manifest's identities
// with the same code, so the two always agree.
#pragma once
#include <cstdint>

constexpr int IDENTITY_SIZE = 24;          // i64 size, then the 16-byte content digest
constexpr int DIGEST_STEP = 65536;         // bytes read and hashed per step
constexpr int MAX_CHUNK_DIGESTS = 1024;    // enough for any file below 1 TiB
constexpr uint32_t DIGEST_PAUSE_MS = 10;   // pause after every chunk

// Chunk size for a file of `size` bytes; 0 for an empty (or negative) size, which never
// matches any identity.
int32_t chunk_size_for(int64_t size);

// Digests the file at `path` (system code page) of `size` bytes chunk by chunk into
// `digests` (room for MAX_CHUNK_DIGESTS). Returns the number of chunks (at least 1), or 0
// when the size has no chunk size, needs more than MAX_CHUNK_DIGESTS chunks, or the file
// cannot be opened, sought or read. Sleeps DIGEST_PAUSE_MS (through the clock seam) after
// each chunk so a check of large files leaves the disk and processor to others.
int digest_file(const char* path, int64_t size, uint8_t digests[][16]);
// The same with another pause; the release tool and benchmarks may pass 0.
int digest_file_paced(const char* path, int64_t size, uint8_t digests[][16], uint32_t pause_ms);

// The 24-byte identity from a size and its chunk digests: the size (little-endian i64)
// followed by MD5 of the n x 16 digest bytes in order.
void identity_from_digests(int64_t size, const uint8_t digests[][16], int n,
                           uint8_t identity[IDENTITY_SIZE]);

// The identity of the file at `path`, its size taken from the file system. 0, or -1 when
// the file is missing or unreadable. An empty file's identity is size 0 and the MD5 of no
// chunk digests (an empty text).
int file_identity(const char* path, uint8_t identity[IDENTITY_SIZE]);
int file_identity_paced(const char* path, uint8_t identity[IDENTITY_SIZE], uint32_t pause_ms);

// The size field of an identity.
int64_t identity_size(const uint8_t identity[IDENTITY_SIZE]);

// True when the file at `path` has this identity. An identity of size 0 is matched by any
// empty file: there is no content for its digest to vouch for.
bool file_matches_identity(const char* path, const uint8_t identity[IDENTITY_SIZE]);
