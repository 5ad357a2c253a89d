// Fuzzes the option walk and the appended options with arbitrary UTF-16 command lines:
// the walk never changes the command line, every text it fills stays terminated inside its
// field, a link as a handler passes it (nothing after its last quotation mark) sets no
// option, the engine's text holds such a link as one word without a quotation mark, and
// appending never goes beyond the 2048 units.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "command_line.h"
#include "link_line.h"
#include "text16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launcher_state_reset();
  size_t units = size / 2;
  if (units > COMMAND_LINE_UNITS - 1) units = COMMAND_LINE_UNITS - 1;
  std::memcpy(launcher_state.command_line, data, units * 2);
  launcher_state.command_line[units] = 0;
  wchar16 before[COMMAND_LINE_UNITS];
  std::memcpy(before, launcher_state.command_line, sizeof before);

  CommandOptions options;
  parse_command_line(&launcher_state, &options);
  if (std::memcmp(before, launcher_state.command_line, sizeof before) != 0) std::abort();
  if (text16_len(options.oem_host_path) >= PATH_UNITS) std::abort();
  size_t name = 0;
  while (name < LINK_NAME_UNITS && launcher_state.link_name[name]) name++;
  if (name == LINK_NAME_UNITS) std::abort();

  LinkLine link;
  if (find_link_line(before, &link) == 0) {
    bool options_after = false;
    for (const wchar16* p = link.rest; *p; p++) options_after = options_after || (*p != u' ' && *p != u'\t');
    if (!options_after && (options.oem_host_path[0] || options.oem_offset || launcher_state.show_flag != 1 ||
                           launcher_state.show_scan_notice != 1 || launcher_state.offer_only_this ||
                           launcher_state.autostart_seen))
      std::abort();
    wchar16 engine[COMMAND_LINE_UNITS];
    engine_command_line(before, engine, COMMAND_LINE_UNITS);
    // The opening mark, the link without marks, the closing mark.
    size_t at = 1, len = text16_len(engine);
    if (len >= COMMAND_LINE_UNITS || engine[0] != u'"') std::abort();
    while (at < len && engine[at] != u'"') at++;
    if (at == len) std::abort();
  }

  // The installation's choices come from the last byte; the download path from the input.
  uint8_t flags = size ? data[size - 1] : 0;
  launcher_state.want_shortcut = flags & 1;
  launcher_state.want_autostart = flags & 2;
  launcher_state.only_this_download = flags & 4;
  launcher_state.offer_only_this = flags & 8;
  size_t path_units = units < PATH_UNITS - 1 ? units : PATH_UNITS - 1;
  std::memcpy(launcher_state.download_path, before, path_units * 2);
  launcher_state.download_path[path_units] = 0;
  append_engine_options(&launcher_state, (flags & 16) != 0);
  if (text16_len(launcher_state.command_line) > COMMAND_LINE_UNITS - 1) std::abort();
  return 0;
}
