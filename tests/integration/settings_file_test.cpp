// The settings file through the module's exports: what Connect reads from it and
// what Disconnect leaves in it, with Pinwatch.so loaded like the host loads it and
// pe08-sim on loopback as the module.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_plugin.h"
#include "support/module_fixture.h"
#include "support/quoted_address_check.h"
#include "support/sim_process.h"
#include "support/system_resolver.h"

namespace pinwatch::test {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The module logs under its own file name, so expected lines must start with exactly this text,
// the space included.
const std::string kPrefix = "<Pinwatch.so> ";

// ASCII text as UTF-16LE with its mark, as PowerShell 5's Out-File writes it; and back,
// failing on anything that is not such a file of ASCII text.
std::string Utf16LittleEndian(const std::string& ascii) {
  // The mark is FF FE, then each character follows with its low byte first: "A" becomes 41 00. The
  // zero is appended as a single char, because a C string would end at it.
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

bool AsciiFromUtf16LittleEndian(const std::string& bytes, std::string& ascii) {
  // An empty string passes the even-length test but fails the comparison with the mark, so it is
  // refused as well.
  if (bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
    return false;
  }
  ascii.clear();
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    // The even length checked above keeps i + 1 inside the string. The cast matters where char is
    // signed: a byte such as 0xC4 would otherwise be negative and slip under 0x80.
    if (bytes[i + 1] != '\0' || static_cast<unsigned char>(bytes[i]) >= 0x80) {
      return false;
    }
    ascii += bytes[i];
  }
  return true;
}

class SettingsFileModuleTest : public ModuleFixture<> {
 protected:
  // Connects and waits until the module's inputs arrive as `state`.
  void ConnectAndWaitFor(const std::string& state) {
    // The simulator's --inputs string read as a binary number gives `state` in decimal: "00010000"
    // arrives as "16". Connect returning 0 does not yet prove that the address was any good; only
    // the arriving value does.
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(host.WaitUntil(
        [&](const std::vector<HostEvent>& e) { return HasSet(e, "pinwatchState", state); },
        seconds(10)))
        << ::testing::PrintToString(host.Calls());
  }

  // Binary mode and stream buffer iterators keep every byte, line ends and blanks included. A file
  // that cannot be opened reads as an empty string.
  static std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before the caller goes on.
  static void Store(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(SettingsFileModuleTest, EditsMadeWhileConnectedSurviveDisconnectAndTakeEffectAtConnect) {
  PINWATCH_SKIP_WITHOUT_SYSTEM_RESOLVER();
  SimProcess first(PE08_SIM_PATH, {"--inputs", "00010000"});
  SimProcess second(PE08_SIM_PATH, {"--inputs", "00100000"});
  ASSERT_TRUE(first.running() && second.running());
  plugin.WriteSettings("; the module in the hall\r\n[frmMain]\r\nAppWidth=100\r\n" +
                       LoopbackSettings(first.port()));
  ConnectAndWaitFor("16");

  // The user edits the file by hand while the plugin polls.
  const std::string secondPort = std::to_string(second.port());
  plugin.WriteSettings("; the module in the hall\r\n[frmMain]\r\nAppWidth=100\r\n" +
                       DeviceSettings("localhost", std::to_string(second.port())));
  ASSERT_EQ(plugin.Disconnect(), 0);

  const std::string saved = plugin.ReadSettings();
  EXPECT_EQ(saved.compare(0, 26, "; the module in the hall\r\n"), 0) << saved;
  EXPECT_NE(saved.find("\r\nAddress=localhost\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\nPort=" + secondPort + "\r\n"), std::string::npos) << saved;
  // Entries the user left alone are written as ever, corrected where they must be.
  EXPECT_NE(saved.find("\r\nAppWidth=250\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\nMaxUiLogLines=1000\r\n"), std::string::npos) << saved;
  const std::vector<std::string> lines = host.LogLines();
  const auto kept = [&](const std::string& key, const std::string& text) {
    return std::count(
        lines.begin(), lines.end(),
        kPrefix + "Settings: " + key + " was edited while connected, keeping \"" + text + "\"\n");
  };
  EXPECT_EQ(kept("Address", "localhost"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(kept("Port", secondPort), 1) << ::testing::PrintToString(lines);

  ConnectAndWaitFor("32");
  ASSERT_EQ(plugin.Disconnect(), 0);
  const std::vector<std::string> after = host.LogLines();
  EXPECT_NE(std::find(after.begin(), after.end(),
                      kPrefix + "Device: Connect to localhost:" + secondPort + "\n"),
            after.end());
}

// Quotes around the address, as some editors write them, in a file nobody touches
// while connected: Disconnect takes that for no edit and saves the file as it saves
// one without the quotes.
TEST_F(SettingsFileModuleTest, QuotedAddressLeftAloneIsNoEditAndIsSavedAsAnUnquotedOne) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "01000000"});
  ASSERT_TRUE(sim.running());
  CheckQuotedAddressLeftAloneIsNoEdit(plugin, sim.port(), "64", seconds(10));
}

TEST_F(SettingsFileModuleTest, DisconnectNeitherFollowsAPlantedLinkNorChangesTheMode) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000001"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ASSERT_EQ(chmod(plugin.settingsPath().c_str(), 0600), 0);
  const std::string victim = plugin.folder() + "/victim.txt";
  const std::string victimText = "not the plugin's to write\n";
  Store(victim, victimText);
  std::filesystem::create_symlink(victim, plugin.settingsPath() + ".tmp");

