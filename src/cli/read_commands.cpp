// zov x, zov t and zov l: the reading commands, over the same core as the
// module (archive reader, extractor, comment reader) with the console
// front-end.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "app/messages.h"
#include "archive/archive_reader.h"
#include "cli/commands.h"
#include "codec/wipe.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/names.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace cli {

namespace {

extern "C" void OnBreak(int) { app::Settings().cancelState = 1; }

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

int Usage(const char* text) {
  std::fprintf(stderr, "usage: %s\nTry 'zov --help' for more information.\n", text);
  return kExitUsage;
}

// The archive's name made absolute: a later change of the current folder
// (-o) must not change which file is read.
void FullName(const char* arg, char* out) { util::MakeFullPath(arg, out); }

// -p PASSWORD or -pPASSWORD: the password of an encrypted archive, so that
// nothing is asked. Taken into commandLinePassword (the module's -p) and
// wiped from the argument, so the process list does not keep showing it.
// Returns the arguments taken (0: not -p, -1: the value is missing).
int TakePassword(int argc, char** argv, int i) {
  if (std::strncmp(argv[i], "-p", 2) != 0) return 0;
  char* value = argv[i][2] != 0 ? argv[i] + 2 : (i + 1 < argc ? argv[i + 1] : nullptr);
  if (value == nullptr) return -1;
  app::InstallSettings& s = app::Settings();
  const size_t length = std::strlen(value);
  if (length >= sizeof s.commandLinePassword) {
    std::fputs("zov: the password is longer than 127 bytes\n", stderr);
    return -1;
  }
  const int taken = value == argv[i] + 2 ? 1 : 2;
  std::memcpy(s.commandLinePassword, value, length + 1);
  codec::WipeSecret(value, length);
  return taken;
}

// The archive and -p PASSWORD of zov t and zov l; false on a bad command line.
bool ArchiveAndPassword(int argc, char** argv, const char** archive) {
  *archive = nullptr;
  for (int i = 0; i < argc; i++) {
    const int taken = TakePassword(argc, argv, i);
    if (taken < 0) return false;
    if (taken > 0) {
      i += taken - 1;
    } else if (argv[i][0] == '-' || *archive != nullptr) {
      return false;
    } else {
      *archive = argv[i];
    }
  }
  return *archive != nullptr;
}

int Run(const char* archive, extract::Command command) {
  extract::ExtractOptions options;
  options.command = command;
  options.reportUnknownFormat = true;
  (void)options.masks.AppendName("*");
  (void)options.archiveNames.AppendName(archive);
  extract::RunExtraction(options);
  // As the module ends: a run the user stopped (Ctrl-C, a password question
  // not answered) ends with 255 unless an error status was kept.
  if (app::Errors().exitCode == app::ExitSuccess && app::Settings().cancelState != 0) {
    app::SetErrorCode(app::ExitUserBreak);
  }
  return app::Errors().exitCode;
}

}  // namespace

void InstallBreakHandler() { std::signal(SIGINT, OnBreak); }

int CommandExtract(int argc, char** argv) {
  static const char kUsageText[] = "zov x ARCHIVE [-o DIR] [-y|-n] [-p PASSWORD]";
  const char* archive = nullptr;
  const char* folder = nullptr;
  bool yes = false;
  bool no = false;
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    const int taken = TakePassword(argc, argv, i);
    if (taken < 0) return Usage(kUsageText);
    if (taken > 0) {
      i += taken - 1;
    } else if (Is(a, "-o")) {
      if (++i >= argc) return Usage(kUsageText);
      folder = argv[i];
    } else if (std::strncmp(a, "-o", 2) == 0) {
      folder = a + 2;
    } else if (Is(a, "-y") || Is(a, "--yes")) {
      yes = true;
    } else if (Is(a, "-n") || Is(a, "--no")) {
      no = true;
    } else if (a[0] == '-' && a[1] != 0) {
      std::fprintf(stderr, "zov x: unknown option '%s'\n", a);
      return Usage(kUsageText);
    } else if (archive == nullptr) {
      archive = a;
    } else {
      return Usage(kUsageText);
    }
  }
  if (archive == nullptr || (yes && no)) return Usage(kUsageText);
  char name[util::FileNameLimit];
  FullName(archive, name);
  app::InstallSettings& s = app::Settings();
  s.overwriteAll = yes ? 1 : 0;
  s.skipAllExisting = no ? 1 : 0;
  if (folder != nullptr && folder[0] != 0) {
    // The destination is made and entered, as the module does with its own.
    // The folder chain is made at each '\'.
    char made[util::FileNameLimit];
    if (util::Length(folder) >= sizeof made) return Usage(kUsageText);
    util::CopyString(made, folder);
    (void)util::SlashesToBackslashes(made, nullptr, 0);
    (void)util::CreateFolderChain(made, nullptr, false);
    if (!plat::SetCurrentDirectory(made)) {
      app::ReportMessage(nullptr, app::GetText(app::MCannotCreateFolder), folder);
      return app::ExitCreate;
    }
  }
  return Run(name, extract::Command::Extract);
}

