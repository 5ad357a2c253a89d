// The Linux side's command-line text: any argv, its program word included, is written as a
// text that splits back into exactly that argv, and a program started with a raw argv (no
// text of ours beside it) reads its words back unchanged.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "os.h"
#include "posix_text.h"

extern char** environ;

namespace {

typedef std::vector<std::u16string> Argv;

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

std::u16string quote(const std::u16string& word, bool program) {
  std::u16string out(word.size() * 2 + 3, u'\0');
  wchar16* o = reinterpret_cast<wchar16*>(&out[0]);
  size_t n = program ? posix_quote_program_word(o, out.size(), w(word)) : os_quote_word(o, out.size(), w(word));
  EXPECT_GT(n, 0u);
  out.resize(n);
  return out;
}

std::u16string join(const Argv& argv) {
  std::u16string text;
  for (size_t i = 0; i < argv.size(); i++) text += (i ? u" " : u"") + quote(argv[i], i == 0);
  return text;
}

Argv split(const std::u16string& text) {
  int count = 0;
  wchar16** words = os_split_command_line(w(text), &count);
  Argv out;
  for (int i = 0; i < count; i++) out.push_back(reinterpret_cast<const char16_t*>(words[i]));
  os_free_argv(words);
  return out;
}

// Words made of the characters that the rules treat specially, and a few plain ones.
Argv random_argv(std::mt19937& random) {
  static const char16_t UNITS[] = {u'a', u'"', u'\\', u' ', u'\t', u'张', u'-', u'%'};
  Argv argv(1 + random() % 5);
  for (std::u16string& word : argv) {
    size_t len = random() % 7;  // empty words too
    for (size_t i = 0; i < len; i++) word += UNITS[random() % std::size(UNITS)];
  }
  return argv;
}

} // namespace

TEST(PosixCommandLine, AnyArgvSplitsBackFromItsText) {
  std::mt19937 random(20270103);
  for (int round = 0; round < 20000; round++) {
    Argv argv = random_argv(random);
    std::u16string text = join(argv);
    ASSERT_EQ(argv, split(text)) << "round " << round;
    // The text after the program word is what a program's entry function is given.
    Argv rest = split(u"p " + std::u16string(reinterpret_cast<const char16_t*>(posix_after_program_word(w(text)))));
    ASSERT_EQ(Argv(argv.begin() + 1, argv.end()), Argv(rest.begin() + 1, rest.end())) << "round " << round;
  }
}

TEST(PosixCommandLine, ProgramWordsThatNeedQuoting) {
  struct Case {
    const char16_t* word;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"/usr/bin/zelk", u"/usr/bin/zelk"},
      {u"/home/a b/zelk", u"\"/home/a b/zelk\""},
      {u"a\"b", u"a\"b"},  // a plain name runs to the first blank, marks and all
      {u"\"ab", u"\"\"\"ab\""},
      {u"a \"b\"", u"\"a \"\"b\"\"\""},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"", u"\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(c.text), quote(c.word, true));
    EXPECT_EQ(Argv{c.word}, split(c.text));
  }
}

TEST(PosixCommandLine, ARawArgvReachesTheProgramUnchanged) {
  std::string out = ::testing::TempDir() + "zelk-argv-" + std::to_string(getpid());
  std::vector<char*> env;
  for (char** e = environ; *e; e++)
    if (std::strncmp(*e, "ZELK_COMMAND_LINE=", 18) != 0) env.push_back(*e);
  env.push_back(nullptr);
  std::mt19937 random(7);
  for (int round = 0; round < 40; round++) {
    // The probe's own words first; the rest, and the name it is started under, drawn.
    Argv drawn = random_argv(random);
    std::vector<std::string> args;
    for (const std::u16string& word : drawn) {
      char utf8[64];
      posix_text16_to_utf8(utf8, sizeof utf8, w(word));
      args.push_back(utf8);
    }
    args.insert(args.begin() + 1, {"cmdline", out});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::remove(out.c_str());
    std::remove((out + ".done").c_str());
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, OS_PROBE_PATH, nullptr, nullptr, argv.data(), env.data()));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    std::ifstream in(out, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    std::u16string given(reinterpret_cast<const char16_t*>(text.data()), text.size() / 2);
    Argv expected(drawn.begin() + 1, drawn.end());
    Argv got = split(u"p " + given);
    ASSERT_GE(got.size(), 3u) << "round " << round;
    EXPECT_EQ(u"cmdline", got[1]);
    EXPECT_EQ(expected, Argv(got.begin() + 3, got.end())) << "round " << round;
  }
  std::remove(out.c_str());
  std::remove((out + ".done").c_str());
}
