// The filter VM's instruction set, shared by the interpreter
// (unpack/filter_vm.h) and the assembler that writes programs for it
// (pack/vm_assembler.h): the machine model, the code format, the opcodes and
// the number format.
//
// Machine model:
// - 256 KiB of memory (kVmMemorySize) plus 4 spare bytes so that a 32-bit
//   access at the highest address stays inside the allocation. Every data
//   address is masked with kVmMemoryMask, so no program reaches outside it.
//   Allocated on first use and cleared then; never cleared again (programs
//   see what earlier runs left outside the areas that are loaded).
// - Registers R0..R7, 32-bit; R7 is the stack pointer and starts at
//   kVmMemorySize. Byte-mode instructions read and write the low byte only.
// - Flags: FlagCarry, FlagZero, FlagSign (other bits as popf loaded them).
// - Memory layout: the block to filter at 0; the global area at
//   kVmGlobalAddress (the fixed 64 bytes below, then the program's global
//   data, then its static data; 8 KiB in all); the stack below kVmMemorySize.
//
// Code format (bits, most significant first, read with a BitReader):
//   byte 0          check byte: XOR of all the other code bytes; a mismatch
//                   leaves the program as a lone `ret`
//   1 bit           static data follows
//   [number n-1, n bytes of 8 bits]   static data (copied after the globals)
//   instructions    until the byte position reaches the code size:
//     opcode        0..7: 4 bits (0ooo); 8..39: 6 bits (opcode + 24)
//     [1 bit]       byte mode, for the opcodes that have it (kOpcodeInfo)
//     operands      0, 1 or 2 of:
//       1rrr                       register Rr
//       00 <number>                immediate (byte mode: 00 + 8 bits)
//       01 0rrr                    memory [Rr]
//       01 10rrr <number>          memory [Rr + number]
//       01 11 <number>             memory [number]
//   A `ret` is appended after the last instruction.
// Numbers (unpack::ReadNumber, PutNumber): 00 + 4 bits (0..15); 01 + 8 bits whose top 4 are not
// all zero (16..255); 01 0000 + 8 bits (0xFFFFFF00 + value); 10 + 16 bits;
// 11 + 32 bits (high half first).
// Jump targets: a single immediate operand of a jump or call is converted
// when decoded: values of 256 and up are the absolute instruction index
// value - 256; smaller values are offsets from the instruction's own index:
// 0..7 -> 0..7, 8..15 -> -8..-1, 16..135 -> 8..127, 136..255 -> -128..-9.
#pragma once

#include <cstdint>

