#include "codec/sha1.h"

#include <cstring>

// The SHA extensions on x86-64 only: the 32-bit module derives a key once per
// archive, where 40 ms more do not show, and saves the 1.3 KB of code.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOV_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "codec/byte_order.h"
#include "codec/wipe.h"

namespace codec {

namespace {

bool forcePortable = false;

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The compression function over one 64-byte block. The schedule is kept as a
// circular window of 16 words: word t (t >= 16) replaces word t - 16 in slot
// t mod 16. With writeBack the window is stored over the block, least
// significant byte first, after the last step: slot j then holds schedule
// word 64 + j. That is the rewriting the keepInput false mode has to show.
void Transform(uint32_t state[5], uint8_t* block, bool writeBack) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = LoadBe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  auto schedule = [&w](int t) {
    const uint32_t x = Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = x;
    return x;
  };
  auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
    const uint32_t temp = Rol(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = temp;
  };
  for (int t = 0; t < 16; t++) step((b & c) | (~b & d), 0x5A827999, w[t]);
  for (int t = 16; t < 20; t++) step((b & c) | (~b & d), 0x5A827999, schedule(t));
  for (int t = 20; t < 40; t++) step(b ^ c ^ d, 0x6ED9EBA1, schedule(t));
  for (int t = 40; t < 60; t++) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, schedule(t));
  for (int t = 60; t < 80; t++) step(b ^ c ^ d, 0xCA62C1D6, schedule(t));
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (writeBack) {
    for (int i = 0; i < 16; i++) StoreLe32(block + 4 * i, w[i]);
  }
  WipeSecret(w, sizeof w);
}

#ifdef ZOV_SHA_NI
// The SHA extensions: four steps per sha1rnds4, the schedule in four
// registers of four words. They keep the schedule to themselves, so they
// serve only the transforms that need not write it back.
bool HaveShaNi() {
  // A plain flag rather than a function-local static: the module is built
  // without the thread-safe initialisation support.
  static int known = -1;
  if (known < 0) {
    unsigned eax, ebx, ecx, edx;
    const bool basic = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
    known = basic && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA) != 0 ? 1 : 0;
  }
  return known == 1;
}

// Steps 4g..4g+3 for g >= 3: `cur` holds schedule words 4g..4g+3; the same
// instruction pair prepares words 4g+4.. in `next` (sha1msg2) and 4g+12.. in
// `prev` (sha1msg1), with `after` taking the XOR between the two halves.
// `e` gets the next E (sha1nexte), `other` the state before these steps.
template <int F>
__attribute__((target("sha,sse4.1"))) inline void Group(__m128i& abcd, __m128i& e, __m128i& other, const __m128i& cur,
                                                        __m128i& next, __m128i& after, __m128i& prev) {
  e = _mm_sha1nexte_epu32(e, cur);
  other = abcd;
  next = _mm_sha1msg2_epu32(next, cur);
  abcd = _mm_sha1rnds4_epu32(abcd, e, F);
  prev = _mm_sha1msg1_epu32(prev, cur);
  after = _mm_xor_si128(after, cur);
}

