// Entry list, local check and leftovers.
#include "manifest.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "file_digest.h"
#include "manifest_names.h"
#include "os_file.h"
#include "overwrite.h"

int parse_manifest(const uint8_t* image, int length) {
  UpdateContext& ctx = update_context;
  memset(ctx.loaded_digest, 0, sizeof ctx.loaded_digest);
  ManifestImage m;
  if (manifest_image_read(image, length, &m) < 0) return -1;
  ManifestEntry* entries = (ManifestEntry*)calloc((size_t)m.count, sizeof(ManifestEntry));
  if (!entries) {
    manifest_image_free(&m);
    return -1;
  }
  for (int i = 0; i < m.count; i++) {
    memcpy(entries[i].identity, m.records[i].identity, IDENTITY_SIZE);
    memcpy(entries[i].name, m.records[i].name, MANIFEST_TEXT_CAPACITY);
  }
  // A file received (partly or wholly) but not yet committed keeps its data when the new
  // manifest lists the same identity for it.
  for (int o = 0; o < ctx.manifest_count; o++) {
    ManifestEntry* old = &ctx.manifest_entries[o];
    if (!old->buffer) continue;
    for (int i = 0; i < m.count; i++) {
      if (!entries[i].buffer && memcmp(entries[i].identity, old->identity, IDENTITY_SIZE) == 0) {
        entries[i].buffer = old->buffer;
        old->buffer = nullptr;
        break;
      }
    }
  }
  release_manifest();
  ctx.manifest_entries = entries;
  ctx.manifest_count = m.count;
  memcpy(ctx.loaded_digest, m.digest, 16);
  manifest_image_free(&m);
  return 0;
}

void release_manifest() {
  UpdateContext& ctx = update_context;
  for (int i = ctx.manifest_count - 1; i >= 0; i--) {
    if (ctx.manifest_entries[i].buffer) block_buffer_release(ctx.manifest_entries[i].buffer);
    ctx.manifest_entries[i].buffer = nullptr;
  }
  free(ctx.manifest_entries);
  ctx.manifest_entries = nullptr;
  ctx.manifest_count = 0;
}

int check_local_file(const ManifestEntry* entry) {
  char path[UPDATE_PATH_BYTES];
  entry_path(entry, path);
  return file_matches_identity(path, entry->identity) ? 0 : -1;
}

void delete_leftovers(const ManifestEntry* entry) {
  char path[UPDATE_PATH_BYTES];
  entry_path(entry, path);
  for (int i = 0; i < CLIENT_ASIDE_COPIES; i++) {
    char aside[UPDATE_PATH_BYTES];
    format_path(aside, CLIENT_ASIDE_FORMAT, path, i);
    os_delete(aside);
  }
}

bool entry_paths_fit(char too_long[1024]) {
  const UpdateContext& ctx = update_context;
  const size_t folder = strlen(ctx.data_dir) + 1;
  for (int i = 0; i < ctx.manifest_count; i++) {
    const char* name = ctx.manifest_entries[i].name;
    const size_t n = strlen(name);
    size_t longest = folder + n + CLIENT_PATH_SUFFIX_MAX;
    // The launcher may still take its replacement's ending (unless it has it already).
    const size_t suffix = sizeof CLIENT_REPLACEMENT_SUFFIX - 1;
    const bool replacement = n >= suffix && strcmp(name + n - suffix, CLIENT_REPLACEMENT_SUFFIX) == 0;
    if (i == 0 && !replacement) longest += suffix;
    if (longest > (size_t)UPDATE_PATH_BYTES - 1) {
      snprintf(too_long, 1024, "%s\\%s", ctx.data_dir, name);
      return false;
    }
  }
  return true;
}

int check_local_files() {
  UpdateContext& ctx = update_context;
  delete_new_copy(ctx.manifest_path);
  // The replacement launcher's new copy is looked for only when a release brings a new
  // launcher; one that a commit cut short goes here whatever the release holds.
  char replacement[UPDATE_PATH_BYTES];
  if (format_path(replacement, "%s\\%s", ctx.data_dir, CLIENT_REPLACEMENT_LAUNCHER) == 0) delete_new_copy(replacement);
  OsFile file = os_open(ctx.manifest_path, OS_READ | OS_SHARE_READ);
  if (file == OS_NO_FILE) return -1;
  static uint8_t image[MANIFEST_FILE_LIMIT];
  int length = 0;
  while (length < MANIFEST_FILE_LIMIT) {
    int got = os_read(file, image + length, MANIFEST_FILE_LIMIT - length);
    if (got <= 0) break;
    length += got;
  }
  os_close(file);
  if (length == 0 || parse_manifest(image, length) < 0) return -1;
  // A manifest whose paths do not fit this data folder is of no use here; the announcement
  // that brings it again tells the user.
  char too_long[1024];
  if (!entry_paths_fit(too_long)) return -1;
  ctx.done_count = 0;
  ctx.pending_count = 0;
  for (int i = 0; i < ctx.manifest_count; i++) {
    ManifestEntry* entry = &ctx.manifest_entries[i];
    // What a commit cut short by the end of the process left beside the file.
    char path[UPDATE_PATH_BYTES];
    entry_path(entry, path);
    delete_new_copy(path);
    if (check_local_file(entry) == 0) {
      entry->status = ENTRY_DONE;
      delete_leftovers(entry);
    } else {
      ctx.pending_count += 1;
    }
  }
  if (ctx.pending_count > 0) return 1;
  memcpy(ctx.manifest_digest, ctx.loaded_digest, 16);
  return 0;
}
