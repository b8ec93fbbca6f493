// Filter records and their scheduling: the filters a stream has defined
// (storedFilters, numbered from 0), the queue of filters waiting for their
// window block to be decoded (pendingFilters), and the run of one filter with
// the data its program keeps from one use to the next.
//
// A record (QueueFilter) either defines a new filter, carrying its program,
// or refers to an earlier one; it names a block of the window (start relative
// to the decoding position, and length). The LZ decoder's FlushWindow runs
// the pending filters whose blocks are complete and writes their results in
// place of the raw window bytes (lz_filters.cpp).
//
// Record layout (after the flag byte F, bits most significant first; numbers
// are ReadNumber numbers):
//   [F & 0x80] number      0: drop all filters, define filter 0; n: filter n - 1;
//                          absent: the filter of the previous record
//   start                  + 258 when F & 0x40
//   [F & 0x20] length      absent: the filter's previous block length
//   [F & 0x10] 7-bit mask, then a number for each set bit (bit 6 first read = R0 .. R6)
//   [new filter] code size (1..65535), code bytes
//   [F & 0x08] data size (0..8128), data bytes: global data from offset 64
#pragma once

#include <cstdint>

#include "unpack/filter_vm.h"
#include "util/containers.h"

namespace unpack {

constexpr uint32_t kMaxFilters = 1025;  // filter numbers 0..1024
constexpr uint32_t kRecordBufferSize = static_cast<uint32_t>(BitReader::kBufferSize);
constexpr uint32_t kMaxGlobalData = 8128;
constexpr uint32_t kStartBias = 258;  // added to the block start when F & 0x40

// One stored filter or one pending filter (a heap record owned by its list).
struct FilterEntry {
  uint32_t rangeStart = 0;   // pending: window position of the block
  uint32_t rangeLength = 0;  // pending: block length
  uint32_t useCount = 0;     // stored: uses after the defining record; pending: that count at the record
  bool afterWrap = false;    // pending: the next flush passes over it once
  int32_t parentIndex = 0;   // pending: number of the stored filter whose program it runs
  VmProgram program;
};

// The initial registers of a use: all 0 except R3 = the global area, R4 =
// the block length, R5 = the use count.
void DefaultStartRegisters(uint32_t blockLength, uint32_t useCount, uint32_t registers[7]);
// Makes the global data exactly 64 bytes if shorter and fills the fixed
// fields: R0..R6, block length, result position 0, use count, kept size 0.
void SetFixedGlobals(VmProgram& program, uint32_t blockLength, uint32_t useCount);
// Runs a program with the file's written size (R6 and the global fields
// 0x24/0x28); nothing when its global data is empty.
void RunFilterProgram(FilterVm& vm, VmProgram& program, int64_t bytesWritten);

// Runs `program` once on `block` outside the decoder, as a first use of a
// filter would: loads the block at memory 0, sets the fixed globals from
// `registers` (R4 should be the block length; DefaultStartRegisters gives the
// usual values), runs with `bytesWritten` as the file offset and returns the
// result (in vm's memory, valid until its next run). For tests and the
// encoder's checks.
struct FilterResult {
  const uint8_t* data;
  uint32_t size;
};
FilterResult RunFilterOnBlock(FilterVm& vm, VmProgram& program, const uint8_t* block, uint32_t size,
                              const uint32_t registers[7], int64_t bytesWritten);

class FilterSet {
 public:
  FilterSet() = default;
  ~FilterSet() { DropAll(); }
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // Frees every stored and pending filter, empties the lists and the length
  // history, lastFilterIndex = 0.
  void DropAll();

  // Reads the record (`count` bytes after the flag byte `flags`) and queues
  // its filter. False ends the current file: a number beyond the stored
  // filters, a new filter numbered above 1024, a code size of 0 or 65536 and
  // more, code or data reaching the last 3 bytes of the record buffer, data
  // above 8128 bytes; a record that would hold more than
  // util::kMaxPendingFilters waiting or util::kMaxStoredInstructions stored
  // instructions. A failed record leaves no pending entry and no new
  // stored filter behind (and an existing filter's use count unchanged), so
  // nothing without a program can ever run.
  [[nodiscard]] bool QueueFilter(FilterVm& vm, uint32_t flags, const uint8_t* bytes, uint32_t count,
                                 uint32_t decodePos, uint32_t flushedPos);

  // Runs pending entry `entry`, handing the stored filter's kept data in and
  // the run's kept data back.
  void RunWithKeptData(FilterVm& vm, FilterEntry& entry, int64_t bytesWritten);

  // Slots in arrival order; a null slot is empty.
  uint32_t PendingSlots() const { return static_cast<uint32_t>(pending_.Count()); }
  FilterEntry* Pending(uint32_t i) { return pending_[i]; }
  // Frees a pending entry and empties its slot.
  void ReleasePending(uint32_t i);
  bool HasPending() const { return PendingCount() != 0; }
  uint32_t PendingCount() const;

  uint32_t StoredCount() const { return static_cast<uint32_t>(stored_.Count()); }
  FilterEntry* Stored(uint32_t i) { return stored_[i]; }
  uint32_t RangeLengthHistory(uint32_t i) const { return rangeLengthHistory_[i]; }
  uint32_t LastFilterIndex() const { return lastFilterIndex_; }

 private:
  util::GrowArray<FilterEntry*> stored_;   // storedFilters
  util::GrowArray<FilterEntry*> pending_;  // pendingFilters
  util::GrowArray<uint32_t> rangeLengthHistory_;
  uint32_t lastFilterIndex_ = 0;
  uint32_t storedInstructions_ = 0;  // of all stored programs (util::kMaxStoredInstructions)
};

}  // namespace unpack
