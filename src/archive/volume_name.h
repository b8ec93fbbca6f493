// Volume names: the name of the volume that follows a given one.
//
// Two schemes exist. The old one numbers the extension: 'arc.zov', 'arc.z00',
// 'arc.z01', ... The new one (MainNewNaming) numbers the name itself:
// 'arc.part1.zov', 'arc.part2.zov', ... A self-extracting first volume
// ('setup.exe', 'setup.sfx') continues with the extension "zov".
#pragma once

#include <cstddef>

#include "util/types.h"

namespace archive {

// Turns `name` (a buffer of util::FileNameLimit bytes, ANSI) into the name of
// the next volume, in place. The numbering is confined to the name part: a
// digit in a folder name is never taken for the volume number. A change that
// would not fit the buffer is left out.
void NextVolumeName(char* name, bool oldNaming);

// The position (an offset into `name`) of the character that the new naming
// increases in `name`: the last digit of the name part, or the last digit of
// an earlier number after the name part's first '.' ('setup.1of3.zov': the
// '1'), or the first character of the name part when it holds no digit.
size_t VolumeNumberPosition(const char* name);

// The wide name of the next volume: `wide` (the current volume's wide name,
// in place, FileNameLimit units) gets the tail of `nextName` (from the
// character before its volume number on) in place of the matching tail of
// `name` (the current narrow name). When the wide name cannot take it (it is
// not longer than that tail), it is emptied, so that the narrow name is used
// rather than the current volume opened again.
void NextVolumeWideName(const char* name, const char* nextName, util::WChar* wide);

}  // namespace archive
