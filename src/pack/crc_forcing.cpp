/*
 * Sets the free bits of a byte string so that its CRC-32 equals a target. It clears those bits,
 * measures how flipping each one changes the CRC, and reduces these changes over GF(2) by Gaussian
 * elimination. It then sets the bits whose combination cancels target XOR base. The optional check
 * byte is recomputed after every change.
 */
#include "pack/crc_forcing.h"

#include <cassert>

#include "codec/crc32.h"

namespace pack {

namespace {

uint32_t WholeCrc(const std::vector<uint8_t>& bytes) {
  return codec::Crc32(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

}  // namespace

bool ForceCrc32(std::vector<uint8_t>& code, const std::vector<size_t>& freeBits, uint32_t target, bool checkByte) {
  assert(freeBits.size() <= 64);
  // Bits count from the top of their byte: k = 10 gives mask 0x20 in byte 1.
  const auto bitMask = [](size_t k) { return static_cast<uint8_t>(0x80 >> (k % 8)); };
  const auto fixCheck = [checkByte](std::vector<uint8_t>& c) {
    if (!checkByte || c.empty()) return;
    uint8_t x = 0;
    for (size_t i = 1; i < c.size(); i++) x ^= c[i];
    c[0] = x;
  };
  for (size_t k : freeBits) {
    assert(k / 8 < code.size() && !(checkByte && k < 8));
    // With every free bit cleared, the base CRC is the all-zero choice, so a bit set in `chosen`
    // means "set this bit".
    code[k / 8] &= static_cast<uint8_t>(~bitMask(k));
  }
  fixCheck(code);
  const uint32_t base = WholeCrc(code);
  // Column j: how flipping free bit j (and with it the check byte) changes
  // the CRC. Gaussian elimination: pivot[t] is a combination of columns
  // (the set in `columns`) whose highest set bit is t.
  struct Row {
    uint32_t vector = 0;
    uint64_t columns = 0;
  };
  Row pivot[32];
  for (size_t j = 0; j < freeBits.size(); j++) {
    std::vector<uint8_t> flipped = code;
    flipped[freeBits[j] / 8] ^= bitMask(freeBits[j]);
    fixCheck(flipped);
    Row r{WholeCrc(flipped) ^ base, uint64_t{1} << j};
    // A column that reduces to zero depends on earlier columns and is dropped.
    for (int t = 31; t >= 0 && r.vector != 0; t--) {
      if (!((r.vector >> t) & 1)) continue;
      if (pivot[t].vector == 0) {
        pivot[t] = r;
        break;
      }
      r.vector ^= pivot[t].vector;
      r.columns ^= pivot[t].columns;
    }
  }
  uint32_t want = target ^ base;
  uint64_t chosen = 0;
  for (int t = 31; t >= 0; t--) {
    if (!((want >> t) & 1) || pivot[t].vector == 0) continue;
    want ^= pivot[t].vector;
    chosen ^= pivot[t].columns;
  }
  // Bits left over mean the target lies outside the span of the columns.
  if (want != 0) return false;
  for (size_t j = 0; j < freeBits.size(); j++)
    if ((chosen >> j) & 1) code[freeBits[j] / 8] |= bitMask(freeBits[j]);
  fixCheck(code);
  return WholeCrc(code) == target;
}

}  // namespace pack
