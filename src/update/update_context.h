// The update worker's process-wide record and the manifest entries it works through. One
// instance, emptied by every worker set-up and touched by the worker thread alone.
#pragma once
#include <cstdint>
#include "block_buffer.h"
#include "endpoint.h"
#include "manifest_image.h"
#include "session.h"
#include "upgrade_stamp.h"

constexpr int UPDATE_PATH_BYTES = 260;  // 259 bytes and a terminator, system code page

// Entry status bits.
constexpr uint8_t ENTRY_DONE = 1;       // the local file matches the entry
constexpr uint8_t ENTRY_FAILED = 2;     // the last download or commit failed
constexpr uint8_t ENTRY_UNWRITTEN = 4;  // received in full but not written in full

struct ManifestEntry {
  uint8_t identity[IDENTITY_SIZE];      // i64 size, then the content digest
  char name[MANIFEST_TEXT_CAPACITY];    // relative path; the launcher's may get ".n.exe"
  uint8_t status;
  uint32_t transfer_id;                 // of the current or last download, 0 = none
  BlockBuffer* buffer;                  // kept from the first download until committed
};

struct UpdateContext {
  OsSocket socket;
  int32_t state;                        // of run_update; 10 after set-up
  uint8_t manifest_digest[16];          // what the probe and the version report send
  uint8_t loaded_digest[16];            // of the image last accepted, zero after a refusal
  uint32_t client_id;                   // from the login; stamped into session messages
  char data_dir[UPDATE_PATH_BYTES];     // "<profile>\zelk"
  char manifest_path[UPDATE_PATH_BYTES];  // "<data_dir>\resources.dat"
  char stamp_path[UPDATE_PATH_BYTES];     // "<data_dir>\upgrade.dat"
  int32_t failed_passes;
  Session session;                      // the main session: entry, then login server
  int32_t entry_count;                  // the EntryList
  int32_t entry_cursor;
  ServerEndpoint* entries;
  int32_t announced_server_count;       // the last ServerListNotice
  ServerEndpoint* announced_servers;
  int32_t manifest_count;               // the manifest and the progress of a pass
  ManifestEntry* manifest_entries;
  int32_t pending_count;
  int32_t done_count;
  int32_t update_server_count;          // the last ManifestNotice's servers, shuffled
  uint32_t* update_server_ids;
  UpgradeStamp stamp;                   // last read or written, key in the digest place
};

extern UpdateContext update_context;

// printf into a path buffer of UPDATE_PATH_BYTES, cut to 259 bytes and terminated. 0, or -1
// when it was cut: the paths the worker uses are checked to fit before they are formed
// (the data folder at set-up, every entry when a manifest is accepted).
int format_path(char out[UPDATE_PATH_BYTES], const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// "<data_dir>\<name>" cut to 259 bytes, for an entry's local file.
void entry_path(const ManifestEntry* entry, char out[UPDATE_PATH_BYTES]);
