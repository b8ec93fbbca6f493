// Filter records and their scheduling: QueueFilter on its own (fields,
// history, failures) and through the LZ decoder with hand-built streams
// (symbol 257 and the record bytes after it), checking what is written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/byte_order.h"
#include "pack/vm_assembler.h"
#include "unpack/filters.h"
#include "unpack/lz_decoder.h"
#include "util/limits.h"
#include "unpack_test_support.h"

namespace {

using namespace codec;
using namespace unpack;
using pack::VmArg;
using pack::VmAssembler;
using unpack_test::Bytes;

// ---- programs ----------------------------------------------------------------------

// Adds R1 + 1 to every byte of the block (so 1 with the default registers).
Bytes AddProgram() {
  VmAssembler a;
  const uint32_t loop = a.NewLabel(), done = a.NewLabel();
  a.Emit(VmMov, VmArg::Reg(0), VmArg::Imm(0));
  a.Emit(VmMov, VmArg::Reg(2), VmArg::Reg(1));
  a.Emit(VmInc, VmArg::Reg(2));
  a.Bind(loop);
  a.Emit(VmCmp, VmArg::Reg(0), VmArg::Reg(4));
  a.Emit(VmJae, VmArg::Label(done));
  a.EmitByte(VmAdd, VmArg::Mem(0), VmArg::Reg(2));
  a.Emit(VmInc, VmArg::Reg(0));
  a.Emit(VmJmp, VmArg::Label(loop));
  a.Bind(done);
  return a.Finish();
}
// The result is the first half of the block.
Bytes HalveProgram() {
  VmAssembler a;
  a.Emit(VmMov, VmArg::Reg(0), VmArg::Reg(4));
  a.Emit(VmShr, VmArg::Reg(0), VmArg::Imm(1));
  a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + kGlobalBlockLength), VmArg::Reg(0));
  return a.Finish();
}
// An empty result.
Bytes EmptyProgram() {
  VmAssembler a;
  a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + kGlobalBlockLength), VmArg::Imm(0));
  return a.Finish();
}
// Counts its uses in the 32-bit data at global offset 64, writes the count
// into the block's first byte and keeps R2 data bytes.
Bytes CounterProgram() {
  VmAssembler a;
  a.Emit(VmMov, VmArg::Reg(0), VmArg::Abs(kVmGlobalAddress + 64));
  a.Emit(VmInc, VmArg::Reg(0));
  a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + 64), VmArg::Reg(0));
  a.EmitByte(VmMov, VmArg::Abs(0), VmArg::Reg(0));
  a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + kGlobalKeptSize), VmArg::Reg(2));
  return a.Finish();
}

// ---- records -----------------------------------------------------------------------

struct Rec {
  int64_t number = -1;  // the number after flag 0x80 (0 drops all, n is filter n - 1); -1: no flag
  uint32_t start = 0;
  bool bias = false;    // flag 0x40: start + 258
  int64_t length = -1;  // flag 0x20; -1: the history's length
  std::vector<std::pair<uint32_t, uint32_t>> registers;  // flag 0x10: (register, value)
  Bytes code;              // a new filter's code
  int64_t codeSize = -1;   // written instead of code.size() when >= 0
  bool hasData = false;    // flag 0x08
  Bytes data;
  int64_t dataSize = -1;   // written instead of data.size() when >= 0
};

// The flag byte (without the length bits) and the record bytes.
std::pair<uint8_t, Bytes> Encode(const Rec& r) {
  BitWriter w;
  uint8_t flags = 0;
  if (r.number >= 0) {
    flags |= 0x80;
    PutNumber(w, static_cast<uint32_t>(r.number));
  }
  if (r.bias) flags |= 0x40;
  PutNumber(w, r.start);
  if (r.length >= 0) {
    flags |= 0x20;
    PutNumber(w, static_cast<uint32_t>(r.length));
  }
  if (!r.registers.empty()) {
    flags |= 0x10;
    uint32_t mask = 0;
    for (auto [reg, v] : r.registers) mask |= 1u << reg;
    w.Put(7, mask);
    for (uint32_t reg = 0; reg < 7; ++reg)
      for (auto [rr, v] : r.registers)
        if (rr == reg) PutNumber(w, v);
  }
  if (!r.code.empty() || r.codeSize >= 0) {
    PutNumber(w, r.codeSize >= 0 ? static_cast<uint32_t>(r.codeSize) : static_cast<uint32_t>(r.code.size()));
    for (uint8_t b : r.code) w.Put(8, b);
  }
  if (r.hasData) {
    flags |= 0x08;
    PutNumber(w, r.dataSize >= 0 ? static_cast<uint32_t>(r.dataSize) : static_cast<uint32_t>(r.data.size()));
    for (uint8_t b : r.data) w.Put(8, b);
  }
  return {flags, w.Bytes()};
}

