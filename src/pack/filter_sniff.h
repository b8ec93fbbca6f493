// What the filter planner recognises in a file's bytes: the code sections of
// PE files, headerless x86 code, the pixels of 24-bit BMP images, the samples
// of PCM WAV files, and tables of fixed-size records. Each check reads only
// inside [data, data + size), whatever the headers claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pack {

// The executable section ranges [first, second) of a PE/COFF x86 or x64
// file, sorted and made not to overlap (a damaged or crafted file may claim
// overlapping sections); false when it is no such file or has none.
[[nodiscard]] bool PeCodeRanges(const uint8_t* data, size_t size, std::vector<std::pair<size_t, size_t>>& ranges);

// True when more than 0.25% of the first kX86Sample bytes look like near
// calls (E8 and a 32-bit offset whose top byte is 00 or FF). Samples below
// 4 KiB say no.
constexpr size_t kX86Sample = 1 << 19;
[[nodiscard]] bool LooksLikeX86(const uint8_t* data, size_t size);

// The pixel rows of a 24-bit uncompressed BMP: they start at `pixels`, end
// at `end` (cut to the file), `stride` bytes a row. Rows longer than an RGB
// filter block (kMaxTwoAreaBlock) are refused.
struct Bmp {
  size_t pixels, end, stride;
};
[[nodiscard]] bool ParseBmp24(const uint8_t* data, size_t size, Bmp& bmp);

// The samples of an 8- or 16-bit PCM WAV file: [data, end) (cut to the
// file) in `channels` byte channels (sample channels x bytes per sample).
struct Wav {
  size_t data, end;
  uint32_t channels;
};
[[nodiscard]] bool ParseWavPcm(const uint8_t* data, size_t size, Wav& wav);

// The channel count (record size) for which byte differences within a
// channel shrink the order-0 entropy of a 64 KiB sample from the middle
// most; 0 when none does so clearly (by a quarter).
uint32_t BestDeltaChannels(const uint8_t* data, size_t size);

}  // namespace pack
