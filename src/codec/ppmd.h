// The PPMd variant H context model with its sub-allocator and the tables of
// its carry-less range coder, shared by the decoder (PPMd blocks of the LZ
// stream) and the encoder of zov a, so that the two cannot drift apart.
//
// References inside the model's area are 32-bit offsets from its start; 0
// is null. The text part (the history of coded symbols) lies below the unit
// part, so a successor at or below textTop is a raw text position and one
// above it is a context.
//
// Records, little-endian and unaligned:
//   state (6 bytes):    symbol u8, frequency u8, successor u32
//   context (12 bytes): state count u16, then for two or more states the
//                       total frequency u16 and the state array u32, for one
//                       state that state in place (bytes 2..7), then the
//                       suffix u32.
// A one-state context read as if it had a total frequency yields the in-place
// symbol plus 256 times its frequency; LearnSymbol relies on exactly that.
//
// The coding steps come in halves: the model finds the interval of a symbol
// (lowCount, highCount, scale) and updates itself; the range decoder or
// encoder only narrows its range by that interval.
#pragma once

#include <cstdint>
#include <cstring>

namespace codec {

constexpr uint32_t kPpmdUnit = 12;
constexpr uint32_t kPpmdClasses = 38;
constexpr uint32_t kPpmdMaxUnits = 128;
constexpr uint32_t kPpmdMaxFrequency = 124;
constexpr uint32_t kPpmdBinaryScale = 0x4000;
constexpr uint32_t kPpmdMaxStack = 64;
constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;

struct PpmdUnitTables {
  uint8_t unitsOfIndex[kPpmdClasses];
  uint8_t indexOfUnits[kPpmdMaxUnits];
};
// 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, then 28 .. 128 in steps of 4.
constexpr PpmdUnitTables MakePpmdUnitTables() {
  PpmdUnitTables t{};
  uint32_t units = 0;
  for (uint32_t i = 0; i < kPpmdClasses; ++i) {
    units += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    t.unitsOfIndex[i] = static_cast<uint8_t>(units);
  }
  for (uint32_t n = 1, k = 0; n <= kPpmdMaxUnits; ++n) {
    if (t.unitsOfIndex[k] < n) ++k;
    t.indexOfUnits[n - 1] = static_cast<uint8_t>(k);
  }
  return t;
}
inline constexpr PpmdUnitTables kPpmdUnits = MakePpmdUnitTables();
static_assert(kPpmdUnits.unitsOfIndex[kPpmdClasses - 1] == kPpmdMaxUnits, "the last class holds 128 units");

// The model's memory: one area of the stated size, a text part at its start
// and 12-byte units above it, handed out by size class with free lists.
class PpmdAllocator {
 public:
  PpmdAllocator() = default;
  ~PpmdAllocator() { FreeArea(); }
  PpmdAllocator(const PpmdAllocator&) = delete;
  PpmdAllocator& operator=(const PpmdAllocator&) = delete;

  // Holds an area of `mib` MiB; keeps one of that size. False when the heap
  // cannot give it (the caller raises the memory error).
  [[nodiscard]] bool Reserve(uint32_t mib);
  void FreeArea();
  // Empty lists, empty text part, the unit part as one free gap.
  void ResetLayout();

