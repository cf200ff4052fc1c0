// Unloads that outlast their bound, natively: a host callback holds the polling
// thread past the unload's 5 s, so the unload pins the module for that thread. The
// pin keeps the module's own pages and nothing else (the host's libc stays as
// changeable as before), and a host that does this again and again keeps one
// mapped copy per pin but no thread, and no more than one descriptor per copy, and
// hears nothing from any copy once its dlclose has returned.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/held_callback.h"
#include "support/acting_host.h"
#include "support/loaded_plugin.h"
#include "support/module_setup.h"
#include "support/process_census.h"

#ifndef SYS_mseal
#define SYS_mseal 462
#endif

namespace pinwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Only a hang reaches these.
constexpr auto kHangBound = seconds(10);
constexpr auto kUnloadHangBound = seconds(30);
// How long the process runs on after a held call returned, watching for a late
// callback.
constexpr auto kQuietWatch = seconds(1);

// LeakSanitizer's switch, present only in its builds.
extern "C" void __lsan_disable() __attribute__((weak));

// A pinned plugin stays behind for good, with what it allocated, in a module the
// loader no longer lists: a leak check would report it.
void KeepWhatPinnedPluginsHoldFromTheLeakCheck() {
  if (&__lsan_disable != nullptr) {
    __lsan_disable();
  }
}

bool KernelSeals() {
  // An empty range: nothing is sealed, but a kernel without the call says so.
  return syscall(SYS_mseal, 0UL, 0UL, 0UL) == 0;
}

// The header lines of /proc/self/smaps ("start-end perms offset dev inode path")
// whose mapping is sealed ("sl" among its VmFlags).
std::vector<std::string> SealedMappings() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<std::string> sealed;
  std::string line;
  std::string header;
  while (std::getline(smaps, line)) {
    if (line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      while (flags >> flag) {
        if (flag == "sl") {
          sealed.push_back(header);
        }
      }
    } else if (!line.empty() && line.find(':') > line.find(' ')) {
      header = line;  // a mapping's line, not one of its "Name: value" lines
    }
  }
  return sealed;
}

// The mappings of the module file `path`, as /proc/self/maps lists them: those that
// name it, and the anonymous one that follows them where its zero-filled data runs
// past the file's last page.
std::vector<std::string> MappingsOfModule(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> own;
  std::string line;
  std::string previousEnd;
  bool previousOwn = false;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    std::string offset;
    std::string device;
    std::string inode;
    std::string name;
    fields >> range >> perms >> offset >> device >> inode >> name;
    const std::string start = range.substr(0, range.find('-'));
    const bool named = line.find(path) != std::string::npos;
    const bool tail = name.empty() && previousOwn && start == previousEnd;
    previousOwn = named || tail;
    if (previousOwn) {
      own.push_back(line);
    }
    previousEnd = range.substr(range.find('-') + 1);
  }
  return own;
}

std::vector<std::string> Without(const std::vector<std::string>& all,
                                 const std::vector<std::string>& known) {
  std::vector<std::string> rest;
  for (const std::string& entry : all) {
    if (std::find(known.begin(), known.end(), entry) == known.end()) {
      rest.push_back(entry);
    }
  }
  return rest;
}

struct Mapping {
  void* start = nullptr;
  int protection = PROT_NONE;
};

// The first mapping of the C library, with the protection it has now.
Mapping FirstLibcMapping() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.compare(slash, 9, "/libc.so.") != 0) {
      continue;
    }
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    fields >> range >> perms;
    Mapping mapping;
    // The kernel's own number, as the address it is.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    mapping.start = reinterpret_cast<void*>(std::stoull(range, nullptr, 16));
    mapping.protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                         (perms[2] == 'x' ? PROT_EXEC : 0);
    return mapping;
  }
  return Mapping{};
}

int MappingsNaming(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) {
    count += line.find(path) != std::string::npos ? 1 : 0;
  }
  return count;
}

// What a thread that is let go touches: it last did so in an order the test cannot
// see (there is no join), so it is never freed. (Not reported as a leak: see
// KeepWhatPinnedPluginsHoldFromTheLeakCheck.)
template <typename Object>
Object& KeptForGood() {
  return *new Object;  // NOLINT(cppcoreguidelines-owning-memory)
}

int MappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) {
    ++count;
  }
  return count;
}

// Resident memory of the process in kB (VmRSS), for the figures printed.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

class PinnedUnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SocketsStayOnLoopback()) {
      GTEST_SKIP() << "not inside a loopback-only network namespace";
    }
    if (!KernelSeals()) {
      GTEST_SKIP() << "this kernel cannot seal (Linux 6.10 or later can): no pin here";
    }
    KeepWhatPinnedPluginsHoldFromTheLeakCheck();
    sim_ = std::make_unique<PolledSim>(std::vector<std::string>{"--inputs", "11010010"});
    ASSERT_TRUE(sim_->running()) << sim_->problem();
    threadsBefore_ = BaselineThreadCount();
    descriptorsBefore_ = OpenDescriptors();
  }

  // Loads a fresh copy, connects it with `held` armed, and waits until its polling
  // thread sits in the held call.
  void ConnectHeld(LoadedPlugin& plugin, HostRecorder& host, HeldCall& held) {
    ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
    plugin.RegisterHost(host);
    plugin.SetSetVariableCallback(&HoldingSet);
    plugin.WriteSettings(LoopbackSettings(sim_->port()));
    armedHeldCall.store(&held);
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_TRUE(held.WaitUntilEntered(kHangBound)) << "no state was published";
  }

  // Unloads while the call is held: the unload gives up on the thread and pins.
  void UnloadPastTheBound(LoadedPlugin& plugin) {
    const auto start = std::chrono::steady_clock::now();
    plugin.Unload();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kUnloadHangBound)
        << "the unload's bound is 5 s";
    ASSERT_FALSE(left(held_)) << "the callback returned before the unload's bound";
  }

  static bool left(const HeldCall* held) {
    return held != nullptr && held->left.load(std::memory_order_relaxed);
  }

  std::unique_ptr<PolledSim> sim_;
  HeldCall* held_ = nullptr;
  int threadsBefore_ = 0;
  int descriptorsBefore_ = 0;
};

TEST_F(PinnedUnloadTest, APinSealsTheModuleAloneAndTheHostsLibcStaysChangeable) {
  const std::vector<std::string> sealedBefore = SealedMappings();
  static HeldCall held;  // the thread may still be leaving it when the test ends
  held_ = &held;
  HostRecorder& host = KeptForGood<HostRecorder>();
  LoadedPlugin plugin(BuiltModulePath());
  ASSERT_NO_FATAL_FAILURE(ConnectHeld(plugin, host, held));
  const std::string copy = plugin.modulePath();
  ASSERT_NO_FATAL_FAILURE(UnloadPastTheBound(plugin));
  const std::size_t eventsAtUnload = host.Events().size();

  EXPECT_TRUE(IsMapped(copy)) << "the module was unmapped under a running callback";
  const std::vector<std::string> sealedNow = Without(SealedMappings(), sealedBefore);
  EXPECT_FALSE(sealedNow.empty()) << "nothing of the module was sealed";
  const std::vector<std::string> module = MappingsOfModule(copy);
  for (const std::string& mapping : sealedNow) {
    EXPECT_NE(std::find(module.begin(), module.end(), mapping), module.end())
        << "sealed, and not the module: " << mapping;
  }
  const Mapping libc = FirstLibcMapping();
  ASSERT_NE(libc.start, nullptr) << "no mapping of libc.so.*";
  errno = 0;
  EXPECT_EQ(mprotect(libc.start, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), libc.protection),
            0)
      << "the host's own mprotect on its libc failed: " << std::strerror(errno);

  held.released.store(true, std::memory_order_relaxed);
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, kHangBound), threadsBefore_)
      << "the polling thread did not end after its callback returned";
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(host.Events().size(), eventsAtUnload) << ::testing::PrintToString(host.Calls());
}

// Twenty such unloads of fresh copies, one after the other.
TEST_F(PinnedUnloadTest, TwentyPinnedUnloadsKeepThreadsAndDescriptorsBounded) {
  constexpr int kPinnedUnloads = 20;
  std::vector<std::string> copies;
  int mappingsOfACopy = 0;
  const int mappingsBefore = MappingCount();
  const long residentBefore = ResidentKb();
  for (int round = 0; round < kPinnedUnloads; ++round) {
    SCOPED_TRACE("pinned unload " + std::to_string(round + 1));
    HeldCall& held = KeptForGood<HeldCall>();
    held_ = &held;
    HostRecorder& host = KeptForGood<HostRecorder>();
    {
      LoadedPlugin plugin(BuiltModulePath());
      ASSERT_NO_FATAL_FAILURE(ConnectHeld(plugin, host, held));
      copies.push_back(plugin.modulePath());
      if (mappingsOfACopy == 0) {
        mappingsOfACopy = MappingsNaming(plugin.modulePath());
      }
      ASSERT_NO_FATAL_FAILURE(UnloadPastTheBound(plugin));
    }
    const std::size_t eventsAtUnload = host.Events().size();
    held.released.store(true, std::memory_order_relaxed);
    ASSERT_EQ(WaitForThreadCount(threadsBefore_, kHangBound), threadsBefore_)
        << "the polling thread did not end after its callback returned";
    EXPECT_LE(OpenDescriptors(), descriptorsBefore_ + round + 1);
    EXPECT_EQ(host.Events().size(), eventsAtUnload)
        << "calls after dlclose returned: "
        << ::testing::PrintToString(CallsFrom(host, eventsAtUnload));
  }
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(WaitForThreadCount(threadsBefore_, kHangBound), threadsBefore_);
  EXPECT_LE(OpenDescriptors(), descriptorsBefore_ + kPinnedUnloads) << "more than one per copy";
  // What a pin costs: each copy stays mapped as it was loaded, and no more.
  for (const std::string& copy : copies) {
    EXPECT_EQ(MappingsNaming(copy), mappingsOfACopy) << copy;
  }
  std::printf(
      "%d pinned unloads: %+d mappings (%d of each copy), %+d descriptors, %+ld kB resident\n",
      kPinnedUnloads, MappingCount() - mappingsBefore, mappingsOfACopy,
      OpenDescriptors() - descriptorsBefore_, ResidentKb() - residentBefore);
}

}  // namespace
}  // namespace pinwatch::test
