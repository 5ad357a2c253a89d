// Releases taken on while serving, in virtual time: a swap under a transfer in flight, new
// releases that fail their checks, the staged rollout's draw and what each client is offered,
// the rollout file, --watch, and the report of the releases held.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "message.h"
#include "release_link.h"
#include "release_set.h"
#include "send_pool.h"
#include "server_fixture.h"
#include "server_options.h"
#include "server_releases.h"

namespace fs = std::filesystem;

namespace {

const std::string BIG1 = pattern(3 << 20, 11), BIG2 = pattern(3 << 20, 12), BIG3 = pattern(1 << 20, 13);

std::string log_text(FILE* log) {
  fflush(log);
  rewind(log);
  std::string text;
  int c;
  while ((c = fgetc(log)) != EOF) text += (char)c;
  fseek(log, 0, SEEK_END);
  return text;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::string hex(const uint8_t digest[16]) { return digest_hex(digest); }

// What a version report was answered with: the release named (the client's own on a server
// list, else the manifest's).
struct Answer {
  uint16_t type = 0;
  std::vector<uint8_t> image;
};

class ReleaseSwapTest : public ::testing::Test {
 protected:
  ServerFixture f;
  std::string root, link;
  FILE* log = nullptr;
  LoginClient login;
  TransferClient tc;

  void SetUp() override { start(ServerOptions()); }
  void start(ServerOptions o) {
    // Slow enough that a 3 MiB file is still on its way after a second.
    o.start_rate = 2e6;
    o.max_rate = 2e6;
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher 1"}, {"big.bin", BIG1}, {"small.txt", "tiny"}}, o));
    root = make_temp_folder("zelk-swap-test");
    ASSERT_FALSE(root.empty());
    link = root + "/current";
    point(f.folder);
    f.server.options.release_folder = link;
    log = tmpfile();
    ASSERT_NE(nullptr, log);
    f.server.log = log;
    ASSERT_EQ(0, client_login(&f, &login));
    tc.f = &f;
    tc.client_id = login.client_id;
    tc.key = transfer_key_of(f, login.client_id);
  }
  void TearDown() override {
    f.server.log = nullptr;
    f.stop();
    if (log) fclose(log);
    if (!root.empty()) fs::remove_all(root);
  }
  // A release folder beside the others.
  std::string make(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string folder = root + "/" + name;
    fs::create_directories(folder);
    EXPECT_EQ(0, write_release(folder, files));
    return folder;
  }
  // Points the link at `target` in one step, as zelk-release --link does.
  void point(const std::string& target) {
    std::string error;
    ASSERT_EQ(0, release_point_link(link, target, &error)) << error;
  }
  const Release& current() { return f.server.releases.current->release; }
  static const ReleaseEntry& entry(const Release& r, const char* name) {
    for (const ReleaseEntry& e : r.entries)
      if (e.name == name) return e;
    throw std::runtime_error(name);
  }
  // A logged-in client that only reports its version (no login played out).
  void add_session(uint32_t id) {
    f.server.clients[id] = login_session_make(id, login.session_key, CLIENT_ADDRESS, CLIENT_PORT, f.now);
  }
  Answer report(uint32_t id, const uint8_t digest[16]) {
    std::vector<uint8_t> body(20);
    store_u32(&body[0], 1);
    memcpy(&body[4], digest, 16);
    auto reply = f.deliver(make_sealed(6, KIND_VERSION, TYPE_VERSION_REPORT, 3, id, DEFAULT_LOGIN_ID, body,
                                       login.session_key));
    Answer a;
    if (reply.size() != 1) return a;
    auto m = open_captured(reply[0], login.session_key);
    if (m.size() < 16) return a;
    a.type = header_type(m.data());
    if (a.type == TYPE_SERVER_LIST_NOTICE) a.image.assign(digest, digest + 16);
    if (a.type == TYPE_MANIFEST_NOTICE && m.size() >= 27) a.image.assign(m.begin() + 27, m.end());
    return a;
  }
  // Whether a version report from `id` with `digest` is told of `r` (by a server list when
  // it is the client's own).
  bool told(uint32_t id, const uint8_t digest[16], const Release& r) {
    Answer a = report(id, digest);
    return a.image.size() >= 16 && memcmp(a.image.data(), r.digest, 16) == 0;
  }
};

TEST_F(ReleaseSwapTest, TransferInFlightFinishesFromItsReleaseWhileNewReportsGetTheNewOne) {
  Release v1 = current();
  ASSERT_NE(0u, tc.ask(entry(v1, "big.bin"), BIG1));
  tc.run(0, 400);
  ASSERT_FALSE(tc.ended);
  ASSERT_GT(tc.blocks, 0u);

  std::string v2_folder = make("v2", {{"zelk.exe", "launcher 2"}, {"big.bin", BIG2}, {"small.txt", "tiny"}});
  point(v2_folder);
  server_reload(&f.server);
  Release v2 = current();
  ASSERT_NE(nullptr, f.server.releases.previous);
  EXPECT_EQ(hex(v1.digest), hex(f.server.releases.previous->release.digest));
  EXPECT_NE(hex(v1.digest), hex(v2.digest));
  EXPECT_EQ(fs::canonical(v2_folder).string(), v2.folder);
  std::string text = log_text(log);
  EXPECT_EQ(1u, count(text, "release swapped: " + hex(v1.digest) + " -> " + hex(v2.digest) + " (3 files")) << text;

  // A version report now names the new manifest; the client on it gets the server list.
  EXPECT_TRUE(told(login.client_id, v1.digest, v2));
  EXPECT_EQ(TYPE_SERVER_LIST_NOTICE, report(login.client_id, v2.digest).type);

  // The transfer goes on from the old files to their last byte.
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended);
  EXPECT_EQ(0, tc.bad_blocks);
  EXPECT_TRUE(tc.data == BIG1);

  // The new release's file is served, and so is the old one to a client told of it before.
  ASSERT_NE(0u, tc.ask(entry(v2, "big.bin"), BIG2));
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == BIG2);
  ASSERT_NE(0u, tc.ask(entry(v1, "big.bin"), BIG1));
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == BIG1);
}

