#include "unpack/standard_filters.h"

#include <cstring>

#include "codec/byte_order.h"
#include "codec/crc32.h"
#include "unpack/filter_vm.h"

namespace unpack {

using namespace codec;  // the VM's memory layout

namespace {

struct KnownCode {
  uint32_t size;
  uint32_t crc;
  BuiltinFilterKind kind;
};
// Searched in this order.
constexpr KnownCode kKnownCodes[] = {
    {53, 0xAD576887u, BuiltinFilterKind::E8},     {57, 0x3CD7E57Eu, BuiltinFilterKind::E8E9},
    {120, 0x3769893Fu, BuiltinFilterKind::Itanium}, {29, 0x0E06077Du, BuiltinFilterKind::Delta},
    {149, 0x1C2C5DC8u, BuiltinFilterKind::Rgb},   {216, 0xBC85E701u, BuiltinFilterKind::Audio},
    {40, 0x46B9C560u, BuiltinFilterKind::Unescape},
};

// Bounds on the block size: in-place filters may use the whole work area,
// filters with an output area half of it.
constexpr int32_t kInPlaceLimit = 0x3C000;
constexpr int32_t kOutputAreaLimit = 0x1E000;

inline void SetGlobal(uint8_t* m, uint32_t offset, uint32_t v) { StoreLe32(m + kVmGlobalAddress + offset, v); }

void E8E9(uint8_t* m, int32_t size, uint32_t fileOffset, bool alsoE9) {
  if (size >= kInPlaceLimit || size < 4) return;
  const uint32_t end = static_cast<uint32_t>(size) - 4;
  // Eight bytes at a time while none of them is an opcode byte: with
  // (b ^ 0xE8) & keep, an opcode byte becomes 0 (keep 0xFE also lets E9 in).
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t keep = (alsoE9 ? 0xFEu : 0xFFu) * kOnes;
  for (uint32_t pos = 0; pos < end;) {
    while (pos + 8 <= end) {
      uint64_t x;
      std::memcpy(&x, m + pos, 8);
      const uint64_t y = (x ^ (0xE8 * kOnes)) & keep;
      if (((y - kOnes) & ~y & (0x80 * kOnes)) != 0) break;  // some byte of y is 0
      pos += 8;
    }
    if (pos >= end) break;  // the skip may land exactly on the end
    const uint8_t b = m[pos++];
    if (b != 0xE8 && !(alsoE9 && b == 0xE9)) continue;
    // Signed 32-bit arithmetic that wraps, done on unsigned values.
    const uint32_t offset = pos + fileOffset;
    const uint32_t a = LoadLe32(m + pos);
    if (static_cast<int32_t>(a) < 0) {
      if (static_cast<int32_t>(a + offset) >= 0) StoreLe32(m + pos, a + 0x1000000u);
    } else if (a < 0x1000000u) {
      StoreLe32(m + pos, a - offset);
    }
    pos += 4;
  }
}

// Bit i: slot i of a bundle with this template (- 16) can hold a branch.
constexpr uint8_t kBundleSlotMask[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

void Itanium(uint8_t* m, int32_t size, uint32_t fileOffset) {
  if (size >= kInPlaceLimit || size < 21) return;
  uint32_t fo = fileOffset >> 4;
  const uint32_t end = static_cast<uint32_t>(size) - 21;
  for (uint32_t pos = 0; pos < end; pos += 16, ++fo) {
    const int32_t t = static_cast<int32_t>(m[pos] & 0x1F) - 16;
    if (t < 0) continue;
    const uint32_t mask = kBundleSlotMask[t];
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if ((mask & (1u << slot)) == 0) continue;
      const uint32_t s = 41 * slot + 5;
      // The four bytes that hold bit p of the bundle, shifted down to it.
      const uint32_t op = s + 37;
      if (((LoadLe32(m + pos + op / 8) >> (op % 8)) & 0xF) != 5) continue;
      const uint32_t at = s + 13;
      uint8_t* word = m + pos + at / 8;
      const uint32_t shift = at % 8;
      const uint32_t value = LoadLe32(word);
      const uint32_t target = ((value >> shift) - fo) & 0xFFFFF;
      StoreLe32(word, (value & ~(0xFFFFFu << shift)) | (target << shift));
    }
  }
}

void Delta(uint8_t* m, int32_t size, int32_t channels) {
  SetGlobal(m, kGlobalBlockPos, static_cast<uint32_t>(size));
  if (size >= kOutputAreaLimit) return;
  uint32_t src = 0;
  // Channels at or past the size produce nothing.
  for (int32_t ch = 0; ch < channels && ch < size; ++ch) {
    uint8_t prev = 0;
    // 64-bit steps: a huge channel count must end the loop, not wrap.
    for (int64_t d = size + ch; d < 2 * static_cast<int64_t>(size); d += channels) {
      prev = static_cast<uint8_t>(prev - m[src++]);
      m[d] = prev;
    }
  }
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

void Rgb(uint8_t* m, int32_t size, int32_t widthPlus3, int32_t posR) {
  SetGlobal(m, kGlobalBlockPos, static_cast<uint32_t>(size));
  if (size >= kOutputAreaLimit || posR < 0) return;
  const uint32_t width = static_cast<uint32_t>(widthPlus3) - 3;
  const uint32_t dest = static_cast<uint32_t>(size);
  uint32_t src = 0;
  for (int32_t ch = 0; ch < 3; ++ch) {
    uint32_t prev = 0;
    for (int32_t i = ch; i < size; i += 3) {
      uint32_t predicted = prev;
      const int32_t u = static_cast<int32_t>(static_cast<uint32_t>(i) - width);
      if (u >= 3) {
        // A negative width puts u after i, possibly far beyond the output
        // area: the reads wrap inside the VM memory as the program's own
        // masked memory accesses would.
        const int32_t up = m[(dest + static_cast<uint32_t>(u)) & kVmMemoryMask];
        const int32_t ul = m[(dest + static_cast<uint32_t>(u) - 3) & kVmMemoryMask];
        const int32_t left = static_cast<int32_t>(prev);
        const int32_t p = left + up - ul;
        const int32_t pa = Abs(p - left);
        const int32_t pb = Abs(p - up);
        const int32_t pc = Abs(p - ul);
        predicted = static_cast<uint32_t>(pa <= pb && pa <= pc ? left : pb <= pc ? up : ul);
      }
      prev = (predicted - m[src++]) & 0xFF;
      m[dest + static_cast<uint32_t>(i)] = static_cast<uint8_t>(prev);
    }
  }
  // 64-bit: a negative size must not wrap the bound around.
  for (int64_t i = posR; i < static_cast<int64_t>(size) - 2; i += 3) {
    uint8_t* px = m + dest + static_cast<uint32_t>(i);
    const uint8_t g = px[1];
    px[0] = static_cast<uint8_t>(px[0] + g);
    px[2] = static_cast<uint8_t>(px[2] + g);
  }
}

void Audio(uint8_t* m, int32_t size, int32_t channels) {
  SetGlobal(m, kGlobalBlockPos, static_cast<uint32_t>(size));
  if (size >= kOutputAreaLimit) return;
  uint8_t* const dest = m + size;
  uint32_t src = 0;
  for (int32_t ch = 0; ch < channels && ch < size; ++ch) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0;
    int32_t d1 = 0, d2 = 0, d3 = 0;
    int32_t k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (int64_t i = ch; i < size; i += channels, ++n) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      const uint32_t sum = 8 * prevByte + static_cast<uint32_t>(k1 * d1) + static_cast<uint32_t>(k2 * d2) +
                           static_cast<uint32_t>(k3 * d3);
      const uint32_t predicted = (sum >> 3) & 0xFF;
      const uint32_t cur = m[src++];
      const uint32_t r = predicted - cur;
      dest[i] = static_cast<uint8_t>(r);
      prevDelta = static_cast<int8_t>(static_cast<uint8_t>(r - prevByte));
      prevByte = r & 0xFF;

      const int32_t d = static_cast<int8_t>(cur) * 8;
      dif[0] += static_cast<uint32_t>(Abs(d));
      dif[1] += static_cast<uint32_t>(Abs(d - d1));
      dif[2] += static_cast<uint32_t>(Abs(d + d1));
      dif[3] += static_cast<uint32_t>(Abs(d - d2));
      dif[4] += static_cast<uint32_t>(Abs(d + d2));
      dif[5] += static_cast<uint32_t>(Abs(d - d3));
      dif[6] += static_cast<uint32_t>(Abs(d + d3));
      if (n % 32 == 0) {
        uint32_t best = 0;
        for (uint32_t j = 1; j < 7; ++j)
          if (dif[j] < dif[best]) best = j;
        for (uint32_t& x : dif) x = 0;
        switch (best) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 < 16) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 < 16) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 < 16) ++k3; break;
          default: break;
        }
      }
    }
  }
}

