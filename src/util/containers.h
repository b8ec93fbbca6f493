// GrowArray (a growable array of bytes, 16-bit units or 32-bit integers) and
// NameList (a list of narrow names with optional wide forms in flat arrays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "util/types.h"

namespace util {

namespace detail {
// Resizes the block to hold `elements` of `elementSize` bytes; raises
// MemoryError (the process ends) on failure or on a size that overflows.
void* GrowStorage(void* data, size_t elements, size_t elementSize);
void ReleaseStorage(void* data);
// A count that cannot be represented: MemoryError.
[[noreturn]] void CountOverflow();
// capacity + capacity / 4 + 32, or `needed` when that is larger.
size_t NextCapacity(size_t capacity, size_t needed);
}  // namespace detail

// Elements are plain values; the storage is not initialised when it grows.
// Elements are never moved except by a resize; Reset frees everything.
template <typename T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>, "GrowArray holds plain values");

 public:
  GrowArray() = default;
  // n elements at once (count = capacity = n); MemoryError when that fails.
  explicit GrowArray(size_t n) {
    if (n > 0) {
      data_ = static_cast<T*>(detail::GrowStorage(nullptr, n, sizeof(T)));
      count_ = capacity_ = n;
    }
  }
  ~GrowArray() { detail::ReleaseStorage(data_); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;

  // Adds n elements to the count, growing the storage by the rule of
  // NextCapacity when needed.
  void Grow(size_t n) {
    if (n > capacity_ - count_) {
      if (n > static_cast<size_t>(-1) - count_) detail::CountOverflow();
      size_t capacity = detail::NextCapacity(capacity_, count_ + n);
      data_ = static_cast<T*>(detail::GrowStorage(data_, capacity, sizeof(T)));
      capacity_ = capacity;
    }
    count_ += n;
  }
  // Appends one element / n elements.
  void Add(T value) {
    Grow(1);
    data_[count_ - 1] = value;
  }
  void Append(const T* values, size_t n) {
    size_t at = count_;
    Grow(n);
    for (size_t i = 0; i < n; i++) data_[at + i] = values[i];
  }
  // Frees the data; count and capacity 0.
  void Reset() {
    detail::ReleaseStorage(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  size_t Count() const { return count_; }
  size_t Capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// Lists of file masks and archive names: the narrow strings one after another,
// the wide forms of the entries that have one in a second array, and an index
// of the narrow offsets of those entries.
class NameList {
 public:
  // Adds an entry; `wide` may be null or empty (no wide form). Returns the
  // entry's narrow offset.
  size_t AppendName(const char* narrow, const WChar* wide = nullptr);
  // The next entry: its narrow string and its wide form (null when it has
  // none). False at the end.
  [[nodiscard]] bool NextName(const char** narrow, const WChar** wide);
  // Copies the next entry into `narrow` (CopyBounded, `size` bytes) and, when
  // given, its wide form into `wide` (CopyBoundedWide, `size` units; empty
  // when it has none). False with no narrow buffer or at the end.
  [[nodiscard]] bool NextNameCopy(char* narrow, WChar* wide, size_t size);
  void RewindNames();
  void ClearNames();
  size_t Count() const { return count_; }

 private:
  GrowArray<uint8_t> narrowText_;
  size_t narrowRead_ = 0;
  GrowArray<WChar> wideText_;  // WChar rather than uint16_t: no aliasing casts
  size_t wideRead_ = 0;
  GrowArray<int32_t> wideIndex_;
  size_t indexRead_ = 0;
  size_t count_ = 0;
};

}  // namespace util
