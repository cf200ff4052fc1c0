// The settings reader beside Windows' own profile functions (Windows builds only).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/text_encoding.h"
#include "temp_dir.h"
#include "utf16_bytes.h"

namespace pinwatch {
namespace {

// ---- read side by side with GetPrivateProfileStringW -----------------------------

struct Key {
  const char* section;
  const char* key;
};

// Every entry the plugin reads.
const Key kKeys[] = {
    {"frmMain", "AppWidth"},     {"frmMain", "AppHeight"},    {"frmMain", "AppPositionX"},
    {"frmMain", "AppPositionY"}, {"frmMain", "Maximized"},    {"frmMain", "AlwaysOnTop"},
    {"Device", "Address"},       {"Device", "Port"},          {"Device", "PollPeriodMs"},
    {"Logging", "LogToFile"},    {"Logging", "MaxUiLogLines"}};

// What a read that finds no entry gives, on both sides.
constexpr char kAbsent[] = "<absent>";
constexpr int kAbsentNumber = -424242;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Narrow(const std::wstring& wide) {
  std::string text;
  for (const wchar_t c : wide) {
    text += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return text;
}

std::string WindowsText(const std::string& file, const Key& key) {
  std::vector<wchar_t> buffer(65536);
  const DWORD length = GetPrivateProfileStringW(
      Wide(key.section).c_str(), Wide(key.key).c_str(), Wide(kAbsent).c_str(), buffer.data(),
      static_cast<DWORD>(buffer.size()), Wide(file).c_str());
  return Narrow(std::wstring(buffer.data(), length));
}

std::string PluginText(const IniFile& ini, const Key& key) {
  const std::optional<std::string> value = ini.ReadValue(key.section, key.key);
  return value ? *value : std::string(kAbsent);
}

// The plain decimal numbers both integer readings take alike: GetPrivateProfileIntW
// also reads a number's leading digits ("19abc" is 19) and knows no hexadecimal,
// where the settings take a text that is no number whole as no number.
bool PlainDecimal(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) {
    return false;
  }
  if (text[at] == '-' || text[at] == '+') {
    ++at;
  }
  return at < text.size() && text.size() - at < 10 &&
         text.find_first_not_of("0123456789", at) == std::string::npos;
}

IniFile Parsed(const std::string& bytes) {
  DecodedText decoded;
  EXPECT_TRUE(DecodeText(bytes, decoded));
  return IniFile(decoded.text);
}

struct ProfileCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const ProfileCase& row, std::ostream* out) { *out << row.name; }

class ProfileReadingTest : public ::testing::TestWithParam<ProfileCase> {
 protected:
  // A file of its own for every row: Wine keeps the last profile it read cached.
  std::string Stored(const std::string& suffix, const std::string& bytes) {
    const std::string file = dir.Path(std::string(GetParam().name) + suffix + ".cfg");
    WriteBytes(file, bytes);
    return file;
  }

