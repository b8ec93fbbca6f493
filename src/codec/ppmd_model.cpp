// PpmdModel: the variant H model (restart, learning, successor building,
// frequency halving), the halves of its coding steps and the decoder.
#include "codec/ppmd.h"
#include "util/memory.h"

namespace codec {

namespace {

// Indexed by column & 7 in RestartModel: each value is divided by the row + 2 and subtracted from
// kPpmdBinaryScale to seed the binary probabilities.
constexpr uint16_t kBinaryEscapeInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// BinaryMiss picks an entry with p >> 10, so the 16 entries cover every p below 16 << 10.
constexpr uint8_t kEscapeEstimates[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

}  // namespace

// ---- start and restart ----------------------------------------------------------------

void PpmdModel::StartModel(uint32_t order) {
  // Starts at 1 so that the zeroed symbolMask entries never match the stamp.
  maskStamp = 1;
  maxOrder = order;
  RestartModel();
  // Maps a suffix's state count minus one to a binary column offset: 1 state gives 0, 2 give 2, 3
  // to 11 give 4, more give 6.
  binaryColumnOfCount[0] = 0;
  binaryColumnOfCount[1] = 2;
  for (uint32_t i = 2; i < 11; ++i) binaryColumnOfCount[i] = 4;
  for (uint32_t i = 11; i < 256; ++i) binaryColumnOfCount[i] = 6;
  for (uint32_t i = 0; i < 3; ++i) seeRowOfCount[i] = static_cast<uint8_t>(i);
  // From 3 on, value v appears v - 2 times.
  for (uint32_t i = 3, v = 3, left = 1; i < 256; ++i) {
    // Rows run 0, 1, 2, 3, 4, 4, 5, 5, 5, ...; values 3 to 24 fill indexes 3 to 255 exactly (1 + 2
    // + ... + 22 = 253), so no row passes the 25 rows of seeContexts.
    seeRowOfCount[i] = static_cast<uint8_t>(v);
    if (--left == 0) left = ++v - 2;
  }
  // Symbols 0 to 63 give 0, the rest 8; these feed the binary and SEE column numbers.
  for (uint32_t i = 0; i < 256; ++i) highBitTable[i] = i < 64 ? 0 : 8;
  // Used only for contexts holding all 256 symbols, where SeeFor sets scale to 1.
  fallbackSee.shift = 7;
}

void PpmdModel::RestartModel() {
  // Cleared together with the layout, so no stale stamp survives a restart.
  std::memset(symbolMask, 0, sizeof(symbolMask));
  alloc.ResetLayout();
  // Negative start for the run counter, clamped at order 12: order 6 gives -7, order 16 gives -13.
  runInit = -static_cast<int32_t>(maxOrder < 12 ? maxOrder : 12) - 1;
  // The root's header: state count u16 at +0, states offset u32 at +4, suffix u32 at +8, where 0
  // means no suffix.
  const uint32_t root = alloc.TakeContextUnit();
  currentContext = topContext = root;
  alloc.Store32(root + 8, 0);
  orderDrop = static_cast<int32_t>(maxOrder);
  alloc.Store16(root, 256);
  // The 256 states of frequency 1 sum to 256; the total is one more.
  SetTotalFrequency(root, 257);
  // 256 states of 6 bytes are 1536 bytes, 128 units of 12 bytes.
  const uint32_t states = alloc.TakeUnits(128);
  alloc.Store32(root + 4, states);
  // Gives BinaryProbability and EscapeFromContext a valid previous state to read.
  lastState = states;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t s = states + 6 * i;
    alloc.area[s] = static_cast<uint8_t>(i);
    alloc.area[s + 1] = 1;
    SetSuccessor(s, 0);
  }
  runCount = runInit;
  lastHit = 0;
  // Column k + 8j starts from BinaryEscapeInit[k]. One plain loop each: the
  // module is built for size.
#pragma GCC unroll 1
  for (uint32_t i = 0; i < 128 * 64; ++i)
    binaryProbabilities[i >> 6][i & 63] = static_cast<uint16_t>(kPpmdBinaryScale - kBinaryEscapeInit[i & 7] / ((i >> 6) + 2));
#pragma GCC unroll 1
  // SEE row r starts with sum (5r + 10) << 3 and shift 3: row 0 gets 80, row 24 gets 1040.
  for (uint32_t i = 0; i < 25 * 16; ++i) {
    SeeContext& see = seeContexts[i >> 4][i & 15];
    see.sum = static_cast<uint16_t>((5 * (i >> 4) + 10) << 3);
    see.shift = 3;
    see.count = 4;
  }
}

// ---- decoding -----------------------------------------------------------------------

bool PpmdModel::StartBlock(PpmdInput& in, int32_t& escapeSymbol) {
  input = &in;
  // Flag 0x20 carries a memory byte and a new order in the low five bits; without it the previous
  // model goes on, and with no area the block fails.
  const uint32_t flags = in.NextByte();
  uint32_t memory = 0;
  if (flags & 0x20)
    memory = in.NextByte();
  else if (alloc.areaSize == 0)
    return false;
  // Only with flag 0x40 is escapeSymbol changed; otherwise the caller's value stands.
  if (flags & 0x40) escapeSymbol = static_cast<int32_t>(in.NextByte());
  low = 0;
  code = 0;
  range = 0xFFFFFFFF;
  // The coder reads four code bytes before any symbol.
  for (int i = 0; i < 4; ++i) code = (code << 8) | in.NextByte();
  if (flags & 0x20) {
    uint32_t order = (flags & 0x1F) + 1;
    // Orders above 16 grow three per step: field 0x1F gives 32, then 16 + 3 * 16 = 64.
    if (order > 16) order = 16 + 3 * (order - 16);
    // Order 1 frees the model and leaves both contexts 0, so the block reports no model.
    if (order == 1) {
      alloc.FreeArea();
      currentContext = topContext = 0;
      return false;
    }
    // The memory byte m asks for m + 1 MiB, from 1 to 256.
    if (!alloc.Reserve(memory + 1)) util::OutOfMemory();
    StartModel(order);
  }
  return currentContext != 0;
}

void PpmdModel::DropModel() {
  alloc.FreeArea();
  // A minimal model: 1 MiB at order 2.
  if (!alloc.Reserve(1)) util::OutOfMemory();
  StartModel(2);
}

int PpmdModel::DecodeByte() {
  if (!ContextInArea(currentContext)) return -1;
  // One-state contexts keep their state inline and use the binary path.
  if (NumStates(currentContext) != 1) {
    if (!DecodeInContext(currentContext)) return -1;
  } else {
    DecodeInBinary(currentContext);
  }
  Consume();
  // lastState 0 marks an escape: the symbol is sought in shorter suffixes, each step raising
  // orderDrop.
  while (lastState == 0) {
    Normalize();
    do {
      ++orderDrop;
      currentContext = SuffixOf(currentContext);
      if (!ContextInArea(currentContext)) return -1;
    } while (NumStates(currentContext) == maskedCount);
    if (!DecodeAfterEscape(currentContext)) return -1;
    Consume();
  }
  const int symbol = static_cast<int>(Symbol(lastState));
  // FinishSymbol needs lastState and orderDrop as the decode left them.
  FinishSymbol();
  Normalize();
  return symbol;
}

void PpmdModel::DecodeInBinary(uint32_t c) {
  const uint32_t s = OneState(c);
  uint16_t& p = BinaryProbability(c, s);
  // The interval is split into 1 << 14 parts; a count below p selects the single state.
  range >>= 14;
  const uint32_t count = (code - low) / range;
  if (count < p)
    BinaryHit(s, p);
  else
    BinaryMiss(s, p);
}

bool PpmdModel::DecodeInContext(uint32_t c) {
  const uint32_t n = NumStates(c);
  uint32_t s = StatesOf(c);
  if (!StatesInArea(s, n)) return false;
  scale = TotalFrequency(c);
  // A zero total or a range smaller than the total would make the division meaningless, so the
  // input is taken as corrupt.
  if (scale == 0 || range / scale == 0) return false;
  range /= scale;
  const uint32_t count = (code - low) / range;
  if (count >= scale) return false;
  uint32_t hi = Frequency(s);
  // The first state's interval starts at 0, so it is checked before the running sum.
  if (count < hi) {
    HitFirst(c, s, hi);
    return true;
  }
  if (lastState == 0) return false;
  lastHit = 0;
  for (uint32_t i = 1; i < n; ++i) {
    s += 6;
    hi += Frequency(s);
    // States follow in order, each taking [hi - frequency, hi) of the total.
    if (hi > count) {
      lowCount = hi - Frequency(s);
      highCount = hi;
      HitLater(c, s);
      return true;
    }
  }
  // A count past every state's sum lands in the escape interval [hi, scale).
  EscapeFromContext(c, hi);
  return true;
}

bool PpmdModel::DecodeAfterEscape(uint32_t c) {
  const uint32_t n = NumStates(c);
  uint32_t s = StatesOf(c);
  if (n <= maskedCount || n < 2 || !StatesInArea(s, n)) return false;
  // d is the number of states not yet masked; fewer found than d means corrupt data.
  const uint32_t d = n - maskedCount;
  SeeContext* see = SeeFor(c, n, d);
  uint32_t collected[256];
  uint32_t hi = 0;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n && k < d; ++i, s += 6) {
    if (symbolMask[Symbol(s)] == maskStamp) continue;
    hi += Frequency(s);
    collected[k++] = s;
  }
  if (k < d) return false;
  // scale now covers the unmasked states [0, hi) plus the SEE escape estimate [hi, scale).
  // Example: unmasked frequencies 4, 2, 1 and estimate 2 give scale 9; count 5 picks the second
  // state with [4, 6), count 8 escapes with [7, 9).
  scale += hi;
  if (range / scale == 0) return false;
  range /= scale;
  const uint32_t count = (code - low) / range;
  if (count >= scale) return false;
  if (count < hi) {
    uint32_t sum = 0;
    uint32_t i = 0;
    while ((sum += Frequency(collected[i])) <= count) ++i;
    lowCount = sum - Frequency(collected[i]);
    highCount = sum;
    HitAfterEscape(c, see, collected[i]);
  } else {
    lowCount = hi;
    highCount = scale;
    MissAfterEscape(n, see, collected, d);
  }
  return true;
}

