// What the tool's commands share about entries: the selection by names and
// masks (with the extractor's own wildcard rules), the list files behind
// @LISTFILE, and the walk over an archive's entries through its volumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "util/containers.h"

namespace cli {

// The whole of a file into `out`; false (reported) when it cannot be read.
bool ReadWholeFile(const char* name, util::GrowArray<uint8_t>& out);

// A path or mask as an archived name: '\' between parts, relative (drive,
// leading separators and '..' runs removed as for extraction), no trailing
// separator, "." for nothing. False when it does not fit.
bool ArchivedName(const char* path, char (&out)[util::FileNameLimit]);

// The entry's name as the tool shows and selects it (ANSI): its Unicode name
// where the code page holds all of it, else the narrow one.
void EntryName(const archive::FileHeader& h, char (&out)[util::FileNameLimit]);

// Names and masks that select entries, and masks that leave them out.
class Selection {
 public:
  // A name or mask, or @LISTFILE: every non-empty line of that file. False
  // (with a message) when the list file cannot be read or a name is too long.
  [[nodiscard]] bool Include(const char* arg) { return Add(arg, includes_); }
  [[nodiscard]] bool Exclude(const char* arg) { return Add(arg, excludes_); }
  // Whether anything narrows the selection.
  bool Narrowed() const { return !includes_.empty() || !excludes_.empty(); }
  // With no names every entry is selected, as by the mask "*" (so never a
  // name part beginning with "__zov_"); a folder's name selects everything
  // below it; an exclusion wins over a selection.
  bool Matches(const char* archivedName) const;
  // Only the exclusions (zov a: the files given are all taken).
  bool Excluded(const char* archivedName) const;

 private:
  bool Add(const char* arg, std::vector<std::string>& to);
  std::vector<std::string> includes_;
  std::vector<std::string> excludes_;
};

// One entry met by WalkEntries.
struct WalkedEntry {
  // The header of the entry's last part (its name converted to ANSI, as the
  // extractor sees it), or the service header for a service block.
  const archive::FileHeader& header;
  bool service;          // a service block (comment, security, stream, ...)
  uint16_t firstFlags;   // the flags of the entry's first part
  uint64_t packed;       // packed bytes over all its parts
  int64_t blockStart;    // where the block of its last part lies in its volume
  int64_t blockEnd;
};

// Opens `name` as an archive (reported when it is none: status 1).
[[nodiscard]] bool OpenArchive(archive::ArchiveReader& reader, const char* name);

// Reads the blocks of an open archive through the following volumes and
// calls visit(const WalkedEntry&) for each file entry, once, at its last
// part, and for each service block. False when a following volume was not
// found (status 1 kept).
struct WalkState {
  uint16_t firstFlags = 0;
  uint64_t splitPacked = 0;
  int volumes = 1;  // volumes read so far
  bool missingVolume = false;
  bool splitSeen = false;  // a part of an entry split over volumes was read
};
template <class Visit>
bool WalkEntries(archive::ArchiveReader& reader, WalkState& state, Visit visit);

// The step of WalkEntries: true with the next entry or service block read,
// false at the end of the set (`missingVolume` when it ended early).
bool WalkNext(archive::ArchiveReader& reader, WalkState& state, bool& service, uint64_t& packed);

template <class Visit>
bool WalkEntries(archive::ArchiveReader& reader, WalkState& state, Visit visit) {
  bool service = false;
  uint64_t packed = 0;
  while (WalkNext(reader, state, service, packed)) {
    const WalkedEntry e{service ? reader.service : reader.file, service, state.firstFlags, packed,
                        reader.curBlockPos, reader.nextBlockPos};
    visit(e);
    reader.SeekToNext();
  }
  return !state.missingVolume;
}

}  // namespace cli
