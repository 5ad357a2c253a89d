// The login role's answers to logged-in clients under forged sources: a client holds its
// session key and can seal a version report or connect request with any source address,
// so only the address its login proved gets answers larger than three times what came
// from an address; a client that has moved proves its new address with an echo.
#include <gtest/gtest.h>

#include <map>

#include "message.h"
#include "server_fixture.h"

namespace {

class LoginSessionTest : public ::testing::Test {
 protected:
  ServerFixture f;
  LoginClient login;
  void SetUp() override {
    // Enough files that the ManifestNotice is many times the report it answers.
    std::vector<std::pair<std::string, std::string>> files = {{"zelk.exe", "launcher"}};
    for (int i = 0; i < 40; i++) files.push_back({"data/part" + std::to_string(i) + ".bin", pattern(100, (uint32_t)i)});
    ASSERT_EQ(0, f.start(files, ServerOptions()));
    ASSERT_EQ(0, client_login(&f, &login));
  }
  void TearDown() override { f.stop(); }

  std::vector<uint8_t> version_report(uint16_t seq, bool current) {
    std::vector<uint8_t> body(20, 0xee);
    store_u32(&body[0], 1);
    if (current) memcpy(&body[4], f.server.releases.current->release.digest, 16);
    return make_sealed(FLAGS_SEALED_REQUEST, KIND_VERSION, TYPE_VERSION_REPORT, seq, login.client_id, login.peer_id,
                       body, login.session_key);
  }
  std::vector<uint8_t> connect_request(uint32_t id) {
    std::vector<uint8_t> body(4);
    store_u32(&body[0], id);
    return make_sealed(FLAG_SEALED, KIND_CONNECT, TYPE_CONNECT_REQUEST, 0, login.client_id, login.peer_id, body,
                       login.session_key);
  }
  // The types of the opened messages among `got` that went to (address, port).
  std::vector<uint16_t> types_to(const std::vector<Captured>& got, uint32_t address, uint16_t port) {
    std::vector<uint16_t> types;
    for (const Captured& c : got) {
      if (c.address != address || c.port != port) continue;
      auto m = open_captured(c, login.session_key);
      if (!m.empty()) types.push_back(header_type(m.data()));
    }
    return types;
  }
};

TEST_F(LoginSessionTest, ForgedSourcesGetAtMostThreeTimesWhatTheySentForEverySealedRequest) {
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
  };
  const std::vector<Case> cases = {
      {"version report, new manifest", version_report(1, false)},
      {"version report, current", version_report(2, true)},
      {"connect request, known server", connect_request(DEFAULT_UPDATE_ID)},
      {"connect request, unknown server", connect_request(77)},
  };
  // The whole answer to a report of an old release is far more than three times the report.
  auto full = f.deliver(cases[0].request);
  ASSERT_EQ(1u, full.size());
  ASSERT_GT(full[0].bytes.size(), 3 * cases[0].request.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::pair<uint32_t, uint16_t>, uint64_t> in, out;
    // Replayed 200 times from each of 50 forged sources, and again from one source.
    for (int round = 0; round < 200; round++) {
      for (uint32_t k = 0; k < 50; k++) {
        uint32_t address = round < 100 ? 0x0a000000u + k : 0x0b000001u;
        uint16_t port = (uint16_t)(round < 100 ? 4000 + k : 4000);
        in[{address, port}] += c.request.size();
        for (const Captured& got : f.deliver(c.request, address, port)) out[{got.address, got.port}] += got.bytes.size();
      }
      f.now += 7;
    }
    for (const auto& [to, bytes] : out) {
      ASSERT_NE(CLIENT_ADDRESS, to.first);
      EXPECT_LE(bytes, 3 * in[to]) << "to " << std::hex << to.first << ":" << to.second;
    }
    // The client, from the address its login proved, is answered in full all the while.
    auto own = f.deliver(c.request);
    EXPECT_EQ(1u, own.size());
  }
}

