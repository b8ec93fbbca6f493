// bench_crypt: AES-128-CBC decryption and the key derivation against
// OpenSSL (bench-only dependency) in the same run.
//   AES: 64 MiB decrypted in place in 1 MiB calls, our AES-NI path (when the
//   processor has it), our portable path and EVP_aes_128_cbc without
//   padding; best of 5, MB/s.
//   Key derivation: our derivation (keepInput true, an 8-character password
//   and a salt) against a SHA1_Update loop over the same bytes with the same
//   16 intermediate digests; best of 5, milliseconds.
// Prints one line per measurement and the ratios.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/aes.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, Seconds(start));
  }
  return best;
}

constexpr size_t kBytes = 64u << 20;
constexpr size_t kPiece = 1u << 20;

}  // namespace

int main() {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {};
  std::vector<uint8_t> data(kBytes);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));

  auto ours = [&](bool portable) {
    return Best(5, [&] {
      codec::AesDecryptor d;
      d.ForcePortable(portable);
      d.SetRawKey(key, iv);
      for (size_t at = 0; at < data.size(); at += kPiece) d.DecryptBlocks(data.data() + at, kPiece);
    });
  };
  const double oursFast = ours(false);
  const double oursPortable = ours(true);
  const double openssl = Best(5, [&] {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int out = 0;
    for (size_t at = 0; at < data.size(); at += kPiece) {
      EVP_DecryptUpdate(ctx, data.data() + at, &out, data.data() + at, static_cast<int>(kPiece));
    }
    EVP_CIPHER_CTX_free(ctx);
  });
  const double mb = kBytes / 1e6;
  std::printf("aes-128-cbc decrypt: ours %.0f MB/s (%s), portable %.0f MB/s, openssl evp %.0f MB/s\n",
              mb / oursFast, codec::aes_internal::HaveAesNi() ? "aes-ni" : "no aes-ni", mb / oursPortable,
              mb / openssl);
  std::printf("aes ratio ours/openssl: %.2f (portable %.2f)\n", openssl / oursFast, openssl / oursPortable);

  const char* password = "password";
  const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  uint8_t k[16], v[16];
  const double derive = Best(5, [&] { codec::DeriveKeyUncached(password, salt, true, k, v); });
  uint8_t raw[24];
  for (int i = 0; i < 8; i++) {
    raw[2 * i] = static_cast<uint8_t>(password[i]);
    raw[2 * i + 1] = 0;
  }
  std::memcpy(raw + 16, salt, 8);
  uint8_t sink = 0;
  const double shaLoop = Best(5, [&] {
    SHA_CTX s;
    SHA1_Init(&s);
    for (uint32_t i = 0; i < codec::kDerivationPasses; i++) {
      SHA1_Update(&s, raw, sizeof raw);
      const uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                  static_cast<uint8_t>(i >> 16)};
      SHA1_Update(&s, counter, 3);
      if (i % codec::kIvStep == 0) {
        SHA_CTX copy = s;
        uint8_t d[20];
        SHA1_Final(d, &copy);
        sink ^= d[19];
      }
    }
    uint8_t d[20];
    SHA1_Final(d, &s);
    sink ^= d[0];
  });
  std::printf("key derivation: ours %.1f ms, openssl sha1 loop %.1f ms (%u)\n", derive * 1e3, shaLoop * 1e3, sink & 0);
  std::printf("derivation ratio ours/openssl: %.2f\n", derive / shaLoop);
  return 0;
}
