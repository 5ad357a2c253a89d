// The shared pieces of the tests against the real store.
#include "store_env.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "identity_stream.h"
#include "release_builder.h"
#include "release_publish.h"
#include "release_store.h"

namespace fs = std::filesystem;

int test_store_load(TestStore* store, std::string* error) {
  const char* dir = getenv("ZELK_CEPH_DIR");
  if (!dir) {
    *error = "ZELK_CEPH_DIR is not set (run through ctest, which starts the store)";
    return -1;
  }
  std::ifstream in(std::string(dir) + "/env");
  if (!in) {
    *error = std::string("no store in ") + dir + " (scripts/ceph up did not run or failed)";
    return -1;
  }
  std::string line, endpoint, region, credentials;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "ZELK_S3_ENDPOINT") endpoint = value;
    if (name == "ZELK_S3_REGION") region = value;
    if (name == "ZELK_S3_CREDENTIALS") credentials = value;
    if (name == "ZELK_S3_BUCKET") store->bucket = value;
  }
  S3Options given{endpoint, region, credentials};
  return s3_settings_resolve(given, &store->settings, error);
}

S3Location test_location(const TestStore& store, const char* name) {
  std::random_device random;
  return S3Location{store.bucket, "tests/" + std::string(name) + "-" + std::to_string(random()) +
                                      std::to_string(random())};
}

TempFolder::TempFolder(const char* name) {
  std::random_device random;
  path = (fs::temp_directory_path() / ("zelk-" + std::string(name) + "-" + std::to_string(random()))).string();
  fs::create_directories(path);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void TempFolder::put(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(path) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string TempFolder::read(const std::string& relative) const {
  std::ifstream in(fs::path(path) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed ^ std::random_device()());
  std::string out(n, '\0');
  for (char& c : out) c = (char)random();
  return out;
}

int make_release(const TempFolder& folder, const std::vector<std::pair<std::string, std::string>>& files,
                 std::string* error) {
  for (const auto& [name, content] : files) folder.put(name, content);
  ReleaseSummary summary;
  return release_build(folder.path, "test release", nullptr, &summary, error);
}

int publish_release(const TestStore& store, const S3Location& at, const std::string& endpoint, const TempFolder& folder,
                    const std::vector<std::pair<std::string, std::string>>& files, Release* release,
                    std::string* error) {
  if (make_release(folder, files, error) != 0) return -1;
  PublishOptions o;
  o.settings = store.settings;
  o.settings.endpoint = endpoint;
  o.location = at;
  PublishSummary summary;
  if (release_publish(folder.path, o, &summary, error) != 0) return -1;
  *release = Release();
  return release_load(release, folder.path, error);
}

int ceph_gateway(const char* action, int n, std::string* endpoint) {
  const char* script = getenv("ZELK_CEPH_SCRIPT");
  if (!script) return -1;
  std::string command = std::string(script) + " gateway " + action + " " + std::to_string(n) + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, out)) text += buffer;
  int status = pclose(out);
  if (status != 0) {
    fprintf(stderr, "%s: %s\n", command.c_str(), text.c_str());
    return -1;
  }
  if (endpoint) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    *endpoint = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  }
  return 0;
}

void content_identity(const std::string& content, uint8_t identity[24]) {
  IdentityStream s;
  identity_stream_begin(&s, (int64_t)content.size());
  identity_stream_feed(&s, content.data(), content.size());
  identity_stream_end(&s, identity);
}

S3Sink string_sink(std::string* out) {
  return S3Sink{[](void* self, const uint8_t* data, size_t n) {
                  ((std::string*)self)->append((const char*)data, n);
                  return 0;
                },
                out};
}

void StoreTest::SetUp() {
  std::string error;
  ASSERT_EQ(0, test_store_load(&store, &error)) << error;
  std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
  for (char& c : suite) c = (char)tolower((unsigned char)c);
  at = test_location(store, suite.c_str());
  ASSERT_EQ(0, s3_client_open(&client, store.settings, &error)) << error;
}

void StoreTest::TearDown() { s3_client_close(&client); }

bool StoreTest::has(const std::string& key) {
  int64_t size;
  return s3_head(&client, at.bucket, key, &size) == 0;
}

std::string StoreTest::object(const std::string& key) {
  std::string out;
  int64_t size = 0;
  if (s3_head(&client, at.bucket, key, &size) != 0 ||
      s3_get_range(&client, at.bucket, key, 0, size, string_sink(&out), nullptr) != 0) {
    return "(missing)";
  }
  return out;
}
