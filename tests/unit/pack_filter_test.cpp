// The encoder side of the filters: CRC forcing, the forward transforms
// against the decoder's native filters, the standard programs interpreted
// against the native filters, and the choice of blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "pack/crc_forcing.h"
#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"
#include "pack/standard_programs.h"
#include "unpack/filter_vm.h"
#include "unpack/lz_decoder.h"
#include "unpack/standard_filters.h"
#include "unpack_test_support.h"

namespace {

using pack::FilterBlock;
using pack::FilterKind;
using unpack_test::Bytes;
using unpack_test::RandomBytes;

uint32_t Crc(const Bytes& b) { return codec::Crc32(0xFFFFFFFFu, b.data(), b.size()) ^ 0xFFFFFFFFu; }

TEST(PackFilterCrc, ForcesAnyTargetThroughTheFreeBits) {
  struct Case {
    size_t size;
    size_t firstFree;  // bit index of the first free bit
    size_t freeCount;
    size_t stride;     // distance between free bits
    bool checkByte;
  } const cases[] = {
      {29, 96, 32, 1, false},   // four whole bytes always do
      {29, 100, 40, 1, true},   // at a bit offset and with the check byte to keep, a few more
      {57, 8, 40, 1, true},     // right after the check byte
      {216, 1600, 32, 1, false},
      {53, 64, 48, 7, true},    // scattered
      {8, 0, 32, 2, false},     // half the buffer free
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    for (int round = 0; round < 20; round++) {
      Bytes code = RandomBytes(c.size, rng());
      std::vector<size_t> freeBits;
      for (size_t i = 0; i < c.freeCount; i++) freeBits.push_back(c.firstFree + i * c.stride);
      const Bytes before = code;
      const uint32_t target = rng();
      ASSERT_TRUE(pack::ForceCrc32(code, freeBits, target, c.checkByte)) << c.size << " " << round;
      EXPECT_EQ(Crc(code), target);
      if (c.checkByte) {
        uint8_t x = 0;
        for (size_t i = 1; i < code.size(); i++) x ^= code[i];
        EXPECT_EQ(code[0], x);
      }
      // Only the free bits (and the check byte) changed.
      for (size_t k = c.checkByte ? 8 : 0; k < code.size() * 8; k++) {
        bool isFree = false;
        for (size_t f : freeBits) isFree |= f == k;
        if (!isFree) {
          ASSERT_EQ((code[k / 8] >> (7 - k % 8)) & 1, (before[k / 8] >> (7 - k % 8)) & 1) << k;
        }
      }
    }
  }
  // Too few free bits: no solution for most targets, and that is reported.
  Bytes code = RandomBytes(20, 1);
  int solved = 0;
  for (uint32_t t = 0; t < 16; t++) solved += pack::ForceCrc32(code, {40, 41, 42, 43}, t * 0x10001u, false);
  EXPECT_LT(solved, 4);
}

// ---- running filters the decoder's way -------------------------------------------------

struct RunResult {
  Bytes memory;  // the whole work area after the run
  uint32_t position = 0;
  uint32_t size = 0;
  Bytes Result() const { return Bytes(memory.begin() + position, memory.begin() + position + size); }
};

// Runs `code` on `block` as the decoder does for a record that sets
// `registers` (mask bits as in a record) with the block at file offset
// `fileOffset`; interpreted when `interpret`, otherwise as recognised.
RunResult RunProgram(const Bytes& code, const Bytes& block, const uint32_t (&registers)[7], uint32_t registerMask,
              uint32_t fileOffset, bool interpret) {
  unpack::FilterVm vm;
  vm.EnsureMemory();
  vm.SetRecognition(!interpret);
  // Whatever earlier runs left in memory: the filters must not depend on it.
  std::memset(vm.Memory(), 0x5A, 0x40000);
  unpack::VmProgram program;
  vm.DecodeProgram(code.data(), static_cast<uint32_t>(code.size()), program);
  uint32_t r[7] = {0, 0, 0, 0x3C000, static_cast<uint32_t>(block.size()), 0, 0};
  for (int i = 0; i < 7; i++)
    if (registerMask & (1u << i)) r[i] = registers[i];
  r[6] = fileOffset;
  std::memcpy(program.startRegisters, r, sizeof r);
  Bytes globals(64, 0);
  for (int i = 0; i < 7; i++) std::memcpy(&globals[4 * i], &r[i], 4);
  const uint32_t size = static_cast<uint32_t>(block.size());
  std::memcpy(&globals[0x1C], &size, 4);
  std::memcpy(&globals[0x24], &fileOffset, 4);
  program.globalBytes.Reset();
  program.globalBytes.Grow(64);
  std::memcpy(program.globalBytes.Data(), globals.data(), 64);
  vm.CopyToVm(0, block.data(), size);
  vm.RunProgram(program);
  RunResult out;
  out.memory.assign(vm.Memory(), vm.Memory() + 0x3C000);
  out.position = static_cast<uint32_t>(program.resultData - vm.Memory());
  out.size = program.resultSize;
  return out;
}

// What a record for `b` gives the program, as FilterRecordWriter writes it.
void RecordRegisters(const FilterBlock& b, uint32_t (&r)[7], uint32_t& mask) {
  std::fill(r, r + 7, 0u);
  mask = 0;
  switch (b.kind) {
    case FilterKind::Delta:
      r[0] = b.a;
      r[2] = static_cast<uint32_t>(b.length);
      r[5] = 2 * static_cast<uint32_t>(b.length);
      mask = 0x25;
      break;
    case FilterKind::Audio:
      r[0] = b.a;
      mask = 1;
      break;
    case FilterKind::Rgb:
      r[0] = b.a + 3;
      r[1] = b.b;
      mask = 3;
      break;
    default: break;
  }
}

// Blocks of x86-like code: calls and jumps with near and far targets,
// negative ones, and E8/E9 bytes at the very end.
Bytes CodeBlock(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    const uint32_t kind = rng() % 6;
    if (kind < 2) {
      b.push_back(kind == 0 ? 0xE8 : 0xE9);
      const uint32_t pick = rng() % 4;
      const uint32_t target = pick == 0   ? rng() % 0x20000
                              : pick == 1 ? static_cast<uint32_t>(-static_cast<int32_t>(rng() % 0x40000))
                              : pick == 2 ? 0x00FFF000u + rng() % 0x2000
                                          : rng();
      for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(target >> (8 * i)));
    } else {
      b.push_back(static_cast<uint8_t>(rng()));
    }
  }
  b.resize(size);
  if (size >= 2) b[size - 2] = 0xE8;
  return b;
}

