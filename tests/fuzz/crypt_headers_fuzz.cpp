// Fuzz target: the header reader on an archive with encrypted headers, keyed
// with a fixed password, so that the fuzzer's bytes reach the parser as
// plaintext rather than as noise that fails every checksum.
//
// Input: byte 0 is the main header's encryptVersion (29 or 36 keying by its
// low bit). The rest is a list of records, each a length byte n then n bytes:
// a record with n odd is written as the salt, then its bytes padded to whole
// cipher blocks and encrypted (a header as the reader expects one); n even
// writes its bytes as they are (packed data between headers). The reader then
// walks every block it can read, and reads the service data it finds. Checks:
// the walk ends, and each block ends after it starts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "app/frontend.h"
#include "archive/archive_reader.h"
#include "codec/aes_encrypt.h"
#include "extract/comment.h"
#include "pack/archive_writer.h"

namespace {

using fuzz_support::Check;

constexpr char kPassword[] = "fuzz password";
constexpr uint8_t kSalt[archive::kSaltSize] = {1, 2, 3, 4, 5, 6, 7, 8};

// The reader ends the process (FatalExit calls Finish on its way out) only
// for a read or seek that fails on a file it opened: never for what a
// header says. Finish therefore stops the run as a crash, with the input.
class TrapFrontEnd final : public app::FrontEnd {
 public:
  void LogLine(bool, const char* text) override { std::snprintf(last_, sizeof last_, "%s", text); }
  bool AskRetryWrite(const char*, const char*) override { return false; }
  void PumpOne() override {}
  void Finish() override {
    std::fprintf(stderr, "fatal exit after: %s\n", last_);
    __builtin_trap();
  }

 private:
  char last_[1100] = "";
};

const std::string& TempName() {
  static const std::string name =
      fuzz_support::ScratchFolder() + "/zov_crypt_headers_fuzz_" + std::to_string(getpid()) + ".zov";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t version = (data[0] & 1) != 0 ? 36 : 29;
  std::vector<uint8_t> file = pack::BuildMarker();
  const std::vector<uint8_t> main =
      pack::BuildMainHeader(archive::MainEncryptedHeaders | archive::MainEncryptVersion, version);
  file.insert(file.end(), main.begin(), main.end());
  size_t at = 1;
  while (at < size) {
    const size_t n = data[at++];
    const size_t take = n < size - at ? n : size - at;
    std::vector<uint8_t> record(data + at, data + at + take);
    at += take;
    if ((n & 1) != 0) {
      record.resize((record.size() + 15) & ~size_t{15}, 0);
      codec::AesEncryptor cipher;
      cipher.SetKey(kPassword, kSalt, version >= 36);
      cipher.EncryptBlocks(record.data(), record.size());
      file.insert(file.end(), kSalt, kSalt + archive::kSaltSize);
    }
    file.insert(file.end(), record.begin(), record.end());
  }
  std::FILE* out = std::fopen(TempName().c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);

  static TrapFrontEnd frontEnd;
  app::SetFrontEnd(&frontEnd);
  archive::ReaderOptions options;
  std::snprintf(options.password, sizeof options.password, "%s", kPassword);
  archive::ArchiveReader reader(&options);
  if (reader.OpenArchive(TempName().c_str())) {
    for (int blocks = 0; blocks < 1000 && reader.ReadHeader() != 0; blocks++) {
      Check(reader.nextBlockPos > reader.curBlockPos);
      if (reader.currentType == archive::BlockService) {
        util::GrowArray<uint8_t> buffer;
        (void)extract::ReadServiceData(reader, &buffer, nullptr);
      }
      if (!reader.IsOpen()) break;
      reader.SeekToNext();
    }
  }
  reader.Close();
  return 0;
}
