// The LZ decoder. Hand-built bit fixtures pin each rule of the main alphabet,
// the table blocks, the block end and the solid carry-over; the expected bytes
// are worked out here with a plain byte-by-byte copy and the distances the
// rule says. Round trips through the test encoder cover realistic data,
// solid groups and the window wrap; truncation and read-failure loops check
// that damaged input only ends the file (run under ASan too).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "unpack/lz_decoder.h"
#include "unpack_test_support.h"

namespace {

using namespace unpack_test;
using unpack::LzDecoder;

constexpr uint32_t kWindow = 0x400000;

// The decoder with memory ends.
struct Harness {
  MemorySource source;
  MemorySink sink;
  LzDecoder decoder{source, sink};
  Harness() { decoder.PrepareWindow(); }

  Bytes Decode(const Bytes& packed, int64_t outputSize, bool solid = false, uint32_t version = 29) {
    source.Reset(packed);
    sink.Clear();
    decoder.SetOutputSize(outputSize);
    decoder.DecodeFile(version, solid);
    return sink.out;
  }
};

// Expected output, built the way the format defines a copy.
struct Expect {
  Bytes b;
  Expect& Lit(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Expect& Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) b.push_back(b[b.size() - distance]);
    return *this;
  }
};

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Equal bytes, or where they first differ.
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  const size_t n = std::min(got.size(), want.size());
  size_t i = 0;
  while (i < n && got[i] == want[i]) ++i;
  if (i == n && got.size() == want.size()) return ::testing::AssertionSuccess();
  auto at = [](const Bytes& b, size_t k) { return k < b.size() ? std::to_string(b[k]) : std::string("end"); };
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << i << ": " << at(got, i) << " instead of " << at(want, i);
}

// A stream whose tables give every symbol a code equal to its value (main 9
// bits, distance 6, low distance and repeat length 5), with helpers that
// write one symbol and its extra bits at a time.
struct Writer {
  enum LowMode { ReadLow, RepeatLow, OmitLow };

  LzStreamWriter w;
  std::vector<Slot> lengthSlots = LengthSlots();
  std::vector<Slot> distanceSlots = DistanceSlots();

  static LzStreamWriter::TableOptions Plain() {
    LzStreamWriter::TableOptions o;
    o.runs = false;
    o.lengthCodeLengths.assign(20, 5);
    return o;
  }
  Writer() { w.TableBlock(UniformLengths(), Plain()); }

  Writer& Lit(const std::string& s) {
    for (unsigned char c : s) w.Main(c);
    return *this;
  }
  Writer& Sym(uint32_t s) {
    w.Main(s);
    return *this;
  }
  // Symbols 271..298 with the coded length (before the distance bonus).
  Writer& Long(uint32_t codedLength, uint32_t distance, LowMode low = ReadLow) {
    const int ls = FindSlot(lengthSlots, codedLength - 3);
    w.Main(271 + ls);
    w.Bits(lengthSlots[ls].bits, codedLength - 3 - lengthSlots[ls].base);
    const int ds = FindSlot(distanceSlots, distance - 1);
    const uint32_t extra = distance - 1 - distanceSlots[ds].base;
    const uint32_t bits = distanceSlots[ds].bits;
    w.Distance(ds);
    if (ds <= 9) {
      w.Bits(bits, extra);
    } else {
      if (bits > 4) w.Bits(bits - 4, extra >> 4);
      if (low == ReadLow) w.Low(extra & 15);
      if (low == RepeatLow) w.Low(16);
    }
    return *this;
  }
  // Symbols 259..262 with a length of 2..257.
  Writer& Old(uint32_t k, uint32_t length) {
    w.Main(259 + k);
    const int rs = FindSlot(lengthSlots, length - 2);
    w.Repeat(rs);
    w.Bits(lengthSlots[rs].bits, length - 2 - lengthSlots[rs].base);
    return *this;
  }
  // Symbols 263..270: length 2 at distance 1..256.
  Writer& Short(uint32_t distance) {
    const uint32_t base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    const uint32_t bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    uint32_t j = 7;
    while (base[j] > distance - 1) --j;
    w.Main(263 + j);
    w.Bits(bits[j], distance - 1 - base[j]);
    return *this;
  }
  // Produces `count` bytes of a period-10 pattern quickly (literals, then
  // distance-10 matches).
  Writer& Fill(uint32_t count, Expect& e) {
    const std::string digits = "0123456789";
    const uint32_t lits = std::min<uint32_t>(count, 10);
    Lit(digits.substr(0, lits));
    e.Lit(digits.substr(0, lits));
    count -= lits;
    while (count > 0) {
      uint32_t n = std::min<uint32_t>(count, 258);
      if (count - n != 0 && count - n < 3) n -= 3;  // leave a codeable rest
      if (n < 3) {
        for (uint32_t i = 0; i < n; ++i) {
          const char c = static_cast<char>('0' + e.b.size() % 10);
          Lit(std::string(1, c));
          e.b.push_back(static_cast<uint8_t>(c));
        }
      } else {
        Long(n, 10);
        e.Copy(n, 10);
      }
      count -= n;
    }
    return *this;
  }
  Writer& End(bool nextKeepsTables = true) {
    w.EndFile(nextKeepsTables);
    return *this;
  }
  Bytes Take() { return w.TakeBytes(); }
};

// ---- the stream format by hand -------------------------------------------------------

