// The LZ compressor against the real decoder: round trips of varied data at
// every level, and streams that must use each construct of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"
#include "pack/standard_programs.h"
#include "unpack/lz_decoder.h"
#include "unpack_test_support.h"

namespace {

using unpack_test::Bytes;
using unpack_test::RandomBytes;

Bytes Decode(const Bytes& packed, size_t size) { return unpack_test::DecodeOneFile(packed, size); }
Bytes Text(size_t size, uint32_t seed) { return unpack_test::WordText(size, seed); }

// Something like code and tables of a program: records of small numbers,
// addresses close to each other, repeated instruction patterns.
Bytes Binary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  uint32_t address = 0x10001000;
  while (b.size() < size) {
    switch (rng() % 4) {
      case 0: {  // call rel32
        b.push_back(0xE8);
        const uint32_t rel = (rng() % 4096) * 16;
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(rel >> (8 * i)));
        break;
      }
      case 1: {  // push ebp; mov ebp, esp; sub esp, n
        const uint8_t prologue[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<uint8_t>(rng() % 64 * 4)};
        b.insert(b.end(), prologue, prologue + sizeof(prologue));
        break;
      }
      case 2:  // an address table entry
        address += (rng() % 8) * 4;
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(address >> (8 * i)));
        break;
      default:
        b.push_back(static_cast<uint8_t>(rng()));
    }
  }
  b.resize(size);
  return b;
}

Bytes Runs(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) b.insert(b.end(), 1 + rng() % 600, static_cast<uint8_t>(rng() % 3));
  b.resize(size);
  return b;
}

// A mix whose matches reach far back: a random block repeated after more
// than 0x40000 bytes, with text and random bytes between.
Bytes FarRepeats(size_t size, uint32_t seed) {
  const Bytes block = RandomBytes(3000, seed);
  Bytes b;
  while (b.size() < size) {
    b.insert(b.end(), block.begin(), block.end());
    const Bytes gap = seed % 2 ? RandomBytes(0x41000, seed + static_cast<uint32_t>(b.size())) : Text(0x41000, seed);
    b.insert(b.end(), gap.begin(), gap.end());
  }
  b.resize(size);
  return b;
}

