// The server's log: a flood of datagrams is counted and summarised instead of written line
// by line, every line stays one line, names are written in UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "server_log.h"

namespace {

std::vector<std::string> lines_of(FILE* file) {
  fflush(file);
  rewind(file);
  std::vector<std::string> lines;
  std::string line;
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += (char)c;
    }
  }
  if (!line.empty()) lines.push_back(line);  // an unterminated line would be a fault
  fseek(file, 0, SEEK_END);  // the server writes on after this read
  return lines;
}

size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

class ServerLogTest : public ::testing::Test {
 protected:
  ServerFixture f;
  FILE* log = nullptr;
  void SetUp() override {
    ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}}, ServerOptions()));
    log = tmpfile();
    ASSERT_NE(nullptr, log);
    f.server.log = log;
  }
  void TearDown() override {
    f.server.log = nullptr;
    f.stop();
    if (log) fclose(log);
  }
  // Probes from n addresses, all from port `port` (logged as that number).
  void probes(int n, uint16_t port) {
    uint8_t digest[16] = {};
    uint16_t wire_port = (uint16_t)((port >> 8) | (port << 8));
    for (int i = 0; i < n; i++) f.deliver(login_probe(digest), 0x0a000000u + (uint32_t)i, wire_port);
  }
};

TEST_F(ServerLogTest, ProbeFloodIsSummarisedAndOtherLinesStillWritten) {
  probes(5000, 1111);
  LoginClient c;
  ASSERT_EQ(0, client_login(&f, &c));  // its line is of another kind and is written
  auto lines = lines_of(log);
  EXPECT_EQ(LOG_LINES_PER_WINDOW, count_containing(lines, "probe from"));
  EXPECT_EQ(1u, count_containing(lines, " login client="));
  EXPECT_EQ(0u, count_containing(lines, "left out"));

  f.now += LOG_WINDOW_MS;
  login_housekeeping(&f.server, f.now);
  lines = lines_of(log);
  ASSERT_EQ(1u, count_containing(lines, "left out 4900 more lines like "
                                        "\"probe from 135.19.0.10:1111: check due\" in the last 10 s"));
  EXPECT_EQ(LOG_LINES_PER_WINDOW, count_containing(lines, "probe from") - 1);

  // A new window writes again; what is still counted at the end is not lost.
  probes(LOG_LINES_PER_WINDOW + 7, 2222);
  server_release(&f.server);
  lines = lines_of(log);
  EXPECT_EQ(1u, count_containing(lines, "left out 7 more lines like \"probe from 106.0.0.10:2222: check due\""));
  for (const std::string& l : lines) EXPECT_EQ('Z', l[19]) << l;  // every line its own stamp
}

TEST_F(ServerLogTest, LoginGuardCountsAreSummarisedPeriodically) {
  LoginClient c;
  ASSERT_EQ(0, client_login(&f, &c));
  f.deliver(login_confirm(c));  // a repeat sooner than REPEAT_ANSWER_MS: dropped, counted
  f.now += GUARD_SUMMARY_MS;
  login_housekeeping(&f.server, f.now);
  auto lines = lines_of(log);
  ASSERT_EQ(1u, count_containing(lines, "key exchanges: 1 private-key operations;"));
  EXPECT_EQ(1u, count_containing(lines, "repeats: 0 answered, 1 dropped"));
  f.now += GUARD_SUMMARY_MS;
  login_housekeeping(&f.server, f.now);
  EXPECT_EQ(1u, count_containing(lines_of(log), "key exchanges:"));  // nothing new, no line
}

TEST(LogSafeText, ControlBytesAndMalformedUtf8AreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text: 1.2.3.4:5", "plain text: 1.2.3.4:5"},
      {"two\nlines\r\tand\x7f", "two\\x0alines\\x0d\\x09and\\x7f"},
      {"\xe7\x89\x87\xe5\xba\x93\\\xe8\xaf\xb4.txt", "\xe7\x89\x87\xe5\xba\x93\\\xe8\xaf\xb4.txt"},
      {"gbk \xbf\xe2", "gbk \\xbf\\xe2"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"cut \xe8\xaf", "cut \\xe8\\xaf"},
      {"emoji \xf0\x9f\x8e\xac", "emoji \xf0\x9f\x8e\xac"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, log_safe_text(c.in)) << c.in;
}

TEST(LogName, ReleaseNamesInTheCodePageComeOutInUtf8) {
  EXPECT_EQ("\xe7\x89\x87\xe5\xba\x93\\\xe8\xaf\xb4\xe6\x98\x8e.txt",
            log_name("\xc6\xac\xbf\xe2\\\xcb\xb5\xc3\xf7.txt"));
  EXPECT_EQ("data\\film.bin", log_name("data\\film.bin"));
  EXPECT_EQ("", log_name(""));
}

}  // namespace
