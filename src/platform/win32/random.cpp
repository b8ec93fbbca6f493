// The cryptographic random source: salts of encrypted archives (the tool
// only; the module never links this file).
#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>

#include "platform/platform.h"

namespace plat {

bool RandomBytes(void* p, size_t n) {
  // RtlGenRandom (SystemFunction036 of advapi32): the system generator,
  // present from Windows XP on, unlike BCryptGenRandom.
  uint8_t* at = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ULONG chunk = n > 0x10000000u ? 0x10000000u : static_cast<ULONG>(n);
    if (!RtlGenRandom(at, chunk)) return false;
    at += chunk;
    n -= chunk;
  }
  return true;
}

}  // namespace plat
