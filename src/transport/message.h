// The 16-byte message header, the table of every message of the update protocol, and the
// bounds-checked readers and writers that take bodies apart and put them together.
#pragma once
#include <cstdint>

// Header layout (all little-endian, packed):
//   0 u16 flags | 2 u16 kind | 4 u16 type | 6 u16 seq | 8 u32 sender_id | 12 u32 receiver_id
constexpr int HEADER_SIZE = 16;
constexpr int HEADER_FLAGS = 0;
constexpr int HEADER_KIND = 2;
constexpr int HEADER_TYPE = 4;
constexpr int HEADER_SEQ = 6;
constexpr int HEADER_SENDER = 8;
constexpr int HEADER_RECEIVER = 12;

// Flag bits (only the low byte carries any).
constexpr uint16_t FLAG_ENTRY = 1;    // entry probe and login messages the client sends
constexpr uint16_t FLAG_SEALED = 2;   // the body is sealed (envelope.h)
constexpr uint16_t FLAG_REQUEST = 4;  // direction bits = 4: expects a reply
constexpr uint16_t FLAG_REPLY = 8;    // direction bits = 8: a reply to a request
constexpr uint16_t DIRECTION_MASK = 12;
constexpr uint16_t FLAGS_SEALED_REQUEST = FLAG_SEALED | FLAG_REQUEST;  // 6
constexpr uint16_t FLAGS_SEALED_REPLY = FLAG_SEALED | FLAG_REPLY;      // 10

// Message families.
constexpr uint16_t KIND_LOGIN = 0;     // probe and login, before a session exists
constexpr uint16_t KIND_CONNECT = 3;   // the connect request
constexpr uint16_t KIND_CONTROL = 4;   // echo, ping, and the answers to a connect request
constexpr uint16_t KIND_BLOCKS = 6;    // the block stream of a file transfer
constexpr uint16_t KIND_VERSION = 15;  // version report and file requests with their replies

// Types, named after the message (the same number may mean different things in two kinds).
constexpr uint16_t TYPE_PROBE_REQUEST = 37;     // kind 0, client -> entry
constexpr uint16_t TYPE_PROBE_ANSWER = 38;      // kind 0, entry -> client
constexpr uint16_t TYPE_LOGIN_HELLO = 30;       // kind 0, client -> every entry
constexpr uint16_t TYPE_PUZZLE_CHALLENGE = 31;  // kind 0, server -> client
constexpr uint16_t TYPE_PUZZLE_ANSWER = 32;     // kind 0, client -> server
constexpr uint16_t TYPE_KEY_CHALLENGE = 33;     // kind 0, server -> client
constexpr uint16_t TYPE_KEY_EXCHANGE = 34;      // kind 0, client -> server
constexpr uint16_t TYPE_LOGIN_RESULT = 35;      // kind 0, server -> client, sealed
constexpr uint16_t TYPE_LOGIN_CONFIRM = 39;     // kind 0, client -> server
constexpr uint16_t TYPE_LOGIN_FINISHED = 10;    // kind 0, server -> client, sealed
constexpr uint16_t TYPE_VERSION_REPORT = 1;     // kind 15, client -> server, request
constexpr uint16_t TYPE_SERVER_LIST_NOTICE = 3; // kind 15, reply
constexpr uint16_t TYPE_MANIFEST_NOTICE = 2;    // kind 15, reply
constexpr uint16_t TYPE_FILE_REQUEST = 10;      // kind 15, client -> server, request
constexpr uint16_t TYPE_FILE_ANSWER = 11;       // kind 15, reply
constexpr uint16_t TYPE_BLOCK_REQUEST = 11;     // kind 6, client -> server
constexpr uint16_t TYPE_DATA_BLOCK = 10;        // kind 6, server -> client
constexpr uint16_t TYPE_TRANSFER_END = 12;      // kind 6, server -> client
constexpr uint16_t TYPE_CONNECT_REQUEST = 10;   // kind 3, client -> server
constexpr uint16_t TYPE_CONNECT_ACCEPT = 10;    // kind 4, server -> client
constexpr uint16_t TYPE_CONNECT_REFUSE = 12;    // kind 4, server -> client
constexpr uint16_t TYPE_ECHO = 1;               // kind 4, server -> client, request
constexpr uint16_t TYPE_PING = 40;              // kind 4, server -> client
constexpr uint16_t TYPE_PING_ANSWER = 41;       // kind 4, client -> server

// Whole plain lengths (header included) of the messages with a fixed size, and the fixed
// parts of those that carry a variable tail.
constexpr int PROBE_REQUEST_LENGTH = 36;
constexpr int LOGIN_HELLO_LENGTH = 103;
constexpr int PUZZLE_ANSWER_LENGTH = 36;
constexpr int KEY_EXCHANGE_LENGTH = 184;
constexpr int LOGIN_CONFIRM_LENGTH = 139;
constexpr int LOGIN_FINISHED_MIN_LENGTH = 30;
constexpr int VERSION_REPORT_LENGTH = 36;
constexpr int FILE_REQUEST_LENGTH = 40;
constexpr int BLOCK_REQUEST_BASE_LENGTH = 30;  // + n bitmap bytes, n <= 256
constexpr int BLOCK_REQUEST_MAX_BITMAP = 256;
constexpr int DATA_BLOCK_BASE_LENGTH = 26;     // + d data bytes
constexpr int TRANSFER_END_LENGTH = 20;
constexpr int CONNECT_REQUEST_LENGTH = 20;
constexpr int PING_ANSWER_LENGTH = 28;
constexpr int FILE_IDENTITY_SIZE = 24;