// ---- QueueFilter on its own -----------------------------------------------------------

struct Queue {
  FilterVm vm;
  FilterSet set;
  bool Add(const Rec& r, uint32_t decodePos = 0, uint32_t flushedPos = 0) {
    auto [flags, bytes] = Encode(r);
    return set.QueueFilter(vm, flags, bytes.data(), static_cast<uint32_t>(bytes.size()), decodePos, flushedPos);
  }
  // The filled pending entries in order.
  std::vector<FilterEntry*> Pending() {
    std::vector<FilterEntry*> v;
    for (uint32_t i = 0; i < set.PendingSlots(); ++i)
      if (set.Pending(i) != nullptr) v.push_back(set.Pending(i));
    return v;
  }
};

TEST(UnpackFilters, RecordFields) {
  Queue q;
  Rec def;
  def.number = 1;  // filter 0, new
  def.start = 5;
  def.bias = true;
  def.length = 100;
  def.code = AddProgram();
  def.registers = {{1, 7}, {6, 0x12345}};
  def.hasData = true;
  def.data = {0xAA, 0xBB};
  ASSERT_TRUE(q.Add(def, 0x3FFFFF, 0x3FFFFF));
  ASSERT_EQ(q.set.StoredCount(), 1u);
  FilterEntry* p = q.Pending()[0];
  EXPECT_EQ(p->rangeStart, (0x3FFFFFu + 263) & 0x3FFFFF);
  EXPECT_EQ(p->rangeLength, 100u);
  EXPECT_EQ(p->useCount, 0u);
  EXPECT_FALSE(p->afterWrap);
  const uint32_t wantRegs[7] = {0, 7, 0, kVmGlobalAddress, 100, 0, 0x12345};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(p->program.startRegisters[i], wantRegs[i]) << i;
  const uint8_t* g = p->program.globalBytes.Data();
  ASSERT_EQ(p->program.globalBytes.Count(), 66u);
  EXPECT_EQ(LoadLe32(g + 4), 7u);
  EXPECT_EQ(LoadLe32(g + 0x18), 0x12345u);
  EXPECT_EQ(LoadLe32(g + kGlobalBlockLength), 100u);
  EXPECT_EQ(g[64], 0xAA);
  EXPECT_EQ(g[65], 0xBB);
  EXPECT_EQ(p->program.Instructions(), q.set.Stored(0)->program.ownCode.Data());  // borrowed

  // No number: the last filter again; no length: its last length; the use
  // count grows.
  Rec again;
  again.start = 10;
  ASSERT_TRUE(q.Add(again, 1000, 500));
  // A second filter, then back to filter 0 by number.
  Rec second;
  second.number = 2;
  second.length = 3;
  second.code = EmptyProgram();
  ASSERT_TRUE(q.Add(second, 1000, 1000));
  Rec third;
  third.number = 1;
  third.start = 600;
  ASSERT_TRUE(q.Add(third, 1000, 1500));
  const std::vector<FilterEntry*> v = q.Pending();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[1]->rangeStart, 1010u);
  EXPECT_EQ(v[1]->rangeLength, 100u);
  EXPECT_EQ(v[1]->useCount, 1u);
  EXPECT_EQ(v[1]->program.startRegisters[5], 1u);
  EXPECT_FALSE(v[1]->afterWrap);  // 10 < 500 - 1000 (mod window)
  EXPECT_EQ(v[2]->parentIndex, 1);
  EXPECT_EQ(v[3]->useCount, 2u);
  EXPECT_EQ(v[3]->rangeLength, 100u);
  // Unwritten bytes 500 ahead of the decoding position: a block starting
  // there or later belongs to the next pass over the window.
  EXPECT_TRUE(v[3]->afterWrap);
  EXPECT_EQ(q.set.Stored(0)->useCount, 2u);
  EXPECT_EQ(q.set.LastFilterIndex(), 0u);
  EXPECT_EQ(q.set.RangeLengthHistory(1), 3u);

  // Emptied slots are reused after the filled ones move down.
  q.set.ReleasePending(0);
  q.set.ReleasePending(2);
  ASSERT_TRUE(q.Add(again));
  ASSERT_EQ(q.set.PendingSlots(), 4u);
  EXPECT_EQ(q.set.Pending(0), v[1]);
  EXPECT_EQ(q.set.Pending(1), v[3]);
  EXPECT_NE(q.set.Pending(2), nullptr);
  EXPECT_EQ(q.set.Pending(3), nullptr);

  // Number 0 drops everything and defines filter 0 anew.
  Rec reset;
  reset.number = 0;
  reset.code = HalveProgram();
  ASSERT_TRUE(q.Add(reset));
  EXPECT_EQ(q.set.StoredCount(), 1u);
  EXPECT_EQ(q.Pending().size(), 1u);
  EXPECT_EQ(q.Pending()[0]->useCount, 0u);
}

