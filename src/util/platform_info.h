// Process-wide facts about the system: the NT-family test and the lead bytes of
// the ANSI code page, with the character step every narrow walk uses.
#pragma once

#include <cstdint>

namespace util {

// The major system version on NT-family systems (platform identifier 2), 0 on
// the older family. Read once on the first call. Used as a flag (wide file
// functions) and as a number (features from version 5 on).
uint32_t NtMajorVersion();

// One flag per byte value (is it a lead byte of the ANSI code page), plus the
// multi-byte flag (the code page has characters of more than one byte).
struct LeadByteTableData {
  bool lead[256];
  bool multiByte;
};
extern LeadByteTableData LeadByteTable;

// Fills LeadByteTable from the platform. Called once at process start, before
// any path operation runs. Until then every byte is a character of its own.
void InitLeadByteTable();

inline bool IsLeadByte(uint8_t byte) {
  return LeadByteTable.multiByte && LeadByteTable.lead[byte];
}

// Steps over one narrow character: two bytes for a lead byte in a multi-byte
// code page, else one. A lead byte directly before the terminator (a malformed
// string) counts as a character of one byte, so no walk ever steps over the
// terminator.
inline const char* NextChar(const char* p) {
  if (IsLeadByte(static_cast<uint8_t>(*p)) && p[1] != 0) return p + 2;
  return p + 1;
}
inline char* NextChar(char* p) {
  return const_cast<char*>(NextChar(static_cast<const char*>(p)));
}

// Test support.
// Loads a simulated Shift-JIS table (lead bytes 0x81-0x9F and 0xE0-0xFC, the
// multi-byte flag set), whatever the real code page is.
void LoadShiftJisLeadBytesForTest();
// Empties the table: every byte a character of its own.
void ClearLeadByteTableForTest();
// Makes NtMajorVersion return `major` (0 = older family); a negative value goes
// back to the real system version.
void OverrideNtMajorVersionForTest(int32_t major);

}  // namespace util
