// The cryptographic random source: salts of encrypted archives.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace plat {

bool RandomBytes(void* p, size_t n) {
  uint8_t* at = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t got = getrandom(at, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace plat
