// zov x, zov t and zov l: the reading commands, over the same core as the
// module (archive reader, extractor, comment reader) with the console
// front-end.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "app/messages.h"
#include "archive/archive_reader.h"
#include "cli/commands.h"
#include "cli/console_frontend.h"
#include "cli/help.h"
#include "cli/selection.h"
#include "codec/wipe.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "extract/packed_stream.h"
#include "pack/archive_writer.h"
#include "platform/platform.h"
#include "unpack/lz_decoder.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace cli {

namespace {

extern "C" void OnBreak(int) { app::Settings().cancelState = 1; }

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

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

// The command line of x, t and l: the archive, then names, masks and
// @LISTFILEs in any order with the options.
struct ReadArguments {
  const char* archive = nullptr;
  const char* folder = nullptr;  // x: -o DIR
  bool yes = false;              // x: -y
  bool no = false;               // x: -n
  bool verbose = false;          // l: -v
  bool json = false;             // l: --json
  Selection selection;
};

// False on a bad command line (reported).
bool ParseReadArguments(const char* command, int argc, char** argv, ReadArguments& r) {
  const bool extract = Is(command, "x");
  const bool list = Is(command, "l");
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    const int taken = TakePassword(argc, argv, i);
    if (taken < 0) return false;
    if (taken > 0) {
      i += taken - 1;
    } else if (Is(a, "-x")) {
      if (++i >= argc || !r.selection.Exclude(argv[i])) return false;
    } else if (std::strncmp(a, "-x", 2) == 0) {
      if (!r.selection.Exclude(a + 2)) return false;
    } else if (extract && Is(a, "-o")) {
      if (++i >= argc) return false;
      r.folder = argv[i];
    } else if (extract && std::strncmp(a, "-o", 2) == 0) {
      r.folder = a + 2;
    } else if (extract && (Is(a, "-y") || Is(a, "--yes"))) {
      r.yes = true;
    } else if (extract && (Is(a, "-n") || Is(a, "--no"))) {
      r.no = true;
    } else if (list && Is(a, "-v")) {
      r.verbose = true;
    } else if (list && Is(a, "--json")) {
      r.json = true;
    } else if (a[0] == '-' && a[1] != 0) {
      std::fprintf(stderr, "zov %s: unknown option '%s'\n", command, a);
      return false;
    } else if (r.archive == nullptr) {
      r.archive = a;
    } else if (!r.selection.Include(a)) {
      return false;
    }
  }
  return r.archive != nullptr && !(r.yes && r.no) && !(r.verbose && r.json);
}

// What the extractor does with each file entry of a narrowed selection,
// worked out from a first pass over the headers: the chosen entries are
// taken; an entry not chosen is decoded without output only when a chosen
// entry later in its solid group needs the decoder's state; every other is
// stepped over; after the last entry that is taken or decoded the run stops.
struct SelectionPlan {
  std::vector<extract::EntryChoice> choices;  // one per entry, in archive order
  size_t next = 0;
};

extract::EntryChoice ChooseFromPlan(void* context, const archive::FileHeader& h) {
  // The further parts of a split entry: read with their first part when that
  // is decoded, stepped over with it when it is not.
  if ((h.flags & archive::FileContinuedBefore) != 0) return extract::EntryChoice::Pass;
  auto& plan = *static_cast<SelectionPlan*>(context);
  return plan.next < plan.choices.size() ? plan.choices[plan.next++] : extract::EntryChoice::Stop;
}

// False when the archive cannot be read (reported).
bool MakePlan(const char* archiveName, const Selection& selection, SelectionPlan& plan) {
  archive::ArchiveReader reader;
  if (!OpenArchive(reader, archiveName)) return false;
  struct Seen {
    bool chosen;
    bool packed;  // decoded data (not stored, not a folder)
    bool solid;   // continues the decoder state of the packed entry before it
  };
  std::vector<Seen> seen;
  WalkState walk;
  (void)WalkEntries(reader, walk, [&](const WalkedEntry& e) {
    if (e.service) return;
    const archive::FileHeader& h = e.header;
    char name[util::FileNameLimit];
    EntryName(h, name);
    seen.push_back({selection.Matches(name),
                    !h.IsDirectory() && h.method != archive::MethodStore,
                    (e.firstFlags & archive::FileSolid) != 0});
  });
  using extract::EntryChoice;
  plan.choices.assign(seen.size(), EntryChoice::Stop);
  bool needed = false;  // the next packed entry needs this one's state
  bool later = false;   // something after this entry is taken or decoded
  for (size_t i = seen.size(); i-- > 0;) {
    const Seen& s = seen[i];
    EntryChoice c = s.chosen ? EntryChoice::Take : EntryChoice::Pass;
    if (s.packed) {
      if (!s.chosen && needed) c = EntryChoice::Decode;
      needed = c != EntryChoice::Pass && s.solid;
    }
    if (c == EntryChoice::Pass && !later) c = EntryChoice::Stop;
    later = later || c != EntryChoice::Stop;
    plan.choices[i] = c;
  }
  return true;
}

