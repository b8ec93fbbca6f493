// The filter VM: number and operand decoding, every instruction with its
// flags, control flow and the step limit, memory masking, program decoding,
// the run's result and kept data, and the seven native standard filters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/byte_order.h"
#include "codec/crc32.h"
#include "pack/vm_assembler.h"
#include "unpack/filter_vm.h"
#include "unpack/filters.h"
#include "unpack/standard_filters.h"
#include "unpack_test_support.h"

namespace {

using namespace codec;
using namespace unpack;
using pack::VmArg;
using pack::VmAssembler;
using unpack_test::BitWriter;
using unpack_test::Bytes;

VmOperand Reg(uint32_t n) {
  VmOperand o;
  o.kind = OperandRegister;
  o.value = n;
  return o;
}
VmOperand Imm(uint32_t v) {
  VmOperand o;
  o.kind = OperandImmediate;
  o.value = v;
  return o;
}
VmOperand MemAt(uint32_t reg, uint32_t displacement) {
  VmOperand o;
  o.kind = OperandMemory;
  o.value = reg;
  o.base = displacement;
  return o;
}
VmOperand AbsAt(uint32_t address) {
  VmOperand o;
  o.kind = OperandMemory;
  o.absolute = true;
  o.base = address;
  return o;
}
VmInstruction I(int32_t op, VmOperand a = {}, VmOperand b = {}, bool byteMode = false) {
  VmInstruction in;
  in.opcode = op;
  in.byteMode = byteMode;
  in.op1 = a;
  in.op2 = b;
  return in;
}

// A list ending in ret, run from the top level (R7 at the memory end).
bool RunList(FilterVm& vm, std::vector<VmInstruction> list) {
  vm.EnsureMemory();
  list.push_back(I(VmRet));
  vm.registers[7] = kVmMemorySize;
  return vm.Interpret(list.data(), static_cast<uint32_t>(list.size()));
}

// Decodes assembled code into a program.
void Decode(FilterVm& vm, const std::vector<uint8_t>& code, VmProgram& program) {
  vm.DecodeProgram(code.data(), static_cast<uint32_t>(code.size()), program);
}

TEST(UnpackFilterVm, ReadNumberForms) {
  struct Row {
    std::vector<std::pair<uint32_t, uint32_t>> fields;  // (bits, value)
    uint32_t value;
    uint32_t bitsUsed;
  };
  const Row rows[] = {
      {{{2, 0}, {4, 5}}, 5, 6},
      {{{2, 1}, {4, 0}, {8, 0xFF}}, 0xFFFFFFFF, 14},
      {{{2, 1}, {4, 0}, {8, 0x00}}, 0xFFFFFF00, 14},
      {{{2, 1}, {4, 1}, {4, 0}}, 16, 10},
      {{{2, 1}, {8, 0xFF}}, 255, 10},
      {{{2, 2}, {16, 0x1234}}, 0x1234, 18},
      {{{2, 3}, {16, 0x0001}, {16, 0x0002}}, 0x00010002, 34},
  };
  for (const Row& row : rows) {
    BitWriter w;
    w.Put(3, 0b101);  // not byte aligned
    for (auto [bits, v] : row.fields) w.Put(bits, v);
    BitReader in;
    std::memcpy(in.Buffer(), w.bytes().data(), w.bytes().size());
    in.Skip(3);
    EXPECT_EQ(ReadNumber(in), row.value) << row.value;
    EXPECT_EQ(in.Position(), 3 + row.bitsUsed) << row.value;
  }
}

// One instruction on R0 (op1) and R1 (op2) with the given flags before.
TEST(UnpackFilterVm, InstructionResultsAndFlags) {
  constexpr uint32_t C = FlagCarry, Z = FlagZero, S = FlagSign;
  struct Row {
    const char* name;
    int32_t op;
    bool byteMode;
    uint32_t r0, r1, flagsIn;
    uint32_t wantR0, wantR1, wantFlags;
  };
  const Row rows[] = {
      {"mov", VmMov, false, 1, 0x12345678, C, 0x12345678, 0x12345678, C},
      {"mov byte keeps the upper bits", VmMov, true, 0xAABBCCDD, 0x11, 0, 0xAABBCC11, 0x11, 0},
      {"cmp equal", VmCmp, false, 5, 5, 0, 5, 5, Z},
      {"cmp below", VmCmp, false, 1, 2, 0, 1, 2, C | S},
      {"add wraps", VmAdd, false, 0xFFFFFFFF, 1, 0, 0, 1, C | Z},
      {"add sign", VmAdd, false, 0x7FFFFFFF, 1, 0, 0x80000000, 1, S},
      {"add byte 80+80", VmAdd, true, 0x1280, 0x80, 0, 0x1200, 0x80, C | Z},
      {"add byte sign from bit 7", VmAdd, true, 0x40, 0x40, 0, 0x80, 0x40, S},
      {"sub borrow", VmSub, false, 1, 2, 0, 0xFFFFFFFF, 2, C | S},
      {"sub byte flags on 32 bits", VmSub, true, 0x300, 1, 0, 0x3FF, 1, C | S},
      {"inc byte wraps", VmInc, true, 0x1FF, 0, C, 0x100, 0, Z},
      {"inc", VmInc, false, 0x7FFFFFFF, 0, 0, 0x80000000, 0, S},
      {"dec byte of 0", VmDec, true, 0x500, 0, 0, 0x5FF, 0, S},
      {"dec to zero", VmDec, false, 1, 0, C, 0, 0, Z},
      {"xor", VmXor, false, 0xF0F0, 0xFFFF, 0, 0x0F0F, 0xFFFF, 0},
      {"and zero", VmAnd, false, 0xF0, 0x0F, C, 0, 0x0F, Z},
      {"or sign", VmOr, false, 0x80000000, 1, 0, 0x80000001, 1, S},
      {"test not stored", VmTest, false, 0x80000000, 0x80000001, 0, 0x80000000, 0x80000001, S},
      {"not byte", VmNot, true, 0x1234, 0, C, 0x12CB, 0, C},
      {"shl carry from bit 31", VmShl, false, 0x80000001, 1, 0, 2, 1, C},
      {"shl by 0 takes bit 0 as carry", VmShl, false, 1, 0, 0, 1, 0, C},
      {"shl count mod 32", VmShl, false, 1, 33, 0, 2, 33, 0},
      {"shr carry from bit 0", VmShr, false, 3, 1, 0, 1, 1, C},
      {"shr to zero", VmShr, false, 1, 1, 0, 0, 1, Z | C},
      {"sar", VmSar, false, 0x80000000, 4, 0, 0xF8000000, 4, S},
      {"sar byte of zero-extended value", VmSar, true, 0x80, 1, 0, 0x40, 1, 0},
      {"neg", VmNeg, false, 1, 0, 0, 0xFFFFFFFF, 0, C | S},
      {"neg zero", VmNeg, false, 0, 0, C, 0, 0, Z},
      {"movzx", VmMovzx, false, 7, 0x1F0, 0, 0xF0, 0x1F0, 0},
      {"movsx", VmMovsx, false, 7, 0x80, 0, 0xFFFFFF80, 0x80, 0},
      {"xchg byte", VmXchg, true, 0x1122, 0x3344, C, 0x1144, 0x3322, C},
      {"mul low 32 bits", VmMul, false, 0x10001, 0x10001, 0, 0x20001, 0x10001, 0},
      {"mul byte", VmMul, true, 0x10F, 0x11, 0, 0x1FF, 0x11, 0},
      {"div", VmDiv, false, 100, 7, 0, 14, 7, 0},
      {"div by zero does nothing", VmDiv, false, 100, 0, Z, 100, 0, Z},
      {"adc with carry in wraps", VmAdc, false, 0xFFFFFFFF, 0, C, 0, 0, C | Z},
      {"adc r = a with carry in", VmAdc, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
      {"adc byte", VmAdc, true, 0xFF, 0, C, 0, 0, C | Z},
      {"sbb borrow", VmSbb, false, 0, 0, C, 0xFFFFFFFF, 0, C | S},
      {"sbb r = a with carry in", VmSbb, false, 7, 0xFFFFFFFF, C, 7, 0xFFFFFFFF, C},
      {"nop", VmNop, false, 1, 2, S, 1, 2, S},
  };
  FilterVm vm;
  for (const Row& row : rows) {
    const VmOpcodeInfo& info = kOpcodeInfo[row.op];
    VmInstruction in = I(row.op, info.operands >= 1 ? Reg(0) : VmOperand{},
                         info.operands == 2 ? Reg(1) : VmOperand{}, row.byteMode);
    vm.EnsureMemory();
    vm.registers[0] = row.r0;
    vm.registers[1] = row.r1;
    vm.flags = row.flagsIn;
    // Interpret leaves registers and flags as the run ends.
    VmInstruction list[2] = {in, I(VmRet)};
    vm.registers[7] = kVmMemorySize;
    ASSERT_TRUE(vm.Interpret(list, 2)) << row.name;
    EXPECT_EQ(vm.registers[0], row.wantR0) << row.name;
    EXPECT_EQ(vm.registers[1], row.wantR1) << row.name;
    EXPECT_EQ(vm.flags, row.wantFlags) << row.name;
  }
}

TEST(UnpackFilterVm, StackInstructions) {
  FilterVm vm;
  // pusha then popa restores all eight registers, R7 included.
  for (uint32_t i = 0; i < 7; ++i) vm.registers[i] = 0x1000 * (i + 1);
  std::vector<VmInstruction> list = {I(VmPusha)};
  for (uint32_t i = 0; i < 7; ++i) list.push_back(I(VmMov, Reg(i), Imm(0xDEAD)));
  list.push_back(I(VmPopa));
  ASSERT_TRUE(RunList(vm, list));
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(vm.registers[i], 0x1000 * (i + 1)) << i;
  EXPECT_EQ(vm.registers[7], kVmMemorySize);
  // pusha stores R0 highest and the old R7 lowest.
  EXPECT_EQ(LoadLe32(vm.Memory() + kVmMemorySize - 4), 0x1000u);
  EXPECT_EQ(LoadLe32(vm.Memory() + kVmMemorySize - 32), kVmMemorySize);

  // push R7 stores the decreased R7; pop into R7 leaves the value + 4.
  ASSERT_TRUE(RunList(vm, {I(VmPush, Reg(7)), I(VmMov, Reg(0), AbsAt(kVmMemorySize - 4)), I(VmPush, Imm(0x100)),
                           I(VmPop, Reg(7)), I(VmMov, Reg(3), Reg(7)), I(VmMov, Reg(7), Imm(kVmMemorySize))}));
  EXPECT_EQ(vm.registers[0], kVmMemorySize - 4);
  EXPECT_EQ(vm.registers[3], 0x104u);

  // pushf / popf carry every flag bit.
  vm.flags = 0;
  ASSERT_TRUE(RunList(vm, {I(VmPush, Imm(0x12345678)), I(VmPopf), I(VmPushf), I(VmPop, Reg(2))}));
  EXPECT_EQ(vm.flags, 0x12345678u);
  EXPECT_EQ(vm.registers[2], 0x12345678u);
}

TEST(UnpackFilterVm, ControlFlow) {
  FilterVm vm;
  vm.EnsureMemory();
  uint8_t* m = vm.Memory();
  // ret after one push jumps to the pushed index.
  std::memset(m + 0x100, 0, 16);
  ASSERT_TRUE(RunList(vm, {I(VmPush, Imm(3)), I(VmRet), I(VmMov, AbsAt(0x100), Imm(1)),
                           I(VmMov, AbsAt(0x104), Imm(2))}));
  EXPECT_EQ(LoadLe32(m + 0x100), 0u);
  EXPECT_EQ(LoadLe32(m + 0x104), 2u);
  // call pushes the next index; the callee's ret comes back; the top-level
  // ret ends the run; a jump past the list ends it too.
  ASSERT_TRUE(RunList(vm, {I(VmCall, Imm(4)), I(VmMov, AbsAt(0x108), Imm(7)), I(VmJmp, Imm(100)),
                           I(VmMov, AbsAt(0x108), Imm(99)), I(VmMov, AbsAt(0x10C), Imm(9)), I(VmRet)}));
  EXPECT_EQ(LoadLe32(m + 0x108), 7u);
  EXPECT_EQ(LoadLe32(m + 0x10C), 9u);

  // Each conditional jump, taken and not taken: it sets [0x110] to 1 when
  // it falls through.
  struct Row {
    int32_t op;
    uint32_t flags;
    bool taken;
  };
  const Row rows[] = {
      {VmJz, FlagZero, true},   {VmJz, 0, false},        {VmJnz, 0, true},         {VmJnz, FlagZero, false},
      {VmJs, FlagSign, true},   {VmJs, 0, false},        {VmJns, 0, true},         {VmJns, FlagSign, false},
      {VmJb, FlagCarry, true},  {VmJb, 0, false},        {VmJbe, FlagZero, true},  {VmJbe, FlagCarry, true},
      {VmJbe, 0, false},        {VmJa, 0, true},         {VmJa, FlagCarry, false}, {VmJa, FlagZero, false},
      {VmJae, 0, true},         {VmJae, FlagCarry, false},
  };
  for (const Row& row : rows) {
    StoreLe32(m + 0x110, 0);
    vm.flags = row.flags;
    ASSERT_TRUE(RunList(vm, {I(row.op, Imm(2)), I(VmMov, AbsAt(0x110), Imm(1))}));
    EXPECT_EQ(LoadLe32(m + 0x110), row.taken ? 0u : 1u) << row.op << " flags " << row.flags;
  }
}

TEST(UnpackFilterVm, MemoryOperandsAreMasked) {
  FilterVm vm;
  vm.EnsureMemory();
  uint8_t* m = vm.Memory();
  vm.registers[0] = 0xFFFFFFF8;
  ASSERT_TRUE(RunList(vm, {I(VmMov, MemAt(0, 0x10), Imm(0x11223344)),  // (R0 + 0x10) & mask = 8
                           I(VmMov, AbsAt(kVmMemorySize + 0x20), Imm(0x55)),
                           // A 32-bit access at the last address uses the spare bytes.
                           I(VmMov, AbsAt(kVmMemoryMask), Imm(0xA1B2C3D4)),
                           I(VmMov, Reg(1), AbsAt(kVmMemoryMask)),
                           I(VmMov, MemAt(0, 0x10), Imm(0x66), true)}));
  EXPECT_EQ(LoadLe32(m + 8), 0x11223366u);
  EXPECT_EQ(LoadLe32(m + 0x20), 0x55u);
  EXPECT_EQ(m[kVmMemoryMask], 0xD4);
  EXPECT_EQ(vm.registers[1], 0xA1B2C3D4u);
}

TEST(UnpackFilterVm, WritesToImmediatesStayInTheProgram) {
  FilterVm vm;
  vm.EnsureMemory();
  VmAssembler a;
  // xchg swaps [0x200] with its own immediate: each run sees the value the
  // previous run left in the instruction.
  a.Emit(VmXchg, VmArg::Abs(0x200), VmArg::Imm(5));
  a.Emit(VmMov, VmArg::Imm(1), VmArg::Imm(2));  // mov to an immediate
  VmProgram p;
  Decode(vm, a.Finish(), p);
  ASSERT_GE(p.instructionCount, 3u);
  StoreLe32(vm.Memory() + 0x200, 40);
  vm.RunProgram(p);
  EXPECT_EQ(LoadLe32(vm.Memory() + 0x200), 5u);
  EXPECT_EQ(p.ownCode[0].op2.value, 40u);
  EXPECT_EQ(p.ownCode[1].op1.value, 2u);
  vm.RunProgram(p);
  EXPECT_EQ(LoadLe32(vm.Memory() + 0x200), 40u);
}

// An endless loop that counts its passes in the 32-bit value at 0x300.
Bytes EndlessCounter() {
  VmAssembler a;
  const uint32_t loop = a.NewLabel();
  a.Bind(loop);
  a.Emit(VmAdd, VmArg::Abs(0x300), VmArg::Imm(1));
  a.Emit(VmJmp, VmArg::Label(loop));
  return a.Finish();
}

TEST(UnpackFilterVm, StepLimitTurnsTheProgramIntoRet) {
  FilterVm vm;
  vm.EnsureMemory();
  VmProgram p;
  Decode(vm, EndlessCounter(), p);
  p.globalBytes.Append(std::vector<uint8_t>(64, 0).data(), 64);
  StoreLe32(vm.Memory() + 0x300, 0);
  vm.RunProgram(p);
  // Each pass costs two steps; the jump that brings the limit to 0 fails.
  EXPECT_EQ(LoadLe32(vm.Memory() + 0x300), static_cast<uint32_t>(kVmStepLimit / 2));
  EXPECT_EQ(p.ownCode[0].opcode, VmRet);
  vm.RunProgram(p);
  EXPECT_EQ(LoadLe32(vm.Memory() + 0x300), static_cast<uint32_t>(kVmStepLimit / 2));
}

// All runs of one file share a budget: the one-run limit plus 64 steps per
// written byte. Endless programs defined one after another cannot add up.
TEST(UnpackFilterVm, FileStepBudget) {
  FilterVm vm;
  vm.EnsureMemory();
  const Bytes code = EndlessCounter();
  // The passes (two steps each) an endless program makes.
  auto passes = [&](int64_t written) {
    VmProgram p;
    Decode(vm, code, p);
    p.globalBytes.Append(std::vector<uint8_t>(64, 0).data(), 64);
    StoreLe32(vm.Memory() + 0x300, 0);
    vm.SetFileWritten(written);
    vm.RunProgram(p);
    return LoadLe32(vm.Memory() + 0x300);
  };
  vm.StartFile();
  EXPECT_EQ(passes(0), static_cast<uint32_t>(kVmStepLimit / 2));  // the whole one-run limit
  // With nothing left a run still makes its first pass: the jump that ends
  // it is the first step checked. Those two steps count against the budget.
  EXPECT_EQ(passes(0), 1u);
  EXPECT_EQ(passes(1000), (64000u - 2) / 2);  // what 1000 bytes earned
  EXPECT_EQ(passes(1000), 1u);
  // The next file starts with a full budget; the one-run limit still holds.
  vm.StartFile();
  vm.SetStepLimit(1000);
  EXPECT_EQ(passes(0), 500u);
}

TEST(UnpackFilterVm, JumpTargets) {
  struct Row {
    uint32_t index;  // of the jump
    uint32_t coded;
    uint32_t target;
  };
  const Row rows[] = {
      {5, 0, 5},      {5, 7, 12},     {20, 8, 12},  {20, 15, 19}, {20, 16, 28},
      {20, 135, 147}, {200, 136, 72}, {20, 255, 11}, {3, 256, 0},  {3, 300, 44},
  };
  FilterVm vm;
  for (const Row& row : rows) {
    VmAssembler a;
    for (uint32_t i = 0; i < row.index; ++i) a.Emit(VmNop);
    a.Emit(VmJmp, VmArg::Imm(row.coded));  // the raw coded value
    a.Emit(VmCall, VmArg::Reg(1));         // a register target is not converted
    VmProgram p;
    Decode(vm, a.Finish(), p);
    ASSERT_GE(p.instructionCount, row.index + 3);
    EXPECT_EQ(p.ownCode[row.index].op1.value, row.target) << row.coded;
    EXPECT_EQ(p.ownCode[row.index + 1].op1.kind, OperandRegister);
  }
  // Labels pick the relative or the absolute form as the distance needs.
  for (uint32_t gap : {0u, 5u, 100u, 127u, 128u, 300u}) {
    VmAssembler a;
    const uint32_t back = a.NewLabel(), fwd = a.NewLabel();
    a.Bind(back);
    a.Emit(VmJmp, VmArg::Label(fwd));
    for (uint32_t i = 0; i < gap; ++i) a.Emit(VmNop);
    a.Bind(fwd);
    a.Emit(VmJmp, VmArg::Label(back));
    VmProgram p;
    Decode(vm, a.Finish(), p);
    EXPECT_EQ(p.ownCode[0].op1.value, gap + 1) << gap;
    EXPECT_EQ(p.ownCode[gap + 1].op1.value, 0u) << gap;
  }
}

TEST(UnpackFilterVm, DecodeProgramOperandsAndStaticData) {
  FilterVm vm;
  VmAssembler a;
  const uint8_t stat[3] = {0xAA, 0xBB, 0xCC};
  a.SetStaticData(stat, 3);
  a.Emit(VmMov, VmArg::Reg(5), VmArg::Imm(0x12345678));
  a.EmitByte(VmAdd, VmArg::Mem(2), VmArg::Imm(0xFE));
  a.Emit(VmSub, VmArg::Mem(3, 0x1000), VmArg::Abs(0x3C000));
  a.Emit(VmPusha);
  VmProgram p;
  Decode(vm, a.Finish(), p);
  ASSERT_EQ(p.constBytes.Count(), 3u);
  EXPECT_EQ(p.constBytes[2], 0xCC);
  ASSERT_GE(p.instructionCount, 5u);
  const VmInstruction* in = p.ownCode.Data();
  EXPECT_EQ(in[0].opcode, VmMov);
  EXPECT_EQ(in[0].op1.kind, OperandRegister);
  EXPECT_EQ(in[0].op1.value, 5u);
  EXPECT_EQ(in[0].op2.kind, OperandImmediate);
  EXPECT_EQ(in[0].op2.value, 0x12345678u);
  EXPECT_TRUE(in[1].byteMode);
  EXPECT_EQ(in[1].op1.kind, OperandMemory);
  EXPECT_EQ(in[1].op1.value, 2u);
  EXPECT_EQ(in[1].op1.base, 0u);
  EXPECT_EQ(in[1].op2.value, 0xFEu);
  EXPECT_EQ(in[2].op1.value, 3u);
  EXPECT_EQ(in[2].op1.base, 0x1000u);
  EXPECT_FALSE(in[2].op1.absolute);
  EXPECT_TRUE(in[2].op2.absolute);
  EXPECT_EQ(in[2].op2.base, 0x3C000u);
  EXPECT_EQ(in[3].opcode, VmPusha);
  EXPECT_EQ(in[p.instructionCount - 1].opcode, VmRet);

  // Static data lands right after the global data.
  VmAssembler b;
  b.SetStaticData(stat, 3);
  b.Emit(VmMov, VmArg::Reg(0), VmArg::Abs(kVmGlobalAddress + 70));
  b.Emit(VmMov, VmArg::Abs(0x400), VmArg::Reg(0));
  VmProgram q;
  Decode(vm, b.Finish(), q);
  q.globalBytes.Append(std::vector<uint8_t>(70, 0).data(), 70);
  vm.RunProgram(q);
  EXPECT_EQ(LoadLe32(vm.Memory() + 0x400) & 0xFFFFFF, 0xCCBBAAu);
}

TEST(UnpackFilterVm, DecodeProgramBadCode) {
  FilterVm vm;
  VmAssembler a;
  a.Emit(VmMov, VmArg::Reg(0), VmArg::Imm(1));
  std::vector<uint8_t> code = a.Finish();
  struct Row {
    const char* name;
    std::vector<uint8_t> code;
  };
  std::vector<uint8_t> badCheck = code;
  badCheck[0] ^= 1;
  const Row rows[] = {{"check byte mismatch", badCheck}, {"empty", {}}, {"check byte only", {0x00}}};
  for (const Row& row : rows) {
    VmProgram p;
    vm.DecodeProgram(row.code.data(), static_cast<uint32_t>(row.code.size()), p);
    ASSERT_EQ(p.instructionCount, 1u) << row.name;
    EXPECT_EQ(p.ownCode[0].opcode, VmRet) << row.name;
  }
  // A program decoded after a longer one does not see its bytes past the end:
  // 0x00 0x80 decodes as 1 bit (no static data), then `mov` from the zero
  // bits and whatever follows the two bytes.
  std::vector<uint8_t> longCode(40, 0xFF);
  VmProgram p1, p2, p3;
  vm.DecodeProgram(longCode.data(), 40, p1);
  const uint8_t shortCode[2] = {0x00, 0x00};
  vm.DecodeProgram(shortCode, 2, p2);
  FilterVm fresh;
  fresh.DecodeProgram(shortCode, 2, p3);
  ASSERT_EQ(p2.instructionCount, p3.instructionCount);
  for (uint32_t i = 0; i < p2.instructionCount; ++i) {
    EXPECT_EQ(p2.ownCode[i].opcode, p3.ownCode[i].opcode);
    EXPECT_EQ(p2.ownCode[i].op1.value, p3.ownCode[i].op1.value);
    EXPECT_EQ(p2.ownCode[i].op2.value, p3.ownCode[i].op2.value);
  }
}

// Result fields and kept data after a run.
TEST(UnpackFilterVm, RunProgramResultAndKeptData) {
  struct Row {
    uint32_t pos, size, kept;
    uint32_t wantPos, wantSize, wantGlobal;
  };
  const Row rows[] = {
      {0x100, 0x20, 0, 0x100, 0x20, 0},
      {0x3FFF0, 0x10, 0, 0, 0, 0},               // reaches the memory end: empty
      {0x40100, 0x40020, 0, 0x100, 0x20, 0},     // masked first
      {0, 4, 10, 0, 4, 64 + 10},
      {0, 4, 0xFFFFFFFF, 0, 4, 64 + kVmMaxKeptData},
  };
  FilterVm vm;
  for (const Row& row : rows) {
    VmAssembler a;
    a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + kGlobalBlockPos), VmArg::Imm(row.pos));
    a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + kGlobalBlockLength), VmArg::Imm(row.size));
    a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + kGlobalKeptSize), VmArg::Imm(row.kept));
    a.Emit(VmMov, VmArg::Abs(kVmGlobalAddress + 64), VmArg::Imm(0xC0FFEE));
    VmProgram p;
    Decode(vm, a.Finish(), p);
    uint32_t regs[7];
    DefaultStartRegisters(0, 0, regs);
    const uint8_t block[4] = {1, 2, 3, 4};
    const FilterResult r = RunFilterOnBlock(vm, p, block, 4, regs, 0);
    EXPECT_EQ(r.data, vm.Memory() + row.wantPos) << row.pos;
    EXPECT_EQ(r.size, row.wantSize) << row.pos;
    ASSERT_EQ(p.globalBytes.Count(), row.wantGlobal) << row.pos;
    if (row.wantGlobal > 64) {
      EXPECT_EQ(LoadLe32(p.globalBytes.Data() + 64), 0xC0FFEEu);
    }
  }
}

