// The batch envelope against the single one on any bytes. The input is cut into up to 20
// pieces; each is opened as a received datagram (alone and in the batch, which must agree
// on the result and on every byte of the buffer), and sealed as a message (alone and in
// the batch, which must give the same bytes). Half the batch-sealed datagrams then get
// one bit flipped, so that opening meets near-valid datagrams too, not only noise.
#include "envelope_batch.h"
#include "md5_lanes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

SessionKey key_for(uint8_t seed) {
  SessionKey k;
  for (int i = 0; i < 16; i++) k.bytes[i] = (uint8_t)(seed * 29 + i * 7);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 140000) return 0;
  // The first byte picks the MD5 engine (where it runs here) and the number of pieces.
  const int engine = data[0] % MD5_ENGINES;
  if (md5_engine_runs(engine)) md5_engine_select(engine);
  const int count = 1 + data[1] % 20;
  data += 2;
  size -= 2;
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<SessionKey> keys;
  size_t at = 0;
  for (int i = 0; i < count && at < size; i++) {
    // Each piece: a key seed, a 16-bit length, then the bytes (cut at the input's end).
    const uint8_t seed = data[at++];
    size_t n = 0;
    if (at + 2 <= size) n = (size_t)data[at] | ((size_t)data[at + 1] << 8);
    at += 2;
    if (at > size) at = size;
    if (n > size - at) n = size - at;
    pieces.emplace_back(data + at, data + at + n);
    keys.push_back(key_for(seed));
    at += n;
  }
  const int m = (int)pieces.size();

  // Opening the pieces as they are.
  std::vector<std::vector<uint8_t>> single = pieces, batch = pieces;
  std::vector<OpenJob> opens;
  for (int i = 0; i < m; i++) opens.push_back(OpenJob{batch[i].data(), (int)batch[i].size(), &keys[i], -1});
  int opened = open_batch(opens.data(), m), want = 0;
  for (int i = 0; i < m; i++) {
    const int length = open_message(single[i].data(), (int)single[i].size(), &keys[i]);
    want += length > 0;
    if (opens[i].length != length || batch[i] != single[i]) abort();
  }
  if (opened != want) abort();

  // Sealing them as messages, then opening the batch's output after damaging half of it.
  std::vector<std::vector<uint8_t>> sealed_one, sealed_many;
  std::vector<SealJob> seals;
  for (int i = 0; i < m; i++) {
    const int length = (int)pieces[i].size();
    const size_t room = sealed_size(length) ? (size_t)sealed_size(length) : 16;
    sealed_one.emplace_back(room, 0xA5);
    sealed_many.emplace_back(room, 0xA5);
  }
  for (int i = 0; i < m; i++)
    seals.push_back(SealJob{pieces[i].data(), (int)pieces[i].size(), &keys[i], sealed_many[i].data(), -1});
  seal_batch(seals.data(), m);
  for (int i = 0; i < m; i++) {
    const int n = seal_message(pieces[i].data(), (int)pieces[i].size(), &keys[i], sealed_one[i].data());
    if (seals[i].sealed != n || sealed_one[i] != sealed_many[i]) abort();
    if (n > 0 && i % 2 == 1) {
      const size_t bit = ((size_t)pieces[i][0] * 977 + (size_t)i) % ((size_t)n * 8);
      sealed_many[i][bit / 8] ^= (uint8_t)(1u << (bit % 8));
    }
  }
  single = sealed_many;
  opens.clear();
  for (int i = 0; i < m; i++) opens.push_back(OpenJob{sealed_many[i].data(), seals[i].sealed, &keys[i], -1});
  open_batch(opens.data(), m);
  for (int i = 0; i < m; i++) {
    const int length = open_message(single[i].data(), seals[i].sealed, &keys[i]);
    if (opens[i].length != length || single[i] != sealed_many[i]) abort();
    // What was sealed and not damaged opens to the message itself.
    if (seals[i].sealed > 0 && i % 2 == 0 &&
        (length != (int)pieces[i].size() || memcmp(single[i].data(), pieces[i].data(), pieces[i].size()) != 0))
      abort();
  }
  return 0;
}
