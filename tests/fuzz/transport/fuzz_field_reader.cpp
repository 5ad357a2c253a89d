// The field reader over the body layout of every message a server sends, checked against
// a plain offset-counting parser of the same layout: both must agree on success, on every
// value read, and on where the cursor ends; the reader must never leave its region.
#include "message.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Layout steps. REPEAT_U16 / REPEAT_U8 read a count and then the next `group` steps that
// many times; BYTES_U16 reads a u16 size and that many bytes.
enum Op { U8, U16, U32, BYTES, RECORD24, STRING, REPEAT_U16, REPEAT_U8, BYTES_U16, END };
struct Step {
  Op op;
  int n;  // BYTES: the count; REPEAT_*: the number of steps repeated
};

struct Layout {
  const char* name;
  Step steps[12];
};

const Layout LAYOUTS[] = {
    {"ProbeAnswer", {{U32, 0}, {U32, 0}, {END, 0}}},
    {"PuzzleChallenge", {{U32, 0}, {BYTES, 6}, {BYTES, 2}, {U32, 0}, {END, 0}}},
    {"KeyChallenge", {{U32, 0}, {U32, 0}, {U32, 0}, {END, 0}}},
    {"LoginResult", {{U32, 0}, {U32, 0}, {U32, 0}, {U32, 0}, {BYTES, 16}, {END, 0}}},
    {"LoginFinished", {{BYTES, 14}, {END, 0}}},
    {"ServerListNotice", {{REPEAT_U16, 3}, {U32, 0}, {U16, 0}, {U16, 0}, {END, 0}}},
    {"ManifestNotice", {{U32, 0}, {REPEAT_U8, 1}, {U32, 0}, {BYTES_U16, 0}, {END, 0}}},
    {"FileAnswer", {{RECORD24, 0}, {U32, 0}, {END, 0}}},
    {"DataBlock", {{U32, 0}, {U32, 0}, {BYTES_U16, 0}, {END, 0}}},
    {"TransferEnd", {{U32, 0}, {END, 0}}},
    {"ConnectAccept", {{U8, 0}, {U32, 0}, {U32, 0}, {U16, 0}, {U16, 0}, {BYTES, 16}, {U32, 0}, {END, 0}}},
    {"ConnectRefuse", {{U32, 0}, {STRING, 0}, {END, 0}}},
    {"Echo", {{END, 0}}},
    {"Ping", {{U32, 0}, {U32, 0}, {END, 0}}},
};
constexpr int LAYOUT_COUNT = (int)(sizeof LAYOUTS / sizeof LAYOUTS[0]);

// Everything a parse produced: the values in order and where it stopped.
struct Result {
  bool ok = true;
  std::vector<uint64_t> values;
  long end = 0;
};

// With the FieldReader.
void run_reader(FieldReader* r, const Step* steps, int count, Result* out) {
  for (int i = 0; i < count && out->ok; ++i) {
    const Step& s = steps[i];
    uint8_t b8 = 0;
    uint16_t b16 = 0;
    uint32_t b32 = 0;
    uint8_t bytes[65536];
    char text[32];
    int rc = 0;
    switch (s.op) {
      case U8: rc = reader_u8(r, &b8); out->values.push_back(b8); break;
      case U16: rc = reader_u16(r, &b16); out->values.push_back(b16); break;
      case U32: rc = reader_u32(r, &b32); out->values.push_back(b32); break;
      case BYTES: rc = reader_bytes(r, bytes, s.n); if (rc == 0) out->values.push_back(bytes[s.n - 1]); break;
      case RECORD24: rc = reader_record24(r, bytes); if (rc == 0) out->values.push_back(bytes[23]); break;
      case STRING: rc = reader_string(r, text, sizeof text); if (rc == 0) out->values.push_back(strlen(text)); break;
      case BYTES_U16:
        rc = reader_u16(r, &b16);
        if (rc == 0) rc = reader_bytes(r, bytes, b16);
        if (rc == 0) out->values.push_back(b16 ? bytes[b16 - 1] : 0);
        break;
      case REPEAT_U16:
      case REPEAT_U8: {
        uint32_t times = 0;
        if (s.op == REPEAT_U16) { rc = reader_u16(r, &b16); times = b16; }
        else { rc = reader_u8(r, &b8); times = b8; }
        if (rc == 0) {
          out->values.push_back(times);
          for (uint32_t t = 0; t < times && out->ok; ++t) run_reader(r, steps + i + 1, s.n, out);
        }
        i += s.n;
        break;
      }
      case END: return;
    }
    if (rc != 0) out->ok = false;
    if (reader_remaining(r) < 0 || reader_position(r) < r->start ||
        reader_position(r) > r->start + r->length)
      abort();
    if (rc != 0 && reader_remaining(r) != 0) abort();  // a failure spends the reader
  }
}

