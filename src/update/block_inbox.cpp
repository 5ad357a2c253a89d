#include "block_inbox.h"

#include "envelope_batch.h"
#include "message.h"

int inbox_fill(BlockInbox* inbox, OsSocket socket, const Session* session) {
  inbox->count = inbox->next = 0;
  for (int i = 0; i < RECEIVE_BATCH_DATAGRAMS; i++)
    inbox->got[i] = ReceivedDatagram{inbox->data[i], INBOX_DATAGRAM_BYTES, -1, {}};
  const int n = receive_datagrams(socket, inbox->got, RECEIVE_BATCH_DATAGRAMS);
  if (n <= 0) return n;
  OpenJob jobs[RECEIVE_BATCH_DATAGRAMS];
  int where[RECEIVE_BATCH_DATAGRAMS];
  int m = 0;
  for (int i = 0; i < n; i++) {
    inbox->plain[i] = 0;
    const ReceivedDatagram& d = inbox->got[i];
    // What the download would drop unopened: too short for a header, another sender,
    // not sealed.
    if (d.length < HEADER_SIZE || header_sender(d.data) != session->peer_id ||
        !(header_flags(d.data) & FLAG_SEALED))
      continue;
    jobs[m] = OpenJob{d.data, d.length, &session->key, 0};
    where[m] = i;
    m++;
  }
  open_batch(jobs, m);
  for (int k = 0; k < m; k++) inbox->plain[where[k]] = jobs[k].length;
  inbox->count = n;
  return n;
}

bool inbox_take(BlockInbox* inbox, uint8_t** message, int* length, ServerEndpoint* from) {
  if (inbox->next >= inbox->count) return false;
  const int i = inbox->next++;
  *message = inbox->data[i];
  *length = inbox->plain[i];
  *from = inbox->got[i].from;
  return true;
}
