// Replacing a file through a new copy beside it, waiting out busy files, committing the
// client's files, and making parent folders.
#include "overwrite.h"
#include <cstdio>
#include "file_commit.h"
#include "file_failure.h"
#include "manifest_names.h"
#include "os_clock.h"
#include "os_file.h"
#include "update_context.h"

namespace {

constexpr int NEW_FILE_MODE = OS_WRITE | OS_CREATE | OS_TRUNCATE | OS_SHARE_READ;

// One try to put the new file in place: a replacing move, or, when the file is held in a way
// that still lets it be moved (a running program, a reader that allows it), a move aside to
// the first free "_del.N" name and then a plain move into the freed name.
bool put_in_place(const char* fresh, const char* path) {
  os_set_normal_attributes(path);
  if (os_replace(fresh, path) == 0) return true;
  for (int i = 0; i < CLIENT_ASIDE_COPIES; i++) {
    char aside[UPDATE_PATH_BYTES];
    format_path(aside, CLIENT_ASIDE_FORMAT, path, i);
    if (os_move(path, aside) == 0) return os_move(fresh, path) == 0;
  }
  return false;
}

void new_copy_path(const char* path, char out[UPDATE_PATH_BYTES]) {
  format_path(out, "%s" CLIENT_NEW_SUFFIX, path);
}

// Writes the content in steps, looking between them at whether the session is ending.
ReplaceResult write_all(OsFile file, const uint8_t* data, int32_t size) {
  for (int32_t written = 0; written < size;) {
    if (file_commit_should_stop()) return REPLACE_UNWRITTEN;
    const int32_t step = size - written < REPLACE_WRITE_STEP ? size - written : REPLACE_WRITE_STEP;
    const int n = os_write(file, data + written, step);
    if (n == OS_DISK_FULL) return REPLACE_DISK_FULL;
    if (n <= 0) return REPLACE_UNWRITTEN;
    written += n;
  }
  const int flushed = os_flush(file);
  if (flushed == OS_DISK_FULL) return REPLACE_DISK_FULL;
  return flushed == 0 ? REPLACE_DONE : REPLACE_UNWRITTEN;
}

} // namespace

void delete_new_copy(const char* path) {
  char fresh[UPDATE_PATH_BYTES];
  new_copy_path(path, fresh);
  os_set_normal_attributes(fresh);
  os_delete(fresh);
}

ReplaceResult replace_file(const char* path, const uint8_t* data, int32_t size,
                           const uint8_t* identity) {
  char fresh[UPDATE_PATH_BYTES];
  new_copy_path(path, fresh);
  os_set_normal_attributes(fresh);
  OsFile file = OS_NO_FILE;
  if (!retry_while_busy([&] { return (file = os_open(fresh, NEW_FILE_MODE)) != OS_NO_FILE; }))
    return REPLACE_NO_ACCESS;
  ReplaceResult result = write_all(file, data, size);
  if (os_close(file) != 0 && result == REPLACE_DONE) result = REPLACE_UNWRITTEN;
  if (result == REPLACE_DONE && identity && !file_matches_identity(fresh, identity))
    result = REPLACE_MISMATCH;
  if (result == REPLACE_DONE && !retry_while_busy([&] { return put_in_place(fresh, path); }))
    result = REPLACE_NO_ACCESS;
  if (result != REPLACE_DONE) os_delete(fresh);
  return result;
}

ReplaceResult commit_file(const char* path, const uint8_t* data, int32_t size, const uint8_t* identity) {
  file_commit_begin();
  const ReplaceResult r = replace_file(path, data, size, identity);
  file_commit_end();
  if (r == REPLACE_DISK_FULL) fail_disk_full(path);
  if (r == REPLACE_NO_ACCESS) fail_file_access(path);
  return r;
}

int make_parent_folders(const char* path) {
  wchar16 folder[UPDATE_PATH_BYTES];
  int n = path_folder_text16(path, folder, UPDATE_PATH_BYTES);
  if (n < 0) return -1;
  if (n == 0) return 0;
  return os_make_dirs_w(folder);
}
