// FreeLibrary of Pinwatch.dll during a name lookup that hangs, in a host that does
// not import the socket library itself: the DLL is then the socket library's only
// user, and the lookup the system queued for it runs on a system thread after the
// unload. That library must stay mapped, so that the lookup's end (the name server
// answering, here) finds its code, and the process goes on. The name server runs in
// a process of its own (wine_silent_name_server.exe), which the launcher's
// netns-run.sh --resolver silent makes the resolver's only one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/host_recorder.h"
#include "support/module_setup.h"
#include "support/silent_name_server.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

constexpr DWORD kHangBoundMs = 20000;
// Past the moment (about 10 s after the unload) at which the lookup's system thread
// came back into the socket library's code.
constexpr DWORD kLookupAfterlifeMs = 15000;

// The names of the DLLs this program's image imports.
std::vector<std::string> ImportedLibraries() {
  std::vector<std::string> names;
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (const auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       directory.VirtualAddress != 0 && entry->Name != 0; ++entry) {
    names.emplace_back(reinterpret_cast<const char*>(base + entry->Name));
  }
  return names;
}

bool ImportsSocketLibrary() {
  for (const std::string& name : ImportedLibraries()) {
    if (_stricmp(name.c_str(), "ws2_32.dll") == 0) {
      return true;
    }
  }
  return false;
}

// The name server's process and the events it reports through.
class NameServerProcess {
 public:
  NameServerProcess() {
    const std::string stem = "pinwatch-dns-" + std::to_string(GetCurrentProcessId()) + "-";
    const std::string names[3] = {stem + "ready", stem + "asked", stem + "answer"};
    for (int i = 0; i < 3; ++i) {
      events_[i] = CreateEventA(nullptr, TRUE, FALSE, names[i].c_str());
    }
    std::string commandLine = "\"" + WinePathOf(PINWATCH_NAME_SERVER_PATH) + "\" " + names[0] +
                              " " + names[1] + " " + names[2];
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process_) != 0;
  }
  ~NameServerProcess() {
    if (started_) {
      SetEvent(events_[2]);
      if (WaitForSingleObject(process_.hProcess, kHangBoundMs) != WAIT_OBJECT_0) {
        TerminateProcess(process_.hProcess, 1);
      }
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    for (HANDLE event : events_) {
      CloseHandle(event);
    }
  }
  NameServerProcess(const NameServerProcess&) = delete;
  NameServerProcess& operator=(const NameServerProcess&) = delete;

  // Waits for READY (0) or ASKED (1); false when the process ended or the bound passed.
  bool WaitFor(int which) {
    const HANDLE either[2] = {events_[which], process_.hProcess};
    return started_ && WaitForMultipleObjects(2, either, FALSE, kHangBoundMs) == WAIT_OBJECT_0;
  }
  // Has every waiting query answered, and waits for the process to end: its exit code.
  DWORD AnswerAndEnd() {
    SetEvent(events_[2]);
    DWORD code = 1;
    if (WaitForSingleObject(process_.hProcess, kHangBoundMs) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process_.hProcess, &code);
    }
    return code;
  }
  bool started() const { return started_; }

 private:
  HANDLE events_[3] = {};
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

TEST(WineLookupUnloadTest, FreeLibraryDuringAHungLookupKeepsTheSocketLibraryForTheLookupsEnd) {
  ASSERT_FALSE(ImportsSocketLibrary()) << "this program must not import ws2_32.dll";
  ASSERT_EQ(GetModuleHandleA("ws2_32.dll"), nullptr) << "the socket library is loaded already";
  NameServerProcess server;
  ASSERT_TRUE(server.started()) << "cannot start " << PINWATCH_NAME_SERVER_PATH;
  ASSERT_TRUE(server.WaitFor(0)) << "the name server could not bind 127.0.0.1:53";

  HostRecorder host;
  {
    WinePlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    plugin.WriteSettings(DeviceSettings(kNameServedBySilentServer, "80"));
    plugin.RegisterHost(host);
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(server.WaitFor(1))
        << "the lookup never asked the name server: " << ::testing::PrintToString(host.Calls());
    plugin.Unload();  // no Disconnect: the lookup hangs on
  }
  const std::size_t eventsAtUnload = host.Events().size();
  EXPECT_NE(GetModuleHandleA("ws2_32.dll"), nullptr)
      << "the socket library went with the DLL while its lookup still runs";

  // The lookup's system thread, still waiting, and then the answer ending it: both
  // must find the socket library's code (a crash ends this program here).
  Sleep(kLookupAfterlifeMs);
  EXPECT_EQ(server.AnswerAndEnd(), 0u);
  Sleep(2000);
  EXPECT_EQ(host.Events().size(), eventsAtUnload) << ::testing::PrintToString(host.Calls());
}

}  // namespace
}  // namespace pinwatch::test
