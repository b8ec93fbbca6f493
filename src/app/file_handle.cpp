#include "app/file_handle.h"

#include <cassert>

#include "app/error_reporter.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace app {

namespace {

// The open-file registry: what a fatal exit must reach.
FileHandle* g_openFiles[kOpenFileSlots];
// Non-zero while CloseAll runs: Close then keeps an entry whose handle could
// not be closed, so that CloseAll can report it.
int g_closeAllRunning = 0;

FileIoHooks g_hooks;

bool RawRead(plat::FileId f, void* buffer, uint32_t count, uint32_t* done) {
  return g_hooks.readFile != nullptr ? g_hooks.readFile(f, buffer, count, done)
                                     : plat::ReadFile(f, buffer, count, done);
}

bool RawWrite(plat::FileId f, const void* buffer, uint32_t count, uint32_t* done) {
  return g_hooks.writeFile != nullptr ? g_hooks.writeFile(f, buffer, count, done)
                                      : plat::WriteFile(f, buffer, count, done);
}

plat::FileType RawFileType(plat::FileId f) {
  return g_hooks.getFileType != nullptr ? g_hooks.getFileType(f) : plat::GetFileType(f);
}

// A name for messages about a file that could not be opened: the narrow name,
// or the conversion of the wide one when only that was given.
const char* MessageName(const char* name, const util::WChar* wide, char (&buffer)[util::FileNameLimit]) {
  if (name != nullptr && name[0] != '\0') return name;
  buffer[0] = '\0';
  if (wide != nullptr) (void)util::ToNarrow(wide, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

FileHandle::FileHandle() = default;

FileHandle::~FileHandle() {
  if (IsOpen()) {
    if (createdHere_) {
      (void)Delete();
    } else {
      (void)Close();
    }
  }
  // An entry kept by CloseAll after a failed close must not outlive the object.
  Unregister();
}

void FileHandle::StoreNames(const char* name, const util::WChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) {
    util::CopyBoundedWide(wideName_, wideName, util::FileNameLimit);
    wideName_[util::FileNameLimit - 1] = 0;
  } else {
    wideName_[0] = 0;
  }
  if (name != nullptr && name[0] != '\0') {
    util::CopyBounded(name_, name, util::FileNameLimit);
    name_[util::FileNameLimit - 1] = '\0';
  } else if (wideName_[0] != 0) {
    (void)util::ToNarrow(wideName_, name_, sizeof name_);  // empty on failure
  } else {
    name_[0] = '\0';
  }
}

void FileHandle::Register() {
  assert(registrySlot_ < 0);
  for (int i = 0; i < kOpenFileSlots; ++i) {
    if (g_openFiles[i] == nullptr) {
      g_openFiles[i] = this;
      registrySlot_ = i;
      return;
    }
  }
  // All slots taken: the file works, but a fatal exit will not see it.
}

void FileHandle::Unregister() {
  if (registrySlot_ >= 0) {
    assert(g_openFiles[registrySlot_] == this);
    g_openFiles[registrySlot_] = nullptr;
    registrySlot_ = -1;
  }
}

bool FileHandle::Open(const char* name, const util::WChar* wideName, bool update, bool shareWrite) {
  // Reopening without a Close would leak the old handle and register the
  // object twice; the old file is closed first.
  if (IsOpen()) (void)Close();
  const plat::FileId f = plat::OpenExisting(name != nullptr ? name : "", util::WideForPlatform(wideName), update,
                                            shareWrite || this->shareWrite);
  if (f == plat::kInvalidFile) return false;
  handle_ = f;
  createdHere_ = false;
  StoreNames(name, wideName);
  Register();
  return true;
}

bool FileHandle::OpenOrReport(const char* name, const util::WChar* wideName) {
  if (Open(name, wideName, false, false)) return true;
  char buffer[util::FileNameLimit];
  OpenError(MessageName(name, wideName, buffer));
  return false;
}

bool FileHandle::Create(const char* name, const util::WChar* wideName) {
  if (IsOpen()) (void)Close();
  const plat::FileId f = plat::CreateAlways(name != nullptr ? name : "", util::WideForPlatform(wideName));
  if (f == plat::kInvalidFile) return false;
  handle_ = f;
  createdHere_ = true;
  StoreNames(name, wideName);
  Register();
  return true;
}

bool FileHandle::CreateOrReport(const char* name, const util::WChar* wideName) {
  if (Create(name, wideName)) return true;
  SetErrorCode(ExitCreate);
  char buffer[util::FileNameLimit];
  CreateError(MessageName(name, wideName, buffer));
  return false;
}

bool FileHandle::Close() {
  if (!IsOpen()) {
    ++closeCount_;
    return true;
  }
  const bool closed = plat::CloseHandle(handle_);
  if (closed || g_closeAllRunning == 0) Unregister();
  handle_ = plat::kInvalidFile;
  if (!closed && reportErrors) CloseErrorExit(name_);
  ++closeCount_;
  return closed;
}

bool FileHandle::Delete() {
  if (IsOpen()) (void)Close();
  if (!deleteOnAbort || name_[0] == '\0') return false;
  return util::RemoveFile(name_, wideName_[0] != 0 ? wideName_ : nullptr);
}

int32_t FileHandle::Read(void* buffer, uint32_t count) {
  // The result must be able to hold the count.
  assert(count <= 0x7FFFFFFFu);
  uint32_t done = 0;
  bool ok = RawRead(handle_, buffer, count, &done);
  // Consoles and pipes may refuse large requests (not enough system memory for
  // the transfer); one smaller attempt is made.
  if (!ok && count > kDeviceReadRetrySize && IsDevice()) {
    done = 0;
    ok = RawRead(handle_, buffer, kDeviceReadRetrySize, &done);
  }
  if (!ok) {
    if (reportErrors) ReadErrorExit(name_);
    return -1;
  }
  return static_cast<int32_t>(done);
}

uint8_t FileHandle::ReadByte() {
  uint8_t byte = 0;
  return Read(&byte, 1) == 1 ? byte : 0;
}

void FileHandle::Write(const void* buffer, uint32_t count) {
  if (count == 0) return;
  for (;;) {
    uint32_t done = 0;
    if (RawWrite(handle_, buffer, count, &done)) return;
    if (!reportErrors) return;
    if (!AskRetryWrite(name_)) WriteErrorExit(name_);
    // Retry writes the whole block again, so a partial write is stepped back
    // over first.
    if (done > 0 && done < count) (void)Seek(-static_cast<int64_t>(done), plat::SeekOrigin::Current);
  }
}

bool FileHandle::Seek(int64_t offset, plat::SeekOrigin origin) {
  if (!IsOpen()) return true;
  if (offset < 0 && origin != plat::SeekOrigin::Begin) {
    const int64_t base = origin == plat::SeekOrigin::Current ? Tell() : FileLength();
    offset += base;
    origin = plat::SeekOrigin::Begin;
  }
  int64_t position = 0;
  if (plat::SetFilePointer(handle_, offset, origin, &position)) return true;
  if (reportErrors) SeekErrorExit(name_);
  return false;
}

int64_t FileHandle::Tell() {
  int64_t position = 0;
  if (plat::SetFilePointer(handle_, 0, plat::SeekOrigin::Current, &position)) return position;
  if (reportErrors) SeekErrorExit(name_);
  return -1;
}

int64_t FileHandle::FileLength() {
  PositionSaver saver(*this);
  (void)Seek(0, plat::SeekOrigin::End);
  return Tell();
}

void FileHandle::TruncateAt(int64_t size) {
  // The seek there is not reported: a size the file cannot take leaves it as is.
  int64_t position = 0;
  if (plat::SetFilePointer(handle_, size, plat::SeekOrigin::Begin, &position)) {
    (void)plat::SetEndOfFile(handle_);
    (void)Seek(0, plat::SeekOrigin::Begin);
  }
}

bool FileHandle::SetEnd() { return plat::SetEndOfFile(handle_); }

void FileHandle::SetTime(const util::TimeStamp* modification, const util::TimeStamp* creation,
                         const util::TimeStamp* access) {
  // A stamp that is not set (or cannot be converted, giving 0) leaves that
  // time unchanged.
  const uint64_t write = modification != nullptr ? modification->ToFileTime() : 0;
  const uint64_t create = creation != nullptr ? creation->ToFileTime() : 0;
  const uint64_t read = access != nullptr ? access->ToFileTime() : 0;
  (void)plat::SetFileTime(handle_, create != 0 ? &create : nullptr, read != 0 ? &read : nullptr,
                          write != 0 ? &write : nullptr);
}

bool FileHandle::SetAttributesByName(uint32_t attributes) {
  return util::WriteAttributes(name_, wideName_[0] != 0 ? wideName_ : nullptr, attributes);
}

bool FileHandle::IsDevice() {
  const plat::FileType type = RawFileType(handle_);
  return type == plat::FileType::Char || type == plat::FileType::Pipe;
}

bool FileHandle::CloseAll() {
  ++g_closeAllRunning;
  bool all = true;
  for (int i = 0; i < kOpenFileSlots; ++i) {
    FileHandle* f = g_openFiles[i];
    if (f == nullptr) continue;
    // No report may end the process again while it is ending.
    f->reportErrors = false;
    const bool done = f->createdHere_ ? f->Delete() : f->Close();
    if (done) {
      f->Unregister();
    } else {
      all = false;
    }
  }
  --g_closeAllRunning;
  return all;
}

PositionSaver::PositionSaver(FileHandle& file)
    : file_(file), position_(file.Tell()), closeCount_(file.CloseCount()) {}

PositionSaver::~PositionSaver() {
  if (file_.CloseCount() == closeCount_) (void)file_.Seek(position_, plat::SeekOrigin::Begin);
}

void SetFileIoHooksForTest(const FileIoHooks& hooks) { g_hooks = hooks; }

int RegisteredFileCountForTest() {
  int n = 0;
  for (FileHandle* f : g_openFiles) n += f != nullptr ? 1 : 0;
  return n;
}

}  // namespace app
