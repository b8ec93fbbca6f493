#include "util/names.h"

#include "util/platform_info.h"
#include "util/strings.h"

namespace util {

namespace {

// The six characters no file name may hold.
constexpr char kBadNameChars[] = "?*<>|\"";

bool IsBadNameChar(char c) { return c != 0 && FindByte(kBadNameChars, c) != nullptr; }

// Copies at most FileNameLimit - 1 characters (units) and terminates.
template <typename C>
void CopyNameOut(const C* src, C* dst) {
  size_t i = 0;
  for (; i < FileNameLimit - 1 && src[i] != 0; i++) dst[i] = src[i];
  dst[i] = 0;
}

// The character after a drive mark 'X:' at s (narrow: X a single byte), or
// null when s does not start with one.
const char* SkipDrive(const char* s) {
  if (s[0] != 0 && !IsLeadByte(static_cast<uint8_t>(s[0])) && s[1] == DriveMark) return s + 2;
  return nullptr;
}
const WChar* SkipDrive(const WChar* s) {
  if (s[0] != 0 && s[1] == DriveMark) return s + 2;
  return nullptr;
}

// After '\\server\share\' at s (only backslashes count), or null when s does
// not start with two backslashes or either following backslash is missing.
const char* SkipUncPrefix(const char* s) {
  if (s[0] != '\\' || s[1] != '\\') return nullptr;
  const char* server = FindCharMb(s + 2, '\\');
  if (server == nullptr) return nullptr;
  const char* share = FindCharMb(server + 1, '\\');
  return share != nullptr ? share + 1 : nullptr;
}
const WChar* SkipUncPrefix(const WChar* s) {
  if (s[0] != '\\' || s[1] != '\\') return nullptr;
  const WChar* server = FindUnit(s + 2, u'\\');
  if (server == nullptr) return nullptr;
  const WChar* share = FindUnit(server + 1, u'\\');
  return share != nullptr ? share + 1 : nullptr;
}

inline const char* Step(const char* p) { return NextChar(p); }
inline const WChar* Step(const WChar* p) { return p + 1; }

// The core of both forms of MakeSafeRelative. Separators, dots and the
// drive mark are single-byte characters, so the byte look-aheads below never
// fall into a double-byte character once p starts one.
template <typename C>
const C* SafeRelativeStart(const C* name, bool uncAfterDrive) {
  // 1. Everything up to the last separator-dot-dot-separator goes.
  const C* start = name;
  for (const C* p = name; *p != 0; p = Step(p)) {
    if (IsSeparator(p[0]) && p[1] == '.' && p[2] == '.' && IsSeparator(p[3])) start = p + 4;
  }
  // 2. Drive marks, UNC prefixes and runs of separators and dots ending in a
  // separator, for as long as something goes.
  for (;;) {
    const C* s = start;
    if (const C* afterDrive = SkipDrive(s)) {
      s = afterDrive;
      if (uncAfterDrive) {
        if (const C* afterUnc = SkipUncPrefix(s)) s = afterUnc;
      }
    } else if (const C* afterUnc = SkipUncPrefix(s)) {
      s = afterUnc;
    }
    const C* lastSeparator = nullptr;
    for (const C* q = s; IsSeparator(*q) || *q == '.'; q++)
      if (IsSeparator(*q)) lastSeparator = q;
    if (lastSeparator != nullptr) s = lastSeparator + 1;
    if (s == start) break;
    start = s;
  }
  // 3. A name that comes back to where it starts ('.', 'a\..', and '..',
  // which only the last part can still be) names the destination or its
  // parent, whose attributes and times a folder entry would then change:
  // empty in both forms.
  int depth = 0;
  const C* p = start;
  while (*p != 0) {
    const C* part = p;
    while (*p != 0 && !IsSeparator(*p)) p = Step(p);
    const size_t n = static_cast<size_t>(p - part);
    if (n == 2 && part[0] == '.' && part[1] == '.') {
      --depth;
    } else if (n > 1 || (n == 1 && part[0] != '.')) {
      ++depth;
    }
    if (*p != 0) ++p;
  }
  return depth > 0 ? start : p;
}

}  // namespace

const char* FindNamePart(const char* path) {
  const char* namePart = path;
  for (const char* p = path; *p != 0; p = NextChar(p))
    if (IsSeparator(*p)) namePart = p + 1;
  if (namePart == path) {
    if (const char* afterDrive = SkipDrive(path)) return afterDrive;
  }
  return namePart;
}

const WChar* FindNamePart(const WChar* path) {
  const WChar* p = path + Length(path);
  while (p > path) {
    if (IsSeparator(p[-1])) return p;
    p--;
  }
  if (const WChar* afterDrive = SkipDrive(path)) return afterDrive;
  return path;
}

const char* FindLastChar(const char* s) {
  const char* last = s;
  for (const char* p = s; *p != 0; p = NextChar(p)) last = p;
  return last;
}

const char* FindExtension(const char* name) {
  // NextChar steps single bytes in a single-byte code page, so one walk
  // serves both.
  return FindLastCharMb(FindNamePart(name), '.');
}

bool ExtensionIs(const char* name, const char* extension) {
  const char* dot = FindExtension(name);
  return dot != nullptr && CompareNoCase(dot + 1, extension) == 0;
}

bool ContainsWildcards(const char* narrow, const WChar* wide) {
  // '*' and '?' lie below every trail byte, so a plain search is exact.
  if (wide != nullptr && wide[0] != 0) return FindAnyOf(wide, u"*?") != nullptr;
  return narrow != nullptr && FindAnyOf(narrow, "*?") != nullptr;
}

void CopyFolderPart(const char* path, char* buffer, size_t size) {
  if (size == 0) return;
  size_t n = static_cast<size_t>(FindNamePart(path) - path);
  if (n > size - 1) n = size - 1;
  for (size_t i = 0; i < n; i++) buffer[i] = path[i];
  buffer[n] = 0;
}

size_t AddSeparator(char* path, size_t size) {
  size_t n = Length(path);
  if (n != 0 && *FindLastChar(path) != '\\' && n + 1 < size) {
    path[n++] = '\\';
    path[n] = 0;
  }
  return n;
}

void StripNamePart(char* path) {
  char* namePart = FindNamePart(path);
  size_t n = static_cast<size_t>(namePart - path);
  // A name part two or more bytes in follows a separator or the drive mark;
  // the separator goes too, except after the root of 'X:\'.
  if (n >= 2 && (path[1] != DriveMark || n >= 4))
    path[n - 1] = 0;
  else
    path[n] = 0;
}

char* SlashesToBackslashes(char* source, char* destination, size_t size) {
  char* out = source;
  if (destination != nullptr && destination != source) {
    if (size <= Length(source)) {
      if (size > 0) destination[0] = 0;
      return destination;
    }
    CopyString(destination, source);
    out = destination;
  }
  for (char* p = out; *p != 0; p = NextChar(p))
    if (*p == '/') *p = '\\';
  return out;
}

bool StartsWithDrive(const char* path) {
  if (path[0] == 0) return false;
  uint8_t c = UpperOemChar(static_cast<uint8_t>(path[0]));
  return c >= 'A' && c <= 'Z' && path[1] == DriveMark;
}

void ExtractRoot(const char* path, char* root) {
  if (StartsWithDrive(path)) {
    root[0] = path[0];
    root[1] = DriveMark;
    root[2] = '\\';
    root[3] = 0;
    return;
  }
  root[0] = 0;
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* server = FindCharMb(path + 2, '\\');
  if (server == nullptr) return;
  const char* share = FindCharMb(server + 1, '\\');
  size_t n = share != nullptr ? static_cast<size_t>(share + 1 - path) : Length(path);
  if (n > FileNameLimit - 1) n = FileNameLimit - 1;
  for (size_t i = 0; i < n; i++) root[i] = path[i];
  root[n] = 0;
}

uint32_t TakeVersionSuffix(char* name, WChar* wide, bool cut) {
  uint32_t version = 0;
  if (char* semicolon = FindLastCharMb(name, ';')) {
    version = ParseDecimal(semicolon + 1);
    if (cut) *semicolon = 0;
  }
  if (wide != nullptr) {
    if (WChar* semicolon = FindLastUnit(wide, u';')) {
      if (version == 0) version = ParseDecimal(semicolon + 1);
      if (cut) *semicolon = 0;
    }
  }
  return version;
}

bool IsPlainAscii(const char* name) {
  for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p != 0; p++)
    if (*p < 32 || *p > 127) return false;
  return true;
}

