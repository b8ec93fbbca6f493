// A scratch destination for the script tests: ROOT/dest with a few files,
// made the current folder for the object's lifetime (as the destination is
// while the Install phases run); the previous current folder comes back and
// ROOT goes at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "util/files.h"

namespace testsupport {

// A scratch folder name of this process's own: the native and sanitizer
// test binaries run side by side under ctest -j, and each removes its
// folders when done.
inline std::filesystem::path ScratchPath(const std::string& name) {
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return std::filesystem::temp_directory_path() /
         (name + "_" + std::to_string(pid) + "_" + std::to_string(plat::GetTickCount()));
}

class ScratchDestination {
 public:
  // `files` are relative to dest ('/' separates folders); their folders are
  // made.
  ScratchDestination(const std::string& name, std::initializer_list<const char*> files)
      : root(ScratchPath(name)),
        dest(root / "dest") {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(dest);
    for (const char* file : files) {
      const std::filesystem::path path = dest / file;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
    saved_[0] = '\0';
    entered_ = plat::GetCurrentDirectory(saved_, sizeof saved_) > 0 && plat::SetCurrentDirectory(dest.string().c_str());
  }
  ~ScratchDestination() {
    if (saved_[0] != '\0') (void)plat::SetCurrentDirectory(saved_);
    std::filesystem::remove_all(root);
  }
  ScratchDestination(const ScratchDestination&) = delete;
  ScratchDestination& operator=(const ScratchDestination&) = delete;

  // Whether dest became the current folder.
  bool entered() const { return entered_; }
  // The full path the module makes of a name in the destination.
  static std::string Full(const char* name) {
    char full[util::FileNameLimit];
    util::MakeFullPath(name, full);
    return full;
  }

  const std::filesystem::path root;
  const std::filesystem::path dest;

 private:
  char saved_[1024];
  bool entered_ = false;
};

}  // namespace testsupport