// The fixed globals and registers a run starts with.
TEST(UnpackFilterVm, RunSeesRegistersAndGlobals) {
  FilterVm vm;
  VmAssembler a;
  for (uint32_t i = 0; i < 7; ++i) a.Emit(VmMov, VmArg::Abs(0x500 + 4 * i), VmArg::Reg(i));
  a.Emit(VmMov, VmArg::Abs(0x51C), VmArg::Reg(7));
  VmProgram p;
  Decode(vm, a.Finish(), p);
  uint32_t regs[7];
  DefaultStartRegisters(3, 9, regs);
  regs[0] = 0x77;
  const uint8_t block[3] = {9, 8, 7};
  const FilterResult r = RunFilterOnBlock(vm, p, block, 3, regs, 0x100000123LL);
  const uint8_t* m = vm.Memory();
  const uint32_t want[8] = {0x77, 0, 0, kVmGlobalAddress, 3, 9, 0x123, kVmMemorySize};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(LoadLe32(m + 0x500 + 4 * i), want[i]) << "R" << i;
  const uint8_t* g = m + kVmGlobalAddress;
  EXPECT_EQ(LoadLe32(g + 0), 0x77u);
  EXPECT_EQ(LoadLe32(g + kGlobalBlockLength), 3u);
  EXPECT_EQ(LoadLe32(g + kGlobalWrittenLow), 0x123u);
  EXPECT_EQ(LoadLe32(g + kGlobalWrittenHigh), 1u);
  EXPECT_EQ(LoadLe32(g + kGlobalUseCount), 9u);
  // The untouched result is the block itself.
  ASSERT_EQ(r.size, 3u);
  EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + 3), std::vector<uint8_t>({9, 8, 7}));
}

