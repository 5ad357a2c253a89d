// Publishing a release to the real store: what goes up, in which order, and what never does.
#include <gtest/gtest.h>

#include <cstring>

#include "release_publish.h"
#include "release_store.h"
#include "s3_client.h"
#include "store_env.h"
#include "store_layout.h"

namespace {

struct StorePublish : StoreTest {
  PublishOptions options() {
    PublishOptions o;
    o.settings = store.settings;
    o.location = at;
    o.part_bytes = PUBLISH_PART_MIN;
    return o;
  }
  std::string current() {
    std::string text;
    return s3_get_small(&client, at.bucket, store_current_key(at), 100, &text) == 0 ? text : "(none)";
  }
};

// Every object as it was stored, and what the store held at the moment `current` moved.
struct Recorder {
  StorePublish* test;
  Release release;
  std::vector<std::string> keys;
  int missing_when_current_moved = -1;
};

void record(void* self, const std::string& key, int64_t) {
  Recorder* r = (Recorder*)self;
  r->keys.push_back(key);
  if (key != store_current_key(r->test->at)) return;
  r->missing_when_current_moved = 0;
  for (const ReleaseEntry& e : r->release.entries) {
    if (!r->test->has(store_file_key(r->test->at, e.identity))) r->missing_when_current_moved++;
  }
  if (!r->test->has(store_manifest_key(r->test->at, r->release.digest))) r->missing_when_current_moved++;
}

TEST_F(StorePublish, FilesThenManifestThenCurrent) {
  TempFolder folder("publish-order");
  std::string error;
  // A file that goes up in three parts, one of exactly the part size, small ones, and two
  // files with the same bytes (one object for both).
  std::string big = random_bytes((11 << 20) + 123, 1), exact = random_bytes(5 << 20, 2), same = random_bytes(777, 3);
  ASSERT_EQ(0, make_release(folder, {{"zelk.exe", random_bytes(3000, 4)}, {"data/big.bin", big},
                                     {"data/exact.bin", exact}, {"a/one.txt", same}, {"b/two.txt", same}},
                            &error))
      << error;
  Recorder recorder{this};
  ASSERT_EQ(0, release_load(&recorder.release, folder.path, &error)) << error;
  PublishOptions o = options();
  o.events = {record, &recorder};
  PublishSummary summary;
  ASSERT_EQ(0, release_publish(folder.path, o, &summary, &error)) << error;

  EXPECT_EQ(4, summary.files);
  EXPECT_EQ(4, summary.sent);
  EXPECT_EQ(0, summary.present);
  EXPECT_TRUE(summary.moved_current);
  EXPECT_EQ(0, memcmp(summary.digest, recorder.release.digest, 16));
  ASSERT_EQ(6u, recorder.keys.size());
  for (int i = 0; i < 4; i++) EXPECT_NE(std::string::npos, recorder.keys[i].find("/files/")) << recorder.keys[i];
  EXPECT_EQ(store_manifest_key(at, recorder.release.digest), recorder.keys[4]);
  EXPECT_EQ(store_current_key(at), recorder.keys[5]);
  EXPECT_EQ(0, recorder.missing_when_current_moved);

  // What the store holds is the release, byte for byte.
  EXPECT_EQ(store_current_text(recorder.release.digest), current());
  EXPECT_EQ(std::string(recorder.release.image.begin(), recorder.release.image.end()),
            object(store_manifest_key(at, recorder.release.digest)));
  for (const ReleaseEntry& e : recorder.release.entries) {
    EXPECT_EQ(folder.read(manifest_name_to_local(e.name)), object(store_file_key(at, e.identity))) << e.name;
  }
}

TEST_F(StorePublish, ASecondPublishSendsOnlyWhatChanged) {
  TempFolder folder("publish-twice");
  std::string error;
  ASSERT_EQ(0, make_release(folder, {{"zelk.exe", random_bytes(3000, 5)}, {"data/film.bin", random_bytes(6 << 20, 6)},
                                     {"data/sub.txt", "subtitles\n"}},
                            &error));
  PublishSummary first, second, third;
  ASSERT_EQ(0, release_publish(folder.path, options(), &first, &error)) << error;
  EXPECT_EQ(3, first.sent);

  // One file changed, one added: only those two go up.
  ASSERT_EQ(0, make_release(folder, {{"data/sub.txt", "subtitles, mended\n"}, {"data/new.txt", "new\n"}}, &error));
  Recorder recorder{this};
  ASSERT_EQ(0, release_load(&recorder.release, folder.path, &error));
  PublishOptions o = options();
  o.events = {record, &recorder};
  ASSERT_EQ(0, release_publish(folder.path, o, &second, &error)) << error;
  EXPECT_EQ(4, second.files);
  EXPECT_EQ(2, second.sent);
  EXPECT_EQ(2, second.present);
  EXPECT_EQ((int64_t)(strlen("subtitles, mended\n") + strlen("new\n")), second.bytes_sent);
  EXPECT_EQ(4u, recorder.keys.size());  // two files, the manifest, current
  EXPECT_TRUE(second.moved_current);
  EXPECT_EQ(store_current_text(second.digest), current());
  // The release before stays whole in the store, for the servers still serving it.
  EXPECT_TRUE(has(store_manifest_key(at, first.digest)));

  // The same release again: nothing goes up, current stays.
  ASSERT_EQ(0, release_publish(folder.path, options(), &third, &error)) << error;
  EXPECT_EQ(0, third.sent);
  EXPECT_EQ(4, third.present);
  EXPECT_FALSE(third.moved_current);
}

TEST_F(StorePublish, AChangedFileIsNeverStoredAndCurrentStays) {
  TempFolder folder("publish-changed");
  std::string error;
  std::string big = random_bytes((7 << 20) + 5, 7);
  ASSERT_EQ(0, make_release(folder, {{"zelk.exe", random_bytes(3000, 8)}, {"small.txt", "small"}}, &error));
  PublishSummary first;
  ASSERT_EQ(0, release_publish(folder.path, options(), &first, &error)) << error;
  std::string before = current();

  // Changed after zelk-release hashed them, keeping their sizes: once a small file, once the
  // second part of a file that goes up in parts.
  struct Case {
    const char* name;
    std::string content;
    size_t flip;
  } cases[] = {{"small.txt", "SMALL", 0}, {"big.bin", big, (6 << 20)}};
  for (Case& c : cases) {
    ASSERT_EQ(0, make_release(folder, {{c.name, c.content}}, &error));
    Release release;
    ASSERT_EQ(0, release_load(&release, folder.path, &error));
    std::string changed = c.content;
    changed[c.flip] ^= 0x40;
    folder.put(c.name, changed);
    PublishSummary summary;
    EXPECT_EQ(-1, release_publish(folder.path, options(), &summary, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find("has changed since zelk-release")) << error;
    for (const ReleaseEntry& e : release.entries) {
      if (manifest_name_to_local(e.name) == c.name) {
        EXPECT_FALSE(has(store_file_key(at, e.identity))) << c.name;
      }
    }
    EXPECT_FALSE(has(store_manifest_key(at, release.digest))) << c.name;
    EXPECT_EQ(before, current()) << c.name;
  }
}

TEST_F(StorePublish, NoBucketNoRelease) {
  TempFolder folder("publish-nobucket");
  std::string error;
  ASSERT_EQ(0, make_release(folder, {{"zelk.exe", "launcher"}}, &error));
  PublishOptions o = options();
  o.location.bucket = "no-such-bucket-of-zelk";
  PublishSummary summary;
  EXPECT_EQ(-1, release_publish(folder.path, o, &summary, &error));
  EXPECT_NE(std::string::npos, error.find("has no bucket 'no-such-bucket-of-zelk'")) << error;

  TempFolder empty("publish-empty");
  EXPECT_EQ(-1, release_publish(empty.path, options(), &summary, &error));
  EXPECT_NE(std::string::npos, error.find("no release in")) << error;
  EXPECT_EQ("(none)", current());
}

}  // namespace
