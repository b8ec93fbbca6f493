// Part of pack/filter_encode.h: the filter records.
#include "pack/filter_encode.h"

#include <cassert>

#include "codec/bit_writer.h"
#include "codec/vm_code.h"

namespace pack {

FilterRecordWriter::FilterRecordWriter(ProgramSource programs) : programs_(programs) {}

void FilterRecordWriter::Reset() {
  defined_.clear();
  lengthHistory_.clear();
  lastIndex_ = 0;
}

std::vector<uint8_t> FilterRecordWriter::Record(const FilterBlock& block) {
  size_t index = 0;
  while (index < defined_.size() && defined_[index] != block.kind) index++;
  const bool isNew = index == defined_.size();
  uint8_t flags = 0;
  codec::BitWriter body;
  // Without the number flag the decoder takes the last filter used; a new
  // filter is always named, so that its number never depends on that.
  if (isNew || index != lastIndex_) {
    flags |= 0x80;
    codec::PutNumber(body, static_cast<uint32_t>(index + 1));  // 0 would drop every filter
  }
  codec::PutNumber(body, 0);  // the block starts where the decoder stands
  const uint32_t length = static_cast<uint32_t>(block.length);
  if (isNew || lengthHistory_[index] != length) {
    flags |= 0x20;
    codec::PutNumber(body, length);
  }
  switch (block.kind) {
    case FilterKind::Delta:
      // R0: channels; R2 and R5: the block length and twice it, which the
      // interpreted program needs (the native filter ignores them).
      flags |= 0x10;
      body.Put(7, 0x25);
      codec::PutNumber(body, block.a);
      codec::PutNumber(body, length);
      codec::PutNumber(body, 2 * length);
      break;
    case FilterKind::Audio:
      flags |= 0x10;
      body.Put(7, 0x01);  // R0: channels
      codec::PutNumber(body, block.a);
      break;
    case FilterKind::Rgb:
      flags |= 0x10;
      body.Put(7, 0x03);  // R0: line width + 3, R1: posR
      codec::PutNumber(body, block.a + 3);
      codec::PutNumber(body, block.b);
      break;
    case FilterKind::E8:
    case FilterKind::E8E9: break;  // R6, the block's file offset, is set by the decoder
  }
  if (isNew) {
    const std::vector<uint8_t>& code = programs_(block.kind);
    codec::PutNumber(body, static_cast<uint32_t>(code.size()));
    body.PutBytes(code.data(), code.size());
    defined_.push_back(block.kind);
    lengthHistory_.push_back(0);
  }
  lengthHistory_[index] = length;
  lastIndex_ = index;

  const std::vector<uint8_t>& bytes = body.Bytes();
  const size_t n = bytes.size();
  std::vector<uint8_t> record;
  if (n <= 6) {
    record.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n <= 262) {
    record.push_back(static_cast<uint8_t>(flags | 6));
    record.push_back(static_cast<uint8_t>(n - 7));
  } else {
    assert(n <= 0xFFFF);
    record.push_back(static_cast<uint8_t>(flags | 7));
    record.push_back(static_cast<uint8_t>(n >> 8));
    record.push_back(static_cast<uint8_t>(n));
  }
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

}  // namespace pack
