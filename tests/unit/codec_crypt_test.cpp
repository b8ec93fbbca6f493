// SHA-1 (standard digests and the in-place schedule mode), AES-128-CBC both
// ways on both decryption paths, the key derivation and its cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/aes.h"
#include "codec/aes_encrypt.h"
#include "codec/sha1.h"
#include "util/unicode.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}

std::string HexOf(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string DigestHex(const std::vector<uint8_t>& data) {
  uint8_t d[20];
  codec::Sha1Digest(data.data(), data.size(), d);
  return HexOf(d, 20);
}

uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

TEST(CodecSha1, Fips180Vectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // Both paths: the SHA extensions (where the processor has them) and the
  // portable code.
  for (bool portable : {false, true}) {
    codec::Sha1ForcePortable(portable);
    for (const auto& c : cases) {
      const std::vector<uint8_t> bytes(c.message.begin(), c.message.end());
      EXPECT_EQ(DigestHex(bytes), c.digest) << c.message.size() << " bytes, portable " << portable;
    }
  }
  codec::Sha1ForcePortable(false);
}

TEST(CodecSha1, PiecesOfEverySizeGiveTheSameDigestInBothModes) {
  // Feeding in odd pieces crosses the buffer at every fill level; the digest
  // is the standard one in both modes (rewriting changes only the input).
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string expected = DigestHex(data);
  for (bool keepInput : {true, false}) {
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
      std::vector<uint8_t> copy = data;
      codec::Sha1 s;
      codec::HashBegin(s);
      for (size_t at = 0; at < copy.size(); at += piece) {
        codec::HashFeed(s, copy.data() + at, std::min(piece, copy.size() - at), keepInput);
      }
      uint32_t words[5];
      codec::HashFinish(s, words, keepInput);
      uint8_t d[20];
      for (int i = 0; i < 20; i++) d[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
      EXPECT_EQ(HexOf(d, 20), expected) << "piece " << piece << " keepInput " << keepInput;
      // Only a call that still holds 64 bytes after completing the buffer
      // reaches the caller's memory: never for 65 bytes or fewer.
      if (keepInput || piece <= 65) {
        EXPECT_EQ(copy, data) << "piece " << piece;
      } else {
        EXPECT_NE(copy, data) << "piece " << piece;
      }
    }
  }
}

TEST(CodecSha1, InPlaceModeLeavesTheLastSixteenScheduleWordsInTheBlock) {
  // 128 bytes into a fresh context: the first 64 go through the buffer and
  // stay; the second 64 are hashed in the caller's memory and end up holding
  // schedule words 64..79, least significant byte first.
  std::vector<uint8_t> data(128);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + 5);
  const std::vector<uint8_t> original = data;
  codec::Sha1 s;
  codec::HashBegin(s);
  codec::HashFeed(s, data.data(), data.size(), false);
  uint32_t words[5];
  codec::HashFinish(s, words, false);
  uint8_t d[20];
  for (int i = 0; i < 20; i++) d[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
  EXPECT_EQ(HexOf(d, 20), DigestHex(original));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, original.begin()));

  uint32_t w[80];
  for (int t = 0; t < 16; t++) {
    const uint8_t* p = original.data() + 64 + 4 * t;
    w[t] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  for (int t = 16; t < 80; t++) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  for (int j = 0; j < 16; j++) {
    const uint8_t* p = data.data() + 64 + 4 * j;
    EXPECT_EQ(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24), w[64 + j])
        << "word " << j;
  }
}

TEST(CodecSha1, BitCountCarriesIntoItsHighWord) {
  codec::Sha1 s;
  codec::HashBegin(s);
  s.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
  uint8_t b[2] = {1, 2};
  codec::HashFeed(s, b, 2, true);
  EXPECT_EQ(s.count[0], 8u);
  EXPECT_EQ(s.count[1], 1u);
}

// ---- AES ---------------------------------------------------------------------------

namespace {

// Both decryption paths: the portable tables, and AES-NI where the processor
// has it (on other processors both rows run the portable path).
const bool kPortable[] = {true, false};

}  // namespace

