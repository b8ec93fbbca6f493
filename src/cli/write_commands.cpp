// zov a and zov sfx: archives from files and folders (stored or LZ-packed),
// and installers made of the module and an archive.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "app/message_block.h"
#include "app/messages.h"
#include "archive/archive_reader.h"
#include "archive/volume_name.h"
#include "cli/commands.h"
#include "cli/console_frontend.h"
#include "codec/aes.h"
#include "codec/crc32.h"
#include "codec/wipe.h"
#include "pack/archive_writer.h"
#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"
#include "pack/ppmd_encoder.h"
#include "pack/standard_programs.h"
#include "pack/volume_writer.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/names.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace cli {

namespace {

constexpr uint32_t kCopyBuffer = 1 << 16;
// Larger files are stored: the compressor holds the file and its packed form
// in memory.
constexpr uint64_t kMaxPackedFile = 1u << 30;
// The PPMd model -m5 gives text files.
constexpr uint32_t kAutoPpmdOrder = 8;
constexpr uint32_t kAutoPpmdMemory = 32;  // MiB

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

int Usage(const char* text) {
  std::fprintf(stderr, "usage: %s\nTry 'zov --help' for more information.\n", text);
  return kExitUsage;
}

using pack::FileSink;

class Adder {
 public:
  // `ppmdOrder` 0: LZ at `level`; else PPMd of that order in `ppmdMemory` MiB.
  Adder(pack::ArchiveWriter& writer, const char* archiveFullName, pack::NameForm unicodeForm, int level, bool solid,
        bool filters, uint32_t ppmdOrder, uint32_t ppmdMemory)
      : writer_(writer),
        unicodeForm_(unicodeForm),
        level_(level),
        filters_(filters && ppmdOrder == 0),
        ppmdOrder_(ppmdOrder),
        ppmdMemory_(ppmdMemory) {
    if (solid && level > 0 && ppmdOrder == 0) solid_ = std::make_unique<pack::LzSolidEncoder>(level);
    if (solid && ppmdOrder != 0) ppmdSolid_ = std::make_unique<pack::PpmdSolidEncoder>(ppmdOrder, ppmdMemory);
    util::CopyString(archiveFullName_, archiveFullName);
  }

  // Adds a path given on the command line, a folder with everything in it.
  void AddArgument(const char* path) {
    util::FoundEntry found;
    if (!util::FindSingle(path, nullptr, &found)) {
      app::OpenError(path);
      app::SetErrorCode(app::ExitWarning);
      return;
    }
    // The archived name: relative, '\' between parts, no trailing separator.
    char name[util::FileNameLimit];
    char slashed[util::FileNameLimit];
    util::CopyString(slashed, path);
    for (char* p = slashed; *p != 0; p++)
      if (*p == '/') *p = '\\';
    (void)util::MakeSafeRelative(slashed, name);
    size_t n = util::Length(name);
    while (n > 0 && name[n - 1] == '\\') name[--n] = 0;
    if (name[0] == '.' && name[1] == 0) name[0] = 0;
    Add(path, name, found);
  }

  uint64_t files = 0;
  uint64_t folders = 0;
  bool storeSecurity = false;  // an "ACL" block after each entry
  bool storeStreams = false;   // an "STM" block for each named stream

 private:
  void Add(const char* diskPath, const char* name, const util::FoundEntry& found) {
    if (found.isFolder) {
      if (name[0] != 0) {
        pack::Entry e = MakeEntry(name, found);
        if (!writer_.AddFolder(e)) Failed(name);
        folders++;
        AddNtfsBlocks(diskPath, name);
      }
      AddFolderContents(diskPath, name);
    } else {
      const uint64_t before = files;
      AddFile(diskPath, name, found);
      if (files != before) AddNtfsBlocks(diskPath, name);
    }
  }

  // A stored service block named `service` after the entry just written.
  void AddServiceBlock(const char* service, const std::vector<uint8_t>& serviceData, const void* data, size_t size,
                       const char* name) {
    pack::Entry e;
    e.name = service;
    e.packSize = e.unpSize = size;
    e.fileCrc = pack::DataCrc(data, size);
    if (!writer_.AddServiceHeader(e, serviceData) || !writer_.WriteData(data, size)) Failed(name);
  }