TEST(PackLz, RoundTripsVariedDataAtEveryLevel) {
  struct Case {
    const char* name;
    Bytes data;
    double maxRatio;  // packed / original at every level
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one byte", {0x41}, 0},
      {"two bytes", {7, 7}, 0},
      {"six bytes", {'P', 'a', 't', 'h', '=', 'X'}, 0},  // the search near the end, with too few bytes to hash
      {"short repeat", {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a'}, 0},
      {"text", Text(300000, 1), 0.4},
      {"binary", Binary(300000, 2), 0.6},
      {"random", RandomBytes(100000, 3), 1.01},
      {"runs", Runs(200000, 4), 0.02},
      {"far repeats", FarRepeats(0x120000, 5), 0.995},
      {"mixed", [] {
         Bytes b = Text(50000, 6);
         const Bytes r = RandomBytes(20000, 7), x = Binary(80000, 8);
         b.insert(b.end(), r.begin(), r.end());
         b.insert(b.end(), x.begin(), x.end());
         b.insert(b.end(), b.begin(), b.begin() + 40000);
         return b;
       }(),
       0.6},
  };
  for (const Case& c : cases) {
    size_t previousSize = SIZE_MAX;
    for (int level = pack::kMinLzLevel; level <= pack::kMaxLzLevel; ++level) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      Bytes packed;
      pack::LzCompress(c.data.data(), c.data.size(), level, packed);
      const Bytes out = Decode(packed, c.data.size());
      ASSERT_EQ(out.size(), c.data.size());
      ASSERT_TRUE(out == c.data);
      if (c.maxRatio > 0) {
        EXPECT_LE(static_cast<double>(packed.size()), c.maxRatio * static_cast<double>(c.data.size()));
      }
      // Higher levels search harder; allow a little noise from the parsing.
      if (level >= 3 && previousSize != SIZE_MAX) {
        EXPECT_LE(packed.size(), previousSize + previousSize / 50 + 64);
      }
      previousSize = packed.size();
    }
  }
}

// Random bytes past the 4 MiB window end: nearly every literal code is 8
// bits long, so the decoder's run of such literals meets the window end and
// wraps with it, and with the checks of the input buffer's end all along.
TEST(PackLz, RandomBytesPastTheWindowEnd) {
  Bytes data = RandomBytes(0x400000 + 0x20000, 15);
  // A few repeats, so that matches interrupt the literals now and then.
  for (size_t at = 0x1000; at + 0x40 < data.size(); at += 0x9001)
    std::copy_n(data.begin() + at - 0x800, 0x40, data.begin() + at);
  Bytes packed;
  pack::LzCompress(data.data(), data.size(), pack::kMinLzLevel, packed);
  EXPECT_TRUE(Decode(packed, data.size()) == data);
}

// What a solid group stores outside its stream: only data whose byte
// statistics look random and that LZ cannot shrink by 1% either.
TEST(PackLz, LooksIncompressibleOnlyWhereLzSavesUnderOnePercent) {
  struct Case {
    const char* name;
    Bytes data;
    bool incompressible;
  };
  const Bytes block = RandomBytes(40000, 11);
  Bytes twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  // 200 byte values, evenly: 7.64 bits of entropy a byte passes the first
  // check, but the literal codes alone save about 4.5%.
  Bytes narrow = RandomBytes(80000, 12);
  for (uint8_t& b : narrow) b = static_cast<uint8_t>(b % 200);
  const Case cases[] = {
      {"random", RandomBytes(80000, 10), true},
      {"1000 random bytes", RandomBytes(1000, 13), true},
      {"empty", {}, false},
      {"text", Text(80000, 14), false},
      {"a random block twice", twice, false},
      {"200 byte values", narrow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pack::LooksIncompressible(c.data.data(), c.data.size()), c.incompressible);
  }
}

TEST(PackLz, EmitsEveryConstructAndDecodesIt) {
  // Text gives recent distances, repeats of the last match and short
  // matches; runs give low-distance repeats at long distances through the
  // 0x40000 repeats; large data gives several table blocks, later ones as
  // deltas when they pay.
  Bytes data = Text(400000, 11);
  const Bytes far = FarRepeats(0x150000, 12);
  data.insert(data.end(), far.begin(), far.end());
  // Records of 32 bytes repeated with a stride: the same distance again and
  // again, and long distances sharing their low bits.
  const Bytes record = RandomBytes(32, 13);
  for (int i = 0; i < 4000; ++i) {
    data.insert(data.end(), record.begin(), record.end());
    data.push_back(static_cast<uint8_t>(i));
  }
  // 48-byte pieces of a random block copied to 16-byte aligned places: new
  // distances every time, all with the same low four bits.
  const Bytes block = RandomBytes(0x10000, 14);
  data.insert(data.end(), block.begin(), block.end());
  while (data.size() % 16 != 0) data.push_back(0);
  std::mt19937 rng(15);
  for (int i = 0; i < 3000; ++i) {
    const size_t from = (rng() % (0x10000 / 16 - 3)) * 16;
    data.insert(data.end(), block.begin() + from, block.begin() + from + 48);
  }
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    pack::LzStats s;
    Bytes packed;
    pack::LzCompress(data.data(), data.size(), level, packed, &s);
    EXPECT_GT(s.literals, 0u);
    EXPECT_GT(s.repeatLast, 0u);
    EXPECT_GT(s.recent, 0u);
    EXPECT_GT(s.shortMatches, 0u);
    EXPECT_GT(s.longMatches, 0u);
    EXPECT_GT(s.bonusMatches, 0u);
    EXPECT_GT(s.lowRepeats, 0u);
    EXPECT_GT(s.tableBlocks, 1u);
    EXPECT_GT(s.deltaTables, 0u);
    const Bytes out = Decode(packed, data.size());
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
  }
}

}  // namespace

