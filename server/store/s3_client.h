// A small S3 client: the requests a release needs (head, get with a range, put, multipart
// upload), each signed with AWS Signature Version 4. One client is one connection; use one
// per thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "s3_settings.h"

struct S3Client {
  S3Settings settings;
  void* handle = nullptr;  // the transfer library's handle, kept for its connection
  long status = 0;         // HTTP status of the last request; 0 when no answer came
  std::string error;       // why the last request failed; never holds a key
  // When set and true, a transfer in progress stops (a shutdown does not wait for it).
  const std::atomic<bool>* cancel = nullptr;
};

// A result besides 0 and -1: the object (or bucket) is not there.
constexpr int S3_MISSING = 1;

// Receives the bytes of a GET as they arrive; a result other than 0 stops the transfer.
struct S3Sink {
  int (*write)(void* self, const uint8_t* data, size_t n);
  void* self;
};

// Told how many bytes of the request body have gone out so far.
struct S3Progress {
  void (*sent)(void* self, int64_t bytes);
  void* self;
};

// 0, or -1 with the reason (no S3 support in this build, a handle that cannot be made).
int s3_client_open(S3Client* client, const S3Settings& settings, std::string* error);
void s3_client_close(S3Client* client);

// Every request below returns 0, S3_MISSING for a 404, or -1 with client->error set.
// Object keys are made of A-Z a-z 0-9 . _ - / only (see store_layout.h); others are refused.

int s3_bucket_check(S3Client* client, const std::string& bucket);
// The object's size.
int s3_head(S3Client* client, const std::string& bucket, const std::string& key, int64_t* size);
// Bytes offset .. offset + length - 1 of the object, handed to `sink`; -1 unless exactly
// that many arrived. `total` (may be null) receives the object's whole size.
int s3_get_range(S3Client* client, const std::string& bucket, const std::string& key, int64_t offset,
                 int64_t length, const S3Sink& sink, int64_t* total);
// A whole small object; -1 when it is longer than `max`.
int s3_get_small(S3Client* client, const std::string& bucket, const std::string& key, size_t max,
                 std::string* body);
// One request that stores `n` bytes; the store checks them against their SHA-256.
int s3_put(S3Client* client, const std::string& bucket, const std::string& key, const void* data,
           size_t n, const S3Progress* progress);

// Multipart upload: begin, then parts numbered from 1 (every part but the last at least
// 5 MiB), then complete with the parts' ETags in order; abort frees what was sent.
int s3_multipart_begin(S3Client* client, const std::string& bucket, const std::string& key,
                       std::string* upload_id);
int s3_multipart_part(S3Client* client, const std::string& bucket, const std::string& key,
                      const std::string& upload_id, int number, const void* data, size_t n,
                      const S3Progress* progress, std::string* etag);
int s3_multipart_complete(S3Client* client, const std::string& bucket, const std::string& key,
                          const std::string& upload_id, const std::vector<std::string>& etags);
int s3_multipart_abort(S3Client* client, const std::string& bucket, const std::string& key,
                       const std::string& upload_id);
