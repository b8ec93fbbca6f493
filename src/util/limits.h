// What a hostile archive may make the core spend, in one place. Each bound
// is far above anything a real archive needs; an archive that reaches one
// is damaged (its file fails as corrupt data) or, for memory it asks for,
// refused before anything is allocated (the memory error).
//
// Bounds kept elsewhere, beside the code that needs them:
//   name field of a header: 4,095 bytes taken (archive/format.h kNameFieldLimit)
//   header size: 16 bits, so service data inside a header stays below 64 KiB
//   filter numbers 0..1024, code 1..65,535 bytes, global data 8,128 bytes
//     (unpack/filters.h)
//   one VM run: 25,000,000 steps (codec/vm_code.h kVmStepLimit)
//   PPMd model memory: the block header's byte + 1 MiB, so 256 MiB at most
//   decoder window: 4 MiB, one per decoder
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

// Filters waiting for their block. Each holds up to about 16 KB (static and
// global data), and a record costs a few input bytes, so an unbounded list
// would let a small stream take gigabytes. Real streams keep a handful.
constexpr uint32_t kMaxPendingFilters = 2048;

// Decoded instructions of all stored filter programs together. 1,025
// programs of up to 64 KiB code each could otherwise hold gigabytes.
constexpr uint32_t kMaxStoredInstructions = 262144;

// All VM runs of one file together get the one-run step limit plus this
// many steps for every byte the file has written: a stream that defines a
// new endless program in every few bytes cannot run for hours.
constexpr int64_t kVmStepsPerWrittenByte = 64;

// Service data unpacked into memory (the comment, a security descriptor):
// at most this much is kept, whatever size the header states; what comes
// past it is dropped, so the data check fails (corrupt data).
constexpr uint32_t kMaxServiceData = 16u << 20;

}  // namespace util