TEST_F(ReleaseSwapTest, ReleaseTwoSwapsBackKeepsReadingUntilItsTransferEnds) {
  Release v1 = current();
  ASSERT_NE(0u, tc.ask(entry(v1, "big.bin"), BIG1));
  tc.run(0, 300);
  point(make("v2", {{"zelk.exe", "launcher 2"}, {"big.bin", BIG2}}));
  server_reload(&f.server);
  point(make("v3", {{"zelk.exe", "launcher 3"}, {"big.bin", BIG3}}));
  server_reload(&f.server);
  // v1 is neither offered nor served to new requests, but its transfer still reads it.
  ASSERT_EQ(1u, f.server.releases.retired.size());
  EXPECT_EQ(hex(v1.digest), hex(f.server.releases.retired[0].release->release.digest));
  server_housekeeping(&f.server, f.now);
  EXPECT_EQ(1u, f.server.releases.retired.size());
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == BIG1);
  server_housekeeping(&f.server, f.now);
  EXPECT_TRUE(f.server.releases.retired.empty());
  EXPECT_EQ(1u, count(log_text(log), "release " + hex(v1.digest) + " of "));
  // Its files are asked for in vain now.
  EXPECT_EQ(0u, tc.ask(entry(v1, "big.bin"), BIG1));
}

TEST_F(ReleaseSwapTest, ReleaseThatFailsItsChecksIsRefusedAndTheOldOneServesOn) {
  Release v1 = current();
  struct Case {
    const char* what;
    std::function<std::string()> make_bad;  // the folder the link is pointed at
    const char* reason;
  };
  int n = 0;
  auto fresh = [&](const char* name) {
    return make(name + std::to_string(n++), {{"zelk.exe", "launcher 2"}, {"big.bin", BIG2}});
  };
  std::vector<Case> cases = {
      {"a file deleted after zelk-release ran",
       [&] {
         std::string d = fresh("gone");
         fs::remove(d + "/big.bin");
         return d;
       },
       "is missing"},
      {"a file of another size",
       [&] {
         std::string d = fresh("short");
         fs::resize_file(d + "/big.bin", 1000);
         return d;
       },
       "has changed"},
      {"no manifest", [&] { std::string d = root + "/empty"; fs::create_directories(d); return d; }, "no release in"},
      {"a damaged manifest",
       [&] {
         std::string d = fresh("damaged");
         std::fstream m(d + "/.zelk-manifest", std::ios::in | std::ios::out | std::ios::binary);
         m.seekp(40);
         m.put('\x55');
         return d;
       },
       "not a valid manifest"},
      {"a link to nothing",
       [&] {
         std::string d = fresh("moved");
         point(d);
         fs::rename(d, d + ".away");
         return std::string();  // the link stays, its folder is gone
       },
       "no release folder"},
  };
  for (const Case& c : cases) {
    std::string bad = c.make_bad();
    if (!bad.empty()) point(bad);
    long before = ftell(log);
    server_reload(&f.server);
    std::string text = log_text(log).substr((size_t)before);
    EXPECT_EQ(hex(v1.digest), hex(current().digest)) << c.what;
    EXPECT_EQ(nullptr, f.server.releases.previous) << c.what;
    EXPECT_EQ(1u, count(text, "new release refused, " + hex(v1.digest) + " goes on serving: ")) << c.what << text;
    EXPECT_EQ(1u, count(text, c.reason)) << c.what << text;
  }
  // The old release is still offered and its files still sent.
  uint8_t none[16] = {};
  EXPECT_TRUE(told(login.client_id, none, v1));
  ASSERT_NE(0u, tc.ask(entry(v1, "big.bin"), BIG1));
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == BIG1);
}