  // The entry's security descriptor and named streams, as asked for.
  void AddNtfsBlocks(const char* diskPath, const char* name) {
    util::WChar wide[util::FileNameLimit];
    if (!util::ToWide(diskPath, wide, util::FileNameLimit)) return;
    if (storeSecurity) {
      std::vector<uint8_t> descriptor(256);
      uint32_t n = plat::GetFileSecurity(diskPath, wide, 0x7, descriptor.data(), 256);
      if (n > descriptor.size()) {
        descriptor.resize(n);
        n = plat::GetFileSecurity(diskPath, wide, 0x7, descriptor.data(), n);
      }
      if (n != 0 && n <= descriptor.size()) {
        AddServiceBlock("ACL", {}, descriptor.data(), n, name);
      } else {
        std::fprintf(stderr, "zov a: cannot read the security of %s\n", diskPath);
        app::SetErrorCode(app::ExitWarning);
      }
    }
    if (storeStreams) {
      util::WChar stream[plat::kStreamNameSize];
      uint64_t size = 0;
      const plat::FindId f = plat::FindFirstStream(wide, stream, &size);
      for (bool more = f != plat::kInvalidFind; more; more = plat::FindNextStream(f, stream, &size)) {
        AddStream(diskPath, wide, stream, size, name);
      }
      plat::FindCloseStream(f);
    }
  }

  void AddStream(const char* diskPath, const util::WChar* wide, const util::WChar* stream, uint64_t size,
                 const char* name) {
    std::u16string full(reinterpret_cast<const char16_t*>(wide));
    const std::u16string streamName(reinterpret_cast<const char16_t*>(stream));
    full += streamName;
    std::vector<uint8_t> serviceData;
    for (char16_t c : streamName) {
      serviceData.push_back(static_cast<uint8_t>(c));
      serviceData.push_back(static_cast<uint8_t>(c >> 8));
    }
    app::FileHandle in;
    std::vector<uint8_t> data;
    if (size <= kMaxPackedFile && in.Open(diskPath, reinterpret_cast<const util::WChar*>(full.c_str()))) {
      data.resize(static_cast<size_t>(size));
      if (in.Read(data.data(), static_cast<uint32_t>(data.size())) == static_cast<int32_t>(data.size())) {
        AddServiceBlock("STM", serviceData, data.data(), data.size(), name);
        return;
      }
    }
    std::fprintf(stderr, "zov a: cannot read a stream of %s\n", diskPath);
    app::SetErrorCode(app::ExitWarning);
  }

  void AddFolderContents(const char* diskPath, const char* name) {
    std::string mask = diskPath;
    if (!mask.empty() && mask.back() != '/' && mask.back() != '\\') mask += '\\';
    mask += '*';
    util::DirScanner scanner;
    scanner.SetMask(mask.c_str());
    util::FoundEntry child;
    while (scanner.Next(&child)) {
      const char* part = util::FindNamePart(child.name);
      std::string childName = name[0] != 0 ? std::string(name) + "\\" + part : std::string(part);
      if (childName.size() >= util::FileNameLimit) {
        std::fprintf(stderr, "zov a: name too long, skipped: %s\n", child.name);
        app::SetErrorCode(app::ExitWarning);
        continue;
      }
      Add(child.name, childName.c_str(), child);
    }
  }

  pack::Entry MakeEntry(const char* name, const util::FoundEntry& found) {
    pack::Entry e;
    if (util::IsPlainAscii(name)) {
      e.name = name;
    } else {
      // Names outside ASCII: the Unicode name, as UTF-8 or in the packed
      // form after the narrow name, which is made from it in the OEM code
      // page.
      util::WChar wide[util::FileNameLimit];
      if (util::ToWide(name, wide, util::FileNameLimit)) {
        e.wideName = std::u16string(wide);
        e.nameForm = unicodeForm_;
      } else {
        e.name = name;
      }
    }
    e.hostOs = archive::HostWin32;
    e.attributes = found.attributes;
    e.extendedTimes = true;
    e.modification = pack::TimeFieldFromStamp(found.modified);
    e.creation = pack::TimeFieldFromStamp(found.created);
    e.access = pack::TimeFieldFromStamp(found.accessed);
    return e;
  }