// ---- the model halves of the coding steps -----------------------------------------------

uint32_t PpmdModel::FindState(uint32_t c, uint32_t sym) const {
  const uint32_t n = NumStates(c);
  // A one-state context keeps its state inline; 0 means the symbol is absent.
  if (n == 1) return Symbol(OneState(c)) == sym ? OneState(c) : 0;
  uint32_t s = StatesOf(c);
  if (!StatesInArea(s, n)) return 0;
  for (uint32_t i = 0; i < n; ++i, s += 6)
    if (Symbol(s) == sym) return s;
  return 0;
}

uint16_t& PpmdModel::BinaryProbability(uint32_t c, uint32_t s) {
  // Also records the previous symbol's high bit for SeeFor.
  highBitFlag = highBitTable[Symbol(lastState)];
  const uint32_t suffixStates = NumStates(SuffixOf(c));
  // The parts add to at most 1 + 6 + 8 + 16 + 32 = 63, within 64 columns; the last part is 32
  // while runCount is negative.
  const uint32_t column = lastHit + binaryColumnOfCount[(suffixStates - 1) & 255] + highBitFlag +
                          2 * highBitTable[Symbol(s)] + ((runCount >> 26) & 0x20);
  // BinaryHit caps the frequency at 128, so the row stays within 0 to 127.
  return binaryProbabilities[(Frequency(s) - 1) & 127][column];
}

