// The channel fragment of the command line names a manifest digest in letter pairs.
#include "channel_fragment.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "text16.h"

namespace {

std::string digest_of(const char* command_line) {
  wchar16 line[512];
  utf8_to_text16(line, 512, command_line);
  uint8_t d[16];
  memset(d, 0xEE, sizeof d);
  channel_digest(line, d);
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

const std::string ZERO(32, '0');
const char* LETTERS = "abcdefghijklmnopabcdefghijklmnop";

} // namespace

TEST(ChannelFragment, Cases) {
  struct Case {
    std::string line;
    std::string digest;
  } cases[] = {
      {std::string("-x CHAN.") + LETTERS + " -silent -other", "0123456789abcdef0123456789abcdef"},
      {std::string("chan.") + "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "0123456789abcdef0123456789abcdef"},
      {std::string("zelk://x/chan.") + "pppppppppppppppppppppppppppppppa/more", "fffffffffffffffffffffffffffffff0"},
      {std::string("chan.") + "abcdefghijklmnopabcdefghijklmno", ZERO},          // 31 letters
      {std::string("chan.") + LETTERS + "a", ZERO},                              // 33 letters
      // A '/' anywhere later wins over the blank right after the 32 letters.
      {std::string("chan.") + LETTERS + " -page a/b", ZERO},
      {std::string("chan.") + LETTERS + "\t-x", "0123456789abcdef0123456789abcdef"},
      {"-silent", ZERO},
      {"", ZERO},
  };
  for (auto& c : cases) EXPECT_EQ(c.digest, digest_of(c.line.c_str())) << c.line;
}
