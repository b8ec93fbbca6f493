/*
 * Clears secret buffers with one store per byte; n of 0 touches nothing.
 */
#include "codec/wipe.h"

#include <cstdint>

namespace codec {

void WipeSecret(void* p, size_t n) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

}  // namespace codec
