// File requests held while their file is not ready (being checked, or fetched into a store's
// cache): answered from the pump as soon as the file is ready, answered "not here" when it
// turns out bad, dropped after the client's own deadline, one per client. The files come
// from a source the test controls, in virtual ticks.
#include <gtest/gtest.h>

#include <cstring>

#include "message.h"
#include "server_fixture.h"

namespace {

const std::string FILM = pattern(200000, 7);

// Files whose readiness the test decides; their bytes are the release folder's contents.
struct ControlledFiles {
  std::vector<FileCheck> state;
  std::vector<std::string> content;
  int wants = 0;
};

FileCheck controlled_want(void* self, int index) {
  ControlledFiles* c = (ControlledFiles*)self;
  c->wants++;
  return c->state[(size_t)index];
}

int controlled_read(void* self, int index, int64_t offset, int length, uint8_t* out) {
  ControlledFiles* c = (ControlledFiles*)self;
  if (c->state[(size_t)index] != FILE_GOOD) return -1;
  memcpy(out, c->content[(size_t)index].data() + offset, (size_t)length);
  return 0;
}

class UpdateHeldTest : public ::testing::Test {
 protected:
  ServerFixture f;
  std::shared_ptr<ControlledFiles> control = std::make_shared<ControlledFiles>();
  TransferClient tc;

  void SetUp() override {
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}, {"data/film.bin", FILM}}, ServerOptions()));
    // The same release, its files from the controlled source, every one not ready yet.
    const Release& release = f.server.releases.current->release;
    control->state.assign(release.entries.size(), FILE_CHECKING);
    control->content = {"launcher", FILM};
    ReleaseSource source;
    source.want = controlled_want;
    source.read = controlled_read;
    source.self = control.get();
    source.owner = control;
    auto served = std::make_shared<ServedRelease>();
    served->release = release;
    served->files = release_files_open_source(release, f.server.releases.cache, source);
    f.server.releases.current = served;
    LoginClient login;
    ASSERT_EQ(0, client_login(&f, &login));
    tc.f = &f;
    tc.client_id = login.client_id;
    tc.key = transfer_key_of(f, login.client_id);
  }
  void TearDown() override { f.stop(); }
  const ReleaseEntry& film() { return f.server.releases.current->release.entries[1]; }
  // The transfer ids of the FileAnswers to the client's latest request among `got`.
  std::vector<uint32_t> answers(const std::vector<Captured>& got) {
    std::vector<uint32_t> ids;
    for (const Captured& c : got) {
      std::vector<uint8_t> m = open_captured(c, tc.key);
      if (m.size() == 44 && header_type(m.data()) == TYPE_FILE_ANSWER && header_seq(m.data()) == tc.seq)
        ids.push_back(load_u32(&m[40]));
    }
    return ids;
  }
};

TEST_F(UpdateHeldTest, AnsweredAsSoonAsTheFileIsReadyThenStreamed) {
  EXPECT_EQ(0u, tc.ask(film(), FILM));
  EXPECT_EQ(1u, f.server.update.held.size());
  EXPECT_TRUE(answers(f.pump(500)).empty());  // still not ready: nothing, however long
  control->state[1] = FILE_GOOD;
  std::vector<uint32_t> ids = answers(f.pump(HELD_CHECK_MS + 1));
  ASSERT_FALSE(ids.empty());
  EXPECT_NE(0u, ids[0]);
  EXPECT_TRUE(f.server.update.held.empty());
  tc.transfer_id = ids[0];
  tc.run(0, 20000);
  EXPECT_TRUE(tc.ended);
  EXPECT_TRUE(tc.data == FILM);
}

TEST_F(UpdateHeldTest, AFileThatTurnsOutBadIsAnsweredNotHere) {
  EXPECT_EQ(0u, tc.ask(film(), FILM));
  control->state[1] = FILE_BAD;
  std::vector<uint32_t> ids = answers(f.pump(HELD_CHECK_MS + 1));
  ASSERT_FALSE(ids.empty());
  for (uint32_t id : ids) EXPECT_EQ(0u, id);
  EXPECT_TRUE(f.server.update.transfers.empty());
}

TEST_F(UpdateHeldTest, OneHeldPerClientAndNoneBeyondTheClientsDeadline) {
  EXPECT_EQ(0u, tc.ask(film(), FILM));
  EXPECT_EQ(0u, tc.ask(film(), FILM));  // its resend takes the place of the first
  EXPECT_EQ(1u, f.server.update.held.size());
  // Looked at every HELD_CHECK_MS, not at every pump.
  int before = control->wants;
  f.pump(100);
  EXPECT_LE(control->wants - before, 100 / (int)HELD_CHECK_MS + 1);
  EXPECT_GE(control->wants - before, 100 / (int)HELD_CHECK_MS - 1);
  // Past the client's own deadline it has given up on this server: nothing is sent then.
  f.pump(HELD_FOR_MS);
  EXPECT_TRUE(f.server.update.held.empty());
  control->state[1] = FILE_GOOD;
  EXPECT_TRUE(answers(f.pump(HELD_CHECK_MS + 1)).empty());
}

}  // namespace
