// Paths between the plugin's narrow form (UTF-8 on Windows) and the wide form that
// the Windows file calls take. For *_win.cpp files only.
#pragma once

#include <string>

namespace pinwatch {

// UTF-8 text as wide text, as it stands; empty when it is no well-formed UTF-8.
std::wstring WideFromUtf8(const std::string& text);

// `path` (UTF-8) as a wide path for the file calls: a path that the plain form
// cannot hold (248 characters and more) gets the long-path prefix (\\?\C:\..., or
// \\?\UNC\server\share\...), after the system has made it absolute and plain.
// Empty when `path` is no well-formed UTF-8.
std::wstring WidePath(const std::string& path);

// The wide text as UTF-8; empty when it holds a lone surrogate.
std::string Utf8FromWide(const std::wstring& wide);

// The wide path as the 8-bit file functions show it: their code page, a character
// it lacks as a look-alike or '?'.
std::string EightBitFromWide(const std::wstring& wide);

// The same for a log line, with '?' for every character the code page lacks: a
// look-alike could name another, real folder.
std::string EightBitForDisplay(const std::wstring& wide);

}  // namespace pinwatch
