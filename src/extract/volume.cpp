// The switch to the next volume of a multi-volume archive.
#include "app/error_reporter.h"
#include "app/frontend.h"
#include "app/messages.h"
#include "archive/volume_name.h"
#include "extract/packed_stream.h"
#include "platform/platform.h"
#include "util/strings.h"
#include "util/files.h"

namespace extract {

namespace {

constexpr uint32_t kFolderAttribute = 0x10;
constexpr uint32_t kArchiveAttribute = 0x20;

// Opens the volume after `currentName`: `name` (and `wide`, when not empty)
// first; on the first failure the old naming from the current name, without
// asking; then whatever the user names. False when the user cancelled.
bool OpenNextVolume(archive::ArchiveReader& archive, const char* currentName, char (&name)[util::FileNameLimit],
                    util::WChar (&wide)[util::FileNameLimit]) {
  bool firstFailure = true;
  while (!archive.Open(name, wide[0] != 0 ? wide : nullptr)) {
    if (firstFailure) {
      firstFailure = false;
      char oldStyle[util::FileNameLimit];
      util::CopyString(oldStyle, currentName);
      archive::NextVolumeName(oldStyle, true);
      if (archive.Open(oldStyle)) {
        util::CopyString(name, oldStyle);
        wide[0] = 0;
        return true;
      }
    }
    if (!app::CurrentFrontEnd().AskNextVolume(name, sizeof name)) return false;
    name[sizeof name - 1] = 0;
    wide[0] = 0;
  }
  return true;
}

// The name in a continuation header (OEM, as read) names the entry whose
// name the extractor may already have turned into ANSI.
bool SameEntryName(const char* headerName, const char* entryName) {
  if (util::BytesEqual(headerName, entryName)) return true;
  char ansi[util::FileNameLimit];
  return util::OemToAnsi(headerName, ansi, sizeof ansi) && util::BytesEqual(ansi, entryName);
}

// Volume numbers run on through a set: a volume whose end block carries
// another number than `expected` is out of place (an earlier or later one).
// Reads the volume's block headers, then goes back to its first block.
bool NumberFits(archive::ArchiveReader& archive, uint32_t expected) {
  const int64_t first = archive.Tell();
  bool fits = true;
  if (archive.SearchBlock(archive::BlockEnd) != 0 && (archive.end.flags & archive::EndVolumeNumber) != 0) {
    fits = archive.end.volumeNumber == expected;
  }
  archive.Seek(first, plat::SeekOrigin::Begin);
  return fits;
}

}  // namespace

bool NextVolume(archive::ArchiveReader& archive, PackedStream* stream) {
  const int32_t typeBefore = archive.currentType;
  const bool serviceBefore = typeBefore == archive::BlockService;
  archive::FileHeader& h = serviceBefore ? archive.service : archive.file;
  const bool split = (typeBefore == archive::BlockFile || serviceBefore) &&
                     (h.flags & archive::FileContinuesAfter) != 0;

  // The part just read carries the CRC of its packed bytes. A mismatch is
  // only reported: the entry's own CRC at its end decides.
  if (stream != nullptr && split && h.unpVer >= 20 && h.fileCrc != 0xFFFFFFFF && ~stream->packedCrc != h.fileCrc) {
    app::ReportMessage(archive.Name(), app::GetText(app::MPackedCrcFailed), h.name);
  }

  const int64_t position = archive.Tell();
  char currentName[util::FileNameLimit];
  util::WChar currentWide[util::FileNameLimit];
  util::CopyString(currentName, archive.Name());
  util::CopyString(currentWide, archive.WideName());
  // The split entry's name, to check that the next volume goes on with it,
  // and the number the next volume must have when this one's end block said
  // its own.
  char entryName[sizeof h.name];
  util::CopyString(entryName, h.name);
  const bool numbered = typeBefore == archive::BlockEnd && (archive.end.flags & archive::EndVolumeNumber) != 0;
  const uint32_t nextNumber = archive.end.volumeNumber + 1u;
  archive.Close();

  char name[util::FileNameLimit];
  util::WChar wide[util::FileNameLimit];
  util::CopyString(name, currentName);
  archive::NextVolumeName(name, (archive.main.flags & archive::MainNewNaming) == 0);
  wide[0] = 0;
  if (currentWide[0] != 0) {
    util::CopyString(wide, currentWide);
    archive::NextVolumeWideName(currentName, name, wide);
  }

  bool found = OpenNextVolume(archive, currentName, name, wide);
  if (found) {
    archive.CheckArchive(true);
    app::VolumeLine(name);
    if (split) {
      // A volume of another set, or one that is not the next, has no
      // continuation of this entry first: it is refused rather than read as
      // the rest of the entry's data.
      found = archive.SearchBlock(static_cast<uint8_t>(typeBefore)) != 0 &&
              (h.flags & archive::FileContinuedBefore) != 0 && SameEntryName(h.name, entryName);
      if (!found) archive.Close();
    } else {
      found = !numbered || NumberFits(archive, nextNumber);
      if (found) {
        (void)archive.ReadHeader();
      } else {
        archive.Close();
      }
    }
  }
  if (!found) {
    app::ReportMessage(archive.Name(), "%s", app::GetText(app::MVolumeAbsent));
    if (archive.Open(currentName, currentWide[0] != 0 ? currentWide : nullptr)) {
      archive.Seek(position, plat::SeekOrigin::Begin);
    }
    return false;
  }

  if (archive.currentType == archive::BlockFile || (split && serviceBefore)) {
    if (archive.currentType == archive::BlockFile && archive.file.hostOs >= archive::HostUnix) {
      archive.file.attributes = archive.file.IsDirectory() ? kFolderAttribute : kArchiveAttribute;
    }
    const archive::FileHeader& now = archive.currentType == archive::BlockFile ? archive.file : archive.service;
    archive.Seek(archive.nextBlockPos - static_cast<int64_t>(now.fullPackSize), plat::SeekOrigin::Begin);
  }

  if (stream != nullptr) {
    if (typeBefore == archive::BlockEnd) {
      stream->nextVolumeOnEnd = false;
    } else {
      stream->nextVolumeOnEnd = (h.flags & archive::FileContinuesAfter) != 0;
      stream->packRemaining = static_cast<int64_t>(h.fullPackSize);
    }
    stream->archiveLength = archive.FileLength();
    stream->packedRead = 0;
    stream->packedCrc = 0xFFFFFFFF;
  }
  return true;
}

}  // namespace extract
