// GoogleTest 1.12 builds its Notification on std::mutex and
// std::condition_variable, which mingw-w64's win32 thread model does not have.
// Our tests start no threads, and gtest uses Notification only to start the
// threads of its own ThreadWithParam, so a plain flag stands in for it. The
// cross build force-includes this header into GoogleTest and the tests
// (tests/CMakeLists.txt).
#pragma once

#ifdef __cplusplus
#include <atomic>

#if defined(__MINGW32__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define GTEST_HAS_NOTIFICATION_ 1
namespace testing {
namespace internal {
class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};
}  // namespace internal
}  // namespace testing
#endif
#endif  // __cplusplus