void PpmdModel::BinaryHit(uint32_t s, uint16_t& p) {
  PrefetchSuccessor(s);
  lastState = s;
  const uint32_t f = Frequency(s);
  if (f < 128) SetFrequency(s, f + 1);
  lowCount = 0;
  // highCount must take p before the update, as the coder used that value.
  highCount = p;
  // p moves up by about 1/128 of the rest: 8192 becomes 8256.
  p = static_cast<uint16_t>(p + 128 - ((p + 32) >> 7));
  lastHit = 1;
  ++runCount;
}

void PpmdModel::BinaryMiss(uint32_t s, uint16_t& p) {
  // The escape interval [old p, scale) is recorded before p drops: 8192 becomes 8128.
  lowCount = p;
  p = static_cast<uint16_t>(p - ((p + 32) >> 7));
  highCount = kPpmdBinaryScale;
  // The escape estimate for the next context derives from the lowered probability.
  escapeInit = kEscapeEstimates[p >> 10];
  maskedCount = 1;
  symbolMask[Symbol(s)] = maskStamp;
  lastHit = 0;
  lastState = 0;
}

void PpmdModel::HitFirst(uint32_t c, uint32_t s, uint32_t hi) {
  PrefetchSuccessor(s);
  highCount = hi;
  // A hit counts as a run when the first state holds more than half the total: 10 of 15 does, 7 of
  // 15 not.
  lastHit = 2 * hi > scale;
  runCount += lastHit;
  lastState = s;
  SetFrequency(s, hi + 4);
  SetTotalFrequency(c, TotalFrequency(c) + 4);
  if (hi + 4 > kPpmdMaxFrequency) HalveFrequencies(c);
  lowCount = 0;
}

