// zov a and zov sfx: archives from files and folders (stored or LZ-packed),
// and installers made of the module and an archive.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "cli/help.h"
#include "cli/selection.h"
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
// The PPMd model -m4 and -m5 give text files.
constexpr uint32_t kAutoPpmdOrder = 8;
constexpr uint32_t kAutoPpmdMemory = 32;  // MiB
constexpr int kAutoPpmdLevel = 4;
// Threads -mt accepts, and the most the encoder keeps busy (the parse and a
// finder thread per set of trees).
constexpr uint32_t kMaxThreads = 64;
constexpr uint32_t kHelpfulThreads = 3;

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

using pack::FileSink;

// A file or folder found for the archive.
struct Source {
  std::string diskPath;
  std::string name;  // the archived name: relative, '\' between parts
  bool isFolder = false;
  uint32_t attributes = 0;
  uint64_t size = 0;
  util::TimeStamp modified, created, accessed;  // local time
};

// Finds the files and folders of the paths given, in the order given and,
// inside each folder, in the order of their names; leaves out what the
// exclusions select, and clamps every time to `latest` when it is set.
class Collector {
 public:
  Collector(const Selection& selection, const util::TimeStamp& latest, std::vector<Source>& out)
      : selection_(selection), latest_(latest), out_(out) {}

  // A path given on the command line, a folder with everything in it.
  void AddArgument(const char* path) {
    util::FoundEntry found;
    if (!util::FindSingle(path, nullptr, &found)) {
      app::OpenError(path);
      app::SetErrorCode(app::ExitWarning);
      return;
    }
    char name[util::FileNameLimit];
    if (!ArchivedName(path, name)) {
      std::fprintf(stderr, "zov a: name too long, skipped: %s\n", path);
      app::SetErrorCode(app::ExitWarning);
      return;
    }
    Add(path, util::BytesEqual(name, ".") ? "" : name, found);
  }

 private:
  void Add(const char* diskPath, const char* name, const util::FoundEntry& found) {
    if (name[0] != 0 && selection_.Excluded(name)) return;
    if (!found.isFolder || name[0] != 0) {
      Source s;
      s.diskPath = diskPath;
      s.name = name;
      s.isFolder = found.isFolder;
      s.attributes = found.attributes;
      s.size = found.size;
      s.modified = Clamped(found.modified);
      s.created = Clamped(found.created);
      s.accessed = Clamped(found.accessed);
      out_.push_back(std::move(s));
    }
    if (found.isFolder) AddFolderContents(diskPath, name);
  }

  util::TimeStamp Clamped(const util::TimeStamp& t) const {
    return latest_.IsSet() && t.IsSet() && t.ToValue() > latest_.ToValue() ? latest_ : t;
  }

  void AddFolderContents(const char* diskPath, const char* name) {
    std::string mask = diskPath;
    if (!mask.empty() && mask.back() != '/' && mask.back() != '\\') mask += '\\';
    mask += '*';
    util::DirScanner scanner;
    scanner.SetMask(mask.c_str());
    // The scan's order is the file system's; names give one that is not.
    struct Child {
      std::string part;
      std::unique_ptr<util::FoundEntry> found;
    };
    std::vector<Child> children;
    auto child = std::make_unique<util::FoundEntry>();
    while (scanner.Next(child.get())) {
      std::string part = util::FindNamePart(child->name);
      children.push_back({std::move(part), std::move(child)});
      child = std::make_unique<util::FoundEntry>();
    }
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.part < b.part; });
    for (const Child& c : children) {
      std::string childName = name[0] != 0 ? std::string(name) + "\\" + c.part : c.part;
      if (childName.size() >= util::FileNameLimit) {
        std::fprintf(stderr, "zov a: name too long, skipped: %s\n", c.found->name);
        app::SetErrorCode(app::ExitWarning);
        continue;
      }
      Add(c.found->name, childName.c_str(), *c.found);
    }
  }

  const Selection& selection_;
  const util::TimeStamp& latest_;
  std::vector<Source>& out_;
};

