// A helper program for the os.h tests that need a second process. Its first word names what
// to do; results go to files (written whole, then moved into place, then marked done with an
// empty OUT.done beside them) for the test to read once the mark is there.
//   cmdline OUT                     the command-line text it was given, as UTF-16
//   module OUT                      its own module path, as UTF-16
//   mutex NAME OUT RELEASE          opens the mutex, writes "0"/"1" (existed), waits for RELEASE
//   spawn NAME SELF RELEASE ALIVE   opens the mutex, starts SELF "wait RELEASE ALIVE", ends
//   wait RELEASE ALIVE              waits for RELEASE, then writes ALIVE
//   hold PATH MODE OUT RELEASE      opens PATH with MODE (decimal), writes "ok"/"no", waits
#include <cstdlib>
#include <string>
#include "os.h"
#include "os_entry.h"

namespace {

typedef std::basic_string<wchar16> Text;

void put(const Text& path, const void* bytes, int size) {
  Text temp = path + ZTEXT(".part");
  OsFile f = os_open_w(temp.c_str(), OS_WRITE | OS_CREATE | OS_TRUNCATE);
  if (f == OS_NO_FILE) os_exit(3);
  os_write(f, bytes, size);
  os_close(f);
  os_move_w(temp.c_str(), path.c_str());
  // Only now has this process let go of the answer: the reader waits for this mark, not for
  // the answer, which can be visible (and still held without sharing) during the move.
  Text done = path + ZTEXT(".done");
  OsFile mark = os_open_w(done.c_str(), OS_WRITE | OS_CREATE | OS_TRUNCATE);
  if (mark == OS_NO_FILE) os_exit(3);
  os_close(mark);
}

void put_text(const Text& path, const char* text) {
  int n = 0;
  while (text[n]) n++;
  put(path, text, n);
}

void wait_for(const Text& path) {
  for (int i = 0; i < 12000 && !os_path_exists_w(path.c_str()); i++) os_sleep(5);
}

} // namespace

int app_main(void*, const wchar16* command_line, int) {
  int count = 0;
  wchar16** w = os_split_command_line(command_line, &count);
  if (!w || count < 1) return 2;
  Text what = w[0];
  auto arg = [&](int i) { return i < count ? Text(w[i]) : Text(); };
  if (what == ZTEXT("cmdline") && count >= 2) {
    Text all = command_line;
    put(arg(1), all.data(), (int)(all.size() * sizeof(wchar16)));
  } else if (what == ZTEXT("module") && count >= 2) {
    wchar16 path[1024];
    size_t n = os_module_path_w(path, 1024);
    put(arg(1), path, (int)(n * sizeof(wchar16)));
  } else if (what == ZTEXT("mutex") && count >= 4) {
    int existed = -1;
    intptr_t m = os_mutex_open(arg(1).c_str(), &existed);
    put_text(arg(2), m == 0 ? "none" : existed ? "1" : "0");
    wait_for(arg(3));
    os_mutex_close(m);
  } else if (what == ZTEXT("spawn") && count >= 5) {
    int existed = 0;
    os_mutex_open(arg(1).c_str(), &existed);  // left open: it must still vanish with us
    Text self = arg(2);
    Text line = ZTEXT("\"") + self + ZTEXT("\" wait \"") + arg(3) + ZTEXT("\" \"") + arg(4) + ZTEXT("\"");
    if (os_create_process_w(self.c_str(), line.c_str()) != 0) return 4;
  } else if (what == ZTEXT("wait") && count >= 3) {
    wait_for(arg(1));
    put_text(arg(2), "alive");
  } else if (what == ZTEXT("hold") && count >= 5) {
    char mode_text[32];
    os_text16_to_acp(mode_text, sizeof mode_text, arg(2).c_str());
    OsFile f = os_open_w(arg(1).c_str(), std::atoi(mode_text));
    put_text(arg(3), f == OS_NO_FILE ? "no" : "ok");
    wait_for(arg(4));
    if (f != OS_NO_FILE) os_close(f);
  } else {
    return 2;
  }
  os_free_argv(w);
  return 0;
}
