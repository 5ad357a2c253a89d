// The client's check of a written file, without the pauses between chunks (they are
// fixed waits, not work): a 64 MiB file (1 MiB chunks, 16 steps each) and a 4 MiB one
// (512 KiB chunks, 8 steps), read from the page cache, under each MD5 engine.
#include "file_digest.h"
#include "md5_lanes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string make_file(int64_t size) {
  char name[] = "/tmp/zelk_digest_bench_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "";
  FILE* f = fdopen(fd, "wb");
  std::vector<uint8_t> block(1 << 20);
  for (size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)(i * 31 + 7);
  for (int64_t done = 0; done < size; done += (int64_t)block.size())
    fwrite(block.data(), 1, (size_t)(size - done < (int64_t)block.size() ? size - done : (int64_t)block.size()), f);
  fclose(f);
  return name;
}

void BM_FileDigest(benchmark::State& state) {
  const int engine = (int)state.range(0);
  const int64_t size = state.range(1) << 20;
  if (md5_engine_select(engine) != 0) {
    state.SkipWithError("engine does not run here");
    return;
  }
  state.SetLabel(md5_engine_name(engine));
  const std::string path = make_file(size);
  std::vector<uint8_t> digests((size_t)MAX_CHUNK_DIGESTS * 16);
  for (auto _ : state) {
    const int n = digest_file_paced(path.c_str(), size, (uint8_t(*)[16])digests.data(), 0);
    if (n <= 0) state.SkipWithError("the file could not be digested");
    benchmark::ClobberMemory();
  }
  remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK(BM_FileDigest)->ArgsProduct({{0, 1, 2}, {4, 64}})->Unit(benchmark::kMillisecond);
