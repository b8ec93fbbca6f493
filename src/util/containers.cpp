/*
 * Holds the out-of-line storage helpers behind GrowArray and the NameList methods. NameList
 * appends each narrow name with its terminator to one byte array. An entry with a non-empty wide
 * form also puts its narrow offset in wideIndex_ and its wide text in wideText_. Reading moves
 * three cursors together and checks the next index value against the narrow cursor to find whether
 * the current entry has a wide form. RewindNames restarts reading, and ClearNames also frees the
 * storage.
 */
#include "util/containers.h"

#include "util/memory.h"
#include "util/strings.h"

namespace util {

namespace detail {

void* GrowStorage(void* data, size_t elements, size_t elementSize) {
  // The product is checked before it is formed, so a count whose byte size would wrap ends in
  // OutOfMemory instead of a block that is too short.
  if (elements > static_cast<size_t>(-1) / elementSize) OutOfMemory();
  void* grown = ResizeBytes(data, elements * elementSize);
  if (grown == nullptr) OutOfMemory();
  return grown;
}

void ReleaseStorage(void* data) { FreeBytes(data); }

void CountOverflow() { OutOfMemory(); }

size_t NextCapacity(size_t capacity, size_t needed) {
  size_t next = capacity + capacity / 4 + 32;
  // With capacity 100 and needed 101 the result is 100 + 25 + 32 = 157. A sum that wraps is taken
  // as the largest size_t.
  if (next < capacity) next = static_cast<size_t>(-1);  // wrapped
  return next > needed ? next : needed;
}

}  // namespace detail

size_t NameList::AppendName(const char* narrow, const WChar* wide) {
  size_t offset = narrowText_.Count();
  narrowText_.Append(reinterpret_cast<const uint8_t*>(narrow), Length(narrow) + 1);
  if (wide != nullptr && wide[0] != 0) {
    wideIndex_.Add(static_cast<int32_t>(offset));
    wideText_.Append(wide, Length(wide) + 1);
  }
  count_++;
  return offset;
}

bool NameList::NextName(const char** narrow, const WChar** wide) {
  if (narrowRead_ >= narrowText_.Count()) return false;
  const char* entry = reinterpret_cast<const char*>(narrowText_.Data() + narrowRead_);
  const WChar* entryWide = nullptr;
  if (indexRead_ < wideIndex_.Count() &&
      static_cast<size_t>(wideIndex_[indexRead_]) == narrowRead_) {
    entryWide = wideText_.Data() + wideRead_;
    wideRead_ += Length(entryWide) + 1;
    indexRead_++;
  }
  narrowRead_ += Length(entry) + 1;
  *narrow = entry;
  if (wide != nullptr) *wide = entryWide;
  return true;
}

bool NameList::NextNameCopy(char* narrow, WChar* wide, size_t size) {
  if (narrow == nullptr) return false;
  const char* entry;
  const WChar* entryWide;
  if (!NextName(&entry, &entryWide)) return false;
  // A zero size still uses up the entry, so reading moves past it even though nothing is copied.
  if (size == 0) return true;
  CopyBounded(narrow, entry, size);
  // An entry longer than the buffer is cut and terminated rather than left
  // unterminated for the caller to read past.
  if (Length(entry) >= size) narrow[size - 1] = 0;
  if (wide != nullptr) {
    const WChar* w = entryWide != nullptr ? entryWide : u"";
    CopyBoundedWide(wide, w, size);
    if (Length(w) >= size) wide[size - 1] = 0;
  }
  return true;
}

void NameList::RewindNames() {
  narrowRead_ = wideRead_ = indexRead_ = 0;
}

void NameList::ClearNames() {
  RewindNames();
  narrowText_.Reset();
  wideText_.Reset();
  wideIndex_.Reset();
  count_ = 0;
}

}  // namespace util
