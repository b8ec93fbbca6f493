// The archive comment (the installer script, stored as a service block named
// "CMT") and the unpacking of any service block's data.
#pragma once

#include <cstdint>

#include "app/file_handle.h"
#include "archive/archive_reader.h"
#include "util/containers.h"

namespace extract {

// Reads the comment of the archive `name` into the install settings
// (archiveComment, archiveCommentLength). Starts with a clean status. An
// archive without a usable comment leaves archiveCommentLength at 0; the
// reader's messages (cannot open, header corrupt, unknown format) are shown.
void ReadComment(const char* name);

// The comment of an open archive into `narrow` (terminated, in the ANSI code
// page) and, when given, `wide` (terminated); its length in bytes into
// `length` when given (a stored narrow comment may hold NUL bytes). True when
// it has at least one byte. The file position is kept.
[[nodiscard]] bool GetComment(archive::ArchiveReader& archive, util::GrowArray<char>& narrow,
                              util::GrowArray<util::WChar>* wide, int32_t* length = nullptr);

// For the "CMT" service header just read: its text, UTF-16 (attribute bit
// 0x1) converted to the ANSI code page, other text as stored. Returns the
// length in bytes (narrow then holds length + 1 bytes, terminated), 0 on
// failure.
int32_t ReadCommentText(archive::ArchiveReader& archive, util::GrowArray<char>& narrow,
                        util::GrowArray<util::WChar>* wide);

// Unpacks the data of the service header just read into `buffer` (which then
// holds exactly the bytes unpacked) or into `file`. False, with status 3 and
// no message, for a header or data CRC failure; false without a status for an
// unknown method or version and for encrypted data without a password.
[[nodiscard]] bool ReadServiceData(archive::ArchiveReader& archive, util::GrowArray<uint8_t>* buffer,
                                   app::FileHandle* file);

}  // namespace extract
