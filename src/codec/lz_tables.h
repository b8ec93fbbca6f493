// Constant tables of the 2.9 LZ format, computed at compile time: the
// alphabets, length and distance slots the compressor writes and the decoder
// reads.
#pragma once

#include <cstdint>

namespace codec {

constexpr uint32_t kWindowSize = 0x400000;  // 4 MiB; every window position is masked with kWindowMask
constexpr uint32_t kWindowMask = kWindowSize - 1;

// Alphabet sizes, and where each table's lengths sit in a table block.
constexpr uint32_t kMainSymbols = 299;
constexpr uint32_t kDistanceSymbols = 60;
constexpr uint32_t kLowDistanceSymbols = 17;
constexpr uint32_t kRepeatLengthSymbols = 28;
constexpr uint32_t kLengthCodeSymbols = 20;
constexpr uint32_t kTableLengths = kMainSymbols + kDistanceSymbols + kLowDistanceSymbols + kRepeatLengthSymbols;
static_assert(kTableLengths == 404, "a table block carries 404 code lengths");

// Main alphabet.
constexpr uint32_t kSymEndOfBlock = 256;
constexpr uint32_t kSymFilter = 257;
constexpr uint32_t kSymRepeatLast = 258;
constexpr uint32_t kSymOldDistance = 259;    // 259..262: recentDistances[s - 259]
constexpr uint32_t kSymShortDistance = 263;  // 263..270: length 2, short distance
constexpr uint32_t kSymMatch = 271;          // 271..298: length slot s - 271

// Length slots: slot i covers LengthBase[i] .. LengthBase[i] + 2^LengthBits[i] - 1
// (3 is added after 271..298, 2 after 259..262).
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kMaxLengthBits = 5;

// Symbols 263..270: distance = base + 1 + bits.
constexpr uint8_t kShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 slots with 0 extra bits, 2 each with 1..15 bits, 14 with
// 16 and 12 with 18; each base is the previous base plus 2^(previous bits).
struct DistanceSlots {
  uint32_t base[60];
  uint8_t bits[60];
};
constexpr DistanceSlots MakeDistanceSlots() {
  DistanceSlots t{};
  uint32_t slot = 0;
  auto add = [&](uint32_t count, uint8_t bits) {
    for (uint32_t k = 0; k < count; ++k, ++slot) {
      t.base[slot] = slot == 0 ? 0 : t.base[slot - 1] + (1u << t.bits[slot - 1]);
      t.bits[slot] = bits;
    }
  };
  add(4, 0);
  for (uint8_t b = 1; b <= 15; ++b) add(2, b);
  add(14, 16);
  add(12, 18);
  return t;
}
constexpr DistanceSlots kDistanceSlots = MakeDistanceSlots();
static_assert(kDistanceSlots.base[32] == 65536 && kDistanceSlots.base[33] == 98304, "15-bit slots");
static_assert(kDistanceSlots.base[48] == 1048576, "first 18-bit slot");
static_assert(kDistanceSlots.base[59] + (1u << kDistanceSlots.bits[59]) == kWindowSize,
              "the last slot ends at the window size");
// Slots above this one take their low 4 bits from the low-distance table.
constexpr uint32_t kLastDirectSlot = 9;
// The most extra bits read directly in one field: the high part of an 18-bit slot.
constexpr uint32_t kMaxDirectDistanceBits = 18 - 4;

}  // namespace codec
