#include "codec/aes.h"

#include <cstring>

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#define ZOV_AES_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "codec/byte_order.h"
#include "codec/sha1.h"
#include "codec/wipe.h"
#include "util/types.h"
#include "util/unicode.h"

namespace codec {

namespace aes_internal {

namespace {

Tables tables;
bool tablesReady = false;

// n = 0..31; the mask keeps the right shift below 32 for n = 0.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

}  // namespace

uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if ((b & 1) != 0) product ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
    b >>= 1;
  }
  return product;
}

namespace {

// Built from GF(2^8) arithmetic (polynomial 0x11B, generator 3) rather than
// stored: zero-initialised memory instead of kilobytes of file. Small code
// over speed: this runs once. The encryption tables are the tool's and are
// built by BuildEncryptTables (aes_encrypt.cpp).
void BuildTables() {
  uint8_t exp[256];
  uint8_t log[256];
  uint8_t x = 1;
  for (int i = 0; i < 255; i++) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ GfMul(x, 2));  // x * 3
  }
  for (int i = 0; i < 256; i++) {
    const uint8_t inverse = i == 0 ? 0 : exp[(255 - log[i]) % 255];
    uint8_t s = inverse;
    for (int k = 1; k <= 4; k++) s ^= static_cast<uint8_t>((inverse << k) | (inverse >> (8 - k)));
    s ^= 0x63;
    tables.sbox[i] = s;
    tables.inverseSbox[s] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 256; i++) {
    // Column words hold row 0 in their low byte. A byte in row 0 adds
    // (14, 9, 13, 11)·InvS[x] to its column in InvMixColumns; the other rows
    // are the same rotated.
    const uint8_t v = tables.inverseSbox[i];
    const uint32_t d = static_cast<uint32_t>(GfMul(v, 14)) | (static_cast<uint32_t>(GfMul(v, 9)) << 8) |
                       (static_cast<uint32_t>(GfMul(v, 13)) << 16) | (static_cast<uint32_t>(GfMul(v, 11)) << 24);
    for (int r = 0; r < 4; r++) tables.decrypt[r][i] = Rotl(d, 8 * r);
  }
  uint8_t rcon = 1;
  for (int i = 0; i < 10; i++) {
    tables.rcon[i] = rcon;
    rcon = GfMul(rcon, 2);
  }
  tablesReady = true;
}

}  // namespace

const Tables& GetTables() {
  if (!tablesReady) BuildTables();
  return tables;
}

void ExpandKey(const uint8_t key[16], uint32_t w[44]) {
  const Tables& t = GetTables();
  for (int i = 0; i < 4; i++) w[i] = LoadLe32(key + 4 * i);
  for (int i = 4; i < 44; i++) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      // RotWord moves row 1 to row 0: a right rotation of the column word.
      temp = (temp >> 8) | (temp << 24);
      temp = static_cast<uint32_t>(t.sbox[temp & 0xFF]) | (static_cast<uint32_t>(t.sbox[(temp >> 8) & 0xFF]) << 8) |
             (static_cast<uint32_t>(t.sbox[(temp >> 16) & 0xFF]) << 16) |
             (static_cast<uint32_t>(t.sbox[temp >> 24]) << 24);
      temp ^= t.rcon[i / 4 - 1];
    }
    w[i] = w[i - 4] ^ temp;
  }
}

#ifdef ZOV_AES_NI
bool HaveAesNi() {
  // A plain flag rather than a function-local static: the module is built
  // without the thread-safe initialisation support.
  static int known = -1;
  if (known < 0) {
    unsigned eax, ebx, ecx, edx;
    known = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_AES) != 0 && (edx & bit_SSE2) != 0 ? 1 : 0;
  }
  return known == 1;
}
#else
bool HaveAesNi() { return false; }
#endif

}  // namespace aes_internal