  void AddFile(const char* diskPath, const char* name, const util::FoundEntry& found) {
    char full[util::FileNameLimit];
    util::MakeFullPath(diskPath, full);
    if (util::BytesEqual(full, archiveFullName_)) return;  // not the archive into itself
    app::FileHandle in;
    if (!in.OpenOrReport(diskPath)) {
      app::SetErrorCode(app::ExitWarning);
      return;
    }
    // First pass: size and CRC, so the header can go before the data
    // without holding the file in memory (files of 4 GiB and more too).
    util::GrowArray<uint8_t> buffer(kCopyBuffer);
    uint64_t size = 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
      const int32_t r = in.Read(buffer.Data(), kCopyBuffer);
      if (r <= 0) break;
      crc = codec::Crc32(crc, buffer.Data(), static_cast<size_t>(r));
      size += static_cast<uint64_t>(r);
    }
    pack::Entry e = MakeEntry(name, found);
    e.fileCrc = ~crc;
    if (level_ > 0 && size > 0 && size <= kMaxPackedFile && AddPacked(in, name, e, static_cast<size_t>(size))) return;
    e.method = archive::MethodStore;
    e.packSize = e.unpSize = size;
    if (!writer_.AddFileHeader(e)) {
      Failed(name);
      return;
    }
    (void)in.Seek(0, plat::SeekOrigin::Begin);
    uint64_t left = size;
    while (left > 0) {
      const uint32_t want = left < kCopyBuffer ? static_cast<uint32_t>(left) : kCopyBuffer;
      int32_t r = in.Read(buffer.Data(), want);
      if (r <= 0) {
        // The file shrank between the passes: zeros keep the archive's
        // structure, and the entry's CRC will show the damage.
        std::memset(buffer.Data(), 0, want);
        r = static_cast<int32_t>(want);
        app::SetErrorCode(app::ExitWarning);
      }
      if (!writer_.WriteData(buffer.Data(), static_cast<size_t>(r))) Failed(name);
      left -= static_cast<uint64_t>(r);
    }
    files++;
  }

  // Packs the file with the LZ compressor; false (nothing written) when the
  // packed form is not smaller, so the caller stores the file instead.
  bool AddPacked(app::FileHandle& in, const char* name, pack::Entry& e, size_t size) {
    (void)in.Seek(0, plat::SeekOrigin::Begin);
    std::vector<uint8_t> data(size);
    size_t got = 0;
    while (got < size) {
      const uint64_t left = size - got;
      const int32_t r = in.Read(data.data() + got, left < kCopyBuffer ? static_cast<uint32_t>(left) : kCopyBuffer);
      if (r <= 0) {
        // The file shrank between the passes: zeros keep the archive's
        // structure, and the entry's CRC will show the damage.
        app::SetErrorCode(app::ExitWarning);
        break;
      }
      got += static_cast<size_t>(r);
    }
    // Filters: the file's code, images, audio or tables transformed, with
    // records that make the decoder undo the transforms. A non-solid file
    // starts with no filters defined; a solid group keeps them from file to
    // file, as the decoder does.
    pack::FilteredFile filtered;
    const std::vector<pack::LzFilterMark>* marks = nullptr;
    const uint8_t* bytes = data.data();
    if (filters_) {
      const std::vector<pack::FilterBlock> blocks = pack::PlanFilters(data.data(), data.size());
      if (!blocks.empty()) {
        if (!solid_) records_.Reset();
        filtered = pack::ApplyFilters(data.data(), data.size(), blocks, records_);
        bytes = filtered.bytes.data();
        marks = &filtered.marks;
      }
    }
    std::vector<uint8_t> packed;
    // -m5 on its own tries PPMd for unfiltered text.
    const bool autoPpmd = ppmdOrder_ == 0 && level_ >= pack::kMaxLzLevel && marks == nullptr &&
                          pack::LooksLikeText(bytes, data.size());
    if (ppmdOrder_ != 0) {
      if (!PackPpmd(bytes, data.size(), e, packed)) return false;
    } else if (solid_) {
      // In a solid group every file goes through the encoder (the decoder
      // must see the same files), even one that does not shrink. At -m5 text
      // goes to the group's PPMd model instead, and LZ files after it can
      // still match its bytes.
      if (autoPpmd) {
        if (!autoPpmd_) autoPpmd_ = std::make_unique<pack::PpmdSolidEncoder>(kAutoPpmdOrder, kAutoPpmdMemory);
        if (!autoPpmd_->Add(bytes, data.size(), packed)) app::MemoryError();
        solid_->Pass(bytes, data.size());
      } else {
        solid_->Add(bytes, data.size(), packed, nullptr, marks);
      }
      if (groupStarted_) e.extraFlags |= archive::FileSolid;
      groupStarted_ = true;
    } else {
      pack::LzCompress(bytes, data.size(), level_, packed, nullptr, marks);
      if (autoPpmd) {
        // Whichever is smaller; each file has a model of its own here.
        std::vector<uint8_t> ppmd;
        const uint32_t memory = static_cast<uint32_t>(std::min<size_t>(kAutoPpmdMemory, (size >> 16) + 1));
        if (pack::PpmdCompress(bytes, size, kAutoPpmdOrder, memory, ppmd) && ppmd.size() < packed.size())
          packed.swap(ppmd);
      }
      if (packed.size() >= size) return false;
    }
    e.method = static_cast<uint8_t>(archive::MethodStore + level_);
    e.unpVer = 29;
    e.packSize = packed.size();
    e.unpSize = size;
    if (!writer_.AddFileHeader(e) || !writer_.WriteData(packed.data(), packed.size())) Failed(name);
    files++;
    return true;
  }

