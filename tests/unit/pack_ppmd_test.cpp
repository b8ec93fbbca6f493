// PPMd blocks: the encoder against the real LZ decoder (round trips over
// text, binary and data that fills the model's memory, solid continuation,
// every escape command, distances past the window), and damaged streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"
#include "pack/ppmd_encoder.h"
#include "pack/standard_programs.h"
#include "unpack/lz_decoder.h"
#include "unpack_test_support.h"

namespace {

using unpack_test::Bytes;
using unpack_test::RandomBytes;

Bytes Decode(const Bytes& packed, size_t size) { return unpack_test::DecodeOneFile(packed, size); }
Bytes Text(size_t size, uint32_t seed) { return unpack_test::WordText(size, seed); }

// Structured binary: little-endian records with small counters and noise.
Bytes Binary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  for (uint32_t i = 0; b.size() < size; ++i) {
    const uint32_t v[4] = {i, i * 3 + 7, static_cast<uint32_t>(rng() & 0xFF), 0x00401000u + static_cast<uint32_t>(rng() & 0xFFF)};
    for (uint32_t x : v)
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(x >> (8 * k)));
  }
  b.resize(size);
  return b;
}

TEST(PackPpmd, RoundTripsTextBinaryAndModelRestarts) {
  struct Case {
    const char* name;
    Bytes data;
    uint32_t order, mib;
  };
  // 1 MiB of order-16 random data overflows the model many times over
  // (every byte opens new contexts), so it restarts again and again.
  const Case cases[] = {
      {"empty", {}, 6, 1},
      {"one byte", {'x'}, 6, 1},
      {"text", Text(200000, 1), 6, 16},
      {"text order 2", Text(50000, 2), 2, 1},
      {"text order 64", Text(100000, 3), 64, 8},
      {"binary", Binary(150000, 4), 8, 4},
      {"random, restarts", RandomBytes(1 << 20, 5), 16, 1},
      {"runs", Bytes(100000, 0xAB), 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed;
    ASSERT_TRUE(pack::PpmdCompress(c.data.data(), c.data.size(), c.order, c.mib, packed));
    const Bytes out = Decode(packed, c.data.size());
    ASSERT_EQ(out.size(), c.data.size());
    EXPECT_TRUE(out == c.data);
  }
}

TEST(PackPpmd, SolidFilesContinueTheModel) {
  // The fourth file is more of the first's text: with the model carried
  // over it packs far smaller than with a fresh one. The binary file between
  // changes the escape symbol, and each file must decode with the escape
  // symbol the one before it left.
  const Bytes text = Text(60000, 7);
  const Bytes more = Text(4000, 70);
  Bytes escapes(3000);
  for (size_t i = 0; i < escapes.size(); ++i) escapes[i] = static_cast<uint8_t>(i % 255 + 1);  // no 0 byte
  const std::vector<Bytes> files = {text, Binary(30000, 8), {}, more, escapes, Bytes(500, 2)};
  pack::PpmdSolidEncoder encoder(6, 4);
  unpack_test::MemorySource source;
  unpack_test::MemorySink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  std::vector<size_t> sizes;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes packed;
    ASSERT_TRUE(encoder.Add(files[i].data(), files[i].size(), packed));
    sizes.push_back(packed.size());
    source.Reset(packed);
    sink.Clear();
    decoder.SetOutputSize(static_cast<int64_t>(files[i].size()));
    decoder.DecodeFile(29, i > 0);
    ASSERT_TRUE(sink.out == files[i]);
  }
  Bytes fresh;
  ASSERT_TRUE(pack::PpmdCompress(more.data(), more.size(), 6, 4, fresh));
  EXPECT_LT(sizes[3] * 4, fresh.size() * 3);
}

TEST(PackPpmd, SolidGroupsMixLzAndPpmdFiles) {
  // LZ and PPMd files in one group: each switch starts with a block header,
  // the PPMd model goes on across the LZ files, and an LZ file repeating a
  // PPMd file's bytes matches them in the window (so it packs tiny).
  const Bytes text = Text(80000, 14);
  const std::vector<std::pair<bool, Bytes>> files = {
      {false, Binary(40000, 15)}, {true, text},  {false, text}, {true, Text(30000, 16)},
      {false, Binary(20000, 17)}, {true, Text(500, 18)}, {false, {}},
  };
  for (int level : {3, 5}) {
    SCOPED_TRACE(level);
    pack::LzSolidEncoder lz(level);
    pack::PpmdSolidEncoder ppmd(8, 8);
    unpack_test::MemorySource source;
    unpack_test::MemorySink sink;
    unpack::LzDecoder decoder(source, sink);
    decoder.PrepareWindow();
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      const Bytes& f = files[i].second;
      Bytes packed;
      if (files[i].first) {
        ASSERT_TRUE(ppmd.Add(f.data(), f.size(), packed));
        lz.Pass(f.data(), f.size());
      } else {
        lz.Add(f.data(), f.size(), packed);
      }
      if (i == 2) {
        EXPECT_LT(packed.size(), 400u);  // without the match: several KiB
      }
      source.Reset(packed);
      sink.Clear();
      decoder.SetOutputSize(static_cast<int64_t>(f.size()));
      decoder.DecodeFile(29, i > 0);
      ASSERT_TRUE(sink.out == f);
    }
  }
}

