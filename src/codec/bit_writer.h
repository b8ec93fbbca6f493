// BitWriter: writes bits most significant first, the order in which
// unpack::BitReader reads them. The one writer behind the LZ block writer,
// the filter records and the VM assembler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec {

class BitWriter {
 public:
  // Writes into its own byte vector (Bytes).
  BitWriter() : out_(&own_) {}
  // Appends to `out`, which must outlive the writer's use.
  explicit BitWriter(std::vector<uint8_t>& out) : out_(&out) {}
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // From now on appends to `out` (a new stream: pending bits are dropped, the
  // bit count starts at 0).
  void Start(std::vector<uint8_t>& out) {
    out_ = &out;
    acc_ = 0;
    pending_ = 0;
    bitCount_ = 0;
  }

  // The low `count` bits of value (count 0..32), most significant first.
  void Put(uint32_t count, uint32_t value) {
    if (count == 0) return;
    acc_ = (acc_ << count) | (value & ((1ull << count) - 1));
    pending_ += count;
    bitCount_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_->push_back(static_cast<uint8_t>(acc_ >> pending_));
    }
  }
  void PutBytes(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) Put(8, data[i]);
  }
  // Zero bits up to the next byte boundary.
  void Align() {
    if (pending_ != 0) Put(8 - pending_, 0);
  }

  // Bits put since the start, alignment included.
  uint64_t BitCount() const { return bitCount_; }
  // Align, then the bytes written (for a writer with its own vector: all of
  // them).
  const std::vector<uint8_t>& Bytes() {
    Align();
    return *out_;
  }

 private:
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;       // the last bits put; the low `pending_` are not written yet
  uint32_t pending_ = 0;   // 0..7 between calls
  uint64_t bitCount_ = 0;
};

}  // namespace codec
