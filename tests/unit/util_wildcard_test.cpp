// Wildcard matching and file masks. The matcher computes the recursive
// backtracking rules bottom-up; a literal transcription of those rules below
// checks that both agree on every small pattern and text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/wildcard.h"
#include "util_test_support.h"

namespace {

// The rules as stated, recursion and all (exponential on hostile patterns,
// fine on the short ones used here).
bool Same(char a, char b) {
  return plat::CharUpperByte(static_cast<uint8_t>(a)) == plat::CharUpperByte(static_cast<uint8_t>(b));
}
bool Reference(const char* p, const char* t) {
  for (;;) {
    if (*p == 0) return *t == 0;
    if (*p == '?') {
      if (*t == 0) return false;
      p++;
      t++;
      continue;
    }
    if (*p == '*') {
      const char* rest = p + 1;
      if (*rest == 0) return true;
      if (std::strcmp(rest, ".*") == 0) return true;
      if (std::strcmp(rest, ".") == 0) {
        const char* dot = std::strchr(t, '.');
        return dot == nullptr || dot[1] == 0;
      }
      const char* from = t;
      if (*rest == '.') {
        const char* dot = std::strchr(t, '.');
        if (dot != nullptr && std::strpbrk(rest, "*?") == nullptr && std::strchr(dot + 1, '.') == nullptr)
          return util::CompareNoCase(rest + 1, dot + 1) == 0;
        if (dot != nullptr) from = dot;
      }
      for (const char* s = from; *s != 0; s++)
        if (Reference(rest, s)) return true;
      return false;
    }
    if (*t != 0 && Same(*p, *t)) {
      p++;
      t++;
      continue;
    }
    if (*p == '.' && *t == 0) {
      p++;
      continue;
    }
    return false;
  }
}

}  // namespace

TEST(UtilWildcard, MatchesByTheRules) {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  } rows[] = {
      {"*.*", "README", true},      {"*.", "README", true},       {"*.", "README.", true},
      {"*.", "read.me", false},     {"*.txt", "a.b.txt", true},   {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false}, {"a?c", "ac", false},        {"a?c", "abc", true},
      {"name.", "name", true},      {"name.*", "name", true},     {"name.*", "name.x", true},
      {"*", "", true},              {"", "", true},               {"", "a", false},
      {"*x", "", false},            {"**", "", false},            {"a*", "a", true},
      {"a**", "a", false},          {"*.t?t", "a.b.txt", true},   {"*a*b", "xaxb", true},
      {"*a*b", "xbxa", false},      {"?", "", false},             {"a.b", "A.B", true},
      {"*.tx", "a.txt", false},     {"*.*t", "a.b.txt", true},    {"x*.", "x.y.", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(util::WildcardMatch(r.pattern, r.text), r.match) << r.pattern << " / " << r.text;
    EXPECT_EQ(Reference(r.pattern, r.text), r.match) << "reference " << r.pattern << " / " << r.text;
  }
}

TEST(UtilWildcard, AgreesWithTheRecursiveRulesOnEverySmallCase) {
  // Every pattern of up to 5 symbols over {a, ., *, ?} against every text of
  // up to 4 symbols over {a, A, b, .}: 1365 x 341 pairs.
  const char patternSymbols[] = "a.*?";
  const char textSymbols[] = "aAb.";
  auto all = [](const char* symbols, int maxLength) {
    std::vector<std::string> out{""};
    for (size_t i = 0; i < out.size(); i++)
      if (static_cast<int>(out[i].size()) < maxLength)
        for (int k = 0; k < 4; k++) out.push_back(out[i] + symbols[k]);
    return out;
  };
  std::vector<std::string> patterns = all(patternSymbols, 5);
  std::vector<std::string> texts = all(textSymbols, 4);
  int mismatches = 0;
  for (const std::string& p : patterns)
    for (const std::string& t : texts)
      if (util::WildcardMatch(p.c_str(), t.c_str()) != Reference(p.c_str(), t.c_str())) {
        if (++mismatches <= 5) ADD_FAILURE() << "'" << p << "' against '" << t << "'";
      }
  EXPECT_EQ(mismatches, 0);
}

TEST(UtilWildcard, HostilePatternsAndLongTextsStayCheap) {
  // Run by plain backtracking, 200 stars against 1000 bytes would not end in
  // any useful time; here each star costs one pass over the text.
  std::string stars;
  for (int i = 0; i < 200; i++) stars += "*a";
  std::string as(1000, 'a');
  EXPECT_FALSE(util::WildcardMatch((stars + "*b").c_str(), as.c_str()));
  EXPECT_TRUE(util::WildcardMatch((stars + "*b").c_str(), (as + "b").c_str()));
  EXPECT_FALSE(util::WildcardMatch((stars + "*.?").c_str(), (as + ".").c_str()));

  // Texts longer than a name buffer take the heap rows.
  std::string longText(5000, 'x');
  longText += ".dat";
  EXPECT_TRUE(util::WildcardMatch("*x*.DAT", longText.c_str()));
  EXPECT_FALSE(util::WildcardMatch("*y*", longText.c_str()));
  EXPECT_TRUE(util::WildcardMatch("x*?.d?t", longText.c_str()));
}

TEST(UtilWildcard, MasksSelectNames) {
  struct Row {
    const char* mask;
    const char* name;
    bool match;
  } rows[] = {
      {"dir", "dir\\sub\\file", true},          // a folder selects everything below it
      {"dir", "dir/sub", true},
      {"dir", "dir", true},
      {"dir", "directory\\f", false},
      {"DIR\\", "dir\\file", true},             // the whole mask equals the name's folder
      {"dir\\*.txt", "dir\\sub\\a.txt", true},  // wildcards also select in sub-folders
      {"dir\\*.txt", "other\\a.txt", false},
      {"dir\\a.txt", "dir\\sub\\a.txt", false},
      {"dir\\a.txt", "DIR\\A.TXT", true},
      {"*", "a\\b\\c.txt", true},
      {"*.txt", "a\\b\\c.TXT", true},
      {"*.txt", "a\\b\\c.doc", false},
      {"*", "__zov_setup.exe", false},          // the module's own files
      {"*", "dir\\__ZOV_x", false},
      {"*", "dir\\__zo_x", true},
      {"__zov_setup.exe", "__zov_setup.exe", true},  // named exactly: rule 1
      {"d?r\\*.txt", "dir\\a.txt", true},       // wildcards in the folder: whole strings
      {"d?r\\*.txt", "dir\\sub\\a.txt", true},
      {"d?r\\a.txt", "dir\\b.txt", false},
  };
  for (const Row& r : rows) EXPECT_EQ(util::MatchMask(r.mask, r.name), r.match) << r.mask << " / " << r.name;
}

TEST(UtilWildcard, MasksSplitNamesCharacterByCharacter) {
  testsupport::ScopedLeadBytes table(testsupport::ScopedLeadBytes::DoubleByte);
  // 0x95 0x5C: taken byte by byte, the name part would be "__zov_x" and the
  // name would not be selected.
  EXPECT_TRUE(util::MatchMask("*", "\x95\x5C__zov_x"));
  EXPECT_FALSE(util::MatchMask("*", "\x95\x5C\\__zov_x"));
  EXPECT_TRUE(util::MatchMask("\x95\x5C", "\x95\x5C\\f"));
}