// Header bits 00, twenty 4-bit length-code lengths of 5 (codes = symbol
// values), 404 lengths as 5-bit codes (9 for the main table, 6, 5, 5), then
// 9-bit main symbols: 'H' 'i', a match of length 3 at distance 2, 256 and 00.
TEST(UnpackLz, HandWrittenStream) {
  BitWriter b;
  b.Put(2, 0);
  for (int i = 0; i < 20; ++i) b.Put(4, 5);
  for (int i = 0; i < 299; ++i) b.Put(5, 9);
  for (int i = 0; i < 60; ++i) b.Put(5, 6);
  for (int i = 0; i < 45; ++i) b.Put(5, 5);
  b.Put(9, 'H');
  b.Put(9, 'i');
  b.Put(9, 271);  // length slot 0: length 3, no extra bits
  b.Put(6, 1);    // distance slot 1: distance 2
  b.Put(9, 256);
  b.Put(2, 0);

  Harness h;
  EXPECT_EQ(Str(h.Decode(b.bytes(), 5)), "HiHiH");
  // The test encoder writes the same bits.
  Writer w;
  w.Lit("Hi").Long(3, 2).End();
  EXPECT_EQ(w.Take(), b.bytes());
}

// ---- the main alphabet ---------------------------------------------------------------

TEST(UnpackLz, MainSymbolRules) {
  struct Row {
    const char* rule;
    std::function<void(Writer&, Expect&)> build;
  };
  const Row rows[] = {
      {"literals", [](Writer& w, Expect& e) { w.Lit("plain"); e.Lit("plain"); }},
      {"258 before any match writes nothing",
       [](Writer& w, Expect& e) {
         w.Lit("ab").Sym(258).Lit("c");
         e.Lit("abc");
       }},
      {"258 repeats the last length and distance",
       [](Writer& w, Expect& e) {
         w.Lit("abcd").Long(3, 4).Sym(258);
         e.Lit("abcd").Copy(3, 4).Copy(3, 4);
       }},
      {"258 after an old-distance match repeats that one; recent distances stay",
       [](Writer& w, Expect& e) {
         w.Lit("abcdefgh").Long(3, 8).Long(3, 5).Old(1, 4).Sym(258).Old(0, 2);
         e.Lit("abcdefgh").Copy(3, 8).Copy(3, 5).Copy(4, 8).Copy(4, 8).Copy(2, 8);
       }},
      {"263..270: length 2, distance base + 1 + bits",
       [](Writer& w, Expect& e) {
         w.Lit("0123456789abcdef").Short(1).Short(6).Short(16).Short(9).Short(5);
         e.Lit("0123456789abcdef").Copy(2, 1).Copy(2, 6).Copy(2, 16).Copy(2, 9).Copy(2, 5);
       }},
      {"263..270 push their distance",
       [](Writer& w, Expect& e) {
         w.Lit("0123456789").Short(7).Old(0, 5);
         e.Lit("0123456789").Copy(2, 7).Copy(5, 7);
       }},
      {"259..262 move the chosen distance to the front; entries above it stay",
       [](Writer& w, Expect& e) {
         // recent = 3, 5, 7, 10 (newest first)
         w.Lit("0123456789").Long(3, 10).Long(3, 7).Long(3, 5).Long(3, 3);
         e.Lit("0123456789").Copy(3, 10).Copy(3, 7).Copy(3, 5).Copy(3, 3);
         w.Old(2, 2);  // 7 -> 7, 3, 5, 10
         e.Copy(2, 7);
         w.Old(3, 3);  // 10 -> 10, 7, 3, 5
         e.Copy(3, 10);
         w.Old(2, 4);  // 3 -> 3, 10, 7, 5
         e.Copy(4, 3);
         w.Old(3, 2).Old(1, 2).Old(0, 2);  // 5 -> 5, 3, 10, 7; then 3 -> 3, 5, 10, 7; then 3
         e.Copy(2, 5).Copy(2, 3).Copy(2, 3);
       }},
      {"repeat lengths: base + 2 + bits, no distance bonus",
       [](Writer& w, Expect& e) {
         w.Fill(0x2100, e).Long(3, 0x2000).Old(0, 3).Old(0, 257).Old(0, 10);
         e.Copy(4, 0x2000).Copy(3, 0x2000).Copy(257, 0x2000).Copy(10, 0x2000);
       }},
      {"long matches: +1 at distance 0x2000, +2 at 0x40000",
       [](Writer& w, Expect& e) {
         w.Fill(0x40010, e).Long(3, 0x1FFF).Long(3, 0x2000).Long(3, 0x3FFFF).Long(3, 0x40000).Long(258, 0x40000);
         e.Copy(3, 0x1FFF).Copy(4, 0x2000).Copy(4, 0x3FFFF).Copy(5, 0x40000).Copy(260, 0x40000);
       }},
      {"long distances of every slot kind",
       [](Writer& w, Expect& e) {
         w.Fill(0x90100, e);
         for (uint32_t d : {1u, 2u, 4u, 5u, 9u, 17u, 32u, 33u, 48u, 100u, 4096u, 65537u, 131073u, 589825u})
           w.Long(5, d), e.Copy(5 + (d >= 0x2000) + (d >= 0x40000), d);
       }},
      {"overlapping copies repeat the last distance bytes",
       [](Writer& w, Expect& e) {
         w.Lit("abcdefghij");
         e.Lit("abcdefghij");
         for (uint32_t d = 1; d <= 10; ++d) w.Long(21, d), e.Copy(21, d);
         w.Long(258, 3).Long(200, 9);
         e.Copy(258, 3).Copy(200, 9);
       }},
      {"a distance before the first byte reads the cleared window",
       [](Writer& w, Expect& e) {
         w.Lit("ab").Long(4, 100);
         e.Lit("ab");
         e.b.insert(e.b.end(), 4, 0);
       }},
      {"an old distance of 0 copies each byte onto itself",
       [](Writer& w, Expect& e) {
         w.Lit("xy").Old(2, 3).Lit("z");
         e.Lit("xy");
         e.b.insert(e.b.end(), 3, 0);
         e.Lit("z");
       }},
      {"257 ends the file after a final flush",
       [](Writer& w, Expect& e) {
         w.Lit("ab").Sym(257).Lit("cd");
         e.Lit("ab");
       }},
  };
  for (const Row& r : rows) {
    Writer w;
    Expect e;
    r.build(w, e);
    w.End();
    Harness h;  // fresh: the cleared window is part of some rows
    EXPECT_TRUE(SameBytes(h.Decode(w.Take(), 1 << 24), e.b)) << r.rule;
  }
}

