// The packed bytes of a decoding bench, handed to the LZ decoder from memory
// as the extractor's stream hands them from the archive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bench_support.h"
#include "unpack/packed_io.h"

namespace bench {

class MemorySource : public unpack::PackedSource {
 public:
  // Starts over at the first byte of `data` (borrowed).
  void Reset(const Bytes& data) {
    data_ = &data;
    offset_ = 0;
  }
  int32_t ReadPacked(uint8_t* buffer, int32_t count) override {
    const size_t n = std::min(static_cast<size_t>(count), data_->size() - offset_);
    std::memcpy(buffer, data_->data() + offset_, n);
    offset_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  const Bytes* data_ = nullptr;
  size_t offset_ = 0;
};

}  // namespace bench
