// The PPMd sub-allocator's layout arithmetic and the model's block header:
// the rules that a round trip through the shared model cannot pin.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/ppmd.h"

namespace {

using codec::kPpmdUnit;
using codec::kPpmdUnits;
using codec::PpmdAllocator;

uint32_t ListLength(const PpmdAllocator& a, uint32_t k) {
  uint32_t n = 0;
  for (uint32_t b = a.freeLists[k]; b != 0; b = a.Load32(b)) ++n;
  return n;
}

TEST(CodecPpmdAllocator, SizeClasses) {
  EXPECT_EQ(kPpmdUnits.unitsOfIndex[kPpmdUnits.indexOfUnits[5 - 1]], 6);
  EXPECT_EQ(kPpmdUnits.unitsOfIndex[kPpmdUnits.indexOfUnits[13 - 1]], 15);
  EXPECT_EQ(kPpmdUnits.indexOfUnits[128 - 1], 37);
  for (uint32_t n = 1; n <= 128; ++n) {
    const uint32_t k = kPpmdUnits.indexOfUnits[n - 1];
    EXPECT_GE(kPpmdUnits.unitsOfIndex[k], n);
    if (k > 0) {
      EXPECT_LT(kPpmdUnits.unitsOfIndex[k - 1], n);
    }
  }
}

TEST(CodecPpmdAllocator, OneMebibyteLayoutAndReserve) {
  PpmdAllocator a;
  ASSERT_TRUE(a.Reserve(1));
  a.ResetLayout();
  EXPECT_EQ(a.highUnit - a.lowUnit, 917448u);  // 76,454 units
  EXPECT_EQ(a.unitsBase, 131128u);
  EXPECT_EQ(a.highUnit, 1u << 20);
  EXPECT_EQ(a.areaEnd, (1u << 20) / 12 * 12);
  EXPECT_EQ(a.textTop, 0u);
  // The same size keeps the area; another one replaces it.
  uint8_t* const area = a.area;
  a.area[100] = 0x5A;
  ASSERT_TRUE(a.Reserve(1));
  EXPECT_EQ(a.area, area);
  EXPECT_EQ(a.area[100], 0x5A);
  ASSERT_TRUE(a.Reserve(2));
  EXPECT_EQ(a.areaSize, 2u << 20);
  a.FreeArea();
  EXPECT_EQ(a.areaSize, 0u);
  EXPECT_EQ(a.area, nullptr);
}

TEST(CodecPpmdAllocator, SplittingAndMerging) {
  PpmdAllocator a;
  ASSERT_TRUE(a.Reserve(1));
  a.ResetLayout();
  // A 128-unit block split down to 1 unit leaves 127: 124 units (class 36)
  // and 3 (class 2).
  const uint32_t big = a.TakeUnits(128);
  a.SplitFreeBlock(big, 37, 0);
  EXPECT_EQ(ListLength(a, 36), 1u);
  EXPECT_EQ(ListLength(a, 2), 1u);
  EXPECT_EQ(a.freeLists[36], big + 1 * kPpmdUnit);
  EXPECT_EQ(a.freeLists[2], big + 125 * kPpmdUnit);

  // Merging: two adjacent 128-unit blocks form 256 units, filed as two
  // 128-unit blocks; 1 + 2 + 2 adjacent units form 5, filed as 4 + 1; a
  // lone block stays as it was.
  a.ResetLayout();
  const uint32_t b1 = a.TakeUnits(128);
  const uint32_t b2 = a.TakeUnits(128);
  const uint32_t c1 = a.TakeUnits(1);
  const uint32_t c2 = a.TakeUnits(2);
  const uint32_t c3 = a.TakeUnits(2);
  const uint32_t used = a.TakeUnits(1);
  const uint32_t lone = a.TakeUnits(3);
  a.Store32(used, 0x12345678);  // a used block between them
  ASSERT_EQ(b2, b1 + 128 * kPpmdUnit);
  ASSERT_EQ(c3, c2 + 2 * kPpmdUnit);
  a.ReturnUnits(b2, 128);
  a.ReturnUnits(b1, 128);
  a.ReturnUnits(c1, 1);
  a.ReturnUnits(c2, 2);
  a.ReturnUnits(c3, 2);
  a.ReturnUnits(lone, 3);
  a.MergeFreeBlocks();
  EXPECT_EQ(ListLength(a, 37), 2u);
  EXPECT_EQ(ListLength(a, 3), 1u);  // the first 4 of the 5 units
  EXPECT_EQ(a.freeLists[3], c1);
  EXPECT_EQ(ListLength(a, 0), 1u);  // the last unit
  EXPECT_EQ(a.freeLists[0], c1 + 4 * kPpmdUnit);
  EXPECT_EQ(ListLength(a, 1), 0u);
  EXPECT_EQ(ListLength(a, 2), 1u);
  EXPECT_EQ(a.freeLists[2], lone);
  EXPECT_EQ(a.Load32(used), 0x12345678u);
}

TEST(CodecPpmdAllocator, SlowPathsSplitLargerBlocksThenGrowIntoTheText) {
  PpmdAllocator a;
  ASSERT_TRUE(a.Reserve(1));
  a.ResetLayout();
  // Use up the gap.
  while (a.highUnit - a.lowUnit >= 128 * kPpmdUnit) (void)a.TakeUnits(128);
  while (a.highUnit != a.lowUnit) (void)a.TakeContextUnit();
  const uint32_t spare = a.TakeUnitsSlow(0);  // first slow call merges (nothing to merge), then grows
  EXPECT_EQ(a.mergeCountdown, 254);
  EXPECT_EQ(spare, a.unitsBase);
  EXPECT_EQ(a.unitsBase, 131128u - kPpmdUnit);
  // A free 6-unit block serves a 2-unit request, its 4-unit rest is filed.
  const uint32_t six = a.TakeUnitsSlow(4);
  a.ReturnUnits(six, 6);
  EXPECT_EQ(a.TakeUnits(2), six);
  EXPECT_EQ(a.freeLists[3], six + 2 * kPpmdUnit);
  // The text part runs out: null.
  a.textTop = a.unitsBase - 12 * kPpmdUnit;
  EXPECT_EQ(a.TakeUnits(128), 0u);
}

// Bytes handed to StartBlock, counting what it took.
class Bytes final : public codec::PpmdInput {
 public:
  explicit Bytes(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  uint32_t NextByte() override { return taken < bytes.size() ? bytes[taken++] : 0; }
  std::vector<uint8_t> bytes;
  size_t taken = 0;
};

TEST(CodecPpmdModel, BlockHeaders) {
  struct Case {
    std::vector<uint8_t> header;
    bool started;
    uint32_t maxOrder, mib;
    int32_t escape;
    size_t taken;
  };
  const Case cases[] = {
      {{0xBF, 0}, true, 64, 1, 2, 6},      // order bits 31
      {{0xAF, 0}, true, 16, 1, 2, 6},      // order bits 15
      {{0xB0, 3}, true, 19, 4, 2, 6},      // order bits 16
      {{0xE5, 0, 9}, true, 6, 1, 9, 7},    // bit 6: a new escape symbol
      {{0xA0, 0}, false, 0, 0, 2, 6},      // order 1: no model
      {{0xE0, 0, 9}, false, 0, 0, 9, 7},   // order 1 consumes everything too
      {{0x80}, false, 0, 0, 2, 1},         // continuation without a model
      {{0xC0, 5}, false, 0, 0, 2, 1},      // the same, even with bit 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header[0]);
    codec::PpmdModel model;
    std::vector<uint8_t> input = c.header;
    input.insert(input.end(), {1, 2, 3, 4, 5, 6});
    Bytes in(input);
    int32_t escape = 2;
    EXPECT_EQ(model.StartBlock(in, escape), c.started);
    EXPECT_EQ(in.taken, c.taken);
    EXPECT_EQ(escape, c.escape);
    if (c.started) {
      EXPECT_EQ(model.maxOrder, c.maxOrder);
      EXPECT_EQ(model.alloc.areaSize, c.mib << 20);
    } else {
      EXPECT_EQ(model.alloc.areaSize, 0u);
    }
  }
}

TEST(CodecPpmdModel, OrderOneFreesTheModelAndContinuationsThenFail) {
  codec::PpmdModel model;
  int32_t escape = 2;
  Bytes start({0xA5, 0, 1, 2, 3, 4});
  ASSERT_TRUE(model.StartBlock(start, escape));
  Bytes same({0xA5, 0, 1, 2, 3, 4});
  uint8_t* area = model.alloc.area;
  ASSERT_TRUE(model.StartBlock(same, escape));
  EXPECT_EQ(model.alloc.area, area);  // the same size keeps the area
  Bytes more({0x80, 1, 2, 3, 4});
  EXPECT_TRUE(model.StartBlock(more, escape));
  Bytes one({0xA0, 0, 1, 2, 3, 4});
  EXPECT_FALSE(model.StartBlock(one, escape));
  EXPECT_EQ(model.alloc.areaSize, 0u);
  Bytes after({0x80, 1, 2, 3, 4});
  EXPECT_FALSE(model.StartBlock(after, escape));
  // Memory byte 255: 256 MiB.
  Bytes large({0xA5, 255, 1, 2, 3, 4});
  ASSERT_TRUE(model.StartBlock(large, escape));
  EXPECT_EQ(model.alloc.areaSize, 256u << 20);
  // DropModel leaves order 2 in 1 MiB.
  model.DropModel();
  EXPECT_EQ(model.alloc.areaSize, 1u << 20);
  EXPECT_EQ(model.maxOrder, 2u);
}

TEST(CodecPpmdModel, OneStateContextReadsItsStateAsTheTotal) {
  // LearnSymbol reads the total frequency of the current context also when
  // it holds one state in place: that word is the state's symbol plus 256
  // times its frequency, and the model's arithmetic depends on it.
  codec::PpmdModel model;
  ASSERT_TRUE(model.alloc.Reserve(1));
  model.StartModel(4);
  const uint32_t c = model.alloc.TakeContextUnit();
  model.alloc.Store16(c, 1);
  const uint32_t s = codec::PpmdModel::OneState(c);
  model.alloc.area[s] = 'q';
  model.SetFrequency(s, 3);
  EXPECT_EQ(model.TotalFrequency(c), 'q' + 256u * 3);
  EXPECT_EQ(model.Symbol(s), static_cast<uint32_t>('q'));
}

TEST(CodecPpmdModel, RestartTables) {
  codec::PpmdModel model;
  ASSERT_TRUE(model.alloc.Reserve(1));
  model.StartModel(6);
  EXPECT_EQ(model.runInit, -7);
  EXPECT_EQ(model.NumStates(model.currentContext), 256u);
  EXPECT_EQ(model.TotalFrequency(model.currentContext), 257u);
  EXPECT_EQ(model.binaryProbabilities[0][0], 0x4000 - 0x3CDD / 2);
  EXPECT_EQ(model.binaryProbabilities[127][15], 0x4000 - 0x6051 / 129);
  EXPECT_EQ(model.seeContexts[24][15].sum, (5 * 24 + 10) << 3);
  // seeRowOfCount: 0, 1, 2, then 3 once, 4 twice, 5 three times...
  const uint8_t rows[] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 6};
  for (uint32_t i = 0; i < sizeof(rows); ++i) EXPECT_EQ(model.seeRowOfCount[i], rows[i]);
  EXPECT_EQ(model.seeRowOfCount[255], 24);
  EXPECT_EQ(model.binaryColumnOfCount[1], 2);
  EXPECT_EQ(model.binaryColumnOfCount[10], 4);
  EXPECT_EQ(model.binaryColumnOfCount[11], 6);
  EXPECT_EQ(model.highBitTable[63], 0);
  EXPECT_EQ(model.highBitTable[64], 8);
}

}  // namespace
