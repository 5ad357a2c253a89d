// What the option walk makes of a command line, as one text that tests compare, and the
// hostile link texts that a web page might put in for "%1".
#pragma once
#include <string>
#include <vector>
#include "command_line.h"

// "oem=PATH offset=N show=N scan=N offer=N autostart=N name=TEXT" (UTF-8, one line).
std::string state_text(const LauncherState* state, const CommandOptions* options);

// Resets the launcher state, walks `line` as the text after the program name and describes
// the result.
std::string walk_state(const std::u16string& line);

// The state of the link alone: `link` as one word that only a link can be (after an
// unknown option and its value, quoted by the command-line rules).
std::string link_alone_state(const std::u16string& link);

// What the state of every link alone holds besides its name.
constexpr const char* LINK_ALONE_OPTIONS = "oem= offset=0 show=1 scan=1 offer=0 autostart=0 ";

struct HostileLink {
  const char* what;
  std::u16string text;  // as the page wrote it
};
const std::vector<HostileLink>& hostile_links();

// A link of a file named "ab" (fid of 24 bytes), which is accepted.
std::u16string good_link();
