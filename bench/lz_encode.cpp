// LZ encode throughput and size: packs a payload with pack::LzCompress at one
// level (the best CPU time of `runs`), then checks that the real decoder
// gives the payload back. Prints one line:
// "<level> <in bytes> <packed bytes> <best CPU seconds> <MB/s>".
// Run through bench/lz_encode.sh, which times the peers in the same run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "bench_support.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack_test_support.h"

namespace {

class CheckingSink : public unpack::UnpackedSink {
 public:
  explicit CheckingSink(const unpack_test::Bytes& expected) : expected_(expected) {}
  void WriteUnpacked(const uint8_t* data, uint32_t count) override {
    if (offset + count > expected_.size() || !std::equal(data, data + count, expected_.begin() + offset)) bad = true;
    offset += count;
  }
  bool bad = false;
  size_t offset = 0;

 private:
  const unpack_test::Bytes& expected_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LEVEL PAYLOAD [RUNS]\n", argv[0]);
    return 2;
  }
  const int level = std::atoi(argv[1]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const unpack_test::Bytes data = bench::ReadFile(argv[2]);
  unpack_test::Bytes packed;
  double best = 1e30;
  pack::LzStats stats;
  for (int run = 0; run < runs; ++run) {
    packed.clear();
    const double start = bench::CpuSeconds();
    stats = pack::LzStats();
    pack::LzCompress(data.data(), data.size(), level, packed, &stats);
    best = std::min(best, bench::CpuSeconds() - start);
  }
  unpack_test::MemorySource source(packed);
  CheckingSink sink(data);
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  decoder.SetOutputSize(static_cast<int64_t>(data.size()));
  decoder.DecodeFile(29, false);
  if (sink.bad || sink.offset != data.size()) {
    std::fprintf(stderr, "decoded bytes differ from the payload\n");
    return 1;
  }
  std::printf("%d %zu %zu %.3f %.2f\n", level, data.size(), packed.size(), best, data.size() / best / 1e6);
  if (std::getenv("LZ_STATS") != nullptr)
    std::printf("literals %llu repeatLast %llu recent %llu short %llu long %llu blocks %llu\n",
                (unsigned long long)stats.literals, (unsigned long long)stats.repeatLast, (unsigned long long)stats.recent,
                (unsigned long long)stats.shortMatches, (unsigned long long)stats.longMatches,
                (unsigned long long)stats.tableBlocks);
  return 0;
}
