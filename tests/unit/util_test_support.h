// Lead-byte tables for tests of the narrow walks.
#pragma once

#include "platform/platform.h"
#include "util/platform_info.h"

namespace testsupport {

// Puts a lead-byte table in place for its lifetime and restores the previous
// one afterwards. DoubleByte is the real code page 932 under Wine with that
// locale and a simulated Shift-JIS table everywhere else; SingleByte has no
// lead bytes, whatever the code page.
class ScopedLeadBytes {
 public:
  enum Kind { DoubleByte, SingleByte };
  explicit ScopedLeadBytes(Kind kind) : saved_(util::LeadByteTable) {
    if (kind == SingleByte)
      util::ClearLeadByteTableForTest();
    else if (plat::AnsiCodePage() == 932)
      util::InitLeadByteTable();
    else
      util::LoadShiftJisLeadBytesForTest();
  }
  ~ScopedLeadBytes() { util::LeadByteTable = saved_; }
  ScopedLeadBytes(const ScopedLeadBytes&) = delete;
  ScopedLeadBytes& operator=(const ScopedLeadBytes&) = delete;

 private:
  util::LeadByteTableData saved_;
};

}  // namespace testsupport