Bytes Smooth(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  int v = 128;
  for (size_t i = 0; i < size; i++) {
    v += static_cast<int>(rng() % 9) - 4;
    b[i] = static_cast<uint8_t>(v);
  }
  return b;
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TransformCase {
  FilterBlock block;
  Bytes data;
  uint32_t fileOffset;
};

std::vector<TransformCase> TransformCases() {
  std::vector<TransformCase> cases;
  const auto add = [&cases](FilterKind kind, size_t size, uint32_t a, uint32_t b, Bytes data, uint32_t offset) {
    FilterBlock f;
    f.kind = kind;
    f.length = size;
    f.a = a;
    f.b = b;
    cases.push_back({f, std::move(data), offset});
  };
  for (FilterKind k : {FilterKind::E8, FilterKind::E8E9}) {
    add(k, 5, 0, 0, {0xE8, 0x00, 0x10, 0x00, 0x00}, 0);
    add(k, 4, 0, 0, {0xE8, 0x00, 0x10, 0x00}, 0);
    add(k, 4096, 0, 0, CodeBlock(4096, 1), 0);
    add(k, 70001, 0, 0, CodeBlock(70001, 2), 0x12345);
    add(k, 70001, 0, 0, CodeBlock(70001, 3), 0x7F000000);  // offsets beyond 2^24
    add(k, pack::kMaxInPlaceBlock, 0, 0, CodeBlock(pack::kMaxInPlaceBlock, 4), 0x3C000);
  }
  // Real code: the start of a Wine DLL's code section, when it is there.
  const Bytes dll = ReadFile("/usr/lib/i386-linux-gnu/wine/i386-windows/kernelbase.dll");
  if (dll.size() > 0x1000 + pack::kMaxInPlaceBlock) {
    const Bytes code(dll.begin() + 0x1000, dll.begin() + 0x1000 + pack::kMaxInPlaceBlock);
    add(FilterKind::E8E9, code.size(), 0, 0, code, 0x1000);
    add(FilterKind::E8, code.size(), 0, 0, code, 0x1000);
  }
  for (uint32_t channels : {1u, 2u, 3u, 4u, 7u, 16u}) add(FilterKind::Delta, 5040, channels, 0, Smooth(5040, channels), 0);
  add(FilterKind::Delta, pack::kMaxTwoAreaBlock / 4 * 4, 4, 0, RandomBytes(pack::kMaxTwoAreaBlock / 4 * 4, 9), 0);
  add(FilterKind::Delta, 3, 1, 0, {1, 2, 3}, 0);
  // A region's last block: any length, even fewer bytes than channels.
  add(FilterKind::Delta, 1001, 4, 0, Smooth(1001, 12), 0);
  add(FilterKind::Delta, 2, 4, 0, {7, 9}, 0);
  for (uint32_t width : {30u, 300u, 6144u}) {
    add(FilterKind::Rgb, width * 10, width, 0, Smooth(width * 10, width), 0);
    add(FilterKind::Rgb, width * 10 + 2, width, 1, RandomBytes(width * 10 + 2, width), 0);
  }
  add(FilterKind::Rgb, 4, 3, 0, {9, 8, 7, 6}, 0);
  add(FilterKind::Rgb, 2, 3, 2, {9, 8}, 0);
  for (uint32_t channels : {1u, 2u, 4u}) {
    add(FilterKind::Audio, 20000, channels, 0, Smooth(20000, 40 + channels), 0);
    add(FilterKind::Audio, 999, channels, 0, RandomBytes(999, channels), 0);
  }
  return cases;
}

// The native filter undoes each transform: blocks of every kind, edge
// sizes, many channel counts, line widths and file offsets.
TEST(PackFilterTransform, NativeFilterRestoresTheInput) {
  for (const TransformCase& c : TransformCases()) {
    FilterBlock b = c.block;
    b.start = 0;
    Bytes encoded = pack::EncodeBlock(c.data.data(), b);
    if (b.kind == FilterKind::E8 || b.kind == FilterKind::E8E9) {
      // EncodeBlock takes the block's start as its file offset.
      encoded = c.data;
      pack::EncodeE8(encoded.data(), encoded.size(), c.fileOffset, b.kind == FilterKind::E8E9);
    }
    // Any standard program: recognised, it runs the native filter of its kind.
    Bytes nativeCode;
    uint32_t kind = 0;
    switch (b.kind) {
      case FilterKind::E8: kind = 1; break;
      case FilterKind::E8E9: kind = 2; break;
      case FilterKind::Rgb: kind = 4; break;
      case FilterKind::Audio: kind = 5; break;
      case FilterKind::Delta: kind = 6; break;
    }
    unpack::FilterVm vm;
    vm.EnsureMemory();
    uint32_t r[7];
    uint32_t mask;
    RecordRegisters(b, r, mask);
    r[3] = 0x3C000;
    r[4] = static_cast<uint32_t>(b.length);
    r[6] = c.fileOffset;
    std::memcpy(vm.registers, r, sizeof r);
    std::memcpy(vm.Memory(), encoded.data(), encoded.size());
    uint8_t* globals = vm.Memory() + 0x3C000;
    std::memset(globals, 0, 64);
    const uint32_t size = static_cast<uint32_t>(b.length);
    std::memcpy(globals + 0x1C, &size, 4);
    unpack::RunBuiltinFilter(vm, kind);
    uint32_t pos, outSize;
    std::memcpy(&outSize, globals + 0x1C, 4);
    std::memcpy(&pos, globals + 0x20, 4);
    ASSERT_EQ(outSize, size);
    const Bytes decoded(vm.Memory() + pos, vm.Memory() + pos + size);
    EXPECT_EQ(decoded, c.data) << "kind " << kind << " size " << size << " a " << b.a;
    if (b.length > 64 && kind != 1 && kind != 2) {
      EXPECT_NE(encoded, c.data);
    }
  }
}

// Every program the encoder sends is recognised, and interpreted it does
// exactly what the native filter does: same result position and size, same
// result bytes, on the blocks the encoder makes (and real code bytes).
TEST(PackFilterProgram, InterpretedProgramsMatchTheNativeFilters) {
  for (FilterKind kind : {FilterKind::E8, FilterKind::E8E9, FilterKind::Delta, FilterKind::Rgb}) {
    ASSERT_TRUE(pack::HasStandardProgram(kind));
    const Bytes& code = pack::StandardProgram(kind);
    const pack::StandardCodeId id = pack::StandardCodeIdOf(kind);
    ASSERT_EQ(code.size(), id.length);
    EXPECT_EQ(Crc(code), id.crc);
    EXPECT_NE(unpack::MatchBuiltinFilter(code.data(), static_cast<uint32_t>(code.size())),
              unpack::BuiltinFilterKind::None);
  }
  int compared = 0;
  for (const TransformCase& c : TransformCases()) {
    if (!pack::HasStandardProgram(c.block.kind)) continue;
    const Bytes& code = pack::StandardProgram(c.block.kind);
    uint32_t r[7];
    uint32_t mask;
    RecordRegisters(c.block, r, mask);
    // The encoded form of the block is what the decoder gets; run both ways.
    FilterBlock b = c.block;
    Bytes input = pack::EncodeBlock(c.data.data(), b);
    const RunResult native = RunProgram(code, input, r, mask, c.fileOffset, false);
    const RunResult interpreted = RunProgram(code, input, r, mask, c.fileOffset, true);
    EXPECT_EQ(interpreted.position, native.position);
    EXPECT_EQ(interpreted.size, native.size);
    EXPECT_EQ(interpreted.Result(), native.Result()) << static_cast<int>(c.block.kind) << " " << c.block.length;
    compared++;
  }
  EXPECT_GT(compared, 10);
}

// ---- whole files through the encoder and the real decoder ---------------------------

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A 24-bit BMP.
Bytes Bmp24(uint32_t width, uint32_t height) {
  const uint32_t stride = (width * 3 + 3) & ~3u;
  Bytes b = {'B', 'M'};
  Put32(b, 54 + stride * height);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, width);
  Put32(b, height);
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; i++) Put32(b, 0);
  // A texture that runs down the picture with a slow drift and a little
  // noise: the byte one line up predicts well, the byte to the left does not.
  std::mt19937 rng(5);
  const Bytes texture = RandomBytes(width * 3, 11);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width * 3; x++) b.push_back(static_cast<uint8_t>(texture[x] + y / 4 + rng() % 3));
    for (uint32_t p = width * 3; p < stride; p++) b.push_back(0);
  }
  return b;
}

