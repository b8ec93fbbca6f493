// The volume writer: an archive split into volumes of at most a given size
// as it is written. Each volume is a whole archive of its own (marker, main
// header with MainVolume, blocks, an end block with its volume number and,
// except in the last, EndNextVolume). An entry's data that does not fit is
// cut: each part gets a copy of the entry's header with its own packed size,
// FileContinuedBefore / FileContinuesAfter, and as its CRC the CRC of the
// part's packed bytes, except the last part, which keeps the entry's CRC.
//
// Nothing is held in memory beyond one header: a part's header is written
// first and rewritten in place (same size) once its data is out.
#pragma once

#include <cstdint>
#include <vector>

#include "app/file_handle.h"
#include "pack/archive_writer.h"
#include "util/types.h"

namespace pack {

// The smallest volume size the writer accepts.
constexpr uint64_t kMinVolumeSize = 4096;

// The name of the first volume: as given, except that with the new naming a
// name part without a digit gets ".part1" before its extension
// ('arc.zov' -> 'arc.part1.zov'), so that the following names count on from
// it. False when the result would not fit (FileNameLimit).
[[nodiscard]] bool FirstVolumeName(const char* name, bool oldNaming, char* out);

// The writer's bytes into a file of the file layer (write errors ask
// Retry/Cancel there).
class FileSink final : public ByteSink {
 public:
  explicit FileSink(app::FileHandle& file) : file_(file) {}
  [[nodiscard]] bool Write(const void* data, size_t size) override;

 private:
  app::FileHandle& file_;
};

class VolumeWriter final : public ArchiveWriter {
 public:
  // `firstName`: the first volume's file (FirstVolumeName applied already).
  VolumeWriter(const char* firstName, uint64_t volumeSize, bool oldNaming);

  // Creates the first volume. MainVolume (and MainNewNaming with the new
  // naming) are added to mainFlags.
  [[nodiscard]] bool Begin(uint16_t mainFlags = 0) override;
  // A header goes into the current volume when it fits there with at least
  // one byte of its data, else it starts the next volume.
  [[nodiscard]] bool AddFileHeader(const Entry& entry) override;
  [[nodiscard]] bool AddServiceHeader(const Entry& entry, const std::vector<uint8_t>& serviceData) override;
  // The data of the entry whose header came last, cut at volume ends.
  [[nodiscard]] bool WriteData(const void* data, size_t size) override;
  // The end block of the last volume, which is closed.
  [[nodiscard]] bool End(uint16_t endFlags = 0) override;

  uint32_t VolumeCount() const { return volumeNumber_ + 1; }
  // The name of the volume being written (after End: the last one).
  const char* CurrentName() const { return name_; }

 private:
  [[nodiscard]] bool StartHeader(const Entry& entry, bool service, const std::vector<uint8_t>& serviceData);
  [[nodiscard]] bool BuildPartHeader(bool last, std::vector<uint8_t>& out) const;
  // Rewrites the current part's header with its final size, flags and CRC.
  [[nodiscard]] bool FinishPart(bool last);
  // Ends the volume (EndNextVolume) and goes on in the next one, with the
  // header of the entry's next part.
  [[nodiscard]] bool SplitHere();
  [[nodiscard]] bool OpenVolume();
  [[nodiscard]] bool CloseVolume(uint16_t endFlags);
  [[nodiscard]] bool Raw(const void* data, size_t size);
  uint64_t Room() const { return volumeSize_ - used_ - endSize_; }

  app::FileHandle file_;
  FileSink fileSink_{file_};
  char name_[util::FileNameLimit] = {};
  uint64_t volumeSize_;
  bool oldNaming_;
  uint16_t mainFlags_ = 0;
  uint32_t volumeNumber_ = 0;
  uint64_t used_ = 0;        // bytes in the current volume
  uint64_t volumeStart_ = 0;  // marker and main header
  uint64_t endSize_ = 0;      // the end block every volume keeps room for

  // The entry whose data is being written.
  Entry entry_;
  bool service_ = false;
  std::vector<uint8_t> serviceData_;
  uint64_t dataLeft_ = 0;
  uint64_t partHeaderPos_ = 0;
  size_t partHeaderSize_ = 0;
  uint64_t partSize_ = 0;
  uint32_t partCrc_ = 0xFFFFFFFF;
  bool continued_ = false;
};

}  // namespace pack
