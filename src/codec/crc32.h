// CRC-32 with the reflected polynomial 0xEDB88320.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Continues a CRC over n more bytes. A whole-message CRC starts from
// 0xFFFFFFFF and is complemented at the end; header checks keep its low 16
// bits. The tables are built on the first call.
// On x86-64 processors with the carry-less multiply, pieces of 64 bytes and
// more are folded with it, pieces of 256 and more two blocks at a time where
// it comes in 256 bits too (both checked at run time).
uint32_t Crc32(uint32_t previous, const void* data, size_t n);

// The same by table look-ups only, on every processor: the fallback of
// Crc32, callable on its own so the tests check both paths.
uint32_t Crc32Portable(uint32_t previous, const void* data, size_t n);

// Builds the tables now (the error reporter's reset calls it, so that the
// first data block does not pay for it). Calling it again is harmless.
void InitCrc32Table();

}  // namespace codec