TEST_F(LoginSessionTest, AMovedClientGetsItsAnswerOnceItHasAnsweredAnEcho) {
  const uint32_t moved = 0x0600007f;
  const uint16_t port = 0x1234;
  // From a new address: the small answers fit the new address's budget at once...
  EXPECT_EQ(std::vector<uint16_t>({TYPE_SERVER_LIST_NOTICE}),
            types_to(f.deliver(version_report(1, true), moved, port), moved, port));
  // ...the manifest does not: an echo only, and nothing to the old address either.
  auto got = f.deliver(version_report(2, false), moved, port);
  EXPECT_EQ(std::vector<uint16_t>({TYPE_ECHO}), types_to(got, moved, port));
  ASSERT_EQ(1u, got.size());
  // An echo answer from yet another address proves nothing; from the new one it proves it.
  auto echo = open_captured(got[0], login.session_key);
  std::vector<uint8_t> body(echo.begin() + 16, echo.end());
  auto answer = make_sealed(FLAGS_SEALED_REPLY, KIND_CONTROL, TYPE_ECHO, 0, login.client_id, header_sender(echo.data()),
                            body, login.session_key);
  f.deliver(answer, moved + 0x01000000, port);
  EXPECT_EQ(std::vector<uint16_t>({TYPE_ECHO}), types_to(f.deliver(version_report(2, false), moved, port), moved, port));
  f.deliver(answer, moved, port);
  EXPECT_EQ(std::vector<uint16_t>({TYPE_MANIFEST_NOTICE}),
            types_to(f.deliver(version_report(2, false), moved, port), moved, port));
  // The old address is now one like any other: its requests get at most three times their bytes.
  auto old = f.deliver(version_report(3, false));
  EXPECT_EQ(std::vector<uint16_t>({TYPE_ECHO}), types_to(old, CLIENT_ADDRESS, CLIENT_PORT));
  // An echo answer that comes too late proves nothing.
  ASSERT_EQ(1u, old.size());
  auto old_echo = open_captured(old[0], login.session_key);
  std::vector<uint8_t> old_body(old_echo.begin() + 16, old_echo.end());
  f.now += PROOF_TOKEN_LIFE_MS + 1;
  f.deliver(make_sealed(FLAGS_SEALED_REPLY, KIND_CONTROL, TYPE_ECHO, 0, login.client_id, header_sender(old_echo.data()),
                        old_body, login.session_key));
  EXPECT_EQ(std::vector<uint16_t>({TYPE_ECHO}), types_to(f.deliver(version_report(4, false)), CLIENT_ADDRESS, CLIENT_PORT));
}

TEST_F(LoginSessionTest, AConfirmFromAnotherAddressDoesNotMoveTheProvenOne) {
  // The key exchange's address is the proven one, whatever source the confirm carried: a
  // client that replays its own confirm from a victim's address gains nothing there.
  LoginClient other;
  other.nonce = 0x4444;
  const uint32_t home = 0x0c00007f, victim = 0x0d00007f;
  for (int i = 0; i < 16; i++) other.client_key.bytes[i] = (uint8_t)(0x50 + i);
  auto reply = f.deliver(login_hello(), home, 700);
  ASSERT_EQ(0, login_take_puzzle(&other, reply[0].bytes.data(), reply[0].bytes.size()));
  reply = f.deliver(login_puzzle_answer(other), home, 700);
  ASSERT_EQ(0, login_take_key_challenge(&other, reply[0].bytes.data(), reply[0].bytes.size()));
  reply = f.deliver(login_key_exchange(other, f.key_pair, nullptr), home, 700);
  ASSERT_EQ(0, login_take_result(&other, reply[0].bytes.data(), reply[0].bytes.size()));
  reply = f.deliver(login_confirm(other), victim, 700);
  ASSERT_EQ(1u, reply.size());
  EXPECT_LE(reply[0].bytes.size(), login_confirm(other).size());
  const ClientSession& c = f.server.clients.at(other.client_id);
  EXPECT_TRUE(proof_holds(&c.proof, home, 700));
  EXPECT_FALSE(proof_holds(&c.proof, victim, 700));
}

}  // namespace
