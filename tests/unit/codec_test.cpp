// The pieces the encoders and the decoders share: CRC-32, byte order, the
// bit writer against the decoder's bit reader, the secret wipe.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/byte_order.h"
#include "codec/crc32.h"
#include "codec/vm_code.h"
#include "codec/wipe.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"

namespace {
uint32_t BitwiseCrc(uint32_t crc, const uint8_t* p, size_t n) {
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}
}  // namespace

TEST(CodecCrc32, CheckValueChainingAndEveryAlignment) {
  // Crc32 may take the carry-less multiply path for pieces of 64 bytes and
  // more (of 256 and more two blocks per multiply, where the processor has
  // it); Crc32Portable never does. Both must agree with the bit-by-bit CRC.
  using CrcFunction = uint32_t (*)(uint32_t, const void*, size_t);
  const struct {
    CrcFunction crc;
    const char* name;
  } paths[] = {{codec::Crc32, "Crc32"}, {codec::Crc32Portable, "Crc32Portable"}};
  std::vector<uint8_t> data(1100);
  std::mt19937 rng(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t whole = BitwiseCrc(0xFFFFFFFFu, data.data(), data.size());
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    EXPECT_EQ(~path.crc(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(path.crc(0x12345678u, "", 0), 0x12345678u);
    EXPECT_EQ(path.crc(0xFFFFFFFFu, data.data(), data.size()), whole);
    // A CRC continued from a partial one equals the CRC of the whole.
    for (size_t split = 0; split <= data.size(); split += 37) {
      uint32_t part = path.crc(0xFFFFFFFFu, data.data(), split);
      ASSERT_EQ(path.crc(part, data.data() + split, data.size() - split), whole) << split;
    }
    // Every start offset within a 16-byte block, every tail length after the
    // 8-byte steps and the 16-, 64- and 128-byte folds, any previous value.
    for (size_t offset = 0; offset < 16; offset++)
      for (size_t n = 0; n < 700; n++)
        ASSERT_EQ(path.crc(0x9E3779B9u * static_cast<uint32_t>(n), data.data() + offset, n),
                  BitwiseCrc(0x9E3779B9u * static_cast<uint32_t>(n), data.data() + offset, n))
            << offset << " " << n;
  }
}

TEST(CodecByteOrder, LowByteFirstAtAnyOffset) {
  const uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x84, 0xBB};
  EXPECT_EQ(codec::LoadLe16(bytes + 1), 0x0201u);
  EXPECT_EQ(codec::LoadLe32(bytes + 1), 0x84030201u);  // bit 31 set: no sign extension
  uint8_t out[7] = {};
  codec::StoreLe32(out + 1, 0x84030201u);
  codec::StoreLe16(out + 5, 0xBBAA);
  const uint8_t expected[] = {0x00, 0x01, 0x02, 0x03, 0x84, 0xAA, 0xBB};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

TEST(CodecBitWriter, MostSignificantBitFirstAndZeroPadding) {
  struct Put {
    uint32_t count;
    uint32_t value;
  };
  const struct {
    const char* name;
    std::vector<Put> puts;
    std::vector<uint8_t> bytes;
    uint64_t bitCount;  // before the padding of Bytes()
  } rows[] = {
      {"nothing", {}, {}, 0},
      {"a partial byte is padded", {{3, 0b101}}, {0xA0}, 3},
      {"bits above the count are dropped", {{4, 0xFFF5}, {4, 0x3}}, {0x53}, 8},
      {"a zero count writes nothing", {{0, 1}, {8, 0x81}}, {0x81}, 8},
      {"32 bits across bytes", {{1, 1}, {32, 0x12345678}}, {0x89, 0x1A, 0x2B, 0x3C, 0x00}, 33},
  };
  for (const auto& row : rows) {
    codec::BitWriter w;
    for (const Put& p : row.puts) w.Put(p.count, p.value);
    EXPECT_EQ(w.BitCount(), row.bitCount) << row.name;
    EXPECT_EQ(w.Bytes(), row.bytes) << row.name;
  }
  // Start appends to bytes already there (the LZ writer's packed stream).
  std::vector<uint8_t> out = {0x77};
  codec::BitWriter w;
  w.Start(out);
  w.Put(4, 0xC);
  w.Align();
  w.Put(8, 0x5A);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x77, 0xC0, 0x5A}));
  EXPECT_EQ(w.BitCount(), 16u);
}

TEST(CodecBitWriter, PutNumberTakesTheShortestFormReadNumberReads) {
  const struct {
    uint32_t value;
    uint32_t bits;
  } rows[] = {
      {0, 6},           {15, 6},          {16, 10},         {255, 10},        {256, 18},
      {0xFFFF, 18},     {0x10000, 34},    {0xFFFFFEFF, 34}, {0xFFFFFF00, 14}, {0xFFFFFFFF, 14},
  };
  for (const auto& row : rows) {
    codec::BitWriter w;
    w.Put(3, 0b101);  // not byte aligned
    codec::PutNumber(w, row.value);
    EXPECT_EQ(w.BitCount(), 3 + row.bits) << row.value;
    unpack::BitReader in;
    const std::vector<uint8_t>& bytes = w.Bytes();
    std::memcpy(in.Buffer(), bytes.data(), bytes.size());
    in.Skip(3);
    EXPECT_EQ(unpack::ReadNumber(in), row.value);
    EXPECT_EQ(in.Position(), 3 + row.bits) << row.value;
  }
}

TEST(CodecWipe, ZeroesExactlyTheRange) {
  char secret[12];
  std::memcpy(secret, "xxpassword!y", sizeof secret);
  codec::WipeSecret(secret + 2, 9);
  EXPECT_EQ(std::memcmp(secret, "xx\0\0\0\0\0\0\0\0\0y", sizeof secret), 0);
  codec::WipeSecret(nullptr, 0);  // nothing to wipe
}