// The way a release from another source (a store's cache) comes in: a Release with its files
// opened by the caller. It is checked like a folder's.
TEST_F(ReleaseSwapTest, ReleaseHandedInIsCheckedThenSwapped) {
  Release v1 = current();
  std::string folder = make("v2", {{"zelk.exe", "launcher 2"}, {"big.bin", BIG2}});
  Release v2;
  std::string error;
  ASSERT_EQ(0, release_load(&v2, folder, &error)) << error;
  fs::rename(folder + "/big.bin", folder + "/big.away");
  EXPECT_EQ(-1, server_swap_release(&f.server, v2, release_files_open(v2, 1 << 20, false), &error));
  EXPECT_NE(std::string::npos, error.find("big.bin is missing")) << error;
  EXPECT_EQ(-1, server_swap_release(&f.server, v2, nullptr, &error));
  EXPECT_EQ(hex(v1.digest), hex(current().digest));
  fs::rename(folder + "/big.away", folder + "/big.bin");
  EXPECT_EQ(0, server_swap_release(&f.server, v2, release_files_open(v2, 1 << 20, false), &error)) << error;
  EXPECT_EQ(hex(v2.digest), hex(current().digest));
  // The same again changes nothing.
  const ServedRelease* served = f.server.releases.current.get();
  EXPECT_EQ(0, server_swap_release(&f.server, v2, release_files_open(v2, 1 << 20, false), &error));
  EXPECT_EQ(served, f.server.releases.current.get());
  EXPECT_EQ(2u, count(log_text(log), "new release refused"));
}

TEST_F(ReleaseSwapTest, PreviousReleaseWithoutRolloutIsServedButNotOffered) {
  f.server.options.previous_folder = make("v0", {{"zelk.exe", "launcher 0"}, {"big.bin", BIG3}});
  std::string error;
  ASSERT_EQ(0, server_start_rollout(&f.server, &error)) << error;
  Release v0 = f.server.releases.previous->release;
  uint8_t none[16] = {};
  add_session(77);
  EXPECT_TRUE(told(77, none, current()));
  EXPECT_TRUE(told(77, v0.digest, current()));
  ASSERT_NE(0u, tc.ask(entry(v0, "big.bin"), BIG3));
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == BIG3);
  // The same release twice is a mistake of the command line.
  f.server.options.previous_folder = f.folder;
  EXPECT_EQ(-1, server_start_rollout(&f.server, &error));
  EXPECT_NE(std::string::npos, error.find("is the same release as --release"));
}

TEST_F(ReleaseSwapTest, CopyOfTheReleaseElsewhereIsTakenOnSoTheOldFolderMayGo) {
  Release v1 = current();
  server_reload(&f.server);
  EXPECT_EQ(1u, count(log_text(log), "release " + hex(v1.digest) + " of " + v1.folder + " unchanged"));
  EXPECT_EQ(nullptr, f.server.releases.previous);
  std::string copy = root + "/v1-copy";
  fs::copy(f.folder, copy, fs::copy_options::recursive);
  point(copy);
  server_reload(&f.server);
  EXPECT_EQ(fs::canonical(copy).string(), current().folder);
  EXPECT_EQ(hex(v1.digest), hex(current().digest));
  // Its files are the ones served now.
  ASSERT_NE(0u, tc.ask(entry(v1, "big.bin"), BIG1));
  fs::remove_all(f.folder);
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == BIG1);
}