namespace {

using aes_internal::GetTables;
using aes_internal::Tables;

// ---- key derivation and cache ------------------------------------------------

struct CacheSlot {
  uint8_t key[16];
  uint8_t iv[16];
  char password[kKeyPasswordSize];
  bool saltPresent;
  uint8_t salt[kSaltBytes];
  bool keepInput;
};

// All zero at the start: an empty slot never matches, as empty passwords
// never reach the cache.
CacheSlot cache[4];
uint32_t cacheNext = 0;

bool SlotMatches(const CacheSlot& slot, const char* password, const uint8_t* salt, bool keepInput) {
  if (std::strcmp(slot.password, password) != 0) return false;
  if (slot.saltPresent != (salt != nullptr) || slot.keepInput != keepInput) return false;
  return salt == nullptr || std::memcmp(slot.salt, salt, kSaltBytes) == 0;
}

constexpr size_t kMaxUnits = kKeyPasswordSize - 1;  // the terminator excluded below

}  // namespace

void DeriveKeyUncached(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16], uint8_t iv[16]) {
  // The password as UTF-16: room for 127 units with the terminator, so at
  // most 126 characters take part.
  util::WChar wide[kKeyPasswordSize];
  if (!util::ToWide(password, wide, kKeyPasswordSize)) {
    // Not convertible in the ANSI code page (a broken multi-byte sequence):
    // each byte as one unit, so that such a password still keys differently
    // from an empty one.
    size_t i = 0;
    for (; password[i] != 0 && i < kKeyPasswordSize - 1; i++) wide[i] = static_cast<uint8_t>(password[i]);
    wide[i] = 0;
  }
  wide[kKeyPasswordSize - 1] = 0;

  // The raw input: each unit low byte first, then the salt.
  uint8_t raw[2 * kMaxUnits + kSaltBytes];
  size_t length = 0;
  for (size_t i = 0; wide[i] != 0; i++) {
    raw[length++] = static_cast<uint8_t>(wide[i]);
    raw[length++] = static_cast<uint8_t>(wide[i] >> 8);
  }
  if (salt != nullptr) {
    std::memcpy(raw + length, salt, kSaltBytes);
    length += kSaltBytes;
  }

  // With keepInput false SHA-1 may rewrite whole blocks of `raw`, and the
  // passes after that hash the rewritten bytes: `raw` is never restored.
  Sha1 s;
  HashBegin(s);
  for (uint32_t i = 0; i < kDerivationPasses; i++) {
    HashFeed(s, raw, length, keepInput);
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
    HashFeed(s, counter, 3, keepInput);
    if (i % kIvStep == 0) {
      Sha1 copy = s;
      uint32_t digest[5];
      HashFinish(copy, digest, keepInput);
      iv[i / kIvStep] = static_cast<uint8_t>(digest[4]);
      WipeSecret(digest, sizeof digest);
    }
  }
  uint32_t digest[5];
  HashFinish(s, digest, keepInput);
  for (int k = 0; k < 4; k++) {
    for (int j = 0; j < 4; j++) key[4 * k + j] = static_cast<uint8_t>(digest[k] >> (8 * j));
  }
  WipeSecret(digest, sizeof digest);
  WipeSecret(raw, sizeof raw);
  WipeSecret(wide, sizeof wide);
}

void DeriveKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16], uint8_t iv[16]) {
  for (const CacheSlot& slot : cache) {
    if (SlotMatches(slot, password, salt, keepInput)) {
      std::memcpy(key, slot.key, 16);
      std::memcpy(iv, slot.iv, 16);
      return;
    }
  }
  DeriveKeyUncached(password, salt, keepInput, key, iv);
  CacheSlot& slot = cache[cacheNext];
  WipeSecret(&slot, sizeof slot);
  size_t n = std::strlen(password);
  if (n > kKeyPasswordSize - 1) n = kKeyPasswordSize - 1;
  std::memcpy(slot.password, password, n);
  slot.saltPresent = salt != nullptr;
  if (salt != nullptr) std::memcpy(slot.salt, salt, kSaltBytes);
  slot.keepInput = keepInput;
  std::memcpy(slot.key, key, 16);
  std::memcpy(slot.iv, iv, 16);
  cacheNext = (cacheNext + 1) % 4;
}

void ResetKeyCache() {
  WipeSecret(cache, sizeof cache);
  cacheNext = 0;
}

