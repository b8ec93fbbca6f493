// Shared pieces of the extraction tests: archives built with the archive
// writer (stored entries, and compressed ones through the test-only LZ
// encoder), a scratch layout with the archive beside an empty destination
// that is the current folder during a run, and a snapshot of a folder tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "app_test_support.h"
#include "extract/extractor.h"
#include "fake_frontend.h"
#include "pack/archive_writer.h"
#include "unpack_test_support.h"
#include "util/platform_info.h"

namespace extract_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A UTF-8 literal as a std::string (u8"" literals are char8_t in C++20).
inline std::string U8(const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); }

// Deterministic, somewhat compressible content.
inline Bytes Payload(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>((i % 64) < 40 ? 'a' + (x >> 27) % 8 : x >> 24);
  }
  return b;
}

inline Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every file and folder under root: relative generic path -> content
// ("<dir>" for folders).
inline std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> t;
  std::error_code ec;
  if (!fs::exists(root, ec)) return t;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::u8string u = fs::relative(it->path(), root).generic_u8string();
    const std::string rel(u.begin(), u.end());
    if (it->is_directory()) {
      t[rel] = "<dir>";
    } else {
      const Bytes b = ReadAll(it->path());
      t[rel] = std::string(b.begin(), b.end());
    }
  }
  return t;
}

// An archive in memory: Begin, entries, End.
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(uint16_t mainFlags = 0, const pack::WriterEncryption* encryption = nullptr) {
    if (encryption != nullptr) {
      EXPECT_TRUE(writer_.SetEncryption(*encryption));
    }
    EXPECT_TRUE(writer_.Begin(mainFlags));
  }

  pack::Entry& NewEntry(const std::string& name) {
    entry_ = pack::Entry();
    entry_.name = name;
    return entry_;
  }
  void Comment(const std::string& text, bool unicode = false) {
    EXPECT_TRUE(writer_.AddComment(text.data(), text.size(), unicode));
  }
  void Stored(const std::string& name, const Bytes& data) {
    pack::Entry e;
    e.name = name;
    Stored(e, data);
  }
  void Stored(const pack::Entry& e, const Bytes& data) { EXPECT_TRUE(writer_.AddStoredFile(e, data.data(), data.size())); }
  void Folder(const std::string& name) {
    pack::Entry e;
    e.name = name;
    EXPECT_TRUE(writer_.AddFolder(e));
  }
  void Folder(const pack::Entry& e) { EXPECT_TRUE(writer_.AddFolder(e)); }
  // A header as given (sizes, CRC and flags untouched) followed by `data`.
  void Raw(const pack::Entry& e, const Bytes& data) {
    EXPECT_TRUE(writer_.AddFileHeader(e));
    EXPECT_TRUE(writer_.WriteData(data.data(), data.size()));
  }
  // A service header named by e.name with its service data, then `data`.
  void Service(const pack::Entry& e, const Bytes& serviceData, const Bytes& data) {
    EXPECT_TRUE(writer_.AddServiceHeader(e, serviceData));
    EXPECT_TRUE(writer_.WriteData(data.data(), data.size()));
  }
  // Compressed entries (method '3', format 29) from the test encoder; with
  // `solid` they form one solid group (FileSolid from the second on).
  void Compressed(const std::vector<std::string>& names, const std::vector<Bytes>& files, bool solid,
                  uint8_t unpVer = 29) {
    unpack_test::EncodeOptions o;
    o.solid = solid;
    const std::vector<Bytes> packed = unpack_test::EncodeFiles(files, o);
    for (size_t i = 0; i < files.size(); i++) {
      pack::Entry e;
      e.name = names[i];
      e.method = 0x33;
      e.unpVer = unpVer;
      e.packSize = packed[i].size();
      e.unpSize = files[i].size();
      e.fileCrc = pack::DataCrc(files[i].data(), files[i].size());
      if (solid && i > 0) e.extraFlags |= archive::FileSolid;
      Raw(e, packed[i]);
    }
  }
  Bytes Finish() {
    EXPECT_TRUE(writer_.End());
    return sink_.bytes;
  }
  // The bytes so far, without an end block.
  const Bytes& Current() const { return sink_.bytes; }

 private:
  pack::MemorySink sink_;
  pack::ArchiveWriter writer_{sink_};
  pack::Entry entry_;
};

// The scratch layout: <dir>/a.zov and <dir>/dest, the current folder while a
// test runs; a fake front-end installed.
class ExtractFixture : public testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    util::InitLeadByteTable();
    dest = dir / "dest";
    fs::create_directories(dest);
    saved_ = fs::current_path();
    fs::current_path(dest);
  }
  void TearDown() override {
    fs::current_path(saved_);
    // Read-only files and folders would stop the removal on Windows.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      (void)plat::SetFileAttributes(it->path().string().c_str(), nullptr, 0);
    }
    AppTest::TearDown();
  }

  std::string WriteArchive(const Bytes& bytes, const char* name = "a.zov") {
    const fs::path p = dir / name;
    WriteAll(p, bytes);
    return p.string();
  }
  // Extracts `bytes` (written beside dest) into dest; returns the status.
  int32_t Run(const Bytes& bytes) {
    const std::string name = WriteArchive(bytes);
    extract::Extract(name.c_str());
    return app::Errors().exitCode;
  }
  // The error lines seen.
  std::vector<std::string> Errors() const {
    std::vector<std::string> e;
    for (const auto& l : fe.lines)
      if (l.error) e.push_back(l.text);
    return e;
  }
  // Every file beside dest other than the archives: must stay empty.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> t;
    for (const auto& [k, v] : Tree(dir)) {
      if (k == "dest" || k.rfind("dest/", 0) == 0 || (k.size() > 4 && k.substr(k.size() - 4) == ".zov")) continue;
      t[k] = v;
    }
    return t;
  }
  void ClearDest() {
    fs::current_path(dir);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dest, ec);
    fs::create_directories(dest);
    fs::current_path(dest);
  }

  fs::path dest;
  testing_support::FakeFrontEnd fe;
  testing_support::ScopedFrontEnd scoped{fe};

 private:
  fs::path saved_;
};

}  // namespace extract_test