  uint32_t TakeContextUnit() {
    if (highUnit != lowUnit) return highUnit -= kPpmdUnit;
    if (freeLists[0] != 0) return Pop(0);
    return TakeUnitsSlow(0);
  }
  // n = 1..128 units; 0 when nothing can serve.
  uint32_t TakeUnits(uint32_t n) {
    const uint32_t k = kPpmdUnits.indexOfUnits[n - 1];
    if (freeLists[k] != 0) return Pop(k);
    const uint32_t bytes = kPpmdUnit * kPpmdUnits.unitsOfIndex[k];
    if (highUnit - lowUnit >= bytes) {
      const uint32_t block = lowUnit;
      lowUnit += bytes;
      return block;
    }
    return TakeUnitsSlow(k);
  }
  uint32_t TakeUnitsSlow(uint32_t k);
  // A block of oldN units made room for oldN + 1; 0 when none is left.
  uint32_t GrowBlock(uint32_t block, uint32_t oldN);
  uint32_t ShrinkBlock(uint32_t block, uint32_t oldN, uint32_t newN);
  void ReturnUnits(uint32_t block, uint32_t n) { Push(block, kPpmdUnits.indexOfUnits[n - 1]); }
  void SplitFreeBlock(uint32_t block, uint32_t oldClass, uint32_t newClass);
  void MergeFreeBlocks();

  uint32_t Load32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, area + at, 4);
    return v;
  }
  void Store32(uint32_t at, uint32_t v) { std::memcpy(area + at, &v, 4); }
  uint32_t Load16(uint32_t at) const {
    uint16_t v;
    std::memcpy(&v, area + at, 2);
    return v;
  }
  void Store16(uint32_t at, uint32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(area + at, &w, 2);
  }

  uint32_t areaSize = 0;  // bytes; 0: no area
  uint8_t* area = nullptr;
  uint8_t mergeCountdown = 0;
  uint32_t lowUnit = 0;
  uint32_t highUnit = 0;
  uint32_t freeLists[kPpmdClasses] = {};
  uint32_t textTop = 0;
  uint32_t unitsBase = 0;
  uint32_t areaEnd = 0;  // the last unit that may hold a context

 private:
  void Push(uint32_t block, uint32_t k) {
    Store32(block, freeLists[k]);
    freeLists[k] = block;
  }
  uint32_t Pop(uint32_t k) {
    const uint32_t block = freeLists[k];
    freeLists[k] = Load32(block);
    return block;
  }
};

