/*
 * Wraps the platform's file calls for narrow names with optional wide forms, passing each wide
 * name through WideForPlatform. CreateFolderChain walks the narrow and wide paths together and
 * creates each prefix that ends before a backslash. Scans share SearchStep, which uses the wide
 * search API on NT-family systems and the narrow one elsewhere. SearchStep builds each entry's
 * full name from the mask's folder part and drops the wide name when it is plain ASCII. DirScanner
 * keeps its search handle open between calls to Next, while FindSingle opens and closes one handle
 * for a single lookup.
 */
#include "util/files.h"

#include "platform/platform.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace util {

const WChar* WideForPlatform(const WChar* wide) {
  return NtMajorVersion() != 0 && wide != nullptr && wide[0] != 0 ? wide : nullptr;
}

bool PathExists(const char* name, const WChar* wide) {
  return ReadAttributes(name, wide) != InvalidAttributes;
}

uint32_t ReadAttributes(const char* name, const WChar* wide) {
  return plat::GetFileAttributes(name, WideForPlatform(wide));
}

bool WriteAttributes(const char* name, const WChar* wide, uint32_t value) {
  return plat::SetFileAttributes(name, WideForPlatform(wide), value);
}

bool ClearAttributes(const char* name, const WChar* wide) { return WriteAttributes(name, wide, 0); }

bool RemoveFile(const char* name, const WChar* wide) {
  return plat::DeleteFile(name, WideForPlatform(wide));
}

namespace {

// Copies at most size - 1 bytes and terminates (size > 0).
void CopyTerminated(char* dst, const char* src, size_t size) {
  size_t i = 0;
  // The loop stops at size - 1 characters so the terminator always fits. With size 4 and "abcdef"
  // the result is "abc".
  for (; i + 1 < size && src[i] != 0; i++) dst[i] = src[i];
  dst[i] = 0;
}

// The platform conversions take a 32-bit size. A larger buffer is capped at 0xFFFFFFFF instead of
// being cut down to its low 32 bits.
uint32_t ClampSize(size_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size); }

}  // namespace

void MakeFullPath(const char* source, char* destination) {
  char full[FileNameLimit];
  uint32_t n = plat::GetFullPathName(source, full, FileNameLimit);
  // The full path is kept only when n is nonzero and below FileNameLimit. Any other value leaves
  // the source in place.
  if (n != 0 && n < FileNameLimit) {
    CopyString(destination, full);
  } else if (source != destination) {
    CopyTerminated(destination, source, FileNameLimit);
  }
}

MakeFolderResult MakeFolder(const char* name, const WChar* wide, uint32_t attributes) {
  if (plat::CreateDirectory(name, WideForPlatform(wide))) {
    (void)WriteAttributes(name, wide, attributes);
    return MakeFolderOk;
  }
  uint32_t error = plat::GetLastError();
  return error == 2 || error == 3 ? MakeFolderBadPath : MakeFolderError;
}

bool CreateFolderChain(const char* path, const WChar* wide, bool skipLast) {
  const bool wideMode = wide != nullptr && wide[0] != 0;
  bool ok = true;
  char narrowPrefix[FileNameLimit];
  WChar widePrefix[FileNameLimit];
  const char* np = path;   // narrow walk, one character per step
  bool narrowEnded = false;
  size_t w = 0;            // wide walk, one unit per step
  for (;;) {
    // Once the narrow walk ends it stays ended. In wide mode the loop continues on the wide path
    // alone, and the narrow prefixes after that point come from converting the wide prefix.
    narrowEnded = narrowEnded || *np == 0 || static_cast<size_t>(np - path) >= FileNameLimit;
    if (wideMode ? (wide[w] == 0 || w >= FileNameLimit) : narrowEnded) break;
    // For "a\\b\\c" the loop creates "a" and "a\\b" at the two backslashes. The code after the
    // loop creates "a\\b\\c" unless skipLast is set.
    bool atBackslash = wideMode ? wide[w] == u'\\' : *np == '\\';
    if (atBackslash) {
      const WChar* wideArg = nullptr;
      if (wideMode) {
        for (size_t i = 0; i < w; i++) widePrefix[i] = wide[i];
        widePrefix[w] = 0;
        wideArg = widePrefix;
      }
      if (!narrowEnded) {
        size_t n = static_cast<size_t>(np - path);
        for (size_t i = 0; i < n; i++) narrowPrefix[i] = path[i];
        narrowPrefix[n] = 0;
      } else {
        (void)ToNarrow(widePrefix, narrowPrefix, sizeof narrowPrefix);
      }
      // Any failure, including a folder that already exists, clears ok. The walk still goes on to
      // the deeper prefixes.
      if (MakeFolder(narrowPrefix, wideArg, 0) != MakeFolderOk) ok = false;
    }
    if (!narrowEnded) np = NextChar(np);
    if (wideMode) w++;
  }
  // A path ending in a separator is not created again. For "a\\b\\" the loop has already created
  // "a\\b" at the last backslash.
  if (!skipLast && !IsSeparator(*FindLastChar(path))) {
    if (MakeFolder(path, wide, 0) != MakeFolderOk) ok = false;
  }
  return ok;
}

