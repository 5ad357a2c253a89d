// zelk-server's command line and its --config file from the input: the first two bytes
// give the length of the file's content, which follows; the rest is the command line,
// its arguments separated by NUL bytes, where an argument "@" names the file. Whatever
// they hold, the parse ends with a result and a message of bounded length, and options
// that pass hang together.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "server_options.h"
#include "shown_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t config_size = (size_t)(data[0] | data[1] << 8);
  if (config_size > size - 2) config_size = size - 2;
  const FuzzFolder& folder = fuzz_folder();
  folder.empty();
  if (!folder.write("zelk.conf", data + 2, config_size)) abort();
  std::vector<std::string> args = {"zelk-server"};
  std::string arg;
  size_t longest = 0;
  for (size_t i = 2 + config_size; i <= size; i++) {
    if (i == size || data[i] == 0) {
      args.push_back(arg == "@" ? folder.at("zelk.conf") : arg);
      longest = std::max(longest, args.back().size());
      arg.clear();
    } else {
      arg += (char)data[i];
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ServerOptions o;
  std::string error;
  int result = parse_server_options((int)argv.size(), argv.data(), &o, &error);
  if (result != 0 && result != 1 && result != -1) abort();
  if (result == -1) {
    // A message names at most a path or two from the command line in whole; a word of
    // the file or an option's value is cut.
    if (error.empty() || error.size() > 2 * longest + 1024) abort();
    if (shown_line(error).size() > 4 * SHOWN_LINE_MAX + 64) abort();
  }
  if (result == 0) {
    if (o.release_folder.empty() || (o.role_login && o.key_path.empty())) abort();
    if (!o.role_entry && !o.role_login && !o.role_update) abort();
    if (o.update_servers.empty() || o.update_servers.size() > 127) abort();
    if (o.start_rate > o.max_rate) abort();
  }
  return 0;
}