struct SeeContext {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;
  // sum >> shift, taken out of the sum; at least 1.
  uint32_t TakeMean() {
    const uint32_t mean = static_cast<uint32_t>(sum) >> shift;
    sum = static_cast<uint16_t>(sum - mean);
    return mean + (mean == 0);
  }
  void Hit() {
    if (shift < 7 && --count == 0) {
      sum = static_cast<uint16_t>(sum + sum);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

// The byte source of the range decoder.
class PpmdInput {
 public:
  virtual uint32_t NextByte() = 0;

 protected:
  ~PpmdInput() = default;
};

class PpmdModel {
 public:
  PpmdModel() = default;
  PpmdModel(const PpmdModel&) = delete;
  PpmdModel& operator=(const PpmdModel&) = delete;

  // ---- decoding --------------------------------------------------------------------
  // Reads a block header (flags, memory and escape bytes as flagged) and
  // starts the range decoder. True when decoding can go on.
  [[nodiscard]] bool StartBlock(PpmdInput& input, int32_t& escapeSymbol);
  // The next byte, or -1 for damaged data or an escape past the root.
  int DecodeByte();
  // After a failure: a small model (order 2, 1 MiB) for later blocks.
  void DropModel();

  // ---- shared by the decoder and the encoder ---------------------------------------------
  // A fresh model of `order` (2..64) in the reserved area.
  void StartModel(uint32_t order);
  void RestartModel();

  // Record access.
  uint32_t NumStates(uint32_t c) const { return alloc.Load16(c); }
  uint32_t TotalFrequency(uint32_t c) const { return alloc.Load16(c + 2); }
  void SetTotalFrequency(uint32_t c, uint32_t v) { alloc.Store16(c + 2, v); }
  uint32_t StatesOf(uint32_t c) const { return alloc.Load32(c + 4); }
  uint32_t SuffixOf(uint32_t c) const { return alloc.Load32(c + 8); }
  static uint32_t OneState(uint32_t c) { return c + 2; }
  uint32_t Symbol(uint32_t s) const { return alloc.area[s]; }
  uint32_t Frequency(uint32_t s) const { return alloc.area[s + 1]; }
  void SetFrequency(uint32_t s, uint32_t f) { alloc.area[s + 1] = static_cast<uint8_t>(f); }
  uint32_t SuccessorOf(uint32_t s) const { return alloc.Load32(s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) { alloc.Store32(s + 2, v); }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[6];
    std::memcpy(t, alloc.area + a, 6);
    std::memcpy(alloc.area + a, alloc.area + b, 6);
    std::memcpy(alloc.area + b, t, 6);
  }
  // A context reference the model may follow: inside the unit part.
  bool ContextInArea(uint32_t c) const { return c > alloc.textTop && c <= alloc.areaEnd; }
  bool StatesInArea(uint32_t states, uint32_t n) const {
    return states > alloc.textTop && states <= alloc.areaEnd && n <= 256 &&
           states + 6 * n <= alloc.areaEnd + kPpmdUnit;
  }
  // The state of symbol `sym` in context c, 0 when it has none.
  uint32_t FindState(uint32_t c, uint32_t sym) const;

  // The halves of the coding steps (see the file comment).
  uint16_t& BinaryProbability(uint32_t c, uint32_t s);
  void BinaryHit(uint32_t s, uint16_t& p);
  void BinaryMiss(uint32_t s, uint16_t& p);
  void HitFirst(uint32_t c, uint32_t s, uint32_t hi);
  void HitLater(uint32_t c, uint32_t s);
  void EscapeFromContext(uint32_t c, uint32_t hi);
  // The SEE record for an escaped-to context of n states of which d are
  // still possible; sets scale.
  SeeContext* SeeFor(uint32_t c, uint32_t n, uint32_t d);
  void HitAfterEscape(uint32_t c, SeeContext* see, uint32_t s);
  void MissAfterEscape(uint32_t n, SeeContext* see, const uint32_t* collected, uint32_t d);
  // After the symbol of lastState: moves to its successor or learns it.
  void FinishSymbol();
  void LearnSymbol();
  uint32_t BuildSuccessors(bool skip, uint32_t q);
  void HalveFrequencies(uint32_t c);

  SeeContext seeContexts[25][16] = {};
  SeeContext fallbackSee = {};
  uint32_t currentContext = 0;
  uint32_t topContext = 0;
  uint32_t lastState = 0;
  uint32_t maskedCount = 0;
  uint32_t escapeInit = 0;
  int32_t orderDrop = 0;
  uint32_t maxOrder = 0;
  int32_t runCount = 0;
  int32_t runInit = 0;
  uint8_t symbolMask[256] = {};
  uint8_t seeRowOfCount[256] = {};
  uint8_t binaryColumnOfCount[256] = {};
  uint8_t highBitTable[256] = {};
  uint8_t maskStamp = 0;
  uint8_t lastHit = 0;
  uint8_t highBitFlag = 0;
  uint16_t binaryProbabilities[128][64] = {};

  // The interval of the coded symbol.
  uint32_t lowCount = 0;
  uint32_t highCount = 0;
  uint32_t scale = 0;

  // The range decoder.
  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;
  PpmdInput* input = nullptr;

  PpmdAllocator alloc;

 private:
  // The next context is usually the found state's successor: its first
  // read is the decoder's main cache miss, started here while the model
  // updates. (A raw or stale successor only prefetches a useless line.)
  void PrefetchSuccessor(uint32_t s) const { __builtin_prefetch(alloc.area + SuccessorOf(s)); }
  bool DecodeInContext(uint32_t c);
  void DecodeInBinary(uint32_t c);
  bool DecodeAfterEscape(uint32_t c);
  void Consume() {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= kRangeTop) {
        if (range >= kRangeBottom) return;
        range = (0u - low) & (kRangeBottom - 1);
      }
      code = (code << 8) | input->NextByte();
      range <<= 8;
      low <<= 8;
    }
  }
};

}  // namespace codec
