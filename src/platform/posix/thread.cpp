// Threads and semaphores (the zov tool's encoder) over pthreads.
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace plat {

// sysconf reports -1 on failure and can report 0, so anything below 1 becomes 1 and callers never
// size a worker pool at zero.
uint32_t ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

struct Thread {
  pthread_t id;
  void (*fn)(void*);
  void* arg;
};

namespace {
void* ThreadMain(void* p) {
  Thread* t = static_cast<Thread*>(p);
  t->fn(t->arg);
  return nullptr;
}
}  // namespace

// The Thread record is the new thread's argument, so it lives on the heap until JoinThread frees
// it. Returns null if either the allocation or pthread_create fails, and then nothing is left
// running.
Thread* StartThread(void (*fn)(void*), void* arg) {
  Thread* t = new (std::nothrow) Thread{pthread_t(), fn, arg};
  if (t == nullptr) return nullptr;
  if (pthread_create(&t->id, nullptr, ThreadMain, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

// Call this once for each StartThread result: it blocks until fn returns, then frees the record.
void JoinThread(Thread* thread) {
  pthread_join(thread->id, nullptr);
  delete thread;
}

struct Semaphore {
  sem_t sem;
};

Semaphore* NewSemaphore(uint32_t initial) {
  Semaphore* s = new (std::nothrow) Semaphore;
  if (s == nullptr) return nullptr;
  if (sem_init(&s->sem, 0, initial) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void FreeSemaphore(Semaphore* s) {
  sem_destroy(&s->sem);
  delete s;
}

void PostSemaphore(Semaphore* s) { sem_post(&s->sem); }

// A wait that a signal interrupts is retried; any other error ends the wait without taking a
// count.
void WaitSemaphore(Semaphore* s) {
  while (sem_wait(&s->sem) != 0 && errno == EINTR) {
  }
}

}  // namespace plat
