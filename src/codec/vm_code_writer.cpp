// The writing side of the VM code format, in its own file so that programs
// that only decode (the module) do not link the bit writer and std::vector.
#include "codec/bit_writer.h"
#include "codec/vm_code.h"

namespace codec {

void PutNumber(BitWriter& writer, uint32_t value) {
  if (value < 16) {
    writer.Put(2, 0);
    writer.Put(4, value);
  } else if (value < 256) {
    writer.Put(2, 1);  // 01 and eight bits whose top four are not all zero
    writer.Put(8, value);
  } else if (value >= 0xFFFFFF00u) {
    writer.Put(2, 1);  // 01 0000 and the low eight bits of a value in -256..-1
    writer.Put(4, 0);
    writer.Put(8, value & 0xFF);
  } else if (value < 0x10000) {
    writer.Put(2, 2);
    writer.Put(16, value);
  } else {
    writer.Put(2, 3);
    writer.Put(16, value >> 16);
    writer.Put(16, value & 0xFFFF);
  }
}

}  // namespace codec