void PpmdModel::HitLater(uint32_t c, uint32_t s) {
  PrefetchSuccessor(s);
  lastState = s;
  SetFrequency(s, Frequency(s) + 4);
  SetTotalFrequency(c, TotalFrequency(c) + 4);
  // One swap per hit keeps the list roughly in falling frequency order; lastState follows the
  // moved state.
  if (Frequency(s) > Frequency(s - 6)) {
    SwapStates(s, s - 6);
    lastState = s - 6;
    if (Frequency(s - 6) > kPpmdMaxFrequency) HalveFrequencies(c);
  }
}

void PpmdModel::EscapeFromContext(uint32_t c, uint32_t hi) {
  // SeeFor later adds this flag to its column.
  highBitFlag = highBitTable[Symbol(lastState)];
  lowCount = hi;
  const uint32_t n = NumStates(c);
  uint32_t s = StatesOf(c);
  // Every state here is masked, so lower orders skip these symbols.
  for (uint32_t i = 0; i < n; ++i, s += 6) symbolMask[Symbol(s)] = maskStamp;
  maskedCount = n;
  lastState = 0;
  highCount = scale;
}

SeeContext* PpmdModel::SeeFor(uint32_t c, uint32_t n, uint32_t d) {
  if (n == 256) {
    scale = 1;
    return &fallbackSee;
  }
  const int32_t suffixMore = static_cast<int32_t>(NumStates(SuffixOf(c))) - static_cast<int32_t>(n);
  // Bit 0: fewer unmasked states than the suffix's surplus; bit 1: a low total; bit 2: more masked
  // than unmasked; plus 0 or 8 from highBitFlag, giving columns 0 to 15.
  const uint32_t column = (static_cast<int32_t>(d) < suffixMore) + 2 * (TotalFrequency(c) < 11 * n) +
                          4 * (maskedCount > d) + highBitFlag;
  SeeContext* see = &seeContexts[seeRowOfCount[d - 1]][column];
  // scale holds the escape estimate until DecodeAfterEscape adds the symbol mass.
  scale = see->TakeMean();
  return see;
}

void PpmdModel::HitAfterEscape(uint32_t c, SeeContext* see, uint32_t s) {
  PrefetchSuccessor(s);
  see->Hit();
  lastState = s;
  SetFrequency(s, Frequency(s) + 4);
  SetTotalFrequency(c, TotalFrequency(c) + 4);
  if (Frequency(s) > kPpmdMaxFrequency) HalveFrequencies(c);
  // A new stamp unmasks every symbol at once; the wrap to 0 is handled in FinishSymbol.
  ++maskStamp;
  runCount = runInit;
}

