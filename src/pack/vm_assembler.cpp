/*
 * Collects instructions and labels first and encodes them only in Finish, so a jump may name a
 * label bound later. NewLabel hands out an id, Bind points it at the index of the next
 * instruction, and Emit/EmitByte reach instructions_ through Add. Finish writes a placeholder
 * check byte and the static data. It then writes each item's opcode, byte-mode bit and operands
 * through PutOperand, which turns labels into coded targets. Finally it pads to a whole byte and
 * stores the XOR check.
 */
#include "pack/vm_assembler.h"

#include <cassert>

namespace pack {

using codec::kOpcodeInfo;

uint32_t VmAssembler::NewLabel() {
  labels_.push_back(-1);
  return static_cast<uint32_t>(labels_.size() - 1);
}

void VmAssembler::Bind(uint32_t label) {
  assert(label < labels_.size());
  labels_[label] = static_cast<int64_t>(instructions_.size());
}

void VmAssembler::Add(codec::VmOpcode op, bool byteMode, VmArg a, VmArg b) {
  assert(op >= 0 && op < codec::kVmCodedOpcodes);
  const codec::VmOpcodeInfo& info = kOpcodeInfo[op];
  assert(!byteMode || info.hasByteMode);
  assert((info.operands >= 1) == (a.kind != VmArg::None));
  assert((info.operands == 2) == (b.kind != VmArg::None));
  assert(a.kind != VmArg::Target || info.relativeTarget);
  (void)info;
  instructions_.push_back({op, byteMode, a, b});
}

void VmAssembler::PutOperand(codec::BitWriter& w, const VmArg& arg, bool byteMode, uint32_t index, bool jump) const {
  switch (arg.kind) {
    case VmArg::Register:
      w.Put(1, 1);
      w.Put(3, arg.reg);
      break;
    case VmArg::Immediate:
      w.Put(2, 0);
      if (byteMode)
        w.Put(8, arg.value);
      else
        codec::PutNumber(w, arg.value);
      break;
    case VmArg::Memory:
      w.Put(2, 1);
      if (arg.value == 0) {
        w.Put(1, 0);
        w.Put(3, arg.reg);
      } else {
        w.Put(2, 2);
        w.Put(3, arg.reg);
        codec::PutNumber(w, arg.value);
      }
      break;
    case VmArg::Absolute:
      w.Put(2, 1);
      w.Put(2, 3);
      codec::PutNumber(w, arg.value);
      break;
    case VmArg::Target: {
      assert(jump);
      (void)jump;
      assert(arg.value < labels_.size() && labels_[arg.value] >= 0 && "label not bound");
      // Offsets are folded into 0..255: 0..7 stay as they are, -8..-1 become 8..15, 8..127 become
      // 16..135 and -128..-9 become 136..255. Anything else is coded as the absolute index plus
      // 256. For example, a label 3 instructions back codes as 13, and one 20 ahead codes as 28.
      const int64_t offset = labels_[arg.value] - static_cast<int64_t>(index);
      uint32_t coded;
      if (offset >= 0 && offset <= 7)
        coded = static_cast<uint32_t>(offset);
      else if (offset >= 8 && offset <= 127)
        coded = static_cast<uint32_t>(offset + 8);
      else if (offset >= -8 && offset <= -1)
        coded = static_cast<uint32_t>(offset + 16);
      else if (offset >= -128 && offset <= -9)
        coded = static_cast<uint32_t>(offset + 264);
      else
        coded = static_cast<uint32_t>(labels_[arg.value]) + 256;
      w.Put(2, 0);
      codec::PutNumber(w, coded);
      break;
    }
    case VmArg::None:
      break;
  }
}

std::vector<uint8_t> VmAssembler::Finish() const {
  codec::BitWriter w;
  w.Put(8, 0);  // check byte, filled in below
  if (staticData_.empty()) {
    w.Put(1, 0);
  } else {
    w.Put(1, 1);
    // Stored as size - 1, because the bit before already says the data is not empty.
    codec::PutNumber(w, static_cast<uint32_t>(staticData_.size() - 1));
    for (uint8_t b : staticData_) w.Put(8, b);
  }
  auto putOpcode = [&w](uint32_t op) {
    if (op < 8) {
      w.Put(4, op);
    } else {
      // Six-bit codes are op + 24, so they start with a 1 bit, while the four-bit codes 0..7 start
      // with 0; for example, 8 is written as 32.
      w.Put(6, op + 24);
    }
  };
  for (size_t i = 0; i < instructions_.size(); ++i) {
    const Item& item = instructions_[i];
    const codec::VmOpcodeInfo& info = kOpcodeInfo[item.op];
    putOpcode(static_cast<uint32_t>(item.op));
    if (info.hasByteMode) w.Put(1, item.byteMode ? 1 : 0);
    const bool jump = info.relativeTarget && info.operands == 1;
    PutOperand(w, item.a, item.byteMode, static_cast<uint32_t>(i), jump);
    PutOperand(w, item.b, item.byteMode, static_cast<uint32_t>(i), false);
  }
  // Fill the last byte with instructions that do nothing: `mov R0, R0`
  // (4 + 1 + 4 + 4 = 13 bits) makes the count even, nops (6 bits) the rest.
  if (w.BitCount() % 8 != 0) {
    // Each nop adds 6 bits, which moves an even remainder of 2, 4 or 6 up to a byte boundary; an
    // odd count needs the 13-bit mov first. For example, 37 bits plus 13 gives 50, and one nop
    // brings it to 56.
    if (w.BitCount() % 2 != 0) {
      putOpcode(codec::VmMov);
      w.Put(1, 0);
      // 0x8 is the register form: a flag bit of 1, then R0.
      w.Put(4, 0x8);
      w.Put(4, 0x8);
    }
    while (w.BitCount() % 8 != 0) putOpcode(codec::VmNop);
  }
  std::vector<uint8_t> code = w.Bytes();
  uint8_t check = 0;
  // The check byte is the XOR of every byte after it, so it can only be computed once padding is
  // done.
  for (size_t i = 1; i < code.size(); ++i) check ^= code[i];
  code[0] = check;
  return code;
}

}  // namespace pack
