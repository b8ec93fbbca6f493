// Files, names, folder scans and file times on Win32: thin wrappers that take
// the W function when a wide name is given and the A function otherwise.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace plat {
namespace {

// FileId carries a HANDLE through reinterpret_cast, so the build stops if a FileId is too narrow
// to hold one.
static_assert(sizeof(HANDLE) == sizeof(FileId), "a handle fits a FileId");

HANDLE ToHandle(FileId f) { return reinterpret_cast<HANDLE>(f); }
FileId ToFileId(HANDLE h) { return reinterpret_cast<FileId>(h); }  // INVALID_HANDLE_VALUE is kInvalidFile

// An empty wide string counts as absent, so callers may pass null or an empty string and get the A
// function with the narrow name.
bool HasWide(const WChar* wide) { return wide != nullptr && wide[0] != 0; }
LPCWSTR AsWide(const WChar* wide) { return reinterpret_cast<LPCWSTR>(wide); }

// Splits the 64-bit tick count into two DWORD halves, e.g. 0x0000000100000002 gives low 2 and high
// 1; FromFileTime joins them back.
FILETIME ToFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

uint64_t FromFileTime(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

// MoveFile with one wide and one narrow name: the narrow one is widened in
// the ANSI page so that MoveFileW gets both.
struct WideCopy {
  // A narrow name that needs more than 2048 units makes the conversion fail, so ok is false and no
  // move is tried.
  WCHAR units[2048];
  bool ok;
  // A length of -1 converts the terminator too, so units is always terminated when ok is true.
  explicit WideCopy(const char* narrow)
      : ok(narrow != nullptr && ::MultiByteToWideChar(CP_ACP, 0, narrow, -1, units, 2048) != 0) {}
};

}  // namespace

// Read access always, write access only with update; other openers may always read, and may write
// only with shareWrite. On failure INVALID_HANDLE_VALUE comes back as kInvalidFile.
FileId OpenExisting(const char* name, const WChar* wide, bool update, bool shareWrite) {
  const DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  const DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  const HANDLE h =
      HasWide(wide)
          ? ::CreateFileW(AsWide(wide), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
          : ::CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return ToFileId(h);
}

// An existing file is emptied, a missing one is created; other openers may only read while the
// handle is open.
FileId CreateAlways(const char* name, const WChar* wide) {
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const HANDLE h = HasWide(wide)
                       ? ::CreateFileW(AsWide(wide), access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr)
                       : ::CreateFileA(name, access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  return ToFileId(h);
}

// Backup semantics let CreateFileA open a folder as well, so folder times can be set through this
// handle; only a narrow name is taken.
FileId OpenForTimes(const char* name) {
  return ToFileId(::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool ReadFile(FileId f, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  const BOOL ok = ::ReadFile(ToHandle(f), buffer, count, &got, nullptr);
  *done = got;
  // A pipe whose writer has gone reports "broken pipe" where a file reports
  // its end: treat it as the end of the data, as the C runtime does.
  if (!ok && ::GetLastError() == ERROR_BROKEN_PIPE) return true;
  // done is set even when the call fails, so a partial read before an error is still reported.
  return ok != 0;
}

bool WriteFile(FileId f, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD put = 0;
  const BOOL ok = ::WriteFile(ToHandle(f), buffer, count, &put, nullptr);
  *done = put;
  // As with ReadFile, done is written whatever the result.
  return ok != 0;
}

// SetFilePointer with the high part rather than SetFilePointerEx: the latter
// is missing on the older family (95/98/ME), where the module must run too.
bool SetFilePointer(FileId f, int64_t distance, SeekOrigin origin, int64_t* newPosition) {
  // high carries bits 32 to 63 of the distance and comes back holding the new position's upper
  // half. A distance of 0x100000010 gives high 1 and low 0x10; -1 gives high -1 and low
  // 0xFFFFFFFF.
  LONG high = static_cast<LONG>(distance >> 32);
  // A new position whose low part is 0xFFFFFFFF is valid; only the last error
  // tells it from a failure, so clear it first.
  ::SetLastError(NO_ERROR);
  const DWORD low = ::SetFilePointer(ToHandle(f), static_cast<LONG>(distance & 0xFFFFFFFF), &high,
                                     static_cast<DWORD>(origin));
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return false;
  // The new position is optional: pass null to move without reading it back.
  if (newPosition != nullptr) {
    *newPosition = static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  }
  return true;
}

bool SetEndOfFile(FileId f) { return ::SetEndOfFile(ToHandle(f)) != 0; }
bool CloseHandle(FileId f) { return ::CloseHandle(ToHandle(f)) != 0; }

// Any type other than the three known ones, FILE_TYPE_UNKNOWN included, becomes FileType::Unknown.
FileType GetFileType(FileId f) {
  switch (::GetFileType(ToHandle(f))) {
    case FILE_TYPE_DISK: return FileType::Disk;
    case FILE_TYPE_CHAR: return FileType::Char;
    case FILE_TYPE_PIPE: return FileType::Pipe;
    default: return FileType::Unknown;
  }
}

// A null pointer passes null to Win32, which leaves that time as it is; only the given FILETIMEs
// are filled.
bool SetFileTime(FileId f, const uint64_t* creation, const uint64_t* access, const uint64_t* write) {
  FILETIME c, a, w;
  if (creation) c = ToFileTime(*creation);
  if (access) a = ToFileTime(*access);
  if (write) w = ToFileTime(*write);
  return ::SetFileTime(ToHandle(f), creation ? &c : nullptr, access ? &a : nullptr, write ? &w : nullptr) != 0;
}

// 0, 1 and 2 select input, output and error. A missing handle (null) and a failed lookup
// (INVALID_HANDLE_VALUE) both come back as kInvalidFile.
FileId StdHandle(int which) {
  static const DWORD kIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (which < 0 || which > 2) return kInvalidFile;
  const HANDLE h = ::GetStdHandle(kIds[which]);
  return h == nullptr ? kInvalidFile : ToFileId(h);  // a GUI process may have none
}

// ---- names --------------------------------------------------------------------

uint32_t GetFileAttributes(const char* name, const WChar* wide) {
  // The Win32 value passes through unchanged, so a failure reads as INVALID_FILE_ATTRIBUTES.
  return HasWide(wide) ? ::GetFileAttributesW(AsWide(wide)) : ::GetFileAttributesA(name);
}

bool SetFileAttributes(const char* name, const WChar* wide, uint32_t attributes) {
  return (HasWide(wide) ? ::SetFileAttributesW(AsWide(wide), attributes) : ::SetFileAttributesA(name, attributes)) !=
         0;
}

bool DeleteFile(const char* name, const WChar* wide) {
  return (HasWide(wide) ? ::DeleteFileW(AsWide(wide)) : ::DeleteFileA(name)) != 0;
}

// Two narrow names use MoveFileA and two wide names use MoveFileW. A mixed pair widens the narrow
// name in the ANSI page so that MoveFileW gets both. No case replaces an existing target.
bool MoveFile(const char* from, const WChar* wideFrom, const char* to, const WChar* wideTo) {
  if (!HasWide(wideFrom) && !HasWide(wideTo)) return ::MoveFileA(from, to) != 0;
  if (HasWide(wideFrom) && HasWide(wideTo)) return ::MoveFileW(AsWide(wideFrom), AsWide(wideTo)) != 0;
  if (HasWide(wideFrom)) {
    const WideCopy target(to);
    return target.ok && ::MoveFileW(AsWide(wideFrom), target.units) != 0;
  }
  const WideCopy source(from);
  return source.ok && ::MoveFileW(source.units, AsWide(wideTo)) != 0;
}

// Narrow names only; unlike MoveFile, an existing target is overwritten.
bool MoveFileReplacing(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool CreateDirectory(const char* name, const WChar* wide) {
  return (HasWide(wide) ? ::CreateDirectoryW(AsWide(wide), nullptr) : ::CreateDirectoryA(name, nullptr)) != 0;
}

// On NT, when both functions are found, the folder gets a protected DACL with one ACE granting the
// current user GENERIC_ALL, inherited by files and subfolders. Otherwise it is created with
// default security.
bool CreatePrivateDirectory(const char* name) {
  // Both appeared with Windows 2000: looked up, so that the module still
  // starts on older systems.
  using AddAceExFn = BOOL(WINAPI*)(PACL, DWORD, DWORD, DWORD, PSID);
  using SetControlFn = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL, SECURITY_DESCRIPTOR_CONTROL);
  HMODULE advapi = ::GetModuleHandleA("advapi32.dll");
  auto addAceEx = advapi != nullptr ? reinterpret_cast<AddAceExFn>(reinterpret_cast<void (*)()>(
                                          ::GetProcAddress(advapi, "AddAccessAllowedAceEx")))
                                    : nullptr;
  auto setControl = advapi != nullptr ? reinterpret_cast<SetControlFn>(reinterpret_cast<void (*)()>(
                                            ::GetProcAddress(advapi, "SetSecurityDescriptorControl")))
                                      : nullptr;
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  const bool nt = ::GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  // Not NT, or a function missing: plain creation with the inherited security.
  if (!nt || addAceEx == nullptr || setControl == nullptr) return ::CreateDirectoryA(name, nullptr) != 0;

  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // TOKEN_USER and its SID must fit these 256 bytes. If they do not, GetTokenInformation fails and
  // no folder is created.
  alignas(8) BYTE user[256];
  DWORD size = 0;
  const bool haveUser = ::GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0;
  ::CloseHandle(token);
  if (!haveUser) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  // The ACL holds its header and the single ACE for the user's SID. The steps below must run in
  // this order: the ACL is initialised before the ACE goes in, and the descriptor gets its DACL
  // before its control bits.
  alignas(8) BYTE aclBuffer[256];
  PACL acl = reinterpret_cast<PACL>(aclBuffer);
  SECURITY_DESCRIPTOR descriptor;
  // SE_DACL_PROTECTED keeps the parent folder's inheritable ACEs out, so the one ACE here is the
  // whole DACL. If any step fails, nothing is created.
  if (!::InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) ||
      !addAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid) ||
      !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !setControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  // The handle is not inheritable; only the descriptor matters here.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  return ::CreateDirectoryA(name, &attributes) != 0;
}

bool RemoveDirectory(const char* name, const WChar* wide) {
  return (HasWide(wide) ? ::RemoveDirectoryW(AsWide(wide)) : ::RemoveDirectoryA(name)) != 0;
}

bool SetCurrentDirectory(const char* name) { return ::SetCurrentDirectoryA(name) != FALSE; }

// As in Win32, a buffer that is too small makes this return the size needed, terminator included,
// instead of the length copied.
uint32_t GetCurrentDirectory(char* buffer, uint32_t size) { return ::GetCurrentDirectoryA(size, buffer); }

uint32_t GetFullPathName(const char* name, char* buffer, uint32_t size) {
  return ::GetFullPathNameA(name, size, buffer, nullptr);
}

// A null target together with MOVEFILE_DELAY_UNTIL_REBOOT schedules the file's deletion at the
// next restart instead of moving it.
bool DeleteAtReboot(const char* name) { return ::MoveFileExA(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0; }

uint32_t GetTempPath(char* buffer, uint32_t size) { return ::GetTempPathA(size, buffer); }

// ---- time ---------------------------------------------------------------------

bool FileTimeToLocalFileTime(uint64_t utc, uint64_t* local) {
  // The conversion is left to Windows; a false return keeps the Win32 last error.
  const FILETIME in = ToFileTime(utc);
  FILETIME out;
  if (!::FileTimeToLocalFileTime(&in, &out)) return false;
  *local = FromFileTime(out);
  return true;
}

bool LocalFileTimeToFileTime(uint64_t local, uint64_t* utc) {
  const FILETIME in = ToFileTime(local);
  FILETIME out;
  if (!::LocalFileTimeToFileTime(&in, &out)) return false;
  *utc = FromFileTime(out);
  return true;
}

bool FileTimeToSystemTime(uint64_t fileTime, SystemTime* st) {
  const FILETIME in = ToFileTime(fileTime);
  SYSTEMTIME s;
  if (!::FileTimeToSystemTime(&in, &s)) return false;
  *st = SystemTime{s.wYear, s.wMonth, s.wDayOfWeek, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds};
  return true;
}

// Windows ignores wDayOfWeek and checks the other fields, so an invalid date fails here, not
// later.
bool SystemTimeToFileTime(const SystemTime& st, uint64_t* fileTime) {
  SYSTEMTIME s;
  s.wYear = st.year;
  s.wMonth = st.month;
  s.wDayOfWeek = st.dayOfWeek;
  s.wDay = st.day;
  s.wHour = st.hour;
  s.wMinute = st.minute;
  s.wSecond = st.second;
  s.wMilliseconds = st.milliseconds;
  FILETIME out;
  if (!::SystemTimeToFileTime(&s, &out)) return false;
  *fileTime = FromFileTime(out);
  return true;
}

// ---- folder scans -------------------------------------------------------------

namespace {

// These sizes let FillCommon copy the whole Win32 name buffers with memcpy, without cutting a name
// or overrunning one.
static_assert(sizeof(FindDataA::name) == sizeof(WIN32_FIND_DATAA::cFileName), "name sizes match");
static_assert(sizeof(FindDataA::shortName) == sizeof(WIN32_FIND_DATAA::cAlternateFileName), "short sizes match");
static_assert(sizeof(FindDataW::name) == sizeof(WIN32_FIND_DATAW::cFileName), "wide name sizes match");
static_assert(sizeof(FindDataW::shortName) == sizeof(WIN32_FIND_DATAW::cAlternateFileName), "wide short sizes match");

template <typename Out, typename In>
void FillCommon(const In& in, Out* out) {
  out->attributes = in.dwFileAttributes;
  out->creationTime = FromFileTime(in.ftCreationTime);
  out->accessTime = FromFileTime(in.ftLastAccessTime);
  out->writeTime = FromFileTime(in.ftLastWriteTime);
  // The size is joined from two halves, e.g. high 1 and low 5 give 4294967301.
  out->size = (uint64_t{in.nFileSizeHigh} << 32) | in.nFileSizeLow;
  memcpy(out->name, in.cFileName, sizeof out->name);
  memcpy(out->shortName, in.cAlternateFileName, sizeof out->shortName);
}

FindId ToFindId(HANDLE h) { return reinterpret_cast<FindId>(h); }  // INVALID_HANDLE_VALUE is kInvalidFind

}  // namespace

// data is filled only when a first match is found; on failure it is left untouched and
// kInvalidFind comes back.
FindId FindFirstFileA(const char* mask, FindDataA* data) {
  WIN32_FIND_DATAA found;
  const HANDLE h = ::FindFirstFileA(mask, &found);
  if (h != INVALID_HANDLE_VALUE) FillCommon(found, data);
  return ToFindId(h);
}

FindId FindFirstFileW(const WChar* mask, FindDataW* data) {
  WIN32_FIND_DATAW found;
  const HANDLE h = ::FindFirstFileW(AsWide(mask), &found);
  if (h != INVALID_HANDLE_VALUE) FillCommon(found, data);
  return ToFindId(h);
}

// Returns false both at the end of the scan and on an error, with data unchanged; the last error
// tells the two apart.
bool FindNextFileA(FindId f, FindDataA* data) {
  WIN32_FIND_DATAA found;
  if (!::FindNextFileA(reinterpret_cast<HANDLE>(f), &found)) return false;
  FillCommon(found, data);
  return true;
}

bool FindNextFileW(FindId f, FindDataW* data) {
  WIN32_FIND_DATAW found;
  if (!::FindNextFileW(reinterpret_cast<HANDLE>(f), &found)) return false;
  FillCommon(found, data);
  return true;
}

// An invalid id is ignored, so a caller may close after a failed first search without checking.
void FindClose(FindId f) {
  if (f != kInvalidFind) (void)::FindClose(reinterpret_cast<HANDLE>(f));
}

}  // namespace plat
