#include "pack/filter_encode.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "codec/bit_writer.h"
#include "codec/byte_order.h"
#include "codec/crc32.h"
#include "codec/vm_code.h"
#include "pack/standard_programs.h"

namespace pack {

namespace {

using codec::LoadLe16;
using codec::LoadLe32;
using codec::StoreLe32;

uint32_t WholeCrc(const std::vector<uint8_t>& bytes) {
  return codec::Crc32(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

}  // namespace

size_t MaxBlockSize(FilterKind kind) {
  return kind == FilterKind::E8 || kind == FilterKind::E8E9 ? kMaxInPlaceBlock : kMaxTwoAreaBlock;
}

// ---- forward transforms ---------------------------------------------------------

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

// ---- records --------------------------------------------------------------------------

FilterRecordWriter::FilterRecordWriter(ProgramSource programs) : programs_(programs) {}

void FilterRecordWriter::Reset() {
  defined_.clear();
  lengthHistory_.clear();
  lastIndex_ = 0;
}

std::vector<uint8_t> FilterRecordWriter::Record(const FilterBlock& block) {
  size_t index = 0;
  while (index < defined_.size() && defined_[index] != block.kind) index++;
  const bool isNew = index == defined_.size();
  uint8_t flags = 0;
  codec::BitWriter body;
  // Without the number flag the decoder takes the last filter used; a new
  // filter is always named, so that its number never depends on that.
  if (isNew || index != lastIndex_) {
    flags |= 0x80;
    codec::PutNumber(body, static_cast<uint32_t>(index + 1));  // 0 would drop every filter
  }
  codec::PutNumber(body, 0);  // the block starts where the decoder stands
  const uint32_t length = static_cast<uint32_t>(block.length);
  if (isNew || lengthHistory_[index] != length) {
    flags |= 0x20;
    codec::PutNumber(body, length);
  }
  switch (block.kind) {
    case FilterKind::Delta:
      // R0: channels; R2 and R5: the block length and twice it, which the
      // interpreted program needs (the native filter ignores them).
      flags |= 0x10;
      body.Put(7, 0x25);
      codec::PutNumber(body, block.a);
      codec::PutNumber(body, length);
      codec::PutNumber(body, 2 * length);
      break;
    case FilterKind::Audio:
      flags |= 0x10;
      body.Put(7, 0x01);  // R0: channels
      codec::PutNumber(body, block.a);
      break;
    case FilterKind::Rgb:
      flags |= 0x10;
      body.Put(7, 0x03);  // R0: line width + 3, R1: posR
      codec::PutNumber(body, block.a + 3);
      codec::PutNumber(body, block.b);
      break;
    case FilterKind::E8:
    case FilterKind::E8E9: break;  // R6, the block's file offset, is set by the decoder
  }
  if (isNew) {
    const std::vector<uint8_t>& code = programs_(block.kind);
    codec::PutNumber(body, static_cast<uint32_t>(code.size()));
    body.PutBytes(code.data(), code.size());
    defined_.push_back(block.kind);
    lengthHistory_.push_back(0);
  }
  lengthHistory_[index] = length;
  lastIndex_ = index;

  const std::vector<uint8_t>& bytes = body.Bytes();
  const size_t n = bytes.size();
  std::vector<uint8_t> record;
  if (n <= 6) {
    record.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n <= 262) {
    record.push_back(static_cast<uint8_t>(flags | 6));
    record.push_back(static_cast<uint8_t>(n - 7));
  } else {
    assert(n <= 0xFFFF);
    record.push_back(static_cast<uint8_t>(flags | 7));
    record.push_back(static_cast<uint8_t>(n >> 8));
    record.push_back(static_cast<uint8_t>(n));
  }
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

// ---- CRC forcing --------------------------------------------------------------------

bool ForceCrc32(std::vector<uint8_t>& code, const std::vector<size_t>& freeBits, uint32_t target, bool checkByte) {
  assert(freeBits.size() <= 64);
  const auto bitMask = [](size_t k) { return static_cast<uint8_t>(0x80 >> (k % 8)); };
  const auto fixCheck = [checkByte](std::vector<uint8_t>& c) {
    if (!checkByte || c.empty()) return;
    uint8_t x = 0;
    for (size_t i = 1; i < c.size(); i++) x ^= c[i];
    c[0] = x;
  };
  for (size_t k : freeBits) {
    assert(k / 8 < code.size() && !(checkByte && k < 8));
    code[k / 8] &= static_cast<uint8_t>(~bitMask(k));
  }
  fixCheck(code);
  const uint32_t base = WholeCrc(code);
  // Column j: how flipping free bit j (and with it the check byte) changes
  // the CRC. Gaussian elimination: pivot[t] is a combination of columns
  // (the set in `columns`) whose highest set bit is t.
  struct Row {
    uint32_t vector = 0;
    uint64_t columns = 0;
  };
  Row pivot[32];
  for (size_t j = 0; j < freeBits.size(); j++) {
    std::vector<uint8_t> flipped = code;
    flipped[freeBits[j] / 8] ^= bitMask(freeBits[j]);
    fixCheck(flipped);
    Row r{WholeCrc(flipped) ^ base, uint64_t{1} << j};
    for (int t = 31; t >= 0 && r.vector != 0; t--) {
      if (!((r.vector >> t) & 1)) continue;
      if (pivot[t].vector == 0) {
        pivot[t] = r;
        break;
      }
      r.vector ^= pivot[t].vector;
      r.columns ^= pivot[t].columns;
    }
  }
  uint32_t want = target ^ base;
  uint64_t chosen = 0;
  for (int t = 31; t >= 0; t--) {
    if (!((want >> t) & 1) || pivot[t].vector == 0) continue;
    want ^= pivot[t].vector;
    chosen ^= pivot[t].columns;
  }
  if (want != 0) return false;
  for (size_t j = 0; j < freeBits.size(); j++)
    if ((chosen >> j) & 1) code[freeBits[j] / 8] |= bitMask(freeBits[j]);
  fixCheck(code);
  return WholeCrc(code) == target;
}

// ---- planning -------------------------------------------------------------------------

namespace {

// Packed size of `size` bytes at the fastest level: the trial that decides.
size_t TrialSize(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  LzCompress(data, size, 1, out);
  return out.size();
}

// Cuts [start, end) into blocks of at most `maxBlock` bytes, each a multiple
// of `unit` bytes except possibly the last.
void AddBlocks(std::vector<FilterBlock>& blocks, size_t start, size_t end, FilterKind kind, size_t unit, uint32_t a,
               uint32_t b) {
  const size_t maxBlock = std::min(MaxBlockSize(kind), size_t{0x3C000}) / unit * unit;
  if (maxBlock == 0) return;
  for (size_t pos = start; pos < end;) {
    const size_t n = std::min(maxBlock, end - pos);
    blocks.push_back({pos, n, kind, a, b});
    pos += n;
  }
}

// The packed size of the blocks that begin in the first `sampleLimit` bytes
// of a candidate's region, filtered (with the records' cost), and plain.
struct Trial {
  size_t filtered;
  size_t plain;
};
Trial TryBlocks(const uint8_t* data, const std::vector<FilterBlock>& blocks, size_t sampleLimit) {
  const size_t start = blocks.front().start;
  size_t end = start;
  size_t count = 0;
  std::vector<uint8_t> filtered;
  for (const FilterBlock& b : blocks) {
    if (b.start >= start + sampleLimit) break;
    std::vector<uint8_t> enc = EncodeBlock(data, b);
    filtered.insert(filtered.end(), enc.begin(), enc.end());
    end = b.start + b.length;
    count++;
  }
  // A record costs a few bytes, the first one the program as well.
  const size_t overhead = 8 * count + 64;
  return {TrialSize(filtered.data(), filtered.size()) + overhead, TrialSize(data + start, end - start)};
}

// Of the candidate block lists (each over the same region), the one that
// packs smallest in the trial, if it beats the plain bytes by at least 1.5%;
// empty otherwise. Kinds the encoder has no program for are not tried.
std::vector<FilterBlock> Best(const uint8_t* data, std::vector<std::vector<FilterBlock>> candidates,
                              size_t sampleLimit) {
  size_t bestSize = SIZE_MAX;
  size_t bestIndex = SIZE_MAX;
  for (size_t i = 0; i < candidates.size(); i++) {
    if (candidates[i].empty() || !HasStandardProgram(candidates[i].front().kind)) continue;
    const Trial t = TryBlocks(data, candidates[i], sampleLimit);
    if (t.filtered < t.plain - t.plain / 64 && t.filtered < bestSize) {
      bestSize = t.filtered;
      bestIndex = i;
    }
  }
  if (bestIndex == SIZE_MAX) return {};
  return std::move(candidates[bestIndex]);
}

constexpr size_t kTrialSample = 1 << 19;
constexpr size_t kMaxE8Offset = 0x1000000;

// Executable section ranges of a PE/COFF x86 or x64 file, or false.
bool PeCodeRanges(const uint8_t* data, size_t size, std::vector<std::pair<size_t, size_t>>& ranges) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const size_t pe = LoadLe32(data + 0x3C);
  if (pe > size - 24 || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  const uint16_t machine = LoadLe16(data + pe + 4);
  if (machine != 0x14C && machine != 0x8664) return false;  // i386, AMD64
  const size_t sections = LoadLe16(data + pe + 6);
  const size_t table = pe + 24 + LoadLe16(data + pe + 20);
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
    ranges[i].first = std::max(ranges[i].first, ranges[i - 1].second);
    ranges[i].second = std::max(ranges[i].second, ranges[i].first);
  }
  return !ranges.empty();
}

// Share of positions that look like a near call: E8 followed by a 32-bit
// value whose top byte is 00 or FF. About 1% in x86 code, 0.003% in noise.
bool LooksLikeX86(const uint8_t* data, size_t size) {
  const size_t n = std::min(size, kTrialSample);
  if (n < 4096) return false;
  size_t calls = 0;
  for (size_t i = 0; i + 5 <= n; i++)
    if (data[i] == 0xE8 && (data[i + 4] == 0 || data[i + 4] == 0xFF)) calls++;
  return calls * 400 > n;  // more than 0.25%
}

struct Bmp {
  size_t pixels, end, stride;
};
bool ParseBmp24(const uint8_t* data, size_t size, Bmp& bmp) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const size_t pixels = LoadLe32(data + 10);
  const int32_t width = static_cast<int32_t>(LoadLe32(data + 18));
  const int32_t height = static_cast<int32_t>(LoadLe32(data + 22));
  if (LoadLe32(data + 14) < 40 || LoadLe16(data + 28) != 24 || LoadLe32(data + 30) != 0 || width <= 0 || height == 0)
    return false;
  bmp.stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const size_t rows = static_cast<size_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  if (pixels >= size || bmp.stride > kMaxTwoAreaBlock) return false;
  bmp.pixels = pixels;
  bmp.end = std::min(size, pixels + rows * bmp.stride);
  return true;
}

struct Wav {
  size_t data, end;
  uint32_t channels;  // byte channels: sample channels x bytes per sample
};
bool ParseWavPcm(const uint8_t* data, size_t size, Wav& wav) {
  if (size < 44 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  uint32_t channels = 0;
  for (size_t pos = 12; pos + 8 <= size;) {
    const size_t length = LoadLe32(data + pos + 4);
    if (std::memcmp(data + pos, "fmt ", 4) == 0 && length >= 16 && pos + 24 <= size) {
      const uint16_t format = LoadLe16(data + pos + 8);
      const uint16_t sampleChannels = LoadLe16(data + pos + 10);
      const uint16_t bits = LoadLe16(data + pos + 22);
      if ((format != 1 && format != 0xFFFE) || (bits != 8 && bits != 16) || sampleChannels == 0 ||
          sampleChannels > 8)
        return false;
      channels = sampleChannels * (bits / 8u);
    } else if (std::memcmp(data + pos, "data", 4) == 0) {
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

// Order-0 entropy in bits of a byte histogram.
double Entropy(const uint32_t* counts, size_t n) {
  double bits = 0;
  for (int i = 0; i < 256; i++)
    if (counts[i] != 0) bits -= counts[i] * std::log2(static_cast<double>(counts[i]) / static_cast<double>(n));
  return bits;
}

// The channel count (record size) for which byte differences within a
// channel shrink the order-0 entropy of a sample most; 0 when none does so
// clearly.
uint32_t BestDeltaChannels(const uint8_t* data, size_t size) {
  static const uint32_t kCandidates[] = {1, 2, 3, 4, 6, 8, 12, 16, 20, 24, 32};
  const size_t n = std::min(size, size_t{1} << 16);
  const uint8_t* s = data + (size - n) / 2;
  uint32_t counts[256] = {};
  for (size_t i = 0; i < n; i++) counts[s[i]]++;
  const double plain = Entropy(counts, n);
  double best = plain * 0.75;  // a clear win or nothing
  uint32_t bestChannels = 0;
  for (uint32_t c : kCandidates) {
    if (c * 16 > n) break;
    std::fill(counts, counts + 256, 0u);
    for (size_t i = c; i < n; i++) counts[static_cast<uint8_t>(s[i] - s[i - c])]++;
    const double e = Entropy(counts, n - c);
    if (e < best) {
      best = e;
      bestChannels = c;
    }
  }
  return bestChannels;
}

}  // namespace

namespace {

std::vector<FilterBlock> BlocksOf(size_t start, size_t end, FilterKind kind, size_t unit, uint32_t a, uint32_t b) {
  std::vector<FilterBlock> blocks;
  AddBlocks(blocks, start, end, kind, unit, a, b);
  return blocks;
}

// Where a file repeats itself: content-defined anchors (about one in 64
// positions, chosen by a rolling hash of the last 32 bytes, so that equal
// content gets equal anchors wherever it lies) and, per 4 KiB page, how many
// anchors there are and how many of them repeat 32 bytes anchored earlier
// within the window the LZ stage sees. A direct-mapped table of the last
// position of each hash keeps the memory small (a lost entry only makes a
// repeat look new).
class Repeats {
 public:
  Repeats(const uint8_t* data, size_t size) : pages_((size >> kPageBits) + 1) {
    uint32_t gear[256];
    uint32_t x = 0x9E3779B9u;
    for (uint32_t& g : gear) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      g = x;
    }
    struct Slot {
      uint32_t hash = 0;
      uint32_t position = 0;
      bool used = false;
    };
    std::vector<Slot> last(size_t{1} << kTableBits);
    uint32_t h = 0;
    for (size_t i = 0; i < size; i++) {
      h = (h << 1) + gear[data[i]];  // bit 31 still depends on byte i - 31
      if (i < 32 || (h >> 26) != 0) continue;
      Slot& slot = last[h & ((1u << kTableBits) - 1)];
      Page& page = pages_[i >> kPageBits];
      page.anchors++;
      if (slot.used && slot.hash == h && i - slot.position < kWindow) page.repeated++;
      slot = {h, static_cast<uint32_t>(i), true};
    }
  }
  // Share of the anchors in the pages of [start, end) whose content was
  // seen before.
  double Share(size_t start, size_t end) const {
    uint64_t anchors = 0, repeated = 0;
    for (size_t p = start >> kPageBits; p < pages_.size() && p <= (end - 1) >> kPageBits; p++) {
      anchors += pages_[p].anchors;
      repeated += pages_[p].repeated;
    }
    return anchors == 0 ? 0 : static_cast<double>(repeated) / static_cast<double>(anchors);
  }

 private:
  static constexpr size_t kWindow = 0x400000;
  static constexpr int kPageBits = 12;
  static constexpr int kTableBits = 20;
  struct Page {
    uint16_t anchors = 0;
    uint16_t repeated = 0;
  };
  std::vector<Page> pages_;
};

// A PE image, BMP or WAV file that starts at `at` (alone, or inside a
// container such as a tar file or an installer): the blocks worth filtering
// in it, and where it ends. False when nothing starts there.
bool PlanObject(const uint8_t* data, size_t size, size_t at, const Repeats& repeats, std::vector<FilterBlock>& blocks,
                size_t& end) {
  const uint8_t* p = data + at;
  const size_t n = size - at;
  std::vector<std::pair<size_t, size_t>> code;
  if (p[0] == 'M' && PeCodeRanges(p, n, code)) {
    std::vector<FilterBlock> e8e9;
    end = at + 1;
    for (const auto& r : code) {
      // The decoder converts addresses relative to the file offset only
      // while address + offset stays below 2^24; code further into a file
      // would just be shifted by a constant.
      if (at + r.first < kMaxE8Offset)
        AddBlocks(e8e9, at + r.first, std::min(at + r.second, kMaxE8Offset), FilterKind::E8E9, 1, 0, 0);
      end = std::max(end, at + r.second);
    }
    // Code seen before (another copy or version of the same library in a
    // container or solid group) is left as it is: the converted addresses
    // depend on the position, so the copies would no longer match each
    // other, which costs more than the filter gains.
    if (e8e9.empty() || repeats.Share(e8e9.front().start, end) > 0.3) return true;
    blocks = Best(data, {std::move(e8e9)}, kTrialSample);
    return true;
  }
  Bmp bmp;
  if (p[0] == 'B' && ParseBmp24(p, n, bmp)) {
    // Whole lines per block: each block's first line is predicted from the
    // left only, as the decoder does.
    const uint32_t stride = static_cast<uint32_t>(bmp.stride);
    blocks = Best(data,
                  {BlocksOf(at + bmp.pixels, at + bmp.end, FilterKind::Rgb, bmp.stride, stride, 0),
                   BlocksOf(at + bmp.pixels, at + bmp.end, FilterKind::Delta, bmp.stride, 3, 0)},
                  kTrialSample);
    end = at + bmp.end;
    return true;
  }
  Wav wav;
  if (p[0] == 'R' && ParseWavPcm(p, n, wav)) {
    blocks = Best(data,
                  {BlocksOf(at + wav.data, at + wav.end, FilterKind::Audio, wav.channels, wav.channels, 0),
                   BlocksOf(at + wav.data, at + wav.end, FilterKind::Delta, wav.channels, wav.channels, 0)},
                  kTrialSample);
    end = at + wav.end;
    return true;
  }
  return false;
}

// Bytes of no known format: headerless x86 code, or a table of records.
std::vector<FilterBlock> PlanPlain(const uint8_t* data, size_t start, size_t end) {
  if (end - start < 4096) return {};
  if (start < kMaxE8Offset && LooksLikeX86(data + start, end - start)) {
    std::vector<FilterBlock> blocks =
        Best(data, {BlocksOf(start, std::min(end, kMaxE8Offset), FilterKind::E8E9, 1, 0, 0)}, kTrialSample);
    if (!blocks.empty()) return blocks;
  }
  if (const uint32_t channels = BestDeltaChannels(data + start, end - start); channels != 0)
    return Best(data, {BlocksOf(start, end, FilterKind::Delta, channels, channels, 0)}, kTrialSample);
  return {};
}

}  // namespace

std::vector<FilterBlock> PlanFilters(const uint8_t* data, size_t size) {
  std::vector<FilterBlock> plan;
  if (size < 1024 || size >= 0x7FFFFFFF - kMaxInPlaceBlock) return plan;
  const auto append = [&plan](const std::vector<FilterBlock>& blocks) {
    plan.insert(plan.end(), blocks.begin(), blocks.end());
  };
  const Repeats repeats(data, size);
  size_t plainStart = 0;
  for (size_t at = 0; at + 64 <= size;) {
    std::vector<FilterBlock> blocks;
    size_t end = 0;
    if (!PlanObject(data, size, at, repeats, blocks, end)) {
      at++;
      continue;
    }
    append(PlanPlain(data, plainStart, at));
    append(blocks);
    at = end;
    plainStart = end;
  }
  append(PlanPlain(data, plainStart, size));
  return plan;
}

FilteredFile ApplyFilters(const uint8_t* data, size_t size, const std::vector<FilterBlock>& blocks,
                          FilterRecordWriter& records) {
  FilteredFile f;
  f.bytes.assign(data, data + size);
  for (const FilterBlock& b : blocks) {
    assert(b.start + b.length <= size && b.length <= MaxBlockSize(b.kind));
    const std::vector<uint8_t> enc = EncodeBlock(data, b);
    std::memcpy(f.bytes.data() + b.start, enc.data(), enc.size());
    f.marks.push_back({b.start, records.Record(b)});
  }
  return f;
}

}  // namespace pack
