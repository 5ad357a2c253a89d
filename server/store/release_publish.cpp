// Publishing a release to an S3 store. What a reader may see at any moment is safe: an
// object under a file's identity holds exactly those bytes (they are checked as they are
// sent, and a multipart upload becomes visible only when it completes), the manifest goes
// up only after all its files, and `current` only after the manifest.
#include "release_publish.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "identity_stream.h"
#include "release_store.h"
#include "s3_client.h"
#include "store_layout.h"

namespace {

constexpr int64_t PROGRESS_MIN_BYTES = 32ll << 20;  // smaller publishes print no progress
constexpr int PROGRESS_EVERY_MS = 500;

struct Publisher {
  const PublishOptions* options;
  S3Client client;
  int64_t to_send = 0;   // bytes of the files that must go up
  int64_t done = 0;       // of them in files the store has confirmed
  int64_t file_done = 0;  // in parts of the file going up now
  int64_t in_flight = 0;  // of the request going up now
  std::string current_name;
  std::chrono::steady_clock::time_point last_line;
};

// A line every half second while large files go up, and one when all of them are up.
void progress_line(Publisher* p, bool last) {
  FILE* out = p->options->progress;
  if (!out || p->to_send < PROGRESS_MIN_BYTES) return;
  auto now = std::chrono::steady_clock::now();
  if (!last && now - p->last_line < std::chrono::milliseconds(PROGRESS_EVERY_MS)) return;
  p->last_line = now;
  long long done = (p->done + p->file_done + p->in_flight) >> 20, all = p->to_send >> 20;
  if (last) {
    fprintf(out, "zelk-release: sent %lld/%lld MiB\n", done, all);
  } else {
    fprintf(out, "zelk-release: sending %s, %lld/%lld MiB sent\n", p->current_name.c_str(), done, all);
  }
  fflush(out);
}

void on_sent(void* self, int64_t bytes) {
  Publisher* p = (Publisher*)self;
  p->in_flight = bytes;
  progress_line(p, false);
}

void stored(Publisher* p, const std::string& key, int64_t bytes) {
  const PublishEvents& e = p->options->events;
  if (e.stored) e.stored(e.self, key, bytes);
}

int read_exactly(std::ifstream& in, std::vector<uint8_t>* buffer, size_t n) {
  buffer->resize(n);
  in.read((char*)buffer->data(), (std::streamsize)n);
  return in.gcount() == (std::streamsize)n ? 0 : -1;
}

// Sends one file under its identity: in one request up to the part size, else in parts.
// The bytes are checked against the identity while they are read, and nothing becomes
// visible under the identity unless they match.
int send_file(Publisher* p, const ReleaseEntry& entry, const std::string& key, std::string* error) {
  const S3Location& at = p->options->location;
  std::string changed = "release file " + entry.path +
                        " has changed since zelk-release made the release; run zelk-release again";
  std::ifstream in(entry.path, std::ios::binary);
  if (!in) {
    *error = "cannot read release file " + entry.path;
    return -1;
  }
  IdentityStream check;
  if (identity_stream_begin(&check, entry.size) != 0) {
    *error = "release file " + entry.path + " has a size that no identity has";
    return -1;
  }
  p->current_name = manifest_name_to_local(entry.name);
  p->file_done = 0;
  p->in_flight = 0;
  S3Progress progress = {on_sent, p};
  std::vector<uint8_t> buffer;
  uint8_t identity[IDENTITY_SIZE];
  int64_t part = p->options->part_bytes;

  if (entry.size <= part) {
    if (read_exactly(in, &buffer, (size_t)entry.size) != 0 ||
        identity_stream_feed(&check, buffer.data(), buffer.size()) != 0 ||
        identity_stream_end(&check, identity) != 0 || memcmp(identity, entry.identity, IDENTITY_SIZE) != 0) {
      *error = changed;
      return -1;
    }
    if (s3_put(&p->client, at.bucket, key, buffer.data(), buffer.size(), &progress) != 0) {
      *error = p->client.error;
      return -1;
    }
  } else {
    std::string upload;
    if (s3_multipart_begin(&p->client, at.bucket, key, &upload) != 0) {
      *error = p->client.error;
      return -1;
    }
    std::vector<std::string> etags;
    int result = 0;
    for (int64_t offset = 0; offset < entry.size && result == 0; offset += part) {
      size_t n = (size_t)std::min(part, entry.size - offset);
      if (read_exactly(in, &buffer, n) != 0 || identity_stream_feed(&check, buffer.data(), n) != 0) {
        *error = changed;
        result = -1;
        break;
      }
      std::string etag;
      if (s3_multipart_part(&p->client, at.bucket, key, upload, (int)etags.size() + 1, buffer.data(), n,
                            &progress, &etag) != 0) {
        *error = p->client.error;
        result = -1;
        break;
      }
      etags.push_back(etag);
      p->file_done += (int64_t)n;
      p->in_flight = 0;
    }
    if (result == 0 && (identity_stream_end(&check, identity) != 0 ||
                        memcmp(identity, entry.identity, IDENTITY_SIZE) != 0)) {
      *error = changed;
      result = -1;
    }
    if (result == 0 && s3_multipart_complete(&p->client, at.bucket, key, upload, etags) != 0) {
      *error = p->client.error;
      result = -1;
    }
    if (result != 0) {
      // The parts sent so far are freed; the object itself never appeared.
      s3_multipart_abort(&p->client, at.bucket, key, upload);
      return -1;
    }
  }
  p->done += entry.size;
  p->file_done = 0;
  p->in_flight = 0;
  stored(p, key, entry.size);
  return 0;
}

// 1 when the store holds `key` with `size` bytes, 0 when not, -1 when it cannot say.
int present(Publisher* p, const std::string& key, int64_t size, std::string* error) {
  int64_t there = -1;
  int result = s3_head(&p->client, p->options->location.bucket, key, &there);
  if (result == S3_MISSING) return 0;
  if (result != 0) {
    *error = p->client.error;
    return -1;
  }
  // Another size under the same identity is a damaged object: it is sent again.
  return there == size ? 1 : 0;
}

int publish(Publisher* p, const std::string& folder, PublishSummary* summary, std::string* error) {
  const S3Location& at = p->options->location;
  Release release;
  if (release_load(&release, folder, error) != 0) return -1;
  memcpy(summary->digest, release.digest, 16);

  int bucket = s3_bucket_check(&p->client, at.bucket);
  if (bucket == S3_MISSING) {
    *error = "the store " + p->options->settings.endpoint + " has no bucket '" + at.bucket + "'; make it first";
    return -1;
  }
  if (bucket != 0) {
    *error = p->client.error;
    return -1;
  }

  // What the store lacks, each identity once (two files with the same bytes share one).
  std::vector<const ReleaseEntry*> missing;
  std::vector<std::string> seen;
  for (const ReleaseEntry& e : release.entries) {
    std::string key = store_file_key(at, e.identity);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    summary->files++;
    int there = present(p, key, e.size, error);
    if (there < 0) return -1;
    if (there == 1) {
      summary->present++;
    } else {
      missing.push_back(&e);
      p->to_send += e.size;
    }
  }
  p->last_line = std::chrono::steady_clock::now();
  for (const ReleaseEntry* e : missing) {
    if (send_file(p, *e, store_file_key(at, e->identity), error) != 0) return -1;
    summary->sent++;
    summary->bytes_sent += e->size;
  }
  if (!missing.empty()) progress_line(p, true);

  std::string manifest_key = store_manifest_key(at, release.digest);
  int there = present(p, manifest_key, (int64_t)release.image.size(), error);
  if (there < 0) return -1;
  if (there == 0) {
    if (s3_put(&p->client, at.bucket, manifest_key, release.image.data(), release.image.size(), nullptr) != 0) {
      *error = p->client.error;
      return -1;
    }
    stored(p, manifest_key, (int64_t)release.image.size());
  }

  std::string current_key = store_current_key(at), now;
  uint8_t named[16];
  int got = s3_get_small(&p->client, at.bucket, current_key, 256, &now);
  if (got < 0) {
    *error = p->client.error;
    return -1;
  }
  if (got == 0 && store_current_parse(now, named) == 0 && memcmp(named, release.digest, 16) == 0) return 0;
  std::string text = store_current_text(release.digest);
  if (s3_put(&p->client, at.bucket, current_key, text.data(), text.size(), nullptr) != 0) {
    *error = p->client.error;
    return -1;
  }
  stored(p, current_key, (int64_t)text.size());
  summary->moved_current = true;
  return 0;
}

}  // namespace

int release_publish(const std::string& folder, const PublishOptions& options, PublishSummary* summary,
                    std::string* error) {
  *summary = PublishSummary();
  if (options.part_bytes < PUBLISH_PART_MIN || options.part_bytes > PUBLISH_PART_MAX) {
    *error = "the part size must be between 5 MiB and 1 GiB";
    return -1;
  }
  Publisher p;
  p.options = &options;
  if (s3_client_open(&p.client, options.settings, error) != 0) return -1;
  int result = publish(&p, folder, summary, error);
  s3_client_close(&p.client);
  if (result != 0 && summary->sent > 0) {
    *error += " (the " + std::to_string(summary->sent) +
              " files sent stay in the store; publishing again sends only the rest)";
  }
  return result;
}