int CommandTest(int argc, char** argv) {
  const char* archive;
  if (!ArchiveAndPassword(argc, argv, &archive)) return Usage("zov t ARCHIVE [-p PASSWORD]");
  char name[util::FileNameLimit];
  FullName(archive, name);
  const int status = Run(name, extract::Command::Test);
  if (status == 0) std::puts("All OK");
  return status;
}

int CommandList(int argc, char** argv) {
  const char* archiveName;
  if (!ArchiveAndPassword(argc, argv, &archiveName)) return Usage("zov l ARCHIVE [-p PASSWORD]");
  app::ResetForOperation();
  archive::ArchiveReader reader;
  char name[util::FileNameLimit];
  FullName(archiveName, name);
  if (!reader.OpenOrReport(name)) return app::ExitOpen;
  if (!reader.IsArchive(true)) {
    app::ReportMessage(nullptr, "%s", app::GetText(app::MUnknownFormat));
    app::SetErrorCode(app::ExitWarning);
    return app::Errors().exitCode;
  }

  util::GrowArray<char> comment;
  int32_t commentLength = 0;
  if (extract::GetComment(reader, comment, nullptr, &commentLength)) {
    std::printf("Comment:\n");
    std::fwrite(comment.Data(), 1, static_cast<size_t>(commentLength), stdout);
    std::printf("\n\n");
  }

  std::printf("%s%s\n", reader.isSolid ? "Solid archive" : "Archive", reader.isVolume ? ", volume" : "");
  std::printf("        Size       Packed  Date       Time     Attr  Name\n");
  unsigned long long files = 0, folders = 0, totalSize = 0, totalPacked = 0;
  // A split entry is listed once, at its last part, with the packed sizes of
  // all its parts.
  unsigned long long splitPacked = 0;
  for (;;) {
    if (reader.ReadHeader() == 0) break;
    if (reader.currentType == archive::BlockEnd) {
      // The set goes on: the next volume's blocks are read from its first.
      if ((reader.end.flags & archive::EndNextVolume) == 0) break;
      if (!extract::NextVolume(reader, nullptr)) {
        app::SetErrorCode(app::ExitWarning);
        break;
      }
      reader.Seek(reader.curBlockPos, plat::SeekOrigin::Begin);
      continue;
    }
    if (reader.currentType == archive::BlockFile) {
      archive::FileHeader& h = reader.file;
      if ((h.flags & archive::FileContinuesAfter) != 0) {
        splitPacked += h.fullPackSize;
        reader.SeekToNext();
        continue;
      }
      const unsigned long long packed = splitPacked + h.fullPackSize;
      splitPacked = 0;
      char shown[util::FileNameLimit];
      if ((h.flags & archive::FileUnicodeName) == 0 || !util::ToNarrow(h.wideName, shown, sizeof shown)) {
        if (!util::OemToAnsi(h.name, shown, sizeof shown)) util::CopyString(shown, h.name);
      }
      const util::TimeStamp& t = h.modificationTime;
      const bool folder = h.IsDirectory();
      const uint32_t a = h.hostOs >= archive::HostUnix ? (folder ? 0x10 : 0x20) : h.attributes;
      char attr[6] = {(a & 0x10) ? 'D' : '.', (a & 0x01) ? 'R' : '.', (a & 0x02) ? 'H' : '.',
                      (a & 0x04) ? 'S' : '.', (a & 0x20) ? 'A' : '.', 0};
      char size[24];
      if (folder) {
        std::snprintf(size, sizeof size, "%12s", "<dir>");
      } else if (h.HasUnknownSize()) {
        std::snprintf(size, sizeof size, "%12s", "?");
      } else {
        std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(h.fullUnpSize));
      }
      std::printf("%s %12llu  %04u-%02u-%02u %02u:%02u:%02u %s %s%s\n", size, packed, t.year, t.month, t.day,
                  t.hour, t.minute, t.second, attr, shown, (h.flags & archive::FileEncrypted) != 0 ? " *" : "");
      if (folder) {
        folders++;
      } else {
        files++;
        totalSize += h.fullUnpSize;
        totalPacked += packed;
      }
    }
    reader.SeekToNext();
  }
  std::printf("%llu files, %llu folders, %llu bytes, %llu packed\n", files, folders, totalSize, totalPacked);
  return app::Errors().exitCode;
}

}  // namespace cli
