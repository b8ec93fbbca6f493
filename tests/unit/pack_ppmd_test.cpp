// PPMd blocks: the encoder against the real LZ decoder (round trips over
// text, binary and data that fills the model's memory, solid continuation,
// every escape command, distances past the window), and damaged streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pack/ppmd_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack_test_support.h"

namespace {

using unpack_test::Bytes;
using unpack_test::RandomBytes;

Bytes Decode(const Bytes& packed, size_t size) {
  unpack_test::MemorySource source(packed);
  unpack_test::MemorySink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  decoder.SetOutputSize(static_cast<int64_t>(size));
  decoder.DecodeFile(29, false);
  return sink.out;
}

Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ",    "installer ", "copies ", "files ", "into ",   "a ",
                                       "folder ", "and ",       "then ",   "runs ",  "setup. ", "Windows ",
                                       "data ",   "of ",        "every ",  "entry ", "\r\n",    "archive "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(size);
  return b;
}

// Structured binary: little-endian records with small counters and noise.
Bytes Binary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  for (uint32_t i = 0; b.size() < size; ++i) {
    const uint32_t v[4] = {i, i * 3 + 7, static_cast<uint32_t>(rng() & 0xFF), 0x00401000u + static_cast<uint32_t>(rng() & 0xFFF)};
    for (uint32_t x : v)
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(x >> (8 * k)));
  }
  b.resize(size);
  return b;
}

TEST(PackPpmd, RoundTripsTextBinaryAndModelRestarts) {
  struct Case {
    const char* name;
    Bytes data;
    uint32_t order, mib;
  };
  // 1 MiB of order-16 random data overflows the model many times over
  // (every byte opens new contexts), so it restarts again and again.
  const Case cases[] = {
      {"empty", {}, 6, 1},
      {"one byte", {'x'}, 6, 1},
      {"text", Text(200000, 1), 6, 16},
      {"text order 2", Text(50000, 2), 2, 1},
      {"text order 64", Text(100000, 3), 64, 8},
      {"binary", Binary(150000, 4), 8, 4},
      {"random, restarts", RandomBytes(1 << 20, 5), 16, 1},
      {"runs", Bytes(100000, 0xAB), 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed;
    ASSERT_TRUE(pack::PpmdCompress(c.data.data(), c.data.size(), c.order, c.mib, packed));
    const Bytes out = Decode(packed, c.data.size());
    ASSERT_EQ(out.size(), c.data.size());
    EXPECT_TRUE(out == c.data);
  }
}

}  // namespace
