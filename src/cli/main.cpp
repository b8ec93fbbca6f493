// zov: the command-line tool for Zov archives.
#include <cstdio>
#include <cstring>

#include "app/error_reporter.h"
#include "app/frontend.h"
#include "app/password.h"
#include "cli/commands.h"
#include "cli/console_frontend.h"
#include "cli/help.h"
#include "util/platform_info.h"

namespace {

using cli::kExitUsage;

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

}  // namespace

int main(int argc, char** argv) {
  // Installed first, before anything else can run out of memory.
  app::InstallMemoryErrorHandler();
  util::InitLeadByteTable();
  // Static, so the front-end set below lives until the process ends.
  static cli::ConsoleFrontEnd console;
  // The bar is drawn only when stderr is a terminal, so redirected error output gets no bar.
  console.SetProgressBar(cli::StderrIsTerminal());
  app::SetFrontEnd(&console);
  cli::InstallBreakHandler();

  if (argc < 2) {
    std::fputs("usage: zov COMMAND [ARGUMENTS...]\n", stderr);
    std::fputs("Try 'zov --help' for more information.\n", stderr);
    return kExitUsage;
  }
  const char* command = argv[1];
  if (cli::IsHelpOption(command)) {
    cli::PrintOverview(stdout);
    return 0;
  }
  if (Is(command, "--version")) {
    cli::PrintVersion(stdout);
    return 0;
  }
  // The man page, made from the same texts as the help (the build installs it).
  if (Is(command, "--man")) {
    cli::PrintManPage(stdout);
    return 0;
  }
  // zov COMMAND --help: the command's own text.
  if (const cli::CommandHelp* help = cli::FindHelp(command)) {
    // --help anywhere after a known command prints its help; -h counts only right after the
    // command, and later on is left for the command itself.
    for (int i = 2; i < argc; i++) {
      if (Is(argv[i], "--help") || (i == 2 && Is(argv[i], "-h"))) {
        cli::PrintCommandHelp(*help, stdout);
        return 0;
      }
    }
  }
  struct {
    const char* name;
    int (*run)(int, char**);
  } const commands[] = {
      {"x", cli::CommandExtract}, {"t", cli::CommandTest}, {"l", cli::CommandList},
      {"a", cli::CommandAdd},     {"sfx", cli::CommandSfx},
  };
  for (const auto& c : commands) {
    if (Is(command, c.name)) {
      // argv + 2 skips the program and command names, so each command gets only its own arguments.
      const int status = c.run(argc - 2, argv + 2);
      // Passwords are wiped after the command, whatever status it returns.
      app::WipePasswords();
      return status;
    }
  }
  // Reached for any first argument that is neither a help option nor a known command.
  std::fprintf(stderr, "zov: unknown command '%s'\n", command);
  std::fputs("Try 'zov --help' for more information.\n", stderr);
  return kExitUsage;
}
