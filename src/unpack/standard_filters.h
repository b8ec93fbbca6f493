// The seven standard filters: programs so common that DecodeProgram does not
// interpret them. Their code is recognised by its length and CRC-32 (check
// byte included) and replaced by the single instruction VmStdFilter, which
// runs the native version here on the VM memory and registers, with the same
// result as the program would give:
//   in   the block at memory 0, R0..R6 the filter's start registers (R4 the
//        block size), the global fields at kVmGlobalAddress as loaded
//        (result size = block length, result position = 0)
//   out  the result block named by the fields kGlobalBlockLength (size) and
//        kGlobalBlockPos (position); in-place filters leave them alone, the
//        others write their output right after the input (memory[size..2 size)).
// Sizes and register values are compared as signed 32-bit numbers. Each
// filter first checks the size against its bound (0x3C000 in place, 0x1E000
// with an output area) and does nothing more when it is out of range.
#pragma once

#include <cstdint>

namespace unpack {

class FilterVm;
struct VmProgram;

enum class BuiltinFilterKind : uint32_t {
  None = 0,
  E8 = 1,        // x86 call targets (0xE8) from absolute back to relative; R6 = file offset
  E8E9 = 2,      // the same after 0xE8 and 0xE9 (jmp)
  Itanium = 3,   // branch targets in 16-byte bundles; R6 = file offset
  Rgb = 4,       // 24-bit image lines; R0 = line width + 3, R1 = first pixel of the R/B += G pass
  Audio = 5,     // adaptive linear prediction per channel; R0 = channels
  Delta = 6,     // per-channel byte differences; R0 = channels
  Unescape = 7,  // 0x02 escapes: 02 02 -> 02, 02 x -> x - 32
};
constexpr uint32_t kBuiltinFilterKinds = 8;

// The kind whose code has this length and CRC-32, or None.
[[nodiscard]] BuiltinFilterKind MatchBuiltinFilter(const uint8_t* code, uint32_t size);

// Makes `program` the native filter alone (VmStdFilter, ret), as DecodeProgram
// does for recognised code. For tests and the encoder's checks.
void MakeBuiltinProgram(VmProgram& program, BuiltinFilterKind kind);

// Runs the filter on vm's memory and registers; an unknown kind does nothing.
// The VM memory must exist.
void RunBuiltinFilter(FilterVm& vm, uint32_t kind);

}  // namespace unpack