TEST_F(ReleaseSwapTest, ManifestTooLargeForTheAnnouncedServersIsRefused) {
  // Many long names make a manifest of nearly 4 KiB: with 127 update servers announced its
  // notice no longer fits one datagram.
  std::vector<std::pair<std::string, std::string>> files = {{"zelk.exe", "launcher 2"}};
  for (int i = 0; i < 40; i++) files.push_back({"data/" + std::string(60, (char)('a' + i % 26)) + std::to_string(i), "x"});
  std::string big = make("wide", files);
  f.server.options.update_servers.resize(127, f.server.options.update_servers[0]);
  point(big);
  Release v1 = current();
  server_reload(&f.server);
  EXPECT_EQ(hex(v1.digest), hex(current().digest));
  EXPECT_EQ(1u, count(log_text(log), "does not fit one sealed datagram"));
}

// Overwrites one byte in the middle of `path`, keeping its size: what zelk-release's size
// check cannot see.
void alter_in_place(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  std::streamoff middle = file.tellg() / 2;
  file.seekg(middle);
  char c = (char)file.get();
  file.seekp(middle);
  file.put((char)(c ^ 0x5a));
}

TEST_F(ReleaseSwapTest, FileAlteredAfterZelkReleaseWithItsSizeIsRefusedBeforeAnyoneIsOfferedIt) {
  Release v1 = current();
  std::string bad = make("v2", {{"zelk.exe", "launcher 2"}, {"big.bin", BIG2}, {"small.txt", "tiny"}});
  alter_in_place(bad + "/big.bin");
  point(bad);
  server_reload(&f.server);
  std::string text = log_text(log);
  EXPECT_EQ(hex(v1.digest), hex(current().digest));
  EXPECT_EQ(nullptr, f.server.releases.previous);
  EXPECT_EQ(nullptr, f.server.releases.pending);
  EXPECT_EQ(1u, count(text, "new release refused, " + hex(v1.digest) + " goes on serving: release file " +
                                fs::canonical(bad).string() + "/big.bin does not match its identity"))
      << text;
  EXPECT_EQ(0u, count(text, "release swapped"));
  EXPECT_EQ(1u, f.server.releases.refused);  // zelk_releases_refused_total
  // No client is told of it; v1 is offered and sent whole.
  uint8_t none[16] = {};
  EXPECT_TRUE(told(login.client_id, none, v1));
  ASSERT_NE(0u, tc.ask(entry(v1, "big.bin"), BIG1));
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended && tc.data == BIG1);
  // Housekeeping does not bring it back or say it again.
  server_housekeeping(&f.server, f.now);
  EXPECT_EQ(1u, count(log_text(log), "does not match its identity"));

  // The next good release is taken on with v1 as the one before: the refused one never
  // pushed v1 out.
  point(make("v3", {{"zelk.exe", "launcher 3"}, {"big.bin", BIG3}}));
  server_reload(&f.server);
  ASSERT_NE(nullptr, f.server.releases.previous);
  EXPECT_EQ(hex(v1.digest), hex(f.server.releases.previous->release.digest));
  EXPECT_TRUE(f.server.releases.retired.empty());
}

TEST_F(ReleaseSwapTest, ReleaseMadeAgainInItsFolderReadsOnlyTheFilesThatChanged) {
  // --release names the folder itself, and zelk-release runs again in it after one file
  // changed: the others were checked while served and have not changed since.
  f.server.options.release_folder = f.folder;
  ReleaseFiles* served_files = f.server.releases.current->files.get();
  for (size_t i = 0; i < current().entries.size(); i++) ASSERT_EQ(FILE_GOOD, release_want_file(served_files, (int)i));
  ASSERT_EQ(0, write_release(f.folder, {{"zelk.exe", "launcher 1b"}}));
  server_reload(&f.server);
  ASSERT_NE(nullptr, f.server.releases.previous);
  ReleaseFiles* fresh = f.server.releases.current->files.get();
  EXPECT_EQ(1u, release_checks_done(fresh));  // zelk.exe alone
  for (size_t i = 0; i < current().entries.size(); i++) EXPECT_EQ(FILE_GOOD, release_file_state(fresh, (int)i)) << i;

  // A file overwritten with other bytes of its size since its check is read again, and the
  // release is refused.
  ASSERT_EQ(0, write_release(f.folder, {{"zelk.exe", "launcher 1c"}}));
  alter_in_place(f.folder + "/small.txt");
  Release served = current();
  server_reload(&f.server);
  EXPECT_EQ(hex(served.digest), hex(current().digest));
  EXPECT_EQ(1u, count(log_text(log), "small.txt does not match its identity"));
}