uint32_t KeyCacheNextSlot() { return cacheNext; }

bool KeyCacheSlotHolds(uint32_t slot, const char* password, const uint8_t* salt, bool keepInput) {
  return slot < 4 && SlotMatches(cache[slot], password, salt, keepInput);
}

// ---- decryption ------------------------------------------------------------------

namespace {

void DecryptBlocksPortable(const uint8_t* roundKeys, uint8_t* vector, uint8_t* data, size_t blocks) {
  const Tables& t = GetTables();
  const uint32_t(&d)[4][256] = t.decrypt;
  const uint8_t* is = t.inverseSbox;
  for (size_t b = 0; b < blocks; b++, data += 16) {
    uint8_t cipher[16];
    std::memcpy(cipher, data, 16);
    const uint8_t* rk = roundKeys;
    uint32_t s0 = LoadLe32(data) ^ LoadLe32(rk);
    uint32_t s1 = LoadLe32(data + 4) ^ LoadLe32(rk + 4);
    uint32_t s2 = LoadLe32(data + 8) ^ LoadLe32(rk + 8);
    uint32_t s3 = LoadLe32(data + 12) ^ LoadLe32(rk + 12);
    // InvShiftRows moves row r of column c to column c + r: the byte of row
    // r in output column c comes from input column c - r.
    for (int round = 1; round < 10; round++) {
      rk += 16;
      const uint32_t t0 = d[0][s0 & 0xFF] ^ d[1][(s3 >> 8) & 0xFF] ^ d[2][(s2 >> 16) & 0xFF] ^ d[3][s1 >> 24];
      const uint32_t t1 = d[0][s1 & 0xFF] ^ d[1][(s0 >> 8) & 0xFF] ^ d[2][(s3 >> 16) & 0xFF] ^ d[3][s2 >> 24];
      const uint32_t t2 = d[0][s2 & 0xFF] ^ d[1][(s1 >> 8) & 0xFF] ^ d[2][(s0 >> 16) & 0xFF] ^ d[3][s3 >> 24];
      const uint32_t t3 = d[0][s3 & 0xFF] ^ d[1][(s2 >> 8) & 0xFF] ^ d[2][(s1 >> 16) & 0xFF] ^ d[3][s0 >> 24];
      s0 = t0 ^ LoadLe32(rk);
      s1 = t1 ^ LoadLe32(rk + 4);
      s2 = t2 ^ LoadLe32(rk + 8);
      s3 = t3 ^ LoadLe32(rk + 12);
    }
    rk += 16;
    auto last = [is](uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
      return static_cast<uint32_t>(is[a & 0xFF]) | (static_cast<uint32_t>(is[(b >> 8) & 0xFF]) << 8) |
             (static_cast<uint32_t>(is[(c >> 16) & 0xFF]) << 16) | (static_cast<uint32_t>(is[e >> 24]) << 24);
    };
    const uint32_t p0 = last(s0, s3, s2, s1) ^ LoadLe32(rk);
    const uint32_t p1 = last(s1, s0, s3, s2) ^ LoadLe32(rk + 4);
    const uint32_t p2 = last(s2, s1, s0, s3) ^ LoadLe32(rk + 8);
    const uint32_t p3 = last(s3, s2, s1, s0) ^ LoadLe32(rk + 12);
    StoreLe32(data, p0 ^ LoadLe32(vector));
    StoreLe32(data + 4, p1 ^ LoadLe32(vector + 4));
    StoreLe32(data + 8, p2 ^ LoadLe32(vector + 8));
    StoreLe32(data + 12, p3 ^ LoadLe32(vector + 12));
    std::memcpy(vector, cipher, 16);
  }
}

#ifdef ZOV_AES_NI
__attribute__((target("sse2"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("sse2"))) inline void Store(uint8_t* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

// CBC decryption has no chain between the block ciphers, only in the final
// XOR, so on x86-64 eight blocks go through the rounds together to hide the
// latency (processors with two AES units need that many); the ciphertext for
// the XOR is read again from memory, last block first, before it is
// overwritten. The 32-bit module, whose 8 vector registers could not hold
// them and which must stay small, takes one block at a time, still faster
// than its decoder.
__attribute__((target("aes,sse2"))) void DecryptBlocksAesNi(const uint8_t* roundKeys, uint8_t* vector,
                                                           uint8_t* data, size_t blocks) {
  __m128i previous = Load(vector);
#ifdef __x86_64__
  constexpr int kLanes = 8;
  for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes) {
    __m128i x[kLanes];
    const __m128i first = Load(roundKeys);
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; j++) x[j] = _mm_xor_si128(Load(data + 16 * j), first);
    for (int r = 1; r < 10; r++) {
      const __m128i k = Load(roundKeys + 16 * r);
#pragma GCC unroll 8
      for (int j = 0; j < kLanes; j++) x[j] = _mm_aesdec_si128(x[j], k);
    }
    const __m128i last = Load(roundKeys + 160);
    const __m128i nextPrevious = Load(data + 16 * (kLanes - 1));
#pragma GCC unroll 8
    for (int j = kLanes - 1; j > 0; j--) {
      Store(data + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(x[j], last), Load(data + 16 * (j - 1))));
    }
    Store(data, _mm_xor_si128(_mm_aesdeclast_si128(x[0], last), previous));
    previous = nextPrevious;
  }
#endif
  for (; blocks > 0; blocks--, data += 16) {
    const __m128i c = Load(data);
    __m128i x = _mm_xor_si128(c, Load(roundKeys));
    for (int r = 1; r < 10; r++) x = _mm_aesdec_si128(x, Load(roundKeys + 16 * r));
    Store(data, _mm_xor_si128(_mm_aesdeclast_si128(x, Load(roundKeys + 160)), previous));
    previous = c;
  }
  Store(vector, previous);
}
#endif

}  // namespace