class Adder {
 public:
  // `ppmdOrder` 0: LZ at `level`; else PPMd of that order in `ppmdMemory` MiB.
  Adder(pack::ArchiveWriter& writer, const char* archiveFullName, pack::NameForm unicodeForm, int level, bool solid,
        bool filters, uint32_t ppmdOrder, uint32_t ppmdMemory, uint32_t threads)
      : writer_(writer),
        unicodeForm_(unicodeForm),
        level_(level),
        filters_(filters && ppmdOrder == 0),
        ppmdOrder_(ppmdOrder),
        ppmdMemory_(ppmdMemory),
        threads_(threads) {
    if (solid && level > 0 && ppmdOrder == 0) solid_ = std::make_unique<pack::LzSolidEncoder>(level, threads);
    if (solid && ppmdOrder != 0) ppmdSolid_ = std::make_unique<pack::PpmdSolidEncoder>(ppmdOrder, ppmdMemory);
    util::CopyString(archiveFullName_, archiveFullName);
  }

  // A file or folder with its security and streams as asked for.
  void Add(const Source& s) {
    const char* name = s.name.c_str();
    if (s.isFolder) {
      pack::Entry e = MakeEntry(s);
      if (!writer_.AddFolder(e)) Failed(name);
      folders++;
      AddNtfsBlocks(s.diskPath.c_str(), name);
    } else {
      const uint64_t before = files;
      AddFile(s);
      if (files != before) AddNtfsBlocks(s.diskPath.c_str(), name);
    }
  }

  uint64_t files = 0;
  uint64_t folders = 0;
  bool storeSecurity = false;  // an "ACL" block after each entry
  bool storeStreams = false;   // an "STM" block for each named stream

 private:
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

