// zov: the command-line tool for Zov archives.
#include <cstdio>
#include <cstring>

#include "app/error_reporter.h"
#include "app/frontend.h"
#include "app/password.h"
#include "cli/commands.h"
#include "cli/console_frontend.h"
#include "util/platform_info.h"

#ifndef ZOV_VERSION
#error "ZOV_VERSION is set by the build"
#endif

namespace {

using cli::kExitUsage;

constexpr char kUsage[] = "usage: zov COMMAND [ARGUMENTS...]\n";

constexpr char kHelp[] =
    "zov " ZOV_VERSION " - tool for Zov archives and self-extracting installers\n"
    "\n"
    "usage: zov COMMAND [ARGUMENTS...]\n"
    "\n"
    "Commands:\n"
    "  x ARCHIVE [-o DIR] [-y|-n]\n"
    "                 extract every entry with its folders into the current folder,\n"
    "                 or into DIR (made when missing); an existing file is asked\n"
    "                 about on a terminal, replaced with -y, kept with -n (and kept\n"
    "                 when there is no terminal to ask)\n"
    "  t ARCHIVE      test: decode and check every entry, write nothing\n"
    "  l ARCHIVE      list the entries (and show the comment)\n"
    "                 x, t and l take -p PASSWORD for an encrypted archive;\n"
    "                 without it the password is asked on the terminal (echo off)\n"
    "  a [-m0..-m5|-mc[:oN][:mM]] [-s] [-z FILE] [-v SIZE [--old-naming]]\n"
    "    [--packed-names] [--no-filters] [--acl] [--streams] [-p[PASSWORD]|-hp[PASSWORD]]\n"
    "    ARCHIVE PATHS...\n"
    "                 make an archive of files and folders, LZ-packed at level\n"
    "                 1 (fast) to 5 (small), 3 by default, or stored with -m0\n"
    "                 (a file that does not shrink is stored), as one solid\n"
    "                 group with -s (with times,\n"
    "                 attributes and Unicode names, as UTF-8 or with\n"
    "                 --packed-names in the packed form); -z takes the comment,\n"
    "                 the installer script, from FILE (UTF-16 when it starts\n"
    "                 with FF FE); x86 code, 24-bit BMP images, PCM audio and\n"
    "                 tables of records are filtered when that pays, except\n"
    "                 with --no-filters; -mc packs with the PPMd context model\n"
    "                 instead (best on text), of order N (2..64, 6 by default)\n"
    "                 in M MiB of memory (1..256, 16 by default), e.g. -mc:o8:m64;\n"
    "                 -m5 packs text files with PPMd (order 8, 32 MiB) when it pays;\n"
    "                 -v splits it into volumes of at most SIZE bytes (k, m, g:\n"
    "                 KiB, MiB, GiB) named ARCHIVE.part1.zov, .part2.zov, ... or,\n"
    "                 with --old-naming, ARCHIVE.zov, .z00, ...; on Windows,\n"
    "                 --acl stores each entry's NTFS security and --streams its\n"
    "                 alternate data streams (x restores them where it can, and\n"
    "                 elsewhere says once per archive that it skipped them);\n"
    "                 -pPASSWORD encrypts the files' data, -hpPASSWORD the\n"
    "                 headers too (AES-128); -p or -hp alone ask for the\n"
    "                 password twice on the terminal\n"
    "  sfx [--module MODULE] [--strict] [--lang FILE] -o INSTALLER ARCHIVE\n"
    "                 make an installer: the module (zovsfx.exe next to this\n"
    "                 program by default) followed by the archive; given the first\n"
    "                 volume of a set, the installer is that volume and the others\n"
    "                 are copied beside it under the names it looks for. The\n"
    "                 installer script in the comment is checked first: a line\n"
    "                 that is no command (lines starting with ';' are remarks),\n"
    "                 a Text or License block never closed with '}', a command\n"
    "                 line inside a block, a Setup or Presetup program not in\n"
    "                 the archive and an impossible Path are reported with their\n"
    "                 line numbers; --strict makes them errors (status 2). --lang\n"
    "                 puts the translated texts of FILE between module and archive\n"
    "  --help, -h     show this text\n"
    "  --version      show the version number\n"
    "\n"
    "ARCHIVE may also be an installer made with 'zov sfx', or the first volume of a\n"
    "set: x, t and l go on through the set (a missing volume is asked for on a\n"
    "terminal).\n"
    "Ctrl-C stops a run; the file being written is removed.\n"
    "\n"
    "Exit status (the installer's own):\n"
    "  0    success\n"
    "  1    warning: something was skipped, or nothing was extracted\n"
    "  2    fatal error: the archive could not be read on\n"
    "  3    corrupt data: a header or data CRC failed (the file is not kept)\n"
    "  5    write error\n"
    "  6    the archive could not be opened\n"
    "  7    command line error (unknown command or missing arguments)\n"
    "  8    not enough memory\n"
    "  9    a file or folder could not be created\n"
    "  255  stopped by the user\n";

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

}  // namespace

int main(int argc, char** argv) {
  app::InstallMemoryErrorHandler();
  util::InitLeadByteTable();
  static cli::ConsoleFrontEnd console;
  console.SetProgressBar(cli::StderrIsTerminal());
  app::SetFrontEnd(&console);
  cli::InstallBreakHandler();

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
  struct {
    const char* name;
    int (*run)(int, char**);
  } const commands[] = {
      {"x", cli::CommandExtract}, {"t", cli::CommandTest}, {"l", cli::CommandList},
      {"a", cli::CommandAdd},     {"sfx", cli::CommandSfx},
  };
  for (const auto& c : commands) {
    if (Is(command, c.name)) {
      const int status = c.run(argc - 2, argv + 2);
      app::WipePasswords();
      return status;
    }
  }
  std::fprintf(stderr, "zov: unknown command '%s'\n", command);
  std::fputs("Try 'zov --help' for more information.\n", stderr);
  return kExitUsage;
}