// Records that fail leave nothing that could run: no pending entry, no new
// stored filter, the existing filter's use count as it was.
TEST(UnpackFilters, FailedRecords) {
  struct Row {
    const char* name;
    Rec rec;
  };
  Rec beyond;
  beyond.number = 3;  // filter 2, with 1 stored
  Rec zeroCode;
  zeroCode.number = 2;
  zeroCode.codeSize = 0;
  Rec hugeCode;
  hugeCode.number = 2;
  hugeCode.codeSize = 65536;
  Rec codePastBuffer;
  codePastBuffer.number = 2;
  codePastBuffer.code = Bytes(40000, 0);  // more than the record buffer holds
  Rec bigData;
  bigData.number = 1;
  bigData.hasData = true;
  bigData.data = Bytes(8129, 0);
  Rec sizeOnlyData;  // the size says 8128 but the buffer ends first
  sizeOnlyData.number = 1;
  sizeOnlyData.hasData = true;
  sizeOnlyData.dataSize = 8128;
  const Row rows[] = {{"number beyond the stored filters", beyond},
                      {"code size 0", zeroCode},
                      {"code size 65536", hugeCode},
                      {"code past the record buffer", codePastBuffer},
                      {"data above 8128 bytes", bigData}};
  for (const Row& row : rows) {
    Queue q;
    Rec def;
    def.number = 1;
    def.length = 4;
    def.code = AddProgram();
    ASSERT_TRUE(q.Add(def));
    q.set.ReleasePending(0);
    EXPECT_FALSE(q.Add(row.rec)) << row.name;
    EXPECT_TRUE(q.Pending().empty()) << row.name;
    EXPECT_EQ(q.set.StoredCount(), 1u) << row.name;
    EXPECT_EQ(q.set.Stored(0)->useCount, 0u) << row.name;
  }
  // Data read from the zero bytes past a short record is fine (the buffer is
  // cleared): 8128 zero bytes.
  Queue q;
  Rec def;
  def.number = 1;
  def.code = AddProgram();
  ASSERT_TRUE(q.Add(def));
  EXPECT_TRUE(q.Add(sizeOnlyData));

  // Filter numbers end at 1024.
  Queue many;
  for (uint32_t n = 0; n < kMaxFilters; ++n) {
    Rec r;
    r.number = n + 1;
    r.code = EmptyProgram();
    ASSERT_TRUE(many.Add(r)) << n;
  }
  Rec over;
  over.number = kMaxFilters + 1;
  over.code = EmptyProgram();
  EXPECT_FALSE(many.Add(over));
  EXPECT_EQ(many.set.StoredCount(), kMaxFilters);
}

