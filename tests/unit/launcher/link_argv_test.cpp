// A Linux program gets its words as argv, and a link handler (a desktop entry's %u) passes
// the link as one of them. Started with just that word and no command-line text of ours
// beside it, the launcher's walk gives the state of that link alone, whatever it holds.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "link_state.h"
#include "os.h"

extern char** environ;

namespace fs = std::filesystem;

TEST(LinkArgv, OneArgvWordGivesTheStateOfTheLinkAlone) {
  fs::path root = fs::temp_directory_path() / ("zelk-argv-" + std::to_string(getpid()));
  fs::create_directories(root);
  fs::path out = root / "state.txt";
  // The environment of this process, without a command-line text left by a parent.
  std::string out_var = "ZELK_LINK_PROBE_OUT=" + out.string();
  std::vector<char*> env;
  for (char** e = environ; *e; e++)
    if (std::strncmp(*e, "ZELK_COMMAND_LINE=", 18) != 0 && std::strncmp(*e, "ZELK_LINK_PROBE_OUT=", 20) != 0)
      env.push_back(*e);
  env.push_back(&out_var[0]);
  env.push_back(nullptr);
  for (const HostileLink& link : hostile_links()) {
    fs::remove(out);
    std::string word = fs::path(link.text).u8string();
    std::string program = LINK_PROBE_PATH;
    char* argv[] = {&program[0], &word[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data())) << link.what;
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << link.what;
    std::ifstream in(out, std::ios::binary);
    std::ostringstream state;
    state << in.rdbuf();
    EXPECT_EQ(link_alone_state(link.text), state.str()) << link.what;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