  ConnectAndWaitFor("1");
  ASSERT_EQ(plugin.Disconnect(), 0);

  EXPECT_EQ(Bytes(victim), victimText);
  EXPECT_FALSE(std::filesystem::is_symlink(plugin.settingsPath()));
  struct stat status {};
  ASSERT_EQ(stat(plugin.settingsPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos)
      << plugin.ReadSettings();
}

TEST_F(SettingsFileModuleTest, HugeSettingsFileIsNeitherReadNorWrittenNorPolled) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000010"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ConnectAndWaitFor("2");
  ASSERT_EQ(plugin.Disconnect(), 0);

  std::string huge = LoopbackSettings(1);
  huge.resize(std::size_t{2} << 20, '\n');
  plugin.WriteSettings(huge);
  const std::size_t before = host.LogLines().size();
  auto start = Clock::now();
  ASSERT_EQ(plugin.Connect(), 0);
  EXPECT_LT(Clock::now() - start, seconds(2));
  start = Clock::now();
  ASSERT_EQ(plugin.Disconnect(), 0);
  EXPECT_LT(Clock::now() - start, seconds(2));

  EXPECT_TRUE(plugin.ReadSettings() == huge) << "the file was changed";
  const std::vector<std::string> lines = host.LogLines();
  const std::vector<std::string> after(lines.begin() + static_cast<long>(before), lines.end());
  const std::string path = plugin.settingsPath();
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{
                kPrefix + "Settings: " + path + " is larger than 1 MB, its values are not used\n",
                kPrefix + "Setting loaded\n",
                kPrefix + "Settings: " + path +
                    " not read (it is larger than 1 MB), not polling: shorten it, then connect "
                    "again\n"}));
  // Nothing is taken from the file, and no address is polled for it: not the one read
  // before either.
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& line) {
                            return line.find("Device: Connect to") != std::string::npos ||
                                   line.find("ConnKeepaliveProc Start") != std::string::npos;
                          }),
            0)
      << ::testing::PrintToString(after);
  EXPECT_NE(std::find(after.begin(), after.end(),
                      kPrefix + "Settings: " + path + " left unchanged, it is larger than 1 MB\n"),
            after.end())
      << ::testing::PrintToString(after);
}

TEST_F(SettingsFileModuleTest, FileUnreadableAtTheFirstConnectPollsNoModule) {
  // The file names the simulator, in an encoding the reader does not know: what the
  // module holds in memory is the built-in address, which must not be polled.
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000010"});
  ASSERT_TRUE(sim.running());
  const std::string unreadable = std::string("\xFF\xFE\0\0", 4) + LoopbackSettings(sim.port());
  Store(plugin.settingsPath(), unreadable);
  ASSERT_EQ(plugin.Connect(), 0);
  // Whichever comes first: the line that says so, or a poll. Generous: only a hang
  // comes near it.
  EXPECT_TRUE(host.WaitUntil(
      [](const std::vector<HostEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
          return e.kind == HostEvent::kLog &&
                 (e.text.find("not polling") != std::string::npos ||
                  e.text.find("Device: Connect to") != std::string::npos);
        });
      },
      seconds(10)));
  ASSERT_EQ(plugin.Disconnect(), 0);

  EXPECT_EQ(Bytes(plugin.settingsPath()), unreadable);
  const std::vector<std::string> lines = host.LogLines();
  const std::string path = plugin.settingsPath();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       kPrefix + "Settings: " + path +
                           " not read (its text encoding cannot be read), not polling: save it as "
                           "ANSI, UTF-8 or UTF-16, then connect again\n"),
            1)
      << ::testing::PrintToString(lines);
  // A polling thread that started logs so before Disconnect has joined it.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Device: Connect to"), std::string::npos) << line;
    EXPECT_EQ(line.find("ConnKeepaliveProc Start"), std::string::npos) << line;
  }
  for (const HostEvent& event : host.Events()) {
    EXPECT_NE(event.kind, HostEvent::kSet) << "published " << event.text;
  }
}

TEST_F(SettingsFileModuleTest, LinkPutInPlaceOfTheFileWhileConnectedIsNotFollowed) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000001"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  const std::string victim = plugin.folder() + "/victim.txt";
  const std::string victimText = "victim line 1\nvictim line 2\n";
  Store(victim, victimText);
  ConnectAndWaitFor("1");

  const std::string path = plugin.settingsPath();
  ASSERT_EQ(unlink(path.c_str()), 0);
  std::filesystem::create_symlink(victim, path);
  ASSERT_EQ(plugin.Disconnect(), 0);

  EXPECT_EQ(Bytes(victim), victimText);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  const std::vector<std::string> lines = host.LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       kPrefix + "Settings: " + path +
                           " left unchanged, it is not the file read at Connect\n"),
            1)
      << ::testing::PrintToString(lines);
}

