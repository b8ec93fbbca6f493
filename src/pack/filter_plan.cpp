// Part of pack/filter_encode.h: choosing what to filter, and applying the plan.
#include "pack/filter_encode.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "pack/filter_sniff.h"
#include "pack/lz_encoder.h"
#include "pack/standard_programs.h"

namespace pack {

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
