// The elevated restart and its password channel.
//
// Why a pipe: the elevated copy is the same program started again with
// "runas". Its command line can be read by every process of the session
// (process listings, WMI, a debugger-less NtQueryInformationProcess), and it
// also lands in the copy's "sfxcmd" variable, which every setup program
// inherits. A password given with -p or typed at a prompt must therefore not
// travel there. Instead:
//
//  1. The first copy makes a named pipe "\\.\pipe\zovsfx-<32 hex digits>"
//     from 16 random bytes (RtlGenRandom), as the first and only instance
//     (FILE_FLAG_FIRST_PIPE_INSTANCE, one instance), refusing remote clients.
//     Being the only instance, nobody else can serve under that name, and the
//     name is not known before the elevated copy starts.
//  2. It starts the elevated copy with the token "-zpipe<hex>" in front of
//     the usual parameters. The command-line parser ignores switches it does
//     not know, so "-el -s2 "-d..." "-sp..."" work as ever; the password is
//     simply not among them.
//  3. It waits for a client (at most 30 s, or until the elevated copy ends),
//     asks the system which process the connected client is
//     (GetNamedPipeClientProcessId) and compares it with the process it
//     started (GetProcessId of the handle ShellExecuteEx returned). Only on a
//     match does it write the password; anyone else who connected gets
//     nothing. Where the system cannot say who the client is (before Vista)
//     nothing is sent, and the elevated copy asks for the password itself
//     when an encrypted entry needs one. Without a password no pipe is made.
//  4. The elevated copy connects at start, before its dialog, with
//     SECURITY_IDENTIFICATION quality of service, so that whoever serves the
//     pipe cannot act with the elevated copy's rights. It reads the password
//     once (a length byte, then the bytes), acknowledges with one byte, and
//     closes. The first copy closes the pipe after the acknowledgement; the
//     copies of the password on both sides are wiped.
#include "ui/elevation.h"

#include <shellapi.h>

#include "app/install_settings.h"
#include "codec/wipe.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/strings.h"

namespace ui {

namespace {

constexpr char kTokenPrefix[] = "-zpipe";
constexpr size_t kPrefixLength = sizeof kTokenPrefix - 1;
constexpr size_t kHexDigits = 32;
constexpr size_t kTokenLength = kPrefixLength + kHexDigits;  // 38
constexpr DWORD kConnectTimeout = 30000;
constexpr DWORD kAcknowledgeTimeout = 10000;
// PIPE_REJECT_REMOTE_CLIENTS (Vista and later), spelled out for the XP headers.
constexpr DWORD kRejectRemoteClients = 0x8;

template <typename Fn>
Fn KernelProc(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

// 16 random bytes from the system's generator. Without it (it exists from XP
// on) the name falls back to weaker sources; the client check of step 3 is
// what guards the password, the name only keeps others from finding it.
void RandomBytes(uint8_t* out, size_t n) {
  using RtlGenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
  HMODULE advapi = static_cast<HMODULE>(plat::LoadSystemLibrary("advapi32.dll"));
  bool done = false;
  if (advapi != nullptr) {
    auto gen = reinterpret_cast<RtlGenRandomFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(advapi, "SystemFunction036")));
    done = gen != nullptr && gen(out, static_cast<ULONG>(n));
    FreeLibrary(advapi);
  }
  if (done) return;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint32_t state = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ counter.LowPart ^
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counter));
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = static_cast<uint8_t>(state >> 24);
  }
}

void PipeNameOf(const char* token, char* name) {
  util::CopyString(name, "\\\\.\\pipe\\zovsfx-");
  util::AppendString(name, token + kPrefixLength);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Waits for an overlapped operation on `pipe` or for `process` to end, at most
// `timeout` ms. True when the operation completed successfully. An operation
// still pending is cancelled and its end awaited, so that the OVERLAPPED may
// go out of scope.
bool FinishOverlapped(HANDLE pipe, OVERLAPPED& ov, HANDLE process, DWORD timeout) {
  HANDLE handles[2] = {ov.hEvent, process};
  const DWORD n = process != nullptr ? 2 : 1;
  const DWORD wait = WaitForMultipleObjects(n, handles, FALSE, timeout);
  DWORD done = 0;
  if (wait == WAIT_OBJECT_0) return GetOverlappedResult(pipe, &ov, &done, FALSE) != FALSE;
  CancelIo(pipe);
  (void)GetOverlappedResult(pipe, &ov, &done, TRUE);
  return false;
}

}  // namespace

