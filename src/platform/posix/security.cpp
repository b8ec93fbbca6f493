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

uint32_t GetFileSecurity(const char*, const WChar*, uint32_t, void*, uint32_t) { return 0; }

FindId FindFirstStream(const WChar*, WChar*, uint64_t*) { return kInvalidFind; }

bool FindNextStream(FindId, WChar*, uint64_t*) { return false; }

void FindCloseStream(FindId) {}

}  // namespace plat
