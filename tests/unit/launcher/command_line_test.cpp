// The option walk and the options appended for the engine.
#include <gtest/gtest.h>
#include <string>
#include "command_line.h"
#include "link_args.h"
#include "text16.h"

namespace {

// Spells each byte as two letters, the form in which links carry their fields; the one spare
// character at the end is cut off by the resize.
std::string pairs(const std::string& bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  encode_letter_pairs(reinterpret_cast<const uint8_t*>(bytes.data()), (int)bytes.size(), &out[0]);
  out.resize(bytes.size() * 2);
  return out;
}

// Widens byte by byte, so it is right for ASCII only. Other text must go through pairs() first or
// be written as a u"" literal.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const std::string GOOD_LINK = "zelk://00010002/fid." + pairs(std::string(24, 'F')) + "/name." + pairs("film.mkv");
const std::string BAD_LINK = "zelk://00010002/name." + pairs("lost.mkv");  // no fid

// Resets the global launcher_state, puts the line in it and parses it. The options belong to each
// Walk, but link_name() and launcher_state show only the latest one, so check them before making
// the next Walk.
struct Walk {
  CommandOptions options;
  Walk(const std::u16string& line) {
    launcher_state_reset();
    text16_copy(launcher_state.command_line, COMMAND_LINE_UNITS, reinterpret_cast<const wchar16*>(line.c_str()));
    parse_command_line(&launcher_state, &options);
  }
  std::u16string oem_path() const { return reinterpret_cast<const char16_t*>(options.oem_host_path); }
  std::u16string link_name() const { return reinterpret_cast<const char16_t*>(launcher_state.link_name); }
};

} // namespace

TEST(OptionWalk, ReadsEveryOptionIgnoringCase) {
  Walk w(u"-OEM \"C:\\a b\\host.exe\" -AAoffset 1234 -hasAutoUn 1 -HASKS 0 -Background");
  EXPECT_EQ(u"C:\\a b\\host.exe", w.oem_path());
  EXPECT_EQ(1234, w.options.oem_offset);
  // Option names and fields differ: -hasautoun sets offer_only_this, -hasks sets show_scan_notice,
  // and -background, which takes no value, clears show_flag.
  EXPECT_EQ(1, launcher_state.offer_only_this);
  EXPECT_EQ(0, launcher_state.show_scan_notice);
  EXPECT_EQ(0, launcher_state.show_flag);
  EXPECT_EQ(0, launcher_state.autostart_seen);
}

TEST(OptionWalk, DefaultsWithoutOptions) {
  Walk w(u"");
  EXPECT_EQ(u"", w.oem_path());
  EXPECT_EQ(0, w.options.oem_offset);
  EXPECT_EQ(0, launcher_state.offer_only_this);
  EXPECT_EQ(1, launcher_state.show_scan_notice);
  EXPECT_EQ(1, launcher_state.show_flag);
}

TEST(OptionWalk, AutostartSkipsTheNextWordUnread) {
  Walk a(u"-autostart " + wide(GOOD_LINK));
  EXPECT_EQ(1, launcher_state.autostart_seen);
  EXPECT_EQ(u"", a.link_name());  // the link after it was skipped
  Walk b(u"x -autostart");
  // As the last word it still counts; there is just nothing to skip.
  EXPECT_EQ(1, launcher_state.autostart_seen);
  Walk c(u"-autostart -background");
  // show_flag keeps its default of 1, since -background was taken as the word to skip.
  EXPECT_EQ(1, launcher_state.show_flag);  // skipped, not read
}

TEST(OptionWalk, ValueOptionAsLastWordSetsNothing) {
  Walk a(u"-oem");
  EXPECT_EQ(u"", a.oem_path());
  Walk b(u"-hasks");
  // With no word left for the value the default of 1 stays.
  EXPECT_EQ(1, launcher_state.show_scan_notice);
}

TEST(OptionWalk, UnknownOptionTakesTheNextWordAlong) {
  Walk a(u"-shortcut " + wide(GOOD_LINK));
  // The walk does not know -shortcut and passes over whatever follows, even a link. In the second
  // line the 1 is passed over instead, and the link is read.
  EXPECT_EQ(u"", a.link_name());
  Walk b(u"-shortcut 1 " + wide(GOOD_LINK));
  EXPECT_EQ(u"film.mkv", b.link_name());
}

TEST(OptionWalk, NumbersStopAtTheFirstNonDigit) {
  Walk a(u"-aaoffset -12abc");
  // The sign is accepted, and reading ends at the "a".
  EXPECT_EQ(-12, a.options.oem_offset);
  Walk b(u"-aaoffset abc");
  EXPECT_EQ(0, b.options.oem_offset);
  Walk c(u"-aaoffset 99999999999");
  // A number too large for 32 bits is held at the maximum and does not wrap around.
  EXPECT_EQ(2147483647, c.options.oem_offset);
}