HANDLE CreatePasswordPipe(char* token) {
  uint8_t random[kHexDigits / 2];
  RandomBytes(random, sizeof random);
  util::CopyString(token, kTokenPrefix);
  char* p = token + kPrefixLength;
  for (uint8_t b : random) {
    *p++ = "0123456789abcdef"[b >> 4];
    *p++ = "0123456789abcdef"[b & 15];
  }
  *p = '\0';
  char name[64];
  PipeNameOf(token, name);
  const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
  const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
  HANDLE pipe = CreateNamedPipeA(name, open, mode | kRejectRemoteClients, 1, 512, 512, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems before Vista do not know the remote-client flag; their pipes
    // still need the PID check, which they cannot do, so nothing is sent.
    pipe = CreateNamedPipeA(name, open, mode, 1, 512, 512, 0, nullptr);
  }
  return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

bool SendPassword(HANDLE pipe, HANDLE client, const char* password) {
  using ClientPidFn = BOOL(WINAPI*)(HANDLE, PULONG);
  using ProcessIdFn = DWORD(WINAPI*)(HANDLE);
  const auto clientPid = KernelProc<ClientPidFn>("GetNamedPipeClientProcessId");
  const auto processId = KernelProc<ProcessIdFn>("GetProcessId");
  if (pipe == nullptr || client == nullptr || clientPid == nullptr || processId == nullptr) return false;
  const DWORD expected = processId(client);
  if (expected == 0) return false;

  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) return false;
  bool ok;
  if (ConnectNamedPipe(pipe, &ov)) {
    ok = true;
  } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
    ok = true;
  } else {
    ok = GetLastError() == ERROR_IO_PENDING && FinishOverlapped(pipe, ov, client, kConnectTimeout);
  }
  ULONG pid = 0;
  ok = ok && clientPid(pipe, &pid) && pid == expected;

  char message[1 + app::kPasswordSize] = {};
  if (ok) {
    const size_t length = util::Length(password);
    ok = length < app::kPasswordSize;
    if (ok) {
      message[0] = static_cast<char>(length);
      util::CopyBytes(message + 1, password, length);
      DWORD written = 0;
      ResetEvent(ov.hEvent);
      const DWORD count = static_cast<DWORD>(length + 1);
      if (WriteFile(pipe, message, count, &written, &ov)) {
        ok = true;
      } else {
        ok = GetLastError() == ERROR_IO_PENDING && FinishOverlapped(pipe, ov, client, kAcknowledgeTimeout);
      }
    }
  }
  if (ok) {
    // The acknowledgement: the client has read everything, so closing our
    // end cannot drop unread bytes.
    char ack = 0;
    DWORD read = 0;
    ResetEvent(ov.hEvent);
    if (ReadFile(pipe, &ack, 1, &read, &ov)) {
      ok = true;
    } else {
      ok = GetLastError() == ERROR_IO_PENDING && FinishOverlapped(pipe, ov, client, kAcknowledgeTimeout);
    }
  }
  codec::WipeSecret(message, sizeof message);
  CloseHandle(ov.hEvent);
  return ok;
}

bool FindPipeToken(const char* commandLine, char* token) {
  if (commandLine == nullptr) return false;
  // Over the program name as the command-line parser sees it: up to the
  // first blank outside double quotes.
  const char* p = commandLine;
  while (*p == ' ' || *p == '\t') ++p;
  bool quoted = false;
  for (; *p != '\0' && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '"') quoted = !quoted;
  }
  while (*p == ' ' || *p == '\t') ++p;
  // The first argument must be the whole token, nothing more.
  if (!util::BytesEqualN(p, kTokenPrefix, kPrefixLength)) return false;
  for (size_t i = kPrefixLength; i < kTokenLength; ++i) {
    if (!IsHexDigit(p[i])) return false;
  }
  const char end = p[kTokenLength];
  if (end != '\0' && end != ' ' && end != '\t') return false;
  util::CopyBytes(token, p, kTokenLength);
  token[kTokenLength] = '\0';
  return true;
}

