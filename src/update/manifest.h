// The client's manifest: the entry list parsed from resources.dat (or a ManifestNotice),
// the check of every local file against it, and the clean-up of set-aside copies.
#pragma once
#include <cstdint>
#include "update_context.h"

// Accepts an image and makes it the entry list (download buffers of the old list move to
// the first new entry with the same identity). 0, or -1 with the list unchanged; either
// way loaded_digest is zero unless the image was accepted.
int parse_manifest(const uint8_t* image, int length);
// Drops every entry's buffer (last entry first) and frees the list.
void release_manifest();

// Loads resources.dat (at most 4096 bytes), parses it and checks every entry: -1 no usable
// manifest, 0 every local file matches (manifest_digest = loaded_digest), 1 some do not.
int check_local_files();
// 0 when the local file of the entry has the entry's identity, -1 otherwise.
int check_local_file(const ManifestEntry* entry);
// Deletes "<data_dir>\<name>_del.0" to "_del.9"; failures are ignored.
void delete_leftovers(const ManifestEntry* entry);
// True when every entry's path, with the endings the client gives its copies (and the
// launcher's ".n.exe"), fits 259 bytes in the data folder; otherwise `too_long` receives
// the first path that does not (whole, up to 1023 bytes).
bool entry_paths_fit(char too_long[1024]);
