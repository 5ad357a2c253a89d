// The server's log: a flood of datagrams is counted and summarised instead of written line
// by line, every line stays one line, names are written in UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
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

namespace {

std::string file_text(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return text;
  for (int c; (c = fgetc(f)) != EOF;) text += (char)c;
  fclose(f);
  return text;
}

// The log reopened at another file (what it finds at its path once log rotation has moved
// the old one away; tests/e2e/service moves it under a real logrotate): the lines after the
// reopen go to the new file, none to the old one; a reopen that cannot open the path keeps
// the file open so far and loses nothing; without a log file there is nothing to reopen.
TEST(ServerLogReopen, LinesAfterTheReopenGoToTheNewFile) {
  ServerFixture f;
  ASSERT_EQ(0, f.start({{"zelk.exe", "launcher"}}, ServerOptions()));
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zelk-log-reopen-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(fs::create_directories(dir));
  std::string moved = (dir / "zelk-server.log.1").string(), path = (dir / "zelk-server.log").string();
  f.server.log = fopen(moved.c_str(), "a");
  ASSERT_NE(nullptr, f.server.log);
  std::string error;
  server_log(&f.server, "before the reopen");
  ASSERT_EQ(0, server_log_reopen(&f.server, path, &error)) << error;
  server_log(&f.server, "after the reopen");
  std::string old_text = file_text(moved), new_text = file_text(path);
  EXPECT_NE(std::string::npos, old_text.find("before the reopen"));
  EXPECT_EQ(std::string::npos, old_text.find("after the reopen"));
  EXPECT_NE(std::string::npos, new_text.find("after the reopen"));
  EXPECT_EQ(std::string::npos, new_text.find("before"));

  // A path that cannot be opened: -1 with the reason, and the lines go on where they went.
  EXPECT_EQ(-1, server_log_reopen(&f.server, (dir / "missing" / "zelk-server.log").string(), &error));
  EXPECT_NE(std::string::npos, error.find("cannot reopen the log")) << error;
  server_log(&f.server, "still written");
  EXPECT_NE(std::string::npos, file_text(path).find("still written"));

  // The log on standard error, or none: nothing to reopen, and no file is made.
  FILE* file = f.server.log;
  f.server.log = nullptr;
  std::string other = (dir / "other.log").string();
  EXPECT_EQ(0, server_log_reopen(&f.server, other, &error));
  EXPECT_EQ(nullptr, f.server.log);
  f.server.log = file;
  EXPECT_EQ(0, server_log_reopen(&f.server, "", &error));
  EXPECT_EQ(file, f.server.log);
  FILE* none = fopen(other.c_str(), "r");
  EXPECT_EQ(nullptr, none);
  if (none) fclose(none);

  fclose(f.server.log);
  f.server.log = nullptr;
  f.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
