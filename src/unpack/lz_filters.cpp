// The LZ decoder's side of the filters: reading a record after symbol 257,
// and the flush that runs the pending filters whose blocks are complete.
#include <cstring>

#include "unpack/lz_decoder.h"
#include "util/containers.h"

namespace unpack {

using codec::kWindowMask;
using codec::kWindowSize;

bool LzDecoder::ReadFilterRecord() {
  // The main loop left at least 30 unread bytes before the symbol: enough for
  // the flag byte and a 16-bit length.
  const uint32_t flags = input_.ReadBits(8);
  uint32_t length = (flags & 7) + 1;
  if (length == 7)
    length = input_.ReadBits(8) + 7;
  else if (length == 8)
    length = input_.ReadBits(16);

  util::GrowArray<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    // The last byte is taken even when the input has run out; before any
    // other byte that ends the file.
    if (input_.BytePos() >= inputEnd_ - 1 && !Refill() && i + 1 < length) return false;
    bytes[i] = static_cast<uint8_t>(input_.ReadBits(8));
  }
  return filters_.QueueFilter(vm_, flags, bytes.Data(), length, decodePos_, flushedPos_);
}

void LzDecoder::FlushWindowFiltered() {
  uint8_t* const window = windowBytes_;
  uint32_t border = flushedPos_;
  uint32_t avail = (decodePos_ - border) & kWindowMask;
  const uint32_t slots = filters_.PendingSlots();
  for (uint32_t i = 0; i < slots; ++i) {
    FilterEntry* entry = filters_.Pending(i);
    if (entry == nullptr) continue;
    if (entry->afterWrap) {
      // Recorded while unwritten bytes lay ahead of its block: the block
      // start has not been decoded yet in this window pass.
      entry->afterWrap = false;
      continue;
    }
    const uint32_t start = entry->rangeStart;
    if (((start - border) & kWindowMask) >= avail) continue;  // starts outside the decoded range
    if (border != start) {
      WriteWindowRange(border, start);
      border = start;
      avail = (decodePos_ - border) & kWindowMask;
    }
    if (entry->rangeLength > avail) {
      // Not complete yet: everything from here waits for the next flush.
      for (uint32_t j = i; j < slots; ++j)
        if (FilterEntry* e = filters_.Pending(j)) e->afterWrap = false;
      flushedPos_ = border;
      return;
    }

    const uint32_t end = (start + entry->rangeLength) & kWindowMask;
    if (start < end || end == 0) {
      vm_.CopyToVm(0, window + start, entry->rangeLength);
    } else {
      // The block wraps the window end: two parts, one block in VM memory.
      vm_.CopyToVm(0, window + start, kWindowSize - start);
      vm_.CopyToVm(kWindowSize - start, window, end);
    }
    filters_.RunWithKeptData(vm_, *entry, bytesWritten_);
    const uint8_t* result = entry->program.resultData;
    uint32_t resultSize = entry->program.resultSize;
    filters_.ReleasePending(i);

    // Further filters on the same block take the previous result as input.
    while (i + 1 < slots) {
      FilterEntry* next = filters_.Pending(i + 1);
      if (next == nullptr || next->rangeStart != start || next->rangeLength != resultSize || next->afterWrap) break;
      vm_.CopyToVm(0, result, resultSize);
      filters_.RunWithKeptData(vm_, *next, bytesWritten_);
      result = next->program.resultData;
      resultSize = next->program.resultSize;
      filters_.ReleasePending(i + 1);
      ++i;
    }

    // Results are written whole, beyond the file's size too.
    if (resultSize > 0) sink_.WriteUnpacked(result, resultSize);
    bytesWritten_ += resultSize;
    border = end;
    avail = (decodePos_ - border) & kWindowMask;
  }
  WriteWindowRange(border, decodePos_);
  flushedPos_ = decodePos_;
}

}  // namespace unpack