  pack::Entry MakeEntry(const Source& found) {
    const char* name = found.name.c_str();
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

  void AddFile(const Source& found) {
    const char* diskPath = found.diskPath.c_str();
    const char* name = found.name.c_str();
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
    pack::Entry e = MakeEntry(found);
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
  // packed form saves less than about 1%, so the caller stores the file instead.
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
    const std::vector<pack::FilterBlock> blocks =
        filters_ ? pack::PlanFilters(data.data(), data.size()) : std::vector<pack::FilterBlock>();
    // Data that LZ cannot shrink (already compressed) is stored outside a
    // solid group: the group would only carry it, and the decoder's state
    // goes on past a stored entry as it was. (Outside a group the packed
    // size decides below.) Files with filters have structure and stay in.
    if ((solid_ || ppmdSolid_) && blocks.empty() && pack::LooksIncompressible(data.data(), data.size()))
      return false;
    if (filters_) {
      if (!blocks.empty()) {
        if (!solid_) records_.Reset();
        filtered = pack::ApplyFilters(data.data(), data.size(), blocks, records_);
        bytes = filtered.bytes.data();
        marks = &filtered.marks;
      }
    }
    std::vector<uint8_t> packed;
    // -m4 and -m5 on their own try PPMd for unfiltered text.
    const bool autoPpmd = ppmdOrder_ == 0 && level_ >= kAutoPpmdLevel && marks == nullptr &&
                          pack::LooksLikeText(bytes, data.size());
    if (ppmdOrder_ != 0) {
      if (!PackPpmd(bytes, data.size(), e, packed)) return false;
    } else if (solid_) {
      // In a solid group every file that reaches here goes through the
      // encoder (the decoder must see the same files), even one that shrinks
      // little (only one that LooksIncompressible went stored). At -m4 and
      // -m5 text goes to the group's PPMd model instead, and LZ files after
      // it can still match its bytes.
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
      // Text: -m5 packs both ways and keeps the smaller; -m4 takes PPMd
      // without an LZ try (on text it is smaller, and faster than LZ at -m4)
      // unless the model cannot be had. Each file has a model of its own here.
      PpmdTry ppmd{bytes, size, static_cast<uint32_t>(std::min<size_t>(kAutoPpmdMemory, (size >> 16) + 1)), {}, false};
      if (autoPpmd && level_ >= pack::kMaxLzLevel) {
        // Both ways: PPMd in a thread of its own beside LZ when there are
        // threads to spare.
        plat::Thread* thread = threads_ > 1 ? plat::StartThread(PpmdTry::Run, &ppmd) : nullptr;
        if (thread == nullptr) PpmdTry::Run(&ppmd);
        pack::LzCompress(bytes, data.size(), level_, packed, nullptr, marks, threads_);
        if (thread != nullptr) plat::JoinThread(thread);
      } else {
        if (autoPpmd) PpmdTry::Run(&ppmd);
        if (!ppmd.done) pack::LzCompress(bytes, data.size(), level_, packed, nullptr, marks, threads_);
      }
      if (ppmd.done && (packed.empty() || ppmd.out.size() < packed.size())) packed.swap(ppmd.out);
      if (!pack::PackingPays(packed.size(), size)) return false;
    }
    e.method = static_cast<uint8_t>(archive::MethodStore + level_);
    e.unpVer = 29;
    e.packSize = packed.size();
    e.unpSize = size;
    if (!writer_.AddFileHeader(e) || !writer_.WriteData(packed.data(), packed.size())) Failed(name);
    files++;
    return true;
  }

  // A file packed with the PPMd model of -m4 and -m5 (done: it could be had).
  struct PpmdTry {
    const uint8_t* bytes;
    size_t size;
    uint32_t memory;  // MiB
    std::vector<uint8_t> out;
    bool done;
    static void Run(void* self) {
      PpmdTry* t = static_cast<PpmdTry*>(self);
      t->done = pack::PpmdCompress(t->bytes, t->size, kAutoPpmdOrder, t->memory, t->out);
    }
  };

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
    return pack::PackingPays(packed.size(), size);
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
  uint32_t threads_;  // for the LZ encoder
  std::unique_ptr<pack::PpmdSolidEncoder> ppmdSolid_;
  // -m4, -m5: the PPMd model of the text files in a solid group.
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

// An archive or installer name is copied into name buffers (volume names
// are made in them): one that does not fit is refused, with a line.
bool NameTooLong(const char* command, const char* name) {
  if (util::Length(name) < util::FileNameLimit) return false;
  std::fprintf(stderr, "zov %s: name too long: %s\n", command, name);
  return true;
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

// SOURCE_DATE_EPOCH, seconds since 1970 (UTC): the latest time an archive
// made now may hold. False (reported) when it is set but not a number;
// `latest` stays unset when it is not set.
bool SourceDateEpoch(util::TimeStamp& latest) {
  char text[32];
  const uint32_t n = plat::GetEnvironmentVariable("SOURCE_DATE_EPOCH", text, sizeof text);
  if (n == 0) return true;
  uint64_t seconds = 0;
  bool ok = n < sizeof text;
  for (uint32_t i = 0; ok && i < n; i++) {
    ok = util::IsDigit(text[i]) && seconds < (UINT64_MAX / 10000000 - 11644473600) / 10;
    seconds = seconds * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (!ok) {
    std::fputs("zov a: SOURCE_DATE_EPOCH is not a number of seconds\n", stderr);
    return false;
  }
  // Platform file times count 100 ns from 1601.
  constexpr uint64_t kSecondsFrom1601To1970 = 11644473600;
  latest.SetFileTime((seconds + kSecondsFrom1601To1970) * 10000000);
  return true;
}

// An entry of the archive being updated: what decides whether it is
// replaced, and the bytes that carry it over when it is not (its block and
// the service blocks after it).
struct OldEntry {
  std::string name;  // ANSI
  bool folder = false;
  bool solidPacked = false;  // decoded data in a solid archive: others may need it
  uint64_t size = 0;
  util::TimeStamp modified;
  int64_t start = 0;
  int64_t end = 0;
  const Source* replacement = nullptr;
};

struct OldArchive {
  archive::ArchiveReader reader;
  uint16_t mainFlags = 0;
  int64_t commentStart = -1;  // the comment block, when there is one
  int64_t commentEnd = -1;
  std::vector<OldEntry> entries;
};

// Reads the archive to update. False (reported) when it is not one that can
// be updated by copying its blocks.
bool ReadOldArchive(const char* name, OldArchive& old) {
  archive::ArchiveReader& reader = old.reader;
  if (!OpenArchive(reader, name)) {
    std::fprintf(stderr, "zov a: %s exists and is not an archive to update\n", name);
    return false;
  }
  const char* refusal = reader.sfxSize != 0        ? "it is an installer; update its archive and make it anew"
                        : reader.isVolume          ? "it is a volume of a set"
                        : reader.encryptedHeaders  ? "its headers are encrypted"
                                                   : nullptr;
  if (refusal != nullptr) {
    std::fprintf(stderr, "zov a: %s is not updated: %s\n", name, refusal);
    return false;
  }
  old.mainFlags = reader.main.flags;
  const bool solid = (old.mainFlags & archive::MainSolid) != 0;
  WalkState walk;
  const bool whole = WalkEntries(reader, walk, [&](const WalkedEntry& e) {
    const archive::FileHeader& h = e.header;
    if (e.service) {
      if (old.entries.empty() && util::BytesEqual(h.name, "CMT")) {
        old.commentStart = e.blockStart;
        old.commentEnd = e.blockEnd;
      } else if (!old.entries.empty() && old.entries.back().end == e.blockStart) {
        old.entries.back().end = e.blockEnd;  // the entry's security or stream
      }
      return;
    }
    OldEntry o;
    char shown[util::FileNameLimit];
    EntryName(h, shown);
    o.name = shown;
    o.folder = h.IsDirectory();
    o.solidPacked = solid && !o.folder && h.method != archive::MethodStore;
    o.size = h.fullUnpSize;
    o.modified = h.modificationTime;
    o.start = e.blockStart;
    o.end = e.blockEnd;
    old.entries.push_back(o);
  });
  // An archive that goes on in another file, or holds parts of split entries,
  // is a volume whatever its main header says: the walk may have left this
  // file, and its blocks cannot be copied one entry at a time.
  if (!whole || walk.volumes > 1 || walk.splitSeen) {
    std::fprintf(stderr, "zov a: %s is not updated: it is a volume of a set\n", name);
    return false;
  }
  return reader.IsOpen() && !reader.brokenHeader;
}

// Copies bytes start..end of the old archive as they are.
bool CopyBlocks(archive::ArchiveReader& reader, int64_t start, int64_t end, pack::ArchiveWriter& writer) {
  if (!reader.Seek(start, plat::SeekOrigin::Begin)) return false;
  util::GrowArray<uint8_t> buffer(kCopyBuffer);
  for (int64_t left = end - start; left > 0;) {
    const uint32_t want = left < kCopyBuffer ? static_cast<uint32_t>(left) : kCopyBuffer;
    if (reader.Read(buffer.Data(), want) != static_cast<int32_t>(want)) return false;
    if (!writer.AddCopiedBlock(buffer.Data(), want)) return false;
    left -= want;
  }
  return true;
}

}  // namespace

int CommandAdd(int argc, char** argv) {
  const char* commentFile = nullptr;
  int level = 3;
  bool solid = false;
  bool filters = true;
  uint32_t ppmdOrder = 0;
  uint32_t ppmdMemory = pack::kPpmdDefaultMemory;
  // The LZ encoder's threads: one per core, up to the three -m5 keeps busy.
  uint32_t threads = std::min(plat::ProcessorCount(), kHelpfulThreads);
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
  bool newerOnly = false;
  Selection selection;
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
        return UsageError("a");
      }
      (Is(argv[i], "--acl") ? storeSecurity : storeStreams) = true;
    } else if (Is(argv[i], "--packed-names")) {
      unicodeForm = pack::NameForm::Packed;
    } else if (Is(argv[i], "--no-filters")) {
      filters = false;
    } else if (argv[i][1] == 'm' && argv[i][2] >= '0' && argv[i][2] <= '5' && argv[i][3] == 0) {
      level = argv[i][2] - '0';
      ppmdOrder = 0;
    } else if (std::strncmp(argv[i], "-mt", 3) == 0) {
      const char* count = argv[i][3] != 0 ? argv[i] + 3 : (++i < argc ? argv[i] : nullptr);
      char* stop = nullptr;
      const unsigned long n = count != nullptr ? std::strtoul(count, &stop, 10) : 0;
      if (count == nullptr || *stop != 0 || n < 1 || n > kMaxThreads) {
        std::fprintf(stderr, "zov a: -mt needs a thread count of 1 to %u\n", kMaxThreads);
        return UsageError("a");
      }
      threads = static_cast<uint32_t>(n);
    } else if (std::strncmp(argv[i], "-mc", 3) == 0) {
      if (!ParsePpmdOptions(argv[i] + 3, ppmdOrder, ppmdMemory)) {
        std::fprintf(stderr, "zov a: bad PPMd options '%s' (order 2..64, memory 1..256 MiB)\n", argv[i]);
        return UsageError("a");
      }
      level = 5;
    } else if (Is(argv[i], "-s")) {
      solid = true;
    } else if (Is(argv[i], "-u")) {
      newerOnly = true;
    } else if (Is(argv[i], "-x")) {
      if (++i >= argc || !selection.Exclude(argv[i])) return UsageError("a");
    } else if (std::strncmp(argv[i], "-x", 2) == 0) {
      if (!selection.Exclude(argv[i] + 2)) return UsageError("a");
    } else if (Is(argv[i], "-v") || std::strncmp(argv[i], "-v", 2) == 0) {
      const char* size = argv[i][2] != 0 ? argv[i] + 2 : (++i < argc ? argv[i] : nullptr);
      if (size == nullptr || !ParseVolumeSize(size, volumeSize) || volumeSize < pack::kMinVolumeSize) {
        std::fprintf(stderr, "zov a: -v needs a volume size of at least %llu bytes, such as 700k, 100m or 4g\n",
                     static_cast<unsigned long long>(pack::kMinVolumeSize));
        return UsageError("a");
      }
    } else if (Is(argv[i], "--old-naming")) {
      oldNaming = true;
    } else if (Is(argv[i], "-z")) {
      if (++i >= argc) return UsageError("a");
      commentFile = argv[i];
    } else if (std::strncmp(argv[i], "-z", 2) == 0) {
      commentFile = argv[i] + 2;
    } else {
      std::fprintf(stderr, "zov a: unknown option '%s'\n", argv[i]);
      return UsageError("a");
    }
  }
  if (argc - i < 2) return UsageError("a");
  const char* archiveName = argv[i++];
  if (NameTooLong("a", archiveName)) return UsageError("a");
  app::ResetForOperation();
  util::TimeStamp latest;
  if (!SourceDateEpoch(latest)) return kExitUsage;

