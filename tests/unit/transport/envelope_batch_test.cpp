// The batch envelope against the single one, byte for byte, under every MD5 engine this
// processor runs: random keys, headers and lengths from 16 to 65500, every group size from
// one lane to past a full group, and batches mixing good datagrams with every kind of
// rejection.
#include "envelope_batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cbc_batch.h"
#include "md5_lanes.h"

namespace {

class BatchEnvelope : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!md5_engine_runs(GetParam())) GTEST_SKIP() << md5_engine_name(GetParam()) << " not here";
    before_ = md5_engine_current();
    ASSERT_EQ(md5_engine_select(GetParam()), 0);
  }
  void TearDown() override {
    if (before_ >= 0) md5_engine_select(before_);
  }
  int before_ = -1;
};

struct Message {
  SessionKey key;
  std::vector<uint8_t> plain;
};

SessionKey random_key(std::mt19937* rng) {
  SessionKey k;
  for (auto& b : k.bytes) b = (uint8_t)(*rng)();
  return k;
}

// Lengths weighted to the edges (the smallest, the padding steps, the largest) and to the
// DataBlock size, with random lengths over the whole range between.
int draw_length(std::mt19937* rng) {
  static const int edges[] = {16, 17, 30, 31, 32, 46, 47, 48, 1818, 1824, 4032, 65483, 65484, 65500};
  if ((*rng)() % 3 == 0) return edges[(*rng)() % (sizeof edges / sizeof edges[0])];
  return 16 + (int)((*rng)() % (65500 - 16 + 1));
}

std::vector<Message> random_messages(std::mt19937* rng, int count, bool one_key) {
  std::vector<Message> m((size_t)count);
  const SessionKey shared = random_key(rng);
  for (auto& x : m) {
    x.key = one_key ? shared : random_key(rng);
    x.plain.resize((size_t)draw_length(rng));
    for (auto& b : x.plain) b = (uint8_t)(*rng)();
  }
  return m;
}

std::vector<uint8_t> seal_one(const Message& m) {
  std::vector<uint8_t> out((size_t)sealed_size((int)m.plain.size()));
  EXPECT_EQ(seal_message(m.plain.data(), (int)m.plain.size(), &m.key, out.data()), (int)out.size());
  return out;
}

TEST_P(BatchEnvelope, SealsAndOpensExactlyAsTheSingleForm) {
  std::mt19937 rng(1000 + GetParam());
  for (int count : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 64, 65, 70}) {
    for (bool one_key : {true, false}) {
      std::vector<Message> messages = random_messages(&rng, count, one_key);
      std::vector<std::vector<uint8_t>> outs;
      std::vector<SealJob> seals;
      for (auto& m : messages) {
        outs.emplace_back((size_t)sealed_size((int)m.plain.size()), 0xCC);
      }
      for (size_t i = 0; i < messages.size(); i++)
        seals.push_back(SealJob{messages[i].plain.data(), (int)messages[i].plain.size(),
                                &messages[i].key, outs[i].data(), -1});
      ASSERT_EQ(seal_batch(seals.data(), count), count);
      std::vector<OpenJob> opens;
      for (size_t i = 0; i < messages.size(); i++) {
        ASSERT_EQ(seals[i].sealed, (int)outs[i].size());
        ASSERT_EQ(outs[i], seal_one(messages[i])) << "count " << count << " message " << i
                                                  << " length " << messages[i].plain.size();
        opens.push_back(OpenJob{outs[i].data(), (int)outs[i].size(), &messages[i].key, -1});
      }
      ASSERT_EQ(open_batch(opens.data(), count), count);
      for (size_t i = 0; i < messages.size(); i++) {
        ASSERT_EQ(opens[i].length, (int)messages[i].plain.size());
        ASSERT_EQ(0, memcmp(outs[i].data(), messages[i].plain.data(), messages[i].plain.size()));
      }
    }
  }
}

