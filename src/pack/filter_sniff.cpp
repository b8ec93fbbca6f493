/*
 * Spots data that a filter could help in a buffer: the code sections of PE files, x86 code by how
 * often call opcodes appear, the pixel rows of 24-bit BMPs, the sample data of PCM WAVs, and a
 * delta record size chosen by byte entropy. Each function reads little-endian header fields at
 * fixed offsets, checks them against `size`, and fills an output argument. No state is shared
 * between the functions, and they can be called in any order.
 */
#include "pack/filter_sniff.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/byte_order.h"
#include "pack/filter_encode.h"

namespace pack {

using codec::LoadLe16;
using codec::LoadLe32;

// `ranges` is appended to and never cleared, so any entries already in it are also sorted and
// trimmed below.
bool PeCodeRanges(const uint8_t* data, size_t size, std::vector<std::pair<size_t, size_t>>& ranges) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const size_t pe = LoadLe32(data + 0x3C);
  // Since size is at least 0x40, `size - 24` cannot wrap, and this keeps the 24-byte header at
  // `pe` inside the buffer.
  if (pe > size - 24 || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  const uint16_t machine = LoadLe16(data + pe + 4);
  if (machine != 0x14C && machine != 0x8664) return false;  // i386, AMD64
  const size_t sections = LoadLe16(data + pe + 6);
  // The section table follows the 24-byte header and the optional header, whose size is read from
  // pe + 20.
  const size_t table = pe + 24 + LoadLe16(data + pe + 20);
  // The walk stops at the first 40-byte section header that does not fit in the buffer.
  for (size_t i = 0; i < sections && table + 40 * (i + 1) <= size; i++) {
    const uint8_t* s = data + table + 40 * i;
    const size_t rawSize = LoadLe32(s + 16);
    const size_t rawPos = LoadLe32(s + 20);
    const uint32_t flags = LoadLe32(s + 36);
    if (!(flags & 0x20000020u) || rawPos >= size) continue;  // code or executable
    ranges.push_back({rawPos, std::min(size, rawPos + rawSize)});
  }
  // Sections may overlap in a damaged or crafted file; blocks must not.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); i++) {
    // Each range starts no earlier than the previous end and never ends before it starts. For
    // example, {100,300},{200,250} trims the second to {300,300}, an empty range that is kept.
    ranges[i].first = std::max(ranges[i].first, ranges[i - 1].second);
    ranges[i].second = std::max(ranges[i].second, ranges[i].first);
  }
  return !ranges.empty();
}

// Share of positions that look like a near call: E8 followed by a 32-bit
// value whose top byte is 00 or FF. About 1% in x86 code, 0.003% in noise.
bool LooksLikeX86(const uint8_t* data, size_t size) {
  const size_t n = std::min(size, kX86Sample);
  if (n < 4096) return false;
  size_t calls = 0;
  for (size_t i = 0; i + 5 <= n; i++)
    if (data[i] == 0xE8 && (data[i + 4] == 0 || data[i + 4] == 0xFF)) calls++;
  // With n = 4096, ten calls give 4000 and fail, while eleven give 4400 and pass.
  return calls * 400 > n;  // more than 0.25%
}

bool ParseBmp24(const uint8_t* data, size_t size, Bmp& bmp) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const size_t pixels = LoadLe32(data + 10);
  const int32_t width = static_cast<int32_t>(LoadLe32(data + 18));
  const int32_t height = static_cast<int32_t>(LoadLe32(data + 22));
  if (LoadLe32(data + 14) < 40 || LoadLe16(data + 28) != 24 || LoadLe32(data + 30) != 0 || width <= 0 || height == 0)
    return false;
  // Rows are padded to four bytes: a width of 5 gives 15 bytes, which rounds up to 16.
  bmp.stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  // A negative height means rows stored top-down; only the row count matters, and int64 keeps
  // negating INT32_MIN defined.
  const size_t rows = static_cast<size_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  if (pixels >= size || bmp.stride > kMaxTwoAreaBlock) return false;
  bmp.pixels = pixels;
  bmp.end = std::min(size, pixels + rows * bmp.stride);
  return true;
}

bool ParseWavPcm(const uint8_t* data, size_t size, Wav& wav) {
  if (size < 44 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  uint32_t channels = 0;
  // Chunks are walked by their declared lengths; an odd length is padded, so 17 advances pos by
  // 26.
  for (size_t pos = 12; pos + 8 <= size;) {
    const size_t length = LoadLe32(data + pos + 4);
    if (std::memcmp(data + pos, "fmt ", 4) == 0 && length >= 16 && pos + 24 <= size) {
      const uint16_t format = LoadLe16(data + pos + 8);
      const uint16_t sampleChannels = LoadLe16(data + pos + 10);
      const uint16_t bits = LoadLe16(data + pos + 22);
      if ((format != 1 && format != 0xFFFE) || (bits != 8 && bits != 16) || sampleChannels == 0 ||
          sampleChannels > 8)
        return false;
      // This is the byte width of one frame, so stereo 16-bit gives 4.
      channels = sampleChannels * (bits / 8u);
    } else if (std::memcmp(data + pos, "data", 4) == 0) {
      // A data chunk seen before a usable fmt chunk is refused.
      if (channels == 0) return false;
      wav.data = pos + 8;
      wav.end = std::min(size, wav.data + length);
      wav.channels = channels;
      return wav.data < wav.end;
    }
    pos += 8 + length + (length & 1);
  }
  return false;
}

namespace {

// Order-0 entropy in bits of a byte histogram.
double Entropy(const uint32_t* counts, size_t n) {
  // The result is total bits over all n bytes, not bits per byte.
  double bits = 0;
  for (int i = 0; i < 256; i++)
    if (counts[i] != 0) bits -= counts[i] * std::log2(static_cast<double>(counts[i]) / static_cast<double>(n));
  return bits;
}

}  // namespace

uint32_t BestDeltaChannels(const uint8_t* data, size_t size) {
  static const uint32_t kCandidates[] = {1, 2, 3, 4, 6, 8, 12, 16, 20, 24, 32};
  const size_t n = std::min(size, size_t{1} << 16);
  // The sample is centred: size 100000 gives n = 65536 starting at offset 17232.
  const uint8_t* s = data + (size - n) / 2;
  uint32_t counts[256] = {};
  for (size_t i = 0; i < n; i++) counts[s[i]]++;
  const double plain = Entropy(counts, n);
  double best = plain * 0.75;  // a clear win or nothing
  uint32_t bestChannels = 0;
  for (uint32_t c : kCandidates) {
    // Candidates rise, so once one needs more than n/16 bytes, all later ones do too.
    if (c * 16 > n) break;
    std::fill(counts, counts + 256, 0u);
    // The differences wrap as bytes, and n - c of them are counted.
    for (size_t i = c; i < n; i++) counts[static_cast<uint8_t>(s[i] - s[i - c])]++;
    const double e = Entropy(counts, n - c);
    if (e < best) {
      best = e;
      bestChannels = c;
    }
  }
  return bestChannels;
}

}  // namespace pack
