// NTFS security descriptors ("ACL" service blocks) and alternate data
// streams ("STM" service blocks) that follow an extracted file or folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "util/types.h"

namespace extract {

struct ExtractOptions;

// Room for a stream's full name: the host name and the stream name together
// stay below this many units, the terminator fits as well. Like any path it
// fits the name buffers of the file handle it is written through: a name cut
// there would delete another stream, or the host file, when the data fails.
constexpr size_t kStreamNameLimit = util::FileNameLimit;

// What became of one service block.
enum class ServiceResult {
  Handled,      // applied, or failed with its status set; also blocks of other kinds
  Unsupported,  // security or a stream the system or the volume cannot keep: skipped, no status
};

// The full name of a stream of `base`: '.\' before a one-character base (so
// that "a:s" cannot read as a drive), then the base, then the stream name
// from `data` (bytes / 2 UTF-16LE units, no terminator) with the part after
// its ':' reduced to a safe relative name. False when the result would reach
// kStreamNameLimit units, when the stream name does not begin with ':', or
// when nothing of it is left or it names the file's own data (':' again
// right after the first one).
[[nodiscard]] bool BuildStreamName(const util::WChar* base, const uint8_t* data, size_t bytes,
                                   util::WChar (&out)[kStreamNameLimit]);

// Once per process: enables the security and restore privileges and records
// whether the security privilege was granted.
void EnablePrivileges();
// Whether the process may set system lists (valid after EnablePrivileges).
bool SecurityPrivilegeHeld();

// The descriptor of the "ACL" block just read onto the output: owner, group
// and discretionary list, and the system list when the privilege is held.
ServiceResult RestoreSecurity(archive::ArchiveReader& archive, const char* name, const util::WChar* wideName);
// The "STM" block just read as a stream of the output; the host keeps its
// times and its read-only attribute.
ServiceResult RestoreStream(archive::ArchiveReader& archive, const char* name, const util::WChar* wideName);

// Applies a service block that follows an extracted entry to the output:
// "ACL" (when the options restore security) and "STM"; other names are left
// alone.
ServiceResult ProcessServiceBlock(ExtractOptions& options, archive::ArchiveReader& archive, const char* name,
                                  const util::WChar* wideName);

}  // namespace extract
