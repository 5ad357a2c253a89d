// The message header, the protocol table, and the field reader and writer.
#include "message.h"

#include <cstring>

const MessageInfo MESSAGE_TABLE[] = {
    {"ProbeRequest", KIND_LOGIN, TYPE_PROBE_REQUEST, TO_SERVER, FLAG_ENTRY, PROBE_REQUEST_LENGTH, true},
    {"ProbeAnswer", KIND_LOGIN, TYPE_PROBE_ANSWER, FROM_SERVER, 0, 24, false},
    {"LoginHello", KIND_LOGIN, TYPE_LOGIN_HELLO, TO_SERVER, FLAG_ENTRY, LOGIN_HELLO_LENGTH, true},
    {"PuzzleChallenge", KIND_LOGIN, TYPE_PUZZLE_CHALLENGE, FROM_SERVER, 0, 32, false},
    {"PuzzleAnswer", KIND_LOGIN, TYPE_PUZZLE_ANSWER, TO_SERVER, FLAG_ENTRY, PUZZLE_ANSWER_LENGTH, true},
    {"KeyChallenge", KIND_LOGIN, TYPE_KEY_CHALLENGE, FROM_SERVER, 0, 28, false},
    {"KeyExchange", KIND_LOGIN, TYPE_KEY_EXCHANGE, TO_SERVER, FLAG_ENTRY, KEY_EXCHANGE_LENGTH, true},
    {"LoginResult", KIND_LOGIN, TYPE_LOGIN_RESULT, FROM_SERVER, 0, 48, false},
    {"LoginConfirm", KIND_LOGIN, TYPE_LOGIN_CONFIRM, TO_SERVER, FLAG_ENTRY, LOGIN_CONFIRM_LENGTH, true},
    {"LoginFinished", KIND_LOGIN, TYPE_LOGIN_FINISHED, FROM_SERVER, 0, LOGIN_FINISHED_MIN_LENGTH, false},
    {"VersionReport", KIND_VERSION, TYPE_VERSION_REPORT, TO_SERVER, FLAGS_SEALED_REQUEST, VERSION_REPORT_LENGTH, true},
    {"ServerListNotice", KIND_VERSION, TYPE_SERVER_LIST_NOTICE, FROM_SERVER, 0, 18, false},
    {"ManifestNotice", KIND_VERSION, TYPE_MANIFEST_NOTICE, FROM_SERVER, 0, 23, false},
    {"FileRequest", KIND_VERSION, TYPE_FILE_REQUEST, TO_SERVER, FLAGS_SEALED_REQUEST, FILE_REQUEST_LENGTH, true},
    {"FileAnswer", KIND_VERSION, TYPE_FILE_ANSWER, FROM_SERVER, 0, 44, false},
    {"BlockRequest", KIND_BLOCKS, TYPE_BLOCK_REQUEST, TO_SERVER, FLAG_SEALED, BLOCK_REQUEST_BASE_LENGTH, false},
    {"DataBlock", KIND_BLOCKS, TYPE_DATA_BLOCK, FROM_SERVER, 0, DATA_BLOCK_BASE_LENGTH, false},
    {"TransferEnd", KIND_BLOCKS, TYPE_TRANSFER_END, FROM_SERVER, 0, TRANSFER_END_LENGTH, true},
    {"ConnectRequest", KIND_CONNECT, TYPE_CONNECT_REQUEST, TO_SERVER, FLAG_SEALED, CONNECT_REQUEST_LENGTH, true},
    {"ConnectAccept", KIND_CONTROL, TYPE_CONNECT_ACCEPT, FROM_SERVER, 0, 49, false},
    {"ConnectRefuse", KIND_CONTROL, TYPE_CONNECT_REFUSE, FROM_SERVER, 0, 21, false},
    {"Echo", KIND_CONTROL, TYPE_ECHO, FROM_SERVER, 0, HEADER_SIZE, false},
    {"Ping", KIND_CONTROL, TYPE_PING, FROM_SERVER, 0, 24, false},
    {"PingAnswer", KIND_CONTROL, TYPE_PING_ANSWER, TO_SERVER, FLAG_SEALED, PING_ANSWER_LENGTH, true},
};
const int MESSAGE_TABLE_SIZE = (int)(sizeof(MESSAGE_TABLE) / sizeof(MESSAGE_TABLE[0]));

const MessageInfo* message_info(uint16_t kind, uint16_t type, MessageDirection direction) {
  for (int i = 0; i < MESSAGE_TABLE_SIZE; ++i) {
    const MessageInfo* row = &MESSAGE_TABLE[i];
    if (row->kind == kind && row->type == type && row->direction == direction) return row;
  }
  return nullptr;
}

uint8_t* build_header(uint8_t* message, uint16_t flags, uint16_t kind, uint16_t type,
                      uint16_t seq, uint32_t sender_id, uint32_t receiver_id) {
  store_u16(message + HEADER_FLAGS, flags);
  store_u16(message + HEADER_KIND, kind);
  store_u16(message + HEADER_TYPE, type);
  store_u16(message + HEADER_SEQ, seq);
  store_u32(message + HEADER_SENDER, sender_id);
  store_u32(message + HEADER_RECEIVER, receiver_id);
  return message;
}