// 16-bit stereo PCM: two tones and some noise.
Bytes Wav16(uint32_t frames) {
  Bytes b = {'R', 'I', 'F', 'F'};
  Put32(b, 36 + frames * 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, 2);
  Put32(b, 44100);
  Put32(b, 44100 * 4);
  Put16(b, 4);
  Put16(b, 16);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, frames * 4);
  std::mt19937 rng(6);
  for (uint32_t i = 0; i < frames; i++) {
    Put16(b, static_cast<uint16_t>(static_cast<int16_t>(9000 * std::sin(i / 17.0) + rng() % 64)));
    Put16(b, static_cast<uint16_t>(static_cast<int16_t>(7000 * std::sin(i / 23.0) + rng() % 64)));
  }
  return b;
}

// A table of 12-byte records: a counter, a slowly growing value, two flags.
Bytes Records(uint32_t count) {
  Bytes b;
  std::mt19937 rng(8);
  uint32_t value = 1000;
  for (uint32_t i = 0; i < count; i++) {
    Put32(b, 0x10000 + i * 7);
    value += rng() % 50;
    Put32(b, value);
    Put16(b, static_cast<uint16_t>(rng() % 4));
    Put16(b, 0xFFFF);
  }
  return b;
}

struct FileCase {
  const char* name;
  Bytes data;
  int kind;  // the filter the plan must use, -1 for none
};

