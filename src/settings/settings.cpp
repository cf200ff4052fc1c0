// Settings: reading, validating and writing the ten entries of the settings file.
#include "settings/settings.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "settings/ini_file.h"
#include "settings/text_encoding.h"
#include "settings/text_file.h"

namespace pinwatch {
namespace {

static_assert(std::is_same_v<int, std::int32_t>, "settings integers are 32-bit");

constexpr char kWindowSection[] = "frmMain";
constexpr char kDeviceSection[] = "Device";
constexpr char kLoggingSection[] = "Logging";

constexpr int kDefaultWidth = 350;
constexpr int kDefaultHeight = 300;
constexpr int kDefaultPosition = 30;
constexpr int kMinimumWidth = 250;
constexpr int kMinimumHeight = 200;
// A window may stand this far beyond the screen's edge and still count as on it.
constexpr std::int64_t kScreenSlack = 20;
constexpr int kDefaultPort = 80;
constexpr int kLargestPort = 65534;
constexpr int kDefaultMaxUiLogLines = 1000;
constexpr char kPollPeriodKey[] = "PollPeriodMs";
constexpr int kDefaultPollPeriodMs = 10000;
constexpr int kShortestPollPeriodMs = 1000;
constexpr int kLongestPollPeriodMs = 10000;

// Screen arithmetic is done in 64 bits: an entry may hold any 32-bit value.
int ToInt(std::int64_t value) {
  if (value < std::numeric_limits<int>::min()) {
    return std::numeric_limits<int>::min();
  }
  if (value > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(value);
}

int ValidatedExtent(int value, int minimum, int screenExtent) {
  if (value < minimum || value > kScreenSlack + screenExtent) {
    return minimum;
  }
  return value;
}

// Pulls a position back so that the window ends on the screen; this may leave it
// negative again when the window is wider than the screen.
int ValidatedPosition(int position, int extent, int screenExtent) {
  if (position < 0) {
    position = 0;
  }
  if (static_cast<std::int64_t>(position) + extent > screenExtent) {
    position = ToInt(static_cast<std::int64_t>(screenExtent) - extent);
  }
  return position;
}

// The ten entries in the order Save writes them.
struct EntryName {
  const char* section;
  const char* key;
};

constexpr EntryName kEntries[] = {
    {kWindowSection, "AppWidth"},     {kWindowSection, "AppHeight"},
    {kWindowSection, "AppPositionX"}, {kWindowSection, "AppPositionY"},
    {kWindowSection, "Maximized"},    {kWindowSection, "AlwaysOnTop"},
    {kDeviceSection, "Address"},      {kDeviceSection, "Port"},
    {kLoggingSection, "LogToFile"},   {kLoggingSection, "MaxUiLogLines"},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == Settings::kEntryCount);

// An integer entry as the file holds it: the text found (none when the entry is
// absent) and its value, which is `fallback` when the text is no integer.
struct IntegerEntry {
  std::optional<std::string> text;
  bool parsed = false;
  std::int32_t value = 0;
};

IntegerEntry ReadIntegerEntry(const IniFile& ini, const char* section, const char* key,
                              std::int32_t fallback) {
  IntegerEntry entry;
  entry.value = fallback;
  entry.text = ini.ReadValue(section, key);
  if (entry.text) {
    entry.parsed = ParseIniInteger(*entry.text, entry.value);
  }
  return entry;
}

// A value found in the file and not used as it stands: the user is told, since the
// plugin goes on with another value. An absent entry taking its default is no
// mistake and goes untold.
void Warn(const char* key, const std::string& text, const std::string& reason,
          const std::string& used) {
  PINWATCH_LOG("Settings: %s \"%s\" %s, using %s", key, text.c_str(), reason.c_str(), used.c_str());
}

int ReadExtent(const IniFile& ini, const char* key, int defaultValue, int minimum,
               int screenExtent) {
  const IntegerEntry entry = ReadIntegerEntry(ini, kWindowSection, key, defaultValue);
  const int used = ValidatedExtent(entry.value, minimum, screenExtent);
  if (!entry.text) {
    return used;
  }
  const std::string usedText = std::to_string(used);
  if (!entry.parsed) {
    Warn(key, *entry.text, "is not a number", usedText);
  } else if (entry.value < minimum) {
    Warn(key, *entry.text, "is below " + std::to_string(minimum), usedText);
  } else if (used != entry.value) {
    Warn(key, *entry.text, "is above " + std::to_string(kScreenSlack + screenExtent), usedText);
  }
  return used;
}

int ReadPosition(const IniFile& ini, const char* key, int extent, int screenExtent) {
  const IntegerEntry entry = ReadIntegerEntry(ini, kWindowSection, key, kDefaultPosition);
  const int used = ValidatedPosition(entry.value, extent, screenExtent);
  if (!entry.text) {
    return used;
  }
  const std::string usedText = std::to_string(used);
  if (!entry.parsed) {
    Warn(key, *entry.text, "is not a number", usedText);
  } else if (used != entry.value) {
    Warn(key, *entry.text, entry.value < 0 && used == 0 ? "is below 0" : "is off the screen",
         usedText);
  }
  return used;
}

// The optional poll period: absent or no number, the default; out of range, the
// nearest bound.
int ReadPollPeriod(const IniFile& ini) {
  const IntegerEntry entry =
      ReadIntegerEntry(ini, kDeviceSection, kPollPeriodKey, kDefaultPollPeriodMs);
  if (!entry.text) {
    return kDefaultPollPeriodMs;
  }
  if (!entry.parsed) {
    Warn(kPollPeriodKey, *entry.text, "is not a number", std::to_string(kDefaultPollPeriodMs));
    return kDefaultPollPeriodMs;
  }
  const int used = entry.value < kShortestPollPeriodMs  ? kShortestPollPeriodMs
                   : entry.value > kLongestPollPeriodMs ? kLongestPollPeriodMs
                                                        : entry.value;
  if (used != entry.value) {
    Warn(kPollPeriodKey, *entry.text,
         "is not between " + std::to_string(kShortestPollPeriodMs) + " and " +
             std::to_string(kLongestPollPeriodMs),
         std::to_string(used));
  }
  return used;
}

bool ReadFlag(const IniFile& ini, const char* section, const char* key) {
  const IntegerEntry entry = ReadIntegerEntry(ini, section, key, 0);
  if (entry.text && !entry.parsed) {
    Warn(key, *entry.text, "is not a number", "0");
  }
  return entry.value != 0;
}

// Larger settings files are refused unread: a file of hand-made settings is a few
// hundred bytes, and the host's address space is not to be spent on a mistake.
constexpr std::size_t kLargestFile = std::size_t{1} << 20;

enum class FileState { kRead, kMissing, kTooLarge, kUnknownEncoding, kFailed };

// The settings file as an IniFile, and the encoding to write it back in; a missing
// file reads as an empty one.
FileState ReadFile(const std::string& path, IniFile& ini, TextEncoding& encoding) {
  std::string bytes;
  switch (ReadTextFile(path, bytes, kLargestFile)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kMissing:
      ini = IniFile();
      encoding = TextEncoding::kEightBit;
      return FileState::kMissing;
    case ReadResult::kTooLarge:
      return FileState::kTooLarge;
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

// Logging must not throw out of the catch-all handlers below.
void LogAbout(const char* format, const std::string& path) {
  try {
    PINWATCH_LOG(format, path.c_str());
  } catch (...) {
  }
}

void LogLoadFailure(const std::string& path) { LogAbout("Failed to load settings from %s", path); }

void LogSaveFailure(const std::string& path) { LogAbout("Failed to save settings to %s", path); }

void LogEditKept(const char* key, const std::string& text) {
  PINWATCH_LOG("Settings: %s was edited while connected, keeping \"%s\"", key, text.c_str());
}

}  // namespace

bool Settings::Load(const std::string& path) {
  ScreenSize screen{};
  try {
    screen = PrimaryScreenSize();
  } catch (...) {
    source_ = Source::kUnread;
    LogLoadFailure(path);
    return false;
  }
  return Load(path, screen);
}

bool Settings::Load(const std::string& path, ScreenSize screen) {
  try {
    IniFile ini;
    TextEncoding encoding = TextEncoding::kEightBit;
    source_ = Source::kUnread;
    switch (ReadFile(path, ini, encoding)) {
      case FileState::kRead:
        source_ = Source::kRead;
        break;
      case FileState::kMissing:
        source_ = Source::kMissing;
        break;
      case FileState::kTooLarge:
        LogAbout("Settings: %s is larger than 1 MB, using defaults", path);
        ForgetFile();
        return false;
      case FileState::kUnknownEncoding:
        LogAbout("Settings: cannot read the text encoding of %s, using defaults", path);
        ForgetFile();
        return false;
      case FileState::kFailed:
        LogLoadFailure(path);
        ForgetFile();
        return false;
    }
    // Save tells the user's later edits by this.
    for (std::size_t i = 0; i < kEntryCount; ++i) {
      Remember(i, ini.RawValue(kEntries[i].section, kEntries[i].key));
    }
    See(pollPeriodSeen_, ini.RawValue(kDeviceSection, kPollPeriodKey));

    AppWidth = ReadExtent(ini, "AppWidth", kDefaultWidth, kMinimumWidth, screen.width);
    AppHeight = ReadExtent(ini, "AppHeight", kDefaultHeight, kMinimumHeight, screen.height);
    AppPositionX = ReadPosition(ini, "AppPositionX", AppWidth, screen.width);
    AppPositionY = ReadPosition(ini, "AppPositionY", AppHeight, screen.height);
    Maximized = ReadFlag(ini, kWindowSection, "Maximized");
    AlwaysOnTop = ReadFlag(ini, kWindowSection, "AlwaysOnTop");

    if (std::optional<std::string> address = ini.ReadValue(kDeviceSection, "Address")) {
      device.Address = std::move(*address);
      if (device.Address.empty()) {
        Warn("Address", device.Address, "is empty", "\"\"");
      }
    }
    // A port that is no number keeps the one read before; one out of range is 80.
    const IntegerEntry port = ReadIntegerEntry(ini, kDeviceSection, "Port", device.Port);
    device.Port = (port.value < 1 || port.value > kLargestPort) ? kDefaultPort : port.value;
    if (port.text && !port.parsed) {
      Warn("Port", *port.text, "is not a port number", std::to_string(device.Port));
    } else if (port.text && device.Port != port.value) {
      Warn("Port", *port.text, "is not between 1 and " + std::to_string(kLargestPort),
           std::to_string(device.Port));
    }
    device.PollPeriodMs = ReadPollPeriod(ini);

    LogToFile = ReadFlag(ini, kLoggingSection, "LogToFile");
    const IntegerEntry lines =
        ReadIntegerEntry(ini, kLoggingSection, "MaxUiLogLines", kDefaultMaxUiLogLines);
    if (lines.text && !lines.parsed) {
      Warn("MaxUiLogLines", *lines.text, "is not a number", std::to_string(lines.value));
    }
    MaxUiLogLines = lines.value;
    return true;
  } catch (...) {
    LogLoadFailure(path);
    return false;
  }
}

bool Settings::Save(const std::string& path) {
  try {
    // The file's other content is kept, so it must be read first: an unreadable
    // file is not overwritten.
    IniFile ini;
    TextEncoding encoding = TextEncoding::kEightBit;
    switch (ReadFile(path, ini, encoding)) {
      case FileState::kRead:
      case FileState::kMissing:
        break;
      case FileState::kTooLarge:
        LogAbout("Settings: %s left unchanged, it is larger than 1 MB", path);
        return false;
      case FileState::kUnknownEncoding:
        LogAbout("Settings: %s left unchanged, its text encoding cannot be read", path);
        return false;
      case FileState::kFailed:
        LogSaveFailure(path);
        return false;
    }
    const std::string before = ini.Text();
    const std::string values[kEntryCount] = {
        std::to_string(AppWidth),
        std::to_string(AppHeight),
        std::to_string(AppPositionX),
        std::to_string(AppPositionY),
        Maximized ? "1" : "0",
        AlwaysOnTop ? "1" : "0",
        device.Address,
        std::to_string(device.Port),
        LogToFile ? "1" : "0",
        std::to_string(MaxUiLogLines),
    };
    bool written[kEntryCount] = {};
    for (std::size_t i = 0; i < kEntryCount; ++i) {
      const EntryName& entry = kEntries[i];
      const std::optional<std::string> now = ini.RawValue(entry.section, entry.key);
      if (EditedSinceSeen(seen_[i], now)) {
        // The user changed it while the plugin ran: the newer edit wins.
        LogEditKept(entry.key, *now);
        continue;
      }
      ini.WriteString(entry.section, entry.key, values[i]);
      written[i] = true;
    }
    // The poll period goes back only where Load found it: a file without the entry
    // stays without it.
    bool periodWritten = false;
    if (const std::optional<std::string> now = ini.RawValue(kDeviceSection, kPollPeriodKey)) {
      if (EditedSinceSeen(pollPeriodSeen_, now)) {
        LogEditKept(kPollPeriodKey, *now);
      } else if (pollPeriodSeen_.kind == EntrySeen::kText) {
        ini.WriteString(kDeviceSection, kPollPeriodKey, std::to_string(device.PollPeriodMs));
        periodWritten = true;
      }
    }
    // Written back as it came: a UTF-16 file stays UTF-16, with its mark. A file that
    // already holds every value is left alone: rewriting it would change nothing but
    // cost a flush to disk in every Disconnect.
    std::string bytes;
    const std::string after = ini.Text();
    const bool unchanged = !before.empty() && after == before;
    if (!unchanged &&
        (!EncodeText(after, encoding, bytes) || !WriteTextFileAtomically(path, bytes))) {
      LogSaveFailure(path);
      return false;
    }
    // What we wrote is ours, not an edit; a kept edit stays the user's until the
    // next Load reads it.
    for (std::size_t i = 0; i < kEntryCount; ++i) {
      if (written[i]) {
        Remember(i, ini.RawValue(kEntries[i].section, kEntries[i].key));
      }
    }
    if (periodWritten) {
      See(pollPeriodSeen_, ini.RawValue(kDeviceSection, kPollPeriodKey));
    }
    return true;
  } catch (...) {
    LogSaveFailure(path);
    return false;
  }
}

void Settings::Remember(std::size_t entry, std::optional<std::string> text) {
  See(seen_[entry], std::move(text));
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
  pollPeriodSeen_.kind = EntrySeen::kFileUnread;
  pollPeriodSeen_.text.clear();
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
