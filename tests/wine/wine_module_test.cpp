// Pinwatch.dll under a real Windows loader: exports, calling convention, records,
// version resource, greeting. No sockets.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/host_recorder.h"
#include "support/module_fixture.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

// Calls `fn` with `count` 32-bit arguments pushed right to left, the way a stdcall
// caller does, and returns how far the stack pointer moved across the call. A
// callee that cleans up its arguments, and only those, leaves it at 0.
std::int32_t StackDrift(void* fn, const std::uint32_t* args, std::int32_t count) {
  std::int32_t drift;
  // ESI holds the stack pointer from before the pushes, and the callee must preserve it, so it can
  // measure the drift and then restore ESP even after a wrong cleanup. ECX counts down from
  // `count`: with 2 arguments the loop pushes args[1], then args[0], leaving the first argument on
  // top. A callee that pops both 8 bytes gives 0; one that pops nothing gives -8. The count is
  // loaded before the first push because its memory operand may be addressed relative to ESP. The
  // export's own result in EAX is overwritten.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "movl %[count], %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[args],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%[fn]\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%esi, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&a"(drift)
      : [fn] "D"(fn), [args] "b"(args), [count] "m"(count)
      : "ecx", "edx", "esi", "memory", "cc");
  return drift;
}

// No simulator, and no host registered: a test registers what it checks.
class WineModuleTest : public ModuleFixture<::testing::Test, WinePlugin> {
 protected:
  WineModuleTest() : ModuleFixture({{}, /*registerHost=*/false}) {}
};

TEST_F(WineModuleTest, ExportsExactlyTheSixteenPlainNames) {
  std::vector<std::string> names = ExportedNames(plugin.module());
  std::vector<std::string> expected(std::begin(kPluginExportNames), std::end(kPluginExportNames));
  // Sorting both lists makes the order of the export directory irrelevant, while an extra, missing
  // or repeated name still fails the comparison.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const char* name : kPluginExportNames) {
    EXPECT_NE(plugin.Proc(name), nullptr) << name;
  }
}

struct DriftCase {
  const char* name;
  std::int32_t argumentCount;
};

TEST_F(WineModuleTest, EveryExportCleansUpExactlyItsArguments) {
  PhoneInterfaceDescription description{};
  PhoneCapabilities* capabilities = nullptr;
  PhoneSettings settings{};
  // Narrowing a pointer to 32 bits loses nothing only in a 32-bit build, which the assembly in
  // StackDrift needs as well.
  const auto p = [](const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
  };
  struct Call {
    const char* name;
    std::vector<std::uint32_t> args;
  };
  // Row order matters for `settings`: GetPhoneSettings fills the record before SavePhoneSettings
  // is handed it. The zeros for callbacks are null pointers, so these rows register no host
  // function.
  const std::vector<Call> calls = {
      {"GetPhoneInterfaceDescription", {p(&description)}},
      {"SetCallbacks", {0, 0, 0, 0}},
      {"GetPhoneCapabilities", {p(&capabilities)}},
      {"GetPhoneSettings", {p(&settings)}},
      {"SavePhoneSettings", {p(&settings)}},
      {"SetRegistrationState", {1}},
      {"SetCallState", {1, 2}},
      {"Ring", {1}},
      {"SetPagingTxCallback", {0}},
      {"SetPagingTxState", {1}},
      {"SetClearDialCallback", {0}},
      {"SetSetVariableCallback", {0}},
      {"SetClearVariableCallback", {0}},
      {"ShowSettings", {0}},
  };
  for (const Call& call : calls) {
    void* fn = reinterpret_cast<void*>(plugin.Proc(call.name));
    ASSERT_NE(fn, nullptr) << call.name;
    EXPECT_EQ(StackDrift(fn, call.args.data(), static_cast<std::int32_t>(call.args.size())), 0)
        << call.name;
  }
  // A drift of 0 shows only that the stack was balanced; these values show that the pointers also
  // reached the exports as arguments.
  EXPECT_EQ(description.first, 1);
  EXPECT_NE(capabilities, nullptr);
  EXPECT_EQ(settings.first, 1);
}

