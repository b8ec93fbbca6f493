// The translated texts carried in the module file: a text block between the
// program and the appended archive, opened by the block marker. Entries are
// found by a key, the CRC-32 of the English text with its kind and (for dialog
// texts) the dialog's resource name, so the block holds no English. The block
// also gives dialog sizes in percent and the layout direction. Portable: the
// Win32 dialogs (src/ui/) apply what this finds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

enum class TextKind : char {
  MessageText = 's',  // string-table texts
  DialogText = '$',   // dialog captions and control texts, sizes, direction
};

// Bytes of the block marker; the block runs at most kMessageBlockLimit bytes
// from its first byte.
constexpr uint32_t kMessageMarkerSize = 13;
constexpr uint32_t kMessageBlockLimit = 65536;
// The search for the marker: reads of this many bytes, overlapping by
// kMessageSearchOverlap, at most kMessageSearchReads of them.
constexpr uint32_t kMessageSearchRead = 8192;
constexpr uint32_t kMessageSearchOverlap = 16;
constexpr uint32_t kMessageSearchReads = 64;
// Out buffers of Localize, terminator included.
constexpr uint32_t kMessageOutSize = 256;
constexpr uint32_t kDialogOutSize = 1024;

// The marker "***messages**", built at run time: the module must not hold it
// as one run of bytes, or the search would find the module's own copy.
void MakeMessageMarker(char out[kMessageMarkerSize]);

// The key of a text: "%08x" of the CRC-32 over the kind letter, the context
// (none for string-table texts) and the text. out gets 8 digits and a 0.
void MessageKey(const char* text, TextKind kind, const char* context, char out[9]);

// The percentages and direction of one dialog, from GetScale.
struct DialogScale {
  int32_t width = 100;
  int32_t height = 100;
  bool scaling = false;  // on unless both are 100
};

class MessageBlock {
 public:
  MessageBlock() = default;
  ~MessageBlock();
  MessageBlock(const MessageBlock&) = delete;
  MessageBlock& operator=(const MessageBlock&) = delete;

  // Finds and reads the block of `fileName`. A name without a folder is
  // taken from the running module's folder. Any failure (no file, no marker,
  // the archive's marker first, no memory) leaves no block, silently.
  void LoadBlock(const char* fileName);
  // Sets rtl: when the module has a dialog resource "RTL" (the caller looks
  // it up), or when the block gives "RTL" for the direction entry.
  void DetectRtl(bool rtlResource);

  // Out receives the translation of `text`, or the text itself when there is
  // none. out holds kMessageOutSize (string-table texts) or kDialogOutSize
  // (dialog texts) bytes and may be the text's own buffer. context: the
  // dialog's resource name, ignored for string-table texts.
  void Localize(const char* text, char* out, TextKind kind, const char* context) const;
  // The size entry of a dialog ("120*110").
  DialogScale GetScale(const char* dialogName) const;

  bool HasBlock() const { return text_ != nullptr; }
  bool Rtl() const { return rtl_; }
  uint32_t Size() const { return size_; }
  const char* Text() const { return text_; }
  // Drops the block and the direction (tests).
  void Reset();

 private:
  // The value of the entry with `key`, or null.
  const char* FindEntry(const char key[8]) const;

  char* text_ = nullptr;
  uint32_t size_ = 0;
  bool rtl_ = false;
};

// The process-wide block.
MessageBlock& Messages();

}  // namespace app
