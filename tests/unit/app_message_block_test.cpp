// The translated-text block: the keys, the search for the block in a file
// (overlapping reads, the archive marker that ends the search), the escapes,
// the entry lookup and its cuts, the dialog sizes and the layout direction.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "app/message_block.h"
#include "archive/format.h"
#include "app_test_support.h"

namespace {

std::string Marker() {
  char m[app::kMessageMarkerSize];
  app::MakeMessageMarker(m);
  return std::string(m, sizeof m);
}

std::string Key(const char* text, app::TextKind kind, const char* context) {
  char key[9];
  app::MessageKey(text, kind, context, key);
  return key;
}

// Writes `bytes` to a scratch file and loads the block from it.
void LoadFrom(app::MessageBlock& block, const std::string& bytes, const char* name = "module.exe") {
  const std::string path = (testing_support::ScratchFolder() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  block.Reset();
  block.LoadBlock(path.c_str());
}

std::string BlockOf(const std::string& lines) { return Marker() + "*\r\n" + lines; }

std::string Translate(const app::MessageBlock& block, const char* text, app::TextKind kind,
                      const char* context = nullptr) {
  char out[app::kDialogOutSize];
  std::memset(out, 'x', sizeof out);
  block.Localize(text, out, kind, context);
  return out;
}

// The archive's marker, built at run time: this program must not hold it as
// one run either.
std::string ArchiveStart() {
  uint8_t m[archive::kMarkerSize];
  archive::MakeMarker(m);
  return std::string(reinterpret_cast<const char*>(m), sizeof m);
}

TEST(MessageBlock, MarkerIsBuiltAtRunTime) { EXPECT_EQ(Marker(), "***messages**"); }

// Keys are the CRC-32 of kind letter, context (dialog texts only) and text;
// a wrong order or a missing part gives other digits. Expected values were
// worked out with an independent CRC-32.
TEST(MessageBlock, Keys) {
  struct Row {
    const char* text;
    app::TextKind kind;
    const char* context;
    const char* key;
  } rows[] = {
      {"Close", app::TextKind::MessageText, nullptr, "28968711"},
      {"Close", app::TextKind::MessageText, "STARTDLG", "28968711"},  // no context for messages
      {"", app::TextKind::MessageText, nullptr, "1b0ecf0b"},
      {"Cannot open %s", app::TextKind::MessageText, nullptr, "7c1e30d8"},
      {"", app::TextKind::DialogText, "STARTDLG", "3478d231"},  // the size entry
      {"Install", app::TextKind::DialogText, "STARTDLG", "077e53df"},
      {"&Install", app::TextKind::DialogText, "STARTDLG", "e1cb3f46"},  // '&' counts
      {"LTR", app::TextKind::DialogText, "LTR", "50a17ae8"},
  };
  for (const Row& r : rows) EXPECT_EQ(Key(r.text, r.kind, r.context), r.key) << r.text;
}

// Lookup of a loaded block: matches need key, '=' and '"'; the closing quote
// and what follows are cut; escapes resolve; line ends of any kind separate.
TEST(MessageBlock, Localize) {
  const std::string close = Key("Close", app::TextKind::MessageText, nullptr);
  const std::string install = Key("Install", app::TextKind::DialogText, "STARTDLG");
  const std::string open = Key("Cannot open %s", app::TextKind::MessageText, nullptr);
  const std::string caption = Key("Rename", app::TextKind::DialogText, "RENAMEDLG");
  const std::string noQuote = Key("Next", app::TextKind::DialogText, "ASKNEXTVOL");
  app::MessageBlock block;
  LoadFrom(block, BlockOf("; comment line\r\n" +
                          close + "=\"Schlie\\\"en\" trailing words\n\n\n" +
                          install + "=\"&Installieren\"\r" +
                          open + "=\"Kann %s nicht\\n\\t\\\\\\x \\\xf6" "ffnen\"\r\n" +
                          caption + " =\"not an entry: blank before '='\"\r\n" +
                          noQuote + "=\"Weiter\n" +
                          "ffffffff=\"last\""));
  ASSERT_TRUE(block.HasBlock());
  struct Row {
    const char* text;
    app::TextKind kind;
    const char* context;
    const char* expected;
  } rows[] = {
      {"Close", app::TextKind::MessageText, nullptr, "Schlie\"en"},
      {"Install", app::TextKind::DialogText, "STARTDLG", "&Installieren"},
      {"Install", app::TextKind::DialogText, "LICENSEDLG", "Install"},  // other dialog: no entry
      {"Install", app::TextKind::MessageText, nullptr, "Install"},      // other kind: no entry
      {"Cannot open %s", app::TextKind::MessageText, nullptr, "Kann %s nicht\n\t\\\\x \\\xf6" "ffnen"},
      {"Rename", app::TextKind::DialogText, "RENAMEDLG", "Rename"},
      {"Next", app::TextKind::DialogText, "ASKNEXTVOL", "Weiter"},  // no closing quote: whole line
      {"Untranslated", app::TextKind::MessageText, nullptr, "Untranslated"},
  };
  for (const Row& r : rows) EXPECT_EQ(Translate(block, r.text, r.kind, r.context), r.expected) << r.text;

  // In place: out may be the text's own buffer.
  char inPlace[app::kMessageOutSize] = "Close";
  block.Localize(inPlace, inPlace, app::TextKind::MessageText, nullptr);
  EXPECT_STREQ(inPlace, "Schlie\"en");
}

// Translations longer than the out buffer are cut to fit it: 255 characters
// for messages, 1023 for dialog texts, and 255 for the block's last entry.
TEST(MessageBlock, LongTranslationsAreCut) {
  const std::string msg = Key("Close", app::TextKind::MessageText, nullptr);
  const std::string dlg = Key("Install", app::TextKind::DialogText, "STARTDLG");
  const std::string last = Key("Cancel", app::TextKind::DialogText, "STARTDLG");
  app::MessageBlock block;
  LoadFrom(block, BlockOf(msg + "=\"" + std::string(600, 'm') + "\"\n" + dlg + "=\"" + std::string(2000, 'd') +
                          "\"\n" + last + "=\"" + std::string(600, 'l') + "\""));
  EXPECT_EQ(Translate(block, "Close", app::TextKind::MessageText), std::string(255, 'm'));
  EXPECT_EQ(Translate(block, "Install", app::TextKind::DialogText, "STARTDLG"), std::string(1023, 'd'));
  EXPECT_EQ(Translate(block, "Cancel", app::TextKind::DialogText, "STARTDLG"), std::string(255, 'l'));
}

// Where the block is looked for, and where the search gives up.
TEST(MessageBlock, Search) {
  const std::string entry = Key("Close", app::TextKind::MessageText, nullptr) + "=\"Zu\"\n";
  const std::string block = BlockOf(entry);
  struct Row {
    const char* what;
    std::string file;
    bool found;
  } rows[] = {
      {"at the start", block, true},
      {"after a module", std::string(5000, 'M') + block, true},
      {"across the first read boundary", std::string(8192 - 6, 'M') + block, true},
      {"across a later boundary", std::string(8192 + 8176 - 7, 'M') + block, true},
      {"last place reached by 64 reads", std::string(64 * 8176 - 8, 'M') + block + std::string(8, 'p'), true},
      {"beyond 64 reads", std::string(64 * 8176 + 16, 'M') + block, false},
      {"after the archive began", std::string(100, 'M') + ArchiveStart() + std::string(100, 'A') + block, false},
      {"archive marker across a boundary first", std::string(8192 - 3, 'M') + ArchiveStart() + block, false},
      {"archive after the block", block + ArchiveStart(), true},
      {"a marker cut short", std::string("***messages*") + "\n" + entry, false},
      {"no marker", std::string(20000, 'M'), false},
      {"empty file", std::string(), false},
  };
  for (const Row& r : rows) {
    app::MessageBlock b;
    LoadFrom(b, r.file);
    EXPECT_EQ(b.HasBlock(), r.found) << r.what;
    EXPECT_EQ(Translate(b, "Close", app::TextKind::MessageText), r.found ? "Zu" : "Close") << r.what;
  }
}

// The block ends at its 65,536th byte or a 0 byte, whichever is first; the
// archive that follows a 0 byte is not read as text.
TEST(MessageBlock, BlockEnds) {
  const std::string close = Key("Close", app::TextKind::MessageText, nullptr) + "=\"Zu\"\n";
  const std::string head = BlockOf("");
  app::MessageBlock b;
  LoadFrom(b, head + std::string(65536 - head.size() - 2, ';') + "\n" + close);
  EXPECT_EQ(b.Size(), 65536u);  // the entry begins at byte 65,536 and is cut
  EXPECT_EQ(Translate(b, "Close", app::TextKind::MessageText), "Close");
  LoadFrom(b, head + std::string(1, '\0') + close);
  EXPECT_EQ(b.Size(), head.size());
  EXPECT_EQ(Translate(b, "Close", app::TextKind::MessageText), "Close");
  LoadFrom(b, head + close + std::string(1, '\0') + ArchiveStart());
  EXPECT_EQ(Translate(b, "Close", app::TextKind::MessageText), "Zu");
}

TEST(MessageBlock, MissingFileLeavesNoBlock) {
  app::MessageBlock b;
  b.LoadBlock((testing_support::ScratchFolder() / "no such file").string().c_str());
  EXPECT_FALSE(b.HasBlock());
  b.DetectRtl(false);
  EXPECT_FALSE(b.Rtl());
  EXPECT_EQ(Translate(b, "Close", app::TextKind::MessageText), "Close");
}

TEST(MessageBlock, GetScale) {
  struct Row {
    const char* value;  // null: no size entry
    int32_t width, height;
    bool scaling;
  } rows[] = {
      {nullptr, 100, 100, false}, {"120*110", 120, 110, true}, {"100*100", 100, 100, false},
      {"90*100", 90, 100, true},  {"120", 100, 100, false},    {"*150", 0, 150, true},
      {"80x*", 80, 0, true},      {"99999999999*5", 1000, 5, true},
  };
  const std::string key = Key("", app::TextKind::DialogText, "STARTDLG");
  for (const Row& r : rows) {
    app::MessageBlock b;
    LoadFrom(b, BlockOf(r.value == nullptr ? std::string() : key + "=\"" + r.value + "\"\n"));
    const app::DialogScale s = b.GetScale("STARTDLG");
    EXPECT_EQ(s.width, r.width) << (r.value ? r.value : "none");
    EXPECT_EQ(s.height, r.height) << (r.value ? r.value : "none");
    EXPECT_EQ(s.scaling, r.scaling) << (r.value ? r.value : "none");
    EXPECT_FALSE(b.GetScale("RENAMEDLG").scaling) << "the size belongs to one dialog";
  }
}

TEST(MessageBlock, DetectRtl) {
  const std::string key = Key("LTR", app::TextKind::DialogText, "LTR");
  struct Row {
    std::string lines;
    bool resource;
    bool rtl;
  } rows[] = {
      {key + "=\"RTL\"\n", false, true},
      {key + "=\"LTR\"\n", false, false},
      {key + "=\"RTLX\"\n", false, false},
      {key + "=\"rtl\"\n", false, false},
      {"", true, true},  // the "RTL" dialog resource alone
      {"", false, false},
  };
  for (const Row& r : rows) {
    app::MessageBlock b;
    LoadFrom(b, BlockOf(r.lines));
    b.DetectRtl(r.resource);
    EXPECT_EQ(b.Rtl(), r.rtl) << r.lines;
  }
}

}  // namespace
