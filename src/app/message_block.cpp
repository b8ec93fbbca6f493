#include "app/message_block.h"

#include "app/file_handle.h"
#include "codec/crc32.h"
#include "platform/platform.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/strings.h"

namespace app {

namespace {

// Both markers the search looks for are kept complemented, and the mask is
// volatile, so that the compiler cannot fold them back into constant runs of
// the real bytes: the module's own copy would be found before the block.
constexpr uint8_t kMessageMarkerComplement[kMessageMarkerSize] = {0xD5, 0xD5, 0xD5, 0x92, 0x9A, 0x8C, 0x8C, 0x9E,
                                                                  0x98, 0x9A, 0x8C, 0xD5, 0xD5};
// The first bytes of the archive's marker block: the archive has begun.
constexpr uint32_t kArchiveMarkerPrefix = 6;
constexpr uint8_t kArchiveMarkerComplement[kArchiveMarkerPrefix] = {0xA5, 0x90, 0x89, 0xDE, 0xE5, 0xF8};
volatile uint8_t g_markerMask = 0xFF;

bool MatchesComplement(const uint8_t* p, const uint8_t* complement, uint32_t n) {
  const uint8_t mask = g_markerMask;
  for (uint32_t i = 0; i < n; i++) {
    if (p[i] != static_cast<uint8_t>(complement[i] ^ mask)) return false;
  }
  return true;
}

constexpr char kFormFeed = 0x0C;

// The character a backslash followed by c stands for, or 0 for none.
char Escape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
  }
}

// The block's file position in `file`, or -1: the marker within the first
// reads, before any archive marker.
int64_t FindMarker(FileHandle& file, uint8_t* buffer) {
  for (uint32_t read = 0; read < kMessageSearchReads; read++) {
    const int64_t position = file.Tell();
    const int32_t n = file.Read(buffer, kMessageSearchRead);
    if (n < static_cast<int32_t>(kMessageSearchOverlap)) return -1;
    const uint32_t last = static_cast<uint32_t>(n) - kMessageSearchOverlap;
    for (uint32_t i = 0; i <= last; i++) {
      if (MatchesComplement(buffer + i, kMessageMarkerComplement, kMessageMarkerSize)) return position + i;
      if (MatchesComplement(buffer + i, kArchiveMarkerComplement, kArchiveMarkerPrefix)) return -1;
    }
    // Consecutive reads overlap, so a marker across a boundary is found.
    if (!file.Seek(position + last, plat::SeekOrigin::Begin)) return -1;
  }
  return -1;
}

MessageBlock g_messages;

}  // namespace

void MakeMessageMarker(char out[kMessageMarkerSize]) {
  const uint8_t mask = g_markerMask;
  for (uint32_t i = 0; i < kMessageMarkerSize; i++) out[i] = static_cast<char>(kMessageMarkerComplement[i] ^ mask);
}

void MessageKey(const char* text, TextKind kind, const char* context, char out[9]) {
  const char letter = static_cast<char>(kind);
  uint32_t crc = codec::Crc32(0xFFFFFFFFu, &letter, 1);
  if (kind == TextKind::DialogText && context != nullptr) crc = codec::Crc32(crc, context, util::Length(context));
  crc = ~codec::Crc32(crc, text, util::Length(text));
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 7; i >= 0; i--) {
    out[i] = kDigits[crc & 15];
    crc >>= 4;
  }
  out[8] = '\0';
}

MessageBlock& Messages() { return g_messages; }

MessageBlock::~MessageBlock() { Reset(); }

void MessageBlock::Reset() {
  util::FreeBytes(text_);
  text_ = nullptr;
  size_ = 0;
  rtl_ = false;
}

