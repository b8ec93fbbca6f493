// Folder scans on POSIX: FindFirstFile/FindNextFile over opendir/readdir with
// a DOS-style, case-insensitive name pattern.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_internal.h"

namespace plat {
namespace {

using namespace posix;

// NAME_MAX is 255 bytes, so no name decodes to more code points than this.
constexpr size_t kMaxNamePoints = 260;

struct FindState {
  DIR* dir = nullptr;
  uint32_t pattern[kMaxNamePoints];
  size_t patternLen = 0;
  // No wildcards: the name can be looked up directly before scanning.
  bool literal = false;
  // A literal name found directly is reported once, then the scan ends.
  bool literalDone = false;
  char literalName[kMaxNamePoints * 4];
};

// Decodes and folds a UTF-8 name; false when it has more code points than fit.
bool FoldName(const char* s, size_t n, uint32_t* out, size_t* outLen) {
  size_t count = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  for (size_t i = 0; i < n;) {
    if (count == kMaxNamePoints) return false;
    uint32_t cp;
    i += DecodeUtf8(p + i, n - i, &cp);
    out[count++] = FoldUpper(cp);
  }
  *outLen = count;
  return true;
}

// '*' matches any run, '?' any one character; the classic backtracking walk
// that only ever returns to the last '*'.
bool Glob(const uint32_t* p, size_t pn, const uint32_t* t, size_t tn) {
  size_t pi = 0, ti = 0, starP = SIZE_MAX, starT = 0;
  while (ti < tn) {
    if (pi < pn && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < pn && p[pi] == '*') {
      starP = pi++;
      starT = ti;
    } else if (starP != SIZE_MAX) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < pn && p[pi] == '*') ++pi;
  return pi == pn;
}

// DOS rules on top of the glob: "x.*" also matches "x" (so "*.*" matches
// every name), and a pattern ending in '.' matches names without a dot.
bool MatchName(const FindState& s, const char* name) {
  uint32_t text[kMaxNamePoints];
  size_t tn;
  if (!FoldName(name, strlen(name), text, &tn)) return false;
  const uint32_t* p = s.pattern;
  const size_t pn = s.patternLen;
  if (Glob(p, pn, text, tn)) return true;
  const bool hasDot = memchr(name, '.', strlen(name)) != nullptr;
  if (pn >= 2 && p[pn - 2] == '.' && p[pn - 1] == '*') return Glob(p, pn - 2, text, tn);
  if (pn >= 1 && p[pn - 1] == '.' && !hasDot) return Glob(p, pn - 1, text, tn);
  return false;
}

// The 8.3 form of a name when it already is one (short names are not kept on
// POSIX file systems): 1-8 characters, an optional dot and 1-3 more, all
// printable ASCII without the characters DOS names refuse.
bool FitsShortName(const char* name) {
  const size_t len = strlen(name);
  const char* dot = strchr(name, '.');
  const size_t base = dot ? static_cast<size_t>(dot - name) : len;
  const size_t ext = dot ? len - base - 1 : 0;
  if (base < 1 || base > 8 || ext > 3 || (dot && ext == 0)) return false;
  if (dot && strchr(dot + 1, '.') != nullptr) return false;
  for (const char* c = name; *c; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    if (u <= ' ' || u >= 0x7F || strchr("\"*+,/:;<=>?[\\]|", u) != nullptr) return false;
  }
  return true;
}

struct EntryInfo {
  uint32_t attributes;
  uint64_t creation, access, write, size;
};

// statx gives the birth time where the file system keeps one; the status
// change time stands in for it elsewhere. A dangling link is described by
// the link itself.
bool Describe(int dirFd, const char* name, EntryInfo* info) {
  struct statx sx;
  if (statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
      statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return false;
  }
  info->attributes = AttributesFromMode(sx.stx_mode, name);
  info->write = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  info->access = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  info->creation = (sx.stx_mask & STATX_BTIME) ? FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                               : FileTimeFromUnix(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  info->size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
  return true;
}

void Fill(const EntryInfo& info, const char* name, FindDataA* data) {
  data->attributes = info.attributes;
  data->creationTime = info.creation;
  data->accessTime = info.access;
  data->writeTime = info.write;
  data->size = info.size;
  strncpy(data->name, name, sizeof data->name - 1);
  data->name[sizeof data->name - 1] = 0;
  data->shortName[0] = 0;
  if (FitsShortName(name)) memcpy(data->shortName, name, strlen(name) + 1);
}

// The next matching entry of the scan; false with error 18 at the end.
bool Next(FindState* s, FindDataA* data) {
  const int dirFd = dirfd(s->dir);
  for (;;) {
    errno = 0;
    const dirent* e = readdir(s->dir);
    if (e == nullptr) {
      if (errno != 0) {
        SetErrorFromErrno();
      } else {
        SetLastError(kErrorNoMoreFiles);
      }
      return false;
    }
    if (s->literalDone && strcmp(e->d_name, s->literalName) == 0) continue;  // already reported
    if (!MatchName(*s, e->d_name)) continue;
    EntryInfo info;
    if (!Describe(dirFd, e->d_name, &info)) continue;  // vanished since readdir
    Fill(info, e->d_name, data);
    return true;
  }
}

void Close(FindState* s) {
  if (s->dir != nullptr) closedir(s->dir);
  free(s);
}

}  // namespace

FindId FindFirstFileA(const char* mask, FindDataA* data) {
  NativeName path(mask, nullptr);
  if (!path.ok()) return kInvalidFind;
  const char* full = path.path();
  const char* slash = strrchr(full, '/');
  char folder[kPathBuffer];
  const char* pattern;
  if (slash == nullptr) {
    strcpy(folder, ".");
    pattern = full;
  } else {
    const size_t folderLen = slash == full ? 1 : static_cast<size_t>(slash - full);
    memcpy(folder, full, folderLen);
    folder[folderLen] = 0;
    pattern = slash + 1;
  }
  auto* s = static_cast<FindState*>(calloc(1, sizeof(FindState)));
  if (s == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return kInvalidFind;
  }
  const size_t patternBytes = strlen(pattern);
  if (!FoldName(pattern, patternBytes, s->pattern, &s->patternLen) || patternBytes >= sizeof s->literalName) {
    free(s);
    SetLastError(kErrorFilenameExceedRange);
    return kInvalidFind;
  }
  s->dir = opendir(folder);
  if (s->dir == nullptr) {
    // The folder part is missing or unreadable: "path not found" unless access was denied.
    SetLastError(errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorPathNotFound);
    free(s);
    return kInvalidFind;
  }
  if (patternBytes == 0) {  // "folder\" names no entry
    Close(s);
    SetLastError(kErrorFileNotFound);
    return kInvalidFind;
  }
  // A name without wildcards: try the exact spelling first, so that looking up
  // one file does not read a whole large folder; other spellings are found by
  // the case-insensitive scan.
  s->literal = strpbrk(pattern, "*?") == nullptr;
  if (s->literal) {
    EntryInfo info;
    if (Describe(dirfd(s->dir), pattern, &info)) {
      memcpy(s->literalName, pattern, patternBytes + 1);
      s->literalDone = true;
      Fill(info, pattern, data);
      return reinterpret_cast<FindId>(s);
    }
  }
  if (!Next(s, data)) {
    const uint32_t error = GetLastError();
    Close(s);
    // Nothing matched: Windows says "file not found".
    SetLastError(error == kErrorNoMoreFiles ? kErrorFileNotFound : error);
    return kInvalidFind;
  }
  return reinterpret_cast<FindId>(s);
}

bool FindNextFileA(FindId f, FindDataA* data) {
  if (f == kInvalidFind || f == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return Next(reinterpret_cast<FindState*>(f), data);
}

namespace {
bool Widen(const FindDataA& a, FindDataW* w) {
  w->attributes = a.attributes;
  w->creationTime = a.creationTime;
  w->accessTime = a.accessTime;
  w->writeTime = a.writeTime;
  w->size = a.size;
  w->shortName[0] = 0;
  // Names are at most 255 bytes, so 260 units always hold them.
  if (Utf8ToUtf16(a.name, strlen(a.name) + 1, w->name, 260) == 0) return false;
  if (a.shortName[0] != 0) (void)Utf8ToUtf16(a.shortName, strlen(a.shortName) + 1, w->shortName, 14);
  return true;
}
}  // namespace

FindId FindFirstFileW(const WChar* mask, FindDataW* data) {
  char narrow[kPathBuffer];
  size_t len = 0;
  while (mask[len] != 0) ++len;
  if (Utf16ToUtf8(mask, len + 1, narrow, sizeof narrow) == 0) {
    SetLastError(kErrorFilenameExceedRange);
    return kInvalidFind;
  }
  FindDataA a;
  const FindId f = FindFirstFileA(narrow, &a);
  if (f != kInvalidFind && !Widen(a, data)) {
    FindClose(f);
    SetLastError(kErrorFilenameExceedRange);
    return kInvalidFind;
  }
  return f;
}

bool FindNextFileW(FindId f, FindDataW* data) {
  FindDataA a;
  while (FindNextFileA(f, &a)) {
    if (Widen(a, data)) return true;
  }
  return false;
}

void FindClose(FindId f) {
  if (f != kInvalidFind && f != 0) Close(reinterpret_cast<FindState*>(f));
}

}  // namespace plat