  if (encrypt && volumeSize != 0) {
    // The volume writer cuts entries and rewrites their headers in place,
    // which it does not do for encrypted blocks yet.
    std::fprintf(stderr, "zov a: encrypted volume sets are not written yet; use -p or -hp without -v\n");
    return UsageError("a");
  }
  if (oldNaming && volumeSize == 0) {
    std::fprintf(stderr, "zov a: --old-naming names volumes; it needs -v\n");
    return UsageError("a");
  }
  // An existing archive is updated: its blocks are copied into a new file
  // beside it, which replaces it only when complete.
  const bool update = volumeSize == 0 && util::PathExists(archiveName, nullptr);
  if (update && encryption.headers) {
    std::fprintf(stderr, "zov a: %s exists: an archive is not updated with -hp; make it anew\n", archiveName);
    return UsageError("a");
  }
  std::unique_ptr<OldArchive> old;
  if (update) {
    old = std::make_unique<OldArchive>();
    if (!ReadOldArchive(archiveName, *old)) {
      app::SetErrorCode(app::ExitFatal);
      return app::Errors().exitCode;
    }
  }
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

  // Everything to add, found before anything is written (so the new file
  // of an update is never taken for one to add).
  std::vector<Source> sources;
  Collector collector(selection, latest, sources);
  for (; i < argc; i++) {
    if (argv[i][0] != '@') {
      collector.AddArgument(argv[i]);
      continue;
    }
    util::GrowArray<uint8_t> list;
    if (!ReadWholeFile(argv[i] + 1, list)) {
      app::SetErrorCode(app::ExitOpen);
      return app::Errors().exitCode;
    }
    std::string line;
    for (size_t k = 0; k <= list.Count(); k++) {
      const char c = k < list.Count() ? static_cast<char>(list[k]) : '\n';
      if (c != '\n' && c != '\r') {
        line += c;
      } else if (!line.empty()) {
        collector.AddArgument(line.c_str());
        line.clear();
      }
    }
  }
  // A reproducible archive: the entries in the order of their names.
  if (latest.IsSet()) {
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
  }