// ---- standard filters ----------------------------------------------------------------

struct Native {
  Bytes out;
  uint32_t pos = 0;
};
Native RunNative(FilterVm& vm, BuiltinFilterKind kind, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0,
                 int64_t fileOffset = 0) {
  VmProgram p;
  MakeBuiltinProgram(p, kind);
  uint32_t regs[7];
  DefaultStartRegisters(static_cast<uint32_t>(block.size()), 0, regs);
  regs[0] = r0;
  regs[1] = r1;
  const FilterResult r = RunFilterOnBlock(vm, p, block.data(), static_cast<uint32_t>(block.size()), regs, fileOffset);
  Native n;
  n.out.assign(r.data, r.data + r.size);
  n.pos = static_cast<uint32_t>(r.data - vm.Memory());
  return n;
}

TEST(UnpackStandardFilters, E8AndE8E9) {
  struct Row {
    const char* name;
    BuiltinFilterKind kind;
    int64_t fileOffset;
    Bytes in, want;
  };
  const auto E8 = BuiltinFilterKind::E8, E8E9 = BuiltinFilterKind::E8E9;
  const Row rows[] = {
      {"absolute 0x1000 at offset 1", E8, 0, {0xE8, 0x00, 0x10, 0x00, 0x00}, {0xE8, 0xFF, 0x0F, 0x00, 0x00}},
      {"file offset counts", E8, 0x100, {0xE8, 0x00, 0x20, 0x00, 0x00, 0}, {0xE8, 0xFF, 0x1E, 0x00, 0x00, 0}},
      {"negative with a non-negative sum",
       E8,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0xFB, 0xFF, 0xFF, 0x00, 0}},
      {"negative with a negative sum stays", E8, 0, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0}, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0}},
      {"0x1000000 and more stays", E8, 0, {0xE8, 0x00, 0x00, 0x00, 0x01, 0}, {0xE8, 0x00, 0x00, 0x00, 0x01, 0}},
      {"address bytes are not opcodes",
       E8,
       0,
       {0xE8, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x10, 0x00, 0x00, 0x00},
       {0xE8, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x10, 0x00, 0x00, 0x00}},
      {"the last 4 bytes are not looked at", E8, 0, {0, 0, 0, 0, 0xE8, 0x00, 0x10, 0x00}, {0, 0, 0, 0, 0xE8, 0x00, 0x10, 0x00}},
      {"nor after 8 bytes without an opcode",
       E8,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x00, 0x10, 0x00},
       {0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x00, 0x10, 0x00}},
      {"after 8 bytes without an opcode",
       E8E9,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 0xE9, 0x00, 0x10, 0x00, 0x00},
       {1, 2, 3, 4, 5, 6, 7, 8, 0xE9, 0xF7, 0x0F, 0x00, 0x00}},
      {"E8 leaves E9", E8, 0, {0xE9, 0x00, 0x10, 0x00, 0x00}, {0xE9, 0x00, 0x10, 0x00, 0x00}},
      {"E8E9 converts E9", E8E9, 0, {0xE9, 0x00, 0x10, 0x00, 0x00}, {0xE9, 0xFF, 0x0F, 0x00, 0x00}},
      {"under 4 bytes", E8E9, 0, {0xE8, 0x00, 0x10}, {0xE8, 0x00, 0x10}},
  };
  FilterVm vm;
  vm.EnsureMemory();
  for (const Row& row : rows) {
    std::memset(vm.Memory(), 0, 64);  // the bytes after the block are 0
    const Native n = RunNative(vm, row.kind, row.in, 0, 0, row.fileOffset);
    EXPECT_EQ(n.pos, 0u) << row.name;
    EXPECT_EQ(n.out, row.want) << row.name;
  }
}

