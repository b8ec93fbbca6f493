/*
 * Writes PPMd blocks: a header of flag, memory and escape bytes, then symbols range-coded by
 * stepping the decoder's own model exactly as decoding would. PpmdSolidEncoder picks an escape
 * byte per file, opens a block with Start, and codes each byte, sending escape bytes as escape, 1.
 * It ends the file with escape, 2, then flushes with Finish.
 */
#include "pack/ppmd_encoder.h"

namespace pack {

uint32_t PpmdUsableOrder(uint32_t order) {
  if (order < kPpmdMinOrder) return kPpmdMinOrder;
  if (order > kPpmdMaxOrder) return kPpmdMaxOrder;
  if (order <= 16) return order;
  // 17 and 18 give 16; 20 gives 16 + 1 * 3 = 19; 64 stays 64.
  return order < 19 ? 16 : 16 + (order - 16) / 3 * 3;
}

uint32_t PpmdOrderBits(uint32_t order) {
  order = PpmdUsableOrder(order);
  // Orders above 16 are 16 + 3 (x - 16) for the stated x = 17..32.
  const uint32_t stated = order <= 16 ? order : 16 + (order - 16) / 3;
  // Order 2 gives 1, 19 (stated 17) gives 16, and 64 (stated 32) gives 31, so the result fits the
  // header's 5 order bits.
  return stated - 1;
}

bool PpmdBlockWriter::Start(std::vector<uint8_t>& out, bool newModel, uint32_t order, uint32_t mib, int escape) {
  out_ = &out;
  uint32_t flags = 0x80;
  if (newModel) flags |= 0x20 | PpmdOrderBits(order);
  if (escape >= 0) flags |= 0x40;
  out.push_back(static_cast<uint8_t>(flags));
  // mib of 1..256 fits a byte as mib - 1.
  if (newModel) out.push_back(static_cast<uint8_t>(mib - 1));
  if (escape >= 0) out.push_back(static_cast<uint8_t>(escape));
  low_ = 0;
  range_ = 0xFFFFFFFF;
  if (newModel) {
    if (!model_.alloc.Reserve(mib)) return false;
    model_.StartModel(PpmdUsableOrder(order));
  }
  // Start succeeds only when the model has a current context to code from.
  return model_.currentContext != 0;
}

// The decoder's DecodeByte with the symbol known: the same model halves,
// the interval given to the encoder instead of read from the code.
void PpmdBlockWriter::Encode(uint32_t symbol) {
  codec::PpmdModel& m = model_;
  uint32_t c = m.currentContext;
  const uint32_t n = m.NumStates(c);
  if (n != 1) {
    uint32_t s = m.StatesOf(c);
    m.scale = m.TotalFrequency(c);
    uint32_t hi = m.Frequency(s);
    if (m.Symbol(s) == symbol) {
      m.HitFirst(c, s, hi);
    } else {
      m.lastHit = 0;
      bool found = false;
      for (uint32_t i = 1; i < n; ++i) {
        // States sit 6 bytes apart, and hi sums their frequencies. With frequencies 5, 3, 2 and
        // the symbol second, hi goes 5 then 8, giving the interval [5, 8).
        s += 6;
        hi += m.Frequency(s);
        if (m.Symbol(s) == symbol) {
          m.lowCount = hi - m.Frequency(s);
          m.highCount = hi;
          m.HitLater(c, s);
          found = true;
          break;
        }
      }
      // hi now sums every state, where the escape's interval begins.
      if (!found) m.EscapeFromContext(c, hi);
    }
    Narrow();
  } else {
    const uint32_t s = codec::PpmdModel::OneState(c);
    // A one-state context codes hit or miss with a 16-bit probability, and NarrowBinary scales the
    // range by 2^14 for it.
    uint16_t& p = m.BinaryProbability(c, s);
    if (m.Symbol(s) == symbol)
      m.BinaryHit(s, p);
    else
      m.BinaryMiss(s, p);
    NarrowBinary();
  }
  // An escape leaves lastState at 0, so the symbol is coded again in shorter contexts until one
  // holds it.
  while (m.lastState == 0) {
    Normalize();
    // Suffixes whose states are all masked (already excluded) offer nothing new and are passed
    // over.
    do {
      ++m.orderDrop;
      c = m.currentContext = m.SuffixOf(c);
    } while (m.NumStates(c) == m.maskedCount);
    const uint32_t count = m.NumStates(c);
    const uint32_t d = count - m.maskedCount;
    codec::SeeContext* see = m.SeeFor(c, count, d);
    uint32_t collected[256];
    uint32_t hi = 0;
    uint32_t k = 0;
    uint32_t hit = 0;
    uint32_t hitLow = 0;
    uint32_t s = m.StatesOf(c);
    // Only unmasked states count, and the loop stops once all d of them are seen.
    for (uint32_t i = 0; i < count && k < d; ++i, s += 6) {
      if (m.symbolMask[m.Symbol(s)] == m.maskStamp) continue;
      if (m.Symbol(s) == symbol) {
        hit = s;
        hitLow = hi;
      }
      hi += m.Frequency(s);
      collected[k++] = s;
    }
    m.scale += hi;
    if (hit != 0) {
      m.lowCount = hitLow;
      m.highCount = hitLow + m.Frequency(hit);
      m.HitAfterEscape(c, see, hit);
    } else {
      m.lowCount = hi;
      // A miss codes the escape as the span above all unmasked frequencies, up to the scale.
      m.highCount = m.scale;
      m.MissAfterEscape(count, see, collected, d);
    }
    Narrow();
  }
  m.FinishSymbol();
  Normalize();
}

void PpmdBlockWriter::Finish() {
  for (int i = 0; i < 4; ++i) {
    // low is flushed top byte first, four bytes in all.
    out_->push_back(static_cast<uint8_t>(low_ >> 24));
    low_ <<= 8;
  }
}

PpmdSolidEncoder::PpmdSolidEncoder(uint32_t order, uint32_t mib)
    : order_(PpmdUsableOrder(order)), mib_(mib < 1 ? 1 : mib > kPpmdMaxMemory ? kPpmdMaxMemory : mib) {}

bool PpmdSolidEncoder::Add(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  // The rarest byte costs the fewest escapes; the current one wins ties.
  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  // A non-solid start resets the decoder's escape symbol to 2.
  const int current = started_ ? escape_ : 2;
  int escape = current;
  // The strict comparison keeps the current escape on ties, so an empty file keeps it too.
  for (int b = 0; b < 256; ++b)
    if (counts[b] < counts[escape]) escape = b;
  // The escape byte goes into the header only when it changes.
  if (!writer_.Start(out, !started_, order_, mib_, escape != current ? escape : -1)) return false;
  started_ = true;
  escape_ = escape;
  const uint32_t esc = static_cast<uint32_t>(escape);
  for (size_t i = 0; i < size; ++i) {
    writer_.Encode(data[i]);
    if (data[i] == esc) writer_.Encode(1);
  }
  writer_.Encode(esc);
  writer_.Encode(2);
  writer_.Finish();
  return true;
}

bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size < 256) return false;
  size_t text = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    text += (b >= 32 && b < 127) || b == '\n' || b == '\r' || b == '\t';
  }
  // At least nine in ten, rounded: 1000 bytes need 900 text bytes.
  return text >= size - size / 10;
}

bool PpmdCompress(const uint8_t* data, size_t size, uint32_t order, uint32_t mib, std::vector<uint8_t>& out) {
  // A fresh encoder, so its one block starts a new model.
  PpmdSolidEncoder encoder(order, mib);
  return encoder.Add(data, size, out);
}

}  // namespace pack
