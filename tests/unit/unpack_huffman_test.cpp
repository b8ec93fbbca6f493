// Bit input and Huffman decoding: the reader's peek/skip rules and its 64-bit
// window against a bit-by-bit reading; the decoding table against a plain
// limit search written out here, for every 16-bit input and for complete,
// incomplete, over-subscribed and empty codes, in every table shape the LZ
// decoder uses (the first-level lookup must never change a result).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/huffman.h"
#include "unpack_test_support.h"

namespace {

using unpack::BitReader;
using unpack::HuffmanTable;
using unpack_test::CanonicalCodes;
using unpack_test::KraftSum;

// ---- bit reader --------------------------------------------------------------------

TEST(UnpackBitReader, PeekSkipReadAndAlign) {
  struct Row {
    std::vector<uint8_t> bytes;
    uint32_t skipFirst;  // bits consumed before the peek
    uint32_t peek;
    uint32_t skip;
    int32_t bytePos, bitPos;  // after the skip
  };
  const Row rows[] = {
      {{0xAB, 0xCD, 0xEF}, 3, 0x5E6F, 13, 2, 0},
      {{0xAB, 0xCD, 0xEF}, 0, 0xABCD, 16, 2, 0},
      {{0x80, 0x00, 0x01}, 7, 0x0000, 9, 2, 0},
      {{0x01, 0xFF, 0x80}, 7, 0xFFC0, 1, 1, 0},
      {{0xFF, 0xFF, 0xFF, 0x12}, 5, 0xFFFF, 0, 0, 5},
  };
  for (const Row& r : rows) {
    BitReader in;
    std::copy(r.bytes.begin(), r.bytes.end(), in.Buffer());
    in.Skip(r.skipFirst);
    EXPECT_EQ(in.Peek16(), r.peek) << r.skipFirst;
    in.Skip(r.skip);
    EXPECT_EQ(in.BytePos(), r.bytePos);
    EXPECT_EQ(in.BitPos(), r.bitPos);
  }

  BitReader in;
  const uint8_t bytes[] = {0xB5, 0x3C, 0x00, 0xFF};
  std::copy(bytes, bytes + 4, in.Buffer());
  EXPECT_EQ(in.ReadBits(0), 0u);
  EXPECT_EQ(in.ReadBits(3), 0x5u);  // 101
  EXPECT_EQ(in.ReadBits(7), 0x54u);  // 1 0101 00
  in.AlignToByte();
  EXPECT_EQ(in.BytePos(), 2);
  EXPECT_EQ(in.BitPos(), 0);
  in.AlignToByte();  // already aligned: no move
  EXPECT_EQ(in.BytePos(), 2);
  EXPECT_EQ(in.ReadBits(16), 0x00FFu);
  in.SetBytePos(1);
  EXPECT_EQ(in.BitPos(), 0);
  in.ResetReader();
  EXPECT_EQ(in.BytePos(), 0);
}

// The window is the next bits of the stream at any position, and the buffer
// beyond the valid input reads as zero after construction.
TEST(UnpackBitReader, WindowMatchesBitByBitReading) {
  BitReader in;
  std::mt19937 rng(7);
  for (int i = 0; i < 256; ++i) in.Buffer()[i] = static_cast<uint8_t>(rng());
  auto bit = [&](uint32_t p) { return (in.Buffer()[p >> 3] >> (7 - (p & 7))) & 1u; };
  for (uint32_t p = 0; p < 1500; ++p) {
    in.SetPosition(p);
    const uint64_t w = in.Window();
    for (uint32_t k = 0; k < BitReader::kWindowBits; ++k)
      ASSERT_EQ((w >> (63 - k)) & 1, bit(p + k)) << "position " << p << " bit " << k;
  }
  for (int32_t i = BitReader::kBufferSize - 8; i < BitReader::kBufferSize + BitReader::kSpareBytes; ++i)
    EXPECT_EQ(in.Buffer()[i], 0) << i;
}

// ---- Huffman tables ----------------------------------------------------------------

// The limit search, step by step as the format defines it.
struct ReferenceTable {
  explicit ReferenceTable(const std::vector<uint8_t>& lengths) : count(static_cast<uint32_t>(lengths.size())) {
    uint32_t c[16] = {};
    for (uint8_t l : lengths) ++c[l & 15];
    c[0] = 0;
    symbols.assign(count, 0);
    uint32_t n = 0;
    for (int i = 1; i <= 15; ++i) {
      n = 2 * (n + c[i]);
      uint32_t m = n << (15 - i);
      limit[i] = m > 0xFFFF ? 0xFFFF : m;
      firstIndex[i] = firstIndex[i - 1] + c[i - 1];
    }
    uint32_t next[16];
    for (int i = 0; i < 16; ++i) next[i] = firstIndex[i];
    for (uint32_t s = 0; s < count; ++s)
      if (lengths[s] & 15) symbols[next[lengths[s] & 15]++] = s;
  }
  uint32_t Decode(uint32_t peek, uint32_t& length) const {
    const uint32_t v = peek & 0xFFFE;
    uint32_t n = 1;
    while (n < 15 && !(v < limit[n])) ++n;
    length = n;
    uint32_t index = firstIndex[n] + ((v - limit[n - 1]) >> (16 - n));
    if (index >= count) index = 0;
    return symbols[index];
  }
  uint32_t count;
  uint32_t limit[16] = {};
  uint32_t firstIndex[16] = {};
  std::vector<uint32_t> symbols;
};

template <typename Table>
void ExpectSameAsReference(const std::vector<uint8_t>& lengths, const char* what) {
  static Table table;  // large; one per shape
  table.Build(lengths.data(), static_cast<uint32_t>(lengths.size()));
  const ReferenceTable ref(lengths);
  for (uint32_t v = 0; v < 0x10000; ++v) {
    uint32_t n, refN;
    // Bits below the top 16 must not matter: fill them with ones.
    const uint32_t s = table.DecodeWindow((uint64_t{v} << 48) | 0xFFFFFFFFFFFFull, n);
    const uint32_t refS = ref.Decode(v, refN);
    if (s != refS || n != refN) {
      ADD_FAILURE() << what << ": input 0x" << std::hex << v << " gives " << std::dec << s << "/" << n
                    << ", limit search " << refS << "/" << refN;
      return;
    }
  }
}

template <typename Table>
void CheckShape(uint32_t count, std::mt19937& rng) {
  std::vector<std::pair<std::vector<uint8_t>, std::string>> sets;
  sets.push_back({std::vector<uint8_t>(count, 0), "all zero"});
  {
    std::vector<uint8_t> one(count, 0);
    one[count - 1] = 1;
    sets.push_back({one, "one symbol"});
  }
  {
    std::vector<uint8_t> longest(count, 15);  // nothing decided by the first-level table
    sets.push_back({longest, "all length 15"});
  }
  {
    std::vector<uint8_t> over(count, 1);  // every symbol 1 bit: over-subscribed
    sets.push_back({over, "all length 1"});
  }
  // High nibbles must be ignored.
  {
    std::vector<uint8_t> high(count);
    for (auto& l : high) l = static_cast<uint8_t>(0xF0 | (rng() % 16));
    sets.push_back({high, "high nibble set"});
  }
  for (int k = 0; k < 12; ++k) {
    // Complete codes from random frequencies (lengths up to 15 with skewed ones).
    std::vector<uint32_t> freq(count);
    for (auto& f : freq) f = (rng() % 4 == 0) ? 0 : (1u << (rng() % 20)) + rng() % 7;
    sets.push_back({unpack_test::HuffmanLengths(freq), "complete"});
    // Incomplete: drop some used symbols of a complete code.
    std::vector<uint8_t> inc = unpack_test::HuffmanLengths(freq);
    for (auto& l : inc)
      if (rng() % 3 == 0) l = 0;
    sets.push_back({inc, "incomplete"});
    // Anything: random lengths, mostly over-subscribed.
    std::vector<uint8_t> any(count);
    for (auto& l : any) l = static_cast<uint8_t>(rng() % 16);
    sets.push_back({any, "random"});
  }
  for (const auto& [lengths, what] : sets) ExpectSameAsReference<Table>(lengths, what.c_str());
}

TEST(UnpackHuffman, FirstLevelTableGivesTheLimitSearchResultForEveryInput) {
  std::mt19937 rng(2024);
  CheckShape<HuffmanTable<299, 10>>(299, rng);
  CheckShape<HuffmanTable<60, 9>>(60, rng);
  CheckShape<HuffmanTable<17, 7>>(17, rng);
  CheckShape<HuffmanTable<28, 8>>(28, rng);
  CheckShape<HuffmanTable<20, 7>>(20, rng);
  CheckShape<HuffmanTable<299, 10>>(2, rng);  // a table built from fewer lengths than it holds
}

// Hand-worked cases; each row is checked in a small and in a large table
// shape so that both the first-level entries and the search path are seen.
TEST(UnpackHuffman, WorkedCases) {
  struct Row {
    std::vector<uint8_t> lengths;
    uint32_t peek;
    uint32_t symbol, length;
    const char* rule;
  };
  const Row rows[] = {
      {std::vector<uint8_t>(17, 0), 0x1234, 0, 15, "all zero: symbol 0, 15 bits"},
      {std::vector<uint8_t>(17, 0), 0xFFFF, 0, 15, "all zero: symbol 0, 15 bits"},
      {{1, 1}, 0x0000, 0, 1, "bit 0 -> symbol 0"},
      {{1, 1}, 0x8000, 1, 1, "bit 1 -> symbol 1"},
      {{2, 1, 3, 3}, 0x0000, 1, 1, "code 0"},
      {{2, 1, 3, 3}, 0x8000, 0, 2, "code 10"},
      {{2, 1, 3, 3}, 0xC000, 2, 3, "code 110"},
      {{2, 1, 3, 3}, 0xE000, 3, 3, "code 111"},
      {{0, 1}, 0xFFFF, 1, 15, "no code: index past the count -> symbols[0]"},
      {{0, 0, 1}, 0x8002, 0, 15, "no code: index inside the count, unused slot holds 0"},
      {{0, 0, 1}, 0x8004, 2, 15, "no code: index at the count -> symbols[0]"},
      {{1, 1, 1}, 0xFFFF, 1, 1, "over-subscribed: limit clamps at 0xFFFF, lowest bit ignored"},
      {{1, 1, 1}, 0xFFFE, 1, 1, "over-subscribed: same as with the lowest bit set"},
      {{12, 12, 0, 12}, 0x0010, 1, 12, "long code beyond the first-level table"},
  };
  for (const Row& r : rows) {
    HuffmanTable<20, 7> small;
    HuffmanTable<299, 10> large;
    small.Build(r.lengths.data(), static_cast<uint32_t>(r.lengths.size()));
    large.Build(r.lengths.data(), static_cast<uint32_t>(r.lengths.size()));
    for (uint32_t lowBit = 0; lowBit < 2; ++lowBit) {
      uint32_t n1, n2;
      const uint64_t w = uint64_t{r.peek | lowBit} << 48;
      EXPECT_EQ(small.DecodeWindow(w, n1), r.symbol) << r.rule;
      EXPECT_EQ(n1, r.length) << r.rule;
      EXPECT_EQ(large.DecodeWindow(w, n2), r.symbol) << r.rule;
      EXPECT_EQ(n2, r.length) << r.rule;
    }
  }
}

// The canonical codes the test encoder writes decode to their symbols, and
// DecodeSymbol consumes exactly the code bits from a reader.
TEST(UnpackHuffman, CanonicalCodesRoundTrip) {
  std::mt19937 rng(99);
  for (int k = 0; k < 20; ++k) {
    std::vector<uint32_t> freq(299);
    for (auto& f : freq) f = (rng() % 5 == 0) ? 0 : (1u << (rng() % 18)) + 1;
    const std::vector<uint8_t> lengths = unpack_test::HuffmanLengths(freq);
    ASSERT_LE(KraftSum(lengths), 32768u);
    const std::vector<uint32_t> codes = CanonicalCodes(lengths);

    unpack_test::BitWriter w;
    std::vector<uint32_t> sent;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t s = rng() % 299;
      if (lengths[s] == 0) continue;
      w.Put(lengths[s], codes[s]);
      sent.push_back(s);
    }
    BitReader in;
    ASSERT_LT(w.bytes().size(), static_cast<size_t>(BitReader::kBufferSize));
    std::copy(w.bytes().begin(), w.bytes().end(), in.Buffer());
    HuffmanTable<299, 10> table;
    table.Build(lengths.data(), 299);
    for (uint32_t s : sent) ASSERT_EQ(table.DecodeSymbol(in), s);
    EXPECT_EQ(in.Position(), w.BitCount());
  }
}

}  // namespace