// Sets `n` bits of a bundle starting at bit `p` (bit 0 = lowest bit of byte 0).
void SetBundleBits(uint8_t* bundle, uint32_t p, uint32_t n, uint32_t v) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bit = p + i;
    bundle[bit / 8] = static_cast<uint8_t>((bundle[bit / 8] & ~(1u << (bit % 8))) | (((v >> i) & 1) << (bit % 8)));
  }
}
uint32_t GetBundleBits(const uint8_t* bundle, uint32_t p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= ((bundle[(p + i) / 8] >> ((p + i) % 8)) & 1u) << i;
  return v;
}

TEST(UnpackStandardFilters, Itanium) {
  // Two bundles of template 0x10 (slot 2 can branch: bits 87..127), a third
  // with template 0x14 (no slot) and a fourth whose slot 2 opcode is not 5.
  Bytes in(16 * 4 + 21, 0);
  for (int b = 0; b < 4; ++b) {
    uint8_t* bundle = in.data() + 16 * b;
    bundle[0] = b == 2 ? 0x14 : 0x10;
    SetBundleBits(bundle, 87 + 37, 4, b == 3 ? 4 : 5);
    SetBundleBits(bundle, 87 + 13, 20, b == 0 ? 0x12345 : 1);
  }
  FilterVm vm;
  // File offset 0x20: the first bundle subtracts 2, the next 3.
  const Native n = RunNative(vm, BuiltinFilterKind::Itanium, in, 0, 0, 0x20);
  ASSERT_EQ(n.out.size(), in.size());
  EXPECT_EQ(GetBundleBits(n.out.data(), 100, 20), 0x12343u);
  EXPECT_EQ(GetBundleBits(n.out.data() + 16, 100, 20), (1u - 3u) & 0xFFFFF);
  EXPECT_EQ(GetBundleBits(n.out.data() + 16, 124, 4), 5u);
  EXPECT_EQ(Bytes(n.out.begin() + 32, n.out.end()), Bytes(in.begin() + 32, in.end()));
}