std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  for (const char* dll : {"winhttp.dll", "inetcomm.dll"}) {
    Bytes data = ReadFile(std::string("/usr/lib/i386-linux-gnu/wine/i386-windows/") + dll);
    if (!data.empty()) cases.push_back({dll, std::move(data), static_cast<int>(FilterKind::E8E9)});
  }
  cases.push_back({"image", Bmp24(300, 700), static_cast<int>(FilterKind::Rgb)});
  cases.push_back({"audio (no Audio program: Delta)", Wav16(150000), static_cast<int>(FilterKind::Delta)});
  cases.push_back({"record table", Records(40000), static_cast<int>(FilterKind::Delta)});
  cases.push_back({"noise", RandomBytes(300000, 3), -1});
  return cases;
}

// A PE image whose two code sections overlap (a damaged or crafted file):
// the planned blocks still follow each other without overlapping, and the
// file comes back whole.
TEST(PackFilterPlan, OverlappingSectionsGiveDisjointBlocks) {
  // Code that calls a few functions from many places, as real code does.
  std::mt19937 rng(21);
  Bytes pe;
  while (pe.size() < 600000) {
    if (rng() % 8 != 0) {
      pe.push_back(static_cast<uint8_t>(rng() % 64));
      continue;
    }
    const uint32_t target = (rng() % 64) * 8000;
    const uint32_t rel = target - static_cast<uint32_t>(pe.size() + 5);
    pe.push_back(0xE8);
    for (int i = 0; i < 4; i++) pe.push_back(static_cast<uint8_t>(rel >> (8 * i)));
  }
  std::memset(pe.data(), 0, 0x400);
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x80;
  const uint8_t header[] = {'P', 'E', 0, 0, 0x4C, 0x01, 2, 0};  // i386, 2 sections
  std::memcpy(&pe[0x80], header, sizeof header);
  pe[0x80 + 20] = 0;  // no optional header: the table follows at 0x98
  const uint32_t sections[2][2] = {{0x400, 200000}, {0x1000, 300000}};  // raw offset, raw size
  for (int i = 0; i < 2; i++) {
    uint8_t* e = &pe[0x98 + 40 * i];
    std::memcpy(e, ".text\0\0\0", 8);
    std::memcpy(e + 16, &sections[i][1], 4);
    std::memcpy(e + 20, &sections[i][0], 4);
    const uint32_t flags = 0x60000020;
    std::memcpy(e + 36, &flags, 4);
  }
  const std::vector<FilterBlock> plan = pack::PlanFilters(pe.data(), pe.size());
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.front().start, 0x400u);
  size_t end = 0;
  for (const FilterBlock& b : plan) {
    EXPECT_GE(b.start, end);
    end = b.start + b.length;
  }
  pack::FilterRecordWriter records(pack::StandardProgram);
  pack::FilteredFile f = pack::ApplyFilters(pe.data(), pe.size(), plan, records);
  Bytes packed;
  pack::LzCompress(f.bytes.data(), f.bytes.size(), 1, packed, nullptr, &f.marks);
  unpack_test::MemorySource source(packed);
  unpack_test::MemorySink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  decoder.SetOutputSize(static_cast<int64_t>(pe.size()));
  decoder.DecodeFile(29, false);
  EXPECT_TRUE(sink.out == pe);
}