void SetFolderTimes(const char* name, const TimeStamp* modification, const TimeStamp* creation,
                    const TimeStamp* access) {
  if (NtMajorVersion() == 0) return;
  // The read-only bit is cleared only when the attributes could be read. The saved value is put
  // back only if clearing it succeeded.
  uint32_t saved = plat::GetFileAttributes(name, nullptr);
  bool cleared = false;
  if (saved != InvalidAttributes && (saved & AttrReadOnly) != 0)
    cleared = plat::SetFileAttributes(name, nullptr, 0);
  plat::FileId f = plat::OpenForTimes(name);
  if (f != plat::kInvalidFile) {
    uint64_t times[3];
    const uint64_t* ptr[3] = {nullptr, nullptr, nullptr};
    // The order creation, access, modification matches the argument order of SetFileTime below. A
    // slot with no stamp stays null.
    const TimeStamp* stamps[3] = {creation, access, modification};
    for (int i = 0; i < 3; i++) {
      if (stamps[i] != nullptr && stamps[i]->IsSet()) {
        times[i] = stamps[i]->ToFileTime();
        ptr[i] = &times[i];
      }
    }
    (void)plat::SetFileTime(f, ptr[0], ptr[1], ptr[2]);
    (void)plat::CloseHandle(f);
  }
  // The read-only bit comes back also when the folder did not open, so a
  // failed open never loses it.
  if (cleared) (void)plat::SetFileAttributes(name, nullptr, saved);
}

// Through the platform's whole-string conversions: on POSIX one OEM byte may
// become several ANSI (UTF-8) bytes, which a byte-for-byte conversion cannot
// give.
bool OemToAnsi(const char* src, char* dst, size_t size) {
  // A zero size leaves no room even for the terminator, so the call fails before the platform is
  // reached.
  if (size == 0) return false;
  return plat::OemToAnsi(src, dst, ClampSize(size));
}

bool AnsiToOem(const char* src, char* dst, size_t size) {
  if (size == 0) return false;
  return plat::AnsiToOem(src, dst, ClampSize(size));
}

const char* OemToAnsiStatic(const char* src) {
  static char buffer[FileNameLimit];
  (void)OemToAnsi(src, buffer, sizeof buffer);
  return buffer;
}

// ---- folder scans -----------------------------------------------------------

