// A link as a URL handler passes it ("%1" in quotation marks after the program): whatever
// the page wrote, the launcher's state is the state of that link alone; its own restart
// still reads the options it appended; the engine gets the link as one word.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "link_line.h"
#include "link_state.h"
#include "os.h"
#include "text16.h"

namespace fs = std::filesystem;

namespace {

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

std::u16string handler_line(const std::u16string& link) { return u"\"" + link + u"\""; }

std::u16string engine_text(const std::u16string& line, size_t cap = COMMAND_LINE_UNITS) {
  std::u16string out(cap, u'\0');
  engine_command_line(w(line), reinterpret_cast<wchar16*>(&out[0]), cap);
  return std::u16string(out.c_str());
}

// The words a program reads from the text after its own name.
std::vector<std::u16string> words_of(const std::u16string& text) {
  std::u16string line = u"program " + text;
  int count = 0;
  wchar16** words = os_split_command_line(w(line), &count);
  std::vector<std::u16string> out;
  for (int i = 1; i < count; i++) out.push_back(reinterpret_cast<const char16_t*>(words[i]));
  os_free_argv(words);
  return out;
}

std::u16string undo_marks(std::u16string text) {
  for (const auto& pair : {std::make_pair(u"%22", u"\""), std::make_pair(u"%5C", u"\\")})
    for (size_t at; (at = text.find(pair.first)) != std::u16string::npos;) text.replace(at, 3, pair.second);
  return text;
}

} // namespace

TEST(LinkLine, EveryHostileLinkGivesTheStateOfTheLinkAlone) {
  for (const HostileLink& link : hostile_links()) {
    std::string alone = link_alone_state(link.text);
    EXPECT_EQ(0u, alone.find(LINK_ALONE_OPTIONS)) << link.what << ": " << alone;
    EXPECT_EQ(alone, walk_state(handler_line(link.text))) << link.what;
  }
}

TEST(LinkLine, NamesOfHostileLinksWithACleanName) {
  // Where the page's options follow a name segment that ends with its "/", the link is
  // accepted and names its file; the options went nowhere. (Without that "/" the rest of
  // the text is part of the name's value and decodes into the name.)
  for (const HostileLink& link : hostile_links()) {
    const std::u16string& t = link.text;
    if (t.compare(0, good_link().size() + 1, good_link() + u"/") != 0) continue;
    std::string state = walk_state(handler_line(t));
    EXPECT_EQ(std::string(LINK_ALONE_OPTIONS) + "name=ab", state) << link.what;
  }
  EXPECT_EQ(std::string(LINK_ALONE_OPTIONS) + "name=ab", walk_state(handler_line(good_link())));
}

TEST(LinkLine, TheRestartAfterAnInstallationReadsOnlyTheOptionsItAppended) {
  const std::u16string appended[] = {u" -shortcut 1 -autostart 0", u" -fullpath gbgc -shortcut 0 -autostart 1 -autounin 1"};
  for (const HostileLink& link : hostile_links()) {
    std::string alone = link_alone_state(link.text);
    std::string expected = alone;
    expected.replace(expected.find("autostart=0"), 11, "autostart=1");
    for (const std::u16string& options : appended)
      EXPECT_EQ(expected, walk_state(handler_line(link.text) + options)) << link.what;
  }
}

TEST(LinkLine, OnlyTheLaunchersOwnOptionsFollowTheLastMark) {
  struct Case {
    const char16_t* line;
    const char* state;
  };
  const Case cases[] = {
      // A word after the last mark that is no option is passed over, not taken as a link.
      {u"\"zelk://x\" other", "oem= offset=0 show=1 scan=1 offer=0 autostart=0 name="},
      {u"\"zelk://x\" -background", "oem= offset=0 show=0 scan=1 offer=0 autostart=0 name="},
      // Leading blanks are no part of the line's form.
      {u"  \"zelk://x\" -hasks 0", "oem= offset=0 show=1 scan=0 offer=0 autostart=0 name="},
      // Lines that do not begin with a mark are walked word by word, as before.
      {u"zelk://x -background -hasks 0", "oem= offset=0 show=0 scan=0 offer=0 autostart=0 name="},
      {u"-oem \"C:\\a b\\h.exe\" -aaoffset 7", "oem=C:\\a b\\h.exe offset=7 show=1 scan=1 offer=0 autostart=0 name="},
  };
  for (const Case& c : cases) EXPECT_EQ(c.state, walk_state(c.line)) << std::string(c.line, c.line + 20);
}