// Symbol 16 of the low-distance table: this and the next 15 long distances
// of slots above 9 take the saved low bits without reading; a table block
// cancels the rest and clears the saved bits.
TEST(UnpackLz, LowDistanceRepeat) {
  Writer w;
  Expect e;
  w.Fill(1000, e);
  w.Long(3, 0x105);  // low bits 4 read and saved
  e.Copy(3, 0x105);
  w.Long(3, 0x205, Writer::RepeatLow);  // 16: low 4 again, 15 more repeats
  e.Copy(3, 0x205);
  for (int k = 0; k < 15; ++k) {
    w.Lit("-").Long(3, 0x125 + 0x10 * k, Writer::OmitLow).Long(3, 7);  // slot <= 9 matches read nothing
    e.Lit("-").Copy(3, 0x125 + 0x10 * k).Copy(3, 7);
  }
  w.Long(4, 0x3A, Writer::ReadLow);  // the 17th reads again
  e.Copy(4, 0x3A);
  w.Long(3, 0x1AA, Writer::RepeatLow).Long(3, 0x1BA, Writer::OmitLow);  // low bits 9 again
  e.Copy(3, 0x1AA).Copy(3, 0x1BA);
  // A table block cancels the 14 repeats left (the 16 below is read) and
  // clears the saved bits (it adds 0).
  w.w.NewTables(UniformLengths(), Writer::Plain());
  w.Long(3, 0x301, Writer::RepeatLow);
  e.Copy(3, 0x301);
  // And the 15 just set: this low symbol is read.
  w.w.NewTables(UniformLengths(), Writer::Plain());
  w.Long(3, 0x48);
  e.Copy(3, 0x48);
  w.End();
  Harness h;
  EXPECT_TRUE(SameBytes(h.Decode(w.Take(), 1 << 20), e.b));
}

// ---- table blocks --------------------------------------------------------------------

// Code lengths of the uniform tables are the symbols 9, 6 and 5 of an
// absolute block; this writes them with the given length code.
void WriteUniformLengths(BitWriter& b, const std::vector<uint8_t>& lengthCode) {
  const std::vector<uint32_t> codes = CanonicalCodes(lengthCode);
  const TableLengths t = UniformLengths();
  for (uint8_t l : t) b.Put(lengthCode[l], codes[l]);
}