void PpmdModel::MissAfterEscape(uint32_t n, SeeContext* see, const uint32_t* collected, uint32_t d) {
  for (uint32_t i = 0; i < d; ++i) symbolMask[Symbol(collected[i])] = maskStamp;
  // scale here is the whole total, escape interval included.
  see->sum = static_cast<uint16_t>(see->sum + scale);
  // All n states of this context are now masked.
  maskedCount = n;
}

void PpmdModel::FinishSymbol() {
  const uint32_t successor = SuccessorOf(lastState);
  // At the top order with a successor above the text part, that successor is already a context and
  // needs no learning.
  if (orderDrop == 0 && successor > alloc.textTop) {
    currentContext = topContext = successor;
    return;
  }
  LearnSymbol();
  // A stamp of 0, from a wrap or a restart, would match cleared entries, so the mask is cleared
  // and the stamp set to 1.
  if (maskStamp == 0) {
    maskStamp = 1;
    std::memset(symbolMask, 0, sizeof(symbolMask));
  }
}

// ---- learning -----------------------------------------------------------------------

void PpmdModel::LearnSymbol() {
  const uint32_t fsSymbol = Symbol(lastState);
  const uint32_t fsFrequency = Frequency(lastState);
  uint32_t fsSuccessor = SuccessorOf(lastState);
  uint32_t q = 0;
  const uint32_t suffix = SuffixOf(currentContext);
  // The same symbol in the suffix gains 2, or 1 up to 32 in a one-state suffix; its absence forces
  // a restart.
  if (fsFrequency < kPpmdMaxFrequency / 4 && suffix != 0) {
    if (NumStates(suffix) != 1) {
      q = FindState(suffix, fsSymbol);
      if (q == 0) goto restart;
      if (q != StatesOf(suffix) && Frequency(q) >= Frequency(q - 6)) {
        SwapStates(q, q - 6);
        q -= 6;
      }
      if (Frequency(q) < kPpmdMaxFrequency - 9) {
        SetFrequency(q, Frequency(q) + 2);
        SetTotalFrequency(suffix, TotalFrequency(suffix) + 2);
      }
    } else {
      q = OneState(suffix);
      if (Frequency(q) < 32) SetFrequency(q, Frequency(q) + 1);
    }
  }
  {
    // At the top order the successor chain is built and becomes the new context.
    if (orderDrop == 0) {
      const uint32_t built = BuildSuccessors(true, q);
      SetSuccessor(lastState, built);
      currentContext = topContext = built;
      if (built == 0) goto restart;
      return;
    }
    // The symbol goes into the text part; a text top reaching the units part forces a restart.
    alloc.area[alloc.textTop++] = static_cast<uint8_t>(fsSymbol);
    uint32_t successor = alloc.textTop;
    if (alloc.textTop >= alloc.unitsBase) goto restart;
    if (fsSuccessor != 0) {
      // A successor at or below textTop is a text position, not a context, so real contexts are
      // built from it.
      if (fsSuccessor <= alloc.textTop) {
        fsSuccessor = BuildSuccessors(false, q);
        if (fsSuccessor == 0) goto restart;
      }
      if (--orderDrop == 0) {
        successor = fsSuccessor;
        // The appended byte is taken back when the top context differs from the current one.
        if (topContext != currentContext) --alloc.textTop;
      }
    } else {
      SetSuccessor(lastState, successor);
      fsSuccessor = currentContext;
    }

    const uint32_t ns = NumStates(currentContext);
    // s0 is the current context's total minus its states' base counts and the coded symbol's extra
    // frequency.
    const uint32_t s0 = TotalFrequency(currentContext) - ns - (fsFrequency - 1);
    for (uint32_t pc = topContext; pc != currentContext; pc = SuffixOf(pc)) {
      if (!ContextInArea(pc)) goto restart;
      const uint32_t m1 = NumStates(pc);
      if (m1 != 1) {
        // Two states fit one unit, so an even count means a full block that needs one more unit.
        if ((m1 & 1) == 0) {
          const uint32_t grown = alloc.GrowBlock(StatesOf(pc), m1 >> 1);
          if (grown == 0) goto restart;
          alloc.Store32(pc + 4, grown);
        }
        const uint32_t total = TotalFrequency(pc);
        // Example: m1 2, ns 10 and total 16 add 1 + 2 = 3.
        SetTotalFrequency(pc, total + (2 * m1 < ns) + 2 * ((4 * m1 <= ns) & (total <= 8 * m1)));
      } else {
        const uint32_t p = alloc.TakeUnits(1);
        if (p == 0) goto restart;
        std::memcpy(alloc.area + p, alloc.area + OneState(pc), 6);
        alloc.Store32(pc + 4, p);
        const uint32_t f = Frequency(p);
        // A former one-state context doubles its frequency, capped at kPpmdMaxFrequency - 4.
        SetFrequency(p, f < kPpmdMaxFrequency / 4 - 1 ? f + f : kPpmdMaxFrequency - 4);
        SetTotalFrequency(pc, Frequency(p) + escapeInit + (ns > 3));
      }
      uint32_t cf = 2 * fsFrequency * (TotalFrequency(pc) + 6);
      const uint32_t sf = s0 + TotalFrequency(pc);
      // New frequency 1 to 3 when cf < 6 sf (total + 3), else 4 to 7 (total + cf). Example:
      // fsFrequency 5, total 20, s0 30 give cf 260 and sf 50; 260 < 300, so cf becomes 3.
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        SetTotalFrequency(pc, TotalFrequency(pc) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        SetTotalFrequency(pc, TotalFrequency(pc) + cf);
      }
      // The new state goes after the last one, then the count grows.
      const uint32_t added = StatesOf(pc) + 6 * m1;
      alloc.area[added] = static_cast<uint8_t>(fsSymbol);
      SetFrequency(added, cf);
      SetSuccessor(added, successor);
      alloc.Store16(pc, m1 + 1);
    }
    currentContext = topContext = fsSuccessor;
    return;
  }
restart:
  RestartModel();
  // Makes FinishSymbol clear the mask for the fresh model.
  maskStamp = 0;
}

