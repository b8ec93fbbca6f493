/*
 * Writes an archive as a series of volume files, each opened with a marker and main header and
 * closed with an end block whose room is kept free from the start. StartHeader places each entry
 * header and may roll over to a new volume. WriteData then copies the packed bytes and calls
 * SplitHere whenever the volume is full. Each split rewrites the finished part's header in place
 * through FinishPart and writes a provisional header for the next part, so a part header must keep
 * its size. A new header or End is refused until dataLeft_ reaches zero.
 */
#include "pack/volume_writer.h"

#include "archive/volume_name.h"
#include "codec/crc32.h"
#include "util/names.h"
#include "util/strings.h"

namespace pack {

namespace {

constexpr uint16_t kVolumeEndFlags = archive::EndVolumeNumber;

// An unknown unpacked size does not count; only a packed size, or a known unpacked size, above 32
// bits does.
bool IsLarge(const Entry& e) { return (e.packSize >> 32) != 0 || (!e.unknownSize && (e.unpSize >> 32) != 0); }

}  // namespace

bool FirstVolumeName(const char* name, bool oldNaming, char* out) {
  if (util::Length(name) >= util::FileNameLimit) return false;
  util::CopyString(out, name);
  if (oldNaming) return true;
  const char* part = util::FindNamePart(out);
  // A digit anywhere in the name part keeps the name unchanged.
  for (const char* p = part; *p != 0; p++)
    if (util::IsDigit(*p)) return true;
  static const char kNumber[] = ".part1";
  const size_t length = util::Length(out);
  if (length + sizeof kNumber - 1 >= util::FileNameLimit) return false;
  char* dot = util::FindExtension(out);
  char* at = dot != nullptr ? dot : out + length;
  const size_t insert = sizeof kNumber - 1;
  // Shifts the tail, terminator included, six places to the right, starting from the end so that
  // no character is overwritten before it moves.
  for (char* q = out + length; q >= at; q--) q[insert] = *q;
  for (size_t i = 0; i < insert; i++) at[i] = kNumber[i];
  return true;
}

bool FileSink::Write(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // file_.Write takes a 32-bit count, so large buffers go out in pieces of at most 2^30 bytes;
    // the result is true in every case.
    const uint32_t n = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    file_.Write(p, n);
    p += n;
    size -= n;
  }
  return true;
}

VolumeWriter::VolumeWriter(const char* firstName, uint64_t volumeSize, bool oldNaming)
    : ArchiveWriter(fileSink_), volumeSize_(volumeSize), oldNaming_(oldNaming) {
  util::CopyBounded(name_, firstName, sizeof name_);
  // Room kept for the end block, measured once.
  endSize_ = BuildEndHeader(archive::EndNextVolume | kVolumeEndFlags).size();
}

bool VolumeWriter::Raw(const void* data, size_t size) {
  if (size == 0) return true;
  if (!sink_.Write(data, size)) return false;
  written_ += size;
  used_ += size;
  return true;
}

bool VolumeWriter::OpenVolume() {
  if (!file_.CreateOrReport(name_)) return false;
  used_ = 0;
  const std::vector<uint8_t> marker = BuildMarker();
  const std::vector<uint8_t> main = BuildMainHeader(mainFlags_);
  if (!Raw(marker.data(), marker.size()) || !Raw(main.data(), main.size())) return false;
  volumeStart_ = used_;
  // Fails unless at least one byte is left after the headers and the reserved end block, which
  // also keeps Room() from wrapping below zero.
  return volumeStart_ + endSize_ < volumeSize_;
}

bool VolumeWriter::CloseVolume(uint16_t endFlags) {
  const std::vector<uint8_t> end = BuildEndHeader(endFlags | kVolumeEndFlags, 0, static_cast<uint16_t>(volumeNumber_));
  if (!Raw(end.data(), end.size())) return false;
  return file_.Close();
}

bool VolumeWriter::Begin(uint16_t mainFlags) {
  mainFlags_ = static_cast<uint16_t>(mainFlags | archive::MainVolume | (oldNaming_ ? 0 : archive::MainNewNaming));
  volumeNumber_ = 0;
  return volumeSize_ >= kMinVolumeSize && OpenVolume();
}