// Files planned, filtered and packed, then unpacked by the real decoder,
// one by one and as a solid group in which the filters defined by the first
// files are used again by number.
TEST(PackFilterRoundTrip, FilteredFilesComeBackUnchanged) {
  const std::vector<FileCase> cases = FileCases();
  ASSERT_GE(cases.size(), 4u);
  pack::FilterRecordWriter group(pack::StandardProgram);
  pack::LzSolidEncoder solid(2);
  std::vector<Bytes> solidPacked;
  size_t recordsWithCode = 0;
  for (const FileCase& c : cases) {
    const std::vector<FilterBlock> plan = pack::PlanFilters(c.data.data(), c.data.size());
    if (c.kind < 0) {
      EXPECT_TRUE(plan.empty()) << c.name;
    } else {
      ASSERT_FALSE(plan.empty()) << c.name;
      for (const FilterBlock& b : plan) {
        EXPECT_EQ(static_cast<int>(b.kind), c.kind) << c.name;
        EXPECT_LE(b.start + b.length, c.data.size());
      }
    }
    // Alone.
    pack::FilterRecordWriter records(pack::StandardProgram);
    pack::FilteredFile f = pack::ApplyFilters(c.data.data(), c.data.size(), plan, records);
    Bytes packed;
    pack::LzStats stats;
    pack::LzCompress(f.bytes.data(), f.bytes.size(), 1, packed, &stats, &f.marks);
    EXPECT_EQ(stats.filterRecords, plan.size());
    {
      unpack_test::MemorySource source(packed);
      unpack_test::MemorySink sink;
      unpack::LzDecoder decoder(source, sink);
      decoder.PrepareWindow();
      decoder.SetOutputSize(static_cast<int64_t>(c.data.size()));
      decoder.DecodeFile(29, false);
      EXPECT_TRUE(sink.out == c.data) << c.name;
    }
    // In the group.
    f = pack::ApplyFilters(c.data.data(), c.data.size(), plan, group);
    for (const pack::LzFilterMark& m : f.marks) recordsWithCode += m.record.size() > 29;
    solidPacked.emplace_back();
    solid.Add(f.bytes.data(), f.bytes.size(), solidPacked.back(), nullptr, &f.marks);
  }
  // Each kind's program went out once in the group.
  EXPECT_EQ(recordsWithCode, 3u);
  unpack_test::MemorySource source;
  unpack_test::MemorySink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  for (size_t i = 0; i < cases.size(); i++) {
    source.Reset(solidPacked[i]);
    sink.Clear();
    decoder.SetOutputSize(static_cast<int64_t>(cases[i].data.size()));
    decoder.DecodeFile(29, i > 0);
    EXPECT_TRUE(sink.out == cases[i].data) << "solid: " << cases[i].name;
  }
}

}  // namespace
