// HuffmanTable: the decoding table of one canonical code, built from one
// 4-bit code length per symbol (0: the symbol does not occur). Codes are
// assigned in order of length, then of symbol value.
//
// The limit search defines the result for every input, also for incomplete
// and over-subscribed length sets (which are never rejected):
//   v = the next 16 bits with the lowest bit cleared;
//   n = the smallest n in 1..14 with v < limit[n], else 15; consume n bits;
//   index = firstIndex[n] + ((v - limit[n-1]) >> (16 - n)), 0 when it is at
//   or beyond symbolCount; the symbol is symbols[index].
// A first-level table indexed by the top kFastBits bits gives the same answer
// without the search whenever those bits alone decide n (n <= kFastBits); the
// search runs only for the longer codes.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"

namespace unpack {

constexpr uint32_t kMaxCodeLength = 15;

// One first-level entry, 16 bits:
//   bits 15..4  symbol (already through the index clamp)
//   bits  3..0  code length 1..kFastBits; 0 = longer code, use the limit search
// A table of zeros (what InitState leaves) sends everything to the search,
// which then gives what the zeroed limits give.
using FastEntry = uint16_t;
constexpr uint32_t kFastLengthMask = 0xF;
constexpr uint32_t kFastSymbolShift = 4;

// The parts of a table that do not depend on its alphabet size.
struct HuffmanCore {
  uint32_t symbolCount;
  uint32_t limit[16];       // left-justified 16-bit upper bounds, clamped to 0xFFFF
  uint32_t firstIndex[16];  // index in `symbols` of the first code of each length
};

// Builds core, symbols[0..count) and the 2^fastBits first-level entries from
// count code lengths (only the low 4 bits of each are used).
void BuildTableParts(const uint8_t* lengths, uint32_t count, HuffmanCore& core, uint16_t* symbols,
                     FastEntry* fast, uint32_t fastBits);

// The limit search for codes the first-level table does not decide: v is the
// peeked value with its lowest bit cleared, n starts at firstLength.
inline uint32_t SearchSymbol(const HuffmanCore& core, const uint16_t* symbols, uint32_t v,
                             uint32_t firstLength, uint32_t& length) {
  uint32_t n = firstLength;
  while (n < kMaxCodeLength && v >= core.limit[n]) ++n;
  length = n;
  // v >= limit[n-1] here, so this does not wrap: the loop passed over n-1,
  // or the first-level table did (its entry is 0 only for v >= limit[kFastBits],
  // and in a zeroed table every limit is 0).
  uint32_t index = core.firstIndex[n] + ((v - core.limit[n - 1]) >> (16 - n));
  if (index >= core.symbolCount) index = 0;
  return symbols[index];
}

template <uint32_t kMaxSymbols, uint32_t kFastBits>
struct HuffmanTable {
  static_assert(kMaxSymbols <= (0xFFFFu >> kFastSymbolShift) + 1, "symbols fit a first-level entry");
  static_assert(kFastBits >= 1 && kFastBits < kMaxCodeLength, "a first-level table covers short codes only");
  static constexpr uint32_t kSymbols = kMaxSymbols;

  HuffmanCore core;
  uint16_t symbols[kMaxSymbols];  // by code length, then value; 0 past the used ones
  FastEntry fast[1u << kFastBits];

  void Build(const uint8_t* lengths, uint32_t count) {
    BuildTableParts(lengths, count, core, symbols, fast, kFastBits);
  }

  // Decodes from the top 16 bits of `window` (a BitReader window); sets
  // `length` to the bits the code takes.
  ZOV_ALWAYS_INLINE uint32_t DecodeWindow(uint64_t window, uint32_t& length) const {
    const uint32_t v = static_cast<uint32_t>(window >> 48) & 0xFFFE;
    const FastEntry e = fast[v >> (16 - kFastBits)];
    if ((e & kFastLengthMask) != 0) {
      length = e & kFastLengthMask;
      return e >> kFastSymbolShift;
    }
    return SearchSymbol(core, symbols, v, kFastBits + 1, length);
  }

  // Decodes one symbol and consumes its code bits.
  uint32_t DecodeSymbol(BitReader& in) const {
    uint32_t length;
    const uint32_t s = DecodeWindow(in.Window(), length);
    in.Skip(length);
    return s;
  }
};

}  // namespace unpack
