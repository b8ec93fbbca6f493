#include "unpack/huffman.h"

#include <cassert>

#include "util/memory.h"

namespace unpack {

void BuildTableParts(const uint8_t* lengths, uint32_t count, HuffmanCore& core, uint32_t* values,
                     FastEntry* fast, uint32_t fastBits, const uint32_t* payloadOf) {
  uint32_t lengthCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) ++lengthCount[lengths[i] & 0xF];
  lengthCount[0] = 0;

  // Past the used codes the search's index gives values[index] of an unused
  // slot, which stands for symbol 0.
  const uint32_t payload0 = payloadOf != nullptr ? payloadOf[0] : 0;
  for (uint32_t i = 0; i < count; ++i) values[i] = payload0;

  core.limit[0] = 0;
  core.firstIndex[0] = 0;
  uint32_t upper = 0;
  for (uint32_t n = 1; n <= kMaxCodeLength; ++n) {
    // upper counts the codes of length <= n in units of 2^-n; left-justified
    // to 16 bits it is sum over j <= n of count[j] * 2^(16-j). Over-subscribed
    // sets go past 16 bits and clamp; the limits still never decrease. With
    // c lengths, upper << (15 - n) stays below c * 2^16, far from overflow.
    upper = 2 * (upper + lengthCount[n]);
    uint32_t m = upper << (15 - n);
    if (m > 0xFFFF) m = 0xFFFF;
    core.limit[n] = m;
    core.firstIndex[n] = core.firstIndex[n - 1] + lengthCount[n - 1];
  }

  uint32_t next[16];
  for (uint32_t n = 0; n < 16; ++n) next[n] = core.firstIndex[n];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = lengths[i] & 0xF;
    if (n == 0) continue;
    const uint32_t payload = payloadOf != nullptr ? payloadOf[i] : i;
    assert(payload <= kMaxPayload);
    values[next[n]++] = payload;
  }
  core.symbolCount = count;

  // First-level entries. A limit of 0xFFFF (clamped) admits every v, since v
  // has its lowest bit cleared; as 0x10000 it shifts like the others. Every
  // limit[n-1] is a multiple of 2^(17-n), so the codes of each short length
  // fill whole runs of 2^(fastBits-n) entries from limit[n-1] on, one run per
  // code in code order, up to limit[n]; no run reaches past the length's
  // codes, as limit[n] - limit[n-1] is at most count[n] * 2^(16-n).
  const uint32_t shift = 16 - fastBits;
  uint32_t entry = 0;
  for (uint32_t n = 1; n <= fastBits; ++n) {
    const uint32_t hi = core.limit[n] == 0xFFFF ? 0x10000 : core.limit[n];
    const uint32_t run = 1u << (fastBits - n);
    const uint32_t* value = values + core.firstIndex[n];
    for (; entry < (hi >> shift); entry += run) {
      const FastEntry e = (*value++ << kFastPayloadShift) | n;
      for (uint32_t k = 0; k < run; ++k) fast[entry + k] = e;
    }
  }
  for (; entry < (1u << fastBits); ++entry) fast[entry] = 0;
}

}  // namespace unpack