namespace {

TEST(PackLz, SolidGroupsReachIntoEarlierFiles) {
  // Levels 1, 3 and 5 over small files (one repeats an earlier one, one is
  // empty), then large ones at level 5 so the encoder's buffer (and its
  // trees) slide past several windows while matches still reach 4 MiB back.
  struct Group {
    int level;
    std::vector<Bytes> files;
  };
  std::vector<Group> groups;
  for (int level : {1, 3, 5}) {
    const Bytes a = RandomBytes(30000, 21), b = Text(40000, 22);
    groups.push_back({level, {a, b, {}, a, Binary(5000, 23), b}});
  }
  {
    Group big{5, {}};
    for (uint32_t i = 0; i < 6; ++i) {
      // 32 KiB of its own, the first 32 KiB of the file before (3 MiB
      // back), then a cheap filler.
      Bytes f = RandomBytes(0x8000, 30 + i);
      const Bytes previous = i > 0 ? Bytes(big.files[i - 1].begin(), big.files[i - 1].begin() + 0x8000) : RandomBytes(0x8000, 40);
      f.insert(f.end(), previous.begin(), previous.end());
      const Bytes pattern = RandomBytes(1000, 50 + i);
      while (f.size() < 0x300000) f.insert(f.end(), pattern.begin(), pattern.end());
      f.resize(0x300000);
      big.files.push_back(std::move(f));
    }
    groups.push_back(std::move(big));
  }
  for (const Group& g : groups) {
    SCOPED_TRACE(g.level);
    pack::LzSolidEncoder encoder(g.level);
    unpack_test::MemorySource source;
    unpack_test::MemorySink sink;
    unpack::LzDecoder decoder(source, sink);
    decoder.PrepareWindow();
    for (size_t i = 0; i < g.files.size(); ++i) {
      SCOPED_TRACE(i);
      Bytes packed;
      encoder.Add(g.files[i].data(), g.files[i].size(), packed);
      source.Reset(packed);
      sink.Clear();
      decoder.SetOutputSize(static_cast<int64_t>(g.files[i].size()));
      decoder.DecodeFile(29, i > 0);
      ASSERT_EQ(sink.out.size(), g.files[i].size());
      ASSERT_TRUE(sink.out == g.files[i]);
      if (g.files.size() == 6 && i == 3 && g.files[0].size() == 30000) {
        EXPECT_LT(packed.size(), 200u);  // a repeat of file 0
      }
      if (g.files[i].size() == 0x300000 && i > 0) {
        EXPECT_LT(packed.size(), 0x8000u + 0x2000u);  // the copied piece costs little
      }
    }
  }
}

}  // namespace

namespace {

// Bit `at` onwards of `bytes`, most significant bit first, n <= 8 bits.
uint32_t BitsAt(const Bytes& bytes, size_t at, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i, ++at) {
    const uint32_t bit = at / 8 < bytes.size() ? (bytes[at / 8] >> (7 - at % 8)) & 1 : 0;
    v = v << 1 | bit;
  }
  return v;
}

// A whole filter record (flag byte, length bytes, body) of `body` bytes whose
// filter number (0xFFFFFFFE, after flag 0x80) names no stored filter: the
// decoder reads it and then ends the file, changing nothing else.
Bytes UnknownFilterRecord(size_t body, uint32_t seed) {
  Bytes r;
  if (body <= 6) {
    r.push_back(static_cast<uint8_t>(0x80 | (body - 1)));
  } else if (body < 7 + 256) {
    r = {0x86, static_cast<uint8_t>(body - 7)};
  } else {
    r = {0x87, static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)};
  }
  Bytes b = RandomBytes(body, seed);
  for (size_t i = 0; i < 5; ++i) b[i] = 0xFF;  // number form 11, then 32 one bits
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

