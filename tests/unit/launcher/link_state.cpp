// The launcher state of a walk as text, and the table of hostile link texts.
#include "link_state.h"
#include "os_text.h"
#include "text16.h"

std::string state_text(const LauncherState* state, const CommandOptions* options) {
  char oem[4 * PATH_UNITS], name[4 * LINK_NAME_UNITS];
  text16_to_utf8(oem, sizeof oem, options->oem_host_path);
  text16_to_utf8(name, sizeof name, state->link_name);
  return std::string("oem=") + oem + " offset=" + std::to_string(options->oem_offset) +
         " show=" + std::to_string(state->show_flag) + " scan=" + std::to_string(state->show_scan_notice) +
         " offer=" + std::to_string(state->offer_only_this) + " autostart=" + std::to_string(state->autostart_seen) +
         " name=" + name;
}

std::string walk_state(const std::u16string& line) {
  launcher_state_reset();
  text16_copy(launcher_state.command_line, COMMAND_LINE_UNITS, reinterpret_cast<const wchar16*>(line.c_str()));
  CommandOptions options;
  parse_command_line(&launcher_state, &options);
  return state_text(&launcher_state, &options);
}

std::string link_alone_state(const std::u16string& link) {
  std::u16string quoted(link.size() * 2 + 3, u'\0');
  size_t n = os_quote_word(reinterpret_cast<wchar16*>(&quoted[0]), quoted.size(),
                           reinterpret_cast<const wchar16*>(link.c_str()));
  quoted.resize(n);
  if (n == 0) quoted = u"\"\"";
  return walk_state(u"-unknown value " + quoted);
}

std::u16string good_link() { return u"zelk://00010002/fid." + std::u16string(48, u'e') + u"/name.gbgc"; }

const std::vector<HostileLink>& hostile_links() {
  static const std::u16string FID = u"zelk://00010002/fid." + std::u16string(48, u'e');
  static const std::vector<HostileLink> links = {
      {"OEM branding from a UNC path", FID + u"/name.gbgc\" -oem \\\\host\\share\\x.exe -aaoffset 4"},
      {"OEM options after a clean name", FID + u"/name.gbgc/x.\" -oem \\\\host\\share\\x.exe -aaoffset 4"},
      {"hidden start", u"zelk://x\" -background"},
      {"installation skipped", good_link() + u"\" -autostart 1 \""},
      {"scan notice and offer", good_link() + u"/\" -hasks 0 -hasautoun 1"},
      {"escaped quotation marks", good_link() + u"/\\\" -background -oem \\\\h\\x.exe -aaoffset 4 \\\""},
      {"backslashes before a mark", good_link() + u"/\\\\\\\\\" -background"},
      {"tab between the words", good_link() + u"/\"\t-background\t-hasks\t0"},
      {"line feeds between the words", good_link() + u"/\"\n-background\n-aaoffset\n4"},
      {"blanks inside, no mark", good_link() + u"/a b -background c"},
      {"percent signs", good_link() + u"/%22 -background %1 \"%1\" -hasks 0"},
      {"scheme in other case", u"ZeLk://00010002/fid." + std::u16string(48, u'E') + u"/NAME.GBGC\" -Background"},
      {"scheme without slashes", u"zelk:x\" -oem \\\\host\\x.exe -aaoffset 4"},
      {"link after options", u"-background\" \"" + good_link()},
      {"option words alone", u"-oem\" \"\\\\host\\x.exe\" \"-aaoffset\" \"4"},
      {"empty link", u""},
      {"one quotation mark", u"\""},
      {"doubled marks", good_link() + u"/\"\" -background \"\""},
      {"leading blank", u" " + good_link() + u"\" -background"},
      {"restart options imitated", good_link() + u"\" -shortcut 1 -autostart 1"},
      {"restart options with a path imitated",
       good_link() + u"\" -fullpath gbgc -shortcut 1 -autostart 0 -autounin 1 -oem h.exe -aaoffset 4 "},
      {"long link, options beyond 1023 bytes", good_link() + u"/x." + std::u16string(1500, u'a') + u"\" -background"},
  };
  return links;
}