__attribute__((target("sha,sse4.1"))) void TransformShaNi(uint32_t state[5], const uint8_t* block) {
  // Reverses all 16 bytes: big-endian words, word 0 in the top lane.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  const __m128i abcdSaved = abcd;
  const __m128i eSaved = e0;
  __m128i e1;
  __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), order);
  __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), order);
  __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)), order);
  __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)), order);

  // Steps 0..11: the schedule registers fill up.
  e0 = _mm_add_epi32(e0, m0);
  e1 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
  e1 = _mm_sha1nexte_epu32(e1, m1);
  e0 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
  m0 = _mm_sha1msg1_epu32(m0, m1);
  e0 = _mm_sha1nexte_epu32(e0, m2);
  e1 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
  m1 = _mm_sha1msg1_epu32(m1, m2);
  m0 = _mm_xor_si128(m0, m2);
  // Steps 12..79: group g uses register g mod 4; E alternates.
  Group<0>(abcd, e1, e0, m3, m0, m1, m2);  // g = 3
  Group<0>(abcd, e0, e1, m0, m1, m2, m3);
  Group<1>(abcd, e1, e0, m1, m2, m3, m0);
  Group<1>(abcd, e0, e1, m2, m3, m0, m1);
  Group<1>(abcd, e1, e0, m3, m0, m1, m2);
  Group<1>(abcd, e0, e1, m0, m1, m2, m3);
  Group<1>(abcd, e1, e0, m1, m2, m3, m0);  // g = 9
  Group<2>(abcd, e0, e1, m2, m3, m0, m1);
  Group<2>(abcd, e1, e0, m3, m0, m1, m2);
  Group<2>(abcd, e0, e1, m0, m1, m2, m3);
  Group<2>(abcd, e1, e0, m1, m2, m3, m0);
  Group<2>(abcd, e0, e1, m2, m3, m0, m1);  // g = 14
  Group<3>(abcd, e1, e0, m3, m0, m1, m2);
  Group<3>(abcd, e0, e1, m0, m1, m2, m3);
  Group<3>(abcd, e1, e0, m1, m2, m3, m0);
  Group<3>(abcd, e0, e1, m2, m3, m0, m1);
  Group<3>(abcd, e1, e0, m3, m0, m1, m2);  // g = 19: e0 holds the state before it
  e0 = _mm_sha1nexte_epu32(e0, eSaved);
  abcd = _mm_add_epi32(abcd, abcdSaved);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

// Hashes a block that nobody reads again unless writeBack asks for the
// schedule: the fast path where the processor has one.
void TransformBlock(uint32_t state[5], uint8_t* block, bool writeBack) {
#ifdef ZOV_SHA_NI
  if (!writeBack && !forcePortable && HaveShaNi()) {
    TransformShaNi(state, block);
    return;
  }
#endif
  Transform(state, block, writeBack);
}

}  // namespace

void Sha1ForcePortable(bool on) { forcePortable = on; }

void HashBegin(Sha1& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.state[4] = 0xC3D2E1F0;
  context.count[0] = 0;
  context.count[1] = 0;
}

void HashFeed(Sha1& context, uint8_t* data, size_t length, bool keepInput) {
  size_t index = (context.count[0] >> 3) & 63;
  const uint32_t bits = static_cast<uint32_t>(length << 3);
  context.count[0] += bits;
  if (context.count[0] < bits) context.count[1]++;
  context.count[1] += static_cast<uint32_t>(length >> 29);
  size_t i = 0;
  if (index + length >= 64) {
    i = 64 - index;
    std::memcpy(context.buffer + index, data, i);
    // The context's own buffer: rewriting it would change nothing that is
    // read again, as the next bytes are copied over it first, so it is never
    // written back.
    TransformBlock(context.state, context.buffer, false);
    for (; i + 63 < length; i += 64) TransformBlock(context.state, data + i, !keepInput);
    index = 0;
  }
  if (length > i) std::memcpy(context.buffer + index, data + i, length - i);
}

void HashFinish(Sha1& context, uint32_t digest[5], bool keepInput) {
  uint8_t finalCount[8];
  for (int i = 0; i < 8; i++) {
    finalCount[i] = static_cast<uint8_t>(context.count[i < 4 ? 1 : 0] >> ((3 - (i & 3)) * 8));
  }
  uint8_t pad = 0x80;
  HashFeed(context, &pad, 1, keepInput);
  while ((context.count[0] & 0x1F8) != 0x1C0) {
    pad = 0;
    HashFeed(context, &pad, 1, keepInput);
  }
  HashFeed(context, finalCount, 8, keepInput);
  for (int i = 0; i < 5; i++) digest[i] = context.state[i];
  WipeSecret(&context, sizeof context);
  WipeSecret(finalCount, sizeof finalCount);
}

void Sha1Digest(const void* data, size_t length, uint8_t digest[20]) {
  Sha1 context;
  HashBegin(context);
  // keepInput true never writes to the input.
  HashFeed(context, const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), length, true);
  uint32_t words[5];
  HashFinish(context, words, true);
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 4; j++) digest[4 * i + j] = static_cast<uint8_t>(words[i] >> (24 - 8 * j));
  }
}

}  // namespace codec
