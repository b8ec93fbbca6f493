// VmAssembler: writes filter VM programs in the code format that
// unpack::FilterVm::DecodeProgram reads (see codec/vm_code.h for the
// format and the instruction set). For the encoder's filters and the tests.
//
//   pack::VmAssembler a;
//   const uint32_t loop = a.NewLabel();
//   a.Emit(codec::VmMov, VmArg::Reg(0), VmArg::Imm(0));
//   a.Bind(loop);
//   a.EmitByte(codec::VmAdd, VmArg::Mem(0), VmArg::Imm(1));   // byte [R0] += 1
//   a.Emit(codec::VmInc, VmArg::Reg(0));
//   a.Emit(codec::VmCmp, VmArg::Reg(0), VmArg::Reg(4));
//   a.Emit(codec::VmJb, VmArg::Label(loop));
//   std::vector<uint8_t> code = a.Finish();   // check byte first
//
// Operands: Reg(n) = Rn; Imm(v) = a number (8 bits in byte mode); Mem(n, d)
// = [Rn + d] (d = 0 takes the short form); Abs(a) = [a]; Label(l) = a jump
// or call target, coded relative to the instruction when the offset fits
// (-128..127), else as the absolute index. An Imm given to a jump is written
// as is, i.e. as the raw coded target value (256 + index, or an offset).
//
// Finish() pads the last byte with instructions that do nothing (nop, and one
// 13-bit `mov R0, R0` for an odd bit count), because the decoder reads
// instructions as long as it has not reached the last byte's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/vm_code.h"

namespace pack {

struct VmArg {
  enum Kind : uint8_t { None, Register, Immediate, Memory, Absolute, Target } kind = None;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate, displacement, address or label id

  static VmArg Reg(uint32_t n) { return {Register, n, 0}; }
  static VmArg Imm(uint32_t v) { return {Immediate, 0, v}; }
  static VmArg Mem(uint32_t n, uint32_t displacement = 0) { return {Memory, n, displacement}; }
  static VmArg Abs(uint32_t address) { return {Absolute, 0, address}; }
  static VmArg Label(uint32_t id) { return {Target, 0, id}; }
};

// Appends ReadNumber's shortest form of v to a bit string.
class VmAssembler {
 public:
  uint32_t NewLabel();
  // The label stands for the next instruction's index.
  void Bind(uint32_t label);
  // Index the next instruction gets.
  uint32_t NextIndex() const { return static_cast<uint32_t>(instructions_.size()); }

  void Emit(codec::VmOpcode op, VmArg a = {}, VmArg b = {}) { Add(op, false, a, b); }
  // The byte-mode form (only for opcodes that have one).
  void EmitByte(codec::VmOpcode op, VmArg a = {}, VmArg b = {}) { Add(op, true, a, b); }

  // Static data, copied after the global data on every run.
  void SetStaticData(const uint8_t* data, size_t size) { staticData_.assign(data, data + size); }

  // The code bytes: the check byte, then the program. Labels must be bound.
  std::vector<uint8_t> Finish() const;

 private:
  struct Item {
    codec::VmOpcode op;
    bool byteMode;
    VmArg a, b;
  };
  void Add(codec::VmOpcode op, bool byteMode, VmArg a, VmArg b);
  void PutOperand(codec::BitWriter& w, const VmArg& arg, bool byteMode, uint32_t index, bool jump) const;

  std::vector<Item> instructions_;
  std::vector<int64_t> labels_;  // instruction index, -1 while unbound
  std::vector<uint8_t> staticData_;
};

}  // namespace pack
