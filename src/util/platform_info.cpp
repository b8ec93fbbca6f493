/*
 * Holds the process-wide lead-byte table and a major system version read lazily and then cached,
 * each of which the test hooks here can replace; a test override wins over the cached reading.
 */
#include "util/platform_info.h"

#include "platform/platform.h"

namespace util {

LeadByteTableData LeadByteTable = {};

namespace {
bool versionRead = false;
uint32_t ntMajor = 0;
int32_t ntOverride = -1;
}  // namespace

uint32_t NtMajorVersion() {
  if (ntOverride >= 0) return static_cast<uint32_t>(ntOverride);
  if (!versionRead) {
    plat::VersionInfo v = plat::GetVersion();
    // Any platform identifier other than 2 caches 0, so later calls return 0 without asking the
    // platform again.
    ntMajor = v.platformId == 2 ? v.major : 0;
    versionRead = true;
  }
  return ntMajor;
}

void InitLeadByteTable() {
  for (int b = 0; b < 256; b++) LeadByteTable.lead[b] = plat::IsDBCSLeadByte(static_cast<uint8_t>(b));
  LeadByteTable.multiByte = plat::AnsiMaxCharSize() > 1;
}

void LoadShiftJisLeadBytesForTest() {
  for (int b = 0; b < 256; b++)
    LeadByteTable.lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  LeadByteTable.multiByte = true;
}

void ClearLeadByteTableForTest() { LeadByteTable = {}; }

// Every negative value is stored as -1, which NtMajorVersion reads as no override.
void OverrideNtMajorVersionForTest(int32_t major) { ntOverride = major < 0 ? -1 : major; }

}  // namespace util