// A stream cannot make the decoder keep without bound: filters waiting for
// their block, or instructions of stored programs.
TEST(UnpackFilters, WaitingAndStoredLimits) {
  Queue q;
  Rec def;
  def.number = 1;
  def.length = 4;
  def.code = AddProgram();
  ASSERT_TRUE(q.Add(def));
  Rec again;  // filter 0 once more
  for (uint32_t i = 1; i < util::kMaxPendingFilters; ++i) ASSERT_TRUE(q.Add(again)) << i;
  EXPECT_FALSE(q.Add(again));
  EXPECT_EQ(q.Pending().size(), util::kMaxPendingFilters);
  EXPECT_EQ(q.set.Stored(0)->useCount, util::kMaxPendingFilters - 1);
  q.set.ReleasePending(7);  // a block written makes room
  EXPECT_TRUE(q.Add(again));

  // Programs of about 16,000 instructions each.
  VmAssembler a;
  for (int i = 0; i < 16000; ++i) a.Emit(VmInc, VmArg::Reg(i % 7));
  Rec big;
  big.code = a.Finish();
  ASSERT_LT(big.code.size(), 30000u);  // fits one record
  Queue s;
  uint32_t held = 0;
  for (uint32_t n = 0;; ++n) {
    big.number = n + 1;
    if (!s.Add(big)) break;
    held += s.set.Stored(n)->program.instructionCount;
    s.set.ReleasePending(0);
  }
  EXPECT_LE(held, util::kMaxStoredInstructions);
  EXPECT_GT(held + 16001, util::kMaxStoredInstructions);  // refused only when over
  const uint32_t stored = s.set.StoredCount();
  EXPECT_TRUE(s.Pending().empty());
  // Dropping all filters frees the count.
  big.number = 0;
  EXPECT_TRUE(s.Add(big));
  EXPECT_EQ(s.set.StoredCount(), 1u);
  EXPECT_GT(stored, 1u);
}

// ---- through the LZ decoder --------------------------------------------------------------

// A packed stream with uniform tables (a main symbol's code is its value in 9 bits).
class Stream {
 public:
  // `tables` false: the stream goes on with the tables of the file before.
  explicit Stream(bool tables = true) {
    if (tables)
      w_.TableBlock(unpack_test::UniformLengths(), {});
    else
      w_.SetTables(unpack_test::UniformLengths());
  }
  void Literals(const Bytes& b) {
    for (uint8_t x : b) w_.Main(x);
  }
  // `count` bytes equal to `value`: a literal, then copies at distance 1.
  void Run(uint8_t value, uint32_t count) {
    w_.Main(value);
    static const std::vector<unpack_test::Slot> slots = unpack_test::LengthSlots();
    for (uint32_t left = count - 1; left > 0;) {
      if (left < 3) {
        w_.Main(value);
        --left;
        continue;
      }
      const uint32_t length = left < 258 ? left : 258;
      const int slot = unpack_test::FindSlot(slots, length - 3);
      w_.Main(271 + slot);
      w_.Bits(slots[slot].bits, length - 3 - slots[slot].base);
      w_.Distance(0);
      left -= length;
    }
  }
  void Record(const Rec& r) {
    auto [flags, bytes] = Encode(r);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    w_.Main(257);
    if (n <= 6) {
      w_.Bits(8, flags | (n - 1));
    } else if (n < 7 + 256) {
      w_.Bits(8, flags | 6);
      w_.Bits(8, n - 7);
    } else {
      w_.Bits(8, flags | 7);
      w_.Bits(16, n);
    }
    for (uint8_t b : bytes) w_.Bits(8, b);
  }
  // Ends the file; the next file of the group starts with a table block.
  Bytes Finish() {
    w_.EndFile(false);
    Bytes b = w_.TakeBytes();
    b.resize(b.size() + 32, 0);  // the decoder refills near the end; padding is never decoded
    return b;
  }

 private:
  unpack_test::LzStreamWriter w_;
};

// Decodes files as one solid group; the output of each file.
std::vector<Bytes> DecodeAll(const std::vector<Bytes>& files, int64_t outputSize = 1 << 24) {
  unpack_test::MemorySource source;
  unpack_test::MemorySink sink;
  LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  std::vector<Bytes> out;
  for (size_t i = 0; i < files.size(); ++i) {
    source.Reset(files[i]);
    sink.Clear();
    decoder.SetOutputSize(outputSize);
    decoder.DecodeFile(29, i > 0);
    out.push_back(sink.out);
  }
  return out;
}

