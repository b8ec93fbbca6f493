// Files and names on POSIX. File handles are file descriptors. Windows rules
// the core relies on are kept where POSIX differs: a folder does not open as a
// file, a read-only file (no owner write bit) refuses writing and deletion
// even for root, MoveFile does not replace an existing target, and errors
// come as Win32 codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_internal.h"

namespace plat {
namespace posix {

NativeName::NativeName(const char* narrow, const WChar* wide) {
  buffer_[0] = 0;
  if (wide != nullptr && wide[0] != 0) {
    size_t len = 0;
    while (wide[len] != 0) ++len;
    const int n = Utf16ToUtf8(wide, len + 1, buffer_, static_cast<int>(sizeof buffer_));
    if (n == 0) {
      SetLastError(kErrorFilenameExceedRange);
      return;
    }
  } else if (narrow != nullptr) {
    const size_t len = strlen(narrow);
    if (len >= sizeof buffer_) {
      SetLastError(kErrorFilenameExceedRange);
      return;
    }
    memcpy(buffer_, narrow, len + 1);
  } else {
    SetLastError(kErrorInvalidName);
    return;
  }
  for (char* p = buffer_; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
  ok_ = true;
}

bool IsHiddenName(const char* path) {
  size_t end = strlen(path);
  while (end > 1 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  const size_t len = end - start;
  if (len == 0 || path[start] != '.') return false;
  return !(len == 1 || (len == 2 && path[start + 1] == '.'));
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  // 1601-01-01 to 1970-01-01: 369 years with 89 leap days.
  constexpr int64_t kEpochDelta = 11644473600;
  if (seconds < -kEpochDelta) return 0;
  return static_cast<uint64_t>(seconds + kEpochDelta) * 10000000u + nanoseconds / 100u;
}

uint32_t AttributesFromMode(uint32_t mode, const char* path) {
  uint32_t attributes = S_ISDIR(mode) ? 0x10u : 0x20u;
  if ((mode & S_IWUSR) == 0) attributes |= 0x1;
  if (IsHiddenName(path)) attributes |= 0x2;
  return attributes;
}

}  // namespace posix

using namespace posix;

namespace {

FileId OpenFd(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) SetErrorFromErrno(path);
  return fd < 0 ? kInvalidFile : static_cast<FileId>(fd);
}

// Windows refuses to write to or delete a file with the read-only attribute,
// whatever the user's rights; POSIX lets root do both. Keep the Windows rule
// so that the core's "clear read-only and try again" paths behave the same.
bool IsReadOnlyFile(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

bool IsDirectoryFd(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileId OpenExisting(const char* name, const WChar* wide, bool update, bool /*shareWrite*/) {
  // POSIX has no sharing modes; the flag only matters on Windows.
  NativeName path(name, wide);
  if (!path.ok()) return kInvalidFile;
  if (update && IsReadOnlyFile(path.path())) {
    SetLastError(kErrorAccessDenied);
    return kInvalidFile;
  }
  const FileId f = OpenFd(path.path(), update ? O_RDWR : O_RDONLY);
  if (f == kInvalidFile) return f;
  const int fd = static_cast<int>(f);
  if (IsDirectoryFd(fd)) {  // CreateFile without backup semantics refuses folders
    close(fd);
    SetLastError(kErrorAccessDenied);
    return kInvalidFile;
  }
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint; failure is harmless
  return f;
}

FileId CreateAlways(const char* name, const WChar* wide) {
  NativeName path(name, wide);
  if (!path.ok()) return kInvalidFile;
  if (IsReadOnlyFile(path.path())) {
    SetLastError(kErrorAccessDenied);
    return kInvalidFile;
  }
  return OpenFd(path.path(), O_RDWR | O_CREAT | O_TRUNC);
}

FileId OpenForTimes(const char* name) {
  NativeName path(name, nullptr);
  if (!path.ok()) return kInvalidFile;
  struct stat st;
  if (stat(path.path(), &st) != 0) {
    SetErrorFromErrno(path.path());
    return kInvalidFile;
  }
  if (S_ISDIR(st.st_mode)) return OpenFd(path.path(), O_RDONLY | O_DIRECTORY);
  if ((st.st_mode & S_IWUSR) == 0 && S_ISREG(st.st_mode)) {  // generic write on a read-only file
    SetLastError(kErrorAccessDenied);
    return kInvalidFile;
  }
  // Non-blocking so that a FIFO does not wait for a reader.
  return OpenFd(path.path(), O_WRONLY | O_NONBLOCK);
}

bool ReadFile(FileId f, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  ssize_t got;
  do {
    got = read(static_cast<int>(f), buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    SetErrorFromErrno();
    return false;
  }
  *done = static_cast<uint32_t>(got);
  return true;
}

bool WriteFile(FileId f, const void* buffer, uint32_t count, uint32_t* done) {
  // write() may move fewer bytes (pipes, signals); WriteFile moves them all or fails.
  *done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (*done < count) {
    const ssize_t put = write(static_cast<int>(f), p + *done, count - *done);
    if (put < 0) {
      if (errno == EINTR) continue;
      SetErrorFromErrno();
      return false;
    }
    if (put == 0) {  // no progress and no error: report a full disk rather than loop
      SetLastError(kErrorDiskFull);
      return false;
    }
    *done += static_cast<uint32_t>(put);
  }
  return true;
}

bool SetFilePointer(FileId f, int64_t distance, SeekOrigin origin, int64_t* newPosition) {
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t pos = lseek(static_cast<int>(f), static_cast<off_t>(distance), whence);
  if (pos < 0) {
    // A target before the start is "negative seek" on Windows.
    if (errno == EINVAL) {
      SetLastError(kErrorNegativeSeek);
    } else {
      SetErrorFromErrno();
    }
    return false;
  }
  if (newPosition != nullptr) *newPosition = pos;
  return true;
}

bool SetEndOfFile(FileId f) {
  const int fd = static_cast<int>(f);
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(fd, pos) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool CloseHandle(FileId f) {
  if (f < 0 || f > INT_MAX) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (close(static_cast<int>(f)) != 0 && errno != EINTR) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

FileType GetFileType(FileId f) {
  struct stat st;
  if (fstat(static_cast<int>(f), &st) != 0) {
    SetErrorFromErrno();
    return FileType::Unknown;
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) return FileType::Disk;
  if (S_ISCHR(st.st_mode)) return FileType::Char;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileType::Pipe;
  return FileType::Unknown;
}

namespace {
struct timespec ToTimespec(const uint64_t* fileTime) {
  struct timespec ts;
  if (fileTime == nullptr) {
    ts.tv_sec = 0;
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  constexpr int64_t kEpochDelta = 11644473600;
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(*fileTime / 10000000u) - kEpochDelta);
  ts.tv_nsec = static_cast<long>(*fileTime % 10000000u) * 100;
  return ts;
}
}  // namespace

// POSIX cannot set a creation (birth) time; it is accepted and ignored.
bool SetFileTime(FileId f, const uint64_t* /*creation*/, const uint64_t* access, const uint64_t* write) {
  const struct timespec times[2] = {ToTimespec(access), ToTimespec(write)};
  if (futimens(static_cast<int>(f), times) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

FileId StdHandle(int which) { return which >= 0 && which <= 2 ? static_cast<FileId>(which) : kInvalidFile; }

// ---- names --------------------------------------------------------------------

bool MoveFileReplacing(const char* from, const char* to) {
  NativeName source(from, nullptr);
  NativeName target(to, nullptr);
  if (!source.ok() || !target.ok()) return false;
  if (rename(source.path(), target.path()) != 0) {
    SetErrorFromErrno(source.path());
    return false;
  }
  return true;
}

uint32_t GetFileAttributes(const char* name, const WChar* wide) {
  NativeName path(name, wide);
  if (!path.ok()) return 0xFFFFFFFFu;
  struct stat st;
  // A dangling symbolic link still names something: report the link itself.
  if (stat(path.path(), &st) != 0 && lstat(path.path(), &st) != 0) {
    SetErrorFromErrno(path.path());
    return 0xFFFFFFFFu;
  }
  return AttributesFromMode(st.st_mode, path.path());
}

// Only the read-only bit has a POSIX form (the write bits); hidden, system
// and archive cannot be stored and are ignored, as is the folder bit, which
// SetFileAttributes ignores on Windows too.
bool SetFileAttributes(const char* name, const WChar* wide, uint32_t attributes) {
  NativeName path(name, wide);
  if (!path.ok()) return false;
  struct stat st;
  if (stat(path.path(), &st) != 0) {
    SetErrorFromErrno(path.path());
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  if (attributes & 0x1) {
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & S_IWUSR) == 0) {
    // Writable again: the write bits a new file would get under the umask.
    const mode_t mask = umask(0);
    umask(mask);
    mode |= S_IWUSR | (0222 & ~mask);
  }
  if (mode == (st.st_mode & 07777)) return true;
  if (chmod(path.path(), mode) != 0) {
    SetErrorFromErrno(path.path());
    return false;
  }
  return true;
}

bool DeleteFile(const char* name, const WChar* wide) {
  NativeName path(name, wide);
  if (!path.ok()) return false;
  if (IsReadOnlyFile(path.path())) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (unlink(path.path()) != 0) {
    SetErrorFromErrno(path.path());  // a folder gives EISDIR -> 5, as DeleteFile on a folder
    return false;
  }
  return true;
}

bool MoveFile(const char* from, const WChar* wideFrom, const char* to, const WChar* wideTo) {
  NativeName source(from, wideFrom);
  if (!source.ok()) return false;
  NativeName target(to, wideTo);
  if (!target.ok()) return false;
  // MoveFile never replaces an existing target. renameat2 with RENAME_NOREPLACE
  // does that atomically; file systems without it get a check before rename.
  if (renameat2(AT_FDCWD, source.path(), AT_FDCWD, target.path(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    SetErrorFromErrno(errno == ENOENT ? source.path() : target.path());
    return false;
  }
  struct stat st;
  if (lstat(target.path(), &st) == 0) {
    SetLastError(kErrorAlreadyExists);
    return false;
  }
  if (rename(source.path(), target.path()) != 0) {
    SetErrorFromErrno(source.path());
    return false;
  }
  return true;
}

bool CreateDirectory(const char* name, const WChar* wide) {
  NativeName path(name, wide);
  if (!path.ok()) return false;
  if (mkdir(path.path(), 0777) != 0) {
    SetErrorFromErrno(path.path());
    return false;
  }
  return true;
}

bool CreatePrivateDirectory(const char* name) {
  NativeName path(name, nullptr);
  if (!path.ok()) return false;
  if (mkdir(path.path(), 0700) != 0) {
    SetErrorFromErrno(path.path());
    return false;
  }
  return true;
}

bool RemoveDirectory(const char* name, const WChar* wide) {
  NativeName path(name, wide);
  if (!path.ok()) return false;
  if (rmdir(path.path()) != 0) {
    const int err = errno;
    struct stat st;
    if (err == ENOTDIR && lstat(path.path(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      SetLastError(kErrorDirectory);  // the name itself is a file
    } else {
      SetErrorFromErrno(path.path());
    }
    return false;
  }
  return true;
}

namespace {

// Appends `part` (len bytes) to the normalised absolute path in out, handling
// "." and ".." lexically the way GetFullPathName does (no file system access).
void AppendComponent(char* out, size_t* outLen, const char* part, size_t len) {
  if (len == 0 || (len == 1 && part[0] == '.')) return;
  if (len == 2 && part[0] == '.' && part[1] == '.') {
    while (*outLen > 1 && out[*outLen - 1] != '/') --*outLen;
    if (*outLen > 1) --*outLen;  // drop the separator unless it is the root
    out[*outLen] = 0;
    return;
  }
  if (*outLen > 1 || out[0] != '/') out[(*outLen)++] = '/';
  memcpy(out + *outLen, part, len);
  *outLen += len;
  out[*outLen] = 0;
}

void AppendPath(char* out, size_t* outLen, const char* path) {
  const char* p = path;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/') ++end;
    AppendComponent(out, outLen, p, static_cast<size_t>(end - p));
    p = *end ? end + 1 : end;
  }
}

}  // namespace

uint32_t GetFullPathName(const char* name, char* buffer, uint32_t size) {
  NativeName path(name, nullptr);
  if (!path.ok()) return 0;
  if (path.path()[0] == 0) {
    SetLastError(kErrorInvalidName);
    return 0;
  }
  // Room for the current folder and the name, each below kPathBuffer.
  char full[2 * kPathBuffer + 2];
  size_t len = 1;
  full[0] = '/';
  full[1] = 0;
  if (path.path()[0] != '/') {
    char cwd[kPathBuffer];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      SetErrorFromErrno();
      return 0;
    }
    AppendPath(full, &len, cwd);
  }
  AppendPath(full, &len, path.path());
  // A trailing separator of the name is kept, as Windows keeps it.
  const size_t nameLen = strlen(path.path());
  if (nameLen > 0 && path.path()[nameLen - 1] == '/' && full[len - 1] != '/') {
    full[len++] = '/';
    full[len] = 0;
  }
  if (len + 1 > size) return static_cast<uint32_t>(len + 1);
  memcpy(buffer, full, len + 1);
  return static_cast<uint32_t>(len);
}

bool DeleteAtReboot(const char*) {
  SetLastError(kErrorInvalidFunction);
  return false;
}

uint32_t GetTempPath(char* buffer, uint32_t size) {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == 0) dir = "/tmp";
  size_t len = strlen(dir);
  const bool addSeparator = dir[len - 1] != '/';
  const size_t total = len + (addSeparator ? 1 : 0);
  if (total + 1 > size) return static_cast<uint32_t>(total + 1);
  memcpy(buffer, dir, len);
  if (addSeparator) buffer[len++] = '/';
  buffer[len] = 0;
  return static_cast<uint32_t>(len);
}

bool SetCurrentDirectory(const char* name) {
  NativeName path(name, nullptr);
  if (!path.ok()) return false;
  if (chdir(path.path()) != 0) {
    SetErrorFromErrno(path.path());
    return false;
  }
  return true;
}

uint32_t GetCurrentDirectory(char* buffer, uint32_t size) {
  char cwd[kPathBuffer];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    SetErrorFromErrno();
    return 0;
  }
  const size_t len = strlen(cwd);
  if (len + 1 > size) return static_cast<uint32_t>(len + 1);
  memcpy(buffer, cwd, len + 1);
  return static_cast<uint32_t>(len);
}

}  // namespace plat
