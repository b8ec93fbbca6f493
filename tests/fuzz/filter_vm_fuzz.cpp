// Fuzz target: the filter VM on any program, and the native standard filters
// on any registers.
//
// Input: byte 0 selects the mode (bit 0: native filter; bit 1: recognition
// of standard code off); bytes 1-16 are R0, R1, R4 and R6 (little-endian);
// the rest is the code (VM mode) or the block (native mode, the filter kind
// from byte 0 bits 2-4). In VM mode the block is 256 bytes of a fixed
// pattern and the program runs three times (kept data, a program turned into
// `ret`). Checks: the result lies inside the VM memory, and no access goes
// outside it (the sanitizers watch the 256 KiB + 4 allocation).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "codec/byte_order.h"
#include "unpack/filter_vm.h"
#include "unpack/filters.h"
#include "unpack/standard_filters.h"

namespace {

using fuzz_support::Check;

void CheckResult(unpack::FilterVm& vm, const unpack::FilterResult& r) {
  Check(r.data >= vm.Memory());
  Check(r.data + r.size <= vm.Memory() + codec::kVmMemorySize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  static unpack::FilterVm vm;  // one VM, as in a decoder: memory carries over
  vm.EnsureMemory();
  vm.SetStepLimit(200000);
  const uint8_t mode = data[0];
  uint32_t regs[7];
  unpack::DefaultStartRegisters(0, 0, regs);
  regs[0] = codec::LoadLe32(data + 1);
  regs[1] = codec::LoadLe32(data + 5);
  regs[4] = codec::LoadLe32(data + 9);
  regs[6] = codec::LoadLe32(data + 13);
  const uint8_t* rest = data + 17;
  const uint32_t restSize = static_cast<uint32_t>(size - 17);

  if (mode & 1) {
    // Native filter on the given block and registers (R4 may disagree with
    // the block length, as a record can make it).
    unpack::VmProgram p;
    unpack::MakeBuiltinProgram(p, static_cast<unpack::BuiltinFilterKind>((mode >> 2) & 7));
    const unpack::FilterResult r = unpack::RunFilterOnBlock(vm, p, rest, restSize, regs, regs[6]);
    CheckResult(vm, r);
    return 0;
  }

  vm.SetRecognition((mode & 2) == 0);
  unpack::VmProgram p;
  vm.DecodeProgram(rest, restSize, p);
  Check(p.instructionCount >= 1 && p.ownCode[p.instructionCount - 1].opcode == codec::VmRet);
  uint8_t block[256];
  for (uint32_t i = 0; i < sizeof(block); ++i) block[i] = static_cast<uint8_t>(i * 7 + 0xE8);
  if (regs[4] == 0) regs[4] = sizeof(block);
  for (int run = 0; run < 3; ++run) {
    const unpack::FilterResult r = unpack::RunFilterOnBlock(vm, p, block, sizeof(block), regs, run * 1000);
    CheckResult(vm, r);
    Check(p.globalBytes.Count() == 0 ||
          (p.globalBytes.Count() > codec::kVmFixedGlobals &&
           p.globalBytes.Count() <= codec::kVmFixedGlobals + codec::kVmMaxKeptData));
  }
  return 0;
}