uint32_t PpmdModel::BuildSuccessors(bool skip, uint32_t q) {
  uint32_t stack[kPpmdMaxStack];
  uint32_t depth = 0;
  uint32_t c = currentContext;
  // States whose successor equals this text position get new contexts.
  const uint32_t up = SuccessorOf(lastState);
  const uint32_t sym = Symbol(lastState);
  if (!skip) {
    stack[depth++] = lastState;
    if (SuffixOf(c) == 0) goto built;
  }
  {
    uint32_t p = 0;
    // With q given, the first suffix step uses q without a search.
    bool entry = q != 0;
    if (entry) {
      c = SuffixOf(c);
      p = q;
    }
    for (;;) {
      if (!entry) {
        c = SuffixOf(c);
        if (!ContextInArea(c)) return 0;
        p = FindState(c, sym);
        if (p == 0) return 0;
      }
      entry = false;
      // A state with another successor marks an existing context, where building starts.
      if (SuccessorOf(p) != up) {
        c = SuccessorOf(p);
        break;
      }
      // A full stack returns 0, which makes the caller restart.
      if (depth == kPpmdMaxStack) return 0;
      stack[depth++] = p;
      if (SuffixOf(c) == 0) break;
    }
  }
built:
  if (depth == 0) return c;
  if (up >= alloc.areaEnd) return 0;
  // The next symbol and successor come from the text at up.
  const uint32_t newSymbol = alloc.area[up];
  const uint32_t newSuccessor = up + 1;
  uint32_t newFrequency;
  if (NumStates(c) != 1) {
    if (c <= alloc.textTop) return 0;
    const uint32_t p = FindState(c, newSymbol);
    if (p == 0) return 0;
    const uint32_t cf = Frequency(p) - 1;
    const uint32_t s0 = TotalFrequency(c) - NumStates(c) - cf;
    // cf 9 and s0 6: 18 > 6, so 1 + (18 + 18 - 1) / 12 = 3; with 2 cf <= s0 the result is 1 or 2.
    newFrequency = 1 + (2 * cf <= s0 ? (5 * cf > s0) : (2 * cf + 3 * s0 - 1) / (2 * (s0 == 0 ? 1 : s0)));
  } else {
    newFrequency = Frequency(OneState(c));
  }
  // Pops start from the shortest order, so each new child becomes the next one's suffix; the last
  // is returned.
  do {
    const uint32_t child = alloc.TakeContextUnit();
    if (child == 0) return 0;
    alloc.Store16(child, 1);
    const uint32_t one = OneState(child);
    alloc.area[one] = static_cast<uint8_t>(newSymbol);
    alloc.area[one + 1] = static_cast<uint8_t>(newFrequency);
    SetSuccessor(one, newSuccessor);
    alloc.Store32(child + 8, c);
    SetSuccessor(stack[--depth], child);
    c = child;
  } while (depth != 0);
  return c;
}

