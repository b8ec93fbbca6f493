// LZ decode throughput: packs a payload with the zov compressor (the level
// `zov a -mN` uses; default 3), checks that it decodes back exactly, then
// times the decoder. The sink computes the CRC-32 of the output as the
// extractor does (and as gzip -d and libdeflate-gunzip do for theirs).
// Prints one line: "zov-lz <in bytes> <packed bytes> <best CPU seconds> <MB/s>".
//
//   lz_decode [-l LEVEL] [-s PACKED_OUT | -p PACKED_IN] [-n RUNS] PAYLOAD
// -s saves the packed stream, -p decodes a saved one (for profiling without
// the compressor in the picture). Run through bench/lz_decode.sh, which
// builds this and times the peers in the same run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench_support.h"
#include "memory_source.h"
#include "codec/crc32.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"

namespace {

using bench::Bytes;
using bench::ReadFile;
using bench::MemorySource;

class CrcSink : public unpack::UnpackedSink {
 public:
  void WriteUnpacked(const uint8_t* data, uint32_t count) override {
    crc = codec::Crc32(crc, data, count);
    offset += count;
  }
  uint32_t crc = 0xFFFFFFFF;
  size_t offset = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int level = 3;
  int runs = 7;
  const char* savePath = nullptr;
  const char* loadPath = nullptr;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-l") == 0) level = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "-s") == 0) savePath = argv[i + 1];
    else if (std::strcmp(argv[i], "-p") == 0) loadPath = argv[i + 1];
    else if (std::strcmp(argv[i], "-n") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    else break;
  }
  if (i + 1 != argc) {
    std::fprintf(stderr, "usage: %s [-l LEVEL] [-s PACKED_OUT | -p PACKED_IN] [-n RUNS] PAYLOAD\n", argv[0]);
    return 2;
  }
  const Bytes data = ReadFile(argv[i]);
  Bytes packed;
  if (loadPath != nullptr) {
    packed = ReadFile(loadPath);
  } else {
    pack::LzStats stats;
    pack::LzCompress(data.data(), data.size(), level, packed, &stats);
    // What the decoder will meet, for cycles per symbol (stderr: the script reads stdout).
    std::fprintf(stderr, "symbols: %llu literals, %llu matches (%llu repeat-last, %llu recent, %llu short, %llu long), "
                 "%llu table blocks, %llu filter records\n",
                 static_cast<unsigned long long>(stats.literals),
                 static_cast<unsigned long long>(stats.repeatLast + stats.recent + stats.shortMatches + stats.longMatches),
                 static_cast<unsigned long long>(stats.repeatLast), static_cast<unsigned long long>(stats.recent),
                 static_cast<unsigned long long>(stats.shortMatches), static_cast<unsigned long long>(stats.longMatches),
                 static_cast<unsigned long long>(stats.tableBlocks), static_cast<unsigned long long>(stats.filterRecords));
    if (savePath != nullptr) {
      std::ofstream out(savePath, std::ios::binary);
      out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    }
  }
  const uint32_t expectedCrc = codec::Crc32(0xFFFFFFFF, data.data(), data.size());

  MemorySource source;
  CrcSink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    source.Reset(packed);
    sink.offset = 0;
    sink.crc = 0xFFFFFFFF;
    const double start = bench::CpuSeconds();
    decoder.SetOutputSize(static_cast<int64_t>(data.size()));
    decoder.DecodeFile(29, false);
    const double seconds = bench::CpuSeconds() - start;
    if (sink.crc != expectedCrc || sink.offset != data.size()) {
      std::fprintf(stderr, "decoded bytes differ from the payload\n");
      return 1;
    }
    best = std::min(best, seconds);
  }
  std::printf("zov-lz %zu %zu %.4f %.1f\n", data.size(), packed.size(), best, data.size() / best / 1e6);
  return 0;
}