  // The file as PPMd blocks; false when it goes stored instead (outside a
  // solid group and not smaller, or the model's memory cannot be had).
  bool PackPpmd(const uint8_t* bytes, size_t size, pack::Entry& e, std::vector<uint8_t>& packed) {
    if (ppmdSolid_) {
      if (!ppmdSolid_->Add(bytes, size, packed)) {
        app::MemoryError();
        return false;
      }
      if (groupStarted_) e.extraFlags |= archive::FileSolid;
      groupStarted_ = true;
      return true;
    }
    if (!pack::PpmdCompress(bytes, size, ppmdOrder_, ppmdMemory_, packed)) {
      app::MemoryError();
      return false;
    }
    return packed.size() < size;
  }

  void Failed(const char* name) {
    std::fprintf(stderr, "zov a: cannot store %s\n", name);
    app::SetErrorCode(app::ExitFatal);
  }

  pack::ArchiveWriter& writer_;
  pack::NameForm unicodeForm_;
  int level_;  // 0: stored; 1..5: LZ
  bool filters_;
  uint32_t ppmdOrder_;  // 0: LZ
  uint32_t ppmdMemory_;
  std::unique_ptr<pack::PpmdSolidEncoder> ppmdSolid_;
  // -m5: the PPMd model of the text files in a solid group.
  std::unique_ptr<pack::PpmdSolidEncoder> autoPpmd_;
  pack::FilterRecordWriter records_{pack::StandardProgram};
  // -s: the LZ files form one solid group (empty and very large files are
  // stored outside it).
  std::unique_ptr<pack::LzSolidEncoder> solid_;
  bool groupStarted_ = false;
  char archiveFullName_[util::FileNameLimit];
};

// A volume size: decimal bytes with an optional k, m or g (powers of 1024).
bool ParseVolumeSize(const char* text, uint64_t& size) {
  uint64_t n = 0;
  const char* p = text;
  if (!util::IsDigit(*p)) return false;
  for (; util::IsDigit(*p); p++) {
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
  }
  int shift = 0;
  switch (*p) {
    case 0: break;
    case 'k': case 'K': shift = 10; p++; break;
    case 'm': case 'M': shift = 20; p++; break;
    case 'g': case 'G': shift = 30; p++; break;
    default: return false;
  }
  if (*p != 0 || (n >> (63 - shift)) != 0) return false;
  size = n << shift;
  return true;
}

