#include "archive/archive_reader.h"

#include "app/error_reporter.h"
#include "app/messages.h"
#include "app/password.h"
#include "platform/platform.h"
#include "util/memory.h"
#include "util/strings.h"

namespace archive {

namespace {

constexpr uint32_t kCipherBlock = 16;

// What a message shows for a header that cannot be named.
constexpr const char* kUnknownName = "???";

}  // namespace

// ---- HeaderBuffer ---------------------------------------------------------------

void HeaderBuffer::Fill(uint32_t n) {
  if (decryptor_ == nullptr) {
    // Plain: read at the end of what counts as read.
    size_t need = static_cast<size_t>(available_) + n;
    if (bytes_.Count() < need) bytes_.Grow(need - bytes_.Count());
    int32_t got = file_.Read(bytes_.Data() + available_, n);
    if (got > 0) available_ += static_cast<uint32_t>(got);
    held_ = available_;
  } else {
    // Bytes already decrypted by an earlier fill count first.
    uint32_t ready = held_ - available_;
    if (n <= ready) {
      available_ += n;
    } else {
      uint32_t needed = n - ready;
      needed = (needed + kCipherBlock - 1) & ~(kCipherBlock - 1);
      bytes_.Grow(needed);
      uint8_t* at = bytes_.Data() + held_;
      int32_t got = file_.Read(at, needed);
      if (got < 0) got = 0;
      // A file that ends inside the block leaves the rest of it zero rather
      // than whatever the buffer held before.
      if (static_cast<uint32_t>(got) < needed) util::FillBytes(at + got, 0, needed - static_cast<uint32_t>(got));
      decryptor_->DecryptBlocks(at, needed);
      held_ += needed;
      if (got > 0) available_ += n;
    }
  }
  cursor_.Bind(bytes_.Data(), available_);
}

// ---- ArchiveReader -----------------------------------------------------------------

ArchiveReader::ArchiveReader(ReaderOptions* options) : options(options != nullptr ? *options : ownOptions_) {}

bool ArchiveReader::OpenArchive(const char* name, const util::WChar* wideName) {
  if (!OpenOrReport(name, wideName)) return false;
  if (IsArchive(false)) return true;
  app::ReportMessage(Name(), app::GetText(app::MUnknownFormat));
  Close();
  return false;
}

void ArchiveReader::CheckArchive(bool acceptBrokenMain) {
  if (IsArchive(acceptBrokenMain)) return;
  app::ReportMessage(Name(), app::GetText(app::MUnknownFormat));
  app::FatalExit(app::ExitFatal);
}

bool ArchiveReader::IsArchive(bool acceptBrokenMain) {
  encryptedHeaders = false;
  uint8_t head[kMarkerSize];
  if (Read(head, kMarkerSize) != static_cast<int32_t>(kMarkerSize)) return false;

  sfxSize = 0;
  if (!IsMarker(head)) {
    // A self-extracting module: the marker follows its code. Looking from
    // offset 7 on, a marker at offsets 1 to 6 is not found.
    const int64_t start = Tell();
    util::GrowArray<uint8_t> buffer(kMarkerSearchSize);
    int32_t got = Read(buffer.Data(), kMarkerSearchSize);
    if (got < static_cast<int32_t>(kMarkerSize)) return false;
    uint8_t marker[kMarkerSize];
    MakeMarker(marker);
    const uint8_t* data = buffer.Data();
    const uint32_t last = static_cast<uint32_t>(got) - kMarkerSize;
    bool found = false;
    for (uint32_t i = 0; i <= last; i++) {
      // The first byte alone rules out almost every position.
      if (data[i] == marker[0] && IsMarker(data + i)) {
        sfxSize = static_cast<uint32_t>(start + i);
        found = true;
        break;
      }
    }
    if (!found) return false;
    Seek(sfxSize, plat::SeekOrigin::Begin);
    if (Read(head, kMarkerSize) != static_cast<int32_t>(kMarkerSize) || !IsMarker(head)) return false;
  }

  // The main header must be the block right after the marker. When it cannot
  // be read at all, or another block stands there, there is no main record to
  // go on with (the positions would still point before the marker), so the
  // file is not taken for an archive even where a damaged main header is
  // accepted.
  const bool readMain = ReadHeader() != 0 && currentType == BlockMain;
  if (readMain) SeekToNext();
  if (!readMain || computedHeadCrc != main.headCrc) {
    app::ReportMessage(Name(), app::GetText(app::MArchiveHeaderCorrupt));
    if (!acceptBrokenMain || !readMain) return false;
  }

  isVolume = (main.flags & MainVolume) != 0;
  isSolid = (main.flags & MainSolid) != 0;
  hasComment = (main.flags & MainOldComment) != 0;
  encryptedHeaders = (main.flags & MainEncryptedHeaders) != 0;

  if (main.encryptVersion > 36) {
    app::SetErrorCode(app::ExitWarning);
    return false;
  }
  // A comment stored in a service block right after the main header. Only
  // the service blocks before the first other block count.
  {
    app::PositionSaver saver(*this);
    const int64_t savedCur = curBlockPos;
    const int64_t savedNext = nextBlockPos;
    while (ReadHeader() != 0 && currentType == BlockService) {
      if (util::BytesEqual(service.name, "CMT")) hasComment = true;
      SeekToNext();
    }
    curBlockPos = savedCur;
    nextBlockPos = savedNext;
  }
  return true;
}

int32_t ArchiveReader::CorruptBlock() {
  app::ReportMessage(Name(), app::GetText(app::MFileHeaderCorrupt), kUnknownName);
  brokenHeader = true;
  app::SetErrorCode(app::ExitCorrupt);
  return 0;
}

int32_t ArchiveReader::ReadHeader() {
  // A reader closed by a failed encrypted header has no further block (every
  // file operation on it would end the process with a seek or read error).
  if (!IsOpen()) return 0;
  curBlockPos = Tell();

  const bool encrypted = encryptedHeaders && curBlockPos >= static_cast<int64_t>(sfxSize) + kFirstEncryptedBlock;
  codec::AesDecryptor* decryptor = nullptr;
  if (encrypted) {
    if (Read(headerSalt, kSaltSize) != static_cast<int32_t>(kSaltSize)) return 0;
    if (options.password[0] == 0) {
      const bool given = options.askPassword != nullptr
                             ? options.askPassword(Name(), options.password, kPasswordSize)
                             : app::AskPassword(app::PasswordKind::Archive, Name(), options.password, kPasswordSize);
      if (!given || options.password[0] == 0) {
        Close();
        app::FatalExit(app::ExitUserBreak);
      }
    }
    // keepInput from version 36 on: older archives key with the SHA-1 that
    // rewrites the raw input of long passwords.
    headerKey.SetKey(options.password, headerSalt, main.encryptVersion >= 36, false);
    decryptor = &headerKey;
  }

  HeaderBuffer buffer(*this, decryptor);
  buffer.Fill(kBlockHeaderSize);
  if (buffer.Available() == 0) {
    // The end of the file. At a block boundary that is the normal end;
    // a block or its data reaching beyond the file is not.
    const int64_t length = FileLength();
    if (curBlockPos > length || nextBlockPos > length) {
      app::ReportMessage(Name(), app::GetText(app::MUnexpectedEnd));
      app::SetErrorCode(app::ExitWarning);
    }
    return 0;
  }

  HeaderCursor& in = buffer.Cursor();
  BlockHeader common;
  ParseBlockHeader(in, common);
  if (common.headSize < kBlockHeaderSize) return CorruptBlock();

  buffer.Fill(RemainingHeaderSize(common));
  BlockBody body = ParseBlockBody(in, common, main, file, service, end);
  // Unsigned arithmetic: a 64-bit packed size may wrap, which the advance
  // check below then catches.
  nextBlockPos = static_cast<int64_t>(static_cast<uint64_t>(curBlockPos) + body.extent);

  if (body.fileLike && body.checkedCrc != common.headCrc) {
    FileHeader& h = common.headType == BlockService ? service : file;
    if (common.headType == BlockService) {
      size_t length = util::Length(h.name);
      const char suffix[] = "- ???";
      if (length + sizeof(suffix) <= sizeof(h.name)) util::AppendString(h.name, suffix);
    }
    brokenHeader = true;
    app::SetErrorCode(app::ExitWarning);
    char shown[util::FileNameLimit];
    if (!plat::OemToAnsi(h.name, shown, sizeof(shown))) util::CopyString(shown, "");
    app::ReportMessage(Name(), app::GetText(app::MFileHeaderCorrupt), shown);
  }

  computedHeadCrc = in.Checksum(false);
  currentType = common.headType;
  // A plain block that the reader passes by its size (an end block, or a
  // type it does not know, such as a file header whose type byte was hit)
  // must still match its checksum: otherwise what it held would vanish
  // without a word. The main header has its own check and message; an old
  // comment block of an archive that announces one is read only in part.
  if (!encrypted && !body.fileLike && common.headType != BlockMain && common.headCrc != computedHeadCrc &&
      !(common.headType == BlockOldComment && (main.flags & MainOldComment) != 0)) {
    (void)CorruptBlock();
  }

  if (encrypted) {
    // Skip the padding up to the cipher block and the salt.
    nextBlockPos += static_cast<int64_t>(buffer.Held() - buffer.Available()) + kSaltSize;
    if (common.headCrc != computedHeadCrc) {
      bool accepted = false;
      if (common.headType == BlockEnd && (common.flags & EndReserved) != 0) {
        // An end block whose last 7 bytes on disk are zero is taken as it is.
        app::PositionSaver saver(*this);
        Seek(-static_cast<int64_t>(kBlockHeaderSize), plat::SeekOrigin::Current);
        uint8_t tail[kBlockHeaderSize];
        int32_t got = Read(tail, kBlockHeaderSize);
        accepted = got == static_cast<int32_t>(kBlockHeaderSize);
        for (uint32_t i = 0; accepted && i < kBlockHeaderSize; i++) accepted = tail[i] == 0;
      }
      if (!accepted) {
        app::ReportMessage(Name(), app::GetText(app::MEncryptedCrcFailed), Name());
        Close();
        brokenHeader = true;
        app::SetErrorCode(app::ExitCorrupt);
        return 0;
      }
    }
  }

  if (nextBlockPos <= curBlockPos) return CorruptBlock();
  return static_cast<int32_t>(buffer.Available());
}

void ArchiveReader::SeekToNext() {
  // A block whose size reaches past the end of the file leaves the next
  // header read at or past the end, which reports the unexpected end. Some
  // positions the system refuses outright (Linux, past its largest file: a
  // packed size of 2^62), and a refused seek would end the run without a
  // word; such a block is followed to the end of the file instead.
  const bool report = reportErrors;
  reportErrors = false;
  const bool moved = Seek(nextBlockPos, plat::SeekOrigin::Begin);
  reportErrors = report;
  if (!moved) Seek(0, plat::SeekOrigin::End);
}

int32_t ArchiveReader::SearchBlock(uint8_t type) {
  uint32_t count = 0;
  int32_t size;
  while ((size = ReadHeader()) != 0 && (type == BlockEnd || currentType != BlockEnd)) {
    if ((++count & 127) == 0) app::UserBreakCheck();
    if (currentType == type) return size;
    SeekToNext();
  }
  return 0;
}

int32_t ArchiveReader::SearchServiceBlock(const char* name) {
  int32_t size;
  while ((size = ReadHeader()) != 0 && currentType != BlockEnd) {
    if (currentType == BlockService && util::BytesEqual(service.name, name)) return size;
    SeekToNext();
  }
  return 0;
}

}  // namespace archive
