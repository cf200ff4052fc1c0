// Paths between the plugin's narrow form (UTF-8 on Windows) and the wide form that
// the Windows file calls take. For *_win.cpp files only.
#pragma once

#include <string>

namespace pinwatch {

// UTF-8 text as wide text, as it stands; empty when it is no well-formed UTF-8.
std::wstring WideFromUtf8(const std::string& text);

// `path` (UTF-8) as a wide path for the file calls: a path that the plain form
// cannot hold gets the long-path prefix, after the system has made it absolute and
// plain (LongPathForm). Empty when `path` is no well-formed UTF-8.
std::wstring WidePath(const std::string& path);

// `path` made absolute by the system, of any length; `path` itself when the system
// cannot.
std::wstring FullPath(const std::wstring& path);

// The absolute path `full` in the form that every file call and the library loader
// take: from 248 characters on with the long-path prefix (\\?\C:\..., or
// \\?\UNC\server\share\...), shorter ones and those already prefixed or naming a
// device as they are. 248 (MAX_PATH - 12) is CreateDirectoryW's limit, the lowest
// of these calls; the others take up to MAX_PATH - 1 plain, and every one of them
// takes a prefixed path of any length, so one threshold serves them all.
std::wstring LongPathForm(const std::wstring& full);

// The wide text as UTF-8; empty when it holds a lone surrogate.
std::string Utf8FromWide(const std::wstring& wide);

// The wide path as the 8-bit file functions show it: their code page, a character
// it lacks as a look-alike or '?'.
std::string EightBitFromWide(const std::wstring& wide);

// The same for a log line, with '?' for every character the code page lacks: a
// look-alike could name another, real folder.
std::string EightBitForDisplay(const std::wstring& wide);

}  // namespace pinwatch
