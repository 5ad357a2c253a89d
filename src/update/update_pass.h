// The update pass: for each update server in the shuffled order, ask the login server for
// a transfer session with it, fetch every entry not yet done and commit each file as soon
// as it is complete; then restart from a replacement launcher if one was fetched.
#pragma once
#include <cstdint>
#include "session.h"
#include "update_context.h"

// Asks the login server (main session) for a session with update server `id`. 0 with
// `session` set up (peer_id, key, endpoint from the ConnectAccept), or -1 on a refusal or
// after 15 seconds. `session` must have been initialised.
int connect_update_server(Session* session, uint32_t id);
// The handlers of the two answers, for the tests and the fuzz targets: an opened plain
// message. ConnectAccept: 0 when it granted `id` (session set up), -1 otherwise (the
// session is emptied all the same). ConnectRefuse: 1 when it refused `id`, 0 otherwise.
int on_connect_accept(Session* session, uint32_t id, const uint8_t* message, int length);
int on_connect_refuse(uint32_t id, const uint8_t* message, int length);

// 0 when every entry is done (or nothing was pending), -1 when the servers ran out first.
// Empty entries are written first, without a server.
int run_update_pass();

// Puts the entry's received buffer (nothing, for an empty entry) in place of its local file
// through a checked new copy beside it: 0 written and matching, -1 written but not matching,
// 1 not written in full (the session is ending, or a write failed); in the last two cases
// the local file is as it was. Ends the process (exit code 1, after telling the user) when
// the disk is full or the file cannot be put in place even after waiting.
int commit_entry(ManifestEntry* entry);
// The download's completion callback: commits when byte_count is the whole file.
int transfer_callback(Session* session, uint32_t transfer_id, uint8_t* data, int32_t byte_count);

// 0 when no replacement launcher was fetched; -1 when it fails its identity check or
// cannot be started; when it was started, the process ends here with exit code 0.
int relaunch_if_replaced();
