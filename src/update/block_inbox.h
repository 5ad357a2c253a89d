// The datagrams of one receive batch during a block download, opened together. A stream
// of DataBlocks arrives in runs; taking a run from the socket at once and opening it in one
// batch (envelope_batch.h) runs the digests and the cipher of the whole run side by side.
// The download then takes the datagrams one by one, in order of arrival, as it would have
// taken them from the socket.
#pragma once
#include <cstdint>

#include "endpoint.h"
#include "session.h"

constexpr int INBOX_DATAGRAM_BYTES = 2048;  // the client's receive buffer for one datagram

struct BlockInbox {
  uint8_t data[RECEIVE_BATCH_DATAGRAMS][INBOX_DATAGRAM_BYTES];
  ReceivedDatagram got[RECEIVE_BATCH_DATAGRAMS];
  int plain[RECEIVE_BATCH_DATAGRAMS];  // the opened length, or 0 for a datagram dropped
  int count = 0, next = 0;
};

// Takes what is waiting on `socket` (without blocking) and opens in one batch every
// datagram that is sealed and comes from the session's peer, under the session's key; the
// others, and those that do not open, are marked dropped. How many were taken (0: none was
// waiting), or -1 on a socket error.
int inbox_fill(BlockInbox* inbox, OsSocket socket, const Session* session);

// The next datagram taken: true with its opened buffer, plain length (0: dropped) and
// source; false once all have been taken.
bool inbox_take(BlockInbox* inbox, uint8_t** message, int* length, ServerEndpoint* from);