  // The entries of the old archive that files given replace; the others are
  // copied. The files that replace nothing are added after them.
  std::vector<const Source*> added;
  uint64_t kept = 0;
  uint64_t replaced = 0;
  if (old) {
    std::vector<bool> used(sources.size(), false);
    for (OldEntry& o : old->entries) {
      for (size_t k = 0; k < sources.size(); k++) {
        const Source& s = sources[k];
        if (used[k] || s.name != o.name || s.isFolder != o.folder) continue;
        used[k] = true;
        const bool differs = newerOnly ? s.modified.ToValue() > o.modified.ToValue()
                                       : s.size != o.size || s.modified.ToValue() != o.modified.ToValue();
        if (!differs) break;
        if (o.solidPacked) {
          std::fprintf(stderr, "zov a: %s is in a solid group; kept as it was\n", o.name.c_str());
          app::SetErrorCode(app::ExitWarning);
          break;
        }
        o.replacement = &s;
        replaced++;
        break;
      }
    }
    for (size_t k = 0; k < sources.size(); k++) {
      if (!used[k]) added.push_back(&sources[k]);
    }
  } else {
    for (const Source& s : sources) added.push_back(&s);
  }

  // One archive file, or a set of volumes that the volume writer creates as
  // it goes.
  app::FileHandle out;
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<pack::ArchiveWriter> writerOwner;
  char firstName[util::FileNameLimit];
  char newName[util::FileNameLimit];
  if (volumeSize != 0) {
    if (!pack::FirstVolumeName(archiveName, oldNaming, firstName)) return UsageError("a");
    writerOwner = std::make_unique<pack::VolumeWriter>(firstName, volumeSize, oldNaming);
  } else {
    util::CopyString(firstName, archiveName);
    util::CopyString(newName, archiveName);
    if (update) {
      static const char kNewSuffix[] = ".zov-update";
      if (util::Length(newName) + sizeof kNewSuffix > sizeof newName) return UsageError("a");
      util::AppendString(newName, kNewSuffix);
    }
    if (!out.CreateOrReport(newName)) return app::Errors().exitCode;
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
  uint16_t mainFlags = solid && level > 0 ? archive::MainSolid : 0;
  if (old) mainFlags = static_cast<uint16_t>(mainFlags | (old->mainFlags & archive::MainSolid));
  if (!writer.Begin(mainFlags)) {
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
  } else if (old && old->commentStart >= 0 &&
             !CopyBlocks(old->reader, old->commentStart, old->commentEnd, writer)) {
    std::fprintf(stderr, "zov a: cannot copy the comment of %s\n", archiveName);
    app::SetErrorCode(app::ExitFatal);
  }
  Adder adder(writer, full, unicodeForm, level, solid, filters, ppmdOrder, ppmdMemory, threads);
  adder.storeSecurity = storeSecurity;
  adder.storeStreams = storeStreams;
  if (old) {
    for (const OldEntry& o : old->entries) {
      if (o.replacement != nullptr) {
        adder.Add(*o.replacement);
      } else if (CopyBlocks(old->reader, o.start, o.end, writer)) {
        kept++;
      } else {
        std::fprintf(stderr, "zov a: cannot copy %s from %s\n", o.name.c_str(), archiveName);
        app::SetErrorCode(app::ExitFatal);
      }
    }
  }
  for (const Source* s : added) adder.Add(*s);
  if (!writer.End()) {
    std::fprintf(stderr, "zov a: cannot end the archive\n");
    app::SetErrorCode(app::ExitFatal);
  }
  if (app::Errors().exitCode >= app::ExitFatal) return app::Errors().exitCode;  // the file goes with `out`
  if (!out.Close()) return app::ExitWrite;
  if (update) {
    old->reader.Close();
    if (!plat::MoveFileReplacing(newName, archiveName)) {
      std::fprintf(stderr, "zov a: cannot replace %s with %s; the old archive is as it was\n", archiveName, newName);
      (void)plat::DeleteFile(newName, nullptr);
      return app::ExitWrite;
    }
    std::printf("%llu entries kept, %llu replaced, %llu added; %llu bytes written to %s\n",
                static_cast<unsigned long long>(kept), static_cast<unsigned long long>(replaced),
                static_cast<unsigned long long>(added.size()), static_cast<unsigned long long>(writer.Written()),
                archiveName);
    return app::Errors().exitCode;
  }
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
  const char* module = nullptr;
  const char* langFile = nullptr;
  bool strict = false;
  const char* output = nullptr;
  const char* archiveName = nullptr;
  for (int i = 0; i < argc; i++) {
    if (Is(argv[i], "--module") || Is(argv[i], "-m")) {
      if (++i >= argc) return UsageError("sfx");
      module = argv[i];
    } else if (Is(argv[i], "-o")) {
      if (++i >= argc) return UsageError("sfx");
      output = argv[i];
    } else if (Is(argv[i], "--lang")) {
      if (++i >= argc) return UsageError("sfx");
      langFile = argv[i];
    } else if (Is(argv[i], "--strict")) {
      strict = true;
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "zov sfx: unknown option '%s'\n", argv[i]);
      return UsageError("sfx");
    } else if (archiveName == nullptr) {
      archiveName = argv[i];
    } else {
      return UsageError("sfx");
    }
  }
  if (output == nullptr || archiveName == nullptr) return UsageError("sfx");
  if (NameTooLong("sfx", output) || NameTooLong("sfx", archiveName)) return UsageError("sfx");
  app::ResetForOperation();

  // The module next to this program unless one is named.
  char defaultModule[util::FileNameLimit];
  if (module == nullptr) {
    if (plat::GetModuleFileName(defaultModule, sizeof defaultModule) == 0) return UsageError("sfx");
    char* part = util::FindNamePart(defaultModule);
    *part = 0;
    if (util::Length(defaultModule) + 11 >= sizeof defaultModule) return UsageError("sfx");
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
