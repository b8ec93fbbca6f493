// LzEncoder: packs a file into the 2.9 LZ format that unpack::LzDecoder
// reads. Levels 1 to 3 find matches in rows of the latest positions per
// 4-byte hash over the 4 MiB window (1 and 2 take the best match at each
// position, 3 looks one byte ahead before committing) and search long
// literal runs ever more sparsely. Levels 4 and 5 choose, span by span, the
// cheapest path of literals and matches priced from the block's Huffman
// lengths (recent distances and the repeat of the last match included),
// level 4 from rows of 16 positions, level 5 from binary trees of the
// window. A new block starts where the symbol
// statistics change enough to pay for new tables; each block gets canonical
// Huffman tables of at most 15 bits, written absolute or as deltas of the
// previous block's lengths, whichever is shorter.
//
// The parts: lz_match_finder.h (rows, trees and the short tables),
// lz_encoder.cpp (the greedy, lazy and priced parsers and the decoder state
// they track), lz_block_writer.h (block splitting, tables, the bit stream);
// lz_symbols.h is what they share.
//
// Not part of the module: the zov tool and the tests link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pack {

// Which constructs a packed stream used; the tests check that each is emitted.
struct LzStats {
  uint64_t literals = 0;
  uint64_t repeatLast = 0;     // symbol 258
  uint64_t recent = 0;         // symbols 259..262
  uint64_t shortMatches = 0;   // symbols 263..270
  uint64_t longMatches = 0;    // symbols 271..298
  uint64_t bonusMatches = 0;   // long matches at distances >= 0x2000 (one or two length bonuses)
  uint64_t lowRepeats = 0;     // low-distance symbol 16
  uint64_t tableBlocks = 0;
  uint64_t deltaTables = 0;    // table blocks written as deltas
  uint64_t filterRecords = 0;  // symbol 257 with its record
};

// A filter record to put in the stream: symbol 257 and then the record's
// bytes, 8 bits each (the flag byte F first, then its length bytes if any,
// then the body), placed exactly where the decoder has produced `position`
// bytes of the current file.
struct LzFilterMark {
  size_t position;
  std::vector<uint8_t> record;
};

constexpr int kMinLzLevel = 1;
constexpr int kMaxLzLevel = 5;

// Level 5 packs a file of more than kLzSegmentSize bytes as equal segments
// of at most that size, in parallel with `threads`, each segment's matches
// reaching up to kLzSegmentPrime bytes before it (see LzCompress).
constexpr size_t kLzSegmentSize = size_t{16} << 20;
constexpr uint32_t kLzSegmentPrime = 1u << 20;
// Tests: the segment size to use instead (0: kLzSegmentSize again).
void SetLzSegmentSize(size_t size);

// Packs `size` bytes at `data` as one non-solid file (the decoder starts
// with a cleared window and no tables) and appends the packed bytes to
// `out`. `level` is 1..5 (clamped); `size` at most 1 GiB (positions are
// 32-bit, chains signed). `marks` (sorted by position, each position <=
// size) are filter records to insert; no match crosses a mark. `threads`
// above 1: level 5 packs the segments of a large file side by side (one
// thread each), or in a smaller file finds matches in other threads (up to
// two); the packed bytes are the same whatever the count.
void LzCompress(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out, LzStats* stats = nullptr,
                const std::vector<LzFilterMark>* marks = nullptr, uint32_t threads = 1);

// True when `packed` bytes for `size` save at least about 1% of them (and at
// least one byte): worth decoding. Below that the file goes stored.
inline bool PackingPays(size_t packed, size_t size) { return packed < size && size - packed >= size / 100; }

// True when the bytes look like data that LZ cannot shrink by 1%: their
// order-0 entropy is above 7.5 bits a byte and level 1 on them alone saves
// less than PackingPays asks. A solid group stores such a file outside its
// stream (the decoder's state goes on past a stored entry untouched) rather
// than carry it; lower entropy says no without packing anything.
bool LooksIncompressible(const uint8_t* data, size_t size);

class LzCompressor;

// Packs the files of a solid group one after another: each file's packed
// data is a stream of its own, decoded with the solid flag after the first,
// and its matches reach into the files before it (the last 4 MiB). Every
// file starts with a table block (delta-coded against the previous one
// when that is shorter). Files up to 1 GiB; the caller stores larger ones
// outside the group.
class LzSolidEncoder {
 public:
  // `threads` as for LzCompress.
  explicit LzSolidEncoder(int level, uint32_t threads = 1);
  ~LzSolidEncoder();
  LzSolidEncoder(const LzSolidEncoder&) = delete;
  LzSolidEncoder& operator=(const LzSolidEncoder&) = delete;

  // Appends the next file's packed data to `out`; `marks` as for LzCompress,
  // positions counted from the start of this file.
  void Add(const uint8_t* data, size_t size, std::vector<uint8_t>& out, LzStats* stats = nullptr,
           const std::vector<LzFilterMark>* marks = nullptr);
  // A file of the group packed otherwise (PPMd): its bytes follow in the
  // decoder's window, so later files' matches may reach into it. The
  // decoder state the encoder tracks (recent distances, tables) is not
  // touched by such a file, and the next file starts with a table block.
  void Pass(const uint8_t* data, size_t size);

 private:
  // Appends a file to the buffer; returns where it starts.
  uint32_t Append(const uint8_t* data, size_t size);
  std::unique_ptr<LzCompressor> compressor_;
  std::vector<uint8_t> buffer_;  // the group's bytes still in reach
};

}  // namespace pack