namespace {

// folder (its first folderLength units) + name into out (FileNameLimit);
// false when it does not fit.
template <typename C>
bool JoinName(const C* folder, size_t folderLength, const C* name, C* out) {
  size_t nameLength = Length(name);
  // The joined name needs room for its terminator. A folder part of 3 plus a name of 5 needs 9
  // units, so the sum must stay below FileNameLimit.
  if (folderLength + nameLength >= FileNameLimit) return false;
  for (size_t i = 0; i < folderLength; i++) out[i] = folder[i];
  for (size_t i = 0; i <= nameLength; i++) out[folderLength + i] = name[i];
  return true;
}

template <typename FindData>
void FillFromRecord(const FindData& d, FoundEntry* entry) {
  entry->size = d.size;
  entry->attributes = d.attributes;
  entry->rawCreation = d.creationTime;
  entry->rawAccess = d.accessTime;
  entry->rawWrite = d.writeTime;
  entry->modified.SetFileTime(d.writeTime);
  entry->created.SetFileTime(d.creationTime);
  entry->accessed.SetFileTime(d.accessTime);
  entry->dosTime = entry->modified.ToDos();
}

bool IsDotName(const char* name) {
  // Only "." and ".." match; names such as ".x" or "..a" do not.
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

enum class StepResult { Found, End, Unnamed };

// One search step, shared by DirScanner::Next and FindSingle: starts a search
// (first) or continues the one in *handle. An entry whose full name does not
// fit FileNameLimit is reported as Unnamed: a cut name could name another
// file, so callers pass it over.
StepResult SearchStep(const char* mask, const WChar* wideMask, plat::FindId* handle, bool first,
                      FoundEntry* entry, bool* isDot) {
  if (NtMajorVersion() != 0) {
    WChar converted[FileNameLimit];
    const WChar* mw = wideMask;
    if (mw == nullptr || mw[0] == 0) {
      (void)ToWide(mask, converted, FileNameLimit);
      mw = converted;
    }
    plat::FindDataW d;
    if (first) {
      *handle = plat::FindFirstFileW(mw, &d);
      if (*handle == plat::kInvalidFind) {
        uint32_t e = plat::GetLastError();
        // Only error codes other than 2, 3 and 18 set entry->error. Those three end the search
        // without marking a failure.
        if (e != 2 && e != 3 && e != 18) entry->error = true;
        return StepResult::End;
      }
    } else if (!plat::FindNextFileW(*handle, &d)) {
      // A continued search treats only code 18 as a normal end.
      if (plat::GetLastError() != 18) entry->error = true;
      return StepResult::End;
    }
    FillFromRecord(d, entry);
    *isDot = d.name[0] == u'.' && (d.name[1] == 0 || (d.name[1] == u'.' && d.name[2] == 0));
    (void)ToNarrow(d.shortName, entry->shortName, sizeof entry->shortName);
    // Every found name keeps the mask's part before its name, so "dir\\*.txt" puts "dir\\" in
    // front of each entry.
    size_t folderLength = static_cast<size_t>(FindNamePart(mw) - mw);
    if (!JoinName(mw, folderLength, d.name, entry->wideName) ||
        !ToNarrow(entry->wideName, entry->name, sizeof entry->name)) {
      // Both names are emptied so that an Unnamed entry carries no name left over from an earlier
      // entry.
      entry->name[0] = 0;
      entry->wideName[0] = 0;
      return StepResult::Unnamed;
    }
  } else {
    plat::FindDataA d;
    if (first) {
      *handle = plat::FindFirstFileA(mask, &d);
      if (*handle == plat::kInvalidFind) {
        uint32_t e = plat::GetLastError();
        if (e != 2 && e != 3) entry->error = true;
        return StepResult::End;
      }
    } else if (!plat::FindNextFileA(*handle, &d)) {
      if (plat::GetLastError() != 18) entry->error = true;
      return StepResult::End;
    }
    FillFromRecord(d, entry);
    *isDot = IsDotName(d.name);
    CopyTerminated(entry->shortName, d.shortName, sizeof entry->shortName);
    size_t folderLength = static_cast<size_t>(FindNamePart(mask) - mask);
    if (!JoinName(mask, folderLength, d.name, entry->name)) {
      entry->name[0] = 0;
      entry->wideName[0] = 0;
      return StepResult::Unnamed;
    }
    (void)ToWide(entry->name, entry->wideName, FileNameLimit);
  }
  // A wide name remains only where the narrow one may have lost characters.
  if (IsPlainAscii(entry->wideName)) entry->wideName[0] = 0;
  return StepResult::Found;
}

}  // namespace

DirScanner::DirScanner() : firstCall_(true), handle_(plat::kInvalidFind) {
  mask_[0] = 0;
  wideMask_[0] = 0;
}

DirScanner::~DirScanner() {
  if (handle_ != plat::kInvalidFind) plat::FindClose(handle_);
}

void DirScanner::SetMask(const char* mask, const WChar* wide) {
  CopyTerminated(mask_, mask, sizeof mask_);
  // A new mask always gets its own wide form, so a second SetMask never scans
  // with the wide form of the first one.
  if (wide != nullptr && wide[0] != 0) {
    size_t i = 0;
    for (; i + 1 < FileNameLimit && wide[i] != 0; i++) wideMask_[i] = wide[i];
    wideMask_[i] = 0;
  } else {
    (void)ToWide(mask_, wideMask_, FileNameLimit);
  }
  // A search still open from the previous mask is closed, so the next call to Next starts a new
  // search.
  if (handle_ != plat::kInvalidFind) {
    plat::FindClose(handle_);
    handle_ = plat::kInvalidFind;
  }
  firstCall_ = true;
}

bool DirScanner::Next(FoundEntry* entry) {
  entry->error = false;
  // An empty mask, as after construction, returns false without calling the platform.
  if (mask_[0] == 0) return false;
  for (;;) {
    bool isDot = false;
    StepResult r = SearchStep(mask_, wideMask_, &handle_, firstCall_, entry, &isDot);
    if (r == StepResult::End) {
      if (firstCall_) handle_ = plat::kInvalidFind;  // nothing was opened
      return false;
    }
    entry->isFolder = IsFolderAttr(entry->attributes);
    // firstCall_ is cleared after any step that opened the search, even one that gave an Unnamed
    // or dot entry, so later steps continue that search.
    firstCall_ = false;
    // Unnamed entries and dot entries are passed over by the loop.
    if (r == StepResult::Found && !isDot) return true;
  }
}

bool FindSingle(const char* name, const WChar* wide, FoundEntry* entry) {
  entry->error = false;
  // With wildcards the first match need not be the named file, so such names are refused.
  if (ContainsWildcards(name, wide)) return false;
  plat::FindId handle = plat::kInvalidFind;
  bool isDot = false;
  StepResult r = SearchStep(name, wide, &handle, true, entry, &isDot);
  // The handle is closed straight away whatever the result, since only one step is taken.
  if (handle != plat::kInvalidFind) plat::FindClose(handle);
  if (r != StepResult::Found) return false;
  entry->isFolder = IsFolderAttr(entry->attributes);
  return true;
}

}  // namespace util