bool VolumeWriter::StartHeader(const Entry& entry, bool service, const std::vector<uint8_t>& serviceData) {
  if (dataLeft_ != 0 || !file_.IsOpen()) return false;  // the entry before is not complete
  entry_ = entry;
  // Every part's header has the same size, whatever the part's own size.
  if (IsLarge(entry)) entry_.forceLarge = true;
  service_ = service;
  serviceData_ = serviceData;
  std::vector<uint8_t> header;
  if (!BuildFileHeader(entry_, service_, serviceData_, header)) return false;
  // One data byte must fit beside the header, so that a part is never only a header; an empty
  // entry needs just the header.
  const uint64_t need = header.size() + (entry_.packSize > 0 ? 1 : 0);
  // A volume that holds only its marker and main header is not closed, because the next volume
  // would have no more room.
  if (need > Room() && used_ > volumeStart_) {
    if (!CloseVolume(archive::EndNextVolume)) return false;
    volumeNumber_++;
    archive::NextVolumeName(name_, oldNaming_);
    if (!OpenVolume()) return false;
  }
  if (need > Room()) return false;  // not even an empty volume holds it
  partHeaderPos_ = used_;
  partHeaderSize_ = header.size();
  partSize_ = 0;
  // The part's CRC stays uncomplemented until BuildPartHeader stores ~partCrc_.
  partCrc_ = 0xFFFFFFFF;
  continued_ = false;
  dataLeft_ = entry_.packSize;
  return Raw(header.data(), header.size());
}

bool VolumeWriter::AddFileHeader(const Entry& entry) { return StartHeader(entry, false, {}); }

bool VolumeWriter::AddServiceHeader(const Entry& entry, const std::vector<uint8_t>& serviceData) {
  return StartHeader(entry, true, serviceData);
}

bool VolumeWriter::BuildPartHeader(bool last, std::vector<uint8_t>& out) const {
  Entry part = entry_;
  part.packSize = partSize_;
  if (continued_) part.extraFlags |= archive::FileContinuedBefore;
  if (!last) {
    part.extraFlags |= archive::FileContinuesAfter;
    part.fileCrc = ~partCrc_;
  }
  // The new header must match the size written earlier; otherwise rewriting it would overwrite
  // data or leave a gap.
  return BuildFileHeader(part, service_, serviceData_, out) && out.size() == partHeaderSize_;
}

bool VolumeWriter::FinishPart(bool last) {
  // A part that is the whole entry already has its final header.
  if (last && !continued_) return true;
  std::vector<uint8_t> header;
  if (!BuildPartHeader(last, header)) return false;
  // Writes through sink_ rather than Raw so that used_ is not counted twice, then seeks back to
  // the volume's end.
  if (!file_.Seek(static_cast<int64_t>(partHeaderPos_), plat::SeekOrigin::Begin)) return false;
  if (!sink_.Write(header.data(), header.size())) return false;
  return file_.Seek(static_cast<int64_t>(used_), plat::SeekOrigin::Begin);
}

bool VolumeWriter::SplitHere() {
  if (!FinishPart(false) || !CloseVolume(archive::EndNextVolume)) return false;
  volumeNumber_++;
  archive::NextVolumeName(name_, oldNaming_);
  if (!OpenVolume()) return false;
  continued_ = true;
  partSize_ = 0;
  partCrc_ = 0xFFFFFFFF;
  partHeaderPos_ = used_;
  std::vector<uint8_t> header;
  // The new header is provisional (packed size 0, continues after); FinishPart rewrites it later.
  if (!BuildPartHeader(false, header) || header.size() + 1 > Room()) return false;
  return Raw(header.data(), header.size());
}

bool VolumeWriter::WriteData(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0 && dataLeft_ > 0) {
    if (Room() == 0 && !SplitHere()) return false;
    uint64_t n = size;
    // n is the smallest of size, Room() and dataLeft_. For example, with 100 bytes of room and 250
    // left, 100 go now and the rest follow a split.
    if (n > Room()) n = Room();
    if (n > dataLeft_) n = dataLeft_;
    if (!Raw(p, static_cast<size_t>(n))) return false;
    partCrc_ = codec::Crc32(partCrc_, p, static_cast<size_t>(n));
    partSize_ += n;
    dataLeft_ -= n;
    p += n;
    size -= static_cast<size_t>(n);
    if (dataLeft_ == 0 && !FinishPart(true)) return false;
  }
  // Bytes beyond the entry's packed size (none from the callers) would not
  // be found by a reader anyway; they go where they stand.
  return Raw(p, size);
}

bool VolumeWriter::End(uint16_t endFlags) {
  if (dataLeft_ != 0 || !file_.IsOpen()) return false;
  // The last volume's end block never announces a next volume.
  return CloseVolume(static_cast<uint16_t>(endFlags & ~archive::EndNextVolume));
}

}  // namespace pack
