/*
 * Encrypts data in place with AES-128 in CBC mode, using four rotated lookup tables that merge
 * SubBytes, ShiftRows and MixColumns into one step per round. SetKey or SetRawKey must run first:
 * they put the IV in the chaining vector and expand the key into 44 round-key words. The tables
 * are built from the shared S-box on the first EncryptBlocks call, and each ciphertext block
 * becomes the vector for the next one, across calls.
 */
#include "codec/aes_encrypt.h"

#include <cstring>

#include "codec/aes.h"
#include "codec/byte_order.h"
#include "codec/wipe.h"

namespace codec {

namespace {

// MixColumns(S[x]) rotated per row: a byte in row 0 adds (2, 1, 1, 3)·S[x]
// to its column (column words hold row 0 in their low byte).
uint32_t encryptTables[4][256];
// Set once BuildEncryptTables has filled encryptTables; EncryptBlocks checks it before every use.
bool encryptTablesReady = false;

void BuildEncryptTables() {
  const aes_internal::Tables& t = aes_internal::GetTables();
  for (int i = 0; i < 256; i++) {
    const uint8_t s = t.sbox[i];
    const uint32_t e = static_cast<uint32_t>(aes_internal::GfMul(s, 2)) | (static_cast<uint32_t>(s) << 8) |
                       (static_cast<uint32_t>(s) << 16) | (static_cast<uint32_t>(aes_internal::GfMul(s, 3)) << 24);
    // Rotating left by 8r moves the packed column to row r; row 0 is taken as is, because a shift
    // by 32 would be undefined.
    for (int r = 0; r < 4; r++) encryptTables[r][i] = r == 0 ? e : (e << (8 * r)) | (e >> (32 - 8 * r));
  }
  encryptTablesReady = true;
}

}  // namespace

// Clears the chaining vector and round keys so no key material is left in freed memory.
AesEncryptor::~AesEncryptor() {
  WipeSecret(vector_, sizeof vector_);
  WipeSecret(roundKeys_, sizeof roundKeys_);
}

void AesEncryptor::SetRawKey(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(vector_, iv, 16);
  aes_internal::ExpandKey(key, roundKeys_);
}

// The derived key and IV are copied into the object by SetRawKey, so the local copies are wiped at
// once.
void AesEncryptor::SetKey(const char* password, const uint8_t* salt, bool keepInput) {
  uint8_t key[16];
  uint8_t iv[16];
  DeriveKey(password, salt, keepInput, key, iv);
  SetRawKey(key, iv);
  WipeSecret(key, sizeof key);
  WipeSecret(iv, sizeof iv);
}

size_t AesEncryptor::EncryptBlocks(uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  const aes_internal::Tables& t = aes_internal::GetTables();
  if (!encryptTablesReady) BuildEncryptTables();
  const uint32_t(&e)[4][256] = encryptTables;
  const uint8_t* sb = t.sbox;
  const size_t blocks = size / kAesBlock;
  for (size_t b = 0; b < blocks; b++, data += 16) {
    const uint32_t* rk = roundKeys_;
    // The CBC XOR with the previous ciphertext (or the IV) is merged with the first round key.
    uint32_t s0 = LoadLe32(data) ^ LoadLe32(vector_) ^ rk[0];
    uint32_t s1 = LoadLe32(data + 4) ^ LoadLe32(vector_ + 4) ^ rk[1];
    uint32_t s2 = LoadLe32(data + 8) ^ LoadLe32(vector_ + 8) ^ rk[2];
    uint32_t s3 = LoadLe32(data + 12) ^ LoadLe32(vector_ + 12) ^ rk[3];
    // ShiftRows moves row r of column c to column c - r: the byte of row r
    // in output column c comes from input column c + r.
    for (int round = 1; round < 10; round++) {
      rk += 4;
      const uint32_t t0 = e[0][s0 & 0xFF] ^ e[1][(s1 >> 8) & 0xFF] ^ e[2][(s2 >> 16) & 0xFF] ^ e[3][s3 >> 24];
      const uint32_t t1 = e[0][s1 & 0xFF] ^ e[1][(s2 >> 8) & 0xFF] ^ e[2][(s3 >> 16) & 0xFF] ^ e[3][s0 >> 24];
      const uint32_t t2 = e[0][s2 & 0xFF] ^ e[1][(s3 >> 8) & 0xFF] ^ e[2][(s0 >> 16) & 0xFF] ^ e[3][s1 >> 24];
      const uint32_t t3 = e[0][s3 & 0xFF] ^ e[1][(s0 >> 8) & 0xFF] ^ e[2][(s1 >> 16) & 0xFF] ^ e[3][s2 >> 24];
      s0 = t0 ^ rk[0];
      s1 = t1 ^ rk[1];
      s2 = t2 ^ rk[2];
      s3 = t3 ^ rk[3];
    }
    // Words 40..43, round key 10; the last round has no MixColumns, so the plain S-box is used.
    rk += 4;
    auto last = [sb](uint32_t a, uint32_t b2, uint32_t c, uint32_t d) {
      return static_cast<uint32_t>(sb[a & 0xFF]) | (static_cast<uint32_t>(sb[(b2 >> 8) & 0xFF]) << 8) |
             (static_cast<uint32_t>(sb[(c >> 16) & 0xFF]) << 16) | (static_cast<uint32_t>(sb[d >> 24]) << 24);
    };
    StoreLe32(data, last(s0, s1, s2, s3) ^ rk[0]);
    StoreLe32(data + 4, last(s1, s2, s3, s0) ^ rk[1]);
    StoreLe32(data + 8, last(s2, s3, s0, s1) ^ rk[2]);
    StoreLe32(data + 12, last(s3, s0, s1, s2) ^ rk[3]);
    std::memcpy(vector_, data, 16);
  }
  // Bytes past the last full block stay as they were: size 40 encrypts 2 blocks and returns 32.
  return blocks * kAesBlock;
}

}  // namespace codec
