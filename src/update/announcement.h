// The version report and the announcement that answers it: either a server list (nothing
// to update) or a new manifest with the update servers to fetch from.
#pragma once
#include <cstdint>

// Sends the VersionReport with manifest_digest as a request of the main session. Returns 0.
int report_version();

// Waits for the announcement and acts on it. 0: a ServerListNotice was stored (and the
// stamp rewritten). 1: a ManifestNotice was stored as resources.dat, the local files were
// checked again and the update server ids shuffled. -1: no usable announcement.
int await_announcement();

// The handlers of the two announcements, for the tests and the fuzz targets: an opened
// plain message of `length` bytes (at least a header). Same results as above.
int on_server_list_notice(const uint8_t* message, int length);
int on_manifest_notice(const uint8_t* message, int length);

// Writes a manifest image as resources.dat through a new copy beside it, so the previous
// one stays whole when the write cannot finish. Ends the process (exit code 1, after
// telling the user) when the disk is full or the file cannot be put in place.
void store_manifest(const uint8_t* image, int length);

// The launcher's own entry (the first one): when it is not done, its name gets ".n.exe"
// so it is fetched beside the running launcher; if that file already matches, the entry
// is done and pending_count drops by one.
void apply_launcher_rule();

// Puts the k ids of `slots` (all non-zero) into `out` in the generator's order: for each
// position, j = draw * r / 32768 with r the ids left, then the first untaken slot from j
// on, wrapping. Clears `slots` as it takes them.
void shuffle_server_ids(uint32_t* slots, int k, uint32_t* out, int (*draw)());
