#include "unpack/filters.h"

#include <new>

#include "codec/byte_order.h"
#include "codec/lz_tables.h"
#include "util/limits.h"
#include "util/memory.h"

namespace unpack {

using namespace codec;  // the VM's memory layout, the window size

namespace {

FilterEntry* NewEntry() {
  void* p = util::AllocateBytes(sizeof(FilterEntry));
  if (p == nullptr) util::OutOfMemory();
  return new (p) FilterEntry();
}

void FreeEntry(FilterEntry* e) {
  if (e == nullptr) return;
  e->~FilterEntry();
  util::FreeBytes(e);
}

// Owns an entry until it is handed to a list.
class EntryHolder {
 public:
  EntryHolder() : entry_(NewEntry()) {}
  ~EntryHolder() { FreeEntry(entry_); }
  EntryHolder(const EntryHolder&) = delete;
  EntryHolder& operator=(const EntryHolder&) = delete;
  FilterEntry* operator->() { return entry_; }
  FilterEntry* Get() { return entry_; }
  FilterEntry* Release() {
    FilterEntry* e = entry_;
    entry_ = nullptr;
    return e;
  }

 private:
  FilterEntry* entry_;
};

void CopyInto(util::GrowArray<uint8_t>& to, const uint8_t* from, size_t n) {
  to.Reset();
  to.Append(from, n);
}

// Grows to n bytes if shorter; new bytes are 0.
void GrowTo(util::GrowArray<uint8_t>& a, size_t n) {
  const size_t old = a.Count();
  if (n <= old) return;
  a.Grow(n - old);
  util::FillBytes(a.Data() + old, 0, n - old);
}

}  // namespace

void DefaultStartRegisters(uint32_t blockLength, uint32_t useCount, uint32_t registers[7]) {
  for (uint32_t i = 0; i < 7; ++i) registers[i] = 0;
  registers[3] = kVmGlobalAddress;
  registers[4] = blockLength;
  registers[5] = useCount;
}

void SetFixedGlobals(VmProgram& program, uint32_t blockLength, uint32_t useCount) {
  util::GrowArray<uint8_t>& g = program.globalBytes;
  GrowTo(g, kVmFixedGlobals);
  uint8_t* p = g.Data();
  for (uint32_t i = 0; i < 7; ++i) StoreLe32(p + kGlobalRegisters + 4 * i, program.startRegisters[i]);
  StoreLe32(p + kGlobalBlockLength, blockLength);
  StoreLe32(p + kGlobalBlockPos, 0);
  // The written size (0x24, 0x28) is set again by each run.
  StoreLe32(p + kGlobalWrittenLow, 0);
  StoreLe32(p + kGlobalWrittenHigh, 0);
  StoreLe32(p + kGlobalUseCount, useCount);
  util::FillBytes(p + kGlobalKeptSize, 0, kVmFixedGlobals - kGlobalKeptSize);
}

void RunFilterProgram(FilterVm& vm, VmProgram& program, int64_t bytesWritten) {
  if (program.globalBytes.Count() == 0) return;
  const uint64_t written = static_cast<uint64_t>(bytesWritten);
  program.startRegisters[6] = static_cast<uint32_t>(written);
  StoreLe32(program.globalBytes.Data() + kGlobalWrittenLow, static_cast<uint32_t>(written));
  StoreLe32(program.globalBytes.Data() + kGlobalWrittenHigh, static_cast<uint32_t>(written >> 32));
  vm.SetFileWritten(bytesWritten);
  vm.RunProgram(program);
}

FilterResult RunFilterOnBlock(FilterVm& vm, VmProgram& program, const uint8_t* block, uint32_t size,
                              const uint32_t registers[7], int64_t bytesWritten) {
  vm.EnsureMemory();
  vm.CopyToVm(0, block, size);
  for (uint32_t i = 0; i < 7; ++i) program.startRegisters[i] = registers[i];
  SetFixedGlobals(program, size, registers[5]);
  RunFilterProgram(vm, program, bytesWritten);
  return FilterResult{program.resultData, program.resultSize};
}

void FilterSet::DropAll() {
  // Pending entries borrow the stored filters' instruction lists: free them first.
  for (size_t i = 0; i < pending_.Count(); ++i) FreeEntry(pending_[i]);
  for (size_t i = 0; i < stored_.Count(); ++i) FreeEntry(stored_[i]);
  pending_.Reset();
  stored_.Reset();
  rangeLengthHistory_.Reset();
  lastFilterIndex_ = 0;
  storedInstructions_ = 0;
}

void FilterSet::ReleasePending(uint32_t i) {
  FreeEntry(pending_[i]);
  pending_[i] = nullptr;
}

uint32_t FilterSet::PendingCount() const {
  uint32_t n = 0;
  for (size_t i = 0; i < pending_.Count(); ++i) n += pending_[i] != nullptr;
  return n;
}

bool FilterSet::QueueFilter(FilterVm& vm, uint32_t flags, const uint8_t* bytes, uint32_t count,
                            uint32_t decodePos, uint32_t flushedPos) {
  // A fresh, cleared reader: items that run past the record read zeros.
  BitReader in;
  util::CopyBytes(in.Buffer(), bytes, count < kRecordBufferSize ? count : kRecordBufferSize);
  vm.EnsureMemory();
  // Reading stops where a 16-bit peek would reach the buffer's last bytes.
  auto nearEnd = [&in]() { return static_cast<uint32_t>(in.BytePos()) + 3 >= kRecordBufferSize; };

  uint32_t number = lastFilterIndex_;
  if (flags & 0x80) {
    number = ReadNumber(in);
    if (number == 0)
      DropAll();
    else
      --number;
  }
  if (number > stored_.Count() || number > rangeLengthHistory_.Count()) return false;
  lastFilterIndex_ = number;
  const bool isNew = number == stored_.Count();
  if (isNew && number >= kMaxFilters) return false;

  // The pending entry P, and for a new filter its stored entry S; both join
  // their lists only when the whole record has been read.
  EntryHolder pending;
  EntryHolder created;  // used only for a new filter
  FilterEntry* stored = isNew ? created.Get() : stored_[number];
  const uint32_t useCount = isNew ? 0 : stored->useCount + 1;
  pending->parentIndex = static_cast<int32_t>(number);
  pending->useCount = useCount;

  uint32_t start = ReadNumber(in);
  if (flags & 0x40) start += kStartBias;
  pending->rangeStart = (decodePos + start) & kWindowMask;
  // A new filter has no previous length; its history slot starts at 0.
  pending->rangeLength = (flags & 0x20) ? ReadNumber(in) : (isNew ? 0 : rangeLengthHistory_[number]);
  pending->afterWrap =
      flushedPos != decodePos && start >= ((flushedPos - decodePos) & kWindowMask);

  uint32_t* regs = pending->program.startRegisters;
  DefaultStartRegisters(pending->rangeLength, useCount, regs);
  if (flags & 0x10) {
    const uint32_t mask = in.ReadBits(7);
    for (uint32_t i = 0; i < 7; ++i)
      if (mask & (1u << i)) regs[i] = ReadNumber(in);
  }

  if (isNew) {
    const uint32_t codeSize = ReadNumber(in);
    if (codeSize == 0 || codeSize >= 0x10000) return false;
    util::GrowArray<uint8_t> code(codeSize);
    for (uint32_t i = 0; i < codeSize; ++i) {
      if (nearEnd()) return false;
      code[i] = static_cast<uint8_t>(in.ReadBits(8));
    }
    vm.DecodeProgram(code.Data(), codeSize, stored->program);
    if (storedInstructions_ + stored->program.instructionCount > util::kMaxStoredInstructions) return false;
  }

  VmProgram& program = pending->program;
  program.borrowedCode = stored->program.Instructions();
  program.instructionCount = stored->program.instructionCount;
  const size_t staticSize = stored->program.constBytes.Count();
  if (staticSize > 0 && staticSize < 8192) CopyInto(program.constBytes, stored->program.constBytes.Data(), staticSize);
  SetFixedGlobals(program, pending->rangeLength, useCount);

  if (flags & 0x08) {
    if (nearEnd()) return false;
    const uint32_t dataSize = ReadNumber(in);
    if (dataSize > kMaxGlobalData) return false;
    GrowTo(program.globalBytes, kVmFixedGlobals + dataSize);
    for (uint32_t i = 0; i < dataSize; ++i) {
      if (nearEnd()) return false;
      program.globalBytes[kVmFixedGlobals + i] = static_cast<uint8_t>(in.ReadBits(8));
    }
  }

  if (PendingCount() >= util::kMaxPendingFilters) return false;

  // The record is whole: commit it.
  if (isNew) {
    storedInstructions_ += stored->program.instructionCount;
    stored_.Add(created.Release());
    rangeLengthHistory_.Add(0);
  } else {
    stored->useCount = useCount;
  }
  rangeLengthHistory_[number] = pending->rangeLength;
  // Compact the filled slots to the front, keeping their order, and put the
  // new entry in the first slot after them (a new slot when none was empty).
  size_t filled = 0;
  for (size_t i = 0; i < pending_.Count(); ++i)
    if (pending_[i] != nullptr) pending_[filled++] = pending_[i];
  if (filled == pending_.Count()) pending_.Grow(1);
  for (size_t i = filled; i < pending_.Count(); ++i) pending_[i] = nullptr;
  pending_[filled] = pending.Release();
  return true;
}

void FilterSet::RunWithKeptData(FilterVm& vm, FilterEntry& entry, int64_t bytesWritten) {
  FilterEntry& stored = *stored_[static_cast<uint32_t>(entry.parentIndex)];
  util::GrowArray<uint8_t>& kept = stored.program.globalBytes;
  util::GrowArray<uint8_t>& own = entry.program.globalBytes;
  if (kept.Count() > kVmFixedGlobals) {
    // The stored data replaces any data the record carried; the entry's
    // global data takes the stored size (longer record data is cut).
    util::GrowArray<uint8_t> copy(kept.Count());
    util::CopyBytes(copy.Data(), own.Data(), kVmFixedGlobals);
    util::CopyBytes(copy.Data() + kVmFixedGlobals, kept.Data() + kVmFixedGlobals, kept.Count() - kVmFixedGlobals);
    CopyInto(own, copy.Data(), copy.Count());
  }
  RunFilterProgram(vm, entry.program, bytesWritten);
  if (own.Count() > kVmFixedGlobals) {
    GrowTo(kept, own.Count());
    util::CopyBytes(kept.Data() + kVmFixedGlobals, own.Data() + kVmFixedGlobals, own.Count() - kVmFixedGlobals);
  } else {
    kept.Reset();
  }
}

}  // namespace unpack
