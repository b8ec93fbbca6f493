// zov: the command-line tool for Zov archives.
#include <cstdio>
#include <cstring>

#include "app/frontend.h"
#include "cli/console_frontend.h"
#include "util/platform_info.h"

#ifndef ZOV_VERSION
#error "ZOV_VERSION is set by the build"
#endif

namespace {

// Exit status of a command line the tool does not understand. The archive
// commands use the status values 0-3, 5, 6, 8, 9 and 255; 7 is free and so
// cannot be mistaken for one of them.
constexpr int kExitUsage = 7;

constexpr char kUsage[] = "usage: zov COMMAND [ARGUMENTS...]\n";

constexpr char kHelp[] =
    "zov " ZOV_VERSION " - tool for Zov archives and self-extracting installers\n"
    "\n"
    "usage: zov COMMAND [ARGUMENTS...]\n"
    "\n"
    "Commands:\n"
    "  --help, -h     show this text\n"
    "  --version      show the version number\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  7  command line error (unknown command or missing command)\n";

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

}  // namespace

int main(int argc, char** argv) {
  util::InitLeadByteTable();
  static cli::ConsoleFrontEnd console;
  app::SetFrontEnd(&console);

  if (argc < 2) {
    std::fputs(kUsage, stderr);
    std::fputs("Try 'zov --help' for more information.\n", stderr);
    return kExitUsage;
  }
  const char* command = argv[1];
  if (Is(command, "--help") || Is(command, "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (Is(command, "--version")) {
    std::fputs("zov " ZOV_VERSION "\n", stdout);
    return 0;
  }
  std::fprintf(stderr, "zov: unknown command '%s'\n", command);
  std::fputs("Try 'zov --help' for more information.\n", stderr);
  return kExitUsage;
}
