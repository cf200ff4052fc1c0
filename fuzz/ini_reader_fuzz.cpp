// Fuzzes the settings file reader. Any bytes parse as INI text and give themselves
// back unchanged; bytes in an encoding the reader takes decode, encode back to the
// same bytes, and after our entries are written read them back as written, also
// once the text has been encoded and decoded again.
#include <cstdint>
#include <cstdlib>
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

// Our entries, written into `ini` and read back from `text`.
void WriteEntries(pinwatch::IniFile& ini) {
  ini.WriteString("Device", "Address", "127.0.0.1");
  ini.WriteInteger("Device", "Port", 8080);
  ini.WriteBool("Logging", "LogToFile", true);
}

void CheckEntries(const std::string& text) {
  const pinwatch::IniFile reread(text);
  Check(reread.ReadString("Device", "Address", "") == "127.0.0.1");
  Check(reread.ReadInteger("Device", "Port", 0) == 8080);
  Check(reread.ReadBool("Logging", "LogToFile", false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  pinwatch::IniFile raw(bytes);
  Check(raw.Text() == bytes);  // an untouched file is written back byte for byte
  (void)raw.ReadString("Device", "Address", "192.168.1.93");
  (void)raw.RawValue("Device", "Address");
  (void)raw.ReadInteger("Device", "Port", 80);
  (void)raw.ReadBool("frmMain", "Maximized", false);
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
