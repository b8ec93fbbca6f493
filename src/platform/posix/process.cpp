// Process services on POSIX: version, command line, module path, environment,
// tick count, exit, last error, heap and the errno -> Win32 error mapping.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_internal.h"

namespace plat {
namespace posix {
namespace {

// Windows keeps the last error per thread; so do we.
thread_local uint32_t t_lastError = 0;

// Is the folder that would hold `path` missing? Decides between 2 and 3.
bool ParentMissing(const char* path) {
  if (path == nullptr || path[0] == 0) return true;  // "" is "path not found" on Windows
  char parent[kPathBuffer];
  size_t len = strlen(path);
  if (len >= sizeof parent) return false;
  memcpy(parent, path, len + 1);
  while (len > 1 && parent[len - 1] == '/') parent[--len] = 0;
  char* slash = strrchr(parent, '/');
  if (slash == nullptr) return false;  // the current folder exists
  if (slash == parent) return false;   // the root exists
  *slash = 0;
  struct stat st;
  return stat(parent, &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t MapErrno(int err, const char* path) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return ParentMissing(path) ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;  // a component on the way is a file
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EINVAL: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorFilenameExceedRange;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBUSY:
    case ETXTBSY: return kErrorBusy;
    case EXDEV: return kErrorNotSameDevice;
    case EROFS: return kErrorWriteProtect;
    case EIO: return kErrorIoDevice;
    case ELOOP: return kErrorCantResolveFilename;
    case ESPIPE: return kErrorSeekOnDevice;
    case EFBIG: return kErrorFileTooLarge;
    case EPIPE: return kErrorBrokenPipe;
    default: return kErrorGenFailure;
  }
}

void SetErrorFromErrno(const char* path) {
  const int err = errno;
  t_lastError = MapErrno(err, path);
  errno = err;
}

}  // namespace posix

using namespace posix;

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

void HardenDllSearch() {}
void* LoadSystemLibrary(const char*) { return nullptr; }

VersionInfo GetVersion() { return VersionInfo{2, 10, 0}; }

namespace {

// Appends one argument quoted the way the Windows runtime splits command
// lines: quotes around arguments with blanks or quotes (or empty ones),
// backslashes doubled before a quote, quotes escaped.
size_t QuoteArgument(const char* arg, char* out) {
  size_t n = 0;
  const bool plain = arg[0] != 0 && strpbrk(arg, " \t\"") == nullptr;
  if (plain) {
    const size_t len = strlen(arg);
    if (out) memcpy(out, arg, len);
    return len;
  }
  auto put = [&](char c) {
    if (out) out[n] = c;
    ++n;
  };
  put('"');
  size_t backslashes = 0;
  for (const char* p = arg; *p; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    const size_t repeat = *p == '"' ? 2 * backslashes + 1 : backslashes;
    for (size_t i = 0; i < repeat; ++i) put('\\');
    backslashes = 0;
    put(*p);
  }
  for (size_t i = 0; i < 2 * backslashes; ++i) put('\\');
  put('"');
  return n;
}

char* ReadWholeFile(const char* path, size_t* size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t cap = 4096, len = 0;
  char* data = static_cast<char*>(malloc(cap + 1));
  while (data != nullptr) {
    const ssize_t got = read(fd, data + len, cap - len);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    len += static_cast<size_t>(got);
    if (len == cap) {
      cap *= 2;
      char* bigger = static_cast<char*>(realloc(data, cap + 1));
      if (bigger == nullptr) free(data);
      data = bigger;
    }
  }
  close(fd);
  if (data != nullptr) data[len] = 0;
  *size = len;
  return data;
}

}  // namespace

const char* GetCommandLine() {
  // Built once and kept for the life of the process, like the system's copy.
  static char* s_line = nullptr;
  if (s_line != nullptr) return s_line;
  size_t size = 0;
  char* args = ReadWholeFile("/proc/self/cmdline", &size);
  if (args == nullptr) return "";
  // The arguments are terminated strings one after another.
  size_t total = 1;
  for (size_t pos = 0; pos < size; pos += strlen(args + pos) + 1) total += QuoteArgument(args + pos, nullptr) + 1;
  char* line = static_cast<char*>(malloc(total));
  if (line == nullptr) {
    free(args);
    return "";
  }
  size_t n = 0;
  for (size_t pos = 0; pos < size; pos += strlen(args + pos) + 1) {
    if (n != 0) line[n++] = ' ';
    n += QuoteArgument(args + pos, line + n);
  }
  line[n] = 0;
  free(args);
  s_line = line;
  return s_line;
}

uint32_t GetModuleFileName(char* buffer, uint32_t size) {
  if (size == 0) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  char path[kPathBuffer];
  const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
  if (len <= 0) {
    SetErrorFromErrno();
    return 0;
  }
  // As on Windows: a path that does not fit is cut to size - 1 characters and
  // size is returned with error 122 (the cut path is terminated here).
  if (static_cast<size_t>(len) >= size) {
    memcpy(buffer, path, size - 1);
    buffer[size - 1] = 0;
    SetLastError(kErrorInsufficientBuffer);
    return size;
  }
  memcpy(buffer, path, static_cast<size_t>(len));
  buffer[len] = 0;
  return static_cast<uint32_t>(len);
}

bool SetEnvironmentVariable(const char* name, const char* value) {
  if (name == nullptr || name[0] == 0 || strchr(name, '=') != nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // A null value removes the variable, as on Windows.
  const int rc = value == nullptr ? unsetenv(name) : setenv(name, value, 1);
  if (rc != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

uint32_t GetEnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  const char* value = getenv(name);
  if (value == nullptr) {
    SetLastError(kErrorEnvVarNotFound);
    return 0;
  }
  const size_t len = strlen(value);
  if (len >= size) return static_cast<uint32_t>(len + 1);
  memcpy(buffer, value, len + 1);
  return static_cast<uint32_t>(len);
}

uint32_t ExpandEnvironment(const char* source, char* buffer, uint32_t size) {
  // The whole result is measured even when it does not fit, as on Windows.
  size_t needed = 0;
  auto put = [&](const char* text, size_t n) {
    if (needed < size) memcpy(buffer + needed, text, needed + n <= size ? n : size - needed);
    needed += n;
  };
  const char* p = source;
  while (*p != 0) {
    const char* close = p[0] == '%' ? strchr(p + 1, '%') : nullptr;
    if (close != nullptr && close > p + 1) {
      char name[kPathBuffer];
      const size_t nameLen = static_cast<size_t>(close - p - 1);
      if (nameLen < sizeof name) {
        memcpy(name, p + 1, nameLen);
        name[nameLen] = 0;
        if (const char* value = getenv(name)) {
          put(value, strlen(value));
          p = close + 1;
          continue;
        }
      }
      // Not a variable: the text up to the second '%' stays, which may open
      // the next reference.
      put(p, static_cast<size_t>(close - p));
      p = close;
      continue;
    }
    put(p, 1);
    ++p;
  }
  put("", 1);
  return static_cast<uint32_t>(needed);
}

uint32_t GetTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps at 2^32 like the Windows count
}

void ExitProcess(uint32_t code) {
  // _exit skips destructors and atexit handlers like ExitProcess; stdio
  // buffers would be lost with it, so they are written first.
  fflush(nullptr);
  _exit(static_cast<int>(code));
}

// HeapAlloc(0) gives a valid block on Windows; malloc(0) may give null.
void* HeapAlloc(size_t n) { return malloc(n != 0 ? n : 1); }
void HeapFree(void* p) { free(p); }
void* HeapReAlloc(void* p, size_t n) { return realloc(p, n != 0 ? n : 1); }

}  // namespace plat
