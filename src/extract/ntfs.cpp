#include "extract/ntfs.h"

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "platform/platform.h"
#include "util/containers.h"
#include "util/files.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace extract {

using archive::ArchiveReader;

namespace {

bool privilegesTried = false;
bool securityPrivilegeHeld = false;

// Owner, group and discretionary list; the system list needs the privilege.
constexpr uint32_t kOwnerGroupDacl = 0x7;
constexpr uint32_t kSacl = 0x8;
// A self-relative descriptor has at least its fixed 20-byte part.
constexpr size_t kMinDescriptorSize = 20;

size_t WideLength(const util::WChar* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

// The host's name as UTF-16: the wide name when there is one, else the
// narrow one converted. False when the conversion fails.
bool BaseName(const char* name, const util::WChar* wideName, util::WChar (&base)[kStreamNameLimit]) {
  if (wideName != nullptr && wideName[0] != 0) {
    size_t n = WideLength(wideName);
    if (n >= kStreamNameLimit) return false;
    for (size_t i = 0; i <= n; i++) base[i] = wideName[i];
    return true;
  }
  return util::ToWide(name, base, kStreamNameLimit) && base[0] != 0;
}

}  // namespace

bool BuildStreamName(const util::WChar* base, const uint8_t* data, size_t bytes,
                     util::WChar (&out)[kStreamNameLimit]) {
  out[0] = 0;
  size_t len = 0;
  const size_t baseLen = WideLength(base);
  if (baseLen == 1) {
    out[len++] = '.';
    out[len++] = '\\';
  }
  const size_t n = bytes / 2;
  if (baseLen + len + n >= kStreamNameLimit) return false;
  for (size_t i = 0; i < baseLen; i++) out[len++] = base[i];
  const size_t streamAt = len;
  for (size_t i = 0; i < n; i++) {
    out[len++] = static_cast<util::WChar>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  out[len] = 0;
  if (n == 0 || out[streamAt] != ':') {
    out[streamAt] = 0;
    return false;
  }
  // The stream part cannot climb out of the file or name another one.
  util::MakeSafeRelative(out + streamAt + 1, out + streamAt + 1);
  // An empty name or a second ':' right away ("name::$DATA") would be the
  // file's own data: writing it would replace the file.
  if (out[streamAt + 1] == 0 || out[streamAt + 1] == ':') {
    out[streamAt] = 0;
    return false;
  }
  return true;
}

void EnablePrivileges() {
  if (privilegesTried) return;
  privilegesTried = true;
  securityPrivilegeHeld = plat::EnableSecurityPrivileges();
}

bool SecurityPrivilegeHeld() { return securityPrivilegeHeld; }

ServiceResult RestoreSecurity(ArchiveReader& archive, const char* name, const util::WChar* wideName) {
  if (util::NtMajorVersion() == 0 || !plat::HasFileSecurity()) return ServiceResult::Unsupported;
  util::GrowArray<uint8_t> descriptor;
  if (!ReadServiceData(archive, &descriptor, nullptr)) return ServiceResult::Handled;
  // An empty or cut-off descriptor is refused here rather than handed over.
  if (descriptor.Count() < kMinDescriptorSize) {
    app::SetErrorCode(app::ExitWarning);
    return ServiceResult::Handled;
  }
  EnablePrivileges();
  const uint32_t information = kOwnerGroupDacl | (securityPrivilegeHeld ? kSacl : 0);
  if (!plat::SetFileSecurity(name, util::NtMajorVersion() != 0 ? wideName : nullptr, information,
                             descriptor.Data())) {
    app::SetErrorCode(app::ExitWarning);
  }
  return ServiceResult::Handled;
}

ServiceResult RestoreStream(ArchiveReader& archive, const char* name, const util::WChar* wideName) {
  if (util::NtMajorVersion() == 0) return ServiceResult::Unsupported;
  // Where the volume keeps no named streams, "name:stream" would become a
  // file of that name: nothing is written there.
  if (!plat::VolumeHasNamedStreams(name, wideName)) return ServiceResult::Unsupported;
  util::WChar base[kStreamNameLimit];
  util::WChar full[kStreamNameLimit];
  const util::GrowArray<uint8_t>& data = archive.service.serviceData;
  if (!BaseName(name, wideName, base) || !BuildStreamName(base, data.Data(), data.Count(), full)) {
    app::SetErrorCode(app::ExitCorrupt);
    return ServiceResult::Handled;
  }

  // Writing the stream changes the host's times and needs it writable.
  util::FoundEntry host;
  const bool found = util::FindSingle(name, wideName, &host);
  if (found && (host.attributes & 0x1) != 0) (void)util::WriteAttributes(name, wideName, host.attributes & ~0x1u);

  char narrow[kStreamNameLimit * 3];
  if (!util::ToNarrow(full, narrow, sizeof narrow)) narrow[0] = 0;
  {
    app::FileHandle stream;
    if (stream.CreateOrReport(narrow, full)) {
      // On failure the handle is dropped open, which removes the stream.
      if (ReadServiceData(archive, nullptr, &stream)) stream.Close();
    }
  }

  if (found) {
    app::FileHandle file;
    if (file.Open(name, wideName, true, true)) {
      (void)plat::SetFileTime(file.Handle(), &host.rawCreation, &host.rawAccess, &host.rawWrite);
      file.Close();
    }
    (void)util::WriteAttributes(name, wideName, host.attributes);
  }
  return ServiceResult::Handled;
}

ServiceResult ProcessServiceBlock(ExtractOptions& options, ArchiveReader& archive, const char* name,
                                  const util::WChar* wideName) {
  const char* serviceName = archive.service.name;
  if (options.restoreSecurity && util::BytesEqual(serviceName, "ACL")) return RestoreSecurity(archive, name, wideName);
  if (util::BytesEqual(serviceName, "STM")) return RestoreStream(archive, name, wideName);
  return ServiceResult::Handled;
}

}  // namespace extract