TEST(UnpackStandardFilters, DeltaUnescapeRgb) {
  FilterVm vm;
  // Delta, 2 channels: channel 0 takes input bytes 0, 1 to output 0, 2.
  Native n = RunNative(vm, BuiltinFilterKind::Delta, {0x01, 0x01, 0x02, 0x02}, 2);
  EXPECT_EQ(n.pos, 4u);
  EXPECT_EQ(n.out, Bytes({0xFF, 0xFE, 0xFE, 0xFC}));

  n = RunNative(vm, BuiltinFilterKind::Unescape, {0x41, 0x02, 0x61, 0x02, 0x02});
  EXPECT_EQ(n.pos, 5u);
  EXPECT_EQ(n.out, Bytes({0x41, 0x41, 0x02}));
  // A lone 02 at the end escapes the byte after the input: the first output byte.
  n = RunNative(vm, BuiltinFilterKind::Unescape, {0x41, 0x02});
  EXPECT_EQ(n.out, Bytes({0x41, 0x21}));

  // Rgb: 2 lines of 2 pixels (width 6, R0 = 9). Channel 0 input F0 FC 0A 01
  // gives 16, 20, 10 (no line above), then at i = 9 prev 10, up 20, upper-left
  // 16: p = 14 is nearest to the upper-left, 16 - 1 = 15. Channel 1 (FF 0 0 0)
  // is 1 throughout, channel 2 is 0; from pixel posR = 3 on, R and B get G added.
  n = RunNative(vm, BuiltinFilterKind::Rgb, {0xF0, 0xFC, 0x0A, 0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0}, 9, 3);
  EXPECT_EQ(n.pos, 12u);
  EXPECT_EQ(n.out, Bytes({16, 1, 0, 21, 1, 1, 11, 1, 1, 16, 1, 1}));
}