void PpmdModel::HalveFrequencies(uint32_t c) {
  const uint32_t oldCount = NumStates(c);
  const uint32_t states = StatesOf(c);
  // The coded state is moved to the front before halving.
  for (uint32_t p = lastState; p != states; p -= 6) SwapStates(p, p - 6);
  SetFrequency(states, Frequency(states) + 4);
  uint32_t total = TotalFrequency(c) + 4;
  int32_t esc = static_cast<int32_t>(total - Frequency(states));
  // Outside the top order frequencies round up, so 1 stays 1; at the top order 1 becomes 0.
  const uint32_t adder = orderDrop != 0;
  SetFrequency(states, (Frequency(states) + adder) >> 1);
  total = Frequency(states);
  uint32_t p = states;
  for (uint32_t i = 1; i < oldCount; ++i) {
    p += 6;
    esc -= static_cast<int32_t>(Frequency(p));
    SetFrequency(p, (Frequency(p) + adder) >> 1);
    total += Frequency(p);
    // Insertion sort keeps the falling order after halving.
    if (Frequency(p) > Frequency(p - 6)) {
      uint8_t moved[6];
      std::memcpy(moved, alloc.area + p, 6);
      uint32_t at = p;
      do {
        std::memcpy(alloc.area + at, alloc.area + at - 6, 6);
        at -= 6;
      } while (at != states && moved[1] > Frequency(at - 6));
      std::memcpy(alloc.area + at, moved, 6);
    }
  }
  uint32_t count = oldCount;
  if (Frequency(p) == 0) {
    // The first state never reaches 0: it had at least 5.
    uint32_t zeros = 0;
    while (zeros + 1 < oldCount && Frequency(states + 6 * (oldCount - 1 - zeros)) == 0) ++zeros;
    esc += static_cast<int32_t>(zeros);
    count -= zeros;
    alloc.Store16(c, count);
    if (count == 1) {
      uint8_t t[6];
      std::memcpy(t, alloc.area + states, 6);
      do {
        // Each pass halves the frequency rounding up while the escape mass halves.
        t[1] = static_cast<uint8_t>(t[1] - (t[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      // The state is copied out first, as its block returns to the allocator.
      alloc.ReturnUnits(states, (oldCount + 1) >> 1);
      std::memcpy(alloc.area + OneState(c), t, 6);
      lastState = OneState(c);
      return;
    }
  }
  // The escape mass adds half of itself, rounded up.
  SetTotalFrequency(c, total + static_cast<uint32_t>(esc - (esc >> 1)));
  const uint32_t n0 = (oldCount + 1) >> 1;
  const uint32_t n1 = (count + 1) >> 1;
  // Example: 5 states dropping to 3 need 2 units instead of 3.
  if (n0 != n1) alloc.Store32(c + 4, alloc.ShrinkBlock(states, n0, n1));
  lastState = StatesOf(c);
}

}  // namespace codec
