#include "codec/vm_code.h"

namespace codec {

// operands, byte-mode bit, jump target
const VmOpcodeInfo kOpcodeInfo[kVmCodedOpcodes] = {
    {2, true, false},   // mov
    {2, true, false},   // cmp
    {2, true, false},   // add
    {2, true, false},   // sub
    {1, false, true},   // jz
    {1, false, true},   // jnz
    {1, true, false},   // inc
    {1, true, false},   // dec
    {1, false, true},   // jmp
    {2, true, false},   // xor
    {2, true, false},   // and
    {2, true, false},   // or
    {2, true, false},   // test
    {1, false, true},   // js
    {1, false, true},   // jns
    {1, false, true},   // jb
    {1, false, true},   // jbe
    {1, false, true},   // ja
    {1, false, true},   // jae
    {1, false, false},  // push
    {1, false, false},  // pop
    {1, false, true},   // call
    {0, false, false},  // ret
    {1, true, false},   // not
    {2, true, false},   // shl
    {2, true, false},   // shr
    {2, true, false},   // sar
    {1, true, false},   // neg
    {0, false, false},  // pusha
    {0, false, false},  // popa
    {0, false, false},  // pushf
    {0, false, false},  // popf
    {2, false, false},  // movzx
    {2, false, false},  // movsx
    {2, true, false},   // xchg
    {2, true, false},   // mul
    {2, true, false},   // div
    {2, true, false},   // adc
    {2, true, false},   // sbb
    {0, false, false},  // nop
};

}  // namespace codec