void MessageBlock::LoadBlock(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return;
  char path[util::FileNameLimit];
  if (util::FindNamePart(fileName) != fileName) {
    if (util::Length(fileName) >= sizeof path) return;
    util::CopyString(path, fileName);
  } else {
    // A bare name is looked for beside the running module.
    const uint32_t n = plat::GetModuleFileName(path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    char* part = util::FindNamePart(path);
    if (part == path) return;
    *part = '\0';
    if (util::Length(path) + util::Length(fileName) >= sizeof path) return;
    util::AppendString(path, fileName);
  }

  FileHandle file;
  file.reportErrors = false;
  if (!file.Open(path)) return;
  uint8_t* search = static_cast<uint8_t*>(util::AllocateBytes(kMessageSearchRead));
  if (search == nullptr) return;
  const int64_t start = FindMarker(file, search);
  util::FreeBytes(search);
  if (start < 0 || !file.Seek(start, plat::SeekOrigin::Begin)) return;

  char* block = static_cast<char*>(util::AllocateBytes(kMessageBlockLimit + 1024));
  if (block == nullptr) return;
  const int32_t n = file.Read(block, kMessageBlockLimit);
  const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  // In place: the result never outgrows what was read. Line ends become form
  // feeds, which separate the entries; escapes are resolved.
  uint32_t out = 0;
  for (uint32_t in = 0; in < count && block[in] != '\0'; in++) {
    char c = block[in];
    if (c == '\\' && in + 1 < count && Escape(block[in + 1]) != 0) {
      c = Escape(block[++in]);
    } else if (c == '\r' || c == '\n') {
      c = kFormFeed;
    }
    block[out++] = c;
  }
  block[out] = '\0';
  Reset();
  text_ = block;
  size_ = out;
}

void MessageBlock::DetectRtl(bool rtlResource) {
  char direction[kDialogOutSize];
  Localize("LTR", direction, TextKind::DialogText, "LTR");
  rtl_ = rtlResource || (direction[0] == 'R' && direction[1] == 'T' && direction[2] == 'L' && direction[3] == '\0');
}

const char* MessageBlock::FindEntry(const char key[8]) const {
  const char* p = text_;
  const char* end = text_ + size_;
  while (p < end) {
    bool match = end - p >= 10 && p[8] == '=' && p[9] == '"';
    for (int i = 0; match && i < 8; i++) match = p[i] == key[i];
    if (match) return p + 10;
    while (p < end && *p != kFormFeed) p++;
    while (p < end && *p == kFormFeed) p++;
  }
  return nullptr;
}

void MessageBlock::Localize(const char* text, char* out, TextKind kind, const char* context) const {
  const uint32_t capacity = (kind == TextKind::MessageText ? kMessageOutSize : kDialogOutSize) - 1;
  const char* value = nullptr;
  if (text_ != nullptr) {
    char key[9];
    MessageKey(text, kind, context, key);
    value = FindEntry(key);
  }
  if (value == nullptr) {
    if (out != text) {
      uint32_t n = 0;
      for (; n < capacity && text[n] != '\0'; n++) out[n] = text[n];
      out[n] = '\0';
    }
    return;
  }
  // Up to the entry's end; the last entry (no form feed after it) gives at
  // most 255 characters.
  const char* end = text_ + size_;
  const char* stop = value;
  while (stop < end && *stop != kFormFeed) stop++;
  uint32_t limit = capacity;
  if (stop == end && limit > kMessageOutSize - 1) limit = kMessageOutSize - 1;
  uint32_t n = 0;
  int32_t lastQuote = -1;
  for (; value + n < stop && n < limit; n++) {
    out[n] = value[n];
    if (out[n] == '"') lastQuote = static_cast<int32_t>(n);
  }
  // The closing quote and whatever follows it on the line go; an entry
  // without one keeps all of its line.
  if (lastQuote >= 0) n = static_cast<uint32_t>(lastQuote);
  out[n] = '\0';
}

DialogScale MessageBlock::GetScale(const char* dialogName) const {
  DialogScale scale;
  char value[kDialogOutSize];
  Localize("", value, TextKind::DialogText, dialogName);
  const char* star = nullptr;
  for (const char* p = value; *p != '\0'; p++) {
    if (*p == '*') {
      star = p;
      break;
    }
  }
  if (star == nullptr) return scale;
  // A percentage above 1000 is taken as 1000, so that the sizes computed from
  // it stay far from the integer range.
  auto number = [](const char* p) {
    int32_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
      v = v * 10 + (*p - '0');
      if (v > 1000) v = 1000;
    }
    return v;
  };
  scale.width = number(value);
  scale.height = number(star + 1);
  scale.scaling = scale.width != 100 || scale.height != 100;
  return scale;
}

}  // namespace app
