#include "util/wildcard.h"

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/strings.h"

namespace util {

namespace {

// The matching rules, stated recursively: a '*' tries the rest of the pattern
// against every non-empty suffix of the text (with the special forms '*.',
// '*.*' and '*.ext'). Run as written, k stars against a text of n bytes cost
// up to n^k steps. The same results are computed here bottom-up instead: the
// rest after star k, tried at text position j, walks its star-free segment
// and lands either on the pattern end or on star k + 1 at some position j',
// whose result the row of star k + 1 already holds. One row per star, each
// position once: the cost is (text length) x (pattern length), no recursion.

bool SameChar(char a, char b) {
  return plat::CharUpperByte(static_cast<uint8_t>(a)) == plat::CharUpperByte(static_cast<uint8_t>(b));
}

enum class WalkEnd { Fail, Match, Star };

// Walks the pattern from p over the text from position j until the pattern
// ends (Match when the text has ended too) or a '*' is reached (Star, with
// *p on the star and *j the text position there).
WalkEnd WalkSegment(const char** p, const char* text, size_t* j) {
  const char* pat = *p;
  size_t t = *j;
  for (;;) {
    char pc = *pat;
    if (pc == 0) return text[t] == 0 ? WalkEnd::Match : WalkEnd::Fail;
    if (pc == '*') {
      *p = pat;
      *j = t;
      return WalkEnd::Star;
    }
    if (pc == '?') {
      if (text[t] == 0) return WalkEnd::Fail;
    } else if (text[t] != 0 && SameChar(pc, text[t])) {
      // equal characters: both advance
    } else if (pc == '.' && text[t] == 0) {
      // 'name.' and 'name.*' match 'name': a '.' matches the ended text.
      pat++;
      continue;
    } else {
      return WalkEnd::Fail;
    }
    pat++;
    t++;
  }
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* text) {
  const char* p = pattern;
  size_t start = 0;
  WalkEnd end = WalkSegment(&p, text, &start);
  if (end != WalkEnd::Star) return end == WalkEnd::Match;
  const char* firstStar = p;

  const size_t n = Length(text);
  // Two rows over the text positions 0..n: starResult[j] is the result at
  // the star being processed (and, before that, at the star after it);
  // anyFrom[j] is whether the rest after the current star matches some
  // suffix starting at j or later (anyFrom[n] = false: the empty suffix is
  // never tried).
  uint8_t local[2 * (FileNameLimit + 1)];
  uint8_t* rows = local;
  if (n + 1 > FileNameLimit + 1) {
    rows = static_cast<uint8_t*>(AllocateBytes(2 * (n + 1)));
    if (rows == nullptr) OutOfMemory();
  }
  uint8_t* starResult = rows;
  uint8_t* anyFrom = rows + n + 1;

  // Stars from the last to the first.
  const char* star = pattern + Length(pattern);
  for (;;) {
    while (*star != '*') star--;
    const char* rest = star + 1;
    // The rest after this star tried at every position, from the end down.
    anyFrom[n] = 0;
    for (size_t s = n; s-- > 0;) {
      const char* q = rest;
      size_t j = s;
      WalkEnd e = WalkSegment(&q, text, &j);
      bool m = e == WalkEnd::Match || (e == WalkEnd::Star && starResult[j] != 0);
      anyFrom[s] = static_cast<uint8_t>(m || anyFrom[s + 1] != 0);
    }
    bool restHasWildcards = FindAnyOf(rest, "*?") != nullptr;
    for (size_t j = 0; j <= n; j++) {
      const char* t = text + j;
      bool m;
      if (rest[0] == 0 || (rest[0] == '.' && rest[1] == '*' && rest[2] == 0)) {
        m = true;  // '*' and '*.*' select every name, names without a dot too
      } else if (rest[0] == '.' && rest[1] == 0) {
        const char* dot = FindByte(t, '.');  // '*.': no extension
        m = dot == nullptr || dot[1] == 0;
      } else if (rest[0] == '.') {
        const char* dot = FindByte(t, '.');
        if (dot != nullptr && !restHasWildcards && FindByte(dot + 1, '.') == nullptr)
          m = CompareNoCase(rest + 1, dot + 1) == 0;  // a plain extension comparison
        else
          m = anyFrom[dot != nullptr ? static_cast<size_t>(dot - text) : j] != 0;
      } else {
        m = anyFrom[j] != 0;
      }
      starResult[j] = static_cast<uint8_t>(m);
    }
    if (star == firstStar) break;
    star--;
  }
  bool result = starResult[start] != 0;
  if (rows != local) FreeBytes(rows);
  return result;
}

bool MatchMask(const char* mask, const char* name) {
  // 1. A mask naming a folder selects everything below it. (The length test
  // keeps the look at name[maskLength] inside the name even when the locale
  // comparison ignores some characters.)
  size_t maskLength = Length(mask);
  if (CompareNoCaseN(mask, name, maskLength) == 0 && Length(name) >= maskLength) {
    char next = name[maskLength];
    if (next == 0 || IsSeparator(next)) return true;
  }
  // 2.-3.
  char maskFolder[FileNameLimit];
  char nameFolder[FileNameLimit];
  CopyFolderPart(mask, maskFolder, sizeof maskFolder);
  CopyFolderPart(name, nameFolder, sizeof nameFolder);
  if (CompareNoCase(mask, nameFolder) == 0) return true;
  // 4. Wildcards in the folder part: the whole strings.
  if (ContainsWildcards(maskFolder, nullptr)) return WildcardMatch(mask, name);
  // 5. A mask with wildcards also selects names in sub-folders of its folder;
  // one without selects only in its own folder.
  if (ContainsWildcards(mask, nullptr)) {
    if (maskFolder[0] != 0 && CompareNoCaseN(maskFolder, nameFolder, Length(maskFolder)) != 0)
      return false;
  } else if (CompareNoCase(maskFolder, nameFolder) != 0) {
    return false;
  }
  // 6. The module's own files are never selected by a wildcard.
  const char* namePart = FindNamePart(name);
  if (CompareNoCaseN(namePart, "__zov_", 6) == 0) return false;
  return WildcardMatch(FindNamePart(mask), namePart);
}

}  // namespace util