int Run(const char* archive, extract::Command command, const Selection& selection) {
  extract::ExtractOptions options;
  options.command = command;
  options.reportUnknownFormat = true;
  SelectionPlan plan;
  if (selection.Narrowed()) {
    app::ResetForOperation();
    if (!MakePlan(archive, selection, plan)) return app::Errors().exitCode;
    options.choose = ChooseFromPlan;
    options.chooseContext = &plan;
  }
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

// ---- listing ----------------------------------------------------------------------

const char* HostName(uint8_t host) {
  static const char* const kNames[] = {"MS-DOS", "OS/2", "Win32", "Unix", "Mac OS", "BeOS"};
  return host < sizeof kNames / sizeof kNames[0] ? kNames[host] : "unknown";
}

// "2020-02-29 12:34:56.1234567" (local time), or "-" when not set.
std::string FullTime(const util::TimeStamp& t) {
  if (!t.IsSet()) return "-";
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%07u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.fraction);
  return text;
}

// The method as the header gives it: stored, or the LZ level (the data may
// hold PPMd blocks too, which only decoding shows).
std::string MethodName(const archive::FileHeader& h) {
  if (h.method == archive::MethodStore) return "stored";
  if (h.method > archive::MethodStore && h.method <= archive::MethodStore + 5) {
    return "m" + std::to_string(h.method - archive::MethodStore);
  }
  return "unknown (" + std::to_string(h.method) + ")";
}

// Decodes the entries of an archive in order, as zov t does (through the
// extractor's packed data stream, so encrypted data decrypts with -p), to
// tell what their headers do not: which blocks (LZ, PPMd) and which filters
// their data uses, and whether it is whole.
class DataInspector final {
 public:
  DataInspector() : decoder_(stream_, stream_) { decoder_.PrepareWindow(); }

  // The data of the file entry `reader` has just read (`firstFlags`: of its
  // first part), as lines for zov l -v.
  std::string Inspect(archive::ArchiveReader& reader, const archive::FileHeader& h, uint16_t firstFlags) {
    if (h.IsDirectory() || h.method == archive::MethodStore) return "";
    const bool solid = (firstFlags & archive::FileSolid) != 0;
    const bool encrypted = (h.flags & archive::FileEncrypted) != 0;
    const char* password = app::Settings().commandLinePassword;
    const char* unknown = (h.flags & archive::FileContinuedBefore) != 0 ? "not known: split between volumes"
                          : h.unpVer != 29 && h.unpVer != 36              ? "not known: another format version"
                          : encrypted && password[0] == 0                 ? "not known: encrypted (give -p)"
                          : solid && broken_ ? "not known: an entry before it was not decoded"
                                             : nullptr;
    if (unknown != nullptr) {
      broken_ = true;
      return std::string("  Data:       ") + unknown + "\n";
    }
    if (!reader.Seek(reader.nextBlockPos - static_cast<int64_t>(h.fullPackSize), plat::SeekOrigin::Begin)) return "";
    stream_.Reset();
    stream_.SetEnds(&reader, nullptr);
    stream_.SetDecryption(encrypted ? h.unpVer : 0, password, h.unpVer >= 36,
                          (h.flags & archive::FileSalt) != 0 ? h.salt : nullptr);
    stream_.packRemaining = static_cast<int64_t>(h.fullPackSize);
    stream_.testMode = true;
    stream_.showProgress = false;
    decoder_.Vm().filtersRun = 0;
    decoder_.blocksSeen = 0;
    decoder_.SetOutputSize(static_cast<int64_t>(h.fullUnpSize));
    decoder_.DecodeFile(h.unpVer, solid);
    // A file that continues the solid stream without a table block of its
    // own goes on in the mode of the one before.
    if (decoder_.blocksSeen != 0) lastBlocks_ = decoder_.blocksSeen;
    const bool whole = ~stream_.unpackedCrc == h.fileCrc;
    broken_ = !whole;
    std::string text = "  Data:       ";
    text += lastBlocks_ == 3 ? "LZ and PPMd blocks" : lastBlocks_ == 2 ? "PPMd blocks" : "LZ blocks";
    text += whole ? ", CRC OK\n" : encrypted ? ", CRC FAILED (wrong password?)\n" : ", CRC FAILED\n";
    static const char* const kFilterNames[] = {"a VM program", "x86 E8", "x86 E8/E9", "Itanium", "RGB image",
                                               "audio", "delta", "unescape"};
    std::string filters;
    for (uint32_t k = 0; k < 8; k++) {
      if ((decoder_.Vm().filtersRun & (1u << k)) == 0) continue;
      if (!filters.empty()) filters += ", ";
      filters += kFilterNames[k];
    }
    return text + "  Filters:    " + (filters.empty() ? "none" : filters) + "\n";
  }

