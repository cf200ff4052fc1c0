// Fuzzes the INI reader: any text parses, gives itself back unchanged, and after
// our entries are written reads them back as written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pinwatch::IniFile ini{std::string(text)};
  if (ini.Text() != text) {
    std::abort();  // an untouched file must be written back byte for byte
  }
  (void)ini.ReadString("Device", "Address", "192.168.1.93");
  (void)ini.ReadInteger("Device", "Port", 80);
  (void)ini.ReadBool("frmMain", "Maximized", false);

  ini.WriteString("Device", "Address", "127.0.0.1");
  ini.WriteInteger("Device", "Port", 8080);
  ini.WriteBool("Logging", "LogToFile", true);
  const pinwatch::IniFile reread(ini.Text());
  if (reread.ReadString("Device", "Address", "") != "127.0.0.1" ||
      reread.ReadInteger("Device", "Port", 0) != 8080 ||
      !reread.ReadBool("Logging", "LogToFile", false)) {
    std::abort();
  }
  return 0;
}
