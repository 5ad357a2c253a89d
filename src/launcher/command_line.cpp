// The option walk over the launcher's command line and the options appended for the engine.
#include "command_line.h"
#include <climits>
#include <cstring>
#include "link_args.h"
#include "link_line.h"
#include "os_text.h"
#include "text16.h"

int32_t option_number(const wchar16* p) {
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int64_t value = 0;
  for (; *p >= u'0' && *p <= u'9'; p++) {
    value = value * 10 + (*p - u'0');
    if (value > (int64_t)INT_MAX + 1) value = (int64_t)INT_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return (int32_t)value;
}

namespace {

// A link argument: checked by parse_link in the system code page; its file name becomes
// link_name whether the link was accepted or not.
void take_link(LauncherState* state, CommandOptions* options, const wchar16* word) {
  char link[LINK_TEXT_BYTES];
  os_text16_to_acp(link, sizeof link, word);  // a longer link is cut to 1023 bytes
  LinkParams params;
  if (parse_link(link, &params) != 0) options->oem_offset = 0;
  char name[LINK_NAME_BYTES + 1];
  std::memcpy(name, params.name, LINK_NAME_BYTES);
  name[LINK_NAME_BYTES] = 0;
  os_acp_to_text16(state->link_name, LINK_NAME_UNITS, name);
}

// The words of `text` by the command-line rules, each an option or a link argument. The
// text holds no program name, so a word is put before it to take the program-name rule in
// its place: the first real word is then read like every other. With links_allowed false a
// word that is not an option is passed over (the options the launcher appended after a
// link line hold no link).
void walk_words(LauncherState* state, CommandOptions* options, const wchar16* text, bool links_allowed) {
  wchar16 line[COMMAND_LINE_UNITS + 2];
  text16_copy(line, sizeof line / sizeof line[0], ZTEXT("x "));
  text16_append(line, sizeof line / sizeof line[0], text);
  int count = 0;
  wchar16** words = os_split_command_line(line, &count);
  if (!words) return;
  for (int i = 1; i < count;) {
    const wchar16* word = words[i];
    bool has_next = i + 1 < count;
    if (has_next && text16_icmp(word, ZTEXT("-oem")) == 0) {
      text16_copy(options->oem_host_path, PATH_UNITS, words[i + 1]);
      i += 2;
    } else if (has_next && text16_icmp(word, ZTEXT("-aaoffset")) == 0) {
      options->oem_offset = option_number(words[i + 1]);
      i += 2;
    } else if (has_next && text16_icmp(word, ZTEXT("-hasautoun")) == 0) {
      state->offer_only_this = option_number(words[i + 1]);
      i += 2;
    } else if (has_next && text16_icmp(word, ZTEXT("-hasks")) == 0) {
      state->show_scan_notice = option_number(words[i + 1]);
      i += 2;
    } else if (text16_icmp(word, ZTEXT("-background")) == 0) {
      state->show_flag = 0;
      i += 1;
    } else if (text16_icmp(word, ZTEXT("-autostart")) == 0) {
      state->autostart_seen = 1;
      i += 2;
    } else if (word[0] == u'-') {
      i += 2;  // an option we do not know, with its value
    } else {
      if (links_allowed) take_link(state, options, word);
      i += 1;
    }
  }
  os_free_argv(words);
}

} // namespace

void parse_command_line(LauncherState* state, CommandOptions* options) {
  std::memset(options, 0, sizeof *options);
  if (!state->command_line[0]) return;
  LinkLine found;
  if (find_link_line(state->command_line, &found) != 0) {
    walk_words(state, options, state->command_line, true);
    return;
  }
  // A link as a URL handler passes it: the whole text between the marks is the link.
  wchar16 link[COMMAND_LINE_UNITS];
  text16_copy(link, found.link_units + 1 <= COMMAND_LINE_UNITS ? found.link_units + 1 : COMMAND_LINE_UNITS,
              found.link);
  take_link(state, options, link);
  walk_words(state, options, found.rest, false);
}

void append_engine_options(LauncherState* state, bool oem_mode) {
  wchar16* line = state->command_line;
  if (oem_mode) {
    // The download path travels as letter pairs of its code page 936 bytes, so blanks and
    // quotation marks in it cannot change how the engine splits its command line.
    char acp[PATH_UNITS];
    size_t n = os_text16_to_acp(acp, sizeof acp, state->download_path);
    char pairs[PATH_UNITS * 2 + 1];
    encode_letter_pairs(reinterpret_cast<const uint8_t*>(acp), (int)n, pairs);
    wchar16 value[PATH_UNITS * 2 + 1];
    os_acp_to_text16(value, PATH_UNITS * 2 + 1, pairs);
    text16_append(line, COMMAND_LINE_UNITS, ZTEXT(" -fullpath "));
    text16_append(line, COMMAND_LINE_UNITS, value);
  }
  text16_append(line, COMMAND_LINE_UNITS, ZTEXT(" -shortcut "));
  text16_append(line, COMMAND_LINE_UNITS, state->want_shortcut ? ZTEXT("1") : ZTEXT("0"));
  text16_append(line, COMMAND_LINE_UNITS, ZTEXT(" -autostart "));
  text16_append(line, COMMAND_LINE_UNITS, state->want_autostart ? ZTEXT("1") : ZTEXT("0"));
  if (state->offer_only_this && state->only_this_download)
    text16_append(line, COMMAND_LINE_UNITS, ZTEXT(" -autounin 1"));
}
