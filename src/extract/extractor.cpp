#include "extract/extractor.h"

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "app/frontend.h"
#include "app/install_settings.h"
#include "app/messages.h"
#include "app/password.h"
#include "codec/wipe.h"
#include "extract/ntfs.h"
#include "extract/overwrite.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/wildcard.h"

namespace extract {

using archive::ArchiveReader;
using archive::FileHeader;

namespace {

// Volume labels carry this attribute (entries from DOS, OS/2 and Win32).
constexpr uint32_t kVolumeLabelAttribute = 0x08;
constexpr uint32_t kFolderAttribute = 0x10;
constexpr uint32_t kArchiveAttribute = 0x20;

// Output sizes are set before writing only when plausible: a ratio below
// 2048 to 1, and for this size and more an archive longer than the packed
// data. A damaged header then cannot make the program allocate huge files.
constexpr uint64_t kMaxPresizeRatio = 2048;
constexpr uint64_t kLargePresize = 100000000;

bool IsFormat29(uint8_t unpVer) { return unpVer == 29 || unpVer == 36; }

// Local names: every archived name is made relative and kept below the
// current folder, whatever drive marks, UNC prefixes, leading separators or
// '..' it holds. The wide name stays empty for an entry without a Unicode
// name; the narrow one comes from the wide one when that converts to a valid
// ANSI name.
void MakeLocalNames(const FileHeader& h, char (&localName)[util::FileNameLimit],
                    util::WChar (&localWide)[util::FileNameLimit]) {
  localWide[0] = 0;
  const char* narrowSource = h.name;
  char converted[util::FileNameLimit];
  if ((h.flags & archive::FileUnicodeName) != 0) {
    (void)util::MakeSafeRelative(h.wideName, localWide);
    if (plat::WideToMultiByte(plat::CodePage::Ansi, localWide, -1, converted, sizeof converted) != 0 &&
        util::IsValidFileName(converted)) {
      narrowSource = converted;
    }
  }
  (void)util::MakeSafeRelative(narrowSource, localName);
}

}  // namespace

bool FileProgressLine(const char* name, bool skipping) {
  app::LogMessage(app::GetText(skipping ? app::MSkipping : app::MExtracting), name);
  app::CurrentFrontEnd().PumpOne();
  return app::Settings().cancelState == 0;
}

Extractor::Extractor(ExtractOptions& options) : options_(options), decoder_(*this, *this) {
  Reset();
  decoder_.PrepareWindow();
}

Extractor::~Extractor() { codec::WipeSecret(password_, sizeof password_); }

bool Extractor::Selected(const char* name) {
  options_.masks.RewindNames();
  const char* mask;
  const util::WChar* wideMask;
  while (options_.masks.NextName(&mask, &wideMask)) {
    if (util::MatchMask(mask, name)) return true;
  }
  return false;
}

void Extractor::ExtractArchive(const char* name, const util::WChar* wideName) {
  ArchiveReader archive(&options_.reader);
  if (!archive.OpenOrReport(name, wideName)) {
    app::SetErrorCode(app::ExitOpen);
    return;
  }
  if (!archive.IsArchive(true)) {
    // The module's comment read has already said so; the tool says it here.
    if (options_.reportUnknownFormat) app::ReportMessage(name, "%s", app::GetText(app::MUnknownFormat));
    if (util::ExtensionIs(name, "zov") || options_.reportUnknownFormat) app::SetErrorCode(app::ExitWarning);
    return;
  }
  // A wrong password for encrypted headers fails the first header after the
  // main header, in IsArchive's scan, which has closed the archive.
  if (!archive.IsOpen()) return;
  archiveLength = archive.FileLength();
  if (options_.reader.password[0] != 0) util::CopyBytes(password_, options_.reader.password, sizeof password_);
  lastExtracted = false;
  stopAtNextFile = false;
  ntfsSkipNoted = false;
  nextVolumeOnEnd = false;
  for (;;) {
    const int32_t size = archive.ReadHeader();
    if (!ExtractEntry(archive, size)) break;
  }
  archive.Close();
}

bool Extractor::ExtractEntry(ArchiveReader& archive, int32_t size) {
  if (size == 0) {
    // No further block: the end, unless the entry before goes on in the
    // next volume. A file that stops cleanly between two blocks is taken as
    // the archive's end, as an archive written without an end block must be;
    // a cut inside a block has been reported by the reader.
    if (!nextVolumeOnEnd) return false;
    if (!NextVolume(archive, nullptr)) {
      app::SetErrorCode(app::ExitWarning);
      return false;
    }
    stopAtNextFile = false;
  }
  switch (archive.currentType) {
    case archive::BlockOldAuthenticity:
    case archive::BlockSignature:
      stopAtNextFile = true;
      archive.SeekToNext();
      return true;
    case archive::BlockService:
      if (util::BytesEqual(archive.service.name, "AV")) stopAtNextFile = true;
      if (lastExtracted) {
        const ServiceResult r =
            ProcessServiceBlock(options_, archive, outName, outWideName[0] != 0 ? outWideName : nullptr);
        // Once per archive: where security and streams cannot be kept, the
        // run goes on without them and says so.
        if (r == ServiceResult::Unsupported && !ntfsSkipNoted) {
          ntfsSkipNoted = true;
          app::LogMessage("Skipped NTFS security data and streams of %s: not supported here", archive.Name());
        }
      }
      archive.SeekToNext();
      return true;
    case archive::BlockEnd:
      if ((archive.end.flags & archive::EndNextVolume) == 0) return false;
      if (!NextVolume(archive, nullptr)) {
        app::SetErrorCode(app::ExitWarning);
        return false;
      }
      stopAtNextFile = false;
      archive.Seek(archive.curBlockPos, plat::SeekOrigin::Begin);
      return true;
    case archive::BlockFile:
      return ExtractFile(archive);
    default:
      archive.SeekToNext();
      return true;
  }
}

void Extractor::ExtractFolder(FileHeader& h, bool extract) {
  if (!extract) return;
  extractedCount++;
  if (options_.command == Command::Test) return;

  util::MakeFolderResult r = util::MakeFolder(outName, outWideName, h.attributes);
  bool exists = false;
  if (r != util::MakeFolderOk) {
    exists = util::PathExists(outName, outWideName);
    if (exists && !util::IsFolderAttr(util::ReadAttributes(outName, outWideName))) {
      // A file takes the folder's name: the replace question decides whether
      // it goes; when it stays, the folder cannot be made.
      bool userSkipped = false;
      (void)CreateOutput(nullptr, outName, outWideName, h.fileTime, 0, userSkipped);
      exists = false;
    }
    (void)util::CreateFolderChain(outName, outWideName, true);
    r = util::MakeFolder(outName, outWideName, h.attributes);
  }
  if (r == util::MakeFolderOk) {
    lastExtracted = true;
  } else if (exists) {
    (void)util::WriteAttributes(outName, outWideName, h.attributes);
    lastExtracted = true;
  } else {
    app::ReportMessage(nullptr, app::GetText(app::MCannotCreateFolder), outName);
    app::SetErrorCode(app::ExitCreate);
  }
  if (lastExtracted) {
    util::SetFolderTimes(outName, options_.restoreModification ? &h.modificationTime : nullptr,
                         options_.restoreCreation ? &h.creationTime : nullptr,
                         options_.restoreAccess ? &h.accessTime : nullptr);
  }
}

bool Extractor::ExtractFile(ArchiveReader& archive) {
  FileHeader& h = archive.file;
  lastExtracted = false;
  if (stopAtNextFile) return false;

  // Names in headers are OEM; everything from here on works in ANSI. A name
  // that does not fit after the conversion comes out empty, and an empty
  // name is never created.
  (void)util::OemToAnsi(h.name, h.name, sizeof h.name);
  EntryChoice choice = EntryChoice::Decode;
  if (options_.choose != nullptr) {
    choice = options_.choose(options_.chooseContext, h);
    if (choice == EntryChoice::Stop) return false;
  } else if (Selected(h.name)) {
    choice = EntryChoice::Take;
  }
  bool selected = util::Length(h.name) < util::FileNameLimit && util::Length(h.wideName) < util::FileNameLimit &&
                  choice == EntryChoice::Take;

  char localName[util::FileNameLimit];
  util::WChar localWide[util::FileNameLimit];
  MakeLocalNames(h, localName, localWide);

  if (h.hostOs <= archive::HostWin32 && (h.attributes & kVolumeLabelAttribute) != 0) {
    // A volume label: no data and nothing to create.
    archive.SeekToNext();
    return true;
  }
  if ((h.flags & archive::FileVersion) != 0) selected = false;
  if (h.hostOs >= archive::HostUnix) h.attributes = h.IsDirectory() ? kFolderAttribute : kArchiveAttribute;

  nextVolumeOnEnd = (h.flags & archive::FileContinuesAfter) != 0;
  aborted = false;
  archive.Seek(archive.nextBlockPos - static_cast<int64_t>(h.fullPackSize), plat::SeekOrigin::Begin);

  bool extract = false;
  bool skipSolid = false;
  const bool encrypted = (h.flags & archive::FileEncrypted) != 0;
  app::FileHandle output;

  if (!selected) {
    if (!archive.isSolid || choice == EntryChoice::Pass) {
      archive.SeekToNext();
      return archive.IsOpen();
    }
    // In a solid archive the entry is decoded all the same, so that the
    // ones after it decode.
    skipSolid = true;
  }

  if (!FileProgressLine(localName, skipSolid)) return false;

  if (encrypted && password_[0] == 0 &&
      !app::AskPassword(app::PasswordKind::File, localName, password_, sizeof password_)) {
    // Shown even though a cancelled question has set the cancel state.
    app::LogError(app::GetText(app::MWrongPassword), localName);
    return false;
  }

  util::CopyString(outName, localName);
  util::CopyString(outWideName, localWide);

  extract = !skipSolid && (h.flags & archive::FileContinuedBefore) == 0;
  if (!IsFormat29(h.unpVer) && h.method != archive::MethodStore) {
    app::ReportMessage(nullptr, app::GetText(app::MUnknownMethod), localName);
    extract = false;
    app::SetErrorCode(app::ExitWarning);
  }

  if (h.IsDirectory()) {
    ExtractFolder(h, extract);
    // The next block follows the folder's data, which it should not have.
    archive.SeekToNext();
    return archive.IsOpen();
  }

  if (extract && options_.command == Command::Extract) extract = CreateFileOutput(h, output);

  bool testOnly = options_.command == Command::Test;
  if (!extract && archive.isSolid) {
    // Decoded without output, to keep the solid stream in step.
    skipSolid = true;
    testOnly = true;
    extract = true;
  }

  bool crcBad = false;
  if (extract) {
    if (!skipSolid) {
      if (!testOnly && output.IsDevice()) app::WriteErrorExit(outName);
      extractedCount++;
    }
    DecodeFileData(archive, output, testOnly, skipSolid);

    // A volume switch that failed inside the data leaves the entry cut
    // short (and the header record of the volume it gave up on): that is a
    // CRC failure whatever the numbers say.
    if (!skipSolid && (aborted || ~unpackedCrc != h.fileCrc)) {
      app::ReportMessage(nullptr, app::GetText(encrypted ? app::MEncryptedCrcFailed : app::MCrcFailed), localName);
      crcBad = true;
      app::SetErrorCode(app::ExitCorrupt);
    }
    if (!testOnly && !crcBad) {
      CloseWithTimesAndAttributes(h, output);
      lastExtracted = true;
    }
  }
  // An output still open here failed its CRC: it was created for this entry
  // and goes when `output` does, so no corrupt file is left behind.
  if (output.IsOpen()) (void)output.Delete();

  if (aborted || !archive.IsOpen()) return false;
  if (!extract) archive.SeekToNext();
  return true;
}

bool Extractor::CreateFileOutput(const FileHeader& h, app::FileHandle& output) {
  bool userSkipped = false;
  if (CreateOutput(&output, outName, outWideName, h.fileTime, h.fullUnpSize, userSkipped)) return true;
  if (userSkipped) return false;
  app::CreateError(outName);
  app::SetErrorCode(app::ExitCreate);
  if (util::IsValidFileName(outName)) return false;
  // A name the system refuses: once more with its invalid characters
  // replaced, in folders made for it.
  util::ReplaceBadChars(outName);
  outWideName[0] = 0;
  (void)util::CreateFolderChain(outName, nullptr, true);
  if (CreateOutput(&output, outName, nullptr, h.fileTime, h.fullUnpSize, userSkipped)) return true;
  app::CreateError(outName);
  return false;
}

void Extractor::DecodeFileData(ArchiveReader& archive, app::FileHandle& output, bool testOnly, bool skipSolid) {
  const FileHeader& h = archive.file;
  packedRead = 0;
  unpackedWritten = 0;
  unpackedCrc = 0xFFFFFFFF;
  packedCrc = 0xFFFFFFFF;
  crcHeader = nullptr;
  const bool encrypted = (h.flags & archive::FileEncrypted) != 0;
  SetDecryption(encrypted ? h.unpVer : 0, password_, h.unpVer >= 36,
                (h.flags & archive::FileSalt) != 0 ? h.salt : nullptr);
  packRemaining = static_cast<int64_t>(h.fullPackSize);
  SetEnds(&archive, &output);
  testMode = testOnly;
  skipMode = skipSolid;

  const uint64_t packSize = h.fullPackSize;
  const uint64_t unpSize = h.fullUnpSize;
  const bool presize = !testOnly && !archive.brokenHeader && packSize > unpSize / kMaxPresizeRatio &&
                       (unpSize < kLargePresize || static_cast<uint64_t>(archiveLength) > packSize);
  if (presize) output.TruncateAt(static_cast<int64_t>(unpSize));

  if ((h.flags & archive::FileContinuedBefore) == 0) {
    if (h.method == archive::MethodStore) {
      StoreCopy(static_cast<int64_t>(unpSize));
    } else {
      decoder_.SetOutputSize(static_cast<int64_t>(unpSize));
      decoder_.DecodeFile(h.unpVer, (h.flags & archive::FileSolid) != 0);
    }
  }
  // A file sized in advance ends where its data ended: when the data
  // falls short of the header's size, no zero tail is left standing.
  if (presize && output.IsOpen()) (void)output.SetEnd();
  if (archive.IsOpen()) archive.SeekToNext();
}

void Extractor::CloseWithTimesAndAttributes(const FileHeader& h, app::FileHandle& output) {
  output.SetTime(options_.restoreModification ? &h.modificationTime : nullptr,
                 options_.restoreCreation ? &h.creationTime : nullptr,
                 options_.restoreAccess ? &h.accessTime : nullptr);
  output.Close();
  (void)output.SetAttributesByName(h.attributes);
}

void RunExtraction(ExtractOptions& options) {
  app::ResetForOperation();
  Extractor extractor(options);
  char name[util::FileNameLimit];
  util::WChar wide[util::FileNameLimit];
  char savedPassword[archive::kPasswordSize];
  options.archiveNames.RewindNames();
  while (options.archiveNames.NextNameCopy(name, wide, util::FileNameLimit)) {
    name[util::FileNameLimit - 1] = 0;
    wide[util::FileNameLimit - 1] = 0;
    util::CopyBytes(savedPassword, options.reader.password, sizeof savedPassword);
    extractor.ExtractArchive(name, wide[0] != 0 ? wide : nullptr);
    util::CopyBytes(options.reader.password, savedPassword, sizeof savedPassword);
  }
  codec::WipeSecret(savedPassword, sizeof savedPassword);
  // A run that extracted nothing is a warning, without a message of its own;
  // a run the user stopped (a cancelled password question) is not, so that
  // the end of the process reports the user break.
  if (extractor.extractedCount == 0 && app::Settings().cancelState == 0) app::SetErrorCode(app::ExitWarning);
}

void Extract(const char* archiveName) {
  ExtractOptions options;
  (void)options.masks.AppendName("*");
  (void)options.archiveNames.AppendName(archiveName);
  RunExtraction(options);
}

}  // namespace extract
