// The launcher's command line: the options it reads for itself (the option walk) and the
// options it appends for the engine after an installation.
#pragma once
#include <cstdint>
#include "launcher_state.h"

// Results of the walk that are used only during start-up and not kept in LauncherState.
struct CommandOptions {
  wchar16 oem_host_path[PATH_UNITS];  // file that holds the OEM package block
  int32_t oem_offset;                 // file position of the block, 0 for none
};

// Walks the words of state->command_line (never changing it) and fills options and the
// fields offer_only_this, show_scan_notice, show_flag, autostart_seen and link_name of
// state. Words, compared without regard to case:
//   -oem PATH  -aaoffset N  -hasautoun N  -hasks N   value options (need a next word)
//   -background                                      show_flag = 0
//   -autostart X                                     autostart_seen = 1, X skipped
//   -anything X                                      both ignored
//   anything else                                    a link argument (parse_link)
// Later words win; a rejected link clears the OEM offset found so far.
// A link line (link_line.h: a text that begins with a quotation mark, as a URL handler
// writes "%1") is one link from that mark to the last one, whatever it holds; only the words
// after the last mark, where the launcher's restart carries the options it appended, are
// read as options, and a word there that is not an option is passed over.
void parse_command_line(LauncherState* state, CommandOptions* options);

// Appends, after an installation dialog, in this order:
//   " -fullpath " and download_path as letter pairs   (OEM mode only)
//   " -shortcut 1|0"  " -autostart 1|0"               (always)
//   " -autounin 1"                                    (offer_only_this and only_this_download)
// never beyond the 2048 units of command_line; what does not fit is cut.
void append_engine_options(LauncherState* state, bool oem_mode);

// A decimal number of an option: optional sign, digits up to the first non-digit, 0 when
// there are none; held at the 32-bit limits.
int32_t option_number(const wchar16* word);
