#include "util/crc32.h"

namespace util {

namespace {

// Slicing by 8: table[0] is the classic byte table of the reflected
// polynomial; table[k][b] is the CRC of byte b followed by k zero bytes, so
// eight input bytes are folded with eight look-ups at once. Built at run time
// (8 KiB of zero-initialised storage rather than 8 KiB in the file).
uint32_t table[8][256];
bool tableReady = false;

void BuildTable() {
  for (uint32_t b = 0; b < 256; b++) {
    uint32_t c = b;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; b++)
    for (int k = 1; k < 8; k++) table[k][b] = (table[k - 1][b] >> 8) ^ table[0][table[k - 1][b] & 0xFF];
  tableReady = true;
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void InitCrc32Table() {
  if (!tableReady) BuildTable();
}

uint32_t Crc32(uint32_t previous, const void* data, size_t n) {
  if (!tableReady) BuildTable();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = previous;
  while (n >= 8) {
    uint32_t lo = crc ^ LoadLe32(p);
    uint32_t hi = LoadLe32(p + 4);
    crc = table[7][lo & 0xFF] ^ table[6][(lo >> 8) & 0xFF] ^ table[5][(lo >> 16) & 0xFF] ^
          table[4][lo >> 24] ^ table[3][hi & 0xFF] ^ table[2][(hi >> 8) & 0xFF] ^
          table[1][(hi >> 16) & 0xFF] ^ table[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    crc = (crc >> 8) ^ table[0][(crc ^ *p++) & 0xFF];
    n--;
  }
  return crc;
}

}  // namespace util
