/*
 * Decodes filter programs from their bit-packed code into VmInstruction lists and interprets them
 * over one shared VM memory. DecodeProgram copies the code into codeReader_'s buffer and checks
 * the XOR byte. It then either replaces a recognized standard filter with one VmStdFilter
 * instruction, or reads static data and instructions with ReadNumber, ReadOperand and JumpTarget.
 * RunProgram calls EnsureMemory, loads the registers and global area, runs Interpret under a step
 * budget shared across a file, and reads the result block and kept data back from the globals.
 * Operands are resolved to Ref views each time an instruction runs, so the decoded list holds no
 * pointers.
 */
#include "unpack/filter_vm.h"

#include <cassert>

#include "codec/byte_order.h"
#include "unpack/standard_filters.h"
#include "util/limits.h"
#include "util/memory.h"

namespace unpack {

using namespace codec;  // the instruction set

namespace {

// How far decoding may read past the last code byte: one instruction started
// just before the end (6 + 1 bits and two operands of at most 7 + 34 bits, 12
// bytes) plus one 8-byte window load. Those bytes are cleared before each
// decode so that they read as zeros rather than an earlier program's code.
constexpr uint32_t kCodeTail = 32;
static_assert(12 + 8 <= kCodeTail && kCodeTail <= BitReader::kSpareBytes, "the code tail fits the spare bytes");


// A resolved operand: a 32-bit word (register, or the operand's own value
// field) or a memory address (little-endian, 4 readable bytes guaranteed by
// the spare bytes). In byte mode only the low byte is read and written.
struct Ref {
  // Set for a register or the operand's own value field; null for a memory operand, which uses
  // bytes instead.
  uint32_t* word;
  uint8_t* bytes;

