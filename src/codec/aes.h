// AES-128 in CBC mode (FIPS 197, SP 800-38A) keyed from a password and an
// 8-byte salt through 262,144 passes of SHA-1, with a process-wide cache of
// the last four derivations.
//
// The decryption side is the module's; the encryption side (AesEncryptor,
// in aes_encrypt.cpp) is linked only by the tool and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

constexpr size_t kAesBlock = 16;
constexpr size_t kSaltBytes = 8;
constexpr size_t kKeyPasswordSize = 128;  // narrow passwords, terminator included
// Passes of SHA-1 over the password and salt; one IV byte is taken from an
// intermediate digest every kIvStep passes.
constexpr uint32_t kDerivationPasses = 0x40000;
constexpr uint32_t kIvStep = kDerivationPasses / 16;

// The key and IV for `password` (narrow, ANSI code page, not empty) and
// `salt` (8 bytes or null): from the cache, or derived and stored in it.
// keepInput false selects the derivation of archive versions before 36, in
// which SHA-1 rewrites the raw input of long passwords between passes.
void DeriveKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16], uint8_t iv[16]);

// The derivation itself, without the cache (for tests and benches).
void DeriveKeyUncached(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16], uint8_t iv[16]);

// The key cache: four slots reused in turn, the oldest derivation replaced.
// ResetKeyCache wipes every slot and starts again at slot 0 (at process end,
// and for tests).
void ResetKeyCache();
// The slot the next derivation goes to (0..3), and whether slot i holds
// `password` / `salt` / keepInput (for tests).
uint32_t KeyCacheNextSlot();
bool KeyCacheSlotHolds(uint32_t slot, const char* password, const uint8_t* salt, bool keepInput);

class AesDecryptor {
 public:
  AesDecryptor();
  ~AesDecryptor();
  AesDecryptor(const AesDecryptor&) = delete;
  AesDecryptor& operator=(const AesDecryptor&) = delete;

  // Keys the decryptor from a password (the derivation or the cache) and
  // resets the CBC vector to the derived IV. An empty password or `skip`
  // changes nothing.
  void SetKey(const char* password, const uint8_t* salt, bool keepInput, bool skip);
  // Keys it with a raw 16-byte key and IV (the test vectors).
  void SetRawKey(const uint8_t key[16], const uint8_t iv[16]);
  // Decrypts floor(size / 16) blocks in place and returns the bytes
  // decrypted; 0 for null data. The chain carries over to the next call.
  size_t DecryptBlocks(uint8_t* data, size_t size);
  // The portable table path, whatever the processor has (for tests).
  void ForcePortable(bool on) { portableOnly_ = on; }

  const uint8_t* Vector() const { return vector_; }
  bool Keyed() const { return keyed_; }

 private:
  uint8_t vector_[16] = {};
  // Round keys of the equivalent inverse cipher, in the order they are
  // applied: round key 10 first, InvMixColumns of round keys 9..1, round
  // key 0 last.
  alignas(16) uint8_t roundKeys_[11 * 16] = {};
  bool keyed_ = false;
  bool portableOnly_ = false;
};

namespace aes_internal {
// The S-boxes, the decryption round tables and the round constants, built on
// first use (the encryption tables are aes_encrypt.cpp's own).
struct Tables {
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  uint32_t decrypt[4][256];  // InvMixColumns(InvS[x]) rotated per row
  uint8_t rcon[10];
};
const Tables& GetTables();
// Multiplication in GF(2^8) modulo 0x11B.
uint8_t GfMul(uint8_t a, uint8_t b);
// FIPS 197 key expansion: 44 words, each column least significant byte
// first (row 0 in the low byte).
void ExpandKey(const uint8_t key[16], uint32_t words[44]);
// Whether the processor has the AES instructions.
bool HaveAesNi();
}  // namespace aes_internal

}  // namespace codec