TEST(UnpackStandardFilters, AudioStartsAsPlainDifferences) {
  // The weights stay 0 for the first 33 bytes of a channel: each output byte
  // is the previous output byte minus the input byte.
  const uint32_t channels = 3, perChannel = 33;
  const Bytes in = unpack_test::RandomBytes(channels * perChannel, 7);
  FilterVm vm;
  const Native n = RunNative(vm, BuiltinFilterKind::Audio, in, channels);
  ASSERT_EQ(n.out.size(), in.size());
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (uint32_t k = 0; k < perChannel; ++k) {
      prev = static_cast<uint8_t>(prev - in[ch * perChannel + k]);
      ASSERT_EQ(n.out[ch + channels * k], prev) << ch << " " << k;
    }
  }
}

TEST(UnpackStandardFilters, SizeBounds) {
  struct Row {
    BuiltinFilterKind kind;
    uint32_t size;
    bool works;
    uint32_t wantPos;  // result position afterwards
  };
  const Row rows[] = {
      {BuiltinFilterKind::E8, 0x3C000, false, 0},         {BuiltinFilterKind::E8, 0x3BFFF, true, 0},
      {BuiltinFilterKind::E8E9, 0x3C000, false, 0},       {BuiltinFilterKind::Itanium, 0x3C000, false, 0},
      {BuiltinFilterKind::Delta, 0x1E000, false, 0x1E000}, {BuiltinFilterKind::Delta, 0x1DFFF, true, 0x1DFFF},
      {BuiltinFilterKind::Rgb, 0x1E000, false, 0x1E000},   {BuiltinFilterKind::Audio, 0x1E000, false, 0x1E000},
      {BuiltinFilterKind::Unescape, 0x1E000, false, 0},   {BuiltinFilterKind::Unescape, 0x1DFFF, true, 0x1DFFF},
  };
  FilterVm vm;
  vm.EnsureMemory();
  uint8_t* m = vm.Memory();
  for (const Row& row : rows) {
    Bytes block(row.size, 0x5A);
    // An address 0x1000 for the E8 filters; no escape for Unescape.
    const uint8_t head[5] = {0xE8, 0x00, 0x10, 0x00, 0x00};
    std::memcpy(block.data(), head, 5);
    std::memset(m, 0xC3, kVmGlobalAddress);  // what an earlier run left
    VmProgram p;
    MakeBuiltinProgram(p, row.kind);
    uint32_t regs[7];
    DefaultStartRegisters(row.size, 0, regs);
    regs[0] = 3;  // channels, or the width of Rgb
    const FilterResult r = RunFilterOnBlock(vm, p, block.data(), row.size, regs, 0);
    EXPECT_EQ(LoadLe32(m + kVmGlobalAddress + kGlobalBlockPos), row.wantPos) << static_cast<int>(row.kind);
    Bytes area(m, m + kVmGlobalAddress);
    Bytes untouched = block;
    untouched.resize(kVmGlobalAddress, 0xC3);
    EXPECT_EQ(area == untouched, !row.works) << static_cast<int>(row.kind) << " size " << row.size;
    EXPECT_EQ(r.data, m + (row.wantPos + row.size < kVmMemorySize ? row.wantPos : 0));
  }
}

