// Fetching one manifest file from an update server into its BlockBuffer: the client asks
// for the file by identity, then every 200 ms tells the server, as a bitmap, which parts of
// the next 512 KiB window it holds; the server streams DataBlocks for the rest and ends
// the transfer with a TransferEnd once the client says it has everything.
#pragma once
#include <cstdint>
#include "session.h"
#include "update_context.h"

constexpr uint32_t TRANSFER_DEADLINE_MS = 30000;   // without an accepted DataBlock
constexpr uint32_t BLOCK_REQUEST_INTERVAL_MS = 200;
constexpr uint32_t FIRST_BLOCK_REQUEST_MS = 500;
constexpr uint32_t FIRST_PROGRESS_MS = 100;
constexpr uint32_t PROGRESS_INTERVAL_MS = 250;
constexpr uint32_t RATE_SAMPLE_INTERVAL_MS = 250;

// Sends one BlockRequest for the slot's transfer. Returns 0.
int send_block_request(Session* session, TransferSlot* slot);

// Handlers of an opened DataBlock / TransferEnd of `length` plain bytes: 0, or a negative
// code that nobody reads (see the table in block_download.cpp).
int on_data_block(Session* session, const uint8_t* message, int length);
int on_transfer_end(Session* session, const uint8_t* message, int length);

// The StatusBoard code while a file of `size` bytes comes in: the complete prefix in
// percent, at most 99.
int32_t download_progress_code(int32_t complete_blocks, int32_t size);

// Reads an opened FileAnswer: 0 with the transfer id (0: the server will not send the file),
// or -1 when it is too short.
int on_file_answer(const uint8_t* message, int length, uint32_t* transfer_id);

// Fetches the entry's file through `session` (connected to an update server); on_progress
// gets the complete prefix during the transfer and the whole file at its end, and commits
// it. 0 when the entry is ENTRY_DONE, -1 otherwise.
int download_entry(Session* session, ManifestEntry* entry, TransferProgress on_progress);
