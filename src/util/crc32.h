// CRC-32 with the reflected polynomial 0xEDB88320.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

// Continues a CRC over n more bytes. A whole-message CRC starts from
// 0xFFFFFFFF and is complemented at the end; header checks keep its low 16
// bits. The tables are built on the first call.
uint32_t Crc32(uint32_t previous, const void* data, size_t n);

// Builds the tables now (the error reporter's reset calls it, so that the
// first data block does not pay for it). Calling it again is harmless.
void InitCrc32Table();

}  // namespace util
