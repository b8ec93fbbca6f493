// The encoder side of the filters: the forward transforms whose exact
// inverses the decoder runs (natively, after recognising the standard
// programs), the filter records that ask for them, and the choice of which
// bytes of a file to filter.
//
// A filtered file is packed as its transformed bytes with one record per
// block, placed where the decoder has produced the block's first byte (start
// 0); the decoder runs the block's program once the block is complete and
// writes the program's result in place of the transformed bytes.
//
// The parts: filter_encode.cpp (the transforms), filter_records.cpp (the
// records), filter_plan.cpp (choosing what to filter, with filter_sniff.h
// recognising the payloads), standard_programs.h (the programs the records
// carry, solved to the standard CRCs with crc_forcing.h).
//
// Not part of the module: the zov tool and the tests link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/lz_encoder.h"

namespace pack {

// The standard filters the encoder emits (values are our own; the decoder
// recognises the programs by their code, not by these numbers).
enum class FilterKind : uint8_t { E8, E8E9, Delta, Rgb, Audio };
constexpr int kFilterKinds = 5;

// Largest block of each kind. The in-place filters refuse 0x3C000 bytes and
// more, the ones that write their result after the input 0x1E000 and more
// (input and output must both fit the 0x3C000-byte work area).
constexpr size_t kMaxInPlaceBlock = 0x3C000 - 1;
constexpr size_t kMaxTwoAreaBlock = 0x1E000 - 1;
size_t MaxBlockSize(FilterKind kind);

// One filtered block of a file. `a` and `b` are the filter's parameters:
// E8/E8E9 none, Delta and Audio the channel count (a), Rgb the distance to
// the same byte one line up (a, the line width in bytes) and posR (b).
struct FilterBlock {
  size_t start = 0;
  size_t length = 0;
  FilterKind kind = FilterKind::E8E9;
  uint32_t a = 0;
  uint32_t b = 0;
};

// ---- forward transforms: the decode filter applied to the output gives the input back

// x86 call (and jump) targets from relative to absolute, in place.
// `fileOffset` is the block's offset in its file (the decoder's R6).
void EncodeE8(uint8_t* block, size_t size, uint32_t fileOffset, bool e9);
// Per-channel byte differences, channel after channel, into `out` (size bytes).
void EncodeDelta(const uint8_t* in, size_t size, uint32_t channels, uint8_t* out);
// 24-bit pixel lines: `width` is the line width in bytes (>= 3), posR the
// offset of the first pixel whose first and third bytes are stored less the
// middle byte.
void EncodeRgb(const uint8_t* in, size_t size, uint32_t width, uint32_t posR, uint8_t* out);
// Adaptive linear prediction per byte channel.
void EncodeAudio(const uint8_t* in, size_t size, uint32_t channels, uint8_t* out);

// The transform of `kind` applied to a copy of the block.
std::vector<uint8_t> EncodeBlock(const uint8_t* data, const FilterBlock& block);

// ---- records

// The program code the records carry for each kind: a VM program that does
// the filter's job when interpreted, of the length and CRC-32 the decoder
// recognises (see standard_programs.h).
using ProgramSource = const std::vector<uint8_t>& (*)(FilterKind kind);

// Builds the records of one file or of the files of a solid group, keeping
// the state the decoder keeps: which filter numbers are defined and with
// which program, the last filter used and each filter's last block length.
class FilterRecordWriter {
 public:
  explicit FilterRecordWriter(ProgramSource programs);

  // The record for `block`, to be placed at block.start (start 0, so the
  // decoder's block begins where it has decoded up to).
  std::vector<uint8_t> Record(const FilterBlock& block);
  // A non-solid file starts with no filters defined.
  void Reset();

 private:
  ProgramSource programs_;
  std::vector<FilterKind> defined_;      // index = filter number
  std::vector<uint32_t> lengthHistory_;  // per filter number
  size_t lastIndex_ = 0;
};

// ---- choosing what to filter

// Finds the blocks of a file worth filtering: x86 code of PE files (by
// content) and of headerless code with many calls, pixel data of 24-bit
// BMP images, 16-bit PCM of WAV files, and tables of fixed-size records.
// Each candidate is kept only when a trial compression of a sample says it
// pays. Blocks are sorted, do not overlap and respect MaxBlockSize.
std::vector<FilterBlock> PlanFilters(const uint8_t* data, size_t size);

// The file with every block transformed, and the marks that carry their
// records for LzCompress / LzSolidEncoder::Add.
struct FilteredFile {
  std::vector<uint8_t> bytes;
  std::vector<LzFilterMark> marks;
};
FilteredFile ApplyFilters(const uint8_t* data, size_t size, const std::vector<FilterBlock>& blocks,
                          FilterRecordWriter& records);

}  // namespace pack