TEST_P(BatchEnvelope, SealsInTheMessagesOwnBuffers) {
  std::mt19937 rng(2000 + GetParam());
  std::vector<Message> messages = random_messages(&rng, 19, false);
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<SealJob> seals;
  for (auto& m : messages) {
    std::vector<uint8_t> b(m.plain);
    b.resize((size_t)sealed_size((int)m.plain.size()));
    buffers.push_back(b);
  }
  for (size_t i = 0; i < messages.size(); i++)
    seals.push_back(SealJob{buffers[i].data(), (int)messages[i].plain.size(), &messages[i].key,
                            buffers[i].data(), -1});
  ASSERT_EQ(seal_batch(seals.data(), (int)seals.size()), (int)seals.size());
  for (size_t i = 0; i < messages.size(); i++) EXPECT_EQ(buffers[i], seal_one(messages[i])) << i;
}

TEST_P(BatchEnvelope, RefusesLengthsOutsideTheRangeAndWritesNothing) {
  std::mt19937 rng(3000 + GetParam());
  const SessionKey key = random_key(&rng);
  std::vector<uint8_t> plain(65600, 0x42);
  std::vector<std::vector<uint8_t>> outs(5, std::vector<uint8_t>(65600, 0xCC));
  const int lengths[] = {15, 16, 65501, 0, 65500};
  std::vector<SealJob> seals;
  for (int i = 0; i < 5; i++) seals.push_back(SealJob{plain.data(), lengths[i], &key, outs[i].data(), -1});
  seals[3].message = nullptr;
  EXPECT_EQ(seal_batch(seals.data(), 5), 2);
  const int want[] = {0, 48, 0, 0, 65520};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(seals[i].sealed, want[i]) << i;
    if (want[i] == 0) {
      EXPECT_EQ(outs[i], std::vector<uint8_t>(65600, 0xCC)) << i;
    }
  }
  EXPECT_EQ(seal_batch(nullptr, 3), 0);
  EXPECT_EQ(seal_batch(seals.data(), 0), 0);
}

// A batch of good datagrams and damaged ones side by side: each must get exactly what
// open_message gives for it, and a rejected one must keep every byte it had.
TEST_P(BatchEnvelope, RejectsWhatTheSingleFormRejectsInTheSameBatch) {
  std::mt19937 rng(4000 + GetParam());
  enum Damage { NONE, HEADER_BIT, CIPHER_BIT, LAST_BIT, WRONG_KEY, LONGER, SHORTER, NOT_BLOCKS,
                ONLY_HEADER, LENGTH_FIELD, DAMAGES };
  for (int round = 0; round < 6; round++) {
    std::vector<Message> messages = random_messages(&rng, 3 * DAMAGES, false);
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<SessionKey> keys;
    for (size_t i = 0; i < messages.size(); i++) {
      std::vector<uint8_t> d = seal_one(messages[i]);
      SessionKey key = messages[i].key;
      switch ((int)(i % DAMAGES)) {
        case HEADER_BIT: d[rng() % 16] ^= (uint8_t)(1u << (rng() % 8)); break;
        case CIPHER_BIT: d[16 + rng() % (d.size() - 16)] ^= (uint8_t)(1u << (rng() % 8)); break;
        case LAST_BIT: d.back() ^= 0x80; break;
        case WRONG_KEY: key.bytes[rng() % 16] ^= 1; break;
        case LONGER: d.resize(d.size() + 16, 0); break;
        case SHORTER: d.resize(d.size() - 16); break;
        case NOT_BLOCKS: d.resize(d.size() - 1); break;
        case ONLY_HEADER: d.resize(16); break;
        case LENGTH_FIELD: {
          // A datagram sealed for another length: its length field disagrees with its size.
          std::vector<uint8_t> plain(messages[i].plain);
          plain.resize(plain.size() > 40 ? plain.size() - 20 : plain.size() + 20);
          Message other{key, plain};
          std::vector<uint8_t> e = seal_one(other);
          if (e.size() != d.size()) {
            e.resize(d.size(), 0);
            d = e;
          } else {
            d[16] ^= 0x01;
          }
          break;
        }
        default: break;
      }
      datagrams.push_back(d);
      keys.push_back(key);
    }
    std::vector<std::vector<uint8_t>> singles = datagrams;
    std::vector<int> want;
    for (size_t i = 0; i < singles.size(); i++)
      want.push_back(open_message(singles[i].data(), (int)singles[i].size(), &keys[i]));
    std::vector<std::vector<uint8_t>> before = datagrams;
    std::vector<OpenJob> opens;
    for (size_t i = 0; i < datagrams.size(); i++)
      opens.push_back(OpenJob{datagrams[i].data(), (int)datagrams[i].size(), &keys[i], -1});
    int good = 0;
    for (int w : want) good += w > 0;
    ASSERT_EQ(open_batch(opens.data(), (int)opens.size()), good);
    for (size_t i = 0; i < datagrams.size(); i++) {
      ASSERT_EQ(opens[i].length, want[i]) << "damage " << i % DAMAGES;
      ASSERT_EQ(datagrams[i], singles[i]) << "damage " << i % DAMAGES;
      if (i % DAMAGES == NONE) {
        EXPECT_EQ(want[i], (int)messages[i].plain.size());
      }
      if (want[i] == 0) {
        EXPECT_EQ(datagrams[i], before[i]);
      }
    }
  }
}

