// LzDecoder: decodes the packed data of one file after another (a solid group
// continues the window, the tables and the recent distances) into a 4 MiB
// window, and writes the decoded bytes out in large pieces.
//
// One decoder serves a whole extraction run. Per file the caller sets the
// unpacked size and calls DecodeFile; the decoder reports nothing, the caller
// judges the file by the CRC of what reached the sink. Damaged input ends the
// current file early and leaves the decoder usable for the next one; nothing
// outside the window and the input buffer is read or written.
//
// Filter records (symbol 257) queue filters that FlushWindow runs on their
// window blocks before writing them (lz_filters.cpp). PPMd blocks decode
// byte by byte through the context model (lz_ppmd.cpp); an escape byte
// introduces their commands: a new block, the file's end, a filter record,
// and copies of up to 287 bytes from up to 2^24 + 1 back.
#pragma once

#include <cstdint>

#include "codec/lz_tables.h"
#include "codec/ppmd.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"
#include "unpack/filters.h"
#include "unpack/huffman.h"
#include "unpack/packed_io.h"

namespace unpack {

// Bytes of room the main loop keeps between the decoding position and the
// oldest unwritten byte: the longest LZ copy, 258 + 2. A flush happens when
// the room is this or less, so a copy can never reach unwritten bytes (at
// exactly 260 bytes of room a 260-byte copy would otherwise land on the
// oldest unwritten byte and the next check would see nothing to write).
constexpr uint32_t kFlushMargin = 260;
constexpr uint32_t kMaxLzCopy = 258 + 2;
static_assert(kMaxLzCopy <= kFlushMargin, "every LZ copy fits the room a flush leaves");
// A PPMd copy is longer than the margin: it flushes first when it does not
// fit the room.
constexpr uint32_t kMaxPpmdCopy = 255 + 32;

enum BlockMode : uint8_t { ModeLz = 0, ModePpmd = 1 };

class LzDecoder final : private codec::PpmdInput {
 public:
  // Allocates the input buffer (an allocation failure is the memory error);
  // the window comes with PrepareWindow. Both ends are borrowed.
  LzDecoder(PackedSource& source, UnpackedSink& sink);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window once (cleared, so no uninitialised byte can ever be
  // written out; an allocation failure is the memory error), then resets the
  // state as for a non-solid file.
  void PrepareWindow();
  // Bytes the next file must produce; called before every DecodeFile.
  void SetOutputSize(int64_t size) { outputSize_ = size; }
  // Decodes one file of format version 29 or 36; any other version does
  // nothing. `solid`: the file continues the previous one.
  void DecodeFile(uint32_t version, bool solid);

  // Keeps the unread input at the buffer front and tops the buffer up from
  // the source. False when the reader has already run past the valid bytes
  // (nothing is read then) or the source failed; a source with nothing left
  // is success. Also used by the PPMd byte input.
  [[nodiscard]] bool Refill();
  BitReader& Input() { return input_; }
  int32_t InputEnd() const { return inputEnd_; }
  int32_t InputLimit() const { return inputLimit_; }

  // Bytes counted as written for the current file (clipped writes count whole).
  int64_t BytesWritten() const { return bytesWritten_; }
  // The filter VM (tests and fuzzers set its test switches).
  FilterVm& Vm() { return vm_; }

  // Block headers read since it was cleared: bit 0 an LZ table block, bit 1
  // a PPMd block. The tool's listing reads it; decoding never does.
  uint32_t blocksSeen = 0;

 private:
  using MainTable = HuffmanTable<codec::kMainSymbols, 10>;
  using DistanceTable = HuffmanTable<codec::kDistanceSymbols, 9>;
  using LowDistanceTable = HuffmanTable<codec::kLowDistanceSymbols, 7>;
  using RepeatLengthTable = HuffmanTable<codec::kRepeatLengthSymbols, 8>;
  using LengthCodeTable = HuffmanTable<codec::kLengthCodeSymbols, 7>;

  void InitState(bool solid);
#if defined(__x86_64__) && defined(__SSE2__)
  // Notes the main table's 8-bit literal codes (lengths: the literals' code
  // lengths) for DecodeLzRun's byte path.
  void NoteByteLiterals(const uint8_t* lengths);
#endif
  // Decodes LZ symbols until the file ends (false) or the main loop must
  // refill or flush (true). Keeps decodePos_ masked.
  bool DecodeLzRun();
  [[nodiscard]] bool ReadTableBlock();
  [[nodiscard]] bool ReadBlockEnd();
  // Symbol 257: reads a filter record from the bit stream and queues it;
  // false ends the file (lz_filters.cpp).
  [[nodiscard]] bool ReadFilterRecord();
  // ---- PPMd mode (lz_ppmd.cpp) ----
  [[nodiscard]] bool StartPpmdBlock() { return ppm_.StartBlock(*this, escapeSymbol_); }
  // The range decoder's input: refills past 0x7FE2, then the next byte.
  uint32_t NextByte() override;
  // Decodes PPMd bytes until the file ends (false), or the block switches
  // to LZ or the main loop must refill or flush (true).
  bool DecodePpmdRun();
  // The next model byte; on -1 the model is dropped and LZ mode resumes.
  int PpmdByte();
  [[nodiscard]] bool PpmdCommand();
  [[nodiscard]] bool ReadFilterRecordPpmd();
  // A PPMd copy; flushes first when `length` bytes would reach unwritten ones.
  void CopyPpmd(uint32_t length, uint32_t distance);

  // Entries 2, 1, 0 move to 3, 2, 1; the distance goes to 0.
  void PushDistance(uint32_t distance) {
    recentDistances_[3] = recentDistances_[2];
    recentDistances_[2] = recentDistances_[1];
    recentDistances_[1] = recentDistances_[0];
    recentDistances_[0] = distance;
  }
  void CopyMatch(uint32_t length, uint32_t distance);
  void FlushWindow();
  // FlushWindow with pending filters (lz_filters.cpp).
  void FlushWindowFiltered();
  void WriteWindowRange(uint32_t start, uint32_t end);
  void WriteBytes(const uint8_t* bytes, uint32_t size);

  PackedSource& source_;
  UnpackedSink& sink_;
  BitReader input_;
  int32_t inputEnd_ = 0;
  int32_t inputLimit_ = 0;

  uint8_t* windowBytes_ = nullptr;
  uint32_t decodePos_ = 0;
  uint32_t flushedPos_ = 0;

  uint32_t recentDistances_[4] = {};
  uint32_t prevMatchDistance_ = 0;
  uint32_t prevMatchLength_ = 0;
  uint32_t savedLowBits_ = 0;
  int32_t savedLowRepeats_ = 0;

  MainTable mainTable_;
  DistanceTable distanceTable_;
  LowDistanceTable lowDistanceTable_;
  RepeatLengthTable repeatLengthTable_;
  LengthCodeTable lengthCodeTable_;
  uint8_t previousLengths_[codec::kTableLengths] = {};
#if defined(__x86_64__) && defined(__SSE2__)
  // The main table's 8-bit literal codes for the byte path, where they fill
  // one range of 8-bit prefixes: its first prefix and length (0: no byte
  // path for this table), and the literal at place t in the range: t +
  // byteSkip_ + the number of steps below t (step s kept as (s - 1) ^ 0x80,
  // the unused ones 0x7F).
  uint32_t byteLiteralLow_ = 0;
  uint32_t byteLiteralCount_ = 0;
  uint8_t byteSkip_ = 0;
  uint8_t byteStepAt_[4] = {};
#endif
  bool haveTables_ = false;
  BlockMode blockMode_ = ModeLz;
  int32_t escapeSymbol_ = 2;

  int64_t outputSize_ = 0;
  int64_t bytesWritten_ = 0;
  // A flush before a PPMd copy found the file complete: end it without the
  // final flush, as after a periodic one.
  bool outputComplete_ = false;

  codec::PpmdModel ppm_;

  // Declared last: the filters borrow nothing from the members above, and
  // the VM memory is allocated with the first filter record.
  FilterVm vm_;
  FilterSet filters_;
};

}  // namespace unpack