bool IsPlainAscii(const WChar* name) {
  for (; *name != 0; name++)
    if (*name < 32 || *name > 127) return false;
  return true;
}

uint8_t UpperOemChar(uint8_t c) {
  // 'i' directly: in a Turkish locale the system would give a dotted capital.
  if (c == 'i') return 'I';
  return UpperOemByte(c);
}

const char* MakeSafeRelative(const char* name, char* output) {
  const char* start = SafeRelativeStart(name, false);
  if (output != nullptr) CopyNameOut(start, output);
  return start;
}

const WChar* MakeSafeRelative(const WChar* name, WChar* output) {
  const WChar* start = SafeRelativeStart(name, true);
  if (output != nullptr) CopyNameOut(start, output);
  return start;
}

bool IsValidFileName(const char* name) {
  if (name[0] == 0) return false;
  // Plain byte search: a ':' anywhere after the drive mark position.
  if (name[1] != 0 && FindByte(name + 2, DriveMark) != nullptr) return false;
  for (const char* p = name; *p != 0; p = NextChar(p)) {
    if (static_cast<uint8_t>(*p) < 32 || IsBadNameChar(*p)) return false;
    if (*p == ' ' && IsSeparator(p[1])) return false;
  }
  return true;
}

void ReplaceBadChars(char* name) {
  for (char* p = name; *p != 0; p = NextChar(p)) {
    bool bad = static_cast<uint8_t>(*p) < 32 || IsBadNameChar(*p) ||
               (*p == DriveMark && p - name >= 2) || (*p == ' ' && IsSeparator(p[1]));
    if (bad) *p = '_';
  }
}

}  // namespace util