// With a checker thread the files are read off the protocol thread: the new release waits,
// the old one served and offered, until every file has matched (or one has not).
TEST_F(ReleaseSwapTest, PendingReleaseIsTakenOnOnlyOnceItsCheckerHasReadEveryFile) {
  Release v1 = current();
  struct Case {
    const char* what;
    bool alter;
  };
  for (const Case& c : {Case{"a good release", false}, Case{"a file altered after zelk-release", true}}) {
    std::string folder = make(std::string("checked-") + (c.alter ? "bad" : "good"),
                              {{"zelk.exe", c.alter ? "launcher bad" : "launcher good"}, {"big.bin", BIG2}});
    if (c.alter) alter_in_place(folder + "/big.bin");
    Release fresh;
    std::string error;
    ASSERT_EQ(0, served_release_load(&f.server, folder, &fresh, &error)) << error;
    auto served = std::make_shared<ServedRelease>();
    served->release = fresh;
    served->files = release_files_open_shared(served->release, f.server.releases.cache, true);
    ReleaseRef before = f.server.releases.current;
    release_take_on(&f.server, served);
    // Until it is settled, nothing changes for the clients.
    for (int i = 0; i < 100000 && f.server.releases.pending; i++) {
      EXPECT_EQ(before, f.server.releases.current) << c.what;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server_housekeeping(&f.server, f.now);
    }
    ASSERT_EQ(nullptr, f.server.releases.pending) << c.what;
    if (c.alter) {
      EXPECT_EQ(before, f.server.releases.current) << c.what;
      EXPECT_EQ(1u, count(log_text(log), "big.bin does not match its identity")) << c.what;
    } else {
      EXPECT_EQ(hex(fresh.digest), hex(current().digest)) << c.what;
      EXPECT_EQ(hex(v1.digest), hex(f.server.releases.previous->release.digest)) << c.what;
    }
  }
}

TEST(RolloutDraw, SharesOverManyClientsAreDeterministicAndNested) {
  ReleaseSet set;
  for (int i = 0; i < 32; i++) set.rollout_salt[i] = (uint8_t)(i * 3 + 5);
  ReleaseSet other = set;
  other.rollout_salt[0] ^= 1;
  // 20000 ids: at 50% the count's standard deviation is 71 (0.35%); 1.5% is four of them.
  constexpr int N = 20000;
  std::mt19937 g(3);
  std::vector<uint32_t> ids(N);
  for (uint32_t& id : ids) id = (uint32_t)g();
  for (double percent : {0.0, 100.0, 50.0, 10.0, 0.5}) {
    int in = 0, again = 0, in_other = 0, same = 0;
    for (uint32_t id : ids) {
      bool a = rollout_draw(set, id, percent);
      in += a;
      again += a == rollout_draw(set, id, percent);
      bool b = rollout_draw(other, id, percent);
      in_other += b;
      same += a == b;
    }
    double share = 100.0 * in / N;
    EXPECT_NEAR(percent, share, 1.5) << percent;
    EXPECT_NEAR(percent, 100.0 * in_other / N, 1.5) << percent;
    EXPECT_EQ(N, again) << percent;
    // Another key draws other clients (at the edges everyone is alike).
    if (percent > 0 && percent < 100) {
      EXPECT_LT(same, N - N / 200) << percent;
    }
  }
  // Raising the share never takes the new release from a client that had been offered it.
  for (uint32_t id : ids) {
    if (rollout_draw(set, id, 10)) {
      EXPECT_TRUE(rollout_draw(set, id, 50)) << id;
    }
  }
}

class RolloutTest : public ReleaseSwapTest {
 protected:
  Release v1, v2;
  void SetUp() override {
    ServerOptions o;
    o.rollout = true;
    o.rollout_percent = 0;
    start(o);
    std::string error;
    ASSERT_EQ(0, server_start_rollout(&f.server, &error)) << error;
    v1 = current();
    point(make("v2", {{"zelk.exe", "launcher 2"}, {"big.bin", BIG2}, {"small.txt", "tiny"}}));
    server_reload(&f.server);
    v2 = current();
    ASSERT_NE(hex(v1.digest), hex(v2.digest));
    ASSERT_EQ(hex(v1.digest), hex(f.server.releases.previous->release.digest));
  }
  // Of `n` clients with neither release, how many are told of v2.
  int offered_new(double percent, int n, uint32_t first_id) {
    f.server.releases.rollout_percent = percent;
    uint8_t none[16] = {};
    int got = 0;
    for (int i = 0; i < n; i++) {
      uint32_t id = first_id + (uint32_t)i * 7919;
      add_session(id);
      Answer a = report(id, none);
      EXPECT_EQ(TYPE_MANIFEST_NOTICE, a.type);
      bool is_new = a.image.size() >= 16 && memcmp(a.image.data(), v2.digest, 16) == 0;
      bool is_old = a.image.size() >= 16 && memcmp(a.image.data(), v1.digest, 16) == 0;
      EXPECT_TRUE(is_new || is_old);
      got += is_new;
      // The same client asking again gets the same answer.
      EXPECT_EQ(is_new, told(id, none, v2));
    }
    return got;
  }
};

