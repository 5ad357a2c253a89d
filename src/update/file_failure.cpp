// The file failure messages go through the ANSI message box, so their texts are in the
// system code page like the path: "访问文件'<path>'失败", caption "错误", and two of our own
// for a full disk and a path that does not fit.
#include "file_failure.h"
#include <cstdio>
#include "os_process.h"
#include "os_text.h"
#include "status_board.h"
#include "text16.h"
#include "winapi.h"

namespace {

void to_acp(const char* utf8, char* out, size_t cap) {
  wchar16 wide[128];
  utf8_to_text16(wide, 128, utf8);
  os_text16_to_acp(out, cap, wide);
}

[[noreturn]] void fail_with(const char* before_utf8, const char* path, const char* after_utf8) {
  char before[128], after[256], caption[16];
  to_acp(before_utf8, before, sizeof before);
  to_acp(after_utf8, after, sizeof after);
  to_acp("错误", caption, sizeof caption);
  char message[1024];
  snprintf(message, sizeof message, "%s%s%s", before, path, after);
  MessageBoxA(nullptr, message, caption, MB_OK | MB_ICONERROR);
  SendMessageW((HWND)status_hwnd.load(), WM_STATUS_CLOSE, 0, 0);
  os_exit(1);
}

} // namespace

void fail_file_access(const char* path) { fail_with("访问文件'", path, "'失败"); }

void fail_disk_full(const char* path) {
  fail_with("磁盘空间不足，无法写入'", path, "'。\n请清理磁盘后重新启动泽客。");
}

void fail_path_too_long(const char* path) {
  fail_with("路径过长，无法写入'", path, "'。\n请使用路径较短的用户文件夹。");
}