// A negative width makes the Rgb prediction read after the current byte,
// as far as the width says: the reads wrap inside the VM memory (as the
// masked reads of the program do), and only the output area is written.
TEST(UnpackStandardFilters, RgbNegativeWidthStaysInMemory) {
  FilterVm vm;
  vm.EnsureMemory();
  uint8_t* m = vm.Memory();
  for (uint32_t r0 : {0u, 1u, 0x80010003u, 0xFFFFFFF0u}) {
    std::memset(m, 0x33, kVmMemorySize);
    const Bytes block = unpack_test::RandomBytes(0x1000, r0);
    const Native n = RunNative(vm, BuiltinFilterKind::Rgb, block, r0, 0);
    EXPECT_EQ(n.pos, 0x1000u);
    EXPECT_EQ(n.out.size(), 0x1000u);
    for (uint32_t i = 0x2000; i < kVmGlobalAddress; ++i) ASSERT_EQ(m[i], 0x33) << r0 << " at " << i;
  }
}

// CRC-32 table, built here rather than taken from the code under test.
struct CrcTable {
  uint32_t t[256];
  uint8_t topToIndex[256];
  CrcTable() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[b] = c;
      topToIndex[c >> 24] = static_cast<uint8_t>(b);
    }
  }
};

// Code of `size` bytes whose CRC-32 is `crc`: random bytes with the last
// four chosen by running the CRC backwards from the wanted value, and bytes
// 0 and size - 5 varied until the check byte (byte 0 = XOR of the others)
// holds or, when `validCheck` is false, does not.
Bytes ForgeCode(uint32_t size, uint32_t crc, bool validCheck) {
  static const CrcTable table;
  const uint32_t* t = table.t;
  Bytes code = unpack_test::RandomBytes(size, size);
  for (uint32_t v = 0; v < 65536; ++v) {
    code[0] = static_cast<uint8_t>(v);
    code[size - 5] = static_cast<uint8_t>(v >> 8);
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < size - 4; ++i) c = (c >> 8) ^ t[(c ^ code[i]) & 0xFF];
    uint8_t index[4];
    uint32_t want = ~crc;
    for (int k = 3; k >= 0; --k) {
      index[k] = table.topToIndex[want >> 24];
      want = (want ^ t[index[k]]) << 8;
    }
    for (int k = 0; k < 4; ++k) {
      code[size - 4 + k] = static_cast<uint8_t>((c ^ index[k]) & 0xFF);
      c = (c >> 8) ^ t[index[k]];
    }
    uint8_t x = 0;
    for (uint8_t b : code) x ^= b;
    if ((x == 0) == validCheck) return code;
  }
  ADD_FAILURE() << "no code found";
  return code;
}

