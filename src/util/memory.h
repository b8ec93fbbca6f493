// Memory from the process heap and byte routines with the result conventions
// the rest of the core tests for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

// What an allocation failure of the core ends in. The runtime (app) installs
// its handler at start-up: "Not enough memory" through the front-end, then
// exit status 8. Until then, and in programs without the runtime (benches,
// fuzzers), the process ends with status 8 and no message. A handler must not
// return.
using OutOfMemoryHandler = void (*)();
void SetOutOfMemoryHandler(OutOfMemoryHandler handler);
// Calls the installed handler; never returns.
[[noreturn]] void OutOfMemory();

// HeapAlloc with no flags; null on failure. Each caller decides what a null
// means (the containers call OutOfMemory).
[[nodiscard]] void* AllocateBytes(size_t n);
// HeapFree unless p is null.
void FreeBytes(void* p);
// HeapReAlloc, or AllocateBytes when p is null; null on failure (p kept).
[[nodiscard]] void* ResizeBytes(void* p, size_t n);

void FillBytes(void* dst, uint8_t value, size_t n);
// Copies n bytes from the first to the last; the ranges must not overlap.
void CopyBytes(void* dst, const void* src, size_t n);
// Copies n bytes; overlapping ranges come out right.
void MoveBytes(void* dst, const void* src, size_t n);
// True when the n bytes are equal (and for n = 0).
bool MemoryEqual(const void* a, const void* b, size_t n);

}  // namespace util
