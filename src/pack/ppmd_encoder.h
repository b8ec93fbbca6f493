// PPMd blocks for the LZ stream: the decoder's own context model
// (codec/ppmd.h) driving a carry-less range encoder.
//
// A packed file in PPMd mode: the block header (flags byte 0x80 with bit 5
// and the order bits for a new model, then the memory byte; bit 6 and the
// escape byte when the escape symbol changes), the range-coded bytes, and
// the escape symbol followed by 2 to end the file; the escape symbol as a
// data byte goes as escape, 1.
//
// Not part of the module: the zov tool and the tests link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/ppmd.h"

namespace pack {

constexpr uint32_t kPpmdMinOrder = 2;
constexpr uint32_t kPpmdMaxOrder = 64;
constexpr uint32_t kPpmdDefaultOrder = 6;
constexpr uint32_t kPpmdDefaultMemory = 16;  // MiB
constexpr uint32_t kPpmdMaxMemory = 256;

// The order a block header can state at or below `order` (2..16, then 19,
// 22, .. 64), and the header's 5 order bits for it.
uint32_t PpmdUsableOrder(uint32_t order);
uint32_t PpmdOrderBits(uint32_t order);

// One range-coded run of model symbols: a block.
class PpmdBlockWriter {
 public:
  PpmdBlockWriter() = default;
  PpmdBlockWriter(const PpmdBlockWriter&) = delete;
  PpmdBlockWriter& operator=(const PpmdBlockWriter&) = delete;

  // Writes a block header to `out` and starts the range encoder. With
  // `newModel` the model restarts with `order` (a usable one) in `mib` MiB
  // (1..256; false when that memory cannot be had); without, the model goes
  // on. `escape` >= 0 is written as a new escape symbol.
  [[nodiscard]] bool Start(std::vector<uint8_t>& out, bool newModel, uint32_t order, uint32_t mib, int escape);
  // Codes one model symbol (a data byte or part of a command).
  void Encode(uint32_t symbol);
  // Ends the range coder's output; the next block starts with Start.
  void Finish();

  codec::PpmdModel& Model() { return model_; }

 private:
  void Narrow() {
    range_ /= model_.scale;
    low_ += range_ * model_.lowCount;
    range_ *= model_.highCount - model_.lowCount;
  }
  void NarrowBinary() {
    range_ >>= 14;
    low_ += range_ * model_.lowCount;
    range_ *= model_.highCount - model_.lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= codec::kRangeTop) {
        if (range_ >= codec::kRangeBottom) return;
        range_ = (0u - low_) & (codec::kRangeBottom - 1);
      }
      out_->push_back(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  codec::PpmdModel model_;
  std::vector<uint8_t>* out_ = nullptr;
  uint32_t low_ = 0;
  uint32_t range_ = 0;
};

// Packs the files of a group one after another, each a stream of its own:
// the first starts a model, later ones continue it (decoded with the solid
// flag). Each file picks its rarest byte as the escape symbol.
class PpmdSolidEncoder {
 public:
  PpmdSolidEncoder(uint32_t order, uint32_t mib);
  // False when the model's memory cannot be had.
  [[nodiscard]] bool Add(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

 private:
  PpmdBlockWriter writer_;
  uint32_t order_;
  uint32_t mib_;
  bool started_ = false;
  int escape_ = 2;  // the decoder's escape symbol after the previous file
};

// Whether PPMd is likely to beat LZ on these bytes: text, at least 256
// bytes of which 9 in 10 are printable ASCII or line and tab characters.
bool LooksLikeText(const uint8_t* data, size_t size);

// One file with a new model: PpmdSolidEncoder for a single file.
[[nodiscard]] bool PpmdCompress(const uint8_t* data, size_t size, uint32_t order, uint32_t mib,
                                std::vector<uint8_t>& out);

}  // namespace pack
