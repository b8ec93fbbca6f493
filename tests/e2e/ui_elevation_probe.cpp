// ui_elevation_probe.exe: the password channel of the elevated restart
// (src/ui/elevation.cpp) between real processes under Wine.
//
//   ui_elevation_probe.exe            runs every case below; exit 0 when all pass
//   ui_elevation_probe.exe -zpipe<hex> read    a client: reads the password
//                                    and prints "got=[...]" (or "got=none")
//   ui_elevation_probe.exe -zpipe<hex> wait    a client that never connects
//
// Cases: the started process receives the password (also one of 127
// characters, the most a password holds); a process other than the one
// started connects first and gets nothing, and the server refuses to send;
// the token is only taken as the first argument, whole.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ui/elevation.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ", detail.c_str());
  if (!ok) ++failures;
}

struct Child {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // read end of the child's stdout
};

// Starts this program with `arguments`, its stdout into a pipe.
Child Start(const std::string& arguments) {
  Child child;
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE write = nullptr;
  if (!CreatePipe(&child.output, &write, &inherit, 0)) return child;
  SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::string line = "\"" + std::string(self) + "\" " + arguments;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    child.process = pi.hProcess;
  }
  CloseHandle(write);
  return child;
}

// Waits for the child and returns what it printed.
std::string Finish(Child& child) {
  std::string text;
  char buffer[512];
  DWORD n = 0;
  while (child.output != nullptr && ReadFile(child.output, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    text.append(buffer, n);
  }
  if (child.process != nullptr) {
    WaitForSingleObject(child.process, 30000);
    CloseHandle(child.process);
  }
  if (child.output != nullptr) CloseHandle(child.output);
  child = Child();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void HandsOver(const char* what, const std::string& password) {
  char token[48];
  HANDLE pipe = ui::CreatePasswordPipe(token);
  Expect(pipe != nullptr, what, "pipe made");
  if (pipe == nullptr) return;
  Child reader = Start(std::string(token) + " read");
  const bool sent = ui::SendPassword(pipe, reader.process, password.c_str());
  CloseHandle(pipe);
  const std::string got = Finish(reader);
  Expect(sent, what, "sent");
  Expect(got == "got=[" + password + "]", what, got);
}

void RefusesAnotherClient() {
  char token[48];
  HANDLE pipe = ui::CreatePasswordPipe(token);
  if (pipe == nullptr) {
    Expect(false, "another client", "pipe made");
    return;
  }
  // The started process (`expected`) does not connect; another one does.
  Child expected = Start(std::string(token) + " wait");
  Child rogue = Start(std::string(token) + " read");
  const bool sent = ui::SendPassword(pipe, expected.process, "never-shown");
  CloseHandle(pipe);
  const std::string got = Finish(rogue);
  TerminateProcess(expected.process, 0);
  Finish(expected);
  Expect(!sent, "another client: nothing sent");
  Expect(got == "got=none", "another client: gets nothing", got);
}

void TokenRules() {
  const char* hex = "0123456789abcdef0123456789abcdef";
  const std::string token = std::string("-zpipe") + hex;
  struct Row {
    std::string line;
    bool found;
  } rows[] = {
      {"setup.exe " + token, true},
      {"\"C:\\My Dir\\setup.exe\" " + token + " -el -s2 \"-dC:\\x\"", true},
      {"setup.exe\t\t" + token + "\t-el", true},
      {"setup.exe -el " + token, false},             // not the first argument
      {"setup.exe " + token + "0", false},           // longer than a token
      {"setup.exe " + token.substr(0, 37), false},   // shorter
      {"setup.exe -zpipe0123456789ABCDEF0123456789abcdef", false},  // upper-case hex
      {"\"setup.exe " + token + "\"", false},        // inside the program name
      {"setup.exe", false},
  };
  int n = 0;
  for (const Row& r : rows) {
    char got[48] = {};
    const bool found = ui::FindPipeToken(r.line.c_str(), got);
    const bool ok = found == r.found && (!found || token == got);
    Expect(ok, ("token row " + std::to_string(n++)).c_str(), r.line);
  }
}

}  // namespace

int main() {
  char token[48];
  const char* line = GetCommandLineA();
  if (ui::FindPipeToken(line, token)) {
    if (std::strstr(line, " wait") != nullptr) {
      Sleep(20000);
      return 0;
    }
    char password[128];
    if (ui::ReadPassword(token, password, sizeof password)) {
      std::printf("got=[%s]\n", password);
    } else {
      std::printf("got=none\n");
    }
    return 0;
  }
  TokenRules();
  HandsOver("hand-over", "pa ss\"word with blanks");
  HandsOver("hand-over of 127 characters", std::string(127, 'x'));
  RefusesAnotherClient();
  std::printf("%s\n", failures == 0 ? "all passed" : "some failed");
  return failures == 0 ? 0 : 1;
}