// With plain offsets over the same bytes.
void run_plain(const uint8_t* p, long size, long* at, const Step* steps, int count, Result* out) {
  auto need = [&](long n) { return n >= 0 && *at + n <= size; };
  for (int i = 0; i < count && out->ok; ++i) {
    const Step& s = steps[i];
    switch (s.op) {
      case U8: if (!need(1)) { out->ok = false; out->values.push_back(0); break; } out->values.push_back(p[*at]); *at += 1; break;
      case U16: if (!need(2)) { out->ok = false; out->values.push_back(0); break; } out->values.push_back(load_u16(p + *at)); *at += 2; break;
      case U32: if (!need(4)) { out->ok = false; out->values.push_back(0); break; } out->values.push_back(load_u32(p + *at)); *at += 4; break;
      case BYTES: if (!need(s.n)) { out->ok = false; break; } out->values.push_back(p[*at + s.n - 1]); *at += s.n; break;
      case RECORD24: if (!need(24)) { out->ok = false; break; } out->values.push_back(p[*at + 23]); *at += 24; break;
      case STRING: {
        long e = *at;
        while (e < size && p[e] != 0) ++e;
        if (e >= size) { out->ok = false; break; }
        long len = e - *at;
        out->values.push_back((uint64_t)(len < 31 ? len : 31));
        *at = e + 1;
        break;
      }
      case BYTES_U16: {
        if (!need(2)) { out->ok = false; break; }
        long n = load_u16(p + *at);
        *at += 2;
        if (!need(n)) { out->ok = false; break; }
        out->values.push_back(n ? p[*at + n - 1] : 0);
        *at += n;
        break;
      }
      case REPEAT_U16:
      case REPEAT_U8: {
        long width = s.op == REPEAT_U16 ? 2 : 1;
        if (!need(width)) { out->ok = false; out->values.push_back(0); i += s.n; break; }
        uint32_t times = width == 2 ? load_u16(p + *at) : p[*at];
        *at += width;
        out->values.push_back(times);
        for (uint32_t t = 0; t < times && out->ok; ++t) run_plain(p, size, at, steps + i + 1, s.n, out);
        i += s.n;
        break;
      }
      case END: return;
    }
  }
}

int step_count(const Layout& l) {
  int n = 0;
  while (l.steps[n].op != END) ++n;
  return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const Layout& layout = LAYOUTS[data[0] % LAYOUT_COUNT];
  const uint8_t* message = data + 1;
  const int length = (int)(size - 1);
  const int steps = step_count(layout);

  FieldReader reader;
  Result with_reader;
  if (reader_begin_message(&reader, message, length) != 0) {
    if (length >= HEADER_SIZE || reader_remaining(&reader) != 0) abort();
    return 0;
  }
  run_reader(&reader, layout.steps, steps, &with_reader);
  with_reader.end = reader_position(&reader) - message;

  Result plain;
  long at = HEADER_SIZE;
  run_plain(message, length, &at, layout.steps, steps, &plain);
  plain.end = plain.ok ? at : length;

  if (with_reader.ok != plain.ok || with_reader.end != plain.end) abort();
  if (with_reader.ok && with_reader.values != plain.values) abort();
  return 0;
}