  TempDir dir;
};

TEST_P(ProfileReadingTest, EveryEntryReadsAsWindowsReadsIt) {
  const std::string file = Stored("", GetParam().bytes);
  const IniFile ini = Parsed(GetParam().bytes);
  for (const Key& key : kKeys) {
    const std::string windows = WindowsText(file, key);
    EXPECT_EQ(PluginText(ini, key), windows) << key.section << "/" << key.key;
    if (!PlainDecimal(windows)) {
      continue;
    }
    std::int32_t number = kAbsentNumber;
    const std::optional<std::string> text = ini.ReadValue(key.section, key.key);
    if (text) {
      ParseIniInteger(*text, number);
    }
    EXPECT_EQ(number, static_cast<std::int32_t>(
                          GetPrivateProfileIntW(Wide(key.section).c_str(), Wide(key.key).c_str(),
                                                kAbsentNumber, Wide(file).c_str())))
        << key.section << "/" << key.key << " = \"" << windows << "\"";
  }
}

TEST_P(ProfileReadingTest, WrittenEntriesReadBackAsWritten) {
  IniFile ini = Parsed(GetParam().bytes);
  ini.WriteString("Device", "Port", "8080");
  ini.WriteString("Device", "Address", "127.0.0.1");
  ini.WriteString("Logging", "MaxUiLogLines", "1000");
  const std::string file = Stored("-written", ini.Text());
  EXPECT_EQ(WindowsText(file, {"Device", "Port"}), "8080");
  EXPECT_EQ(WindowsText(file, {"Device", "Address"}), "127.0.0.1");
  EXPECT_EQ(WindowsText(file, {"Logging", "MaxUiLogLines"}), "1000");
}

ProfileCase Row(const char* name, std::string bytes) { return {name, std::move(bytes)}; }

INSTANTIATE_TEST_SUITE_P(
    Files, ProfileReadingTest,
    ::testing::Values(
        Row("Plain", "[Device]\r\nAddress=127.0.0.1\r\nPort=19\r\n"),
        Row("DoubleQuotes", "[Device]\r\nAddress=\"127.0.0.1\"\r\nPort=\"19\"\r\n"),
        Row("SingleQuotes", "[Device]\r\nAddress='127.0.0.1'\r\nPort='19'\r\n"),
        Row("UnmatchedQuotes", "[Device]\r\nAddress=\"127.0.0.1'\r\nPort=\"19\r\n"),
        Row("BlanksInsideQuotes", "[Device]\r\nAddress=\" a b \"\r\nPort=\" 19\"\r\n"),
        Row("TabsInsideQuotes", "[Device]\r\nPort=\"\t19\"\r\n[Logging]\r\nLogToFile=' 1'\r\n"),
        Row("BlanksAndTabs", "[Device]\r\n\t Address \t=\t 127.0.0.1 \t\r\n  Port  =  19  \r\n"),
        Row("TrailingComment", "[Device]\r\nAddress=127.0.0.1 ; the hall\r\nPort=19 ; mine\r\n"),
        Row("CommentLines", "[Device]\r\n; Port=20\r\n# Port=21\r\nPort=19\r\n"),
        Row("LetterCase", "[DEVICE]\r\naddress=127.0.0.1\r\nPORT=19\r\n"),
        Row("DuplicateKeys", "[Device]\r\nPort=19\r\nPort=20\r\nAddress=a\r\nAddress=b\r\n"),
        Row("RepeatedSection",
            "[Device]\r\nAddress=127.0.0.1\r\n[Logging]\r\nLogToFile=1\r\n[Device]\r\nPort=19\r\n"),
        Row("RepeatedSectionSameKey",
            "[Device]\r\nPort=19\r\n[Logging]\r\nMaxUiLogLines=5\r\n[Device]\r\nPort=20\r\n"
            "[Logging]\r\nLogToFile=1\r\n"),
        Row("RepeatedSectionInOtherCase", "[device]\r\nPort=19\r\n[DEVICE]\r\nAddress=b\r\n"),
        Row("BareKeyLine", "[Device]\r\nAddress\r\nAddress=127.0.0.1\r\nPort\r\nPort=19\r\n"),
        Row("BareKeyLineWithBlanks", "[Device]\r\n  Address  \r\nAddress=127.0.0.1\r\n"),
        Row("UnterminatedHeader", "[Device\r\nPort=20\r\n[Device]\r\nPort=19\r\n"),
        Row("Utf8ByteOrderMark", "\xEF\xBB\xBF[Device]\r\nAddress=127.0.0.1\r\nPort=19\r\n"),
        Row("Utf16LittleEndian",
            test::Utf16Bytes(u"[Device]\r\nAddress=127.0.0.1\r\nPort=19\r\n", false)),
        Row("Utf16BigEndian",
            test::Utf16Bytes(u"[Device]\r\nAddress=127.0.0.1\r\nPort=19\r\n", true)),
        Row("LfOnly", "[Device]\nAddress=127.0.0.1\nPort=19\n[Logging]\nLogToFile=1\n"),
        Row("CrOnly", "[Device]\rAddress=127.0.0.1\rPort=19\r[Logging]\rLogToFile=1\r"),
        Row("MixedEndings", "[Device]\r\nAddress=127.0.0.1\nPort=19\r[Logging]\r\nLogToFile=1"),
        Row("ValueHoldingEquals", "[Device]\r\nAddress=a=b\r\nPort==19\r\n"),
        Row("EmptyValues", "[Device]\r\nAddress=\r\nPort=\r\n"),
        Row("LongLine", "[Device]\r\nAddress=" + std::string(40000, 'x') + "\r\nPort=19\r\n"),
        Row("NoFinalNewline", "[Device]\r\nAddress=127.0.0.1\r\nPort=19"),
        Row("KeysBeforeAnySection", "Port=18\r\nAddress=x\r\n[Device]\r\nPort=19\r\n"),
        Row("Numbers",
            "[frmMain]\r\nAppWidth=-5\r\nAppHeight=+300\r\nAppPositionX=0x10\r\n"
            "AppPositionY=$10\r\nMaximized=2\r\nAlwaysOnTop=abc\r\n"),
        Row("EmptyFile", ""),
        Row("EverySection",
            "[frmMain]\r\nAppWidth=350\r\nAppHeight=300\r\nAppPositionX=30\r\nAppPositionY=30\r\n"
            "Maximized=0\r\nAlwaysOnTop=0\r\n\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=19\r\n"
            "PollPeriodMs=5000\r\n\r\n[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=1000\r\n")),
    [](const ::testing::TestParamInfo<ProfileCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pinwatch
