// LZ decode throughput: packs a payload with the test encoder (greedy
// matching, Huffman tables per block; the real compressor replaces it once it
// exists), checks that it decodes back exactly, then times the decoder.
// Prints one line: "zov-lz <in bytes> <packed bytes> <best CPU seconds> <MB/s>".
// Run through bench/lz_decode.sh, which builds this and times the peers in
// the same run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "unpack/lz_decoder.h"
#include "unpack_test_support.h"

namespace app {
// The decoder's only tie to the rest of the core.
[[noreturn]] void MemoryError() {
  std::fputs("not enough memory\n", stderr);
  std::exit(8);
}
}  // namespace app

namespace {

class CheckingSink : public unpack::UnpackedSink {
 public:
  explicit CheckingSink(const unpack_test::Bytes& expected) : expected_(expected) {}
  void WriteUnpacked(const uint8_t* data, uint32_t count) override {
    if (check && (offset + count > expected_.size() || !std::equal(data, data + count, expected_.begin() + offset)))
      bad = true;
    offset += count;
  }
  bool check = true;
  bool bad = false;
  size_t offset = 0;

 private:
  const unpack_test::Bytes& expected_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAYLOAD\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const unpack_test::Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unpack_test::EncodeOptions options;
  options.blockOps = 50000;
  const unpack_test::Bytes packed = unpack_test::EncodeFiles({data}, options)[0];

  unpack_test::MemorySource source;
  CheckingSink sink(data);
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  double best = 1e30;
  for (int run = 0; run < 7; ++run) {
    source.Reset(packed);
    sink.offset = 0;
    sink.check = run == 0;  // the first run proves the bytes, the others only count
    const std::clock_t start = std::clock();
    decoder.SetOutputSize(static_cast<int64_t>(data.size()));
    decoder.DecodeFile(29, false);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (sink.bad || sink.offset != data.size()) {
      std::fprintf(stderr, "decoded bytes differ from the payload\n");
      return 1;
    }
    best = std::min(best, seconds);
  }
  std::printf("zov-lz %zu %zu %.4f %.1f\n", data.size(), packed.size(), best, data.size() / best / 1e6);
  return 0;
}
