// Operations on names in the file system: attributes, removal, folders, times
// of folders, OEM conversions and folder scans.
//
// Each takes the narrow name and an optional wide name; the wide one is passed
// to the platform only when NtMajorVersion() != 0 and it is non-empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/timestamp.h"
#include "util/types.h"

namespace util {

constexpr uint32_t InvalidAttributes = 0xFFFFFFFF;
constexpr uint32_t AttrReadOnly = 0x1;
constexpr uint32_t AttrFolder = 0x10;

// The wide name to hand to the platform, or null (the name/wide rule above).
const WChar* WideForPlatform(const WChar* wide);

bool PathExists(const char* name, const WChar* wide);
// The attribute value, InvalidAttributes when unreadable.
uint32_t ReadAttributes(const char* name, const WChar* wide);
[[nodiscard]] bool WriteAttributes(const char* name, const WChar* wide, uint32_t value);
[[nodiscard]] bool ClearAttributes(const char* name, const WChar* wide);
inline bool IsFolderAttr(uint32_t value) {
  return value != InvalidAttributes && (value & AttrFolder) != 0;
}
[[nodiscard]] bool RemoveFile(const char* name, const WChar* wide);

// The full path of `source` into `destination` (FileNameLimit bytes); when
// the platform fails or the path does not fit, the source is copied instead
// (nothing happens when they are the same buffer).
void MakeFullPath(const char* source, char* destination);

enum MakeFolderResult : int {
  MakeFolderOk = 0,
  MakeFolderError = 1,    // also: the folder exists already
  MakeFolderBadPath = 2,  // system error 2 or 3
};
// Creates one folder and on success writes `attributes` to it.
[[nodiscard]] MakeFolderResult MakeFolder(const char* name, const WChar* wide, uint32_t attributes);
// Creates every folder along the path (at each '\'), and the path itself
// unless skipLast or it ends in a separator. True when every creation
// succeeded; a folder that exists counts as a failure (read the platform's
// last error for the reason).
[[nodiscard]] bool CreateFolderChain(const char* path, const WChar* wide, bool skipLast);
// Sets the times of a folder (or file) by name on NT-family systems; null or
// unset stamps are left unchanged. A read-only attribute is lifted for the
// time of the call.
void SetFolderTimes(const char* name, const TimeStamp* modification, const TimeStamp* creation,
                    const TimeStamp* access);

// OEM <-> ANSI of a whole string into dst of `size` bytes (src and dst may be
// the same buffer). False when the result does not fit; dst is then empty.
bool OemToAnsi(const char* src, char* dst, size_t size);
bool AnsiToOem(const char* src, char* dst, size_t size);
// OemToAnsi into a process-wide buffer of FileNameLimit bytes, returned; it
// stays valid until the next call (empty when the result does not fit).
const char* OemToAnsiStatic(const char* src);

// What a scan or a single lookup returns.
struct FoundEntry {
  char name[FileNameLimit];       // mask's folder part + entry name
  WChar wideName[FileNameLimit];  // the same in UTF-16; empty for plain-ASCII names
  uint64_t size;
  uint32_t attributes;
  uint32_t dosTime;  // modification time
  bool isFolder;
  TimeStamp modified, created, accessed;  // local time
  char shortName[FileNameLimit];
  uint64_t rawCreation, rawAccess, rawWrite;  // platform file times
  bool error;  // the search failed for a reason other than finding nothing
};

// A scan of one folder by a mask; '.' and '..' are skipped.
class DirScanner {
 public:
  DirScanner();
  ~DirScanner();
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;

  // Sets the mask (and its wide form: `wide` when non-empty, else the
  // conversion of `mask`) and starts over.
  void SetMask(const char* mask, const WChar* wide = nullptr);
  // The next entry; false at the end (entry->error tells a failure).
  [[nodiscard]] bool Next(FoundEntry* entry);

 private:
  char mask_[FileNameLimit];
  WChar wideMask_[FileNameLimit];
  bool firstCall_;
  plat::FindId handle_;
};

// Looks up one name (no wildcards allowed); true when it exists.
[[nodiscard]] bool FindSingle(const char* name, const WChar* wide, FoundEntry* entry);

}  // namespace util
