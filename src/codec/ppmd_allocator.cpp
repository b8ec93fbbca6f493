// PpmdAllocator: one heap area per model, carved into a text part and
// 12-byte units kept on 38 size-class free lists.
#include "codec/ppmd.h"
#include "util/memory.h"

namespace codec {

namespace {
// Bytes allocated past the stated size: the layout's own slack (the unit
// count rounds up) and room for the stamp read after the last unit.
constexpr uint32_t kTailBytes = kPpmdUnit;
}  // namespace

bool PpmdAllocator::Reserve(uint32_t mib) {
  const uint32_t size = mib << 20;
  if (size == areaSize && area != nullptr) return true;
  FreeArea();
  const uint32_t allocated = size / kPpmdUnit * kPpmdUnit + kTailBytes;
  area = static_cast<uint8_t*>(util::AllocateBytes(allocated));
  if (area == nullptr) return false;
  // The bytes past the unit part are read as a stamp while merging: keep
  // them from ever reading as a free block.
  util::FillBytes(area + size, 0, allocated - size);
  areaEnd = allocated - kPpmdUnit;
  areaSize = size;
  return true;
}

void PpmdAllocator::FreeArea() {
  if (area == nullptr) return;
  util::FreeBytes(area);
  area = nullptr;
  areaSize = 0;
}

void PpmdAllocator::ResetLayout() {
  for (uint32_t& head : freeLists) head = 0;
  textTop = 0;
  const uint32_t size2 = 7 * kPpmdUnit * (areaSize / 8 / kPpmdUnit);
  const uint32_t size1 = areaSize - size2;
  unitsBase = lowUnit = size1;
  highUnit = lowUnit + size2;
  mergeCountdown = 0;
}

void PpmdAllocator::SplitFreeBlock(uint32_t block, uint32_t oldClass, uint32_t newClass) {
  uint32_t d = kPpmdUnits.unitsOfIndex[oldClass] - kPpmdUnits.unitsOfIndex[newClass];
  uint32_t tail = block + kPpmdUnit * kPpmdUnits.unitsOfIndex[newClass];
  uint32_t j = kPpmdUnits.indexOfUnits[d - 1];
  if (kPpmdUnits.unitsOfIndex[j] != d) {
    --j;
    Push(tail, j);
    tail += kPpmdUnit * kPpmdUnits.unitsOfIndex[j];
    d -= kPpmdUnits.unitsOfIndex[j];
  }
  Push(tail, kPpmdUnits.indexOfUnits[d - 1]);
}

uint32_t PpmdAllocator::TakeUnitsSlow(uint32_t k) {
  if (mergeCountdown == 0) {
    mergeCountdown = 255;
    MergeFreeBlocks();
    if (freeLists[k] != 0) return Pop(k);
  }
  for (uint32_t i = k + 1; i < kPpmdClasses; ++i) {
    if (freeLists[i] == 0) continue;
    const uint32_t block = Pop(i);
    SplitFreeBlock(block, i, k);
    return block;
  }
  --mergeCountdown;
  const uint32_t bytes = kPpmdUnit * kPpmdUnits.unitsOfIndex[k];
  if (bytes < unitsBase - textTop) {
    unitsBase -= bytes;
    return unitsBase;
  }
  return 0;
}

uint32_t PpmdAllocator::GrowBlock(uint32_t block, uint32_t oldN) {
  const uint32_t i0 = kPpmdUnits.indexOfUnits[oldN - 1];
  if (i0 == kPpmdUnits.indexOfUnits[oldN]) return block;
  const uint32_t grown = TakeUnits(oldN + 1);
  if (grown != 0) {
    std::memcpy(area + grown, area + block, oldN * kPpmdUnit);
    Push(block, i0);
  }
  return grown;
}

uint32_t PpmdAllocator::ShrinkBlock(uint32_t block, uint32_t oldN, uint32_t newN) {
  const uint32_t i0 = kPpmdUnits.indexOfUnits[oldN - 1];
  const uint32_t i1 = kPpmdUnits.indexOfUnits[newN - 1];
  if (i0 == i1) return block;
  if (freeLists[i1] != 0) {
    const uint32_t shrunk = Pop(i1);
    std::memcpy(area + shrunk, area + block, newN * kPpmdUnit);
    Push(block, i0);
    return shrunk;
  }
  SplitFreeBlock(block, i0, i1);
  return block;
}

// While merging, a free block carries a header: stamp u16 (0xFFFF), unit
// count u16, next u32, previous u32. The working list is doubly linked with
// offset 0 as its head (no unit ever lies at the area start).
void PpmdAllocator::MergeFreeBlocks() {
  constexpr uint32_t kHead = 0;
  uint32_t headNext = kHead;
  uint32_t headPrev = kHead;
  const auto next = [&](uint32_t b) { return b == kHead ? headNext : Load32(b + 4); };
  const auto setNext = [&](uint32_t b, uint32_t v) {
    if (b == kHead)
      headNext = v;
    else
      Store32(b + 4, v);
  };
  const auto setPrev = [&](uint32_t b, uint32_t v) {
    if (b == kHead)
      headPrev = v;
    else
      Store32(b + 8, v);
  };
  const auto prev = [&](uint32_t b) { return b == kHead ? headPrev : Load32(b + 8); };
  const auto unlink = [&](uint32_t b) {
    const uint32_t p = prev(b);
    const uint32_t n = next(b);
    setNext(p, n);
    setPrev(n, p);
  };

  // The gap must never read as a free block.
  if (lowUnit != highUnit) area[lowUnit] = 0;
  for (uint32_t k = 0; k < kPpmdClasses; ++k) {
    while (freeLists[k] != 0) {
      const uint32_t b = Pop(k);
      // At the front of the working list.
      const uint32_t first = headNext;
      Store32(b + 4, first);
      Store32(b + 8, kHead);
      setPrev(first, b);
      headNext = b;
      Store16(b, 0xFFFF);
      Store16(b + 2, kPpmdUnits.unitsOfIndex[k]);
    }
  }
  for (uint32_t b = headNext; b != kHead; b = next(b)) {
    for (;;) {
      const uint32_t units = Load16(b + 2);
      const uint32_t after = b + units * kPpmdUnit;
      if (Load16(after) != 0xFFFF) break;
      const uint32_t total = units + Load16(after + 2);
      if (total >= 0x10000) break;
      unlink(after);
      Store16(b + 2, total);
    }
  }
  while (headNext != kHead) {
    uint32_t b = headNext;
    unlink(b);
    uint32_t n = Load16(b + 2);
    for (; n > kPpmdMaxUnits; n -= kPpmdMaxUnits, b += kPpmdMaxUnits * kPpmdUnit) Push(b, kPpmdClasses - 1);
    uint32_t j = kPpmdUnits.indexOfUnits[n - 1];
    if (kPpmdUnits.unitsOfIndex[j] != n) {
      --j;
      const uint32_t rest = n - kPpmdUnits.unitsOfIndex[j];
      Push(b + (n - rest) * kPpmdUnit, rest - 1);
    }
    Push(b, j);
  }
}

}  // namespace codec
