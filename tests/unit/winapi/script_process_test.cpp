// ZELK_UI_SCRIPT in a real process: the script answers the message box and plays the
// dialog; without a script each question gets its default button, and every one is
// reported on one line of stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdio>
#include <string>

namespace {

int run_probe(const std::string& script, std::string* output) {
  std::string cmd = "ZELK_UI_SCRIPT='" + script + "' '" SCRIPT_PROBE "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  output->clear();
  while (fgets(buf, sizeof buf, p)) *output += buf;
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ScriptProcess, ScriptAnswersAndPlaysTheDialog) {
  std::string out;
  // Yes (6); the check box ticked (20); its click is one more command (100).
  EXPECT_EQ(6 + 20 + 100, run_probe("answer yes; click 1009; key RETURN", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("zelk: message box \"确认\": 是否继续？ [Yes/No] -> Yes")) << out;
  EXPECT_EQ(std::string::npos, out.find("pressed its default button")) << out;
}

TEST(ScriptProcess, HeadlessRunTakesEveryDefaultAndSaysSo) {
  std::string out;
  EXPECT_EQ(7 + 10, run_probe("", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("-> No")) << out;
  EXPECT_NE(std::string::npos, out.find("zelk: dialog \"\": pressed its default button \"安装(&S)\"")) << out;
}

TEST(ScriptProcess, UnreadableScriptIsReportedAndIgnored) {
  std::string out;
  EXPECT_EQ(7 + 10, run_probe("fly away", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("ZELK_UI_SCRIPT: unknown step \"fly away\"")) << out;
}

}  // namespace
