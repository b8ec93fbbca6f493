#include "extract/overwrite.h"

#include "app/error_reporter.h"
#include "app/frontend.h"
#include "app/install_settings.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/strings.h"

namespace extract {

namespace {

// The temporary names tried for a short-name fix: "rtmp" and these numbers.
constexpr uint32_t kTempNameStep = 123;
constexpr uint32_t kTempNameLimit = 10000;

// `path` with its name part replaced by `part` into out (FileNameLimit
// bytes). False when the result does not fit.
bool ReplaceNamePart(const char* path, const char* part, char* out) {
  const size_t folderLength = static_cast<size_t>(util::FindNamePart(path) - path);
  if (folderLength + util::Length(part) >= util::FileNameLimit) return false;
  util::CopyBytes(out, path, folderLength);
  util::CopyString(out + folderLength, part);
  return true;
}

}  // namespace

char AskReplace(char* name, uint32_t size, uint32_t archivedSize, uint32_t archivedDosTime) {
  app::InstallSettings& s = app::Settings();
  for (;;) {
    app::ReplaceChoice choice;
    if (s.overwriteAll != 0) {
      choice = app::ReplaceYes;
    } else if (s.skipAllExisting != 0) {
      choice = app::ReplaceNo;
    } else {
      choice = app::CurrentFrontEnd().AskReplace(name, archivedSize, archivedDosTime);
    }
    switch (choice) {
      case app::ReplaceYesToAll:
        s.overwriteAll = 1;
        [[fallthrough]];
      case app::ReplaceYes:
        // A read-only file can then be replaced.
        (void)util::ClearAttributes(name, nullptr);
        return 'Y';
      case app::ReplaceNoToAll:
        s.skipAllExisting = 1;
        [[fallthrough]];
      case app::ReplaceNo:
        return 'N';
      case app::ReplaceRename:
        if (app::CurrentFrontEnd().AskRename(name, size)) return 'R';
        continue;  // the rename was cancelled: ask again
      case app::ReplaceCancel:
        s.cancelState = 1;
        return 'C';
      default:
        return 0;
    }
  }
}

bool CreateOutput(app::FileHandle* output, char* name, util::WChar* wideName, uint32_t fileTime, uint64_t unpSize,
                  bool& userSkipped) {
  userSkipped = false;
  bool shortNameTried = false;
  while (util::PathExists(name, wideName)) {
    if (!shortNameTried) {
      shortNameTried = true;
      if (FixShortNameClash(name, wideName)) continue;
    }
    char answerName[util::FileNameLimit];
    util::CopyBounded(answerName, name, sizeof answerName);
    answerName[sizeof answerName - 1] = 0;
    const char answer = AskReplace(answerName, sizeof answerName, static_cast<uint32_t>(unpSize), fileTime);
    if (answer == 'Y') break;
    if (answer == 'R') {
      answerName[sizeof answerName - 1] = 0;
      char renamed[util::FileNameLimit];
      // A bare name replaces the name part; a name with a folder is taken
      // as it is.
      if (util::FindNamePart(answerName) == answerName) {
        if (!ReplaceNamePart(name, answerName, renamed)) util::CopyString(renamed, answerName);
      } else {
        util::CopyString(renamed, answerName);
      }
      util::CopyString(name, renamed);
      if (wideName != nullptr) wideName[0] = 0;
      continue;
    }
    if (answer == 'C') app::FatalExit(app::ExitUserBreak);
    // 'N', or no answer at all (the question could not be shown): asking
    // again could go on for ever, so the file is skipped.
    userSkipped = true;
    return false;
  }

  if (output != nullptr && output->Create(name, wideName)) return true;
  // Second attempt: an existing read-only or hidden file loses those
  // attributes, missing folders are made.
  (void)util::WriteAttributes(name, wideName, 0);
  (void)util::CreateFolderChain(name, wideName, true);
  if (output != nullptr) return output->Create(name, wideName);
  return util::RemoveFile(name, wideName);
}

bool FixShortNameClash(const char* name, const util::WChar* wideName) {
  util::FoundEntry found;
  if (!util::FindSingle(name, wideName, &found)) return false;
  const char* foundLong = util::FindNamePart(found.name);
  if (foundLong[0] == 0 || found.shortName[0] == 0) return false;
  // No separate alias, or the request names the long name itself.
  if (util::CompareNoCase(foundLong, found.shortName) == 0) return false;
  if (util::CompareNoCase(util::FindNamePart(name), found.shortName) != 0) return false;

  char temp[util::FileNameLimit];
  bool haveTemp = false;
  for (uint32_t n = 0; n < kTempNameLimit && !haveTemp; n += kTempNameStep) {
    char part[32];
    (void)util::FormatText(part, sizeof part, "rtmp%u", n);
    if (!ReplaceNamePart(name, part, temp)) return false;
    haveTemp = !util::PathExists(temp, nullptr);
  }
  if (!haveTemp) return false;

  char longName[util::FileNameLimit];
  if (!ReplaceNamePart(name, foundLong, longName)) return false;
  if (!plat::MoveFile(longName, nullptr, temp, nullptr)) return false;

  // While the long name is away, a placeholder takes the requested (short)
  // name, so the file gets a new alias when it comes back.
  app::FileHandle placeholder;
  bool placed = false;
  if (!util::PathExists(name, nullptr)) placed = placeholder.Create(name);
  (void)plat::MoveFile(temp, nullptr, longName, nullptr);
  if (placed) {
    placeholder.Close();
    (void)util::RemoveFile(name, nullptr);
  }
  return true;
}

}  // namespace extract
