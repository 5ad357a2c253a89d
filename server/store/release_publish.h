// Publishing a release folder (made by zelk-release) to an S3 store, laid out as
// store_layout.h says: the files each once under their identity, then the manifest, then
// `current` moved to it, in that order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "s3_settings.h"

// Files above this size go up in parts of this size (the store's smallest part is 5 MiB).
constexpr int64_t PUBLISH_PART_BYTES = 16ll << 20;
constexpr int64_t PUBLISH_PART_MIN = 5ll << 20;
constexpr int64_t PUBLISH_PART_MAX = 1ll << 30;

// Told of every object the publisher stored, after the store confirmed it.
struct PublishEvents {
  void (*stored)(void* self, const std::string& key, int64_t bytes);
  void* self;
};

struct PublishOptions {
  S3Settings settings;
  S3Location location;
  int64_t part_bytes = PUBLISH_PART_BYTES;
  FILE* progress = nullptr;  // progress lines while large files go up (nullptr: none)
  PublishEvents events = {};
};

struct PublishSummary {
  int files = 0;         // distinct files of the release
  int sent = 0;          // of them sent now
  int present = 0;       // already in the store
  int64_t bytes_sent = 0;
  bool moved_current = false;  // false when `current` named this manifest already
  uint8_t digest[16] = {};
};

// Reads the release in `folder` back (as zelk-server does), sends what the store lacks and
// moves `current`. A file whose bytes no longer match its identity is never stored; the
// publish then fails before the manifest, and `current` keeps naming the release before.
// 0, or -1 with the reason in `error` (running it again sends only what is still missing).
int release_publish(const std::string& folder, const PublishOptions& options, PublishSummary* summary,
                    std::string* error);
