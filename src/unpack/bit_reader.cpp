#include "unpack/bit_reader.h"

#include "util/memory.h"

namespace unpack {

BitReader::BitReader() {
  const size_t size = kBufferSize + kSpareBytes;
  buffer_ = static_cast<uint8_t*>(util::AllocateBytes(size));
  if (buffer_ == nullptr) util::OutOfMemory();
  // Cleared so that a peek past the valid bytes reads defined memory and the
  // same input always decodes the same way.
  util::FillBytes(buffer_, 0, size);
}

BitReader::~BitReader() { util::FreeBytes(buffer_); }

}  // namespace unpack
