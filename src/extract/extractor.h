// The extractor: the one command of the module. It walks an archive's blocks,
// decides for each entry whether and where to write it (under the current
// folder, with the entry's folder structure, names made safe), creates
// folders and output files with the overwrite rules, feeds the packed data
// through the packed data stream into the decoder or the store copy, judges
// the result by its CRC, and restores times and attributes. Its results are
// the files on disk, the exit status and the lines of the message log.
#pragma once

#include <cstdint>

#include "app/file_handle.h"
#include "archive/archive_reader.h"
#include "extract/packed_stream.h"
#include "unpack/lz_decoder.h"
#include "util/containers.h"
#include "util/types.h"

namespace extract {

enum class Command : char {
  Extract = 'X',  // extract with folders (the module's only command)
  Test = 'T',     // decode and check every entry, write nothing (the tool's "zov t")
};

// What a selection makes of a file entry (ExtractOptions::choose).
enum class EntryChoice : char {
  Take,    // extract or test it
  Decode,  // decode it without output: a chosen entry later in its solid group needs it
  Pass,    // step over its data
  Stop,    // nothing after it is chosen: the archive ends here
};

struct ExtractOptions {
  Command command = Command::Extract;
  util::NameList masks;         // entries to select; the module uses "*"
  // The tool's selection, asked for each file header (name in ANSI) in place
  // of the masks. Without it an entry the masks leave out is decoded without
  // output in a solid archive and stepped over in any other.
  EntryChoice (*choose)(void* context, const archive::FileHeader& h) = nullptr;
  void* chooseContext = nullptr;
  util::NameList archiveNames;  // archives to process, in order
  // The password (empty: none) and the header password prompt.
  archive::ReaderOptions reader;
  bool restoreSecurity = true;
  bool restoreModification = true;
  bool restoreCreation = true;
  bool restoreAccess = true;
  // Show "The archive is either in unknown format or damaged" (and keep
  // status 1) for a file that is not an archive. The module leaves it off:
  // its comment read has shown the message already.
  bool reportUnknownFormat = false;
};

// "Extracting %s" or "Skipping %s" and one pumped message; false when the
// user has cancelled.
[[nodiscard]] bool FileProgressLine(const char* name, bool skipping);

class Extractor : public PackedStream {
 public:
  explicit Extractor(ExtractOptions& options);
  // Wipes the password copy.
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // One archive, start to end.
  void ExtractArchive(const char* name, const util::WChar* wideName);
  // Handles the block just read (header size `size`, 0 when none could be
  // read). True: go on with the next block; false: the archive ends.
  [[nodiscard]] bool ExtractEntry(archive::ArchiveReader& archive, int32_t size);

  int32_t extractedCount = 0;  // folders and files created (or passed to creation)
  bool lastExtracted = false;  // the entry just handled exists on disk
  bool stopAtNextFile = false;  // an authenticity or signature block was seen
  bool ntfsSkipNoted = false;   // this archive's skipped security and streams were reported
  char outName[util::FileNameLimit] = {};
  util::WChar outWideName[util::FileNameLimit] = {};

 private:
  // A file entry: names, selection, the output, the data, the CRC, times and
  // attributes. False when the archive ends (or the user stopped).
  [[nodiscard]] bool ExtractFile(archive::ArchiveReader& archive);
  // Creates outName for the entry with the overwrite rules; when the system
  // refuses the name, once more with its invalid characters replaced. False
  // when there is no output (reported, unless the user chose to skip).
  [[nodiscard]] bool CreateFileOutput(const archive::FileHeader& h, app::FileHandle& output);
  // Runs the entry's packed data through the store copy or the decoder into
  // `output` (testOnly: into the CRC only; skipSolid: decoded only to keep a
  // solid stream in step), with the output sized in advance where that is
  // plausible; ends at the next block.
  void DecodeFileData(archive::ArchiveReader& archive, app::FileHandle& output, bool testOnly, bool skipSolid);
  // Sets the entry's times on the good output, closes it, sets its attributes.
  void CloseWithTimesAndAttributes(const archive::FileHeader& h, app::FileHandle& output);
  void ExtractFolder(archive::FileHeader& h, bool extract);
  bool Selected(const char* name);

  ExtractOptions& options_;
  unpack::LzDecoder decoder_;
  char password_[archive::kPasswordSize] = {};
};

// Runs the extractor over every archive of the options; a run that extracted
// nothing ends with at least status 1.
void RunExtraction(ExtractOptions& options);

// The module's run: every entry of `archiveName` ("*") into the current
// folder. The outcome is in the error reporter's exit code, the install
// settings' errorMessageCount and cancelState.
void Extract(const char* archiveName);

}  // namespace extract