enum MessageDirection { TO_SERVER, FROM_SERVER };

// One row of the protocol table: who sends it, the flags the client sends it with (0 for
// server messages, whose flags are not checked except where a loop says so), and its
// plain length: exactly `length` when `length_is_exact`, else at least `length`.
struct MessageInfo {
  const char* name;
  uint16_t kind;
  uint16_t type;
  MessageDirection direction;
  uint16_t flags;
  int length;
  bool length_is_exact;
};

extern const MessageInfo MESSAGE_TABLE[];
extern const int MESSAGE_TABLE_SIZE;
// The row of a message by kind, type and direction, or nullptr.
const MessageInfo* message_info(uint16_t kind, uint16_t type, MessageDirection direction);

struct MessageHeader {
  uint16_t flags;
  uint16_t kind;
  uint16_t type;
  uint16_t seq;
  uint32_t sender_id;
  uint32_t receiver_id;
};

// Little-endian loads and stores at any alignment.
inline uint16_t load_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t load_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Writes the six fields into the 16 bytes at `message` and returns `message`; builders
// append body fields after it (see FieldWriter) and send the distance to the last field.
uint8_t* build_header(uint8_t* message, uint16_t flags, uint16_t kind, uint16_t type,
                      uint16_t seq, uint32_t sender_id, uint32_t receiver_id);
// Reads the header at the start of a message of at least 16 bytes.
MessageHeader read_header(const uint8_t* message);
void write_header(uint8_t* message, const MessageHeader* header);

inline uint16_t header_flags(const uint8_t* m) { return load_u16(m + HEADER_FLAGS); }
inline uint16_t header_kind(const uint8_t* m) { return load_u16(m + HEADER_KIND); }
inline uint16_t header_type(const uint8_t* m) { return load_u16(m + HEADER_TYPE); }
inline uint16_t header_seq(const uint8_t* m) { return load_u16(m + HEADER_SEQ); }
inline uint32_t header_sender(const uint8_t* m) { return load_u32(m + HEADER_SENDER); }
inline uint32_t header_receiver(const uint8_t* m) { return load_u32(m + HEADER_RECEIVER); }
inline void set_header_flags(uint8_t* m, uint16_t v) { store_u16(m + HEADER_FLAGS, v); }
inline void set_header_seq(uint8_t* m, uint16_t v) { store_u16(m + HEADER_SEQ, v); }
inline void set_header_sender(uint8_t* m, uint32_t v) { store_u32(m + HEADER_SENDER, v); }
inline void set_header_receiver(uint8_t* m, uint32_t v) { store_u32(m + HEADER_RECEIVER, v); }

// A bounds-checked cursor over a borrowed region. Every read succeeds only when the bytes
// are there; a failed read copies nothing, moves the cursor to the end and returns -1, so
// every later read fails too and a parser may chain its reads and test once.
struct FieldReader {
  const uint8_t* start;
  int length;
  const uint8_t* cursor;
};

void reader_init(FieldReader* reader, const void* buffer, int length);
// reader_init, then steps over the header; -1 when the region is shorter than a header.
int reader_begin_message(FieldReader* reader, const void* buffer, int length);
int reader_skip(FieldReader* reader, int n);
int reader_bytes(FieldReader* reader, void* destination, int n);
int reader_u8(FieldReader* reader, uint8_t* destination);
int reader_u16(FieldReader* reader, uint16_t* destination);
int reader_u32(FieldReader* reader, uint32_t* destination);
int reader_record24(FieldReader* reader, uint8_t destination[24]);
// Reads a NUL-terminated text that ends inside the region. Copies at most capacity - 1
// bytes and always terminates (a longer text is cut), then moves past the whole text and
// its NUL. Without a NUL before the end: cursor at the end, -1, destination untouched.
int reader_string(FieldReader* reader, char* destination, int capacity);
const uint8_t* reader_position(const FieldReader* reader);
int reader_remaining(const FieldReader* reader);

// The building counterpart: appends fields after a header in the caller's buffer. A field
// that does not fit writes nothing and makes the writer fail for good (writer_length -1).
struct FieldWriter {
  uint8_t* start;
  int capacity;
  int length;
  bool failed;
};

// Starts a writer over `buffer` with the header already counted (length 16).
void writer_begin_message(FieldWriter* writer, uint8_t* buffer, int capacity);
int writer_bytes(FieldWriter* writer, const void* source, int n);
int writer_zeros(FieldWriter* writer, int n);
int writer_u8(FieldWriter* writer, uint8_t value);
int writer_u16(FieldWriter* writer, uint16_t value);
int writer_u32(FieldWriter* writer, uint32_t value);
// Bytes written so far (header included), or -1 after a failed write.
int writer_length(const FieldWriter* writer);