AesDecryptor::AesDecryptor() { (void)GetTables(); }

AesDecryptor::~AesDecryptor() {
  WipeSecret(vector_, sizeof vector_);
  WipeSecret(roundKeys_, sizeof roundKeys_);
}

void AesDecryptor::SetRawKey(const uint8_t key[16], const uint8_t iv[16]) {
  const Tables& t = GetTables();
  std::memcpy(vector_, iv, 16);
  uint32_t w[44];
  aes_internal::ExpandKey(key, w);
  // Round key 10 first and round key 0 last; the ones between go through
  // InvMixColumns, which the decryption table gives for InvS[S[x]] = x.
  for (int round = 0; round <= 10; round++) {
    for (int c = 0; c < 4; c++) {
      uint32_t word = w[4 * (10 - round) + c];
      if (round != 0 && round != 10) {
        word = t.decrypt[0][t.sbox[word & 0xFF]] ^ t.decrypt[1][t.sbox[(word >> 8) & 0xFF]] ^
               t.decrypt[2][t.sbox[(word >> 16) & 0xFF]] ^ t.decrypt[3][t.sbox[word >> 24]];
      }
      StoreLe32(roundKeys_ + 16 * round + 4 * c, word);
    }
  }
  WipeSecret(w, sizeof w);
  keyed_ = true;
}

void AesDecryptor::SetKey(const char* password, const uint8_t* salt, bool keepInput, bool skip) {
  if (password == nullptr || password[0] == 0 || skip) return;
  uint8_t key[16];
  uint8_t iv[16];
  DeriveKey(password, salt, keepInput, key, iv);
  SetRawKey(key, iv);
  WipeSecret(key, sizeof key);
  WipeSecret(iv, sizeof iv);
}

size_t AesDecryptor::DecryptBlocks(uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  const size_t blocks = size / kAesBlock;
#ifdef ZOV_AES_NI
  if (!portableOnly_ && aes_internal::HaveAesNi()) {
    DecryptBlocksAesNi(roundKeys_, vector_, data, blocks);
    return blocks * kAesBlock;
  }
#endif
  DecryptBlocksPortable(roundKeys_, vector_, data, blocks);
  return blocks * kAesBlock;
}

}  // namespace codec
