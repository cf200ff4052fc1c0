// Settings: the settings file read into the entries and written back from them,
// the user's edits and unreadable files left alone.
#include "settings/settings.h"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "settings/file_system.h"
#include "settings/ini_file.h"
#include "settings/settings_calls.h"
#include "settings/settings_entries.h"
#include "settings/text_encoding.h"
#include "settings/text_file.h"

namespace pinwatch {
namespace {

// Larger settings files are refused unread: a file of hand-made settings is a few
// hundred bytes, and the host's address space is not to be spent on a mistake.
constexpr std::size_t kLargestFile = std::size_t{1} << 20;

enum class FileState { kRead, kMissing, kTooLarge, kUnknownEncoding, kNotRegular, kFailed };

// The settings file as an IniFile, and the encoding to write it back in; a missing
// file reads as an empty one.
// `identity` is set for kRead, to the file that was read.
FileState ReadFile(const std::string& path, IniFile& ini, TextEncoding& encoding,
                   FileIdentity& identity) {
  std::string bytes;
  switch (ReadTextFile(path, bytes, kLargestFile, &identity)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kMissing:
      ini = IniFile();
      encoding = TextEncoding::kEightBit;
      return FileState::kMissing;
    case ReadResult::kTooLarge:
      return FileState::kTooLarge;
    case ReadResult::kNotRegular:
      return FileState::kNotRegular;
    case ReadResult::kFailed:
      return FileState::kFailed;
  }
  DecodedText decoded;
  if (!DecodeText(std::move(bytes), decoded)) {
    return FileState::kUnknownEncoding;
  }
  ini = IniFile(std::move(decoded.text));
  encoding = decoded.encoding;
  return FileState::kRead;
}

// Logging must not throw out of the catch-all handlers below. The path is shown in
// the log's 8-bit text.
void LogAbout(const char* format, const std::string& path) {
  try {
    PINWATCH_LOG(format, PathForDisplay(path).c_str());
  } catch (...) {
  }
}

// Without a whole module path there is no settings file of this module to name:
// rather none at all than another one.
void LogUnnamed(const char* what) {
  try {
    PINWATCH_LOG("Settings: the settings file cannot be named, %s", what);
  } catch (...) {
  }
}

constexpr char kLoadFailure[] = "Failed to load settings from %s";
constexpr char kSaveFailure[] = "Failed to save settings to %s";

void LogLoadFailure(const std::string& path) { LogAbout(kLoadFailure, path); }

void LogSaveFailure(const std::string& path) { LogAbout(kSaveFailure, path); }

constexpr char kUnreadableAtConnect[] =
    "Settings: %s left unchanged, it could not be read at Connect";

// A file that Load and Save do not use, as the line each logs: Load goes on without
// its content, Save leaves it as it is (the file's other content is kept, so it must
// be read first: an unreadable file is not overwritten). Null for a file that was
// read or is missing.
struct Refusal {
  const char* atLoad;
  const char* atSave;
};

Refusal RefusalOf(FileState state) {
  switch (state) {
    case FileState::kRead:
    case FileState::kMissing:
      break;
    case FileState::kTooLarge:
      return {"Settings: %s is larger than 1 MB, its values are not used",
              "Settings: %s left unchanged, it is larger than 1 MB"};
    case FileState::kUnknownEncoding:
      return {"Settings: cannot read the text encoding of %s, its values are not used",
              "Settings: %s left unchanged, its text encoding cannot be read"};
    case FileState::kNotRegular:
      return {"Settings: %s is not a regular file, its values are not used",
              "Settings: %s left unchanged, it is not a regular file"};
    case FileState::kFailed:
      return {kLoadFailure, kSaveFailure};
  }
  return {nullptr, nullptr};
}

constexpr char kNotReadAtConnect[] =
    "Settings: %s left unchanged, it is not the file read at Connect";
constexpr char kNoneAtConnect[] = "Settings: %s left unchanged, there was no file at Connect";

void LogEditKept(const char* key, const std::string& text) {
  PINWATCH_LOG("Settings: %s was edited while connected, keeping \"%s\"", key, text.c_str());
}

}  // namespace

Settings::Settings() {
  for (const SettingsEntry& entry : SettingsEntries(*this)) {
    entry.Reset();
  }
}

Settings::Unread Settings::unread() const {
  switch (unreadCause_) {
    case UnreadCause::kTooLarge:
      return {"it is larger than 1 MB", "shorten it", false};
    case UnreadCause::kUnknownEncoding:
      return {"its text encoding cannot be read", "save it as ANSI, UTF-8 or UTF-16", false};
    case UnreadCause::kNotRegular:
      return {"it is not a regular file", "put the settings file itself at that name", false};
    case UnreadCause::kNoMemory:
      return {"there was not enough memory", "close other programs", true};
    case UnreadCause::kFailed:
      break;
  }
  return {"it cannot be read", "let this user read it and close any program that holds it open",
          false};
}

bool Settings::Load(const std::string& path) {
  ScreenSize screen{};
  try {
    screen = ActiveSettingsCalls().primaryScreenSize();
  } catch (const std::bad_alloc&) {
    return Unreadable(path, UnreadCause::kNoMemory);
  } catch (...) {
    return Unreadable(path, UnreadCause::kFailed);
  }
  return LoadOn(path, screen);
}

bool Settings::LoadOn(const std::string& path, ScreenSize screen) {
  try {
    IniFile ini;
    TextEncoding encoding = TextEncoding::kEightBit;
    FileIdentity identity;
    // Until a Load succeeds, the file is not Save's to write.
    fileUse_ = FileUse::kUnreadable;
    source_ = Source::kUnread;
    unreadCause_ = UnreadCause::kFailed;
    file_.reset();
    const FileState state =
        path.empty() ? FileState::kMissing : ReadFile(path, ini, encoding, identity);
    if (const char* refusal = RefusalOf(state).atLoad) {
      unreadCause_ = state == FileState::kTooLarge          ? UnreadCause::kTooLarge
                     : state == FileState::kUnknownEncoding ? UnreadCause::kUnknownEncoding
                     : state == FileState::kNotRegular      ? UnreadCause::kNotRegular
                                                            : UnreadCause::kFailed;
      LogAbout(refusal, path);
      ForgetFile();
      return false;
    }
    if (state == FileState::kRead) {
      file_ = identity;
    }
    source_ = state == FileState::kRead ? Source::kRead : Source::kMissing;
    if (path.empty()) {
      LogUnnamed("using defaults");
    }
    fileUse_ = path.empty() ? FileUse::kUnnamed : FileUse::kLoaded;
    const SettingsEntryTable entries = SettingsEntries(*this);
    // Save tells the user's later edits by this.
    for (std::size_t i = 0; i < kEntryRows; ++i) {
      See(seen_[i], ini.RawValue(entries[i].section, entries[i].key));
    }
    for (const SettingsEntry& entry : entries) {
      entry.Read(ini, screen);
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Part of the file may have been taken in: not a file Save may write.
    return Unreadable(path, UnreadCause::kNoMemory);
  } catch (...) {
    return Unreadable(path, UnreadCause::kFailed);
  }
}

bool Settings::Unreadable(const std::string& path, UnreadCause cause) {
  source_ = Source::kUnread;
  unreadCause_ = cause;
  fileUse_ = FileUse::kUnreadable;
  ForgetFile();
  LogLoadFailure(path);
  return false;
}

bool Settings::Save(const std::string& path) {
  try {
    if (path.empty()) {
      LogUnnamed("nothing saved");
      return false;
    }
    IniFile ini;
    TextEncoding encoding = TextEncoding::kEightBit;
    FileIdentity identity;
    const FileState state = ReadFile(path, ini, encoding, identity);
    if (const char* refusal = RefusalOf(state).atSave) {
      // A file that could not be read at Connect and still cannot be: that is what
      // the user needs to hear, not a failed save.
      const bool stillUnreadable = fileUse_ == FileUse::kUnreadable && refusal == kSaveFailure;
      LogAbout(stillUnreadable ? kUnreadableAtConnect : refusal, path);
      return false;
    }
    const std::optional<FileIdentity> now =
        state == FileState::kMissing ? std::nullopt : std::optional<FileIdentity>(identity);
    if (!MayReplace(path, now)) {
      return false;
    }
    const std::string before = ini.Text();
    const SettingsEntryTable entries = SettingsEntries(*this);
    const std::array<bool, kEntryRows> written = WriteEntries(entries, ini);
    // Written back as it came: a UTF-16 file stays UTF-16, with its mark. A file that
    // already holds every value is left alone: rewriting it would change nothing but
    // cost a flush to disk in every Disconnect.
    std::string bytes;
    const std::string after = ini.Text();
    const bool unchanged = !before.empty() && after == before;
    // What we write is ours, not an edit; a kept edit stays the user's until the
    // next Load reads it. Taken before the write: once the file is replaced, nothing
    // may fail, or the next Save would take our own values for the user's edits.
    std::array<EntrySeen, kEntryRows> seenAfter = seen_;
    for (std::size_t i = 0; i < kEntryRows; ++i) {
      if (written[i]) {
        See(seenAfter[i], ini.RawValue(entries[i].section, entries[i].key));
      }
    }
    FileIdentity writtenFile = identity;
    if (!unchanged && (!EncodeText(after, encoding, bytes) ||
                       !WriteTextFileAtomically(path, bytes, &writtenFile))) {
      LogSaveFailure(path);
      return false;
    }
    // The file now at the path is the one a later Save may write.
    file_ = writtenFile;
    seen_.swap(seenAfter);
    return true;
  } catch (...) {
    LogSaveFailure(path);
    return false;
  }
}

bool Settings::MayReplace(const std::string& path, const std::optional<FileIdentity>& now) const {
  const bool missing = !now;
  if (fileUse_ == FileUse::kUnreadable) {
    // Written from defaults, the file would lose what the user has in it.
    LogAbout(kUnreadableAtConnect, path);
    return false;
  }
  if (fileUse_ == FileUse::kNotLoaded && !missing) {
    // No Load has run: the load-time values must not replace the user's file.
    return false;
  }
  if (!missing && !file_) {
    // Put there while connected: nothing of it was read, so all of it is the user's.
    LogAbout(kNoneAtConnect, path);
    return false;
  }
  if (!missing && *file_ != *now) {
    // Another file now stands at the name (a link planted, a file moved in): it is
    // not ours to write.
    LogAbout(kNotReadAtConnect, path);
    return false;
  }
  if (!missing && ActiveFileSystemCalls().readOnly(path)) {
    LogAbout("Settings: %s left unchanged, it is read-only", path);
    return false;
  }
  return true;
}

std::array<bool, Settings::kEntryRows> Settings::WriteEntries(const SettingsEntryTable& entries,
                                                              IniFile& ini) const {
  std::array<bool, kEntryRows> written{};
  // The ten in the file's order first; then those that go back only into their own
  // line, where Load found them.
  for (const EntryPresence presence : {EntryPresence::kAlways, EntryPresence::kWhereFound}) {
    for (std::size_t i = 0; i < kEntryRows; ++i) {
      const SettingsEntry& entry = entries[i];
      if (entry.presence != presence) {
        continue;
      }
      const std::optional<std::string> now = ini.RawValue(entry.section, entry.key);
      if (EditedSinceSeen(seen_[i], now)) {
        // The user changed it while the plugin ran: the newer edit wins.
        LogEditKept(entry.key, *now);
        continue;
      }
      if (presence == EntryPresence::kWhereFound && !added_[i] &&
          !(now && seen_[i].kind == EntrySeen::kText)) {
        continue;  // a file without the entry stays without it
      }
      ini.WriteString(entry.section, entry.key, entry.Written());
      written[i] = true;
    }
  }
  return written;
}

bool Settings::AddOptionalEntry(const std::string& key) {
  const SettingsEntryTable entries = SettingsEntries(*this);
  for (std::size_t i = 0; i < kEntryRows; ++i) {
    if (entries[i].presence == EntryPresence::kWhereFound && key == entries[i].key) {
      added_[i] = true;
      return true;
    }
  }
  return false;
}

void Settings::See(EntrySeen& seen, std::optional<std::string> text) {
  seen.kind = text ? EntrySeen::kText : EntrySeen::kAbsent;
  seen.text = text ? std::move(*text) : std::string();
}

void Settings::ForgetFile() {
  for (EntrySeen& seen : seen_) {
    seen.kind = EntrySeen::kFileUnread;
    seen.text.clear();
  }
}

bool Settings::EditedSinceSeen(const EntrySeen& seen, const std::optional<std::string>& now) {
  if (!now) {
    return false;  // gone from the file (or the file is gone): written afresh
  }
  switch (seen.kind) {
    case EntrySeen::kNever:
      return false;
    case EntrySeen::kFileUnread:
    case EntrySeen::kAbsent:
      return true;
    case EntrySeen::kText:
      return *now != seen.text;
  }
  return false;
}

}  // namespace pinwatch