TEST_F(RolloutTest, LoginsAreOfferedTheNewReleaseAtTheShare) {
  EXPECT_EQ(0, offered_new(0, 200, 1000));
  EXPECT_EQ(200, offered_new(100, 200, 2000));
  // 2000 clients at 50%: standard deviation 22 (1.1%); 5% is four and a half of them.
  int half = offered_new(50, 2000, 3000);
  EXPECT_NEAR(1000, half, 100);
  // Clients are counted on the release they were told of.
  std::vector<ReleaseReport> r;
  server_release_report(&f.server, &r);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("current", r[0].role);
  EXPECT_EQ(hex(v2.digest), r[0].digest);
  EXPECT_DOUBLE_EQ(50, r[0].share);
  EXPECT_EQ("previous", r[1].role);
  EXPECT_DOUBLE_EQ(50, r[1].share);
  EXPECT_EQ(3, r[0].files);
  EXPECT_EQ((int64_t)(BIG2.size() + 10 + 4), r[0].bytes);
  // Every session but the transfer client's own login had one answer.
  EXPECT_EQ(200u + (uint64_t)half, r[0].clients);
  EXPECT_EQ(200u + 2000u - (uint64_t)half, r[1].clients);
}

TEST_F(RolloutTest, ClientOnTheNewReleaseIsNeverOfferedTheOldOne) {
  for (double percent : {0.0, 1.0, 50.0}) {
    f.server.releases.rollout_percent = percent;
    for (uint32_t id = 5000; id < 5200; id++) {
      add_session(id);
      Answer a = report(id, v2.digest);
      EXPECT_EQ(TYPE_SERVER_LIST_NOTICE, a.type) << percent << " " << id;
    }
  }
  // At 0% a client on the old release stays on it, and one with neither gets the old one.
  f.server.releases.rollout_percent = 0;
  add_session(6000);
  EXPECT_EQ(TYPE_SERVER_LIST_NOTICE, report(6000, v1.digest).type);
  uint8_t none[16] = {};
  EXPECT_TRUE(told(6000, none, v1));
  // At 100% it moves on.
  f.server.releases.rollout_percent = 100;
  EXPECT_TRUE(told(6000, v1.digest, v2));
  // The entry role calls only the new release current: a client on the old one is sent to
  // log in, where the draw decides for it.
  for (const auto& [digest, verdict] : {std::make_pair(v1.digest, 0u), std::make_pair(v2.digest, 1u)}) {
    auto reply = f.deliver(login_probe(digest));
    ASSERT_EQ(1u, reply.size());
    ASSERT_EQ(24u, reply[0].bytes.size());
    EXPECT_EQ(verdict, load_u32(&reply[0].bytes[20]));
  }
}

TEST_F(RolloutTest, RolloutFileChangesTheShareOnReload) {
  std::string file = root + "/rollout";
  f.server.options.rollout_file = file;
  struct Case {
    const char* text;
    double expect;  // -1: refused, the share kept
  } cases[] = {
      {"25\n", 25}, {"  12.5  # a tenth and a bit\n", 12.5}, {"100", 100}, {"", -1},
      {"101", -1},  {"-1", -1},                              {"5 6", -1},  {"half", -1},
  };
  for (const Case& c : cases) {
    std::ofstream(file) << c.text;
    double before = f.server.releases.rollout_percent;
    long at = ftell(log);
    server_reload(&f.server);
    std::string text = log_text(log).substr((size_t)at);
    if (c.expect < 0) {
      EXPECT_EQ(before, f.server.releases.rollout_percent) << c.text;
      EXPECT_EQ(1u, count(text, "rollout share kept at")) << c.text << text;
    } else {
      EXPECT_EQ(c.expect, f.server.releases.rollout_percent) << c.text;
    }
    // The release is looked at too, and is the same.
    EXPECT_EQ(1u, count(text, "unchanged")) << text;
  }
  fs::remove(file);
  server_reload(&f.server);
  EXPECT_EQ(100, f.server.releases.rollout_percent);
  EXPECT_EQ(1u, count(log_text(log), "cannot read the rollout file"));
}

