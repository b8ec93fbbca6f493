// The standard filter programs the encoder sends: real filter VM programs
// that do their filter's job when interpreted, written so that their code
// has the length and CRC-32 by which the decoder recognises them and runs
// its native filter instead.
//
// Each program is assembled with a few layout choices (jump forms, padding,
// static data size) until its code has the recognised length; then free
// bits (static data the program never reads, or the target of a jump that
// ends the program, whose only requirement is to lie past the last
// instruction) are solved for the CRC with ForceCrc32.
//
// What each program expects on entry, besides what every record gives
// (R3 = 0x3C000, R4 = block length, R6 = the block's file offset, R7 the
// stack top, R1 = 0 when the record sets no R1):
//   E8, E8E9: nothing more.
//   Delta:    R0 = channels, R2 = block length, R5 = 2 x block length (the
//             native filter ignores R2 and R5; our records set them).
//   Rgb:      R0 = line width + 3, R1 = posR (as for the native filter).
// There is no Audio program yet: on our samples the Delta filter packs PCM
// better, so the encoder does not emit Audio.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/filter_encode.h"

namespace pack {

// Whether the encoder has a program for `kind` (it only emits those kinds).
bool HasStandardProgram(FilterKind kind);

// The code of the standard program for `kind`, made on first use. Only for
// kinds with HasStandardProgram.
const std::vector<uint8_t>& StandardProgram(FilterKind kind);

// The recognised code length and CRC-32 of each kind.
struct StandardCodeId {
  uint32_t length;
  uint32_t crc;
};
StandardCodeId StandardCodeIdOf(FilterKind kind);

}  // namespace pack