TEST(UnpackStandardFilters, RecognitionByLengthAndCrc) {
  struct Row {
    uint32_t size, crc;
    BuiltinFilterKind kind;
  };
  const Row rows[] = {
      {53, 0xAD576887, BuiltinFilterKind::E8},      {57, 0x3CD7E57E, BuiltinFilterKind::E8E9},
      {120, 0x3769893F, BuiltinFilterKind::Itanium}, {29, 0x0E06077D, BuiltinFilterKind::Delta},
      {149, 0x1C2C5DC8, BuiltinFilterKind::Rgb},    {216, 0xBC85E701, BuiltinFilterKind::Audio},
      {40, 0x46B9C560, BuiltinFilterKind::Unescape}, {53, 0xAD576888, BuiltinFilterKind::None},
      {54, 0xAD576887, BuiltinFilterKind::None},
  };
  FilterVm vm;
  for (const Row& row : rows) {
    const Bytes code = ForgeCode(row.size, row.crc, true);
    ASSERT_EQ(~codec::Crc32(0xFFFFFFFFu, code.data(), code.size()), row.crc);
    EXPECT_EQ(MatchBuiltinFilter(code.data(), row.size), row.kind) << row.size;
    VmProgram p;
    Decode(vm, code, p);
    const bool native = p.ownCode[0].opcode == VmStdFilter;
    EXPECT_EQ(native, row.kind != BuiltinFilterKind::None) << row.size;
    if (native) {
      EXPECT_EQ(p.instructionCount, 2u);
      EXPECT_EQ(p.ownCode[0].op1.value, static_cast<uint32_t>(row.kind));
    }
    // The test switch: the same code is interpreted.
    vm.SetRecognition(false);
    VmProgram q;
    Decode(vm, code, q);
    EXPECT_NE(q.ownCode[0].opcode, VmStdFilter);
    vm.SetRecognition(true);
  }
  // The check byte comes first: a matching CRC with a bad check byte is a lone ret.
  const Bytes bad = ForgeCode(53, 0xAD576887, false);
  EXPECT_EQ(MatchBuiltinFilter(bad.data(), 53), BuiltinFilterKind::E8);
  VmProgram p;
  Decode(vm, bad, p);
  ASSERT_EQ(p.instructionCount, 1u);
  EXPECT_EQ(p.ownCode[0].opcode, VmRet);

  // A recognised program runs the native filter on the block.
  VmProgram e8;
  Decode(vm, ForgeCode(53, 0xAD576887, true), e8);
  uint32_t regs[7];
  DefaultStartRegisters(5, 0, regs);
  const uint8_t block[5] = {0xE8, 0x00, 0x10, 0x00, 0x00};
  const FilterResult r = RunFilterOnBlock(vm, e8, block, 5, regs, 0);
  ASSERT_EQ(r.size, 5u);
  EXPECT_EQ(Bytes(r.data, r.data + 5), Bytes({0xE8, 0xFF, 0x0F, 0x00, 0x00}));
}

}  // namespace