// A hand-made block: the writer's model symbols, then the file's end.
struct Script {
  pack::PpmdBlockWriter writer;
  Bytes packed;
  Bytes expected;
  uint32_t escape = 2;
  Script(uint32_t order = 6) { EXPECT_TRUE(writer.Start(packed, true, order, 1, -1)); }
  void Literals(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      writer.Encode(b);
      if (b == escape) writer.Encode(1);
      expected.push_back(b);
    }
  }
  void Symbols(std::initializer_list<uint32_t> symbols) {
    for (uint32_t x : symbols) writer.Encode(x);
  }
  // Escape 4: `length` (32..287) bytes from `distance` (2..2^24 + 1) back.
  void Copy(uint32_t length, uint32_t distance, uint32_t effectiveDistance) {
    const uint32_t d = distance - 2;
    Symbols({escape, 4, d >> 16, (d >> 8) & 0xFF, d & 0xFF, length - 32});
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - effectiveDistance]);
  }
  Bytes End() {
    Symbols({escape, 2});
    writer.Finish();
    return packed;
  }
};

TEST(PackPpmd, EveryEscapeCommandDecodes) {
  Script s;
  s.Literals(Text(1000, 9));
  // 4 with 0x00 0x01 0x00 0x05: 37 bytes from 258 back.
  s.Symbols({2, 4, 0x00, 0x01, 0x00, 0x05});
  for (int i = 0; i < 37; ++i) s.expected.push_back(s.expected[s.expected.size() - 258]);
  // 5 with 0: 4 bytes from 1 back.
  s.Symbols({2, 5, 0});
  for (int i = 0; i < 4; ++i) s.expected.push_back(s.expected.back());
  // 1 and 6..255: the escape byte itself.
  s.Symbols({2, 1, 2, 6, 2, 255});
  s.expected.insert(s.expected.end(), {2, 2, 2});
  // Distances past the window wrap: 2^24 + 1 is a run, 0x400005 is 5.
  s.Copy(40, (1u << 24) + 1, 1);
  s.Copy(287, 0x400005, 5);
  // 3: a filter record, then the filtered block (a delta filter, 2 channels).
  {
    const Bytes raw = Binary(4000, 10);
    pack::FilterBlock block;
    block.start = 0;
    block.length = raw.size();
    block.kind = pack::FilterKind::Delta;
    block.a = 2;
    pack::FilterRecordWriter records(pack::StandardProgram);
    const Bytes record = records.Record(block);
    s.Symbols({2, 3});
    for (uint8_t b : record) s.writer.Encode(b);
    const Bytes filtered = pack::EncodeBlock(raw.data(), block);
    for (uint8_t b : filtered) {
      s.writer.Encode(b);
      if (b == 2) s.writer.Encode(1);
    }
    s.expected.insert(s.expected.end(), raw.begin(), raw.end());
  }
  // 0: a new block header; this one continues the model with escape 7.
  s.Symbols({2, 0});
  s.writer.Finish();
  ASSERT_TRUE(s.writer.Start(s.packed, false, 0, 0, 7));
  s.escape = 7;
  s.Literals({7, 1, 2, 3});
  const Bytes packed = s.End();
  EXPECT_TRUE(Decode(packed, s.expected.size()) == s.expected);
}

TEST(PackPpmd, LongCopyNearTheOldestUnwrittenByteFlushesFirst) {
  // 4 MiB less 270 bytes decoded without a flush leave 270 bytes of room: a
  // 287-byte copy would overwrite the window's first bytes before they are
  // written out.
  Script s(2);
  Bytes data((1u << 22) - 270);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('a' + (i * 7 + i / 1000) % 23);
  s.Literals(data);
  s.Copy(287, 1000, 1000);
  s.Literals(Text(3000, 11));
  const Bytes packed = s.End();
  const Bytes out = Decode(packed, s.expected.size());
  ASSERT_EQ(out.size(), s.expected.size());
  EXPECT_TRUE(out == s.expected);
}

TEST(PackPpmd, DamagedStreamsEndTheFileAndTheNextOneDecodes) {
  const Bytes good = Text(20000, 12);
  Bytes goodPacked;
  ASSERT_TRUE(pack::PpmdCompress(good.data(), good.size(), 6, 1, goodPacked));
  Bytes truncated(goodPacked.begin(), goodPacked.begin() + goodPacked.size() / 2);
  Bytes flipped = goodPacked;
  flipped[flipped.size() / 3] ^= 0x10;
  struct Case {
    const char* name;
    Bytes packed;
  };
  const Case cases[] = {
      // Code 0xFFFF0000 in a fresh root (256 states, total 257) is an escape
      // from the root: nothing is left to escape to.
      {"escape past the root", {0xA5, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}},
      // A code at the very top is a count beyond the scale.
      {"count beyond the scale", {0xA5, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"memory byte 255", {0xA5, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22}},
      {"order 1", {0xA0, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50}},
      {"continuation without a model", {0x80, 0x10, 0x20, 0x30, 0x40}},
      {"truncated", truncated},
      {"flipped bit", flipped},
      {"random", RandomBytes(5000, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unpack_test::MemorySource source(c.packed);
    unpack_test::MemorySink sink;
    unpack::LzDecoder decoder(source, sink);
    decoder.PrepareWindow();
    Bytes random = c.packed;
    if (random.empty() || (random[0] & 0x80) == 0) random.insert(random.begin(), 0xA5);
    source.Reset(random);
    decoder.SetOutputSize(100000);
    decoder.DecodeFile(29, false);
    EXPECT_LE(sink.out.size(), 100000u);
    // A solid continuation after the failure finds the small model the
    // failure left (or none after order 1) and does not crash either.
    source.Reset({0x80, 1, 2, 3, 4, 5, 6, 7, 8});
    decoder.SetOutputSize(100);
    decoder.DecodeFile(29, true);
    sink.Clear();
    source.Reset(goodPacked);
    decoder.SetOutputSize(static_cast<int64_t>(good.size()));
    decoder.DecodeFile(29, false);
    EXPECT_TRUE(sink.out == good);
  }
}

}  // namespace