Bytes Plus(Bytes b, size_t from, size_t to, uint8_t add) {
  for (size_t i = from; i < to; ++i) b[i] = static_cast<uint8_t>(b[i] + add);
  return b;
}

TEST(UnpackFilters, BlocksStartLengthsAndRegisters) {
  const Bytes text = unpack_test::RandomBytes(700, 1);
  Stream s;
  s.Literals(Bytes(text.begin(), text.begin() + 10));
  Rec def;  // filter 0 at 10 + 5, 4 bytes
  def.number = 1;
  def.start = 5;
  def.length = 4;
  def.code = AddProgram();
  s.Record(def);
  Rec reuse;  // filter 0 again at 10 + 258 + 2 = 270, its last length 4, adding 3
  reuse.start = 2;
  reuse.bias = true;
  reuse.registers = {{1, 2}};
  s.Record(reuse);
  s.Literals(Bytes(text.begin() + 10, text.end()));
  const std::vector<Bytes> out = DecodeAll({s.Finish()});
  Bytes want = Plus(Plus(text, 15, 19, 1), 270, 274, 3);
  EXPECT_EQ(out[0], want);
}

TEST(UnpackFilters, ChainedFiltersAndEmptyResults) {
  const Bytes text = unpack_test::RandomBytes(300, 2);
  Stream s;
  s.Literals(Bytes(text.begin(), text.begin() + 20));
  Rec halve;  // block 20..36 -> its first 8 bytes
  halve.number = 1;
  halve.length = 16;
  halve.code = HalveProgram();
  s.Record(halve);
  Rec add;  // same block, the length of the first result: runs on that result
  add.number = 2;
  add.length = 8;
  add.code = AddProgram();
  s.Record(add);
  Rec empty;  // block 100..110 -> nothing: neither a result nor the raw bytes
  empty.number = 3;
  empty.start = 80;
  empty.length = 10;
  empty.code = EmptyProgram();
  s.Record(empty);
  Rec lone;  // filter 1 alone on a block of another length: not chained
  lone.number = 2;
  lone.start = 180;
  lone.length = 5;
  s.Record(lone);
  s.Literals(Bytes(text.begin() + 20, text.end()));
  const std::vector<Bytes> out = DecodeAll({s.Finish()});
  Bytes want(text.begin(), text.begin() + 20);
  const Bytes halfPlus = Plus(Bytes(text.begin() + 20, text.begin() + 28), 0, 8, 1);
  want.insert(want.end(), halfPlus.begin(), halfPlus.end());
  want.insert(want.end(), text.begin() + 36, text.begin() + 100);
  const Bytes rest = Plus(Bytes(text.begin() + 110, text.end()), 200 - 110, 205 - 110, 1);
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(out[0], want);
}