TEST(LinkLine, FindsTheLinkUpToTheLastMark) {
  struct Case {
    const char16_t* line;
    int result;
    const char16_t* link;
    const char16_t* rest;
  };
  const Case cases[] = {
      {u"\"a\" b\" c\"", 0, u"a\" b\" c", u""},
      {u"\"a\"\" -x 1", 0, u"a\"", u" -x 1"},
      {u"\t \"a", 0, u"a", u""},
      {u"\"", 0, u"", u""},
      {u"a \"b\"", -1, nullptr, nullptr},
      {u"", -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    LinkLine found;
    ASSERT_EQ(c.result, find_link_line(reinterpret_cast<const wchar16*>(c.line), &found)) << std::string(c.line, c.line + 3);
    if (c.result != 0) continue;
    EXPECT_EQ(std::u16string(c.link), std::u16string(reinterpret_cast<const char16_t*>(found.link), found.link_units));
    EXPECT_EQ(std::u16string(c.rest), reinterpret_cast<const char16_t*>(found.rest));
  }
}

TEST(LinkLine, TheEngineGetsTheLinkAsOneWord) {
  for (const HostileLink& link : hostile_links()) {
    std::u16string line = handler_line(link.text);
    std::vector<std::u16string> words = words_of(engine_text(line));
    ASSERT_EQ(1u, words.size()) << link.what;
    EXPECT_EQ(std::u16string::npos, words[0].find(u'"')) << link.what;
    if (link.text.find(u'%') == std::u16string::npos) {
      EXPECT_EQ(link.text, undo_marks(words[0])) << link.what;
    }
    // After an installation the appended options follow as words of their own.
    words = words_of(engine_text(line + u" -shortcut 1 -autostart 0"));
    ASSERT_EQ(5u, words.size()) << link.what;
    EXPECT_EQ((std::vector<std::u16string>{u"-shortcut", u"1", u"-autostart", u"0"}),
              std::vector<std::u16string>(words.begin() + 1, words.end()))
        << link.what;
  }
}

TEST(LinkLine, TheEngineGetsEveryOtherLineUnchanged) {
  const std::u16string lines[] = {handler_line(good_link()), handler_line(good_link()) + u" -shortcut 1 -autostart 1",
                                  good_link() + u" -oem \"C:\\a b\\h.exe\" -background", u"", u" -shortcut 1 -autostart 0"};
  for (const std::u16string& line : lines) EXPECT_EQ(line, engine_text(line));
}

TEST(LinkLine, ALinkTooLongForTheEngineIsCutBeforeItsMarkAndOptions) {
  std::u16string link = u"zelk://" + std::u16string(700, u'"');  // each mark takes three units
  std::u16string text = engine_text(handler_line(link) + u" -shortcut 1 -autostart 0", 64);
  EXPECT_GE(63u, text.size());
  std::vector<std::u16string> words = words_of(text);
  ASSERT_EQ(5u, words.size());
  // 64 units less the marks, the options and the terminator leave 36 for the link: a tenth
  // "%22" would not fit.
  EXPECT_EQ(u"zelk://%22%22%22%22%22%22%22%22%22", words[0]);
  EXPECT_EQ(u"0", words[4]);
  EXPECT_EQ(u"", engine_text(u"\"abc\"", 2));
}

TEST(LinkLine, ALinkThroughProcessCreationGivesTheStateOfTheLinkAlone) {
  unsigned char r[6];
  ASSERT_EQ(0, os_random_bytes(r, sizeof r));
  char name[40];
  std::snprintf(name, sizeof name, "zelk-link-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
  fs::path root = fs::temp_directory_path() / name;
  fs::create_directories(root);
  fs::path out = root / "state.txt";
  ASSERT_EQ(0, os_setenv("ZELK_LINK_PROBE_OUT", out.u8string().c_str()));
  std::u16string probe = fs::u8path(LINK_PROBE_PATH).u16string();
  for (const HostileLink& link : hostile_links()) {
    fs::remove(out);
    // The command a URL handler runs, with the page's text put in for %1.
    std::u16string line = u"\"" + probe + u"\" " + handler_line(link.text);
    int code = -1;
    ASSERT_EQ(0, os_run_process_w(w(probe), w(line), nullptr, 60000, &code)) << link.what;
    ASSERT_EQ(0, code) << link.what;
    std::ifstream in(out, std::ios::binary);
    std::ostringstream state;
    state << in.rdbuf();
    EXPECT_EQ(link_alone_state(link.text), state.str()) << link.what;
  }
  os_setenv("ZELK_LINK_PROBE_OUT", nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
}