 private:
  extract::PackedStream stream_;
  unpack::LzDecoder decoder_;
  uint32_t lastBlocks_ = 1;
  bool broken_ = false;  // the solid stream is not in step: an entry of it was not decoded
};

uint32_t ShownAttributes(const archive::FileHeader& h) {
  return h.hostOs >= archive::HostUnix ? (h.IsDirectory() ? 0x10 : 0x20) : h.attributes;
}

// A JSON string: UTF-8, with quotes, backslashes and control characters
// escaped. The text is ANSI; where it does not convert, each byte above 127
// stands for the character of that value.
std::string Json(const char* ansi) {
  std::string utf8;
  std::vector<util::WChar> wide(util::Length(ansi) + 1);
  if (util::ToWide(ansi, wide.data(), wide.size())) {
    utf8 = pack::EncodeUtf8(std::u16string(reinterpret_cast<const char16_t*>(wide.data())));
  } else {
    for (const char* p = ansi; *p != 0; p++) utf8 += pack::EncodeUtf8(std::u16string(1, static_cast<uint8_t>(*p)));
  }
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonTime(const util::TimeStamp& t) { return t.IsSet() ? Json(FullTime(t).c_str()) : "null"; }

const char* JsonBool(bool value) { return value ? "true" : "false"; }

// "D.R.A": folder, read-only, hidden, system, archive.
void AttributeLetters(const archive::FileHeader& h, char (&letters)[6]) {
  const uint32_t a = ShownAttributes(h);
  const char shown[6] = {(a & 0x10) ? 'D' : '.', (a & 0x01) ? 'R' : '.', (a & 0x02) ? 'H' : '.',
                         (a & 0x04) ? 'S' : '.', (a & 0x20) ? 'A' : '.', 0};
  util::CopyBytes(letters, shown, sizeof letters);
}

// zov l: size, packed size, modification time to the second, attributes, name.
void PrintTableLine(const WalkedEntry& e, const char* shown) {
  const archive::FileHeader& h = e.header;
  char size[24];
  if (h.IsDirectory()) {
    std::snprintf(size, sizeof size, "%12s", "<dir>");
  } else if (h.HasUnknownSize()) {
    std::snprintf(size, sizeof size, "%12s", "?");
  } else {
    std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(h.fullUnpSize));
  }
  char attr[6];
  AttributeLetters(h, attr);
  const util::TimeStamp& t = h.modificationTime;
  std::printf("%s %12llu  %04u-%02u-%02u %02u:%02u:%02u %s %s%s\n", size, static_cast<unsigned long long>(e.packed),
              t.year, t.month, t.day, t.hour, t.minute, t.second, attr, Printable(shown).c_str(),
              (h.flags & archive::FileEncrypted) != 0 ? " *" : "");
}

