// The S3 client against the real gateway: every request a release needs, and how it fails.
#include <gtest/gtest.h>

#include "s3_client.h"
#include "store_env.h"

namespace {

struct StoreClient : StoreTest {
  std::string key(const std::string& name) { return at.prefix + "/" + name; }

  // GETs a range into a string; the result of the request.
  int get(const std::string& name, int64_t offset, int64_t length, std::string* out, int64_t* total = nullptr) {
    out->clear();
    return s3_get_range(&client, at.bucket, key(name), offset, length, string_sink(out), total);
  }
};

TEST_F(StoreClient, PutHeadAndRanges) {
  std::string body = random_bytes(100000, 1);
  ASSERT_EQ(0, s3_put(&client, at.bucket, key("a"), body.data(), body.size(), nullptr)) << client.error;
  int64_t size = -1;
  ASSERT_EQ(0, s3_head(&client, at.bucket, key("a"), &size)) << client.error;
  EXPECT_EQ(100000, size);

  struct Range {
    int64_t offset, length;
  } ranges[] = {{0, 100000}, {0, 1}, {99999, 1}, {1792 * 7, 1792}, {65530, 20}};
  for (const Range& r : ranges) {
    std::string got;
    int64_t total = -1;
    ASSERT_EQ(0, get("a", r.offset, r.length, &got, &total)) << client.error;
    EXPECT_EQ(body.substr((size_t)r.offset, (size_t)r.length), got) << r.offset;
    EXPECT_EQ(100000, total);
  }
  std::string got;
  EXPECT_EQ(-1, get("a", 99999, 2, &got));  // runs past the end: not what was asked for
  EXPECT_EQ(-1, get("a", 100000, 1, &got));
  EXPECT_EQ(416, client.status);
  EXPECT_EQ(-1, get("a", 0, 0, &got));

  std::string small;
  EXPECT_EQ(-1, s3_get_small(&client, at.bucket, key("a"), 1000, &small));  // longer than allowed
  ASSERT_EQ(0, s3_put(&client, at.bucket, key("b"), "hello\n", 6, nullptr));
  ASSERT_EQ(0, s3_get_small(&client, at.bucket, key("b"), 1000, &small)) << client.error;
  EXPECT_EQ("hello\n", small);
}

TEST_F(StoreClient, MissingObjectsAndBuckets) {
  int64_t size;
  std::string got;
  EXPECT_EQ(S3_MISSING, s3_head(&client, at.bucket, key("none"), &size));
  EXPECT_EQ(S3_MISSING, get("none", 0, 10, &got));
  EXPECT_EQ(S3_MISSING, s3_get_small(&client, at.bucket, key("none"), 100, &got));
  EXPECT_EQ(0, s3_bucket_check(&client, at.bucket)) << client.error;
  EXPECT_EQ(S3_MISSING, s3_bucket_check(&client, "no-such-bucket-of-zelk"));
  EXPECT_EQ(S3_MISSING, s3_put(&client, "no-such-bucket-of-zelk", "x", "x", 1, nullptr));
}

TEST_F(StoreClient, MultipartUploadAndAbort) {
  std::string first = random_bytes(5 << 20, 2), second = random_bytes(1000, 3);
  std::string upload, etag1, etag2;
  ASSERT_EQ(0, s3_multipart_begin(&client, at.bucket, key("big"), &upload)) << client.error;
  int64_t reported = 0;
  S3Progress progress = {[](void* self, int64_t bytes) { *(int64_t*)self = bytes; }, &reported};
  ASSERT_EQ(0, s3_multipart_part(&client, at.bucket, key("big"), upload, 1, first.data(), first.size(), &progress,
                                 &etag1))
      << client.error;
  EXPECT_EQ((int64_t)first.size(), reported);
  ASSERT_EQ(0, s3_multipart_part(&client, at.bucket, key("big"), upload, 2, second.data(), second.size(), nullptr,
                                 &etag2));
  int64_t size = -1;
  EXPECT_EQ(S3_MISSING, s3_head(&client, at.bucket, key("big"), &size));  // not there before it completes
  ASSERT_EQ(0, s3_multipart_complete(&client, at.bucket, key("big"), upload, {etag1, etag2})) << client.error;
  ASSERT_EQ(0, s3_head(&client, at.bucket, key("big"), &size));
  EXPECT_EQ((int64_t)(first.size() + second.size()), size);
  std::string across;
  ASSERT_EQ(0, get("big", (5 << 20) - 10, 20, &across)) << client.error;
  EXPECT_EQ(first.substr(first.size() - 10) + second.substr(0, 10), across);

  std::string dropped, etag;
  ASSERT_EQ(0, s3_multipart_begin(&client, at.bucket, key("dropped"), &dropped));
  ASSERT_EQ(0, s3_multipart_part(&client, at.bucket, key("dropped"), dropped, 1, second.data(), second.size(),
                                 nullptr, &etag));
  ASSERT_EQ(0, s3_multipart_abort(&client, at.bucket, key("dropped"), dropped)) << client.error;
  EXPECT_EQ(-1, s3_multipart_complete(&client, at.bucket, key("dropped"), dropped, {etag}));
  EXPECT_EQ(S3_MISSING, s3_head(&client, at.bucket, key("dropped"), &size));
}

TEST_F(StoreClient, RefusedAndUnreachable) {
  // A wrong secret: refused by the store, and the secret is not in the message.
  S3Settings wrong = store.settings;
  wrong.secret_key = "WrongSecretOfTheTest";
  S3Client bad;
  std::string error;
  ASSERT_EQ(0, s3_client_open(&bad, wrong, &error));
  EXPECT_EQ(-1, s3_put(&bad, at.bucket, key("x"), "x", 1, nullptr));
  EXPECT_EQ(403, bad.status);
  EXPECT_NE(std::string::npos, bad.error.find("403")) << bad.error;
  EXPECT_EQ(std::string::npos, bad.error.find("WrongSecret")) << bad.error;
  EXPECT_EQ(std::string::npos, bad.error.find(store.settings.secret_key)) << bad.error;
  s3_client_close(&bad);

  // Nobody listens: no answer at all (status 0).
  S3Settings nowhere = store.settings;
  nowhere.endpoint = "http://127.0.0.1:1";
  S3Client lost;
  ASSERT_EQ(0, s3_client_open(&lost, nowhere, &error));
  int64_t size;
  EXPECT_EQ(-1, s3_head(&lost, at.bucket, key("x"), &size));
  EXPECT_EQ(0, lost.status);
  EXPECT_NE("", lost.error);
  s3_client_close(&lost);

  // Names that would need escaping are refused before anything is sent.
  const char* names[] = {"a b", "a?b", "a%20b", "/a", "\xe7\x94\xb5", ""};
  for (const char* name : names) {
    EXPECT_EQ(-1, s3_put(&client, at.bucket, name, "x", 1, nullptr)) << name;
    EXPECT_EQ(0, client.status) << name;
  }
}

TEST_F(StoreClient, ACancelledTransferStops) {
  std::atomic<bool> cancel{true};
  client.cancel = &cancel;
  std::string body = random_bytes(1000, 4);
  EXPECT_EQ(-1, s3_put(&client, at.bucket, key("c"), body.data(), body.size(), nullptr));
  EXPECT_NE(std::string::npos, client.error.find("stopped")) << client.error;
  cancel = false;
  EXPECT_EQ(0, s3_put(&client, at.bucket, key("c"), body.data(), body.size(), nullptr)) << client.error;
}

}  // namespace
