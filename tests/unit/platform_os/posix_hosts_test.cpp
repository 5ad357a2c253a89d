// The Linux hosts file of ZELK_HOSTS: which line gives a name its address, whatever the
// length of the lines.
#include "posix_hosts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr uint32_t ADDRESS_5 = 0x0500007F;  // 127.0.0.5 in network order
constexpr uint32_t ADDRESS_9 = 0x0900007F;

struct HostsFile {
  std::string path = ::testing::TempDir() + "zelk-hosts-" + std::to_string(getpid());
  explicit HostsFile(const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  }
  ~HostsFile() { remove(path.c_str()); }
};

TEST(PosixHosts, FirstLineNamingTheHostWins) {
  const std::string name = "entry.zelk.example";
  const std::string long_comment = "#" + std::string(1022, 'x');  // 1023 bytes before the address
  const struct {
    const char* what;
    std::string text;
    int result;
    uint32_t address;
  } cases[] = {
      {"plain", "127.0.0.5 entry.zelk.example\n", 0, ADDRESS_5},
      {"any letter case, other names first", "127.0.0.5 a b ENTRY.Zelk.Example\n", 0, ADDRESS_5},
      {"CR LF and no last newline", "127.0.0.9 x\r\n127.0.0.5\tentry.zelk.example\r", 0, ADDRESS_5},
      {"the first of two lines", "127.0.0.9 entry.zelk.example\n127.0.0.5 entry.zelk.example\n", 0, ADDRESS_9},
      {"commented out", "#127.0.0.9 entry.zelk.example\n127.0.0.5 entry.zelk.example # here\n", 0, ADDRESS_5},
      {"not an address first", "host 127.0.0.9 entry.zelk.example\n", -1, 0},
      {"IPv6 is not read", "::1 entry.zelk.example\n", -1, 0},
      // A comment longer than a line buffer was cut in two, and its tail became a line.
      {"a comment over 1023 bytes", long_comment + "127.0.0.9 entry.zelk.example\n127.0.0.5 entry.zelk.example\n",
       0, ADDRESS_5},
      {"the name after 4000 bytes of names",
       "127.0.0.9 " + std::string(4000, 'n') + " entry.zelk.example\n", 0, ADDRESS_9},
      {"empty", "", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostsFile file(c.text);
    uint32_t address = 0;
    EXPECT_EQ(c.result, posix_hosts_lookup(file.path.c_str(), name.c_str(), &address));
    EXPECT_EQ(c.address, address);
  }
}

TEST(PosixHosts, NoFileNoAnswer) {
  uint32_t address = 0;
  EXPECT_EQ(-1, posix_hosts_lookup(nullptr, "a", &address));
  EXPECT_EQ(-1, posix_hosts_lookup("", "a", &address));
  EXPECT_EQ(-1, posix_hosts_lookup("/nonexistent/zelk-hosts", "a", &address));
}

}  // namespace
