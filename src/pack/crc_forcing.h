// CRC forcing: choosing free bits of a byte string so that its CRC-32 comes
// out as wanted. The standard filter programs are recognised by length and
// CRC-32; the encoder's own programs are solved to those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack {

// Chooses the bits at `freeBits` (bit k is bit 7 - k % 8 of byte k / 8, the
// order the decoder reads code in) so that the CRC-32 of the whole of `code`
// is `target`. With `checkByte`, byte 0 is kept equal to the XOR of bytes
// 1..n-1 (the check byte of a program); no free bit may then lie in byte 0.
// CRC-32 is affine over GF(2), so this is a linear system; false when it has
// no solution with these bits (use more, or others). Four whole bytes always
// do without the check byte; with it, or with bits at other places, a few
// more may be needed.
[[nodiscard]] bool ForceCrc32(std::vector<uint8_t>& code, const std::vector<size_t>& freeBits, uint32_t target,
                              bool checkByte);

}  // namespace pack
