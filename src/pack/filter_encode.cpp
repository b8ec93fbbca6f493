#include "pack/filter_encode.h"

#include <cstring>

#include "codec/byte_order.h"

namespace pack {

using codec::LoadLe32;
using codec::StoreLe32;

size_t MaxBlockSize(FilterKind kind) {
  return kind == FilterKind::E8 || kind == FilterKind::E8E9 ? kMaxInPlaceBlock : kMaxTwoAreaBlock;
}

void EncodeE8(uint8_t* block, size_t size, uint32_t fileOffset, bool e9) {
  if (size < 5 || size > kMaxInPlaceBlock) return;  // the decoder leaves such blocks alone
  // The decoder scans the same opcode bytes: it only rewrites the four
  // address bytes after a match, and it steps over them.
  for (size_t pos = 0; pos < size - 4;) {
    const uint8_t b = block[pos++];
    if (b != 0xE8 && !(e9 && b == 0xE9)) continue;
    // The decoder maps a stored value a to the relative target x:
    //   0 <= a < 2^24        -> x = a - offset
    //   a < 0, a + offset >= 0 -> x = a + 2^24
    //   otherwise            -> x = a
    // The first two cases cover x in [-offset, 2^24) exactly once, so every
    // x has one stored value, found here case by case.
    const int64_t offset = static_cast<int32_t>(static_cast<uint32_t>(pos) + fileOffset);
    const int64_t x = static_cast<int32_t>(LoadLe32(block + pos));
    int64_t a = x;
    if (x >= -offset && x < 0x1000000 - offset) {
      a = x + offset;
    } else if (x >= 0x1000000 - offset && x < 0x1000000) {
      a = x - 0x1000000;
    }
    StoreLe32(block + pos, static_cast<uint32_t>(a));
    pos += 4;
  }
}

void EncodeDelta(const uint8_t* in, size_t size, uint32_t channels, uint8_t* out) {
  size_t dst = 0;
  for (uint32_t ch = 0; ch < channels; ch++) {
    uint8_t prev = 0;
    for (size_t i = ch; i < size; i += channels) {
      out[dst++] = static_cast<uint8_t>(prev - in[i]);
      prev = in[i];
    }
  }
}

void EncodeRgb(const uint8_t* in, size_t size, uint32_t width, uint32_t posR, uint8_t* out) {
  // The decoder predicts from the bytes it has rebuilt before adding the
  // middle byte back, so predict from those too.
  std::vector<uint8_t> plain(in, in + size);
  for (size_t i = posR; i + 2 < size; i += 3) {
    plain[i] = static_cast<uint8_t>(in[i] - in[i + 1]);
    plain[i + 2] = static_cast<uint8_t>(in[i + 2] - in[i + 1]);
  }
  size_t src = 0;
  for (size_t ch = 0; ch < 3; ch++) {
    int prev = 0;
    for (size_t i = ch; i < size; i += 3) {
      int prediction = prev;
      const int64_t u = static_cast<int64_t>(i) - width;
      if (u >= 3) {
        const int up = plain[u];
        const int ul = plain[u - 3];
        const int p = prev + up - ul;
        const int pa = std::abs(p - prev), pb = std::abs(p - up), pc = std::abs(p - ul);
        prediction = pa <= pb && pa <= pc ? prev : pb <= pc ? up : ul;
      }
      out[src++] = static_cast<uint8_t>(prediction - plain[i]);
      prev = plain[i];
    }
  }
}

void EncodeAudio(const uint8_t* in, size_t size, uint32_t channels, uint8_t* out) {
  size_t src = 0;
  for (uint32_t ch = 0; ch < channels; ch++) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (size_t i = ch; i < size; i += channels, n++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      const uint32_t predicted = ((8 * prevByte + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3)) >> 3) & 0xFF;
      const uint32_t r = in[i];
      const uint8_t cur = static_cast<uint8_t>(predicted - r);
      out[src++] = cur;
      prevDelta = static_cast<int8_t>(static_cast<uint8_t>(r - prevByte));
      prevByte = r;
      const int32_t d = static_cast<int8_t>(cur) * 8;
      const int32_t terms[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int t = 0; t < 7; t++) dif[t] += static_cast<uint32_t>(std::abs(terms[t]));
      if (n % 32 == 0) {
        int best = 0;
        for (int t = 1; t < 7; t++)
          if (dif[t] < dif[best]) best = t;
        std::fill(dif, dif + 7, 0u);
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
    }
  }
}

std::vector<uint8_t> EncodeBlock(const uint8_t* data, const FilterBlock& block) {
  const uint8_t* in = data + block.start;
  std::vector<uint8_t> out(in, in + block.length);
  switch (block.kind) {
    case FilterKind::E8:
    case FilterKind::E8E9:
      EncodeE8(out.data(), out.size(), static_cast<uint32_t>(block.start), block.kind == FilterKind::E8E9);
      break;
    case FilterKind::Delta: EncodeDelta(in, block.length, block.a, out.data()); break;
    case FilterKind::Rgb: EncodeRgb(in, block.length, block.a, block.b, out.data()); break;
    case FilterKind::Audio: EncodeAudio(in, block.length, block.a, out.data()); break;
  }
  return out;
}

}  // namespace pack