// zov l -v: one block of lines per entry; `data` is what decoding told.
void PrintVerboseEntry(const WalkedEntry& e, const char* shown, const std::string& data) {
  const archive::FileHeader& h = e.header;
  std::printf("\n%s\n", Printable(shown).c_str());
  std::printf("  Type:       %s\n", h.IsDirectory() ? "folder" : "file");
  if (!h.IsDirectory()) {
    if (h.HasUnknownSize()) {
      std::printf("  Size:       unknown\n");
    } else {
      std::printf("  Size:       %llu\n", static_cast<unsigned long long>(h.fullUnpSize));
    }
    std::printf("  Packed:     %llu%s\n", static_cast<unsigned long long>(e.packed),
                (h.flags & archive::FileContinuedBefore) != 0 ? " (in several volumes)" : "");
    std::printf("  Method:     %s, version %u\n", MethodName(h).c_str(), h.unpVer);
    std::fputs(data.c_str(), stdout);
    std::printf("  Solid:      %s\n",
                (e.firstFlags & archive::FileSolid) != 0 ? "yes, continues the data before it" : "no");
    std::printf("  CRC32:      %08x\n", h.fileCrc);
    const bool encrypted = (h.flags & archive::FileEncrypted) != 0;
    std::printf("  Encrypted:  %s\n", !encrypted         ? "no"
                                       : h.unpVer >= 36  ? "AES-128, version 36 key"
                                                         : "AES-128, version 29 key");
  }
  char attr[6];
  AttributeLetters(h, attr);
  std::printf("  Host OS:    %s\n", HostName(h.hostOs));
  std::printf("  Attributes: %08x %s\n", h.attributes, attr);
  std::printf("  Modified:   %s\n", FullTime(h.modificationTime).c_str());
  std::printf("  Created:    %s\n", FullTime(h.creationTime).c_str());
  std::printf("  Accessed:   %s\n", FullTime(h.accessTime).c_str());
  if (h.archiveTime.IsSet()) std::printf("  Archived:   %s\n", FullTime(h.archiveTime).c_str());
}

// zov l --json: one object per entry.
void PrintJsonEntry(const WalkedEntry& e, const char* shown) {
  const archive::FileHeader& h = e.header;
  const std::string size = h.HasUnknownSize() ? "null" : std::to_string(h.fullUnpSize);
  std::printf("{\"name\": %s, \"type\": \"%s\", \"size\": %s, \"packed\": %llu, \"method\": %s, "
              "\"version\": %u, \"solid\": %s, \"split\": %s, \"crc32\": \"%08x\", \"encrypted\": %s, "
              "\"host\": %s, \"attributes\": %u, \"modified\": %s, \"created\": %s, \"accessed\": %s}",
              Json(shown).c_str(), h.IsDirectory() ? "folder" : "file", size.c_str(),
              static_cast<unsigned long long>(e.packed), Json(MethodName(h).c_str()).c_str(), h.unpVer,
              JsonBool((e.firstFlags & archive::FileSolid) != 0),
              JsonBool((h.flags & archive::FileContinuedBefore) != 0), h.fileCrc,
              JsonBool((h.flags & archive::FileEncrypted) != 0), Json(HostName(h.hostOs)).c_str(), h.attributes,
              JsonTime(h.modificationTime).c_str(), JsonTime(h.creationTime).c_str(),
              JsonTime(h.accessTime).c_str());
}

}  // namespace

void InstallBreakHandler() { std::signal(SIGINT, OnBreak); }

int CommandExtract(int argc, char** argv) {
  ReadArguments r;
  if (!ParseReadArguments("x", argc, argv, r)) return UsageError("x");
  char name[util::FileNameLimit];
  util::MakeFullPath(r.archive, name);  // -o must not change which file is read
  app::InstallSettings& s = app::Settings();
  s.overwriteAll = r.yes ? 1 : 0;
  s.skipAllExisting = r.no ? 1 : 0;
  if (r.folder != nullptr && r.folder[0] != 0) {
    // The destination is made and entered, as the module does with its own.
    // The folder chain is made at each '\'.
    char made[util::FileNameLimit];
    if (util::Length(r.folder) >= sizeof made) return UsageError("x");
    util::CopyString(made, r.folder);
    (void)util::SlashesToBackslashes(made, nullptr, 0);
    (void)util::CreateFolderChain(made, nullptr, false);
    if (!plat::SetCurrentDirectory(made)) {
      app::ReportMessage(nullptr, app::GetText(app::MCannotCreateFolder), r.folder);
      return app::ExitCreate;
    }
  }
  return Run(name, extract::Command::Extract, r.selection);
}

