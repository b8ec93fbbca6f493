#include "script/script_parser.h"

#include "platform/platform.h"
#include "util/memory.h"
#include "util/strings.h"

namespace script {

const char* ReadScriptLine(const char* text, char* name, char* value, size_t size, bool* overflow, bool* hasEquals) {
  *overflow = false;
  if (hasEquals != nullptr) *hasEquals = false;
  if (value != nullptr) value[0] = '\0';
  if (text == nullptr || text[0] == '\0') {
    name[0] = '\0';
    return nullptr;
  }
  const char* p = text;
  size_t length = 0;
  size_t equalsAt = 0;
  bool equalsSeen = false;
  while (*p != '\0') {
    const char c = *p;
    if (c == '=' && value != nullptr && !equalsSeen) {
      // Not copied: the value starts where it would have gone.
      equalsSeen = true;
      equalsAt = length;
      ++p;
      continue;
    }
    if (c == '\r') {
      ++p;
      if (*p != '\0') ++p;  // CR LF, or CR and any other character
      break;
    }
    if (c == '\n') {
      ++p;
      break;
    }
    if (length + 1 >= size) {
      *overflow = true;  // this character starts the next line
      break;
    }
    name[length++] = c;
    ++p;
  }
  name[length] = '\0';
  if (equalsSeen) {
    if (hasEquals != nullptr) *hasEquals = true;
    char expanded[kLineSize];
    const char* raw = name + equalsAt;
    const uint32_t needed = plat::ExpandEnvironment(raw, expanded, sizeof expanded);
    // An expansion that fails or does not fit leaves the value as written.
    const char* source = needed != 0 && needed <= sizeof expanded ? expanded : raw;
    size_t n = util::Length(source);
    if (n > size - 1) n = size - 1;
    util::CopyBytes(value, source, n);
    value[n] = '\0';
    name[equalsAt] = '\0';
  }
  return p;
}

const char* NextParam(const char* source, char* out) {
  out[0] = '\0';
  if (source == nullptr || source[0] == '\0') return nullptr;
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < kLineSize) out[n++] = c;
  };
  bool inQuotes = false;
  const char* p = source;
  while (*p != '\0') {
    if (p[0] == '"') {
      // A doubled quote is one quote character, except as a whole parameter
      // of its own: there it is an empty quoted parameter.
      if (p[1] == '"' && (inQuotes || p != source || (p[2] != ',' && p[2] != '\0'))) {
        put('"');
        p += 2;
        continue;
      }
      if (inQuotes) {
        inQuotes = false;
      } else if (util::FindByte(p + 1, '"') != nullptr) {
        inQuotes = true;
      } else {
        put('"');  // a lone quote with no partner is text
      }
      ++p;
      continue;
    }
    if (p[0] == ',' && !inQuotes) {
      out[n] = '\0';
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      return p;
    }
    put(*p++);
  }
  out[n] = '\0';
  return p;
}

char* ReadScriptBlock(const char* text) {
  char* block = static_cast<char*>(util::AllocateBytes(kBlockSize));
  if (block == nullptr) return nullptr;
  block[0] = '\0';
  size_t used = 0;         // bytes in the block
  bool endsInCrLf = false;  // the last line written ended in CR LF
  char line[kLineSize];
  bool overflow = false;
  const char* p = text;
  while ((p = ReadScriptLine(p, line, nullptr, sizeof line, &overflow, nullptr)) != nullptr) {
    if (used == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    const size_t length = util::Length(line);
    // Counted without the last CR LF; what stays of trailing blanks after a
    // cut line counts, so the block can never pass its buffer.
    const size_t gathered = endsInCrLf ? used - 2 : used;
    if (length + gathered > kBlockSize - 5) break;
    util::CopyBytes(block + used, line, length + 1);
    used += length;
    endsInCrLf = false;
    if (!overflow) {
      while (used > 0 && block[used - 1] == ' ') --used;
      block[used++] = '\r';
      block[used++] = '\n';
      block[used] = '\0';
      endsInCrLf = true;
    }
  }
  return block;
}

void DecodeEscapes(char* text) {
  char* out = text;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      ++p;
    } else if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
}

void MakeValueName(const char* path, char* out) {
  for (; *path != '\0'; ++path) *out++ = (*path == ':' || *path == '\\' || *path == '/') ? '%' : *path;
  *out = '\0';
}

}  // namespace script
