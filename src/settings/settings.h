// Settings: the plugin's settings file, an INI file beside the module. Load reads and
// validates the ten entries (window geometry, the module's address and port, logging)
// and logs every value it rejects; Save writes them back, keeping whatever else the
// file holds and every entry the user edited by hand since Load, and replaces the
// file in one step so that a failed save leaves the old one as it was. A file over
// 1 MB, or in a text encoding the reader cannot handle, is neither read nor written.
//
// Thread use: the host's thread only (Connect and Disconnect). Errors: Load and Save
// catch everything and return false; a missing file is no failure.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "base/system.h"
#include "settings/file_system.h"
#include "settings/settings_entries.h"
#include "settings/settings_values.h"

namespace pinwatch {

// The fields (SettingsValues) and the file they are read from and written to.
class Settings : public SettingsValues {
 public:
  // Every field as its row of the entries' table has it before any Load.
  Settings();

  // Reads the file at `path`, validating the window geometry against the primary
  // screen (ActiveSettingsCalls(), settings_calls.h). Address and Port keep their
  // current values when the file lacks them. On failure the fields read so far keep
  // their new values.
  bool Load(const std::string& path);
  // An empty `path` names no file: Load then uses the defaults, Save writes nothing,
  // and both log it.
  //
  // Writes the ten entries into the file at `path`, creating it when missing; other
  // sections, keys and comments stay. An entry whose text in the file differs from
  // what the last Load found there is the user's newer edit: it keeps the file's
  // text, and that is logged. The file is left untouched, with one log line, when it
  // is read-only, when the last Load could not read it, or when the path now leads to
  // another file than the one Load read (or to a file where Load found none); and
  // silently when no Load has run yet and the file exists. On failure the old file
  // is untouched and the failure is logged. True on success.
  bool Save(const std::string& path);

  // Makes every later Save write the optional entry `key` (PollPeriodMs or
  // InputVariables), which Save otherwise writes only into a file that held it at
  // Load: for a program in which the user set it. False, and nothing changes, when
  // `key` names no optional entry.
  bool AddOptionalEntry(const std::string& key);

  // The rows of the entries' table (settings_entries.h): the ten every file holds,
  // PollPeriodMs and InputVariables.
  static constexpr std::size_t kEntryRows = kSettingsEntryRows;

  // What the last Load found at its path.
  enum class Source {
    kNotLoaded,  // no Load has run
    kRead,       // the file was read
    kMissing,    // there is no file: the defaults (or the values read before) hold
    kUnread,     // the file exists but could not be read (logged by Load)
  };
  Source source() const { return source_; }

  // For Source::kUnread: why the file could not be read, and what the user can do
  // about it, as short phrases for a log line.
  struct Unread {
    const char* why;
    const char* fix;
    bool noMemory;  // the file itself may be fine: the plugin ran out of memory
  };
  Unread unread() const;

 private:
  // What the file held for one entry when this object last read or wrote it.
  struct EntrySeen {
    enum Kind {
      kNever,       // no Load has run: Save writes the entry
      kFileUnread,  // Load could not read the file: any text there now is the user's
      kAbsent,
      kText,
    } kind = kNever;
    std::string text;  // the entry's text as the file spells it, for kText
  };

  // Load against `screen`.
  bool LoadOn(const std::string& path, ScreenSize screen);
  // Whether Save may put a new file at `path` (`missing`: there is none now); logs why
  // not.
  bool MayReplace(const std::string& path, const std::optional<FileIdentity>& now) const;
  // Writes the entries into `ini` but those the user edited since they were seen
  // (logged); true for each one written.
  std::array<bool, kEntryRows> WriteEntries(const SettingsEntryTable& entries, IniFile& ini) const;
  static void See(EntrySeen& seen, std::optional<std::string> text);
  void ForgetFile();
  static bool EditedSinceSeen(const EntrySeen& seen, const std::optional<std::string>& now);

  // What the last Load made of the file, which decides whether Save may write it.
  enum class FileUse {
    kNotLoaded,   // no Load yet: only a missing file is created
    kLoaded,      // read, or missing
    kUnreadable,  // there but not read (locked, no permission, not a regular file,
                  // too large, an unknown encoding): never written
    kUnnamed,     // no path: no file at all
  } fileUse_ = FileUse::kNotLoaded;

  // By the rows of the entries' table.
  std::array<EntrySeen, kEntryRows> seen_{};
  // By the rows too: the optional entries AddOptionalEntry asked for.
  std::array<bool, kEntryRows> added_{};
  Source source_ = Source::kNotLoaded;
  // Why the last Load did not read the file, for unread().
  enum class UnreadCause {
    kFailed,  // no permission, held by another program, an I/O error
    kTooLarge,
    kUnknownEncoding,
    kNotRegular,
    kNoMemory,
  } unreadCause_ = UnreadCause::kFailed;
  // Marks the file unread for `cause` and logs it; false, for Load to return.
  bool Unreadable(const std::string& path, UnreadCause cause);
  // The file the last Load read, or that the last Save wrote: the only one Save
  // writes. None when Load found no file.
  std::optional<FileIdentity> file_;
};

}  // namespace pinwatch
