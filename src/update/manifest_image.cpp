// Reading and writing manifest images. The reader is a small bounds-checked cursor: every
// field is checked against the end of the image before it is used; the entries are then
// held to the name and size rules as a whole.
#include "manifest_image.h"
#include <cstdlib>
#include <cstring>
#include "md5_digest.h"

namespace {

struct Cursor {
  const uint8_t* at;
  const uint8_t* end;
};

int take(Cursor* c, void* out, int n) {
  if (c->end - c->at < n) {
    c->at = c->end;
    return -1;
  }
  memcpy(out, c->at, (size_t)n);
  c->at += n;
  return 0;
}

// A zero-terminated text that must end inside the image; at most capacity - 1 bytes are
// kept, the cursor moves past the whole text. With `refuse_long`, a longer text fails.
int take_text(Cursor* c, char* out, int capacity, bool refuse_long) {
  const uint8_t* nul = (const uint8_t*)memchr(c->at, 0, (size_t)(c->end - c->at));
  if (!nul) {
    c->at = c->end;
    return -1;
  }
  size_t n = (size_t)(nul - c->at);
  if (n > (size_t)capacity - 1) {
    if (refuse_long) return -1;
    n = (size_t)capacity - 1;
  }
  memcpy(out, c->at, n);
  out[n] = 0;
  c->at = nul + 1;
  return 0;
}

// 0 when every record follows the rules of manifest_names.h, alone and together.
int check_records(const ManifestRecord* records, int count) {
  const char** names = (const char**)malloc((size_t)count * sizeof(const char*));
  if (!names) return -1;
  int rc = 0;
  for (int i = 0; i < count && rc == 0; i++) {
    names[i] = records[i].name;
    if (manifest_name_problem(records[i].name) || manifest_size_problem(identity_size(records[i].identity), i))
      rc = -1;
  }
  int which = 0;
  if (rc == 0 && manifest_names_clash(names, count, &which)) rc = -1;
  free(names);
  return rc;
}

} // namespace

void manifest_image_digest(const uint8_t* image, int length, uint8_t out[16]) {
  if (length < MANIFEST_HEADER_SIZE) {
    memset(out, 0, 16);
    return;
  }
  md5_digest(image + MANIFEST_HEADER_SIZE, (size_t)(length - MANIFEST_HEADER_SIZE), out);
}

int manifest_image_read(const uint8_t* image, int length, ManifestImage* out) {
  memset(out, 0, sizeof *out);
  if (!image || length < MANIFEST_HEADER_SIZE) return -1;
  Cursor c{image, image + length};
  ManifestImage m;
  memset(&m, 0, sizeof m);
  take(&c, m.digest, 16);
  take(&c, m.second_digest, 16);
  uint8_t actual[16];
  manifest_image_digest(image, length, actual);
  if (memcmp(actual, m.digest, 16) != 0) return -1;
  uint8_t count_bytes[2];
  if (take_text(&c, m.title, MANIFEST_TEXT_CAPACITY, false) < 0 || take(&c, count_bytes, 2) < 0) return -1;
  int16_t count = (int16_t)(count_bytes[0] | (count_bytes[1] << 8));
  if (count < 1) return -1;
  m.records = (ManifestRecord*)calloc((size_t)count, sizeof(ManifestRecord));
  if (!m.records) return -1;
  m.count = count;
  for (int i = 0; i < count; i++) {
    ManifestRecord* r = &m.records[i];
    if (take(&c, r->identity, IDENTITY_SIZE) < 0 || take_text(&c, r->name, MANIFEST_TEXT_CAPACITY, true) < 0) {
      free(m.records);
      return -1;
    }
  }
  if (check_records(m.records, count) != 0) {
    free(m.records);
    return -1;
  }
  *out = m;
  return 0;
}

void manifest_image_free(ManifestImage* image) {
  free(image->records);
  memset(image, 0, sizeof *image);
}

int64_t manifest_image_size(const char* title, const char* const* names, int count) {
  int64_t need = MANIFEST_HEADER_SIZE + (int64_t)strlen(title) + 1 + 2;
  for (int i = 0; i < count; i++) need += IDENTITY_SIZE + (int64_t)strlen(names[i]) + 1;
  return need;
}

int manifest_image_build(uint8_t* out, int capacity, const uint8_t* second_digest,
                         const char* title, const ManifestRecord* records, int count) {
  if (!out || count < 1 || count > 32767 || !title) return -1;
  size_t title_len = strlen(title);
  if (title_len >= (size_t)MANIFEST_TEXT_CAPACITY) return -1;
  int64_t need = MANIFEST_HEADER_SIZE + (int64_t)title_len + 1 + 2;
  for (int i = 0; i < count; i++) {
    size_t n = strnlen(records[i].name, MANIFEST_TEXT_CAPACITY);
    if (n >= (size_t)MANIFEST_TEXT_CAPACITY) return -1;
    need += IDENTITY_SIZE + (int64_t)n + 1;
  }
  if (need > capacity || check_records(records, count) != 0) return -1;
  uint8_t* p = out + 16;
  if (second_digest)
    memcpy(p, second_digest, 16);
  else
    memset(p, 0, 16);
  p += 16;
  memcpy(p, title, title_len + 1);
  p += title_len + 1;
  *p++ = (uint8_t)(count & 0xFF);
  *p++ = (uint8_t)(count >> 8);
  for (int i = 0; i < count; i++) {
    memcpy(p, records[i].identity, IDENTITY_SIZE);
    p += IDENTITY_SIZE;
    size_t n = strlen(records[i].name);
    memcpy(p, records[i].name, n + 1);
    p += n + 1;
  }
  int length = (int)(p - out);
  manifest_image_digest(out, length, out);
  return length;
}