TEST(PackLz, FilterRecordsSitExactlyAtTheirPositions) {
  // Each record names an unknown filter, so the decoder ends the file right
  // after reading it. The probe checks the record bytes that precede the
  // reader, then hands the decoder the rest of the stream as the next solid
  // file, which continues with the same window, tables and match state; so
  // every record and every byte between them is checked.
  struct Case {
    const char* name;
    int level;
    Bytes prefix;  // a solid file before the marked one, when not empty
    Bytes data;
    std::vector<size_t> positions;
  };
  const Bytes text = Text(30000, 61);
  const Case cases[] = {
      {"runs, marks at the ends and twice at one place", 1, {}, Runs(20000, 62), {0, 5000, 5000, 12345, 20000}},
      {"text inside long matches", 3, {}, [&] {
         Bytes b = text;
         b.insert(b.end(), text.begin(), text.end());
         return b;
       }(),
       {30001, 30300, 45000}},
      {"random then repeated, level 5", 5, {}, [] {
         Bytes b = RandomBytes(4000, 63);
         b.insert(b.end(), b.begin(), b.end());
         return b;
       }(),
       {1, 4100, 7999}},
      // Random bytes are searched ever more sparsely, and a repeat is found
      // some bytes in and tried from earlier: never from before a record.
      {"random, text, part of the random again, level 4", 4, {}, [] {
         Bytes b = RandomBytes(5000, 64);
         const Bytes t = Text(4000, 65);
         b.insert(b.end(), t.begin(), t.end());
         b.insert(b.end(), b.begin() + 1000, b.begin() + 3000);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }(),
       {2500, 5001, 9003, 12000}},
      {"empty file", 2, {}, {}, {0}},
      {"solid, matches reach into the file before", 3, text, text, {100, 29999}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pack::LzFilterMark> marks;
    for (size_t i = 0; i < c.positions.size(); ++i) {
      // Record bodies of 5, 6, 40 and 300 bytes: no length byte, one, two.
      const size_t sizes[] = {5, 6, 40, 300};
      marks.push_back({c.positions[i], UnknownFilterRecord(sizes[i % 4], 70 + static_cast<uint32_t>(i))});
    }
    pack::LzStats stats;
    Bytes prefixPacked, packed;
    pack::LzSolidEncoder solid(c.level);
    if (!c.prefix.empty()) {
      solid.Add(c.prefix.data(), c.prefix.size(), prefixPacked);
      solid.Add(c.data.data(), c.data.size(), packed, &stats, &marks);
    } else {
      pack::LzCompress(c.data.data(), c.data.size(), c.level, packed, &stats, &marks);
    }
    EXPECT_EQ(stats.filterRecords, marks.size());

    unpack_test::MemorySource source(prefixPacked);
    unpack_test::MemorySink sink;
    unpack::LzDecoder decoder(source, sink);
    decoder.PrepareWindow();
    if (!c.prefix.empty()) {
      decoder.SetOutputSize(static_cast<int64_t>(c.prefix.size()));
      decoder.DecodeFile(29, false);
      ASSERT_TRUE(sink.out == c.prefix);
      sink.Clear();
    }
    Bytes rest = packed;
    bool solidNext = !c.prefix.empty();
    for (size_t i = 0; i <= marks.size(); ++i) {
      SCOPED_TRACE(i);
      source.Reset(rest);
      decoder.SetOutputSize(static_cast<int64_t>(c.data.size() - sink.out.size()));
      decoder.DecodeFile(29, solidNext);
      solidNext = true;
      const size_t upTo = i < marks.size() ? marks[i].position : c.data.size();
      ASSERT_EQ(sink.out.size(), upTo);
      ASSERT_TRUE(std::equal(sink.out.begin(), sink.out.end(), c.data.begin()));
      if (i == marks.size()) break;
      // The reader stands just after the record.
      size_t bit = (source.Offset() - static_cast<size_t>(decoder.InputEnd())) * 8 + decoder.Input().Position();
      ASSERT_GE(bit, marks[i].record.size() * 8);
      for (size_t k = 0; k < marks[i].record.size(); ++k) {
        ASSERT_EQ(BitsAt(rest, bit - (marks[i].record.size() - k) * 8, 8), marks[i].record[k]);
      }
      Bytes next;
      for (; bit < rest.size() * 8; bit += 8) next.push_back(static_cast<uint8_t>(BitsAt(rest, bit, 8)));
      rest = std::move(next);
    }
  }
}

// More threads only move the match finder's work elsewhere (level 4 has no
// helpers): levels 4 and 5 pack the same bytes with one, two or three
// threads, for single files (filter records included) and for a solid
// group with a passed file between; each over several of the stretches the
// finder runs ahead by, and a short one.
TEST(PackLz, ThreadCountLeavesThePackedBytesAlone) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<size_t> marks;
  };
  const Case cases[] = {
      {"text", Text(200000, 81), {}},
      {"binary with records", Binary(300000, 82), {1, 70000, 70000, 299999}},
      {"far repeats", FarRepeats(0x90000, 83), {}},
      {"short", Text(3000, 84), {}},
  };
  for (const int level : {4, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      std::vector<pack::LzFilterMark> marks;
      for (size_t i = 0; i < c.marks.size(); ++i)
        marks.push_back({c.marks[i], UnknownFilterRecord(6, 90 + static_cast<uint32_t>(i))});
      const std::vector<pack::LzFilterMark>* m = marks.empty() ? nullptr : &marks;
      Bytes one;
      pack::LzCompress(c.data.data(), c.data.size(), level, one, nullptr, m, 1);
      if (m == nullptr) {
        ASSERT_TRUE(Decode(one, c.data.size()) == c.data);
      }
      for (uint32_t threads : {2u, 3u}) {
        Bytes more;
        pack::LzCompress(c.data.data(), c.data.size(), level, more, nullptr, m, threads);
        EXPECT_TRUE(more == one) << threads << " threads";
      }
    }
    SCOPED_TRACE("solid, level " + std::to_string(level));
    pack::LzSolidEncoder single(level, 1), two(level, 2), three(level, 3);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Bytes& d = cases[i].data;
      if (i == 1) {
        single.Pass(d.data(), d.size());
        two.Pass(d.data(), d.size());
        three.Pass(d.data(), d.size());
        continue;
      }
      Bytes a, b, c;
      single.Add(d.data(), d.size(), a);
      two.Add(d.data(), d.size(), b);
      three.Add(d.data(), d.size(), c);
      EXPECT_TRUE(a == b && a == c) << cases[i].name;
    }
  }
}