TEST_F(RolloutTest, ShareSetOnARunningServerIsCheckedAndLogged) {
  std::string error;
  EXPECT_EQ(0, server_set_rollout_share(&f.server, 30, &error));
  EXPECT_EQ(1u, count(log_text(log), "rollout share 0% -> 30% of logins offered " + hex(v2.digest)));
  for (double bad : {-0.5, 100.5, std::nan("")}) {
    EXPECT_EQ(-1, server_set_rollout_share(&f.server, bad, &error)) << bad;
    EXPECT_EQ(30, f.server.releases.rollout_percent);
  }
}

TEST_F(RolloutTest, SwapDuringRolloutMakesTheReplacedReleaseThePreviousOne) {
  f.server.releases.rollout_percent = 0;
  point(make("v3", {{"zelk.exe", "launcher 3"}, {"big.bin", BIG3}}));
  server_reload(&f.server);
  EXPECT_EQ(hex(v2.digest), hex(f.server.releases.previous->release.digest));
  ASSERT_EQ(1u, f.server.releases.retired.size());
  server_housekeeping(&f.server, f.now);  // no transfer reads v1: it goes
  EXPECT_TRUE(f.server.releases.retired.empty());
  // Pointing back at v2 makes the two change places, nothing opened again.
  const ServedRelease* was_previous = f.server.releases.previous.get();
  point(f.server.releases.previous->release.folder);
  server_reload(&f.server);
  EXPECT_EQ(was_previous, f.server.releases.current.get());
}

TEST_F(ReleaseSwapTest, WatchTakesOnAChangedManifestAndRefusesABadOneOnce) {
  f.server.options.watch = true;
  release_watch_baseline(&f.server);
  Release v1 = current();
  server_housekeeping(&f.server, f.now);
  EXPECT_EQ(0u, count(log_text(log), "release"));
  std::string bad = make("bad", {{"zelk.exe", "launcher 2"}, {"big.bin", BIG2}});
  fs::remove(bad + "/big.bin");
  point(bad);
  for (int i = 0; i < 3; i++) server_housekeeping(&f.server, f.now += 1000);
  EXPECT_EQ(hex(v1.digest), hex(current().digest));
  EXPECT_EQ(1u, count(log_text(log), "new release refused"));
  // zelk-release run again in place over the same folder: its manifest changes, and is taken.
  std::ofstream(bad + "/big.bin", std::ios::binary) << BIG2;
  ASSERT_EQ(0, write_release(bad, {}));
  server_housekeeping(&f.server, f.now += 1000);
  EXPECT_NE(hex(v1.digest), hex(current().digest));
  EXPECT_EQ(1u, count(log_text(log), "release swapped"));
}

// A retired release's files are let go once the sending threads have passed the mark taken
// after its last job: by then every one of those jobs has been read. The jobs name files
// not yet checked, so each read fails (and is counted) without a socket; a read after the
// files went would be a use after free under the sanitizers.
TEST(SendPoolMark, PassedOnlyOnceEveryEarlierJobIsTaken) {
  std::string folder = make_temp_folder("zelk-mark-test");
  ASSERT_EQ(0, write_release(folder, {{"zelk.exe", "launcher"}}));
  Release r;
  std::string error;
  ASSERT_EQ(0, release_load(&r, folder, &error)) << error;
  SendPoolConfig config;
  config.threads = 3;
  SendPool* pool = send_pool_start(config);
  std::vector<uint32_t> mark;
  send_pool_mark(pool, &mark);
  EXPECT_TRUE(send_pool_passed(pool, mark));  // nothing queued
  uint64_t submitted = 0;
  for (int round = 0; round < 20; round++) {
    auto files = release_files_open(r, 1 << 20, false);
    for (uint32_t id = 1; id <= 600; id++) {
      BlockJob job;
      job.files = files.get();
      job.entry = 0;
      job.length = 8;
      job.transfer_id = id;
      send_pool_submit(pool, send_pool_worker_for(pool, id), job);
      submitted++;
    }
    send_pool_mark(pool, &mark);
    send_pool_flush(pool);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!send_pool_passed(pool, mark) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_TRUE(send_pool_passed(pool, mark));
    EXPECT_EQ(submitted, send_pool_counts(pool)->unreadable.load()) << round;
    files.reset();
  }
  send_pool_stop(pool);
  fs::remove_all(folder);
}

