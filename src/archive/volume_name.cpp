#include "archive/volume_name.h"

#include "platform/platform.h"
#include "util/names.h"
#include "util/strings.h"

namespace archive {

namespace {

constexpr size_t kMaxLength = util::FileNameLimit - 1;  // characters, terminator excluded

// A missing extension becomes ".zov"; an empty one, "exe" and "sfx" become
// "zov", so that 'setup.exe' continues as a 'setup.zov' series.
void SetVolumeExtension(char* name) {
  char* dot = util::FindExtension(name);
  if (dot == nullptr) {
    if (util::Length(name) + 4 <= kMaxLength) util::AppendString(name, ".zov");
    return;
  }
  if (dot[1] == 0 || util::CompareNoCase(dot + 1, "exe") == 0 || util::CompareNoCase(dot + 1, "sfx") == 0) {
    if (static_cast<size_t>(dot + 1 - name) + 3 <= kMaxLength) util::CopyString(dot + 1, "zov");
  }
}

// 'x.z00' -> 'x.z01', 'x.z09' -> 'x.z10', 'x.999' -> 'x.A00'; an extension
// whose second and third characters are not digits becomes its first
// character and "00" ('arc.zov' -> 'arc.z00').
void NextOldName(char* name) {
  char* dot = util::FindExtension(name);
  if (dot == nullptr || dot[1] == 0) return;
  if (util::IsDigit(dot[2]) && util::IsDigit(dot[3])) {
    for (char* p = dot + 3;; p--) {
      if (p == dot + 1) {
        // The carry reaches the first character: it moves on by its code,
        // a '9' to 'A'.
        *p = *p == '9' ? 'A' : static_cast<char>(*p + 1);
        return;
      }
      if (*p != '9') {
        ++*p;
        return;
      }
      *p = '0';
    }
  }
  if (static_cast<size_t>(dot + 2 - name) + 2 <= kMaxLength) util::CopyString(dot + 2, "00");
}

// Increases the volume number at VolumeNumberPosition: 'part1' -> 'part2',
// 'part9' -> 'part10', 'part99' -> 'part100'; a name without digits has its
// first character increased.
void NextNewName(char* name) {
  char* const part = util::FindNamePart(name);
  char* p = name + VolumeNumberPosition(name);
  // A name that ends with a separator and had no room for ".zov" has no
  // name part: no character to increase, and its terminator must stay.
  if (*p == 0) return;
  for (;;) {
    if (*p != '9') {
      ++*p;
      return;
    }
    *p = '0';
    if (p == part || !util::IsDigit(p[-1])) {
      // The number grows by a digit: a '1' goes in front of it.
      const size_t length = util::Length(name);
      if (length + 1 > kMaxLength) return;
      for (char* q = name + length + 1; q > p; q--) *q = q[-1];
      *p = '1';
      return;
    }
    p--;
  }
}

}  // namespace

size_t VolumeNumberPosition(const char* name) {
  const char* const part = util::FindNamePart(name);
  // Digits are never trail bytes of a double-byte character, so a byte walk
  // from the end finds them exactly.
  const char* last = nullptr;
  for (const char* q = part + util::Length(part); q > part;) {
    if (util::IsDigit(*--q)) {
      last = q;
      break;
    }
  }
  if (last == nullptr) return static_cast<size_t>(part - name);
  const char* runStart = last;
  while (runStart > part && util::IsDigit(runStart[-1])) runStart--;
  // 'setup.1of3.zov': an earlier number in the same dot-separated piece,
  // after the first '.', is the volume number ('of3' is the count).
  const char* firstDot = util::FindCharMb(part, '.');
  for (const char* w = runStart; w > part && w[-1] != '.';) {
    --w;
    if (util::IsDigit(*w) && firstDot != nullptr && w > firstDot) return static_cast<size_t>(w - name);
  }
  return static_cast<size_t>(last - name);
}

void NextVolumeName(char* name, bool oldNaming) {
  SetVolumeExtension(name);
  if (oldNaming) {
    NextOldName(name);
  } else {
    NextNewName(name);
  }
}

void NextVolumeWideName(const char* name, const char* nextName, util::WChar* wide) {
  // The tail starts one character before the number's digit run (at the
  // name part when the run starts it). Everything before it is the same in
  // both narrow names, so the wide name keeps its own form of that part.
  const char* const part = util::FindNamePart(nextName);
  const char* run = nextName + VolumeNumberPosition(nextName);
  while (run > part && util::IsDigit(run[-1])) run--;
  const size_t tail = static_cast<size_t>((run > part ? run - 1 : run) - nextName);
  if (tail > util::Length(name)) {
    wide[0] = 0;
    return;
  }
  util::WChar oldTail[util::FileNameLimit];
  util::WChar newTail[util::FileNameLimit];
  const int oldUnits = plat::MultiByteToWide(plat::CodePage::Ansi, name + tail, -1, oldTail, util::FileNameLimit);
  const int newUnits = plat::MultiByteToWide(plat::CodePage::Ansi, nextName + tail, -1, newTail, util::FileNameLimit);
  const size_t wideLength = util::Length(wide);
  const size_t oldLength = oldUnits > 0 ? util::Length(oldTail) : 0;
  const size_t newLength = newUnits > 0 ? util::Length(newTail) : 0;
  if (oldUnits <= 0 || newUnits <= 0 || wideLength <= oldLength ||
      wideLength - oldLength + newLength > kMaxLength) {
    wide[0] = 0;
    return;
  }
  util::CopyString(wide + (wideLength - oldLength), newTail);
}

}  // namespace archive
