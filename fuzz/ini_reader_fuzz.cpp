// Fuzzes the settings file reader. Any bytes parse as INI text and give themselves
// back unchanged; bytes in an encoding the reader takes decode, encode back to the
// same bytes, and after our entries are written read them back as written, also
// once the text has been encoded and decoded again. And as the settings file itself,
// through Settings over a file system held in memory (the file seam's table): a file
// Load refuses is never written; one it reads is saved, a second save changes nothing,
// and the saved file loads to the same values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/file_system.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "settings/settings_calls.h"
#include "settings/text_encoding.h"

namespace {

void Check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// An entry's value read as the settings read an integer; `fallback` when absent or
// no integer.
std::int32_t IntegerOr(const pinwatch::IniFile& ini, const char* section, const char* key,
                       std::int32_t fallback) {
  const std::optional<std::string> text = ini.ReadValue(section, key);
  std::int32_t value = fallback;
  return text && pinwatch::ParseIniInteger(*text, value) ? value : fallback;
}

// Our entries, written into `ini` as the settings write them (a text, an integer in
// decimal, a flag as "1"), and read back from `text`.
void WriteEntries(pinwatch::IniFile& ini) {
  ini.WriteString("Device", "Address", "127.0.0.1");
  ini.WriteString("Device", "Port", "8080");
  ini.WriteString("Logging", "LogToFile", "1");
}

void CheckEntries(const std::string& text) {
  const pinwatch::IniFile reread(text);
  Check(reread.ReadValue("Device", "Address") == std::optional<std::string>("127.0.0.1"));
  Check(reread.RawValue("Device", "Address") == std::optional<std::string>("127.0.0.1"));
  Check(IntegerOr(reread, "Device", "Port", 0) == 8080);
  Check(IntegerOr(reread, "Logging", "LogToFile", 0) != 0);
}

// ---- the settings file in memory ----------------------------------------------------

constexpr char kSettingsPath[] = "Pinwatch.cfg";
constexpr pinwatch::FileHandle kReading = 1;
constexpr pinwatch::FileHandle kWriting = 2;

// The one file there is, and the temporary file a save fills.
bool fileExists = false;
std::string storedFile;
std::size_t readOffset = 0;
std::string temporaryFile;

pinwatch::FileSystemCalls MemoryFileCalls() {
  using pinwatch::FileHandle;
  pinwatch::FileSystemCalls calls{};
  calls.resolve = [](const std::string& path) { return path; };
  calls.openForReading = [](const std::string& path, FileHandle& file) {
    if (path != kSettingsPath || !fileExists) {
      return pinwatch::OpenResult::kMissing;
    }
    readOffset = 0;
    file = kReading;
    return pinwatch::OpenResult::kOpened;
  };
  calls.read = [](FileHandle /*file*/, char* data, std::size_t size, std::size_t& count) {
    count = std::min(size, storedFile.size() - readOffset);
    storedFile.copy(data, count, readOffset);
    readOffset += count;
    return true;
  };
  // One file in memory: it is always the same file.
  calls.identify = [](FileHandle /*file*/, pinwatch::FileIdentity& identity) {
    identity = pinwatch::FileIdentity{1, 1};
    return true;
  };
  calls.readOnly = [](const std::string& /*path*/) { return false; };
  // No leftovers of earlier saves beside it.
  calls.listFiles = [](const std::string& /*folder*/, const std::string& /*prefix*/,
                       int /*idleSeconds*/, std::vector<std::string>& names) { names.clear(); };
  calls.remove = [](const std::string& /*path*/) {
    temporaryFile.clear();
    return true;
  };
  calls.create = [](const std::string& /*path*/, const std::string& /*model*/) {
    temporaryFile.clear();
    return kWriting;
  };
  calls.write = [](FileHandle /*file*/, const char* data, std::size_t size) {
    temporaryFile.append(data, size);
    return true;
  };
  calls.flush = [](FileHandle /*file*/) { return true; };
  calls.close = [](FileHandle /*file*/) { return true; };
  calls.replace = [](const std::string& /*source*/, const std::string& /*target*/) {
    storedFile = temporaryFile;
    fileExists = true;
    return true;
  };
  calls.flushDirectoryOf = [](const std::string& /*path*/) { return true; };
  return calls;
}

// Every field but the address, whose quotes a save may take off one pair at a time.
bool SameValues(const pinwatch::Settings& a, const pinwatch::Settings& b) {
  return a.AppPositionX == b.AppPositionX && a.AppPositionY == b.AppPositionY &&
         a.AppHeight == b.AppHeight && a.AppWidth == b.AppWidth && a.Maximized == b.Maximized &&
         a.AlwaysOnTop == b.AlwaysOnTop && a.device.Port == b.device.Port &&
         a.device.PollPeriodMs == b.device.PollPeriodMs && a.LogToFile == b.LogToFile &&
         a.MaxUiLogLines == b.MaxUiLogLines;
}

void CheckSettingsFile(const std::string& bytes) {
  // In place for the fuzzer's whole run.
  static const bool installed = [] {
    pinwatch::ActiveFileSystemCalls() = MemoryFileCalls();
    pinwatch::ActiveSettingsCalls().primaryScreenSize = [] {
      return pinwatch::ScreenSize{1024, 768};
    };
    return true;
  }();
  (void)installed;
  fileExists = true;
  storedFile = bytes;
  pinwatch::Settings settings;
  if (!settings.Load(kSettingsPath)) {
    Check(!settings.Save(kSettingsPath) && storedFile == bytes);  // not Save's to write
    return;
  }
  if (!settings.Save(kSettingsPath)) {
    Check(storedFile == bytes);  // a failed save leaves the old file
    return;
  }
  const std::string saved = storedFile;
  Check(settings.Save(kSettingsPath) && storedFile == saved);
  pinwatch::Settings reloaded;
  Check(reloaded.Load(kSettingsPath) && SameValues(reloaded, settings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckSettingsFile(bytes);

  pinwatch::IniFile raw(bytes);
  Check(raw.Text() == bytes);  // an untouched file is written back byte for byte
  (void)raw.ReadValue("Device", "Address");
  (void)raw.RawValue("Device", "Address");
  (void)IntegerOr(raw, "Device", "Port", 80);
  (void)IntegerOr(raw, "frmMain", "Maximized", 0);
  WriteEntries(raw);
  CheckEntries(raw.Text());

  pinwatch::DecodedText decoded;
  if (!pinwatch::DecodeText(bytes, decoded)) {
    return 0;  // refused: the file is left as it is
  }
  pinwatch::IniFile ini(decoded.text);
  std::string encoded;
  Check(pinwatch::EncodeText(ini.Text(), decoded.encoding, encoded) && encoded == bytes);
  WriteEntries(ini);
  Check(pinwatch::EncodeText(ini.Text(), decoded.encoding, encoded));
  pinwatch::DecodedText again;
  Check(pinwatch::DecodeText(encoded, again) && again.encoding == decoded.encoding);
  CheckEntries(again.text);
  return 0;
}
