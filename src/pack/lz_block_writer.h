// BlockWriter: turns the LZ encoder's coded symbols into blocks of the
// packed stream. Symbols gather in chunks of kChunkOps; a chunk joins the
// open block while one table set codes both more cheaply than a new table
// block would, else the block is written (its table block, the symbols, the
// low-distance repeats planned) and the chunk starts the next one. Each table
// block carries canonical Huffman lengths of at most 15 bits, absolute or as
// deltas of the previous block's, whichever is shorter. The last tables carry
// over to the next file of a solid group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/bit_writer.h"
#include "pack/lz_encoder.h"
#include "pack/lz_symbols.h"

namespace pack::lz {

class BlockWriter {
 public:
  BlockWriter() { ops_.reserve(kMaxBlockOps + kChunkOps); }

  // A new file: its stream is appended to `out`; `marks` are the filter
  // records that symbol 257 ops refer to by index.
  void Start(std::vector<uint8_t>& out, LzStats& stats, const std::vector<LzFilterMark>* marks);

  // Appends one symbol. True when it closed a chunk: the counts of the open
  // block (BlockCounts) have changed.
  bool Add(const Op& op) {
    ops_.push_back(op);
    if (ops_.size() - chunkStart_ < kChunkOps) return false;
    CloseChunk();
    return true;
  }
  // Writes what is left as the stream's last block and ends the file's
  // stream, or, with `more`, ends the block with "a table block follows" and
  // aligns: another stream's first (absolute) table block may follow as bytes.
  void Finish(bool more = false) { FlushBlock(ops_.size(), more ? kMoreFollows : kFileEnds); }

  // Symbol counts, in table order, of the block being gathered.
  const uint32_t* BlockCounts() const { return blockFreq_; }
  // Symbol counts of the last block written.
  const uint32_t* LastBlockCounts() const { return lastFreq_; }

 private:
  // Blocks grow by chunks of this many symbols; a block never exceeds
  // kMaxBlockOps.
  static constexpr uint32_t kChunkOps = 1u << 12;
  static constexpr uint32_t kMaxBlockOps = 1u << 17;

  // A table-length item: symbol 0..19 of the table code and its extra bits.
  struct Item {
    uint8_t symbol;
    uint8_t extra;
  };

  void CloseChunk();
  void CountSymbols(size_t from, size_t to, uint32_t* freq) const;
  uint64_t CodedBits(const uint32_t* freq, bool withTable) const;
  void PlanLowSymbols(size_t count);
  enum BlockEnd { kTablesFollow, kFileEnds, kMoreFollows };
  void FlushBlock(size_t count, BlockEnd end);
  void PutMain(uint32_t s) { bits_.Put(lengths_[s], codes_[s]); }
  void WriteOp(const Op& op);
  void TableItems(const uint8_t* lengths, bool delta, std::vector<Item>& items) const;
  void WriteTableBlock(const uint8_t* lengths);
  static uint64_t ItemBits(const std::vector<Item>& items, uint8_t* codeLengths);

  codec::BitWriter bits_;
  LzStats* stats_ = nullptr;
  const std::vector<LzFilterMark>* marks_ = nullptr;
  bool blockOpen_ = false;  // this file's stream has a table block
  std::vector<Op> ops_;
  size_t chunkStart_ = 0;                   // ops_ before this are the block so far
  uint32_t blockFreq_[kTableLengths] = {};  // their symbol counts
  uint32_t lastFreq_[kTableLengths] = {};   // symbol counts of the last block written
  bool haveTables_ = false;
  uint8_t previousLengths_[kTableLengths] = {};
  uint8_t lengths_[kTableLengths] = {};
  uint16_t codes_[kTableLengths] = {};
};

}  // namespace pack::lz