TEST(OptionWalk, LinksAndTheOemOffset) {
  // A rejected link clears the offset found before it, not one found after it.
  Walk a(wide(BAD_LINK) + u" -oem host.exe -aaoffset 77");
  // The words are handled from left to right: the bad link came first and cleared an offset still
  // at 0, so the 77 after it stands.
  EXPECT_EQ(77, a.options.oem_offset);
  EXPECT_EQ(u"host.exe", a.oem_path());
  Walk b(u"-oem host.exe -aaoffset 77 " + wide(BAD_LINK));
  EXPECT_EQ(0, b.options.oem_offset);
  // The name is taken from a rejected link too, if it got that far.
  EXPECT_EQ(u"lost.mkv", b.link_name());
  Walk c(u"-aaoffset 5 " + wide(GOOD_LINK));
  // An accepted link leaves the offset alone.
  EXPECT_EQ(5, c.options.oem_offset);
  EXPECT_EQ(u"film.mkv", c.link_name());
  // With several links the last gives the name.
  Walk d(wide(GOOD_LINK) + u" zelk://00010002/fid." + wide(pairs(std::string(24, 'F'))) + u"/name." +
         wide(pairs("second")));
  EXPECT_EQ(u"second", d.link_name());
  Walk e(u"notalink");
  EXPECT_EQ(u"", e.link_name());
}

TEST(OptionWalk, LinkNameFromCodePage936) {
  // 泽客.mp4 in code page 936.
  Walk w(wide("zelk://00010002/fid." + pairs(std::string(24, 'F')) + "/name." + pairs("\xD4\xF3\xBF\xCD.mp4")));
  // The name's bytes are decoded after the letter pairs are undone: D4 F3 and BF CD become one
  // character each, so eight bytes give six units.
  EXPECT_EQ(u"泽客.mp4", w.link_name());
}

TEST(OptionWalk, CommandLineIsNeverChanged) {
  std::u16string line = u"-oem \"a b\" " + wide(GOOD_LINK) + u" -background";
  Walk w(line);
  // The walk must copy words out and not end them in place, because the engine options are later
  // appended to this same line.
  EXPECT_EQ(line, reinterpret_cast<const char16_t*>(launcher_state.command_line));
}

TEST(OptionWalk, RelaunchWithAppendedOptionsSkipsTheInstallation) {
  Walk w(wide(GOOD_LINK) + u" -fullpath abcd -shortcut 1 -autostart 0 -autounin 1");
  // The 0 after -autostart is not read, so the option counts as seen whatever its value. Every
  // appended option carries a value, which keeps the walk in step, and the link before them is
  // still read.
  EXPECT_EQ(1, launcher_state.autostart_seen);
  EXPECT_EQ(u"film.mkv", w.link_name());
}

TEST(AppendOptions, PlainInstallationInOrder) {
  Walk w(wide(GOOD_LINK));
  launcher_state.want_shortcut = 1;
  launcher_state.want_autostart = 0;
  // Options go behind what the line already holds, each with a space before it. Without the OEM
  // flag there is no -fullpath.
  append_engine_options(&launcher_state, false);
  EXPECT_EQ(wide(GOOD_LINK) + u" -shortcut 1 -autostart 0", reinterpret_cast<const char16_t*>(launcher_state.command_line));
}

TEST(AppendOptions, OemInstallationWithEveryOption) {
  Walk w(u"");
  text16_copy(launcher_state.download_path, PATH_UNITS, ZTEXT("D:\\泽\\a b.mkv"));
  launcher_state.want_shortcut = 0;
  launcher_state.want_autostart = 1;
  launcher_state.offer_only_this = 1;
  launcher_state.only_this_download = 1;
  append_engine_options(&launcher_state, true);
  // The path is converted to code page 936 before it is spelled in letter pairs, so 泽 becomes D4
  // F3 and then four letters. This way its space cannot split the argument.
  std::u16string fullpath = wide(pairs("D:\\\xD4\xF3\\a b.mkv"));
  EXPECT_EQ(u" -fullpath " + fullpath + u" -shortcut 0 -autostart 1 -autounin 1",
            reinterpret_cast<const char16_t*>(launcher_state.command_line));
  // Only with both flags.
  Walk v(u"x");
  // The new Walk has reset only_this_download, so this flag alone must not bring -autounin. The
  // reset also put want_shortcut and want_autostart at 1, as the expected line shows.
  launcher_state.offer_only_this = 1;
  append_engine_options(&launcher_state, false);
  EXPECT_EQ(std::u16string(u"x -shortcut 1 -autostart 1"), reinterpret_cast<const char16_t*>(launcher_state.command_line));
}

TEST(AppendOptions, NeverBeyondTheCommandLine) {
  Walk w(std::u16string(2040, u'a'));
  append_engine_options(&launcher_state, false);
  std::u16string line = reinterpret_cast<const char16_t*>(launcher_state.command_line);
  // 2040 letters leave room for seven more characters and the terminator, so the first option is
  // cut in mid-word to " -short" and nothing follows it.
  EXPECT_EQ(2047u, line.size());
  EXPECT_EQ(std::u16string(2040, u'a') + u" -short", line);
}