namespace codec {

class BitWriter;

constexpr uint32_t kVmMemorySize = 0x40000;
constexpr uint32_t kVmMemoryMask = kVmMemorySize - 1;
constexpr uint32_t kVmSpareBytes = 4;
constexpr uint32_t kVmGlobalAddress = 0x3C000;
constexpr uint32_t kVmGlobalAreaSize = 0x2000;
// The fixed fields at the start of the global area (offsets from
// kVmGlobalAddress; 32-bit little-endian values).
constexpr uint32_t kVmFixedGlobals = 64;
constexpr uint32_t kGlobalRegisters = 0x00;    // R0..R6 as the run starts
constexpr uint32_t kGlobalBlockLength = 0x1C;  // in: block length; out: result size
constexpr uint32_t kGlobalBlockPos = 0x20;     // in: 0; out: result position
constexpr uint32_t kGlobalWrittenLow = 0x24;   // bytes of the file written before the block
constexpr uint32_t kGlobalWrittenHigh = 0x28;
constexpr uint32_t kGlobalUseCount = 0x2C;     // uses of the filter before this one
constexpr uint32_t kGlobalKeptSize = 0x30;     // out: data bytes to keep after the fixed 64
constexpr uint32_t kVmMaxKeptData = 8128;      // kVmGlobalAreaSize - kVmFixedGlobals
static_assert(kVmFixedGlobals + kVmMaxKeptData == kVmGlobalAreaSize, "kept data fills the global area");
// Taken jumps, calls and returns one run may make.
constexpr int32_t kVmStepLimit = 25000000;

constexpr uint32_t FlagCarry = 0x1;
constexpr uint32_t FlagZero = 0x2;
constexpr uint32_t FlagSign = 0x80000000u;

// Opcodes with their operands (a = op1's value, b = op2's; "byte" marks the
// opcodes that have a byte-mode bit). ZS: FlagZero if the result is 0, else
// FlagSign from its bit 31.
enum VmOpcode : int32_t {
  VmMov = 0,      // 2 byte: op1 = b
  VmCmp = 1,      // 2 byte: r = a - b; flags Z, or C (r > a) | sign
  VmAdd = 2,      // 2 byte: op1 = a + b; C (r < a) | Z or S (bit 7 in byte mode)
  VmSub = 3,      // 2 byte: op1 = a - b; flags as cmp
  VmJz = 4,       // 1: jump if Z
  VmJnz = 5,      // 1: jump unless Z
  VmInc = 6,      // 1 byte: op1 = a + 1; ZS
  VmDec = 7,      // 1 byte: op1 = a - 1; ZS on the 32-bit result
  VmJmp = 8,      // 1: jump
  VmXor = 9,      // 2 byte: op1 = a ^ b; ZS
  VmAnd = 10,     // 2 byte: op1 = a & b; ZS
  VmOr = 11,      // 2 byte: op1 = a | b; ZS
  VmTest = 12,    // 2 byte: a & b, not stored; ZS
  VmJs = 13,      // 1: jump if S
  VmJns = 14,     // 1: jump unless S
  VmJb = 15,      // 1: jump if C
  VmJbe = 16,     // 1: jump if C or Z
  VmJa = 17,      // 1: jump unless C or Z
  VmJae = 18,     // 1: jump unless C
  VmPush = 19,    // 1: R7 -= 4; [R7] = a (read after the decrease)
  VmPop = 20,     // 1: op1 = [R7]; R7 += 4
  VmCall = 21,    // 1: R7 -= 4; [R7] = next index; jump to a
  VmRet = 22,     // 0: stop if R7 >= kVmMemorySize; else jump to [R7], R7 += 4
  VmNot = 23,     // 1 byte: op1 = ~a
  VmShl = 24,     // 2 byte: op1 = a << (b & 31); ZS | C from a << ((b - 1) & 31) bit 31
  VmShr = 25,     // 2 byte: op1 = a >> (b & 31); ZS | C from a >> ((b - 1) & 31) bit 0
  VmSar = 26,     // 2 byte: arithmetic shift of the 32-bit a; flags as shr
  VmNeg = 27,     // 1 byte: op1 = -a; Z, or C | sign
  VmPusha = 28,   // 0: R0..R7 to R7-4 .. R7-32; R7 -= 32
  VmPopa = 29,    // 0: R7, R6 .. R0 from R7, R7+4 .. R7+28
  VmPushf = 30,   // 0: R7 -= 4; [R7] = flags
  VmPopf = 31,    // 0: flags = [R7]; R7 += 4
  VmMovzx = 32,   // 2: op1 = byte of op2, zero-extended
  VmMovsx = 33,   // 2: op1 = byte of op2, sign-extended
  VmXchg = 34,    // 2 byte: swap op1 and op2
  VmMul = 35,     // 2 byte: op1 = a * b (low 32 bits)
  VmDiv = 36,     // 2 byte: op1 = a / b unless b = 0
  VmAdc = 37,     // 2 byte: op1 = a + b + C; C (r < a, or r = a with C in) | ZS
  VmSbb = 38,     // 2 byte: op1 = a - b - C; C (r > a, or r = a with C in) | ZS
  VmNop = 39,     // 0
  VmStdFilter = 40,  // internal: op1's value is the BuiltinFilterKind to run natively
};
constexpr int32_t kVmCodedOpcodes = 40;  // 0..39 can appear in code

struct VmOpcodeInfo {
  uint8_t operands;     // 0..2
  bool hasByteMode;     // a byte-mode bit follows the opcode
  bool relativeTarget;  // a single immediate operand is a jump target
};
extern const VmOpcodeInfo kOpcodeInfo[kVmCodedOpcodes];

// Writes a number in its shortest form (formats above).
void PutNumber(BitWriter& writer, uint32_t value);

}  // namespace codec
