// Threads and semaphores (the zov tool's encoder; the module never links
// this file). Semaphore objects, present on every Windows the build targets.
#include <windows.h>

#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace plat {

uint32_t ProcessorCount() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  // Never 0, so callers can size worker pools by this count.
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// Heap-allocated so that ThreadMain can read fn and arg from it. It must stay alive until
// JoinThread frees it.
struct Thread {
  HANDLE handle;
  void (*fn)(void*);
  void* arg;
};

namespace {
// Adapts the void(void*) callback to the Win32 thread signature.
DWORD WINAPI ThreadMain(LPVOID p) {
  Thread* t = static_cast<Thread*>(p);
  t->fn(t->arg);
  return 0;
}
}  // namespace

Thread* StartThread(void (*fn)(void*), void* arg) {
  Thread* t = new (std::nothrow) Thread{nullptr, fn, arg};
  if (t == nullptr) return nullptr;
  t->handle = ::CreateThread(nullptr, 0, ThreadMain, t, 0, nullptr);
  if (t->handle == nullptr) {
    delete t;
    return nullptr;
  }
  return t;
}

// Blocks until the thread ends, then closes the handle and frees the Thread; each one must be
// joined exactly once.
void JoinThread(Thread* thread) {
  ::WaitForSingleObject(thread->handle, INFINITE);
  ::CloseHandle(thread->handle);
  delete thread;
}

struct Semaphore {
  HANDLE handle;
};

Semaphore* NewSemaphore(uint32_t initial) {
  // The maximum count is the largest LONG, so in practice posts never reach the limit.
  const HANDLE h = CreateSemaphoreA(nullptr, static_cast<LONG>(initial), 0x7FFFFFFF, nullptr);
  if (h == nullptr) return nullptr;
  Semaphore* s = new (std::nothrow) Semaphore{h};
  if (s == nullptr) ::CloseHandle(h);
  return s;
}

void FreeSemaphore(Semaphore* s) {
  ::CloseHandle(s->handle);
  delete s;
}

void PostSemaphore(Semaphore* s) { ::ReleaseSemaphore(s->handle, 1, nullptr); }

void WaitSemaphore(Semaphore* s) { ::WaitForSingleObject(s->handle, INFINITE); }

}  // namespace plat
