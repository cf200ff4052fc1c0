// Fuzzes the settings file reader. Any bytes parse as INI text and give themselves
// back unchanged; bytes in an encoding the reader takes decode, encode back to the
// same bytes, and after our entries are written read them back as written, also
// once the text has been encoded and decoded again.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "settings/ini_file.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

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
