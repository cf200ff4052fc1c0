// The text encodings a settings file may come in, as Windows' profile functions read
// them: 8-bit text in the system's code page (with or without a UTF-8 byte-order
// mark), and UTF-16 in either byte order with its byte-order mark, as PowerShell's
// Out-File and Notepad's "Unicode" write it. The INI reader works on 8-bit text;
// UTF-16 is decoded to UTF-8 for it, which keeps every character, and encoded back
// on writing with the same mark.
//
// Errors are values; nothing throws but allocation.
#pragma once

#include <string>
#include <string_view>

namespace pinwatch {

enum class TextEncoding { kEightBit, kUtf16LittleEndian, kUtf16BigEndian };

// The text of a settings file in the INI reader's 8-bit form, and the encoding the
// file came in.
struct DecodedText {
  TextEncoding encoding = TextEncoding::kEightBit;
  std::string text;
};

// Decodes the bytes of a settings file. 8-bit text comes back as it is (a UTF-8 mark
// stays in it, for the reader); UTF-16 with its mark becomes UTF-8 without the mark,
// line endings as they were. False for text the reader cannot handle: a UTF-32 mark,
// UTF-16 that is not well formed (an odd length, a lone surrogate), and NUL
// characters anywhere, which no text file holds and which are the sign of UTF-16 or
// UTF-32 without a mark.
bool DecodeText(std::string bytes, DecodedText& decoded);

// Encodes 8-bit `text` as the file's bytes in `encoding`, with the mark that
// encoding has. False when UTF-16 is asked for and `text` is not well-formed UTF-8.
bool EncodeText(std::string_view text, TextEncoding encoding, std::string& bytes);

}  // namespace pinwatch
