// The encryption side of AES-128-CBC, for the zov tool and the tests (the
// module only decrypts). Keyed by the same derivation as AesDecryptor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

class AesEncryptor {
 public:
  AesEncryptor() = default;
  ~AesEncryptor();
  AesEncryptor(const AesEncryptor&) = delete;
  AesEncryptor& operator=(const AesEncryptor&) = delete;

  // Keys it from a password (not empty) and salt (8 bytes or null); resets
  // the CBC vector to the derived IV.
  void SetKey(const char* password, const uint8_t* salt, bool keepInput);
  void SetRawKey(const uint8_t key[16], const uint8_t iv[16]);
  // Encrypts floor(size / 16) blocks in place; returns the bytes encrypted.
  // The chain carries over to the next call.
  size_t EncryptBlocks(uint8_t* data, size_t size);

 private:
  uint8_t vector_[16] = {};
  uint32_t roundKeys_[44] = {};
};

}  // namespace codec
