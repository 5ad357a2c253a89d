// The shared behaviour of the stand-in engines (see engine.cpp).
#include "engine_record.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "os.h"
#include "text16.h"

namespace {

typedef std::basic_string<wchar16> Text;

bool install_dir(Text* out) {
  wchar16 profile[260];
  if (os_getenv_w(ZTEXT("USERPROFILE"), profile, 260) <= 0) return false;
  *out = Text(profile) + ZTEXT("\\zelk");
  return true;
}

std::string env(const char* name) {
  char value[4096];
  return os_getenv(name, value, sizeof value) >= 0 ? std::string(value) : std::string();
}

} // namespace

void engine_complete_installation() {
  Text dir;
  if (!install_dir(&dir)) return;
  Text marker = dir + ZTEXT("\\uiconfig.xml");
  OsFile f = os_open_w(marker.c_str(), OS_WRITE | OS_CREATE | OS_TRUNCATE);
  if (f == OS_NO_FILE) return;
  static const char XML[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<uiconfig installed=\"1\"/>\n";
  os_write(f, XML, (int)sizeof XML - 1);
  os_close(f);
}

void engine_record(const char* entry, void* instance, void* previous, const wchar16* command_line, int show_flag) {
  std::string text(text16_len(command_line) * 3 + 1, '\0');
  text.resize(text16_to_utf8(&text[0], text.size(), command_line));
  std::printf("engine: %s\n", text.c_str());
  std::fflush(stdout);
  char head[160];
  std::snprintf(head, sizeof head, "%s instance=%s previous=%s show=%d command_line=", entry, instance ? "set" : "null",
                previous ? "set" : "null", show_flag);
  std::string line = head + text + "\n";
  std::string log = env("ZELK_ENGINE_LOG");
  if (log.empty()) return;
  // Other engines may write at the same moment; the log is opened with no sharing, so
  // wait for a turn.
  for (int tries = 0; tries < 1000; tries++) {
    OsFile f = os_open(log.c_str(), OS_WRITE | OS_CREATE);
    if (f != OS_NO_FILE) {
      os_seek(f, 0, OS_SEEK_END);
      os_write(f, line.data(), (int)line.size());
      os_close(f);
      return;
    }
    os_sleep(5);
  }
}

void engine_wait_for_release() {
  std::string hold = env("ZELK_ENGINE_HOLD");
  if (hold.empty()) return;
  for (int i = 0; i < 12000 && !os_path_exists(hold.c_str()); i++) os_sleep(5);
}

int engine_result() {
  std::string result = env("ZELK_ENGINE_RESULT");
  return result.empty() ? 0 : std::atoi(result.c_str());
}