bool ReadPassword(const char* token, char* out, size_t outSize) {
  char name[64];
  PipeNameOf(token, name);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeA(name, 5000))) break;
  }
  if (pipe == INVALID_HANDLE_VALUE) return false;
  // A length byte, then that many bytes; a length the buffer cannot take is
  // refused.
  char message[1 + app::kPasswordSize] = {};
  size_t have = 0;
  size_t want = 1;
  bool ok = true;
  while (ok && have < want) {
    DWORD n = 0;
    ok = ReadFile(pipe, message + have, static_cast<DWORD>(want - have), &n, nullptr) && n > 0;
    have += n;
    if (ok && want == 1) {
      const size_t length = static_cast<uint8_t>(message[0]);
      ok = length < app::kPasswordSize && length < outSize;
      want = 1 + length;
    }
  }
  if (ok) {
    const size_t length = static_cast<uint8_t>(message[0]);
    util::CopyBytes(out, message + 1, length);
    out[length] = '\0';
    const char ack = 1;
    DWORD written = 0;
    (void)WriteFile(pipe, &ack, 1, &written, nullptr);
  }
  codec::WipeSecret(message, sizeof message);
  CloseHandle(pipe);
  return ok;
}

void ReceivePassword() {
  app::InstallSettings& s = app::Settings();
  if (!s.elevatedRun) return;
  char token[kTokenLength + 2];
  if (!FindPipeToken(plat::GetCommandLine(), token)) return;
  char password[app::kPasswordSize];
  if (ReadPassword(token, password, sizeof password)) util::CopyString(s.commandLinePassword, password);
  codec::WipeSecret(password, sizeof password);
}

bool RestartElevated(HWND owner, const char* destination, HANDLE* process) {
  app::InstallSettings& s = app::Settings();
  *process = nullptr;
  char module[app::kPathSize];
  const DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  if (n == 0 || n >= sizeof module) return false;

  char token[kTokenLength + 2] = {};
  HANDLE pipe = s.commandLinePassword[0] != '\0' ? CreatePasswordPipe(token) : nullptr;

  // Built by concatenation: a destination and setup parameters of up to 1023
  // characters each must come through whole (a formatter's 1024-character cap
  // would cut the destination and send the files elsewhere).
  char parameters[2 * app::kPathSize + 64];
  parameters[0] = '\0';
  if (pipe != nullptr) {
    util::AppendString(parameters, token);
    util::AppendString(parameters, " ");
  }
  // The full path: the elevated copy need not start in this process's current
  // folder, so a relative destination would land somewhere else.
  char fullDestination[app::kPathSize];
  util::MakeFullPath(destination, fullDestination);
  util::AppendString(parameters, "-el -s2 \"-d");
  util::AppendString(parameters, fullDestination);
  util::AppendString(parameters, "\" \"-sp");
  util::AppendString(parameters, s.setupParameters);
  util::AppendString(parameters, "\"");

  SHELLEXECUTEINFOA info = {};
  // The record's size is its version: 60 bytes in 32-bit code, 112 in 64-bit
  // code (pointers and handles widen, with alignment padding).
  static_assert(sizeof info == (sizeof(void*) == 4 ? 60 : 112), "the shell execution record");
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = owner;
  info.lpVerb = "runas";
  info.lpFile = module;
  info.lpParameters = parameters;
  info.lpDirectory = ".";
  info.nShow = SW_SHOWNORMAL;
  const bool started = ShellExecuteExA(&info) != FALSE;
  if (pipe != nullptr) {
    if (started) (void)SendPassword(pipe, info.hProcess, s.commandLinePassword);
    CloseHandle(pipe);
  }
  if (!started) return false;
  if (info.hProcess != nullptr) {
    WaitForInputIdle(info.hProcess, 10000);
    Sleep(500);
  }
  *process = info.hProcess;
  return true;
}

}  // namespace ui