  uint32_t Get32() const { return word != nullptr ? *word : LoadLe32(bytes); }
  uint32_t Get8() const { return word != nullptr ? (*word & 0xFF) : bytes[0]; }
  uint32_t Get(bool byteMode) const { return byteMode ? Get8() : Get32(); }
  void Set32(uint32_t v) const {
    if (word != nullptr)
      *word = v;
    else
      StoreLe32(bytes, v);
  }
  // On a word, Set8 keeps bits 8..31, so a byte-mode write to a register changes only its low
  // byte: 0x12345678 written with 0xAB becomes 0x123456AB.
  void Set8(uint32_t v) const {
    if (word != nullptr)
      *word = (*word & ~0xFFu) | (v & 0xFF);
    else
      bytes[0] = static_cast<uint8_t>(v);
  }
  void Set(bool byteMode, uint32_t v) const {
    if (byteMode)
      Set8(v);
    else
      Set32(v);
  }
};

// Flags of a logic or counting result: FlagZero alone when r is 0, else only r's FlagSign bit;
// carry is always cleared.
ZOV_ALWAYS_INLINE uint32_t ZeroOrSign(uint32_t r) { return r == 0 ? FlagZero : (r & FlagSign); }

// Prefixes, from the top of the peek: 1 then a 3-bit register; 00 then an immediate (8 raw bits in
// byte mode, else a ReadNumber); 010 then a register with no displacement; 0110 then a register
// and a ReadNumber displacement; 0111 then a ReadNumber absolute address.
void ReadOperand(BitReader& in, VmOperand& op, bool byteMode) {
  const uint32_t v = in.Peek16();
  if (v & 0x8000) {
    op.kind = OperandRegister;
    op.value = (v >> 12) & 7;
    in.Skip(4);
  } else if ((v & 0xC000) == 0) {
    op.kind = OperandImmediate;
    if (byteMode) {
      op.value = (v >> 6) & 0xFF;
      in.Skip(10);
    } else {
      // Only the two prefix bits are consumed; ReadNumber peeks again from the new position.
      in.Skip(2);
      op.value = ReadNumber(in);
    }
  } else {
    op.kind = OperandMemory;
    if ((v & 0x2000) == 0) {
      op.value = (v >> 10) & 7;
      op.base = 0;
      in.Skip(6);
    } else if ((v & 0x1000) == 0) {
      op.value = (v >> 9) & 7;
      in.Skip(7);
      op.base = ReadNumber(in);
    } else {
      op.absolute = true;
      op.value = 0;
      in.Skip(4);
      op.base = ReadNumber(in);
    }
  }
}

// A coded jump target to an instruction index: 256 and up absolute, smaller
// values relative to the jump's own index.
uint32_t JumpTarget(uint32_t value, uint32_t index) {
  // Example: value 300 targets instruction 44; value 5 is index + 5, 10 is index - 6, 20 is index
  // + 12 and 140 is index - 124.
  if (value >= 256) return value - 256;
  int32_t offset = static_cast<int32_t>(value);
  if (value >= 136)
    offset -= 264;
  else if (value >= 16)
    offset -= 8;
  else if (value >= 8)
    offset -= 16;
  // A negative offset wraps through unsigned addition, so a target before the list start becomes a
  // large index, and Interpret ends the run when that jump is taken.
  return index + static_cast<uint32_t>(offset);
}

}  // namespace

// The top two bits choose the format: 00 + 4 bits, 01 + 8 bits, 10 + 16 bits, 11 + 32 bits. In the
// 01 form, a zero high nibble means 01 0000 + 8 bits, which gives the byte with all upper bits
// set. Example: a peek of 0x1400 gives 5 and consumes 6 bits; 0x4028 gives 0xFFFFFF0A and consumes
// 14.
uint32_t ReadNumber(BitReader& in) {
  const uint32_t v = in.Peek16();
  switch (v >> 14) {
    case 0:
      in.Skip(6);
      return (v >> 10) & 0xF;
    case 1:
      if ((v & 0x3C00) == 0) {
        in.Skip(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      in.Skip(10);
      return (v >> 6) & 0xFF;
    case 2: {
      in.Skip(2);
      const uint32_t n = in.Peek16();
      in.Skip(16);
      return n;
    }
    default: {
      in.Skip(2);
      // One Peek16 holds only 16 bits, so the 32-bit form takes two peeks, high half first.
      const uint32_t high = in.Peek16();
      in.Skip(16);
      const uint32_t low = in.Peek16();
      in.Skip(16);
      return (high << 16) | low;
    }
  }
}

FilterVm::~FilterVm() { util::FreeBytes(memory_); }

void FilterVm::EnsureMemory() {
  // Allocated on first need and kept until destruction, so memory contents carry over from one run
  // to the next.
  if (memory_ != nullptr) return;
  memory_ = static_cast<uint8_t*>(util::AllocateBytes(kVmMemorySize + kVmSpareBytes));
  if (memory_ == nullptr) util::OutOfMemory();
  // Cleared once, so that a result made of bytes no run has written (a
  // refused block, unused channels) is zeros rather than heap contents.
  util::FillBytes(memory_, 0, kVmMemorySize + kVmSpareBytes);
}

void FilterVm::CopyToVm(uint32_t pos, const uint8_t* source, uint32_t size) {
  // n clips the move at the memory's end: pos = kVmMemorySize - 10 with size 100 moves 10 bytes.
  if (pos >= kVmMemorySize || source == memory_ + pos) return;
  const uint32_t n = size < kVmMemorySize - pos ? size : kVmMemorySize - pos;
  if (n > 0) util::MoveBytes(memory_ + pos, source, n);
}

void FilterVm::DecodeProgram(const uint8_t* code, uint32_t size, VmProgram& program) {
  // Everything the program held is cleared first, so a failed check leaves only the closing ret.
  program.ownCode.Reset();
  program.constBytes.Reset();
  program.borrowedCode = nullptr;
  program.instructionCount = 0;
  if (size > kVmMaxCodeSize) size = kVmMaxCodeSize;

  BitReader& in = codeReader_;
  in.ResetReader();
  uint8_t* buffer = in.Buffer();
  if (size > 0) util::CopyBytes(buffer, code, size);
  util::FillBytes(buffer + size, 0, kCodeTail);

  uint8_t check = 0;
  // The first code byte must equal the XOR of all the others: code {0x03, 0x01, 0x02} passes,
  // since 0x01 ^ 0x02 is 0x03.
  for (uint32_t i = 1; i < size; ++i) check ^= code[i];
  // Size 0 has no check byte: a lone ret, as for a mismatch.
  if (size > 0 && check == code[0]) {
    in.Skip(8);
    if (recognition_) {
      const BuiltinFilterKind kind = MatchBuiltinFilter(code, size);
      if (kind != BuiltinFilterKind::None) {
        VmInstruction std;
        std.opcode = VmStdFilter;
        std.op1.value = static_cast<uint32_t>(kind);
        program.ownCode.Add(std);
        // BytePos is already 1 here, so with size 0 both the static-data loop and the instruction
        // loop stop at once; the list becomes VmStdFilter plus the closing ret.
        size = 0;  // nothing more is decoded
      }
    }
    // A set bit announces static data: a ReadNumber count, then that many bytes, cut short at the
    // code's end.
    if (in.ReadBits(1) != 0) {
      // n wraps to 0 for the largest number: no static data then.
      const uint32_t n = ReadNumber(in) + 1;
      for (uint32_t i = 0; i < n && static_cast<uint32_t>(in.BytePos()) < size; ++i)
        program.constBytes.Add(static_cast<uint8_t>(in.ReadBits(8)));
    }
    while (static_cast<uint32_t>(in.BytePos()) < size) {
      VmInstruction instr;
      const uint32_t v = in.Peek16();
      // Opcode: 0 then 3 bits gives 0..7; 1 then 5 bits gives a 6-bit value of 32..63, less 24,
      // for opcodes 8..39.
      if ((v & 0x8000) == 0) {
        instr.opcode = static_cast<int32_t>(v >> 12);
        in.Skip(4);
      } else {
        instr.opcode = static_cast<int32_t>(v >> 10) - 24;
        in.Skip(6);
      }
      const VmOpcodeInfo& info = kOpcodeInfo[instr.opcode];
      instr.byteMode = info.hasByteMode && in.ReadBits(1) != 0;
      if (info.operands >= 1) ReadOperand(in, instr.op1, instr.byteMode);
      if (info.operands == 2) ReadOperand(in, instr.op2, instr.byteMode);
      // For a one-operand instruction whose info has relativeTarget, an immediate target becomes
      // an absolute index now, taken from the index this instruction is about to get in ownCode.
      if (info.operands == 1 && info.relativeTarget && instr.op1.kind == OperandImmediate)
        instr.op1.value = JumpTarget(instr.op1.value, static_cast<uint32_t>(program.ownCode.Count()));
      program.ownCode.Add(instr);
    }
  }
  // Every decoded list ends in this ret, as Interpret requires, including after a check mismatch
  // or empty code.
  program.ownCode.Add(VmInstruction{});  // the closing ret
  program.instructionCount = static_cast<uint32_t>(program.ownCode.Count());
}

void FilterVm::RunProgram(VmProgram& program) {
  EnsureMemory();
  // Registers 0..6 come from the program; register 7 is the stack pointer, set to the memory's end
  // below.
  for (uint32_t i = 0; i < 7; ++i) registers[i] = program.startRegisters[i];
  uint8_t* const globals = memory_ + kVmGlobalAddress;
  size_t g = program.globalBytes.Count();
  if (g > kVmGlobalAreaSize) g = kVmGlobalAreaSize;
  // Global area layout: globalBytes first, then the static data right after them, both cut to fit
  // kVmGlobalAreaSize.
  if (g > 0) util::CopyBytes(globals, program.globalBytes.Data(), g);
  size_t s = program.constBytes.Count();
  if (s > kVmGlobalAreaSize - g) s = kVmGlobalAreaSize - g;
  if (s > 0) util::CopyBytes(globals + g, program.constBytes.Data(), s);
  registers[7] = kVmMemorySize;
  flags = 0;

  VmInstruction* list = program.Instructions();
  if (program.instructionCount > 0) {
    // Bit 0 marks an interpreted program, otherwise the bit of its native filter kind; masking the
    // kind to 0..31 keeps the shift defined.
    filtersRun |= list[0].opcode == codec::VmStdFilter ? 1u << (list[0].op1.value & 31) : 1u;
  }
  // The file's budget grows by kVmStepsPerWrittenByte for each written byte, less the steps
  // already used. The run gets the smaller of that budget and stepLimit_, never below 0: with 300
  // steps left it gets 300; with -5 left it gets 0, and its first taken jump or call ends it.
  const int64_t budget = codec::kVmStepLimit + util::kVmStepsPerWrittenByte * fileWritten_ - fileSteps_;
  runLimit_ = budget < stepLimit_ ? static_cast<int32_t>(budget > 0 ? budget : 0) : stepLimit_;
  if (program.instructionCount > 0 && !Interpret(list, program.instructionCount)) {
    // Out of steps: the program does nothing from now on.
    list[0] = VmInstruction{};
  }
  // Steps used are added to the file total, including any that straight-line code ran past the
  // limit; runLimit_ then returns to the one-run limit.
  fileSteps_ += runLimit_ - runLeft_;
  runLimit_ = stepLimit_;

  // The program reports its result block in the globals. Both fields are masked, and a block
  // reaching the memory's end becomes an empty block at 0.
  uint32_t pos = LoadLe32(globals + kGlobalBlockPos) & kVmMemoryMask;
  uint32_t size = LoadLe32(globals + kGlobalBlockLength) & kVmMemoryMask;
  if (pos + size >= kVmMemorySize) pos = size = 0;
  program.resultData = memory_ + pos;
  program.resultSize = size;

  program.globalBytes.Reset();
  // The fixed globals plus up to kVmMaxKeptData kept bytes go into globalBytes, which the next
  // RunProgram copies back in first; a kept size of 0 leaves globalBytes empty.
  uint32_t kept = LoadLe32(globals + kGlobalKeptSize);
  if (kept > kVmMaxKeptData) kept = kVmMaxKeptData;
  if (kept > 0) program.globalBytes.Append(globals, kVmFixedGlobals + kept);
}

bool FilterVm::Interpret(VmInstruction* list, uint32_t count) {
  assert(count == 0 || list[count - 1].opcode == VmRet);
  uint8_t* const mem = memory_;
  uint32_t* const R = registers;
  int32_t limit = runLimit_;
  uint32_t ip = 0;
  // Every exit goes through stop, which stores what is left of the limit in runLeft_ for
  // RunProgram's step accounting.
  auto stop = [this, &limit](bool done) {
    runLeft_ = limit;
    return done;
  };
  // Resolved afresh on each execution, so a register or memory operand sees the current registers,
  // and an immediate or absent operand points at its own value field.
  auto resolve = [R, mem](VmOperand& op) -> Ref {
    switch (op.kind) {
      case OperandRegister:
        return Ref{&R[op.value & 7], nullptr};
      case OperandMemory: {
        const uint32_t address = op.absolute ? op.base : R[op.value & 7] + op.base;
        return Ref{nullptr, mem + (address & kVmMemoryMask)};
      }
      default:
        return Ref{&op.value, nullptr};
    }
  };
  // The stack is at R7 masked into memory, so any stack pointer value still addresses VM memory.
  auto stack = [R, mem]() { return mem + (R[7] & kVmMemoryMask); };

  for (;;) {
    // Only a jump can leave the list; the closing ret stops or jumps.
    if (ip >= count) return stop(true);
    VmInstruction& in = list[ip];
    const Ref a = resolve(in.op1);
    const Ref b = resolve(in.op2);
    const bool bm = in.byteMode;
    uint32_t target = 0;
    bool jump = false;
    switch (in.opcode) {
      case VmMov:
        a.Set(bm, b.Get(bm));
        break;
      case VmCmp:
      case VmSub: {
        const uint32_t x = a.Get(bm);
        const uint32_t r = x - b.Get(bm);
        // Carry is the borrow: x = 3, y = 5 gives r = 0xFFFFFFFE, which is above x, so carry and
        // sign are set.
        flags = r == 0 ? FlagZero : ((r > x ? FlagCarry : 0) | (r & FlagSign));
        if (in.opcode == VmSub) a.Set(bm, r);
        break;
      }
      case VmAdd: {
        const uint32_t x = a.Get(bm);
        uint32_t r = x + b.Get(bm);
        // In byte mode the sum is cut to 8 bits before the checks: 0xF0 + 0x20 gives 0x10, below
        // 0xF0, so carry is set.
        if (bm) r &= 0xFF;
        const uint32_t sign = bm ? 0x80u : 0x80000000u;
        flags = (r < x ? FlagCarry : 0) | (r == 0 ? FlagZero : ((r & sign) != 0 ? FlagSign : 0));
        a.Set(bm, r);
        break;
      }
      case VmInc: {
        uint32_t r = a.Get(bm) + 1;
        if (bm) r &= 0xFF;
        a.Set(bm, r);
        flags = ZeroOrSign(r);
        break;
      }
      case VmDec: {
        const uint32_t r = a.Get(bm) - 1;
        a.Set(bm, r);
        flags = ZeroOrSign(r);
        break;
      }
      case VmXor:
      case VmAnd:
      case VmOr:
      case VmTest: {
        const uint32_t x = a.Get(bm);
        const uint32_t y = b.Get(bm);
        const uint32_t r = in.opcode == VmXor ? x ^ y : in.opcode == VmOr ? x | y : x & y;
        if (in.opcode != VmTest) a.Set(bm, r);
        flags = ZeroOrSign(r);
        break;
      }
      case VmJz:
        jump = (flags & FlagZero) != 0;
        break;
      case VmJnz:
        jump = (flags & FlagZero) == 0;
        break;
      case VmJmp:
        jump = true;
        break;
      case VmJs:
        jump = (flags & FlagSign) != 0;
        break;
      case VmJns:
        jump = (flags & FlagSign) == 0;
        break;
      case VmJb:
        jump = (flags & FlagCarry) != 0;
        break;
      case VmJbe:
        jump = (flags & (FlagCarry | FlagZero)) != 0;
        break;
      case VmJa:
        jump = (flags & (FlagCarry | FlagZero)) == 0;
        break;
      case VmJae:
        jump = (flags & FlagCarry) == 0;
        break;
      case VmPush:
        R[7] -= 4;
        StoreLe32(stack(), a.Get32());
        break;
      case VmPop:
        a.Set32(LoadLe32(stack()));
        R[7] += 4;
        break;
      case VmCall:
        R[7] -= 4;
        StoreLe32(stack(), ip + 1);
        jump = true;
        break;
      case VmRet:
        // R7 starts at kVmMemorySize, so a ret with nothing pushed ends the run as finished.
        if (R[7] >= kVmMemorySize) return stop(true);
        target = LoadLe32(stack());
        R[7] += 4;
        jump = true;
        break;
      case VmNot:
        a.Set(bm, ~a.Get(bm));
        break;
      case VmShl:
      case VmShr:
      case VmSar: {
        const uint32_t x = a.Get(bm);
        const uint32_t y = b.Get(bm);
        // n is the count mod 32 and before is one less, so carry is the last bit shifted out. Shl
        // of 0x40000000 by 2 takes bit 31 of x << 1, setting carry, and gives 0. Shr of 6 by 2
        // takes bit 0 of 3, setting carry, and gives 1.
        const uint32_t n = y & 31;
        const uint32_t before = (y - 1) & 31;
        uint32_t r;
        uint32_t carry;
        if (in.opcode == VmShl) {
          r = x << n;
          carry = (x << before) & 0x80000000u ? FlagCarry : 0;
        } else {
          r = in.opcode == VmShr ? x >> n : static_cast<uint32_t>(static_cast<int32_t>(x) >> n);
          carry = (x >> before) & 1 ? FlagCarry : 0;
        }
        a.Set(bm, r);
        flags = ZeroOrSign(r) | carry;
        break;
      }
      case VmNeg: {
        const uint32_t r = 0u - a.Get(bm);
        flags = r == 0 ? FlagZero : (FlagCarry | (r & FlagSign));
        a.Set(bm, r);
        break;
      }
      case VmPusha: {
        const uint32_t top = R[7];
        // R0 goes to top - 4 and so on down to R7 at top - 32, each address masked; R7 then points
        // at the saved R7.
        for (uint32_t i = 0; i < 8; ++i) StoreLe32(mem + ((top - 4 * (i + 1)) & kVmMemoryMask), R[i]);
        R[7] = top - 32;
        break;
      }
      case VmPopa: {
        const uint32_t from = R[7];
        // Reads upward in reverse order, so R7 comes back as the saved top, which also drops the
        // 32 bytes.
        for (uint32_t i = 0; i < 8; ++i) R[7 - i] = LoadLe32(mem + ((from + 4 * i) & kVmMemoryMask));
        break;
      }
      case VmPushf:
        R[7] -= 4;
        StoreLe32(stack(), flags);
        break;
      case VmPopf:
        flags = LoadLe32(stack());
        R[7] += 4;
        break;
      case VmMovzx:
        a.Set32(b.Get8());
        break;
      case VmMovsx:
        a.Set32(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b.Get8()))));
        break;
      case VmXchg: {
        const uint32_t x = a.Get(bm);
        a.Set(bm, b.Get(bm));
        b.Set(bm, x);
        break;
      }
      case VmMul:
        a.Set(bm, a.Get(bm) * b.Get(bm));
        break;
      case VmDiv: {
        const uint32_t y = b.Get(bm);
        // A zero divisor leaves the destination and the flags unchanged.
        if (y != 0) a.Set(bm, a.Get(bm) / y);
        break;
      }
      case VmAdc:
      case VmSbb: {
        const uint32_t carryIn = flags & FlagCarry;
        const uint32_t x = a.Get(bm);
        const uint32_t y = b.Get(bm);
        uint32_t r = in.opcode == VmAdc ? x + y + carryIn : x - y - carryIn;
        if (bm) r &= 0xFF;
        const bool carry = in.opcode == VmAdc ? r < x : r > x;
        flags = (carry || (r == x && carryIn != 0) ? FlagCarry : 0) | ZeroOrSign(r);
        a.Set(bm, r);
        break;
      }
      case VmStdFilter:
        // Runs the native filter whose kind was stored at decode time on this VM's memory and
        // registers.
        RunBuiltinFilter(*this, in.op1.value);
        break;
      default:  // nop
        break;
    }
    if (!jump) {
      ++ip;
      --limit;
      continue;
    }
    // Jumps, calls and popping rets share this tail: the target is the first operand's value, or
    // the popped index for ret.
    if (in.opcode != VmRet) target = a.Get32();
    // A target past the list ends the run as finished, not as out of steps.
    if (target >= count) return stop(true);
    // The limit is checked only here, so straight-line code runs on to the closing ret, and every
    // loop pass costs at least one checked step.
    if (--limit <= 0) return stop(false);
    ip = target;
  }
}

}  // namespace unpack
