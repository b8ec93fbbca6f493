#include "util/memory.h"

#include <cstring>

#include "platform/platform.h"

namespace util {

namespace {
OutOfMemoryHandler outOfMemoryHandler = nullptr;
}  // namespace

void SetOutOfMemoryHandler(OutOfMemoryHandler handler) { outOfMemoryHandler = handler; }

void OutOfMemory() {
  if (outOfMemoryHandler != nullptr) outOfMemoryHandler();
  // No handler, or one that came back: the status a memory error ends with.
  plat::ExitProcess(8);
}

void* AllocateBytes(size_t n) { return plat::HeapAlloc(n); }

void FreeBytes(void* p) {
  if (p != nullptr) plat::HeapFree(p);
}

void* ResizeBytes(void* p, size_t n) {
  if (p == nullptr) return AllocateBytes(n);
  return plat::HeapReAlloc(p, n);
}

// The C library's routines give exactly the results these promise (memmove
// handles overlap in either direction) and are faster than byte loops.
void FillBytes(void* dst, uint8_t value, size_t n) {
  if (n != 0) std::memset(dst, value, n);
}

void CopyBytes(void* dst, const void* src, size_t n) {
  if (n != 0) std::memcpy(dst, src, n);
}

void MoveBytes(void* dst, const void* src, size_t n) {
  if (n != 0) std::memmove(dst, src, n);
}

bool MemoryEqual(const void* a, const void* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

}  // namespace util