MessageHeader read_header(const uint8_t* message) {
  MessageHeader h;
  h.flags = header_flags(message);
  h.kind = header_kind(message);
  h.type = header_type(message);
  h.seq = header_seq(message);
  h.sender_id = header_sender(message);
  h.receiver_id = header_receiver(message);
  return h;
}

void write_header(uint8_t* message, const MessageHeader* h) {
  build_header(message, h->flags, h->kind, h->type, h->seq, h->sender_id, h->receiver_id);
}

void reader_init(FieldReader* reader, const void* buffer, int length) {
  reader->start = (const uint8_t*)buffer;
  reader->length = (buffer && length > 0) ? length : 0;
  reader->cursor = reader->start;
}

int reader_begin_message(FieldReader* reader, const void* buffer, int length) {
  reader_init(reader, buffer, length);
  return reader_skip(reader, HEADER_SIZE);
}

int reader_remaining(const FieldReader* reader) {
  return (int)(reader->start + reader->length - reader->cursor);
}

const uint8_t* reader_position(const FieldReader* reader) { return reader->cursor; }

// The one bounds rule: n bytes must be left; otherwise the reader is spent.
static const uint8_t* reader_take(FieldReader* reader, int n) {
  if (n < 0 || n > reader_remaining(reader)) {
    reader->cursor = reader->start + reader->length;
    return nullptr;
  }
  const uint8_t* at = reader->cursor;
  reader->cursor += n;
  return at;
}

int reader_skip(FieldReader* reader, int n) { return reader_take(reader, n) ? 0 : -1; }

int reader_bytes(FieldReader* reader, void* destination, int n) {
  const uint8_t* at = reader_take(reader, n);
  if (!at) return -1;
  if (n > 0) memcpy(destination, at, (size_t)n);
  return 0;
}

int reader_u8(FieldReader* reader, uint8_t* destination) {
  const uint8_t* at = reader_take(reader, 1);
  if (!at) return -1;
  *destination = at[0];
  return 0;
}

int reader_u16(FieldReader* reader, uint16_t* destination) {
  const uint8_t* at = reader_take(reader, 2);
  if (!at) return -1;
  *destination = load_u16(at);
  return 0;
}

int reader_u32(FieldReader* reader, uint32_t* destination) {
  const uint8_t* at = reader_take(reader, 4);
  if (!at) return -1;
  *destination = load_u32(at);
  return 0;
}

int reader_record24(FieldReader* reader, uint8_t destination[24]) {
  return reader_bytes(reader, destination, 24);
}

int reader_string(FieldReader* reader, char* destination, int capacity) {
  const int left = reader_remaining(reader);
  const void* nul = left > 0 ? memchr(reader->cursor, 0, (size_t)left) : nullptr;
  if (!nul || capacity < 1) {
    reader->cursor = reader->start + reader->length;
    return -1;
  }
  const int len = (int)((const uint8_t*)nul - reader->cursor);
  const int copied = len < capacity - 1 ? len : capacity - 1;
  memcpy(destination, reader->cursor, (size_t)copied);
  destination[copied] = '\0';
  reader->cursor += len + 1;
  return 0;
}

void writer_begin_message(FieldWriter* writer, uint8_t* buffer, int capacity) {
  writer->start = buffer;
  writer->capacity = capacity;
  writer->length = HEADER_SIZE;
  writer->failed = !buffer || capacity < HEADER_SIZE;
}

static uint8_t* writer_take(FieldWriter* writer, int n) {
  if (writer->failed || n < 0 || n > writer->capacity - writer->length) {
    writer->failed = true;
    return nullptr;
  }
  uint8_t* at = writer->start + writer->length;
  writer->length += n;
  return at;
}

int writer_bytes(FieldWriter* writer, const void* source, int n) {
  uint8_t* at = writer_take(writer, n);
  if (!at) return -1;
  if (n > 0) memcpy(at, source, (size_t)n);
  return 0;
}

int writer_zeros(FieldWriter* writer, int n) {
  uint8_t* at = writer_take(writer, n);
  if (!at) return -1;
  if (n > 0) memset(at, 0, (size_t)n);
  return 0;
}

int writer_u8(FieldWriter* writer, uint8_t value) { return writer_bytes(writer, &value, 1); }

int writer_u16(FieldWriter* writer, uint16_t value) {
  uint8_t* at = writer_take(writer, 2);
  if (!at) return -1;
  store_u16(at, value);
  return 0;
}

int writer_u32(FieldWriter* writer, uint32_t value) {
  uint8_t* at = writer_take(writer, 4);
  if (!at) return -1;
  store_u32(at, value);
  return 0;
}

int writer_length(const FieldWriter* writer) { return writer->failed ? -1 : writer->length; }