TEST(UnpackLz, TableBlockRules) {
  struct Row {
    const char* rule;
    std::function<void(Writer&, Expect&)> build;
    bool fromScratch;  // the row writes the whole stream itself (w starts empty)
    bool prefixOnly = false;  // the code has no 256: decoding runs on to the input's end
  };
  const Row rows[] = {
      {"15 then 0 is length 15; 15 then Z is Z + 2 zeros, cut at 20",
       [](Writer& w, Expect& e) {
         BitWriter& b = w.w.bits;
         b.Put(2, 0);
         b.Put(4, 15), b.Put(4, 3);   // 0..4: 5 zeros
         b.Put(4, 15), b.Put(4, 0);   // 5: length 15
         b.Put(4, 2);                 // 6
         b.Put(4, 0), b.Put(4, 0);    // 7, 8
         b.Put(4, 1);                 // 9
         b.Put(4, 15), b.Put(4, 15);  // 10..: 17 zeros, only 10 fit
         std::vector<uint8_t> lc(20, 0);
         lc[5] = 15, lc[6] = 2, lc[9] = 1;
         WriteUniformLengths(b, lc);
         w.w.SetTables(UniformLengths());
         w.Lit("ok").Long(3, 2);
         e.Lit("ok").Copy(3, 2);
       },
       true},
      {"repeat symbols 16..19 with their extra bits; a run past 404 is cut",
       [](Writer& w, Expect& e) {
         TableLengths t{};
         for (char c = 'a'; c <= 'z'; ++c) t[static_cast<uint8_t>(c)] = 5;  // repeats of 5
         t[256] = 5;
         t[271] = 5;
         t[299] = 2, t[300] = 2, t[301] = 2, t[302] = 2;  // distance slots 0..3
         LzStreamWriter::TableOptions o;
         o.longLastRun = true;  // the 101 zeros at the end are coded as 138
         w.w.TableBlock(t, o);
         w.Lit("runs").Long(3, 4).Lit("zz");
         e.Lit("runs").Copy(3, 4).Lit("zz");
       },
       true},
      {"delta blocks: (symbol + previous length) mod 16; absolute blocks ignore the previous ones",
       [](Writer& w, Expect& e) {
         std::mt19937 rng(5);
         auto randomLengths = [&] {
           std::vector<uint32_t> freq(404);
           for (auto& f : freq) f = 1 + rng() % 1000;
           std::vector<uint32_t> part[4] = {{freq.begin(), freq.begin() + 299},
                                            {freq.begin() + 299, freq.begin() + 359},
                                            {freq.begin() + 359, freq.begin() + 376},
                                            {freq.begin() + 376, freq.end()}};
           TableLengths t{};
           size_t at = 0;
           for (auto& f : part)
             for (uint8_t l : HuffmanLengths(f)) t[at++] = l;
           return t;
         };
         LzStreamWriter::TableOptions delta;
         delta.delta = true;
         LzStreamWriter::TableOptions absolute;
         absolute.runs = false;
         w.Lit("one");
         e.Lit("one");
         w.w.NewTables(randomLengths(), delta);
         w.Lit("two").Long(3, 3).Old(0, 5);
         e.Lit("two").Copy(3, 3).Copy(5, 3);
         w.w.NewTables(randomLengths(), absolute);
         w.Lit("three").Short(4);
         e.Lit("three").Copy(2, 4);
         w.w.NewTables(randomLengths(), delta);
         w.Lit("four");
         e.Lit("four");
       },
       false},
      {"over-subscribed: all main lengths 1 give literal 0 or 1 per bit",
       [](Writer& w, Expect& e) {
         TableLengths t{};
         std::fill(t.begin(), t.begin() + 299, 1);
         w.w.TableBlock(t, {});
         w.w.Bits(8, 0xB2);  // 1011 0010
         for (int bit : {1, 0, 1, 1, 0, 0, 1, 0}) e.b.push_back(static_cast<uint8_t>(bit));
       },
       true, true},
      {"incomplete: a code no symbol has decodes as symbols[index] with 15 bits",
       [](Writer& w, Expect& e) {
         TableLengths t{};
         t['A'] = 1;  // code 0
         t[256] = 2;  // code 10
         w.w.TableBlock(t, {});
         w.w.Bits(1, 0);
         w.w.Bits(15, 0x6000);  // 110 000...: index 2, an empty slot: symbol 0
         w.w.Bits(1, 0);
         e.Lit("A");
         e.b.push_back(0);
         e.Lit("A");
       },
       true},
      {"a leading repeat symbol has nothing to repeat: the block is rejected",
       [](Writer& w, Expect&) {
         BitWriter& b = w.w.bits;
         b.Put(2, 0);
         for (int i = 0; i < 20; ++i) b.Put(4, 5);
         b.Put(5, 16), b.Put(3, 7);  // 16 at index 0
         WriteUniformLengths(b, std::vector<uint8_t>(20, 5));
         w.w.SetTables(UniformLengths());
         w.Lit("never");
       },
       true},
      {"... and mid-file it ends the file after what came before",
       [](Writer& w, Expect& e) {
         w.Lit("before");
         e.Lit("before");
         w.w.Main(256);
         w.w.Bits(1, 1);
         BitWriter& b = w.w.bits;
         b.Align();
         b.Put(2, 0);
         for (int i = 0; i < 20; ++i) b.Put(4, 5);
         b.Put(5, 17), b.Put(7, 0);
         w.Lit("never");
       },
       false},
      {"a PPMd block header at the start writes nothing",
       [](Writer& w, Expect&) {
         w.w.bits.Put(8, 0x80);
         w.w.SetTables(UniformLengths());
         w.Lit("never");
       },
       true},
      {"a PPMd block after 256 ends the file (no PPMd decoder yet)",
       [](Writer& w, Expect& e) {
         w.Lit("lz part");
         e.Lit("lz part");
         w.w.Main(256);
         w.w.Bits(1, 1);
         w.w.bits.Align();
         w.w.bits.Put(16, 0xA5A5);
       },
       false},
  };
  for (const Row& r : rows) {
    Writer w;
    if (r.fromScratch) w.w = LzStreamWriter();
    Expect e;
    r.build(w, e);
    w.End();
    const Bytes packed = w.Take();
    Harness h;
    // Room for more than expected, so that a block wrongly accepted shows.
    Bytes out = h.Decode(packed, 1 << 20);
    if (r.prefixOnly && out.size() > e.b.size()) out.resize(e.b.size());
    EXPECT_TRUE(SameBytes(out, e.b)) << r.rule;
    // The decoder goes on with the next file.
    Writer next;
    next.Lit("next").End();
    EXPECT_EQ(Str(h.Decode(next.Take(), 4)), "next") << r.rule;
  }
}

// All lengths 0: every symbol is literal 0 and takes 15 bits, until the
// reader passes the end of the input.
TEST(UnpackLz, AllZeroTablesDecodeZerosUntilTheInputEnds) {
  LzStreamWriter w;
  w.TableBlock(TableLengths{}, {});
  const size_t headerBits = w.bits.BitCount();
  for (int i = 0; i < 300; ++i) w.Bits(8, 0x5A);
  const Bytes packed = w.TakeBytes();
  Harness h;
  const Bytes out = h.Decode(packed, 1 << 20);
  const size_t symbols = (packed.size() * 8 - headerBits) / 15;
  EXPECT_GE(out.size(), symbols);
  EXPECT_LE(out.size(), symbols + 40);  // the last ones read the zeroed buffer past the end
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<std::ptrdiff_t>(out.size()));
}