TEST(UnpackFilters, KeptDataAcrossUses) {
  // Use 1 carries data 0 and keeps 4 bytes (R2 = 4): count 1. Use 2 finds
  // the kept 1: 2. Use 3 carries 100, but the kept data wins: 3; it keeps
  // nothing, so use 4 starts from its own data 50: 51.
  Stream s;
  Rec first;
  first.number = 1;
  first.length = 1;
  first.code = CounterProgram();
  first.registers = {{2, 4}};
  first.hasData = true;
  first.data = {0, 0, 0, 0};
  s.Record(first);
  Rec second;
  second.start = 1;
  second.registers = {{2, 4}};
  s.Record(second);
  Rec third;
  third.start = 2;
  third.hasData = true;
  third.data = {100, 0, 0, 0};
  s.Record(third);
  Rec fourth;
  fourth.start = 3;
  fourth.hasData = true;
  fourth.data = {50, 0, 0, 0};
  s.Record(fourth);
  s.Literals({0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  const std::vector<Bytes> out = DecodeAll({s.Finish()});
  EXPECT_EQ(out[0], Bytes({1, 2, 3, 51, 0xEE}));
}

// A block not yet complete when the file ends waits, with everything after
// it, for the next file of the solid group.
TEST(UnpackFilters, IncompleteBlockStopsTheFlush) {
  const Bytes text = unpack_test::RandomBytes(40, 3);
  Stream one;
  one.Literals(Bytes(text.begin(), text.begin() + 5));
  Rec def;
  def.number = 1;
  def.start = 5;
  def.length = 20;  // 10..30
  def.code = AddProgram();
  one.Record(def);
  one.Literals(Bytes(text.begin() + 5, text.begin() + 20));
  Stream two;
  two.Literals(Bytes(text.begin() + 20, text.end()));
  const std::vector<Bytes> out = DecodeAll({one.Finish(), two.Finish()});
  EXPECT_EQ(out[0], Bytes(text.begin(), text.begin() + 10));
  const Bytes want = Plus(Bytes(text.begin() + 10, text.end()), 0, 20, 1);
  EXPECT_EQ(out[1], want);
}

// A record whose code size is 0 ends the file; its block is written raw
// and the filter number stays free for the next definition.
TEST(UnpackFilters, FailedRecordRunsNothing) {
  const Bytes text = unpack_test::RandomBytes(30, 4);
  Stream one;
  one.Literals(Bytes(text.begin(), text.begin() + 10));
  Rec bad;
  bad.number = 1;
  bad.length = 5;
  bad.codeSize = 0;
  one.Record(bad);
  one.Literals(Bytes(text.begin() + 10, text.end()));
  Stream two(false);  // a file cut short keeps its tables for the next
  Rec def;  // the last filter number (0) is new again: it needs its code
  def.length = 5;
  def.code = AddProgram();
  two.Record(def);
  two.Literals(text);
  const std::vector<Bytes> out = DecodeAll({one.Finish(), two.Finish()});
  EXPECT_EQ(out[0], Bytes(text.begin(), text.begin() + 10));
  EXPECT_EQ(out[1], Plus(text, 0, 5, 1));
}

// Window-sized tests: a block across the window end, and a record made
// while unwritten bytes lie ahead of its block.
TEST(UnpackFilters, BlocksAcrossTheWindowEnd) {
  const Bytes tail = unpack_test::RandomBytes(64, 5);
  // 1. Block 4 MiB - 16 .. 4 MiB + 16, filtered as one piece.
  Stream s;
  Rec def;
  def.number = 1;
  def.start = codec::kWindowSize - 16;
  def.length = 32;
  def.code = AddProgram();
  s.Record(def);
  s.Run(0x11, codec::kWindowSize - 32);
  s.Literals(tail);
  std::vector<Bytes> out = DecodeAll({s.Finish()});
  ASSERT_EQ(out[0].size(), codec::kWindowSize + 32);
  Bytes want(codec::kWindowSize - 32, 0x11);
  want.insert(want.end(), tail.begin(), tail.end());
  want = Plus(want, codec::kWindowSize - 16, codec::kWindowSize + 16, 1);
  EXPECT_TRUE(out[0] == want);

  // 2. After 100 bytes, with nothing written yet, a block at 4 MiB - 50 from
  // here begins at window position 50 of the next pass. The flush before the
  // wrap must pass over it (the first pass's bytes 50..60 stay raw).
  Stream w;
  w.Literals(Bytes(tail.begin(), tail.begin() + 50));
  w.Literals(Bytes(tail.begin(), tail.begin() + 50));
  Rec ahead;
  ahead.number = 1;
  ahead.start = codec::kWindowSize - 50;
  ahead.length = 10;
  ahead.code = AddProgram();
  w.Record(ahead);
  w.Run(0x22, codec::kWindowSize - 100);
  w.Literals(tail);
  out = DecodeAll({w.Finish()});
  ASSERT_EQ(out[0].size(), codec::kWindowSize + 64);
  Bytes first(tail.begin(), tail.begin() + 50);
  first.insert(first.end(), tail.begin(), tail.begin() + 50);
  EXPECT_TRUE(Bytes(out[0].begin(), out[0].begin() + 100) == first);
  const Bytes second(out[0].begin() + codec::kWindowSize, out[0].end());
  EXPECT_EQ(second, Plus(tail, 50, 60, 1));
}

}  // namespace