// The whole of a file into `out`; false when it cannot be read.
bool ReadWholeFile(const char* name, util::GrowArray<uint8_t>& out) {
  app::FileHandle in;
  if (!in.OpenOrReport(name)) return false;
  const int64_t length = in.FileLength();
  if (length < 0 || length > 0x7FFFFFFF) return false;
  out.Reset();
  out.Grow(static_cast<size_t>(length));
  size_t got = 0;
  while (got < out.Count()) {
    const int32_t r = in.Read(out.Data() + got, static_cast<uint32_t>(out.Count() - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Whether the volume `name` ends with an end block that announces another
// volume. Without a readable end block of the volume writer's size the answer
// is "yes" while the file exists (known = false).
bool VolumeHasNext(const char* name, bool& known) {
  known = false;
  app::FileHandle in;
  if (!in.Open(name)) return false;
  in.reportErrors = false;
  // Common fields, then the volume number: what the volume writer ends with.
  constexpr uint32_t kEndSize = 9;
  uint8_t end[kEndSize];
  const int64_t length = in.FileLength();
  if (length < kEndSize || !in.Seek(length - kEndSize, plat::SeekOrigin::Begin) ||
      in.Read(end, kEndSize) != static_cast<int32_t>(kEndSize) || end[2] != archive::BlockEnd ||
      (end[5] | end[6] << 8) != kEndSize) {
    return true;
  }
  known = true;
  return ((end[3] | end[4] << 8) & archive::EndNextVolume) != 0;
}

// Copies file `from` to `to`; false (reported) when either cannot be opened.
bool CopyFile(const char* from, const char* to) {
  app::FileHandle in;
  app::FileHandle out;
  if (!in.OpenOrReport(from) || !out.CreateOrReport(to)) return false;
  util::GrowArray<uint8_t> buffer(kCopyBuffer);
  for (;;) {
    const int32_t r = in.Read(buffer.Data(), kCopyBuffer);
    if (r <= 0) break;
    out.Write(buffer.Data(), static_cast<uint32_t>(r));
  }
  return out.Close();
}

// The volumes after the first go beside the installer under the names the
// module will look for: the next-volume names of the installer's own name.
int CopyFollowingVolumes(const char* archiveName, const char* installer, bool oldNaming) {
  char from[util::FileNameLimit];
  char to[util::FileNameLimit];
  util::CopyString(from, archiveName);
  util::CopyString(to, installer);
  for (;;) {
    bool known = false;
    if (!VolumeHasNext(from, known)) break;
    archive::NextVolumeName(from, oldNaming);
    archive::NextVolumeName(to, oldNaming);
    app::FileHandle probe;
    if (!probe.Open(from)) {
      if (!known) break;  // the set ends where its files do
      std::fprintf(stderr, "zov sfx: the volume set goes on, but %s is missing\n", from);
      return app::ExitOpen;
    }
    probe.Close();
    char fullFrom[util::FileNameLimit];
    char fullTo[util::FileNameLimit];
    util::MakeFullPath(from, fullFrom);
    util::MakeFullPath(to, fullTo);
    if (!util::BytesEqual(fullFrom, fullTo)) {
      if (!CopyFile(from, to)) return app::Errors().exitCode;
      std::printf("%s: volume copied from %s\n", to, from);
    }
  }
  return 0;
}

// ":oN" and ":mM" parts after -mc, in any order.
bool ParsePpmdOptions(const char* p, uint32_t& order, uint32_t& memory) {
  order = pack::kPpmdDefaultOrder;
  memory = pack::kPpmdDefaultMemory;
  while (*p != 0) {
    if (p[0] != ':' || (p[1] != 'o' && p[1] != 'm') || p[2] < '0' || p[2] > '9') return false;
    const char kind = p[1];
    p += 2;
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9' && value < 1000) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
    if (kind == 'o') {
      if (value < pack::kPpmdMinOrder || value > pack::kPpmdMaxOrder) return false;
      order = pack::PpmdUsableOrder(value);
    } else {
      if (value < 1 || value > pack::kPpmdMaxMemory) return false;
      memory = value;
    }
  }
  return true;
}

}  // namespace

int CommandAdd(int argc, char** argv) {
  static const char kUsageText[] =
      "zov a [-m0..-m5|-mc[:oN][:mM]] [-s] [-z COMMENT_FILE] [-v SIZE[k|m|g] [--old-naming]] [--packed-names] "
      "[--no-filters] [--acl] [--streams] [-p[PASSWORD]|-hp[PASSWORD]] ARCHIVE FILES_OR_FOLDERS...";
  const char* commentFile = nullptr;
  int level = 3;
  bool solid = false;
  bool filters = true;
  uint32_t ppmdOrder = 0;
  uint32_t ppmdMemory = pack::kPpmdDefaultMemory;
  pack::NameForm unicodeForm = pack::NameForm::Utf8;
  // -p / -hp: encrypted data / data and headers; the password follows the
  // option directly or is asked twice on the terminal.
  bool encrypt = false;
  bool askPassword = false;
  pack::WriterEncryption encryption;
  uint64_t volumeSize = 0;  // 0: one archive
  bool oldNaming = false;
  bool storeSecurity = false;
  bool storeStreams = false;
  int i = 0;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; i++) {
    if (std::strncmp(argv[i], "-p", 2) == 0 || std::strncmp(argv[i], "-hp", 3) == 0) {
      encrypt = true;
      encryption.headers = argv[i][1] == 'h';
      char* value = argv[i] + (encryption.headers ? 3 : 2);
      askPassword = value[0] == 0;
      encryption.password = value;
      codec::WipeSecret(value, std::strlen(value));
    } else if (Is(argv[i], "--acl") || Is(argv[i], "--streams")) {
      if (!plat::HasFileSecurity()) {
        std::fprintf(stderr, "zov a: %s is Windows-only: this system keeps no NTFS security or streams\n", argv[i]);
        return Usage(kUsageText);
      }
      (Is(argv[i], "--acl") ? storeSecurity : storeStreams) = true;
    } else if (Is(argv[i], "--packed-names")) {
      unicodeForm = pack::NameForm::Packed;
    } else if (Is(argv[i], "--no-filters")) {
      filters = false;
    } else if (argv[i][1] == 'm' && argv[i][2] >= '0' && argv[i][2] <= '5' && argv[i][3] == 0) {
      level = argv[i][2] - '0';
      ppmdOrder = 0;
    } else if (std::strncmp(argv[i], "-mc", 3) == 0) {
      if (!ParsePpmdOptions(argv[i] + 3, ppmdOrder, ppmdMemory)) {
        std::fprintf(stderr, "zov a: bad PPMd options '%s' (order 2..64, memory 1..256 MiB)\n", argv[i]);
        return Usage(kUsageText);
      }
      level = 5;
    } else if (Is(argv[i], "-s")) {
      solid = true;
    } else if (Is(argv[i], "-v") || std::strncmp(argv[i], "-v", 2) == 0) {
      const char* size = argv[i][2] != 0 ? argv[i] + 2 : (++i < argc ? argv[i] : nullptr);
      if (size == nullptr || !ParseVolumeSize(size, volumeSize) || volumeSize < pack::kMinVolumeSize) {
        std::fprintf(stderr, "zov a: -v needs a volume size of at least %llu bytes, such as 700k, 100m or 4g\n",
                     static_cast<unsigned long long>(pack::kMinVolumeSize));
        return Usage(kUsageText);
      }
    } else if (Is(argv[i], "--old-naming")) {
      oldNaming = true;
    } else if (Is(argv[i], "-z")) {
      if (++i >= argc) return Usage(kUsageText);
      commentFile = argv[i];
    } else if (std::strncmp(argv[i], "-z", 2) == 0) {
      commentFile = argv[i] + 2;
    } else {
      std::fprintf(stderr, "zov a: unknown option '%s'\n", argv[i]);
      return Usage(kUsageText);
    }
  }
  if (argc - i < 2) return Usage(kUsageText);
  const char* archiveName = argv[i++];
  app::ResetForOperation();
  if (askPassword) {
    char typed[codec::kKeyPasswordSize];
    auto& console = static_cast<ConsoleFrontEnd&>(app::CurrentFrontEnd());
    const bool given = console.AskNewPassword(typed, sizeof typed);
    if (given) encryption.password = typed;
    codec::WipeSecret(typed, sizeof typed);
    if (!given) return app::ExitUserBreak;
  }
  if (encrypt && encryption.password.size() >= codec::kKeyPasswordSize) {
    std::fputs("zov a: the password is longer than 127 bytes\n", stderr);
    return kExitUsage;
  }

  util::GrowArray<uint8_t> comment;
  if (commentFile != nullptr && !ReadWholeFile(commentFile, comment)) {
    app::SetErrorCode(app::ExitOpen);
    return app::Errors().exitCode;
  }

  if (encrypt && volumeSize != 0) {
    // The volume writer cuts entries and rewrites their headers in place,
    // which it does not do for encrypted blocks yet.
    std::fprintf(stderr, "zov a: encrypted volume sets are not written yet; use -p or -hp without -v\n");
    return Usage(kUsageText);
  }
  if (oldNaming && volumeSize == 0) {
    std::fprintf(stderr, "zov a: --old-naming names volumes; it needs -v\n");
    return Usage(kUsageText);
  }

  // One archive file, or a set of volumes that the volume writer creates as
  // it goes.
  app::FileHandle out;
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<pack::ArchiveWriter> writerOwner;
  char firstName[util::FileNameLimit];
  if (volumeSize != 0) {
    if (!pack::FirstVolumeName(archiveName, oldNaming, firstName)) return Usage(kUsageText);
    writerOwner = std::make_unique<pack::VolumeWriter>(firstName, volumeSize, oldNaming);
  } else {
    if (!out.CreateOrReport(archiveName)) return app::Errors().exitCode;
    util::CopyString(firstName, archiveName);
    sink = std::make_unique<FileSink>(out);
    writerOwner = std::make_unique<pack::ArchiveWriter>(*sink);
  }
  pack::ArchiveWriter& writer = *writerOwner;
  char full[util::FileNameLimit];
  util::MakeFullPath(firstName, full);
  if (encrypt) {
    const bool ready = writer.SetEncryption(encryption);
    codec::WipeSecret(encryption.password.data(), encryption.password.size());
    if (!ready) {
      std::fputs("zov a: no random bytes from the system for the salts\n", stderr);
      app::SetErrorCode(app::ExitFatal);
      return app::Errors().exitCode;  // the file goes with `out`
    }
  }
  if (!writer.Begin(solid && level > 0 ? archive::MainSolid : 0)) {
    std::fprintf(stderr, "zov a: cannot create %s\n", firstName);
    return app::Errors().exitCode > app::ExitFatal ? app::Errors().exitCode : app::ExitFatal;
  }
  if (commentFile != nullptr) {
    // A comment file that starts with the UTF-16 LE byte order mark is kept
    // as UTF-16 (without the mark); any other is stored as it is.
    const bool unicode = comment.Count() >= 2 && comment[0] == 0xFF && comment[1] == 0xFE;
    const size_t skip = unicode ? 2 : 0;
    if (!writer.AddComment(comment.Data() + skip, comment.Count() - skip, unicode, level)) {
      std::fprintf(stderr, "zov a: cannot store the comment\n");
      app::SetErrorCode(app::ExitFatal);
    }
  }
  Adder adder(writer, full, unicodeForm, level, solid, filters, ppmdOrder, ppmdMemory);
  adder.storeSecurity = storeSecurity;
  adder.storeStreams = storeStreams;
  for (; i < argc; i++) adder.AddArgument(argv[i]);
  if (!writer.End()) {
    std::fprintf(stderr, "zov a: cannot end the archive\n");
    app::SetErrorCode(app::ExitFatal);
  }
  if (app::Errors().exitCode >= app::ExitFatal) return app::Errors().exitCode;  // the file goes with `out`
  out.Close();
  std::printf("%llu files, %llu folders, %llu bytes written to %s", static_cast<unsigned long long>(adder.files),
              static_cast<unsigned long long>(adder.folders), static_cast<unsigned long long>(writer.Written()),
              firstName);
  if (volumeSize != 0) {
    const auto& volumes = static_cast<const pack::VolumeWriter&>(writer);
    std::printf(" .. %s (%u volumes)", volumes.CurrentName(), volumes.VolumeCount());
  }
  std::printf("\n");
  return app::Errors().exitCode;
}

namespace {

// The translated-text block placed between module and archive: the file's
// text, with the block marker put in front when it does not begin with it,
// and a line end and a 0 byte after it, so that the archive's first bytes
// never join the last entry. False (with a message) when the module would
// not find or not read all of it.
bool MakeTextBlock(const char* name, const util::GrowArray<uint8_t>& text, size_t moduleSize,
                   util::GrowArray<uint8_t>& out) {
  char marker[app::kMessageMarkerSize];
  app::MakeMessageMarker(marker);
  const bool marked = text.Count() >= sizeof marker && std::memcmp(text.Data(), marker, sizeof marker) == 0;
  for (size_t i = 0; i < text.Count(); i++) {
    if (text[i] == 0) {
      std::fprintf(stderr, "zov sfx: %s holds a 0 byte, which would end the translated texts there\n", name);
      return false;
    }
  }
  if (!marked) {
    out.Append(reinterpret_cast<const uint8_t*>(marker), sizeof marker);
    out.Append(reinterpret_cast<const uint8_t*>("*\r\n"), 3);
  }
  out.Append(text.Data(), text.Count());
  out.Append(reinterpret_cast<const uint8_t*>("\r\n"), 2);
  if (out.Count() > app::kMessageBlockLimit) {
    std::fprintf(stderr, "zov sfx: the translated texts of %s exceed %u bytes; the installer would not read them all\n",
                 name, app::kMessageBlockLimit);
    return false;
  }
  out.Add(0);
  // The module finds the block only where its search reaches.
  constexpr size_t kSearchReach =
      static_cast<size_t>(app::kMessageSearchReads) * (app::kMessageSearchRead - app::kMessageSearchOverlap);
  if (moduleSize + app::kMessageMarkerSize > kSearchReach) {
    std::fprintf(stderr, "zov sfx: the module is too large for its translated texts to be found\n");
    return false;
  }
  return true;
}

}  // namespace

int CommandSfx(int argc, char** argv) {
  static const char kUsageText[] = "zov sfx [--module MODULE] [--strict] [--lang FILE] -o INSTALLER ARCHIVE";
  const char* module = nullptr;
  const char* langFile = nullptr;
  bool strict = false;
  const char* output = nullptr;
  const char* archiveName = nullptr;
  for (int i = 0; i < argc; i++) {
    if (Is(argv[i], "--module") || Is(argv[i], "-m")) {
      if (++i >= argc) return Usage(kUsageText);
      module = argv[i];
    } else if (Is(argv[i], "-o")) {
      if (++i >= argc) return Usage(kUsageText);
      output = argv[i];
    } else if (Is(argv[i], "--lang")) {
      if (++i >= argc) return Usage(kUsageText);
      langFile = argv[i];
    } else if (Is(argv[i], "--strict")) {
      strict = true;
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "zov sfx: unknown option '%s'\n", argv[i]);
      return Usage(kUsageText);
    } else if (archiveName == nullptr) {
      archiveName = argv[i];
    } else {
      return Usage(kUsageText);
    }
  }
  if (output == nullptr || archiveName == nullptr) return Usage(kUsageText);
  app::ResetForOperation();

  // The module next to this program unless one is named.
  char defaultModule[util::FileNameLimit];
  if (module == nullptr) {
    if (plat::GetModuleFileName(defaultModule, sizeof defaultModule) == 0) return Usage(kUsageText);
    char* part = util::FindNamePart(defaultModule);
    *part = 0;
    if (util::Length(defaultModule) + 11 >= sizeof defaultModule) return Usage(kUsageText);
    util::AppendString(defaultModule, "zovsfx.exe");
    module = defaultModule;
  }
  util::GrowArray<uint8_t> moduleBytes;
  util::GrowArray<uint8_t> archiveBytes;
  util::GrowArray<uint8_t> langBytes;
  if (!ReadWholeFile(module, moduleBytes) || !ReadWholeFile(archiveName, archiveBytes) ||
      (langFile != nullptr && !ReadWholeFile(langFile, langBytes))) {
    app::SetErrorCode(app::ExitOpen);
    return app::Errors().exitCode;
  }
  util::GrowArray<uint8_t> textBlock;
  if (langFile != nullptr && !MakeTextBlock(langFile, langBytes, moduleBytes.Count(), textBlock)) {
    return kExitUsage;
  }
  // The module finds its archive by the marker within this many bytes after
  // its first 7; a module that is not a plain archive must stay below it.
  if (archiveBytes.Count() < archive::kMarkerSize || !archive::IsMarker(archiveBytes.Data())) {
    std::fprintf(stderr, "zov sfx: %s is not a Zov archive\n", archiveName);
    return app::ExitWarning;
  }
  if (moduleBytes.Count() > archive::kMarkerSearchSize) {
    std::fprintf(stderr, "zov sfx: the module is larger than %u bytes; its archive would not be found\n",
                 archive::kMarkerSearchSize);
    return app::ExitFatal;
  }
  // The first volume of a set becomes the installer; the module finds the
  // others by its own name.
  const uint16_t mainFlags = archiveBytes.Count() >= archive::kMarkerSize + 5
                                 ? static_cast<uint16_t>(archiveBytes[archive::kMarkerSize + 3] |
                                                         archiveBytes[archive::kMarkerSize + 4] << 8)
                                 : 0;
  const bool volumeSet = (mainFlags & archive::MainVolume) != 0;
  const bool oldNaming = (mainFlags & archive::MainNewNaming) == 0;
  if (volumeSet && !oldNaming) {
    bool numbered = false;
    for (const char* p = util::FindNamePart(output); *p != 0; p++) numbered = numbered || util::IsDigit(*p);
    if (!numbered) {
      std::fprintf(stderr,
                   "zov sfx: %s is the first of a volume set; the installer's name needs its volume number, "
                   "such as setup.part1.exe\n",
                   archiveName);
      return kExitUsage;
    }
  }
  // A script line the module would ignore or misread is the commonest
  // installer bug: say so before shipping it (and refuse with --strict).
  const int findings = LintInstallerScript(archiveName);
  if (findings != 0 && strict) {
    std::fprintf(stderr, "zov sfx: --strict: %d script finding%s, no installer written\n", findings,
                 findings == 1 ? "" : "s");
    return app::ExitFatal;
  }
  app::FileHandle out;
  if (!out.CreateOrReport(output)) return app::Errors().exitCode;
  out.Write(moduleBytes.Data(), static_cast<uint32_t>(moduleBytes.Count()));
  if (textBlock.Count() != 0) out.Write(textBlock.Data(), static_cast<uint32_t>(textBlock.Count()));
  out.Write(archiveBytes.Data(), static_cast<uint32_t>(archiveBytes.Count()));
  out.Close();
  std::printf("%s: %llu bytes of module, %llu bytes of archive\n", output,
              static_cast<unsigned long long>(moduleBytes.Count()),
              static_cast<unsigned long long>(archiveBytes.Count()));
  return volumeSet ? CopyFollowingVolumes(archiveName, output, oldNaming) : 0;
}

}  // namespace cli
