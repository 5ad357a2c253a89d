// The file failure message goes through the ANSI message box, so its texts are in the
// system code page like the path: "访问文件'<path>'失败", caption "错误".
#include "file_failure.h"
#include <cstdio>
#include "os_process.h"
#include "os_text.h"
#include "status_board.h"
#include "text16.h"
#include "winapi.h"

namespace {

void to_acp(const char* utf8, char* out, size_t cap) {
  wchar16 wide[64];
  utf8_to_text16(wide, 64, utf8);
  os_text16_to_acp(out, cap, wide);
}

} // namespace

void fail_file_access(const char* path) {
  char before[32], after[16], caption[16];
  to_acp("访问文件'", before, sizeof before);
  to_acp("'失败", after, sizeof after);
  to_acp("错误", caption, sizeof caption);
  char message[1024];
  snprintf(message, sizeof message, "%s%s%s", before, path, after);
  MessageBoxA(nullptr, message, caption, MB_OK | MB_ICONERROR);
  SendMessageW((HWND)status_hwnd.load(), WM_STATUS_CLOSE, 0, 0);
  os_exit(1);
}