TEST_P(BatchEnvelope, RefusesDatagramsOutsideTheSizesAnyoneSeals) {
  const SessionKey key{{1}};
  std::vector<uint8_t> huge(65536 + 16, 0x11), tiny(15, 0x22), none;
  OpenJob opens[] = {{huge.data(), 65536, &key, -1}, {tiny.data(), 15, &key, -1},
                     {nullptr, 48, &key, -1}, {huge.data(), 48, nullptr, -1}};
  EXPECT_EQ(open_batch(opens, 4), 0);
  for (const OpenJob& j : opens) EXPECT_EQ(j.length, 0);
  EXPECT_EQ(huge, std::vector<uint8_t>(65536 + 16, 0x11));
  EXPECT_EQ(open_batch(nullptr, 2), 0);
}

INSTANTIATE_TEST_SUITE_P(All, BatchEnvelope,
                         ::testing::Values(MD5_ENGINE_OPENSSL, MD5_ENGINE_AVX2, MD5_ENGINE_AVX512),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(md5_engine_name(info.param));
                         });

}  // namespace

namespace {

// The batch cipher alone against the envelope's single cipher, both ways, with keys that
// change within a run (the server's batches mix transfers) and lengths it must refuse.
TEST(CbcBatch, MatchesTheSingleCipherAndRefusesPartialBlocks) {
  std::mt19937 rng(77);
  const int count = 70;
  std::vector<SessionKey> keys((size_t)count);
  std::vector<std::vector<uint8_t>> ivs, plain, batch, single;
  std::vector<CbcJob> jobs;
  for (int i = 0; i < count; i++) {
    for (auto& b : keys[(size_t)i].bytes) b = (uint8_t)(i % 5 == 0 ? rng() : i / 5);
    const size_t n = 16 * (1 + rng() % 200);
    ivs.emplace_back(16);
    plain.emplace_back(n);
    for (auto& b : ivs.back()) b = (uint8_t)rng();
    for (auto& b : plain.back()) b = (uint8_t)rng();
    batch.emplace_back(n);
    single.emplace_back(n);
  }
  for (int encrypt : {1, 0}) {
    jobs.clear();
    for (int i = 0; i < count; i++) {
      jobs.push_back(CbcJob{&keys[(size_t)i], ivs[(size_t)i].data(), plain[(size_t)i].data(),
                            batch[(size_t)i].data(), (int)plain[(size_t)i].size()});
      ASSERT_EQ(aes128_cbc(&keys[(size_t)i], ivs[(size_t)i].data(), plain[(size_t)i].data(),
                           (int)plain[(size_t)i].size(), single[(size_t)i].data(), encrypt), 0);
    }
    ASSERT_EQ(cbc_batch(jobs.data(), count, encrypt), 0) << cbc_batch_engine();
    for (int i = 0; i < count; i++) ASSERT_EQ(batch[(size_t)i], single[(size_t)i]) << encrypt << " " << i;
  }
  for (int bad : {0, 15, 17}) {
    jobs[3].length = bad;
    EXPECT_EQ(cbc_batch(jobs.data(), 5, 1), -1) << bad;
  }
}

}  // namespace
