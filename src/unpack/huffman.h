// HuffmanTable: the decoding table of one canonical code, built from one
// 4-bit code length per symbol (0: the symbol does not occur). Codes are
// assigned in order of length, then of symbol value.
//
// The limit search defines the result for every input, also for incomplete
// and over-subscribed length sets (which are never rejected):
//   v = the next 16 bits with the lowest bit cleared;
//   n = the smallest n in 1..14 with v < limit[n], else 15; consume n bits;
//   index = firstIndex[n] + ((v - limit[n-1]) >> (16 - n)), 0 when it is at
//   or beyond symbolCount; the symbol is the index-th in code order.
// A first-level table indexed by the top kFastBits bits gives the same answer
// without the search whenever those bits alone decide n (n <= kFastBits); the
// search runs only for the longer codes.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"

namespace unpack {

constexpr uint32_t kMaxCodeLength = 15;

// Every table gives a 26-bit payload per symbol instead of the bare symbol:
// the decoder's tables map a symbol to what its user needs next (a length
// base and its extra-bit count, a distance base...), so the hot loop does
// not look the symbol up again. Without a map the payload is the symbol.
// A map must give payload 0 for symbol 0: a table of zeros (what InitState
// leaves) decodes everything to values[0] = 0, which then means symbol 0 as
// the limit search over zeroed limits says.
constexpr uint32_t kMaxPayload = (1u << 26) - 1;

// One first-level entry, 32 bits:
//   bits 31..6  payload of the symbol (already through the index clamp)
//   bits  5..4  zero, so that the low 6 bits are the length as they stand
//               (a 64-bit shift by the whole entry shifts by the length)
//   bits  3..0  code length 1..kFastBits; 0 = longer code, use the limit search
// DecodeEntry returns the same layout for every input, its length never 0.
using FastEntry = uint32_t;
constexpr uint32_t kFastLengthMask = 0xF;
constexpr uint32_t kFastPayloadShift = 6;

// The parts of a table that do not depend on its alphabet size.
struct HuffmanCore {
  uint32_t symbolCount;
  uint32_t limit[16];       // left-justified 16-bit upper bounds, clamped to 0xFFFF
  uint32_t firstIndex[16];  // index in `values` of the first code of each length
};

// Builds core, values[0..count) (payloads in code order; payloadOf[s] or s
// when payloadOf is null) and the 2^fastBits first-level entries from count
// code lengths (only the low 4 bits of each are used).
void BuildTableParts(const uint8_t* lengths, uint32_t count, HuffmanCore& core, uint32_t* values,
                     FastEntry* fast, uint32_t fastBits, const uint32_t* payloadOf);

// The limit search for codes the first-level table does not decide: v is the
// peeked value with its lowest bit cleared, n starts at firstLength. Returns
// an entry as FastEntry lays it out.
inline uint32_t SearchEntry(const HuffmanCore& core, const uint32_t* values, uint32_t v, uint32_t firstLength) {
  uint32_t n = firstLength;
  while (n < kMaxCodeLength && v >= core.limit[n]) ++n;
  // v >= limit[n-1] here, so this does not wrap: the loop passed over n-1,
  // or the first-level table did (its entry is 0 only for v >= limit[kFastBits],
  // and in a zeroed table every limit is 0).
  uint32_t index = core.firstIndex[n] + ((v - core.limit[n - 1]) >> (16 - n));
  if (index >= core.symbolCount) index = 0;
  return (values[index] << kFastPayloadShift) | n;
}

template <uint32_t kMaxSymbols, uint32_t kFastBits>
struct HuffmanTable {
  static_assert(kFastBits >= 1 && kFastBits < kMaxCodeLength, "a first-level table covers short codes only");
  static constexpr uint32_t kSymbols = kMaxSymbols;
  static constexpr uint32_t kFirstLevelBits = kFastBits;

  HuffmanCore core;
  uint32_t values[kMaxSymbols];  // payloads by code length, then symbol; values[0]'s copy past the used ones
  FastEntry fast[1u << kFastBits];

  void Build(const uint8_t* lengths, uint32_t count, const uint32_t* payloadOf = nullptr) {
    BuildTableParts(lengths, count, core, values, fast, kFastBits, payloadOf);
  }

  // The entry (payload << 4 | code length) for the top 16 bits of `window`
  // (a BitReader window); bits below them do not matter.
  ZOV_ALWAYS_INLINE uint32_t DecodeEntry(uint64_t window) const {
    const FastEntry e = fast[window >> (64 - kFastBits)];
    if (__builtin_expect((e & kFastLengthMask) != 0, 1)) return e;
    return SearchEntry(core, values, static_cast<uint32_t>(window >> 48) & 0xFFFE, kFastBits + 1);
  }

  // Decodes the payload from the top 16 bits of `window`; sets `length` to
  // the bits the code takes.
  ZOV_ALWAYS_INLINE uint32_t DecodeWindow(uint64_t window, uint32_t& length) const {
    const uint32_t e = DecodeEntry(window);
    length = e & kFastLengthMask;
    return e >> kFastPayloadShift;
  }

  // Decodes one payload and consumes its code bits.
  uint32_t DecodeSymbol(BitReader& in) const {
    uint32_t length;
    const uint32_t s = DecodeWindow(in.Window(), length);
    in.Skip(length);
    return s;
  }
};

}  // namespace unpack
