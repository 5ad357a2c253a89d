// The admin endpoint's options on zelk-server's command line, the loopback rule, and the
// bearer token: how it is read from its file and how a request's header is judged.
#include <gtest/gtest.h>

#include <fstream>

#include "admin_options.h"
#include "server_fixture.h"
#include "server_options.h"

namespace {

int parse(std::vector<std::string> args, ServerOptions* o, std::string* error) {
  std::vector<std::string> all = {"zelk-server", "--release", "r", "--key", "k"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  return parse_server_options((int)argv.size(), argv.data(), o, error);
}

TEST(AdminOptions, OffByDefaultAndParsedFromTheCommandLine) {
  ServerOptions o;
  std::string error;
  ASSERT_EQ(0, parse({}, &o, &error)) << error;
  EXPECT_FALSE(o.admin.enabled);

  struct Case {
    std::vector<std::string> args;
    uint32_t address;  // network order
    uint16_t port;     // network order
    const char* token;
  } cases[] = {
      {{"--admin", "127.0.0.1:9100"}, 0x0100007f, 0x8c23, ""},
      {{"--admin", "127.1.2.3:0"}, 0x0302017f, 0, ""},  // the system picks the port
      {{"--admin", "10.0.0.5:9100", "--admin-token", "/etc/t"}, 0x0500000a, 0x8c23, "/etc/t"},
      {{"--admin-token", "t", "--admin", "0.0.0.0:80"}, 0, 0x5000, "t"},
  };
  for (const Case& c : cases) {
    ServerOptions p;
    ASSERT_EQ(0, parse(c.args, &p, &error)) << c.args[1] << ": " << error;
    EXPECT_TRUE(p.admin.enabled);
    EXPECT_EQ(c.address, p.admin.address) << c.args[1];
    EXPECT_EQ(c.port, p.admin.port) << c.args[1];
    EXPECT_EQ(c.token, p.admin.token_path);
  }
}

TEST(AdminOptions, BadValuesAndAnOpenAddressWithoutTokenAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--admin", "localhost:9100"}, "bad value"},
      {{"--admin", "127.0.0.1"}, "bad value"},
      {{"--admin", "127.0.0.1:70000"}, "bad value"},
      {{"--admin", "127.0.0.1:-1"}, "bad value"},
      {{"--admin", "0.0.0.0:9100"}, "needs --admin-token"},
      {{"--admin", "192.168.1.2:9100"}, "needs --admin-token"},
      {{"--admin-token", "t"}, "needs --admin"},
      {{"--admin", "127.0.0.1:9100", "--admin-token", ""}, "bad value"},
  };
  for (const Case& c : cases) {
    ServerOptions o;
    std::string error;
    EXPECT_EQ(-1, parse(c.args, &o, &error)) << c.args[1];
    EXPECT_NE(std::string::npos, error.find(c.says)) << c.args[1] << ": " << error;
  }
}

TEST(AdminOptions, OnlyLoopbackIsLoopback) {
  struct Case {
    uint8_t bytes[4];
    bool loopback;
  } cases[] = {
      {{127, 0, 0, 1}, true}, {{127, 255, 3, 9}, true}, {{0, 0, 0, 0}, false},
      {{10, 0, 0, 1}, false}, {{128, 0, 0, 1}, false}, {{1, 0, 0, 127}, false},
  };
  for (const Case& c : cases) {
    uint32_t address;
    memcpy(&address, c.bytes, 4);
    EXPECT_EQ(c.loopback, admin_address_is_loopback(address)) << (int)c.bytes[0] << "." << (int)c.bytes[3];
  }
}

TEST(AdminToken, ReadFromTheFirstLineOfItsFileAndLongEnough) {
  std::string folder = make_temp_folder("zelk-admin-token");
  ASSERT_FALSE(folder.empty());
  const std::string longest(4096, 't');
  const std::string too_long = longest + "t\n";
  struct Case {
    std::string content;
    int result;
    std::string token;
    const char* says;  // in the refusal
  } cases[] = {
      {"0123456789abcdef\n", 0, "0123456789abcdef", ""},
      {"  spaced-token-of-some-length \r\nsecond line\n", 0, "spaced-token-of-some-length", ""},
      {"no-line-feed-at-the-end", 0, "no-line-feed-at-the-end", ""},
      {"short\n", -1, "", "shorter than 16"},
      {"\nthe-token-on-line-two\n", -1, "", "shorter than 16"},
      {"", -1, "", "shorter than 16"},
      // A control byte cannot come in a header: the token would refuse every request.
      {std::string("token-with-a-nul\0-inside\n", 25), -1, "", "control byte (character 17)"},
      {"token-with-a\ttab-inside\n", -1, "", "control byte (character 13)"},
      {"token-with-delete\x7f-inside\n", -1, "", "control byte"},
      {"a-token-with-an-inner blank\n", 0, "a-token-with-an-inner blank", ""},
      // The first line is read only up to its bound, whatever follows.
      {longest + "\n", 0, longest, ""},
      {too_long, -1, "", "longer than 4096 bytes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = folder + "/token" + std::to_string(n++);
    std::ofstream(path, std::ios::binary) << c.content;
    std::string token, error;
    EXPECT_EQ(c.result, admin_token_load(path, &token, &error)) << c.content;
    EXPECT_EQ(c.token, token);
    EXPECT_NE(std::string::npos, error.find(c.says)) << error;
    // A refusal never shows what the file held.
    if (c.result != 0 && !c.content.empty()) {
      EXPECT_EQ(std::string::npos, error.find(c.content.substr(0, 12))) << error;
    }
  }
  std::string token, error;
  EXPECT_EQ(-1, admin_token_load(folder + "/missing", &token, &error));
  EXPECT_NE(std::string::npos, error.find("cannot read")) << error;
}

TEST(AdminToken, OnlyTheExactBearerTokenMatches) {
  const std::string token = "0123456789abcdef-secret";
  struct Case {
    const char* header;
    bool matches;
  } cases[] = {
      {"Bearer 0123456789abcdef-secret", true},
      {nullptr, false},
      {"", false},
      {"Bearer ", false},
      {"Bearer 0123456789abcdef-secre", false},    // a prefix
      {"Bearer 0123456789abcdef-secretX", false},  // longer
      {"Bearer 0123456789abcdef-Secret", false},
      {"Basic 0123456789abcdef-secret", false},
      {"0123456789abcdef-secret", false},
      {"Bearer  0123456789abcdef-secret", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.matches, admin_token_matches(token, c.header)) << (c.header ? c.header : "(none)");
}

}  // namespace