TEST_F(WineModuleTest, RecordsHaveTheHostsLayout) {
  auto describe = plugin.GetPhoneInterfaceDescription;
  // The third word is a guard behind the two-word record: it must still be -1 after the call.
  std::int32_t words[3] = {-1, -1, -1};
  describe(reinterpret_cast<PhoneInterfaceDescription*>(words));
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], -1) << "wrote past the 8-byte record";

  auto capabilities = plugin.GetPhoneCapabilities;
  PhoneCapabilities* first = nullptr;
  PhoneCapabilities* again = nullptr;
  capabilities(&first);
  capabilities(&again);
  ASSERT_NE(first, nullptr);
  // Both calls must yield the same record, owned by the module, so `bytes` can be read again below
  // to see a later change.
  EXPECT_EQ(first, again);
  const auto* bytes = reinterpret_cast<const unsigned char*>(first);
  EXPECT_EQ(std::memcmp(bytes, "\0\0\0\0", 4), 0);
  EXPECT_EQ(bytes[4], 0);

  unsigned char record[12];
  // The 0xAA fill exposes stray writes: only the first four bytes may change, to 01 00 00 00 (a
  // little-endian 1), and the other eight must keep the pattern.
  std::memset(record, 0xAA, sizeof record);
  EXPECT_EQ(plugin.GetPhoneSettings(reinterpret_cast<PhoneSettings*>(record)), 0);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[1] | record[2] | record[3], 0);
  for (std::size_t i = 4; i < sizeof record; ++i) {
    EXPECT_EQ(record[i], 0xAA) << "byte " << i;
  }
  EXPECT_EQ(bytes[4], 1) << "GetPhoneSettings sets the capabilities flag";
}

TEST_F(WineModuleTest, VersionResourceNamesTheGpioPlugin) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(plugin.dllPath().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(plugin.dllPath().c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);

  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, sizeof(Translation));
  // 0x409 is US English and 1200 is UTF-16, 0x04B0 in hex; together they form the 040904B0 block
  // name that `text` queries.
  EXPECT_EQ(translation->language, 0x409);
  EXPECT_EQ(translation->codePage, 1200);

  const auto text = [&](const char* key) {
    char* value = nullptr;
    UINT valueLength = 0;
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value),
                        &valueLength)) {
      // A distinct marker keeps an absent entry from passing as an empty one, which matters for
      // the CompanyName check.
      return std::string("<missing>");
    }
    return std::string(value);
  };
  EXPECT_EQ(text("FileDescription"), "GPIO plugin");
  EXPECT_EQ(text("FileVersion"), "1.0.0.0");
  EXPECT_EQ(text("ProductVersion"), "1.0");
  EXPECT_EQ(text("CompanyName"), "");
}

TEST_F(WineModuleTest, GreetingGoesToTheLogWithTheCookie) {
  plugin.SetCallbacks(&host, &HostRecorder::Log, nullptr, nullptr);
  // The log is read without waiting, so the greeting has to arrive before SetCallbacks returns.
  EXPECT_EQ(host.Calls(),
            (std::vector<std::string>{"log Plugin DLL for LanTick PE-0-8 over HTTP loaded\n"}));
  ASSERT_EQ(host.Events().size(), 1u);
  EXPECT_EQ(host.Events()[0].cookie, &host);
}

TEST_F(WineModuleTest, ShowSettingsHandsBackTheMessageBoxResult) {
  // Without a display the box returns at once, with what the system gives for it here.
  const int expected =
      MessageBoxA(nullptr, "No additional settings.", "Device DLL", MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(plugin.ShowSettings(nullptr), expected);
}

TEST_F(WineModuleTest, DisconnectWithoutConnectWritesTheFileBesideTheModule) {
  // Disconnect must return 0 and save the settings even though this test never calls Connect. The
  // checks search for single entries, so other content and its order are left open.
  EXPECT_EQ(plugin.Disconnect(), 0);
  const std::string saved = plugin.ReadSettings();
  EXPECT_NE(saved.find("[Device]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Address=192.168.1.93"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Port=80"), std::string::npos) << saved;
}

}  // namespace
}  // namespace pinwatch::test
