// Encrypted archives through the extraction run: data and headers, both key
// derivations (versions 29 and 36) with short and long passwords, the
// password from the command line or asked once, wrong and cancelled
// passwords.
#include <cstring>

#include "app/password.h"
#include "codec/aes.h"
#include "extract_test_support.h"

namespace extract_test {
namespace {

using testing_support::FakeFrontEnd;

class ExtractCryptTest : public ExtractFixture {
 protected:
  void SetUp() override {
    ExtractFixture::SetUp();
    codec::ResetKeyCache();
  }
  void TearDown() override {
    codec::ResetKeyCache();
    ExtractFixture::TearDown();
  }
  static void GivePassword(const char* password) {
    std::strcpy(app::Settings().commandLinePassword, password);
  }
  // Two stored files and a solid group of two compressed ones.
  Bytes Sample(const std::string& password, bool headers, uint8_t unpVer = 29) {
    pack::WriterEncryption e;
    e.password = password;
    e.headers = headers;
    e.headerVersion = unpVer;
    ArchiveBuilder b(archive::MainSolid, &e);
    b.Comment("the comment");
    b.Folder("docs");
    pack::Entry stored;
    stored.name = "docs\\a.txt";
    stored.unpVer = unpVer;
    b.Stored(stored, BytesOf("seventeen bytes!!"));  // one byte past a cipher block
    stored.name = "empty.txt";
    b.Stored(stored, {});
    b.Compressed({"c1.bin", "c2.bin"}, {Payload(40000, 4), Payload(5000, 5)}, true, unpVer);
    return b.Finish();
  }
  static std::map<std::string, std::string> SampleTree() {
    const Bytes c1 = Payload(40000, 4);
    const Bytes c2 = Payload(5000, 5);
    return {{"docs", "<dir>"},
            {"docs/a.txt", "seventeen bytes!!"},
            {"empty.txt", ""},
            {"c1.bin", std::string(c1.begin(), c1.end())},
            {"c2.bin", std::string(c2.begin(), c2.end())}};
  }
};

TEST_F(ExtractCryptTest, RoundTripsWithBothDerivationsAndPasswordLengths) {
  // 40 characters make 88 raw bytes with the salt: the version 29
  // derivation rewrites them between passes, the version 36 one does not.
  const std::string longPassword = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  for (const std::string& password : {std::string("pw"), longPassword}) {
    for (uint8_t version : {uint8_t{29}, uint8_t{36}}) {
      for (bool headers : {false, true}) {
        SCOPED_TRACE(password + " v" + std::to_string(version) + (headers ? " headers" : " data"));
        ClearDest();
        fe.lines.clear();
        app::ResetErrorReporterForTest();
        GivePassword(password.c_str());
        EXPECT_EQ(Run(Sample(password, headers, version)), 0);
        EXPECT_EQ(Tree(dest), SampleTree());
        EXPECT_TRUE(Errors().empty());
        EXPECT_TRUE(fe.passwordQuestions.empty());  // -p: nothing asked
      }
    }
  }
}

TEST_F(ExtractCryptTest, EachFileHasItsOwnSaltSoEqualFilesDoNotShow) {
  // The key and the CBC vector come from the salt: with one salt for all
  // files, two files with the same bytes would be the same bytes in the
  // archive too.
  pack::WriterEncryption e;
  e.password = "pw";
  ArchiveBuilder b(0, &e);
  const Bytes same = Payload(64, 7);
  pack::Entry entry;
  entry.name = "a.bin";
  b.Stored(entry, same);
  entry.name = "b.bin";
  b.Stored(entry, same);
  const Bytes archive = b.Finish();
  const std::string text(archive.begin(), archive.end());
  constexpr size_t kRun = 48;  // longer than any stretch two headers share
  for (size_t i = 0; i + kRun <= text.size(); ++i) {
    EXPECT_EQ(text.find(text.substr(i, kRun), i + 1), std::string::npos) << "run at " << i << " occurs twice";
  }
  GivePassword("pw");
  EXPECT_EQ(Run(archive), 0);
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"a.bin", std::string(same.begin(), same.end())},
                                                            {"b.bin", std::string(same.begin(), same.end())}}));
}

TEST_F(ExtractCryptTest, TypedPasswordIsAskedOnceAndKeptForTheRun) {
  const struct {
    bool headers;
    app::PasswordKind kind;
  } cases[] = {{false, app::PasswordKind::File}, {true, app::PasswordKind::Archive}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    ClearDest();
    fe.passwordQuestions.clear();
    app::ResetInstallSettingsForTest();
    fe.passwordAnswers = {"typed"};
    const Bytes archive = Sample("typed", c.headers);
    EXPECT_EQ(Run(archive), 0);
    EXPECT_EQ(Tree(dest), SampleTree());
    ASSERT_EQ(fe.passwordQuestions.size(), 1u);
    EXPECT_EQ(fe.passwordQuestions[0].kind, c.kind);
    EXPECT_EQ(fe.passwordQuestions[0].name, c.headers ? (dir / "a.zov").string() : "docs\\a.txt");
    EXPECT_STREQ(app::Settings().commandLinePassword, "typed");
    EXPECT_STREQ(app::Settings().enteredPassword, "typed");
    app::WipePasswords();
    EXPECT_EQ(app::Settings().commandLinePassword[0], 0);
    EXPECT_EQ(app::Settings().enteredPassword[0], 0);
  }
}

TEST_F(ExtractCryptTest, WrongDataPasswordFailsEveryFileAndLeavesNothing) {
  GivePassword("wrong");
  EXPECT_EQ(Run(Sample("right", false)), 3);
  const std::vector<std::string> expected = {
      "CRC failed in the encrypted file docs\\a.txt (wrong password ?)",
      "CRC failed in the encrypted file c1.bin (wrong password ?)",
      "CRC failed in the encrypted file c2.bin (wrong password ?)",
  };
  EXPECT_EQ(Errors(), expected);  // the empty file has nothing to fail
  std::map<std::string, std::string> left = {{"docs", "<dir>"}, {"empty.txt", ""}};
  EXPECT_EQ(Tree(dest), left);
}

TEST_F(ExtractCryptTest, WrongHeaderPasswordNamesTheArchiveWithStatus3) {
  GivePassword("wrong");
  EXPECT_EQ(Run(Sample("right", true)), 3);
  EXPECT_EQ(Errors(), std::vector<std::string>{"CRC failed in the encrypted file " + (dir / "a.zov").string() +
                                               " (wrong password ?)"});
  EXPECT_TRUE(Tree(dest).empty());
}

TEST_F(ExtractCryptTest, CancelledFilePasswordStopsTheRunAsAUserBreak) {
  // No answer queued: the question is cancelled.
  EXPECT_EQ(Run(Sample("pw", false)), 0);  // the process end turns it into 255
  EXPECT_EQ(app::Settings().cancelState, 1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Wrong password for docs\\a.txt"});
  std::map<std::string, std::string> left = {{"docs", "<dir>"}};
  EXPECT_EQ(Tree(dest), left);
}

}  // namespace
}  // namespace extract_test
