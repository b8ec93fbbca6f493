// Filter throughput: the native E8E9 and Delta filters, and the interpreter
// running an assembled byte-adding loop, on blocks of the largest size the
// filters take, over a 4 MiB payload (the file given, or x86 code-like bytes).
// Prints "<name> <MB/s>" per line (best of five passes, CPU time).
// Build and run: bench/filters.sh [PAYLOAD]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench_support.h"
#include "pack/vm_assembler.h"
#include "unpack/filter_vm.h"
#include "unpack/filters.h"
#include "unpack/standard_filters.h"

namespace {

using bench::Bytes;
using bench::CpuSeconds;

// Runs `program` over `payload` block by block; returns the best MB/s.
double Measure(unpack::FilterVm& vm, unpack::VmProgram& program, const Bytes& payload, uint32_t blockSize,
               uint32_t r0) {
  double best = 1e30;
  uint64_t sink = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const double t0 = CpuSeconds();
    for (size_t at = 0; at < payload.size(); at += blockSize) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blockSize, payload.size() - at));
      uint32_t regs[7];
      unpack::DefaultStartRegisters(n, 0, regs);
      regs[0] = r0;
      const unpack::FilterResult r = unpack::RunFilterOnBlock(vm, program, payload.data() + at, n, regs, at);
      sink += r.size ? r.data[r.size / 2] : 0;
    }
    const double t = CpuSeconds() - t0;
    if (t < best) best = t;
  }
  if (sink == 1) std::puts("");
  return static_cast<double>(payload.size()) / (best > 0 ? best : 1e-9) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  Bytes payload;
  if (argc > 1) {
    payload = bench::ReadFile(argv[1]);
    payload.resize(std::min<size_t>(payload.size(), 4 << 20));
  } else {
    // Code-like: one call or jump opcode in about every 12 bytes.
    payload.resize(4 << 20);
    uint32_t x = 12345;
    for (auto& b : payload) {
      x = x * 1103515245 + 12345;
      b = (x >> 24) % 12 == 0 ? 0xE8 : static_cast<uint8_t>(x >> 16);
    }
  }
  unpack::FilterVm vm;
  {
    unpack::VmProgram p;
    unpack::MakeBuiltinProgram(p, unpack::BuiltinFilterKind::E8E9);
    std::printf("native-e8e9 %.0f\n", Measure(vm, p, payload, 0x3C000 - 1, 0));
  }
  {
    unpack::VmProgram p;
    unpack::MakeBuiltinProgram(p, unpack::BuiltinFilterKind::Delta);
    std::printf("native-delta-4ch %.0f\n", Measure(vm, p, payload, 0x1E000 - 1, 4));
  }
  {
    // The interpreter: add 1 to every byte (6 instructions per byte).
    using pack::VmArg;
    pack::VmAssembler a;
    const uint32_t loop = a.NewLabel(), done = a.NewLabel();
    a.Emit(codec::VmMov, VmArg::Reg(0), VmArg::Imm(0));
    a.Bind(loop);
    a.Emit(codec::VmCmp, VmArg::Reg(0), VmArg::Reg(4));
    a.Emit(codec::VmJae, VmArg::Label(done));
    a.EmitByte(codec::VmAdd, VmArg::Mem(0), VmArg::Imm(1));
    a.Emit(codec::VmInc, VmArg::Reg(0));
    a.Emit(codec::VmJmp, VmArg::Label(loop));
    a.Bind(done);
    const Bytes code = a.Finish();
    unpack::VmProgram p;
    vm.DecodeProgram(code.data(), static_cast<uint32_t>(code.size()), p);
    std::printf("interpreted-add-loop %.0f\n", Measure(vm, p, payload, 0x10000, 0));
  }
  return 0;
}