TEST_F(SettingsFileModuleTest, TemporaryLeftByAKilledSaveIsRemovedAndTheUsersAreKept) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000001"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  // What a save killed before its rename leaves, and the user's own files of a like name.
  const std::string leftover = plugin.folder() + "/~pw8c5c26085b52.tmp";
  Store(leftover, std::string(172, 's'));
  // Killed an hour ago: no save is still writing it.
  std::filesystem::last_write_time(
      leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const std::vector<std::string> users = {"~pwnotes.tmp", "~pw8c5c26085b5.tmp",
                                          "~pw8C5C26085B52.tmp"};
  for (const std::string& name : users) {
    Store(plugin.folder() + "/" + name, "the user's own");
    std::filesystem::last_write_time(
        plugin.folder() + "/" + name,
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ConnectAndWaitFor("1");
  ASSERT_EQ(plugin.Disconnect(), 0);

  EXPECT_FALSE(std::filesystem::exists(leftover));
  for (const std::string& name : users) {
    EXPECT_EQ(Bytes(plugin.folder() + "/" + name), "the user's own") << name;
  }
  EXPECT_NE(plugin.ReadSettings().find("MaxUiLogLines=1000"), std::string::npos);
}

TEST_F(SettingsFileModuleTest, Utf16FileIsPolledAndWrittenBackAsUtf16) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000100"});
  ASSERT_TRUE(sim.running());
  Store(plugin.settingsPath(), Utf16LittleEndian("; Out-File\r\n" + LoopbackSettings(sim.port())));

  ConnectAndWaitFor("4");
  ASSERT_EQ(plugin.Disconnect(), 0);

  std::string saved;
  ASSERT_TRUE(AsciiFromUtf16LittleEndian(plugin.ReadSettings(), saved))
      << ::testing::PrintToString(plugin.ReadSettings());
  EXPECT_EQ(saved.compare(0, 12, "; Out-File\r\n"), 0) << saved;
  for (const std::string& entry : std::vector<std::string>{
           "Address=127.0.0.1\r\n", "Port=" + std::to_string(sim.port()) + "\r\n",
           "AppWidth=350\r\n", "MaxUiLogLines=1000\r\n"}) {
    EXPECT_NE(saved.find(entry), std::string::npos) << entry << " in\n" << saved;
  }
}

TEST_F(SettingsFileModuleTest, RejectedValuesAreNamedInTheHostLogBeforeSettingLoaded) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00001000"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings("[frmMain]\r\nAppWidth=100\r\nMaximized=yes\r\n" +
                       LoopbackSettings(sim.port()));

  ConnectAndWaitFor("8");
  ASSERT_EQ(plugin.Disconnect(), 0);

  const std::vector<std::string> lines = host.LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
      (std::vector<std::string>{kPrefix + "Settings: AppWidth \"100\" is below 250, using 250\n",
                                kPrefix + "Settings: Maximized \"yes\" is not a number, using 0\n",
                                kPrefix + "Setting loaded\n"}));
}

TEST_F(SettingsFileModuleTest, FifoAsSettingsFileBlocksNeitherConnectNorDisconnect) {
  SimProcess sim(PE08_SIM_PATH, {"--inputs", "00000100"});
  ASSERT_TRUE(sim.running());
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  ConnectAndWaitFor("4");
  // Swapped in while connected, then there at the next Connect. Nothing ever writes
  // to it or reads from it.
  const std::string path = plugin.settingsPath();
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> finished{false};
  std::thread hostThread([&] {
    plugin.Disconnect();
    plugin.Connect();
    plugin.Disconnect();
    finished.store(true);
  });
  const auto stopped = [](const std::vector<HostEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const HostEvent& e) {
             return e.kind == HostEvent::kLog &&
                    e.text.find("Device: ka thread terminated") != std::string::npos;
           }) == 2;
  };
  const bool done = host.WaitUntil(stopped, seconds(20));
  // A call blocked on the FIFO is let go, so that the test can end: a writer for an
  // open that reads, a reader for one that writes, until the calls have returned.
  while (!finished.load()) {
    for (const int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
      const int fd = open(path.c_str(), flags);
      if (fd >= 0) {
        close(fd);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hostThread.join();
  ASSERT_TRUE(done) << "Connect or Disconnect blocked on the FIFO";

  struct stat status {};
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
  const std::vector<std::string> lines = host.LogLines();
  // One line at each Disconnect, one at the Connect between them.
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(),
                 kPrefix + "Settings: " + path + " left unchanged, it is not a regular file\n"),
      2)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       kPrefix + "Settings: " + path +
                           " is not a regular file, its values are not used\n"),
            1)
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace pinwatch::test