// Level 5 packs a large file as segments (here of 64 KiB): each decodes
// after the one before as bytes of the same stream, reaches back across the
// seam into the bytes before it, and the packed bytes do not depend on the
// thread count. E8 blocks start at a seam, span one and end at the file's
// end, so records sit on both sides of seams.
TEST(PackLz, SegmentsOfALargeFileJoinAndPackAlikeAtAnyThreadCount) {
  constexpr size_t kSegment = 1 << 16;
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::pair<size_t, size_t>> e8;  // filtered blocks: start, length
    double maxRatio;                            // packed / original (0: no bound)
  };
  const Bytes random = RandomBytes(kSegment, 91);
  const Case cases[] = {
      // Two equal segments of the same random bytes: the second is all one
      // match into the first.
      {"random twice", [&] {
         Bytes b = random;
         b.insert(b.end(), random.begin(), random.end());
         return b;
       }(),
       {}, 0.55},
      {"code, blocks at a seam and across one", Binary(5 * kSegment, 92),
       {{0, 3000}, {2 * kSegment, 9000}, {3 * kSegment - 5000, 10000}, {5 * kSegment - 99, 99}}, 0},
      {"text with a long run over a seam", [] {
         Bytes b = Text(kSegment + 30000, 93);
         b.insert(b.end(), 50000, 'x');
         const Bytes t = Text(70000, 94);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }(),
       {}, 0.4},
  };
  pack::SetLzSegmentSize(kSegment);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pack::FilterBlock> blocks;
    for (const auto& [start, length] : c.e8) blocks.push_back({start, length, pack::FilterKind::E8, 0, 0});
    pack::FilterRecordWriter records(pack::StandardProgram);
    const pack::FilteredFile f = pack::ApplyFilters(c.data.data(), c.data.size(), blocks, records);
    const std::vector<pack::LzFilterMark>* marks = f.marks.empty() ? nullptr : &f.marks;
    pack::LzStats stats;
    Bytes one;
    pack::LzCompress(f.bytes.data(), f.bytes.size(), 5, one, &stats, marks, 1);
    EXPECT_EQ(stats.filterRecords, blocks.size());
    EXPECT_GE(stats.tableBlocks, (c.data.size() + kSegment - 1) / kSegment);
    ASSERT_TRUE(Decode(one, c.data.size()) == c.data);
    if (c.maxRatio > 0) {
      EXPECT_LE(static_cast<double>(one.size()), c.maxRatio * static_cast<double>(c.data.size()));
    }
    for (uint32_t threads : {2u, 3u}) {
      Bytes more;
      pack::LzCompress(f.bytes.data(), f.bytes.size(), 5, more, nullptr, marks, threads);
      EXPECT_TRUE(more == one) << threads << " threads";
    }
  }
  pack::SetLzSegmentSize(0);
}

}  // namespace