// ---- refill ----------------------------------------------------------------------------

TEST(UnpackLz, RefillRules) {
  Bytes data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  MemorySource source(data, 20000);
  MemorySink sink;
  LzDecoder d(source, sink);
  d.PrepareWindow();

  // From an empty buffer: the whole buffer is asked for.
  ASSERT_TRUE(d.Refill());
  EXPECT_EQ(source.requests.back(), 32768);
  EXPECT_EQ(d.InputEnd(), 20000);
  EXPECT_EQ(d.InputLimit(), 20000 - 30);
  // bytePos <= 16384: appended at inputEnd, the request a multiple of 16.
  d.Input().SetBytePos(16384);
  ASSERT_TRUE(d.Refill());
  EXPECT_EQ(source.requests.back(), (32768 - 20000) & ~15);
  EXPECT_EQ(d.InputEnd(), 20000 + 12768);
  EXPECT_EQ(d.Input().BytePos(), 16384);
  // bytePos > 16384: the unread bytes move to the front, bitPos is kept.
  d.Input().SetPosition(20001 * 8 + 3);
  ASSERT_TRUE(d.Refill());
  EXPECT_EQ(d.Input().BytePos(), 0);
  EXPECT_EQ(d.Input().BitPos(), 3);
  EXPECT_EQ(source.requests.back(), (32768 - 12767) & ~15);
  EXPECT_EQ(d.InputEnd(), 12767 + (40000 - 32768));
  EXPECT_EQ(d.Input().Buffer()[0], data[20001]);
  EXPECT_EQ(d.Input().Buffer()[12767], data[32768]);
  // Nothing left: success, nothing changes but the limit.
  ASSERT_TRUE(d.Refill());
  EXPECT_EQ(d.InputEnd(), 12767 + 7232);
  // Past the valid bytes: false, the source is not asked.
  const int calls = source.calls;
  d.Input().SetBytePos(d.InputEnd() + 1);
  EXPECT_FALSE(d.Refill());
  EXPECT_EQ(source.calls, calls);
  // A source failure: false, the limit follows inputEnd.
  d.Input().SetBytePos(0);
  source.failAt = 0;
  EXPECT_FALSE(d.Refill());
  EXPECT_EQ(d.InputLimit(), d.InputEnd() - 30);
}

// ---- block end and solid groups ------------------------------------------------------------

TEST(UnpackLz, SolidGroupsCarryTheStateOver) {
  Expect e;
  Writer w;
  w.Fill(300, e);
  w.Long(3, 0x105);                     // low bits 4 saved
  w.Long(3, 0x115, Writer::RepeatLow);  // 16: 15 more repeats
  w.Long(5, 30).Sym(258);               // last match 5 at 30 (slot 9: no low bits)
  e.Copy(3, 0x105).Copy(3, 0x115).Copy(5, 30).Copy(5, 30);
  w.End(true);  // 256, 00: the next file keeps the tables
  const Bytes file1 = w.Take();
  const size_t size1 = e.b.size();

  // No table block: the tables, the 14 low-bit repeats, the last match and
  // the recent distances (30, 0x115, 0x105) come from file 1.
  w.Long(3, 0x125, Writer::OmitLow).Sym(258).Old(2, 4).Lit("!");
  e.Copy(3, 0x125).Copy(3, 0x125).Copy(4, 0x115).Lit("!");
  w.End(false);  // 256, 01: the next file starts with a table block
  const Bytes file2 = w.Take();
  const size_t size2 = e.b.size() - size1;

  Writer w3;  // starts with a table block, which cancels the repeats
  w3.Long(3, 0x135).Old(1, 3);  // recent: 0x135, 0x115, 0x125, 30
  e.Copy(3, 0x135).Copy(3, 0x115);
  w3.End();
  const Bytes file3 = w3.Take();

  Harness h;
  const Bytes out1 = h.Decode(file1, size1);
  const Bytes out2 = h.Decode(file2, size2, true);
  const Bytes out3 = h.Decode(file3, 6, true);
  EXPECT_TRUE(SameBytes(out1, Bytes(e.b.begin(), e.b.begin() + size1)));
  EXPECT_TRUE(SameBytes(out2, Bytes(e.b.begin() + size1, e.b.begin() + size1 + size2)));
  EXPECT_TRUE(SameBytes(out3, Bytes(e.b.begin() + size1 + size2, e.b.end())));

  // Not solid: positions and distances start over, the window keeps its
  // bytes (an old distance of 0 copies file 1's first bytes onto themselves).
  Writer w4;
  w4.Old(3, 3).End();
  EXPECT_EQ(Str(h.Decode(w4.Take(), 3)), "012");
}

// ---- flushing and the output size ------------------------------------------------------

