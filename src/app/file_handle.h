// FileHandle: the one file object of the program. It wraps the platform file
// with the program's rules: wide names on NT-family systems, a registry of open
// files so that a fatal exit can close (and, when being written, delete) them
// all, removal of a created file that is abandoned while open, a Retry/Cancel
// question on write errors, and process-ending reports of read, seek and close
// failures through the error reporter.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "util/timestamp.h"
#include "util/types.h"

namespace app {

// Size of the open-file registry; further simultaneously open files work but
// a fatal exit does not reach them.
constexpr int kOpenFileSlots = 256;

// A raw read that fails on a character device or pipe is repeated once with
// this many bytes when more were asked for.
constexpr uint32_t kDeviceReadRetrySize = 20000;

class FileHandle {
 public:
  FileHandle();
  // When still open: a file created here is deleted, an opened one closed.
  ~FileHandle();
  // The registry holds the object's address: neither copied nor moved.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing file: read access, plus write when update; others may
  // read, and write when shareWrite or the object's shareWrite is set. The wide
  // name is used when NtMajorVersion() != 0 and it is non-empty. Nothing is reported.
  [[nodiscard]] bool Open(const char* name, const util::WChar* wideName = nullptr,
                          bool update = false, bool shareWrite = false);
  // Open for reading; on failure "Cannot open %s" (109), status unchanged.
  [[nodiscard]] bool OpenOrReport(const char* name, const util::WChar* wideName = nullptr);
  // Creates or truncates: read and write access, others may read. Nothing is
  // reported.
  [[nodiscard]] bool Create(const char* name, const util::WChar* wideName = nullptr);
  // Create; on failure status 9 and "Cannot create %s" (110).
  [[nodiscard]] bool CreateOrReport(const char* name, const util::WChar* wideName = nullptr);

  // Closes the file (a closed object just counts the call). A failed close
  // with reportErrors set ends the process ("File close error", status 2).
  bool Close();
  // Closes the file when open, then removes it by name when deleteOnAbort is
  // set. True when the file was removed.
  bool Delete();

  // Bytes read (fewer than asked at the end, 0 at the end of the file). A
  // failure ends the process with status 2 when reportErrors is set, else
  // gives -1.
  [[nodiscard]] int32_t Read(void* buffer, uint32_t count);
  // One byte; 0 when nothing could be read.
  uint8_t ReadByte();
  // Writes all of it. On a failure with reportErrors set the user is asked:
  // Retry writes again (after stepping back over a partial write), Cancel ends
  // the process with status 5. Without reportErrors a failure is ignored.
  void Write(const void* buffer, uint32_t count);

  // A negative offset from the current position or the end is made absolute
  // first. With no open file nothing happens and the result is true. A failure
  // ends the process with status 2 when reportErrors is set, else gives false.
  bool Seek(int64_t offset, plat::SeekOrigin origin);
  // The position; a failure ends the process with status 2 when reportErrors
  // is set, else gives -1.
  int64_t Tell();
  // Seeks to the end and back.
  int64_t FileLength();
  // Gives the file the size (when the seek there works) and goes back to 0.
  void TruncateAt(int64_t size);
  // Sets the end of the file at the current position.
  bool SetEnd();
  // Sets the given times (null or unset stamps are left unchanged).
  void SetTime(const util::TimeStamp* modification, const util::TimeStamp* creation,
               const util::TimeStamp* access);
  // Writes the attributes by the object's names.
  [[nodiscard]] bool SetAttributesByName(uint32_t attributes);
  // The open file is a character device or a pipe.
  bool IsDevice();

  bool IsOpen() const { return handle_ != plat::kInvalidFile; }
  plat::FileId Handle() const { return handle_; }
  const char* Name() const { return name_; }
  const util::WChar* WideName() const { return wideName_; }
  bool CreatedHere() const { return createdHere_; }
  int32_t CloseCount() const { return closeCount_; }

  // Closes every registered file, deleting those created here, with all error
  // reports off. Called by FatalExit. False when some file could not be closed
  // or deleted.
  static bool CloseAll();

  // Options a caller may change at any time.
  bool deleteOnAbort = true;  // an abandoned created file is removed
  bool reportErrors = true;   // failures go through the error reporter
  bool shareWrite = false;    // let others write while the file is open

 private:
  void StoreNames(const char* name, const util::WChar* wideName);
  void Register();
  void Unregister();

  plat::FileId handle_ = plat::kInvalidFile;
  char name_[util::FileNameLimit] = {};
  util::WChar wideName_[util::FileNameLimit] = {};
  bool createdHere_ = false;
  int32_t closeCount_ = 0;
  int registrySlot_ = -1;  // index in the open-file registry, -1 when not in it
};

// Restores the position of a file at the end of a scope, unless the file was
// closed in between (then the position means nothing any more).
class PositionSaver {
 public:
  explicit PositionSaver(FileHandle& file);
  ~PositionSaver();
  PositionSaver(const PositionSaver&) = delete;
  PositionSaver& operator=(const PositionSaver&) = delete;

 private:
  FileHandle& file_;
  int64_t position_;
  int32_t closeCount_;
};

// Test seam: the raw platform calls of the file layer. Tests replace them to
// provoke failures no real file gives (a device read refused for its size, a
// partial write); null members fall back to the platform.
struct FileIoHooks {
  bool (*readFile)(plat::FileId, void*, uint32_t, uint32_t*) = nullptr;
  bool (*writeFile)(plat::FileId, const void*, uint32_t, uint32_t*) = nullptr;
  plat::FileType (*getFileType)(plat::FileId) = nullptr;
};
void SetFileIoHooksForTest(const FileIoHooks& hooks);

// Test support: the number of registered files.
int RegisteredFileCountForTest();

}  // namespace app
