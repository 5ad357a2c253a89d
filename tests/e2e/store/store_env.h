// What the tests against the real store share: the store that scripts/ceph started for the
// whole run (its address and keys from the env file it wrote), a prefix of each test's own
// in its bucket, release folders, and the gateways a test may stop and start.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "s3_client.h"
#include "s3_settings.h"

struct TestStore {
  S3Settings settings;
  std::string bucket;
};

// Reads $ZELK_CEPH_DIR/env. 0, or -1 with the reason.
int test_store_load(TestStore* store, std::string* error);

// A location in the store's bucket that no other test (or run) uses.
S3Location test_location(const TestStore& store, const char* name);

// A folder under the system's temporary folder, removed with its contents at the end.
struct TempFolder {
  std::string path;
  explicit TempFolder(const char* name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  void put(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;
};

// Bytes that differ from run to run and from seed to seed.
std::string random_bytes(size_t n, uint32_t seed);

// Writes `files` (relative name -> content; zelk.exe among them) into `folder` and makes it
// a release with zelk-release's own code. 0, or -1 with the reason.
int make_release(const TempFolder& folder, const std::vector<std::pair<std::string, std::string>>& files,
                 std::string* error);

// make_release, then publishes the folder to `at` through `endpoint` and reads the release
// back as zelk-server would. 0, or -1 with the reason.
struct Release;
int publish_release(const TestStore& store, const S3Location& at, const std::string& endpoint, const TempFolder& folder,
                    const std::vector<std::pair<std::string, std::string>>& files, Release* release,
                    std::string* error);

// Runs "scripts/ceph gateway ACTION N"; for "start" the gateway's endpoint is returned.
// 0 or -1.
int ceph_gateway(const char* action, int n, std::string* endpoint);

// The identity of `content` as a release would list it.
void content_identity(const std::string& content, uint8_t identity[24]);

// A sink that appends what arrives to a string.
S3Sink string_sink(std::string* out);

// A test with the store loaded, a location of its own in the bucket (named after the
// test's suite) and a client of its own for looking at the store.
struct StoreTest : ::testing::Test {
  TestStore store;
  S3Location at;
  S3Client client;
  void SetUp() override;
  void TearDown() override;
  bool has(const std::string& key);
  // The whole object, or "(missing)".
  std::string object(const std::string& key);
};