// A 260-byte copy (length 258 + 2 at a distance of 0x40000 or more) made with
// exactly 260 bytes of room would land on the oldest unwritten byte; the
// flush must come before it.
TEST(UnpackLz, FlushesWhenTheRoomIs260OrLess) {
  struct Row {
    uint32_t before;  // bytes decoded before the 260-byte copy
    std::vector<uint32_t> writes;
  };
  // 100 literals follow the copy, so that it is not within the last 30 bytes
  // of input, where every symbol goes through the refill check anyway.
  const Row rows[] = {
      {kWindow - 260, {kWindow - 260, 260, 100}},  // room 260: flush first
      {kWindow - 261, {kWindow - 1, 1, 99}},       // room 261: copy, then room 1: flush
      {kWindow - 262, {kWindow - 2, 2, 98}},
  };
  const std::string tail(100, 'Z');
  for (const Row& r : rows) {
    Writer w;
    Expect e;
    w.Fill(r.before, e);
    w.Long(258, 0x40000).Lit(tail).End();
    e.Copy(260, 0x40000).Lit(tail);
    Harness h;
    EXPECT_TRUE(SameBytes(h.Decode(w.Take(), 1 << 30), e.b)) << r.before;
    EXPECT_EQ(h.sink.writes, r.writes) << r.before;
  }
}

// Short copies are made with 8-byte chunks (from less than 8 back: stores of
// a repeating pattern, the last one merged) that read the bytes past the copy
// and write them back unchanged. Those bytes are the oldest in the window: a
// match reaching back almost a whole window must still find them as they
// were (zeros of the cleared window here, as the copy is at the file start).
TEST(UnpackLz, BytesPastACopyKeepTheirOldValues) {
  const struct {
    uint32_t length;
    uint32_t distance;
  } copies[] = {{2, 1}, {3, 3}, {7, 8}, {9, 8}, {16, 9}, {31, 16}, {33, 40}, {40, 33}, {40, 32}, {48, 16}, {47, 17}, {100, 20},
                {40, 1}, {5, 2}, {17, 3}, {16, 4}, {30, 5}, {100, 6}, {23, 7}, {258, 7}};
  const std::string head = "The quick brown fox jumps over the lazy dog.";  // 44 bytes
  const std::string tail(100, 'Z');
  for (const auto& c : copies) {
    for (uint32_t ahead : {1u, 6u, 15u, 31u}) {
      Writer w;
      Expect e;
      w.Lit(head);
      e.Lit(head);
      if (c.length == 2) {
        w.Short(c.distance);
      } else {
        w.Long(c.length, c.distance);
      }
      e.Copy(c.length, c.distance);
      // Distance kWindow - ahead reads from `ahead` bytes past the copy end:
      // 3 + 2 bytes (two bonus lengths), all still zero.
      w.Long(3, kWindow - ahead).Lit(tail).End();
      e.b.insert(e.b.end(), 5, 0);
      e.Lit(tail);
      Harness h;
      EXPECT_TRUE(SameBytes(h.Decode(w.Take(), 1 << 30), e.b)) << c.length << "/" << c.distance << " " << ahead;
    }
  }
}

TEST(UnpackLz, OutputSizeClipsWritesAndEndsTheFileEarly) {
  Writer w;
  Expect e;
  w.Lit("0123456789").Long(90, 10).End();
  e.Lit("0123456789").Copy(90, 10);
  const Bytes packed = w.Take();
  struct Row {
    int64_t outputSize;
    size_t written;
    int64_t counted;
  };
  for (const Row& r : {Row{0, 0, 0}, Row{40, 40, 100}, Row{100, 100, 100}, Row{150, 100, 100}}) {
    Harness h;
    const Bytes out = h.Decode(packed, r.outputSize);
    EXPECT_TRUE(out == Bytes(e.b.begin(), e.b.begin() + r.written)) << r.outputSize;
    EXPECT_EQ(h.decoder.BytesWritten(), r.counted) << r.outputSize;
  }

  // A file of 0 bytes: a table block and 256 00; the next solid file keeps
  // the tables.
  Harness h;
  Writer empty;
  empty.End(true);
  EXPECT_TRUE(h.Decode(empty.Take(), 0).empty());
  EXPECT_TRUE(h.sink.writes.empty());
  empty.Lit("q").End();
  EXPECT_EQ(Str(h.Decode(empty.Take(), 1, true)), "q");

  // A periodic flush that takes bytesWritten past outputSize ends the file
  // there: no final flush, the rest of the input is not read.
  Writer big;
  Expect eb;
  big.Fill(kWindow + 1000, eb);
  for (int i = 0; i < 40000; ++i) big.Lit("L");
  big.End();
  const Bytes bigPacked = big.Take();
  EXPECT_TRUE(h.Decode(bigPacked, 100) == Bytes(eb.b.begin(), eb.b.begin() + 100));
  EXPECT_EQ(h.sink.writes, std::vector<uint32_t>{100});
  EXPECT_FALSE(h.source.Exhausted());
  // The same stream with its full size is written whole.
  const Bytes all = h.Decode(bigPacked, kWindow + 1000 + 40000);
  EXPECT_EQ(all.size(), kWindow + 1000 + 40000u);
  EXPECT_TRUE(h.source.Exhausted());
}

TEST(UnpackLz, OnlyVersions29And36Decode) {
  Writer w;
  w.Lit("v").End();
  const Bytes packed = w.Take();
  for (uint32_t version : {0u, 15u, 20u, 26u, 28u, 30u, 35u, 37u, 50u, 255u}) {
    Harness h;
    EXPECT_TRUE(h.Decode(packed, 1, false, version).empty()) << version;
    EXPECT_EQ(h.source.calls, 0) << version;
  }
  for (uint32_t version : {29u, 36u}) {
    Harness h;
    EXPECT_EQ(Str(h.Decode(packed, 1, false, version)), "v") << version;
  }
}

