#include "pack/standard_programs.h"

#include <cassert>

#include "codec/vm_code.h"
#include "pack/crc_forcing.h"
#include "pack/vm_assembler.h"

namespace pack {

namespace {

using codec::VmOpcode;

// Layout choices that change a program's length but not what it does.
struct Layout {
  int exitForm[2] = {0, 0};  // how the early exits are coded, see ExitTarget
  bool movzx = false;        // load a byte with movzx (6-bit opcode) instead of a byte-mode mov
  int padding = 0;           // nops after the program
  int staticBytes = 0;       // static data the program never reads
};

// The values put in the free places; two different fills show where the
// free bits lie in the code.
struct Fill {
  uint32_t exitTarget;
  uint8_t staticByte;
};
constexpr Fill kFillA = {0xAAAAAAAAu, 0x00};
constexpr Fill kFillB = {0x55555555u, 0xFF};

// A jump target past the program's last instruction ends the run with
// success. Coded as an offset of +100 (10-bit number), as index 1000
// (18-bit number) or as index 0x10000 (34-bit number); every program here is
// far shorter than 100 instructions.
uint32_t ExitTarget(int form) {
  switch (form) {
    case 0: return 100 + 8;
    case 1: return 256 + 1000;
    default: return 256 + 0x10000;
  }
}

using Builder = void (*)(VmAssembler& a, const Layout& layout, const Fill& fill);

void Pad(VmAssembler& a, const Layout& layout, const Fill& fill) {
  for (int i = 0; i < layout.padding; i++) a.Emit(codec::VmNop);
  if (layout.staticBytes > 0) {
    const std::vector<uint8_t> data(static_cast<size_t>(layout.staticBytes), fill.staticByte);
    a.SetStaticData(data.data(), data.size());
  }
}

VmArg R(uint32_t n) { return VmArg::Reg(n); }
VmArg Imm(uint32_t v) { return VmArg::Imm(v); }

// E8 and E8E9. Registers: R0 the byte at the position (then the stored
// address a), R1 the position (0 on entry), R3 0xFF000000 (after the size
// check, which compares with its entry value 0x3C000), R4 size - 4, R5 the
// offset of the byte after the opcode in the file (R1 + R6), then the value
// to subtract from a.
void BuildE8(VmAssembler& a, const Layout& layout, const Fill& fill, bool e9) {
  const uint32_t loop = a.NewLabel(), convert = a.NewLabel(), skip = a.NewLabel();
  a.Emit(codec::VmCmp, R(4), R(3));  // blocks of 0x3C000 bytes or more stay as they are
  a.Emit(codec::VmJae, Imm(ExitTarget(layout.exitForm[0])));
  a.Emit(codec::VmSub, R(4), Imm(4));  // ... and so do blocks of less than 4
  a.Emit(codec::VmJb, Imm(ExitTarget(layout.exitForm[1])));
  a.Emit(codec::VmMov, R(3), Imm(0xFF000000u));
  a.Bind(loop);
  a.Emit(codec::VmCmp, R(1), R(4));
  a.Emit(codec::VmJae, Imm(fill.exitTarget));  // the end; the target's bits are free
  if (layout.movzx) {
    a.Emit(codec::VmMovzx, R(0), VmArg::Mem(1));
  } else {
    a.EmitByte(codec::VmMov, R(0), VmArg::Mem(1));
  }
  a.Emit(codec::VmInc, R(1));
  if (e9) a.EmitByte(codec::VmAnd, R(0), Imm(0xFE));  // E8 or E9
  a.EmitByte(codec::VmCmp, R(0), Imm(0xE8));
  a.Emit(codec::VmJnz, VmArg::Label(loop));
  a.Emit(codec::VmMov, R(0), VmArg::Mem(1));
  a.Emit(codec::VmMov, R(5), R(1));
  a.Emit(codec::VmAdd, R(5), R(6));
  a.Emit(codec::VmTest, R(0), R(3));
  a.Emit(codec::VmJz, VmArg::Label(convert));  // 0 <= a < 2^24: a - offset
  a.Emit(codec::VmJns, VmArg::Label(skip));    // a >= 2^24: left alone
  a.Emit(codec::VmAdd, R(5), R(0));
  a.Emit(codec::VmJs, VmArg::Label(skip));     // a < 0 and a + offset < 0: left alone
  a.Emit(codec::VmMov, R(5), R(3));            // otherwise a + 2^24 = a - 0xFF000000
  a.Bind(convert);
  a.Emit(codec::VmSub, R(0), R(5));
  a.Emit(codec::VmMov, VmArg::Mem(1), R(0));
  a.Bind(skip);
  a.Emit(codec::VmAdd, R(1), Imm(4));
  a.Emit(codec::VmJmp, VmArg::Label(loop));
  Pad(a, layout, fill);  // never reached
}

void BuildE8Only(VmAssembler& a, const Layout& layout, const Fill& fill) { BuildE8(a, layout, fill, false); }
void BuildE8E9(VmAssembler& a, const Layout& layout, const Fill& fill) { BuildE8(a, layout, fill, true); }

// Delta. Registers: R0 channels, R1 input position (0 on entry), R2 the
// output position where the next channel starts (size on entry), R3 the
// output position, R4 size, R5 the output end (2 x size), R6 the running
// byte. The 29-byte budget leaves no room to compute R2 and R5 and still
// hold the free bits, so the records pass them in.
void BuildDelta(VmAssembler& a, const Layout& layout, const Fill& fill) {
  const uint32_t channel = a.NewLabel(), byte = a.NewLabel();
  a.Emit(codec::VmMov, VmArg::Mem(3, 0x20), R(4));  // result at size (R3 = 0x3C000 on entry)
  a.Bind(channel);
  a.Emit(codec::VmMov, R(3), R(2));
  a.Emit(codec::VmSub, R(6), R(6));
  a.Bind(byte);
  a.EmitByte(codec::VmSub, R(6), VmArg::Mem(1));
  a.Emit(codec::VmInc, R(1));
  a.EmitByte(codec::VmMov, VmArg::Mem(3), R(6));
  a.Emit(codec::VmAdd, R(3), R(0));
  a.Emit(codec::VmCmp, R(3), R(5));
  a.Emit(codec::VmJb, VmArg::Label(byte));
  a.Emit(codec::VmInc, R(2));
  a.Emit(codec::VmCmp, R(1), R(4));  // every input byte taken: done
  a.Emit(codec::VmJnz, VmArg::Label(channel));
  Pad(a, layout, fill);  // nops, run once at the end
}

// Rgb. Registers: R3 the output position (size + i), R2 the position of
// the byte up and left of it (R3 - width - 3), R6 the input position, R5 the
// running byte (0..255), R4 size; R0, R1 and R7 are scratch (the program ends
// with a jump past its end, so R7 need not stay the stack pointer). The
// record's R0 (width + 3) and R1 (posR) are read back from the global area,
// and the output position where the current channel starts is kept in a
// free word of it.
void BuildRgb(VmAssembler& a, const Layout& layout, const Fill& fill) {
  constexpr uint32_t kWidthPlus3 = 0x3C000, kPosR = 0x3C004, kChannelStart = 0x3C034;
  const uint32_t channel = a.NewLabel(), pixel = a.NewLabel(), notPrev = a.NewLabel(), useUl = a.NewLabel(),
                 store = a.NewLabel(), pass = a.NewLabel();
  const auto abs = [&a](uint32_t reg) {  // reg = |reg| (signed)
    a.Emit(codec::VmTest, R(reg), R(reg));
    a.Emit(codec::VmJns, Imm(2));  // skip the neg
    a.Emit(codec::VmNeg, R(reg));
  };
  a.Emit(codec::VmMov, VmArg::Mem(3, 0x20), R(4));  // result at size (R3 = 0x3C000 on entry)
  a.Emit(codec::VmMov, R(2), R(4));
  a.Emit(codec::VmAdd, R(2), R(2));
  a.Emit(codec::VmCmp, R(2), R(3));  // 2 x size >= 0x3C000: nothing more
  a.Emit(codec::VmJae, Imm(ExitTarget(layout.exitForm[0])));
  a.Emit(codec::VmTest, R(1), R(1));  // posR < 0: nothing more
  a.Emit(codec::VmJs, Imm(ExitTarget(layout.exitForm[1])));
  a.Emit(codec::VmSub, R(6), R(6));
  a.Emit(codec::VmMov, R(3), R(4));
  a.Bind(channel);
  a.Emit(codec::VmMov, VmArg::Abs(kChannelStart), R(3));
  a.Emit(codec::VmMov, R(2), R(3));
  a.Emit(codec::VmSub, R(2), VmArg::Abs(kWidthPlus3));
  a.Emit(codec::VmSub, R(5), R(5));
  a.Bind(pixel);
  a.Emit(codec::VmCmp, R(2), R(4));  // less than a line and a pixel in: predict the byte before
  a.Emit(codec::VmJs, VmArg::Label(store));
  a.Emit(codec::VmMovzx, R(0), VmArg::Mem(2, 3));  // up
  a.Emit(codec::VmMovzx, R(1), VmArg::Mem(2));     // up-left
  a.Emit(codec::VmSub, R(0), R(1));                // up - ul = p - prev
  a.Emit(codec::VmSub, R(1), R(5));                // ul - prev = -(p - up)
  a.Emit(codec::VmMov, R(7), R(0));
  a.Emit(codec::VmSub, R(7), R(1));                // prev + up - 2 ul = p - ul
  abs(0);
  abs(1);
  abs(7);
  a.Emit(codec::VmCmp, R(0), R(1));
  a.Emit(codec::VmJa, VmArg::Label(notPrev));
  a.Emit(codec::VmCmp, R(0), R(7));
  a.Emit(codec::VmJbe, VmArg::Label(store));  // prev
  a.Bind(notPrev);
  a.Emit(codec::VmCmp, R(1), R(7));
  a.Emit(codec::VmJa, VmArg::Label(useUl));
  a.Emit(codec::VmMovzx, R(5), VmArg::Mem(2, 3));  // up
  a.Emit(codec::VmJmp, VmArg::Label(store));
  a.Bind(useUl);
  a.Emit(codec::VmMovzx, R(5), VmArg::Mem(2));  // up-left
  a.Bind(store);
  a.EmitByte(codec::VmSub, R(5), VmArg::Mem(6));  // the byte = prediction - input
  a.EmitByte(codec::VmMov, VmArg::Mem(3), R(5));
  a.Emit(codec::VmInc, R(6));
  a.Emit(codec::VmAdd, R(3), Imm(3));
  a.Emit(codec::VmAdd, R(2), Imm(3));
  a.Emit(codec::VmMov, R(0), R(3));
  a.Emit(codec::VmSub, R(0), R(4));
  a.Emit(codec::VmCmp, R(0), R(4));
  a.Emit(codec::VmJb, VmArg::Label(pixel));
  a.Emit(codec::VmMov, R(3), VmArg::Abs(kChannelStart));
  a.Emit(codec::VmInc, R(3));
  a.Emit(codec::VmCmp, R(6), R(4));  // input left: the next channel has bytes
  a.Emit(codec::VmJb, VmArg::Label(channel));
  // Add the middle byte of each pixel from posR on to the other two.
  a.Emit(codec::VmMov, R(3), VmArg::Abs(kPosR));
  a.Emit(codec::VmAdd, R(3), R(4));
  a.Emit(codec::VmMov, R(2), R(4));
  a.Emit(codec::VmAdd, R(2), R(4));
  a.Emit(codec::VmSub, R(2), Imm(2));
  a.Bind(pass);
  a.Emit(codec::VmCmp, R(3), R(2));
  a.Emit(codec::VmJae, Imm(fill.exitTarget));  // the end; the target's bits are free
  a.EmitByte(codec::VmMov, R(0), VmArg::Mem(3, 1));
  a.EmitByte(codec::VmAdd, VmArg::Mem(3), R(0));
  a.EmitByte(codec::VmAdd, VmArg::Mem(3, 2), R(0));
  a.Emit(codec::VmAdd, R(3), Imm(3));
  a.Emit(codec::VmJmp, VmArg::Label(pass));
  Pad(a, layout, fill);  // never reached
}

std::vector<uint8_t> Assemble(Builder build, const Layout& layout, const Fill& fill) {
  VmAssembler a;
  build(a, layout, fill);
  return a.Finish();
}

// Assembles `build` in the first layout that gives `id.length` bytes and
// solves its free bits for `id.crc`. An empty result means no layout
// worked (a change to a program that the tests catch at once).
std::vector<uint8_t> Fit(Builder build, StandardCodeId id, bool freeExit) {
  for (int staticBytes = 0; staticBytes <= 160; staticBytes++)
    for (int padding = 0; padding <= 3; padding++)
      for (int movzx = 0; movzx < 2; movzx++)
        for (int form0 = 0; form0 < 3; form0++)
          for (int form1 = 0; form1 < 3; form1++) {
            Layout layout;
            layout.exitForm[0] = form0;
            layout.exitForm[1] = form1;
            layout.movzx = movzx != 0;
            layout.padding = padding;
            layout.staticBytes = staticBytes;
            std::vector<uint8_t> code = Assemble(build, layout, kFillA);
            if (code.size() != id.length) continue;
            // Where the free bits lie: the exit target's bits differ
            // between fills A and C, the static bytes' between C and B.
            const std::vector<uint8_t> other = Assemble(build, layout, kFillB);
            const std::vector<uint8_t> exitOnly = Assemble(build, layout, {kFillB.exitTarget, kFillA.staticByte});
            std::vector<size_t> exitBits, freeBits;
            for (size_t k = 8; k < code.size() * 8; k++) {
              const int mask = 0x80 >> (k % 8);
              if ((code[k / 8] ^ exitOnly[k / 8]) & mask) exitBits.push_back(k);
              else if ((code[k / 8] ^ other[k / 8]) & mask) freeBits.push_back(k);
            }
            if (freeExit && exitBits.size() != 32) continue;
            freeBits.insert(freeBits.begin(), exitBits.begin(), exitBits.end());
            if (freeBits.size() > 64) freeBits.resize(64);
            if (freeBits.size() < 32) continue;
            if (!ForceCrc32(code, freeBits, id.crc, true)) continue;
            if (freeExit) {
              // The exit target must point past the program: index 0x10000
              // and up is past any of these (below 256 it would be an offset).
              uint32_t target = 0;
              for (size_t k : exitBits) target = (target << 1) | ((code[k / 8] >> (7 - k % 8)) & 1);
              if (target < 256 + 0x10000) continue;
            }
            return code;
          }
  return {};
}

}  // namespace

StandardCodeId StandardCodeIdOf(FilterKind kind) {
  switch (kind) {
    case FilterKind::E8: return {53, 0xAD576887u};
    case FilterKind::E8E9: return {57, 0x3CD7E57Eu};
    case FilterKind::Delta: return {29, 0x0E06077Du};
    case FilterKind::Rgb: return {149, 0x1C2C5DC8u};
    case FilterKind::Audio: return {216, 0xBC85E701u};
  }
  return {0, 0};
}

bool HasStandardProgram(FilterKind kind) {
  return kind != FilterKind::Audio;
}

const std::vector<uint8_t>& StandardProgram(FilterKind kind) {
  static std::vector<uint8_t> programs[kFilterKinds];
  std::vector<uint8_t>& code = programs[static_cast<int>(kind)];
  if (code.empty()) {
    switch (kind) {
      case FilterKind::E8: code = Fit(BuildE8Only, StandardCodeIdOf(kind), true); break;
      case FilterKind::E8E9: code = Fit(BuildE8E9, StandardCodeIdOf(kind), true); break;
      case FilterKind::Delta: code = Fit(BuildDelta, StandardCodeIdOf(kind), false); break;
      case FilterKind::Rgb: code = Fit(BuildRgb, StandardCodeIdOf(kind), true); break;
      case FilterKind::Audio: break;
    }
    assert(!code.empty());
  }
  return code;
}

}  // namespace pack
