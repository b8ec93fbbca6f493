// Wiping secrets (passwords, keys) from memory once they are no longer needed.
#pragma once

#include <cstddef>

namespace codec {

// Sets the n bytes at p to zero through volatile stores, so that the compiler
// cannot drop them as dead stores to memory that is about to be freed or to go
// out of scope. p may be null when n is 0.
void WipeSecret(void* p, size_t n);

}  // namespace codec