TEST(CodecAes, Fips197AppendixC1BothWays) {
  const std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f");
  const uint8_t zero[16] = {};
  std::vector<uint8_t> block = Hex("00112233445566778899aabbccddeeff");
  codec::AesEncryptor enc;
  enc.SetRawKey(key.data(), zero);
  EXPECT_EQ(enc.EncryptBlocks(block.data(), 16), 16u);
  EXPECT_EQ(HexOf(block.data(), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  for (bool portable : kPortable) {
    std::vector<uint8_t> copy = block;
    codec::AesDecryptor dec;
    dec.ForcePortable(portable);
    dec.SetRawKey(key.data(), zero);
    EXPECT_EQ(dec.DecryptBlocks(copy.data(), 16), 16u);
    EXPECT_EQ(HexOf(copy.data(), 16), "00112233445566778899aabbccddeeff") << "portable " << portable;
  }
}

TEST(CodecAes, Sp800_38aCbcInPiecesOnBothPaths) {
  const std::vector<uint8_t> key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::vector<uint8_t> iv = Hex("000102030405060708090a0b0c0d0e0f");
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  const std::string cipher =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  std::vector<uint8_t> data = Hex(plain.c_str());
  codec::AesEncryptor enc;
  enc.SetRawKey(key.data(), iv.data());
  // The chain carries across calls: 16 + 48 bytes.
  enc.EncryptBlocks(data.data(), 16);
  enc.EncryptBlocks(data.data() + 16, 48);
  EXPECT_EQ(HexOf(data.data(), 64), cipher);
  for (bool portable : kPortable) {
    // Split 16 + 48 and 48 + 16: the four-block path and the single-block
    // path both see a carried vector.
    for (size_t first : {16u, 48u}) {
      std::vector<uint8_t> copy = Hex(cipher.c_str());
      codec::AesDecryptor dec;
      dec.ForcePortable(portable);
      dec.SetRawKey(key.data(), iv.data());
      dec.DecryptBlocks(copy.data(), first);
      dec.DecryptBlocks(copy.data() + first, 64 - first);
      EXPECT_EQ(HexOf(copy.data(), 64), plain) << "portable " << portable << " first " << first;
    }
  }
}

TEST(CodecAes, PartialBlockIsLeftAndVectorIsTheLastWholeCipherBlock) {
  const std::vector<uint8_t> key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::vector<uint8_t> iv = Hex("000102030405060708090a0b0c0d0e0f");
  for (bool portable : kPortable) {
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> original = data;
    codec::AesDecryptor dec;
    dec.ForcePortable(portable);
    dec.SetRawKey(key.data(), iv.data());
    EXPECT_EQ(dec.DecryptBlocks(data.data(), 40), 32u);
    EXPECT_TRUE(std::equal(data.begin() + 32, data.end(), original.begin() + 32));
    EXPECT_EQ(std::memcmp(dec.Vector(), original.data() + 16, 16), 0);
    EXPECT_EQ(dec.DecryptBlocks(nullptr, 32), 0u);
  }
}

TEST(CodecAes, LongRandomRunAgreesOnBothPaths) {
  // Many blocks through the eight-at-a-time loop, in uneven pieces.
  const std::vector<uint8_t> key = Hex("8899aabbccddeeff0011223344556677");
  const std::vector<uint8_t> iv = Hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  std::vector<uint8_t> plain(16 * 101);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>(i * 31 + (i >> 5));
  std::vector<uint8_t> cipher = plain;
  codec::AesEncryptor enc;
  enc.SetRawKey(key.data(), iv.data());
  enc.EncryptBlocks(cipher.data(), cipher.size());
  for (bool portable : kPortable) {
    std::vector<uint8_t> data = cipher;
    codec::AesDecryptor dec;
    dec.ForcePortable(portable);
    dec.SetRawKey(key.data(), iv.data());
    size_t at = 0;
    for (size_t piece : {80u, 16u, 112u, 48u, 144u}) {
      for (; at + piece <= data.size(); at += piece) dec.DecryptBlocks(data.data() + at, piece);
    }
    dec.DecryptBlocks(data.data() + at, data.size() - at);
    EXPECT_EQ(data, plain) << "portable " << portable;
  }
}

// ---- key derivation and cache -------------------------------------------------

namespace {

struct Derived {
  uint8_t key[16];
  uint8_t iv[16];
  bool operator==(const Derived& o) const {
    return std::memcmp(key, o.key, 16) == 0 && std::memcmp(iv, o.iv, 16) == 0;
  }
};

Derived Derive(const char* password, const uint8_t* salt, bool keepInput) {
  Derived d;
  codec::DeriveKeyUncached(password, salt, keepInput, d.key, d.iv);
  return d;
}

const uint8_t kSalt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

}  // namespace

TEST(CodecKeyDerivation, MatchesShaOverTheWholeMessage) {
  // keepInput true is plain SHA-1 over the passes laid end to end: raw input
  // (UTF-16 LE password, salt) and the 3-byte pass number. The IV bytes are
  // the last digest byte after every 16,384th pass; the key is the first four
  // digest words, each least significant byte first.
  const char* password = "pa\xc3\xa9";  // non-ASCII: the units come from the ANSI code page
  util::WChar wide[128];
  ASSERT_TRUE(util::ToWide(password, wide, 128));
  std::vector<uint8_t> raw;
  for (size_t i = 0; wide[i] != 0; i++) {
    raw.push_back(static_cast<uint8_t>(wide[i]));
    raw.push_back(static_cast<uint8_t>(wide[i] >> 8));
  }
  raw.insert(raw.end(), kSalt, kSalt + 8);
  std::vector<uint8_t> message;
  message.reserve((raw.size() + 3) * codec::kDerivationPasses);
  uint8_t iv[16];
  for (uint32_t i = 0; i < codec::kDerivationPasses; i++) {
    message.insert(message.end(), raw.begin(), raw.end());
    message.push_back(static_cast<uint8_t>(i));
    message.push_back(static_cast<uint8_t>(i >> 8));
    message.push_back(static_cast<uint8_t>(i >> 16));
    if (i % codec::kIvStep == 0) {
      uint8_t d[20];
      codec::Sha1Digest(message.data(), message.size(), d);
      iv[i / codec::kIvStep] = d[19];
    }
  }
  uint8_t d[20];
  codec::Sha1Digest(message.data(), message.size(), d);
  uint8_t key[16];
  for (int k = 0; k < 4; k++) {
    for (int j = 0; j < 4; j++) key[4 * k + j] = d[4 * k + 3 - j];
  }
  for (bool portable : {false, true}) {
    codec::Sha1ForcePortable(portable);
    const Derived got = Derive(password, kSalt, true);
    EXPECT_EQ(HexOf(got.key, 16), HexOf(key, 16)) << "portable " << portable;
    EXPECT_EQ(HexOf(got.iv, 16), HexOf(iv, 16)) << "portable " << portable;
  }
  codec::Sha1ForcePortable(false);
}

TEST(CodecKeyDerivation, RewritingMattersFromSixtySixRawBytes) {
  // Raw input of L bytes is rewritten between passes only when L >= 66: with
  // a salt from 29 UTF-16 units, without one from 33.
  const struct {
    size_t units;
    bool salt;
    bool differs;
  } cases[] = {{28, true, false}, {29, true, true}, {32, false, false}, {33, false, true}, {8, false, false}};
  for (const auto& c : cases) {
    const std::string password(c.units, 'x');
    const uint8_t* salt = c.salt ? kSalt : nullptr;
    const Derived kept = Derive(password.c_str(), salt, true);
    const Derived rewritten = Derive(password.c_str(), salt, false);
    EXPECT_EQ(!(kept == rewritten), c.differs) << c.units << " units, salt " << c.salt;
  }
  // No salt: the raw input is the password alone, so adding a salt changes it.
  EXPECT_FALSE(Derive("secret", nullptr, true) == Derive("secret", kSalt, true));
}

TEST(CodecKeyCache, HitsMissesAndRoundRobinReplacement) {
  codec::ResetKeyCache();
  uint8_t key[16], iv[16], key2[16], iv2[16];
  codec::DeriveKey("one", kSalt, true, key, iv);
  EXPECT_EQ(codec::KeyCacheNextSlot(), 1u);
  // The same combination comes from the cache; a different keepInput or
  // salt presence derives again.
  codec::DeriveKey("one", kSalt, true, key2, iv2);
  EXPECT_EQ(codec::KeyCacheNextSlot(), 1u);
  EXPECT_EQ(std::memcmp(key, key2, 16), 0);
  EXPECT_EQ(std::memcmp(iv, iv2, 16), 0);
  codec::DeriveKey("one", kSalt, false, key2, iv2);
  EXPECT_EQ(codec::KeyCacheNextSlot(), 2u);
  codec::DeriveKey("one", nullptr, true, key2, iv2);
  EXPECT_EQ(codec::KeyCacheNextSlot(), 3u);
  codec::DeriveKey("two", kSalt, true, key2, iv2);
  EXPECT_EQ(codec::KeyCacheNextSlot(), 0u);
  // A fifth combination replaces slot 0, a sixth slot 1.
  codec::DeriveKey("three", kSalt, true, key2, iv2);
  EXPECT_TRUE(codec::KeyCacheSlotHolds(0, "three", kSalt, true));
  EXPECT_FALSE(codec::KeyCacheSlotHolds(0, "one", kSalt, true));
  codec::DeriveKey("four", kSalt, true, key2, iv2);
  EXPECT_TRUE(codec::KeyCacheSlotHolds(1, "four", kSalt, true));
  EXPECT_TRUE(codec::KeyCacheSlotHolds(2, "one", nullptr, true));
  codec::ResetKeyCache();
  EXPECT_FALSE(codec::KeyCacheSlotHolds(2, "one", nullptr, true));
}

TEST(CodecKeyCache, EmptyPasswordOrSkipLeavesDecryptorAndCacheAlone) {
  codec::ResetKeyCache();
  codec::AesDecryptor dec;
  dec.SetKey("", kSalt, true, false);
  dec.SetKey("secret", kSalt, true, true);
  EXPECT_FALSE(dec.Keyed());
  EXPECT_EQ(codec::KeyCacheNextSlot(), 0u);
}

TEST(CodecKeyCache, PasswordKeyedRoundTripResetsTheVectorOnEachSetKey) {
  codec::ResetKeyCache();
  std::vector<uint8_t> plain(64);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> data = plain;
  codec::AesEncryptor enc;
  enc.SetKey("secret", kSalt, true);
  enc.EncryptBlocks(data.data(), data.size());
  codec::AesDecryptor dec;
  for (int round = 0; round < 2; round++) {
    std::vector<uint8_t> copy = data;
    dec.SetKey("secret", kSalt, true, false);
    dec.DecryptBlocks(copy.data(), copy.size());
    EXPECT_EQ(copy, plain) << "round " << round;
  }
  codec::ResetKeyCache();
}