// ---- blocks of 8-bit literal codes ---------------------------------------------------

// Main tables where (nearly) every literal has an 8-bit code, as in blocks of
// incompressible data: literals missing from the 8-bit codes at the start,
// inside and at the end, a literal with a shorter code, other symbols among
// the 8-bit codes, and tables with too many missing. Random literal runs with
// other literals and every kind of match between them, new table blocks
// inside runs, and a run ended by a match that reads the bytes just past it
// (the cleared window's zeros: writing the run must leave them alone).
TEST(UnpackLz, BlocksOfMostly8BitLiterals) {
  struct Row {
    const char* table;
    std::vector<std::pair<uint32_t, uint8_t>> lengths;  // main symbols not at the default
  };
  std::vector<std::pair<uint32_t, uint8_t>> sixteen, seventeen, lastSix = {{256, 8}, {271, 8}};
  for (uint32_t i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen).push_back({20 + 13 * i, 9});
  seventeen.insert(seventeen.end(), sixteen.begin(), sixteen.end());
  for (uint32_t l = 250; l < 256; ++l) lastSix.push_back({l, 9});
  const Row rows[] = {
      {"one literal at 9 bits", {{0x80, 9}}},
      {"the first three at 9 bits", {{0, 9}, {1, 9}, {2, 9}}},
      {"four inside at 9 bits", {{3, 9}, {50, 9}, {51, 9}, {200, 9}}},
      {"one at 7 bits, three at 9", {{'A', 7}, {16, 9}, {17, 9}, {255, 9}}},
      {"the last six at 9 bits, 256 and 271 at 8", lastSix},
      {"sixteen inside at 9 bits", sixteen},
      {"seventeen at 9 bits", seventeen},
  };
  for (const Row& r : rows) {
    TableLengths t = UniformLengths();
    std::fill(t.begin(), t.begin() + 256, 8);
    std::fill(t.begin() + 256, t.begin() + 299, 0);
    for (const auto& [symbol, length] : r.lengths) t[symbol] = length;
    // The other main symbols share the code space left, at one length.
    uint32_t left = 1u << 15, others = 0;
    for (uint32_t s = 0; s < 299; ++s) {
      if (t[s] != 0) left -= 1u << (15 - t[s]);
      others += t[s] == 0;
    }
    uint8_t length = 9;
    while (others << (15 - length) > left) ++length;
    ASSERT_LE(length, 15) << r.table;
    for (uint32_t s = 256; s < 299; ++s) t[s] = t[s] != 0 ? t[s] : length;

    std::mt19937 rng(static_cast<uint32_t>(r.lengths.size()));
    std::vector<uint8_t> byteLiterals, otherLiterals;
    for (uint32_t l = 0; l < 256; ++l) (t[l] == 8 ? byteLiterals : otherLiterals).push_back(static_cast<uint8_t>(l));
    Writer w;
    Expect e;
    const auto literal = [&](const std::vector<uint8_t>& from) {
      const char c = static_cast<char>(from[rng() % from.size()]);
      w.Lit(std::string(1, c));
      e.Lit(std::string(1, c));
    };
    w.w.NewTables(t, {});
    // The four recent distances and the last match.
    uint32_t recent[4] = {}, lastLength = 0, lastDistance = 0;
    const auto match = [&](uint32_t length, uint32_t distance) {
      e.Copy(length, distance);
      lastLength = length;
      lastDistance = distance;
    };
    for (int i = 0; i < 6000; ++i) {
      const uint32_t pick = rng() % 200;
      const uint32_t size = static_cast<uint32_t>(e.b.size());
      if (pick < 170 || size < 300) {
        literal(byteLiterals);
      } else if (pick < 185) {
        literal(otherLiterals);
      } else if (pick < 195) {
        const uint32_t length = pick < 190 ? 3 + rng() % 20 : 2;
        const uint32_t distance = 1 + rng() % (pick < 190 ? std::min(size, 5000u) : 256);
        if (length == 2) {
          w.Short(distance);
        } else {
          w.Long(length, distance);
        }
        std::copy_backward(recent, recent + 3, recent + 4);
        recent[0] = distance;
        match(length, distance);
      } else if (pick < 197) {
        w.Sym(258);
        match(lastLength, lastDistance);
      } else if (pick < 199 && recent[3] != 0) {
        const uint32_t k = rng() % 4, length = 2 + rng() % 30, distance = recent[k];
        w.Old(k, length);
        std::copy_backward(recent, recent + k, recent + k + 1);
        recent[0] = distance;
        match(length, distance);
      } else if (pick == 199) {
        w.w.NewTables(t, {});
      }
    }
    for (const uint32_t ahead : {1u, 15u}) {
      for (int i = 0; i < 40; ++i) literal(byteLiterals);
      w.Long(3, kWindow - ahead);  // 5 bytes with the bonus
      e.b.insert(e.b.end(), 5, 0);
    }
    for (int i = 0; i < 100; ++i) literal(byteLiterals);
    w.End();
    Harness h;
    EXPECT_TRUE(SameBytes(h.Decode(w.Take(), static_cast<int64_t>(e.b.size())), e.b)) << r.table;
  }
}

// ---- round trips -------------------------------------------------------------------------

