// FilterVm: the small virtual machine that runs filter programs on a block of
// decoded bytes before they are written out.
//
// A program is decoded once (DecodeProgram) into a list of VmInstruction
// records and run (RunProgram) each time its filter is used. Programs whose
// code is one of the seven standard filters (by length and CRC-32) become the
// single instruction VmStdFilter, which runs native code (standard_filters.h).
//
// The machine model and the code format: codec/vm_code.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/vm_code.h"
#include "unpack/bit_reader.h"
#include "util/containers.h"

namespace unpack {

// Code bytes a program may have (the record reader's buffer).
constexpr uint32_t kVmMaxCodeSize = static_cast<uint32_t>(BitReader::kBufferSize);

enum VmOperandKind : uint8_t { OperandRegister = 0, OperandImmediate = 1, OperandMemory = 2, OperandNone = 3 };

// Where an operand's value lives is resolved when the instruction runs: a
// register, the operand's own `value` field (immediates and absent operands:
// an instruction that writes to an immediate changes the number kept in the
// program for its later runs), or memory at (register + base) & mask, or at
// base & mask when `absolute`. No pointers are kept, so a program may be run
// on any VM and its list may move.
struct VmOperand {
  VmOperandKind kind = OperandNone;
  bool absolute = false;  // memory operand without a base register
  uint32_t value = 0;     // register number, the immediate, or the filter kind
  uint32_t base = 0;      // displacement of a memory operand
};

struct VmInstruction {
  int32_t opcode = codec::VmRet;
  bool byteMode = false;
  VmOperand op1;
  VmOperand op2;
};

// A decoded program with what one run needs and leaves.
struct VmProgram {
  VmProgram() = default;
  VmProgram(const VmProgram&) = delete;
  VmProgram& operator=(const VmProgram&) = delete;

  // The list to run: the borrowed one if set (pending filters borrow their
  // stored filter's list, which outlives them), else the own one.
  VmInstruction* Instructions() { return borrowedCode != nullptr ? borrowedCode : ownCode.Data(); }

  util::GrowArray<VmInstruction> ownCode;
  VmInstruction* borrowedCode = nullptr;
  uint32_t instructionCount = 0;
  util::GrowArray<uint8_t> constBytes;   // static data of the code
  util::GrowArray<uint8_t> globalBytes;  // fixed fields + global or kept data
  uint32_t startRegisters[7] = {};
  const uint8_t* resultData = nullptr;   // into VM memory; valid until the next run
  uint32_t resultSize = 0;
};

// Reads a number (formats above). Also used by the filter records.
[[nodiscard]] uint32_t ReadNumber(BitReader& reader);

class FilterVm {
 public:
  // Allocates the code reader's buffer; the memory comes with EnsureMemory.
  FilterVm() = default;
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates and clears the memory unless it exists; an allocation failure
  // is the process-wide memory error.
  void EnsureMemory();
  uint8_t* Memory() { return memory_; }

  // Decodes `size` code bytes into program.ownCode and program.constBytes
  // (both emptied first). Never fails: bad code gives a program that does
  // nothing. Sizes above kVmMaxCodeSize are cut to it.
  void DecodeProgram(const uint8_t* code, uint32_t size, VmProgram& program);

  // Loads the registers, global and static data, interprets, and sets
  // program.resultData/resultSize and the kept global data. EnsureMemory first.
  void RunProgram(VmProgram& program);

  // Runs `count` instructions from `list` with the current registers and
  // memory. False when the step limit ran out (the caller then turns the
  // program into a lone `ret`). `list` must end in `ret` (DecodeProgram's do).
  [[nodiscard]] bool Interpret(VmInstruction* list, uint32_t count);

  // Moves min(size, kVmMemorySize - pos) bytes to memory + pos (overlap is
  // fine); nothing when pos is beyond the memory or source is already there.
  void CopyToVm(uint32_t pos, const uint8_t* source, uint32_t size);

  // Test switch: with recognition off, standard filter code is interpreted
  // like any other program (to compare it with the native filters).
  void SetRecognition(bool on) { recognition_ = on; }
  // Test switch: fewer steps per run, so that fuzzers are not slowed down by
  // programs that loop until the limit.
  void SetStepLimit(int32_t limit) { stepLimit_ = runLimit_ = limit; }

  // The step budget of one file (util::kVmStepsPerWrittenByte): StartFile
  // at each file's start, SetFileWritten before each run with the bytes the
  // file has written. A run gets the one-run limit or what is left of the
  // budget, whichever is less.
  void StartFile() { fileSteps_ = 0; }
  void SetFileWritten(int64_t written) { fileWritten_ = written; }

  uint32_t registers[8] = {};
  uint32_t flags = 0;
  // What has run since it was cleared: bit k for the native filter of kind k
  // (BuiltinFilterKind), bit 0 for a program that is none of them. The
  // tool's listing reads it; decoding never does.
  uint32_t filtersRun = 0;

 private:
  uint8_t* memory_ = nullptr;
  BitReader codeReader_;
  bool recognition_ = true;
  int32_t stepLimit_ = codec::kVmStepLimit;
  int32_t runLimit_ = codec::kVmStepLimit;  // Interpret's steps
  int32_t runLeft_ = 0;                      // what Interpret left of them
  int64_t fileSteps_ = 0;
  int64_t fileWritten_ = 0;
};

}  // namespace unpack
