// NT security descriptors and named streams do not exist here: every call
// reports that, and nothing on disk is touched.
#include "platform/platform.h"

namespace plat {

bool HasFileSecurity() { return false; }

bool EnableSecurityPrivileges() { return false; }

bool SetFileSecurity(const char*, const WChar*, uint32_t, const void*) {
  SetLastError(50);  // ERROR_NOT_SUPPORTED
  return false;
}

bool VolumeHasNamedStreams(const char*, const WChar*) { return false; }

}  // namespace plat