Bytes TextLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    const int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) word += static_cast<char>('a' + rng() % 26);
    words.push_back(word);
  }
  Bytes b;
  while (b.size() < n) {
    // Skewed word choice: small indexes much more often.
    const uint32_t r = rng() % 400;
    const std::string& word = words[(r * r) / 400];
    b.insert(b.end(), word.begin(), word.end());
    const uint32_t p = rng() % 20;
    b.push_back(p == 0 ? '\n' : p == 1 ? ',' : ' ');
  }
  b.resize(n);
  return b;
}

// 32-byte records: a counter, constant fields, a few random bytes.
Bytes Records(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  for (uint32_t id = 0; b.size() < n; ++id) {
    const uint8_t rec[32] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0, 'R', 'E', 'C', 0,
                             1, 0, 0, 0, static_cast<uint8_t>(rng() % 4), 0, 0, 0, 0xFF, 0xFF, 0, 0,
                             static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0x10, 0x20,
                             0x30, 0x40, 0, 0, 0, 0, 0xC3, 0x90};
    b.insert(b.end(), rec, rec + 32);
  }
  b.resize(n);
  return b;
}

void ExpectRoundTrip(const std::vector<Bytes>& files, const EncodeOptions& options) {
  const std::vector<Bytes> packed = EncodeFiles(files, options);
  Harness h;
  for (size_t f = 0; f < files.size(); ++f) {
    const Bytes out = h.Decode(packed[f], static_cast<int64_t>(files[f].size()), options.solid && f > 0);
    ASSERT_TRUE(SameBytes(out, files[f])) << "file " << f;
  }
}

TEST(UnpackLz, RoundTripsThroughTheTestEncoder) {
  const std::vector<Bytes> files = {TextLike(90000, 1), Records(60000, 2), RandomBytes(5000, 3),
                                    TextLike(40000, 1), Bytes(), Records(7000, 4)};
  // Every construct the encoder knows is used by this data.
  {
    int lowRepeats = 0;
    Bytes all;
    for (const Bytes& f : files) all.insert(all.end(), f.begin(), f.end());
    TokenEncoder coder;
    for (const Token& t : Tokenize(all, 0, all.size(), coder)) (void)coder.Code(t);
    for (int kind = 0; kind < 5; ++kind) EXPECT_GT(coder.kindCounts[kind], 0) << "op kind " << kind;
    EXPECT_GT(coder.bonusMatches, 0);
    (void)EncodeFiles(files, {}, &lowRepeats);
    EXPECT_GT(lowRepeats, 0);
  }
  EncodeOptions solid;
  solid.blockOps = 5000;
  ExpectRoundTrip(files, solid);
  EncodeOptions separate;
  separate.solid = false;
  separate.blockOps = 20000;
  ExpectRoundTrip(files, separate);
}

// More than a window of output: the window wraps, flushes come periodically,
// and matches reach back almost 4 MiB across the wrap.
TEST(UnpackLz, RoundTripAcrossTheWindowEnd) {
  const Bytes text = TextLike(300000, 11);
  Bytes data = text;
  std::mt19937 rng(12);
  const Bytes noise = RandomBytes(100000, 13);
  data.insert(data.end(), noise.begin(), noise.end());
  while (data.size() < 5200000) {
    // Copies of earlier stretches, up to nearly a window back, slightly changed.
    const size_t back = data.size() > 0x3F0000 ? 0x3F0000 - rng() % 0x1000 : data.size() - rng() % 1000;
    const size_t from = data.size() - back;
    const size_t len = 2000 + rng() % 30000;
    for (size_t i = 0; i < len; ++i) data.push_back(data[from + i]);
    data.back() ^= 0x55;
  }
  const std::vector<Bytes> files = {Bytes(data.begin(), data.begin() + 3000000),
                                    Bytes(data.begin() + 3000000, data.end())};
  EncodeOptions options;
  options.blockOps = 30000;
  ExpectRoundTrip(files, options);
}

// ---- damaged input -----------------------------------------------------------------------

// Every cut of a stream and a read failure at every offset end the file:
// no more than outputSize bytes come out, nothing outside the buffers is
// touched (ASan), and the same decoder then decodes the whole stream.
TEST(UnpackLz, DamagedStreamsEndTheFileAndLeaveTheDecoderUsable) {
  const Bytes data = TextLike(12000, 21);
  const Bytes records = Records(8000, 22);
  Bytes all = data;
  all.insert(all.end(), records.begin(), records.end());
  EncodeOptions options;
  options.blockOps = 700;  // many table blocks, delta and absolute
  const Bytes packed = EncodeFiles({all}, options)[0];
  const int64_t size = static_cast<int64_t>(all.size());

  Harness h;
  for (size_t cut = 0; cut < packed.size(); cut += (cut < 400 ? 1 : 13)) {
    const Bytes out = h.Decode(Bytes(packed.begin(), packed.begin() + cut), size);
    ASSERT_LE(out.size(), all.size()) << "cut " << cut;
    h.source.chunk = 16;  // read failures land at every 16-byte step
    h.source.failAt = static_cast<int64_t>(cut);
    const Bytes failed = h.Decode(packed, size);
    ASSERT_LE(failed.size(), all.size()) << "fail at " << cut;
    h.source.failAt = -1;
    h.source.chunk = 1 << 30;
  }
  EXPECT_TRUE(h.Decode(packed, size) == all);
  // A read failure inside the first table block writes nothing.
  h.source.failAt = 20;
  h.source.chunk = 16;
  EXPECT_TRUE(h.Decode(packed, size).empty());
}

}  // namespace
