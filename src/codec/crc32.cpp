#include "codec/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOV_CRC_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "codec/byte_order.h"

namespace codec {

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

uint32_t SlicingCrc(uint32_t crc, const uint8_t* p, size_t n) {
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

#ifdef ZOV_CRC_CLMUL
// Folding with the carry-less multiply. A 16-byte block loaded little-endian
// holds the message polynomial reflected: bit m is the coefficient of
// x^(127-m) within the block, so its low quadword H1 carries x^127..x^64 and
// its high quadword H0 x^63..x^0. The CRC is linear, so a block may be
// replaced by anything congruent modulo P at the same place; moving it D bits
// on (onto the block D bits later) means multiplying by x^D:
//   H1 x^(D+64) + H0 x^D  ==  H1 (x^(D+32) mod P) x^32 + H0 (x^(D-32) mod P) x^32.
// A constant c of degree <= 32 is kept reflected in 33 bits (bit i is the
// coefficient of x^(32-i)); the carry-less product of a quadword with it then
// lands in the 128-bit block frame multiplied by exactly that x^32, with
// degree below 128. What is left at the end is one block congruent to the
// whole message, whose CRC the table finishes.
constexpr uint64_t kPolynomial = 0x104C11DB7ull;  // x^32 + ... + 1, not reflected

constexpr uint64_t PowerModP(uint32_t exponent) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < exponent; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= kPolynomial;
  }
  return r;
}
constexpr uint64_t Reflect33(uint64_t c) {
  uint64_t r = 0;
  for (int i = 0; i <= 32; ++i)
    if (c & (1ull << (32 - i))) r |= 1ull << i;
  return r;
}
struct FoldConstants {
  uint64_t high;  // for the low quadword (H1): x^(D+32) mod P
  uint64_t low;   // for the high quadword (H0): x^(D-32) mod P
};
constexpr FoldConstants Fold(uint32_t distanceBits) {
  return {Reflect33(PowerModP(distanceBits + 32)), Reflect33(PowerModP(distanceBits - 32))};
}
constexpr FoldConstants kFold128 = Fold(128);
constexpr FoldConstants kFold256 = Fold(256);
constexpr FoldConstants kFold384 = Fold(384);
constexpr FoldConstants kFold512 = Fold(512);
constexpr FoldConstants kFold1024 = Fold(1024);

__attribute__((target("pclmul,sse2"))) inline __m128i FoldBlock(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}
__attribute__((target("pclmul,sse2"))) inline __m128i Constants(const FoldConstants& f) {
  return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

// Folds the rest of the message (p, n) into the four blocks x0..x3 that
// stand for the 64 bytes before it, and returns the CRC. Four blocks in
// flight hide the multiply's latency.
__attribute__((target("pclmul,sse2"))) uint32_t FoldRest(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                         const uint8_t* p, size_t n) {
  const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const __m128i k512 = Constants(kFold512);
  while (n >= 64) {
    x0 = _mm_xor_si128(FoldBlock(x0, k512), load(p));
    x1 = _mm_xor_si128(FoldBlock(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(FoldBlock(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(FoldBlock(x3, k512), load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = _mm_xor_si128(_mm_xor_si128(FoldBlock(x0, Constants(kFold384)), FoldBlock(x1, Constants(kFold256))),
                            _mm_xor_si128(FoldBlock(x2, Constants(kFold128)), x3));
  const __m128i k128 = Constants(kFold128);
  while (n >= 16) {
    x = _mm_xor_si128(FoldBlock(x, k128), load(p));
    p += 16;
    n -= 16;
  }
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return SlicingCrc(SlicingCrc(0, last, 16), p, n);
}

// n >= 64.
__attribute__((target("pclmul,sse2"))) uint32_t ClmulCrc(uint32_t crc, const uint8_t* p, size_t n) {
  const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return FoldRest(x0, load(p + 16), load(p + 32), load(p + 48), p + 64, n - 64);
}

// n >= 128. The same with two blocks per register (VPCLMULQDQ multiplies
// each 128-bit lane on its own): eight blocks in flight, 128 bytes a round;
// the first four are then folded onto the last four, which FoldRest takes.
#define ZOV_CRC_WIDE __attribute__((target("vpclmulqdq,avx2,pclmul")))
ZOV_CRC_WIDE inline __m256i Load256(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
ZOV_CRC_WIDE inline __m256i FoldPair(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
}
ZOV_CRC_WIDE inline __m256i PairConstants(const FoldConstants& f) {
  const auto low = static_cast<long long>(f.low), high = static_cast<long long>(f.high);
  return _mm256_set_epi64x(low, high, low, high);
}
ZOV_CRC_WIDE uint32_t WideClmulCrc(uint32_t crc, const uint8_t* p, size_t n) {
  __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
  __m256i y1 = Load256(p + 32);
  __m256i y2 = Load256(p + 64);
  __m256i y3 = Load256(p + 96);
  p += 128;
  n -= 128;
  const __m256i k1024 = PairConstants(kFold1024);
  while (n >= 128) {
    y0 = _mm256_xor_si256(FoldPair(y0, k1024), Load256(p));
    y1 = _mm256_xor_si256(FoldPair(y1, k1024), Load256(p + 32));
    y2 = _mm256_xor_si256(FoldPair(y2, k1024), Load256(p + 64));
    y3 = _mm256_xor_si256(FoldPair(y3, k1024), Load256(p + 96));
    p += 128;
    n -= 128;
  }
  const __m256i k512 = PairConstants(kFold512);
  y2 = _mm256_xor_si256(FoldPair(y0, k512), y2);
  y3 = _mm256_xor_si256(FoldPair(y1, k512), y3);
  const __m128i x0 = _mm256_castsi256_si128(y2);
  const __m128i x1 = _mm256_extracti128_si256(y2, 1);
  const __m128i x2 = _mm256_castsi256_si128(y3);
  const __m128i x3 = _mm256_extracti128_si256(y3, 1);
  // Clean upper halves before code without them (the decoder's SSE2)
  // runs on: else every such instruction may wait for them.
  _mm256_zeroupper();
  return FoldRest(x0, x1, x2, x3, p, n);
}

bool HaveClmul() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) != 0;
}
// The 256-bit multiply, with the system keeping the registers' upper halves.
bool HaveWideClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

void InitCrc32Table() {
  if (!tableReady) BuildTable();
}

uint32_t Crc32Portable(uint32_t previous, const void* data, size_t n) {
  if (!tableReady) BuildTable();
  return SlicingCrc(previous, static_cast<const uint8_t*>(data), n);
}

uint32_t Crc32(uint32_t previous, const void* data, size_t n) {
  if (!tableReady) BuildTable();
#ifdef ZOV_CRC_CLMUL
  static const bool clmul = HaveClmul();
  static const bool wide = clmul && HaveWideClmul();
  if (n >= 256 && wide) return WideClmulCrc(previous, static_cast<const uint8_t*>(data), n);
  if (n >= 64 && clmul) return ClmulCrc(previous, static_cast<const uint8_t*>(data), n);
#endif
  return SlicingCrc(previous, static_cast<const uint8_t*>(data), n);
}

}  // namespace codec
