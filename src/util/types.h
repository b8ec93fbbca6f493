// Basic types and limits shared by the whole core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace util {

using plat::WChar;

// Every path buffer holds this many characters, terminator included: 1024
// bytes for a narrow buffer, 1024 UTF-16 units for a wide one.
constexpr size_t FileNameLimit = 1024;

}  // namespace util