int CommandTest(int argc, char** argv) {
  ReadArguments r;
  if (!ParseReadArguments("t", argc, argv, r)) return UsageError("t");
  char name[util::FileNameLimit];
  util::MakeFullPath(r.archive, name);
  const int status = Run(name, extract::Command::Test, r.selection);
  if (status == 0) std::puts("All OK");
  return status;
}

int CommandList(int argc, char** argv) {
  ReadArguments r;
  if (!ParseReadArguments("l", argc, argv, r)) return UsageError("l");
  if (r.json) static_cast<ConsoleFrontEnd&>(app::CurrentFrontEnd()).LinesToErrorStream();
  app::ResetForOperation();
  archive::ArchiveReader reader;
  char name[util::FileNameLimit];
  util::MakeFullPath(r.archive, name);
  if (!OpenArchive(reader, name)) return app::Errors().exitCode;

  util::GrowArray<char> comment;
  int32_t commentLength = 0;
  const bool hasComment = extract::GetComment(reader, comment, nullptr, &commentLength);
  const bool solid = reader.isSolid;
  const bool volume = reader.isVolume;
  const bool encryptedHeaders = reader.encryptedHeaders;
  const uint16_t mainFlags = reader.main.flags;
  if (r.json) {
    std::printf("{\"entries\": [");
  } else {
    if (hasComment) {
      std::printf("Comment:\n");
      std::fputs(Printable(comment.Data(), static_cast<size_t>(commentLength)).c_str(), stdout);
      std::printf("\n\n");
    }
    std::printf("%s%s%s\n", solid ? "Solid archive" : "Archive", volume ? ", volume" : "",
                encryptedHeaders ? ", encrypted headers" : "");
    if (!r.verbose) std::printf("        Size       Packed  Date       Time     Attr  Name\n");
  }
  unsigned long long files = 0, folders = 0, totalSize = 0, totalPacked = 0;
  const char* separator = "";
  std::unique_ptr<DataInspector> inspector;
  if (r.verbose) inspector = std::make_unique<DataInspector>();
  WalkState walk;
  (void)WalkEntries(reader, walk, [&](const WalkedEntry& e) {
    if (e.service) return;
    const archive::FileHeader& h = e.header;
    char shown[util::FileNameLimit];
    EntryName(h, shown);
    const bool chosen = r.selection.Matches(shown);
    // -v decodes every entry (the solid stream needs the ones not shown);
    // the position is kept for the walk.
    std::string data;
    if (inspector && (chosen || reader.isSolid)) data = inspector->Inspect(reader, h, e.firstFlags);
    if (!chosen) return;
    const bool folder = h.IsDirectory();
    const unsigned long long size = h.fullUnpSize;
    if (r.json) {
      std::printf("%s\n  ", separator);
      PrintJsonEntry(e, shown);
      separator = ",";
    } else if (r.verbose) {
      PrintVerboseEntry(e, shown, data);
    } else {
      PrintTableLine(e, shown);
    }
    if (folder) {
      folders++;
    } else {
      files++;
      totalSize += size;
      totalPacked += e.packed;
    }
  });
  if (r.json) {
    std::printf("\n],\n \"archive\": {\"name\": %s, \"solid\": %s, \"volume\": %s, \"encryptedHeaders\": %s, "
                "\"locked\": %s, \"volumes\": %d, \"comment\": %s, \"files\": %llu, \"folders\": %llu, \"size\": %llu, "
                "\"packed\": %llu}}\n",
                Json(r.archive).c_str(), JsonBool(solid), JsonBool(volume), JsonBool(encryptedHeaders),
                JsonBool((mainFlags & archive::MainLocked) != 0), walk.volumes,
                hasComment ? Json(std::string(comment.Data(), static_cast<size_t>(commentLength)).c_str()).c_str()
                           : "null",
                files, folders, totalSize, totalPacked);
  } else {
    std::printf("%s%llu files, %llu folders, %llu bytes, %llu packed\n", r.verbose ? "\n" : "", files, folders,
                totalSize, totalPacked);
  }
  return app::Errors().exitCode;
}

}  // namespace cli
