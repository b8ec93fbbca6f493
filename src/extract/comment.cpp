#include "extract/comment.h"

#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "extract/packed_stream.h"
#include "platform/platform.h"
#include "unpack/lz_decoder.h"
#include "util/limits.h"
#include "util/memory.h"
#include "util/strings.h"

namespace extract {

using archive::ArchiveReader;
using archive::FileHeader;

namespace {

// UTF-16 comments: bit 0x1 of the "CMT" header's attributes.
constexpr uint32_t kCommentUnicode = 0x1;
// What one UTF-16 unit can become in the ANSI code page, at most.
constexpr uint32_t kAnsiBytesPerUnit = 4;

}  // namespace

void ReadComment(const char* name) {
  app::ResetForOperation();
  app::FreeArchiveComment();
  ArchiveReader archive;
  if (!archive.OpenArchive(name)) return;
  util::GrowArray<char> text;
  int32_t textLength = 0;
  if (GetComment(archive, text, nullptr, &textLength)) {
    const size_t length = static_cast<size_t>(textLength);
    char* copy = static_cast<char*>(util::AllocateBytes(length + 1));
    // Without the memory there is simply no comment.
    if (copy != nullptr) {
      util::CopyBytes(copy, text.Data(), length + 1);
      app::InstallSettings& s = app::Settings();
      s.archiveComment = copy;
      s.archiveCommentLength = static_cast<int32_t>(length);
    }
  }
  archive.Close();
}

bool GetComment(ArchiveReader& archive, util::GrowArray<char>& narrow, util::GrowArray<util::WChar>* wide,
                int32_t* length) {
  if (length != nullptr) *length = 0;
  if (!archive.hasComment) return false;
  app::PositionSaver saver(archive);
  if ((archive.main.flags & archive::MainOldComment) != 0) {
    // The old embedded comment block is read past but its text is not used:
    // such an archive shows no comment.
    archive.Seek(static_cast<int64_t>(archive.sfxSize) + archive::kMarkerSize + archive::kMainHeaderSize,
                 plat::SeekOrigin::Begin);
    (void)archive.ReadHeader();
    return false;
  }
  archive.Seek(static_cast<int64_t>(archive.sfxSize) + archive::kMarkerSize + archive.main.headSize,
               plat::SeekOrigin::Begin);
  if (archive.SearchServiceBlock("CMT") == 0) return false;
  const int32_t n = ReadCommentText(archive, narrow, wide);
  if (length != nullptr) *length = n;
  return n != 0;
}

int32_t ReadCommentText(ArchiveReader& archive, util::GrowArray<char>& narrow, util::GrowArray<util::WChar>* wide) {
  const bool unicode = (archive.service.attributes & kCommentUnicode) != 0;
  util::GrowArray<uint8_t> data;
  narrow.Reset();
  if (wide != nullptr) wide->Reset();
  if (!ReadServiceData(archive, &data, nullptr)) return 0;
  const size_t n = data.Count();

  if (unicode) {
    const size_t units = n / 2;
    util::GrowArray<util::WChar> text(units + 1);
    for (size_t i = 0; i < units; i++) {
      text[i] = static_cast<util::WChar>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    text[units] = 0;
    narrow.Grow(units * kAnsiBytesPerUnit + 1);
    int written = 0;
    if (units > 0) {
      written = plat::WideToMultiByte(plat::CodePage::Ansi, text.Data(), static_cast<int>(units), narrow.Data(),
                                      static_cast<int>(narrow.Count()));
      if (written < 0) written = 0;
    }
    narrow[static_cast<size_t>(written)] = 0;
    if (wide != nullptr) wide->Append(text.Data(), units + 1);
    return static_cast<int32_t>(util::Length(narrow.Data()));
  }

  narrow.Grow(n + 1);
  if (n > 0) util::CopyBytes(narrow.Data(), data.Data(), n);
  narrow[n] = 0;
  if (wide != nullptr) {
    wide->Grow(n + 1);
    int units = n > 0 ? plat::MultiByteToWide(plat::CodePage::Ansi, narrow.Data(), static_cast<int>(n), wide->Data(),
                                              static_cast<int>(n + 1))
                      : 0;
    if (units < 0) units = 0;
    (*wide)[static_cast<size_t>(units)] = 0;
  }
  return static_cast<int32_t>(n);
}

bool ReadServiceData(ArchiveReader& archive, util::GrowArray<uint8_t>* buffer, app::FileHandle* file) {
  const FileHeader& h = archive.service;
  if (archive.computedHeadCrc != h.headCrc) {
    app::SetErrorCode(app::ExitCorrupt);
    return false;
  }
  if (h.method < archive::MethodStore || h.method > archive::MethodStore + 5 || h.unpVer > 36) return false;
  if (h.packSize == 0 && (h.flags & archive::FileContinuesAfter) == 0) {
    if (buffer != nullptr) buffer->Reset();
    return true;
  }

  PackedStream stream;
  if (buffer != nullptr) {
    buffer->Reset();
    // Never more than kMaxServiceData in memory, whatever the header says:
    // what comes past it is dropped and the data check then fails.
    stream.SetMemoryOutput(buffer, h.unpSize < util::kMaxServiceData ? h.unpSize : util::kMaxServiceData);
  }
  if ((h.flags & archive::FileEncrypted) != 0) {
    // No password: the data stays unread, silently.
    if (archive.options.password[0] == 0) return false;
    stream.SetDecryption(h.unpVer, archive.options.password, h.unpVer >= 36,
                         (h.flags & archive::FileSalt) != 0 ? h.salt : nullptr);
  }
  stream.packRemaining = h.packSize;  // the low 32 bits only
  stream.showProgress = false;
  stream.SetEnds(&archive, file);
  stream.nextVolumeOnEnd = (h.flags & archive::FileContinuesAfter) != 0;
  stream.crcHeader = &h;
  // The data follows the header (after an encrypted header's padding).
  archive.Seek(archive.nextBlockPos - static_cast<int64_t>(h.fullPackSize), plat::SeekOrigin::Begin);

  if (h.method == archive::MethodStore) {
    stream.StoreCopy(h.unpSize);
  } else {
    // A decoder of its own, so a service block never disturbs the
    // extractor's solid state; compressed service data is never solid.
    unpack::LzDecoder decoder(stream, stream);
    decoder.PrepareWindow();
    decoder.SetOutputSize(h.unpSize);
    decoder.DecodeFile(h.unpVer, false);
  }
  // Data dropped at the memory bound, or cut short by a failed volume
  // switch, fails too, even with a matching CRC.
  const bool whole = !stream.aborted &&
                     (buffer == nullptr || stream.unpackedWritten == static_cast<int64_t>(buffer->Count()));
  if (whole && ~stream.unpackedCrc == h.fileCrc) return true;
  app::SetErrorCode(app::ExitCorrupt);
  if (buffer != nullptr) buffer->Reset();
  return false;
}

}  // namespace extract