void Unescape(uint8_t* m, int32_t size) {
  if (size >= kOutputAreaLimit) return;
  int32_t src = 0;
  int32_t dst = size;
  while (src < size) {
    uint8_t b = m[src++];
    if (b == 0x02) {
      // A lone 02 at the end takes m[size], the first output byte.
      b = m[src++];
      if (b != 0x02) b = static_cast<uint8_t>(b - 32);
    }
    m[dst++] = b;
  }
  SetGlobal(m, kGlobalBlockLength, static_cast<uint32_t>(dst - size));
  SetGlobal(m, kGlobalBlockPos, static_cast<uint32_t>(size));
}

}  // namespace

BuiltinFilterKind MatchBuiltinFilter(const uint8_t* code, uint32_t size) {
  bool sizeKnown = false;
  for (const KnownCode& k : kKnownCodes) sizeKnown |= k.size == size;
  if (!sizeKnown) return BuiltinFilterKind::None;
  const uint32_t crc = ~codec::Crc32(0xFFFFFFFFu, code, size);
  for (const KnownCode& k : kKnownCodes)
    if (k.size == size && k.crc == crc) return k.kind;
  return BuiltinFilterKind::None;
}

void MakeBuiltinProgram(VmProgram& program, BuiltinFilterKind kind) {
  program.ownCode.Reset();
  program.constBytes.Reset();
  program.borrowedCode = nullptr;
  VmInstruction native;
  native.opcode = VmStdFilter;
  native.op1.value = static_cast<uint32_t>(kind);
  program.ownCode.Add(native);
  program.ownCode.Add(VmInstruction{});
  program.instructionCount = 2;
}

void RunBuiltinFilter(FilterVm& vm, uint32_t kind) {
  uint8_t* const m = vm.Memory();
  const uint32_t* const r = vm.registers;
  const int32_t size = static_cast<int32_t>(r[4]);
  switch (static_cast<BuiltinFilterKind>(kind)) {
    case BuiltinFilterKind::E8:
    case BuiltinFilterKind::E8E9:
      E8E9(m, size, r[6], static_cast<BuiltinFilterKind>(kind) == BuiltinFilterKind::E8E9);
      break;
    case BuiltinFilterKind::Itanium:
      Itanium(m, size, r[6]);
      break;
    case BuiltinFilterKind::Delta:
      Delta(m, size, static_cast<int32_t>(r[0]));
      break;
    case BuiltinFilterKind::Rgb:
      Rgb(m, size, static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]));
      break;
    case BuiltinFilterKind::Audio:
      Audio(m, size, static_cast<int32_t>(r[0]));
      break;
    case BuiltinFilterKind::Unescape:
      Unescape(m, size);
      break;
    default:
      break;
  }
}

}  // namespace unpack