// Two releases with the same names at the same indexes, through one cache of two blocks:
// every read gives its own release's bytes, and the cache stays in its bound.
TEST(SharedBlockCache, ReleasesSharingOneCacheNeverReadEachOthersBlocks) {
  std::string root = make_temp_folder("zelk-shared-cache-test");
  std::vector<Release> releases(2);
  std::vector<std::string> contents = {pattern(300000, 21), pattern(300000, 22)};
  std::string error;
  for (size_t i = 0; i < 2; i++) {
    std::string folder = root + "/v" + std::to_string(i);
    fs::create_directories(folder);
    ASSERT_EQ(0, write_release(folder, {{"zelk.exe", "launcher"}, {"film.bin", contents[i]}}));
    ASSERT_EQ(0, release_load(&releases[i], folder, &error)) << error;
  }
  auto cache = release_block_cache(2 * 64 * 1024);
  std::vector<std::shared_ptr<ReleaseFiles>> files;
  for (const Release& r : releases) files.push_back(release_files_open_shared(r, cache, false));
  int film = releases[0].entries[1].name == "film.bin" ? 1 : 0;
  for (auto& f : files) ASSERT_EQ(FILE_GOOD, release_want_file(f.get(), film));
  for (int round = 0; round < 3; round++) {
    for (int64_t offset = 0; offset + 1000 <= 300000; offset += 70001) {
      for (size_t i = 0; i < 2; i++) {
        uint8_t got[1000];
        ASSERT_EQ(0, release_read(files[i].get(), film, offset, 1000, got));
        EXPECT_EQ(0, memcmp(got, contents[i].data() + offset, 1000)) << i << " at " << offset;
      }
    }
    EXPECT_LE(release_cache_bytes(files[0].get()), release_cache_limit(files[1].get()));
  }
  files[0].reset();  // the other reads on
  uint8_t got[1000];
  ASSERT_EQ(0, release_read(files[1].get(), film, 5000, 1000, got));
  EXPECT_EQ(0, memcmp(got, contents[1].data() + 5000, 1000));
  files.clear();
  fs::remove_all(root);
}

TEST(ReleaseLink, PointsInOneStepAndLeavesARealFolderAlone) {
  std::string root = make_temp_folder("zelk-link-test");
  fs::create_directories(root + "/v1");
  fs::create_directories(root + "/v2");
  std::string link = root + "/current", error;
  for (const char* v : {"v1", "v2", "v1"}) {
    ASSERT_EQ(0, release_point_link(link, root + "/" + v, &error)) << error;
    EXPECT_EQ(fs::canonical(root + "/" + v), fs::canonical(link));
  }
  // Nothing is left beside it, and the folders are untouched.
  EXPECT_EQ(3, std::distance(fs::directory_iterator(root), fs::directory_iterator()));
  EXPECT_EQ(-1, release_point_link(link, root + "/none", &error));
  EXPECT_NE(std::string::npos, error.find("is not a folder"));
  EXPECT_EQ(-1, release_point_link(root + "/v2", root + "/v1", &error));
  EXPECT_NE(std::string::npos, error.find("is not a link"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root + "/v2")));
  fs::remove_all(root);
}

TEST(ReleaseOptions, RolloutSettings) {
  struct Case {
    std::vector<const char*> args;
    int result;
    const char* error_part;
  } cases[] = {
      {{"--rollout", "10", "--previous", "old"}, 0, ""},
      {{"--rollout-file", "share", "--watch"}, 0, ""},
      {{"--rollout", "101"}, -1, "bad value '101' for --rollout"},
      {{"--rollout", "-3"}, -1, "bad value"},
      {{"--rollout-file"}, -1, "--rollout-file needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"zelk-server", "--release", "r", "--key", "k"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ServerOptions o;
    std::string error;
    EXPECT_EQ(c.result, parse_server_options((int)argv.size(), (char**)argv.data(), &o, &error)) << c.args[0];
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
    if (c.result == 0) {
      EXPECT_TRUE(o.rollout);
    }
  }
  // An update server of a group holds the release before too, with no rollout of its own.
  {
    std::vector<const char*> argv = {"zelk-server", "--release", "r", "--key", "k", "--previous", "old"};
    ServerOptions o;
    std::string error;
    EXPECT_EQ(0, parse_server_options((int)argv.size(), (char**)argv.data(), &o, &error)) << error;
    EXPECT_EQ("old", o.previous_folder);
    EXPECT_FALSE(o.rollout);
  }
}

}  // namespace
