// Holding the end of the session for a file commit.
#include "session_end.h"
#include "file_commit.h"

BOOL session_query_end(HWND window) {
  if (file_commit_hold()) {
    ShutdownBlockReasonCreate(window, TEXT("泽客正在写入更新文件，请稍候"));
    // A commit still running afterwards sees that the session is ending and stops at its
    // next step, leaving the previous file in place.
    file_commit_wait(SESSION_HOLD_MS);
    ShutdownBlockReasonDestroy(window);
  }
  return TRUE;
}

void session_end(HWND, bool ending) {
  if (!ending) {
    file_commit_release();
    return;
  }
  // The process may be ended as soon as this returns.
  file_commit_hold();
  file_commit_wait(SESSION_END_WAIT_MS);
}
