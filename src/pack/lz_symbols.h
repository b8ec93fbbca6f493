// What the parts of the LZ encoder share: the record of one coded symbol,
// where the four alphabets sit in one table block, the length and distance
// slots, and the Huffman code builder.
#pragma once

#include <cstdint>

#include "codec/lz_tables.h"

namespace pack::lz {

constexpr uint32_t kMainSymbols = codec::kMainSymbols;
constexpr uint32_t kTableLengths = codec::kTableLengths;
constexpr uint32_t kDistanceAt = kMainSymbols;
constexpr uint32_t kLowAt = kDistanceAt + codec::kDistanceSymbols;
constexpr uint32_t kRepeatAt = kLowAt + codec::kLowDistanceSymbols;
constexpr uint32_t kMaxCodeLength = 15;
constexpr uint32_t kMaxRecentLength = 257;  // repeat-length slots end at 255 + 2
constexpr uint32_t kMaxMatch = 260;          // 258 + two length bonuses

// One coded main symbol with what follows it.
struct Op {
  uint16_t symbol;
  uint8_t lengthSlot;   // recent: repeat-length slot; long: length slot
  uint8_t distanceSlot;
  uint16_t lengthExtra;
  int8_t low;           // long with slot > 9: low-distance symbol, -1 none (saved bits used)
  uint32_t distanceExtra;  // long: all extra bits; short: the extra bits; 257: the record's index
};

inline uint32_t HighBit(uint32_t v) { return 31u - static_cast<uint32_t>(__builtin_clz(v)); }

// Slot of a distance minus one.
inline uint32_t DistanceSlot(uint32_t v) {
  if (v < 4) return v;
  if (v < 131072) {
    const uint32_t h = HighBit(v);
    return 2 * h + ((v >> (h - 1)) & 1);
  }
  if (v < 1048576) return 34 + (v - 131072) / 65536;
  return 48 + (v - 1048576) / 262144;
}

// Slot of a length minus its base (3 for long matches, 2 for recent ones).
inline uint32_t LengthSlot(uint32_t v) {
  if (v < 8) return v;
  const uint32_t h = HighBit(v);
  return 4 * h - 4 + ((v >> (h - 2)) & 3);
}

// The length bonus of long matches at this distance.
inline uint32_t Bonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

// Huffman code lengths of at most kMaxCodeLength bits; unused symbols get 0,
// a lone symbol gets 1. When the tree grows too deep the frequencies are
// halved (keeping every used symbol at 1 or more) and the tree is rebuilt.
void HuffmanLengths(const uint32_t* freq, uint32_t count, uint8_t* lengths);

// Canonical codes: by length, then by symbol value.
void CanonicalCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes);

// The lengths of all four alphabets of a table block from their counts.
void TableBlockLengths(const uint32_t* freq, uint8_t* lengths);

}  // namespace pack::lz
